#include "core/gui/MoxAppTheme.h"
#include "core/gui/MoxSettings.h"
#include "core/MoxClock.h"
#include "core/MoxGlobalEvents.h"
#include "DisChanBuffTestEnv.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisEmbedCreation.h"
#include "discord/client/DisRestQueue.h"
#include "discord/client/DisSession.h"
#include "discord/ui/BuffMidScrollHandler.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisBuffMsgWidgets.h"
#include "discord/ui/DisChanBuff.h"
#include "discord/ui/DisChannelViewParts.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisTextView.h"
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/FakeClock.h"
#include "support/ModalDriver.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "toolkit/DuzDragDial.h"
#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxWebImages.h"

#include "support/TestMain.h"
#include <algorithm>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtNetwork/QNetworkReply>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

namespace tst_dischanbuff_interact {
namespace {

constexpr FlakeId Own(10);
constexpr FlakeId Ann(11);
constexpr FlakeId Guild(100);

const QDateTime T0(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);

DisChanBuffHighlight selected(FlakeId id)
{
    return {Selected, id};
}

int typeFourCount(const QSignalSpy& spy, FlakeId id, FlakeId channel)
{
    int n = 0;
    for (const QList<QVariant>& call : spy) {
        const DisChanges changes = call[0].value<DisChanges>();
        for (const DisChange::Item& item : changes.items)
            n += item.type == DisChange::MessageDeleted && item.id0 == id && item.id1 == channel ? 1 : 0;
    }
    return n;
}

class TestDisChanBuffInteract : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisStoreFixture> store;
    quint64 m_nextChannel = 300;
    QVector<FlakeId> bigIds;
    FlakeId big;

    FlakeId newChannel()
    {
        const FlakeId c(m_nextChannel++);
        store->addGuildTextChannel(Guild, c, QStringLiteral("c%1").arg(c.value()));
        return c;
    }

    QVector<FlakeId> addTexts(FlakeId channel, const QStringList& texts, bool deleted = false)
    {
        QVector<FlakeId> ids;
        for (int i = 0; i < texts.size(); ++i) {
            const FlakeId id = DisStoreFixture::idAt(T0.addSecs(60 * i));
            store->addMessage(id, channel, Ann, texts[i], 0, deleted);
            ids << id;
        }
        return ids;
    }

    // Three rows held from the beginning, a hole, three rows held up to the
    // newest: only the hole's page is left to ask.
    QVector<FlakeId> addHoleBetweenStretches(FlakeId c)
    {
        store->keepStretches(c);
        QVector<FlakeId> ids;
        for (int minute : {0, 1, 2, 100, 101, 102}) {
            ids << DisStoreFixture::idAt(T0.addSecs(60 * minute));
            store->addMessage(ids.last(), c, Ann, QStringLiteral("m%1").arg(minute));
        }
        store->addStretch(c, 0, qint64(ids[2].value()));
        store->addStretch(c, qint64(ids[3].value()), qint64(ids[5].value()), Own, true);
        return ids;
    }

    // A channel of a guild of the own account's, which may read its history
    // (so an empty page proves the beginning), with three rows by Ann a
    // minute apart ("<prefix> 200" to "<prefix> 202"); their ids in `ids`.
    FlakeId ownedChannelOfThree(FlakeId guild, const QString& prefix, QVector<FlakeId>* ids)
    {
        store->addGuild(guild, QStringLiteral("owned"), QString(), Own);
        const FlakeId c(m_nextChannel++);
        store->addGuildTextChannel(guild, c, QStringLiteral("c%1").arg(c.value()));
        store->keepStretches(c);
        for (int minute : {200, 201, 202}) {
            *ids << DisStoreFixture::idAt(T0.addSecs(60 * minute));
            store->addMessage(ids->last(), c, Ann, QStringLiteral("%1 %2").arg(prefix).arg(minute));
        }
        return c;
    }

    std::unique_ptr<DisChannelViewParts::ChanBuff> makeBuff(FlakeId channel)
    {
        std::unique_ptr<DisChannelViewParts::ChanBuff> b(new DisChannelViewParts::ChanBuff(nullptr));
        b->resize(500, 300);
        b->show();
        b->activateWindow();
        (void)QTest::qWaitForWindowActive(b.get());
        b->setChannelId(channel);
        QCoreApplication::processEvents();
        return b;
    }

    static DisBuffMsgContentWidget* contentOf(DisChanBuff* b, FlakeId id)
    {
        for (const auto& g : b->groups()) {
            for (const auto& entry : g.second->contents) {
                if (entry.first.id == id)
                    return entry.second;
            }
        }
        return nullptr;
    }

    static QVector<int> offsets(DisChanBuff* b)
    {
        QVector<int> out;
        for (int i = 0; i < b->view()->count(); ++i)
            out << b->view()->itemAt(i).offset;
        return out;
    }

    static int offsetOf(DisChanBuff* b, QWidget* w)
    {
        for (int i = 0; i < b->view()->count(); ++i) {
            if (b->view()->itemAt(i).widget == w)
                return b->view()->itemAt(i).offset;
        }
        return INT_MIN;
    }

    static void rightClick(QWidget* w)
    {
        const QPoint at(4, 4);
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &e);
    }

    // The line under a copy that tells where its send is; null when none.
    static QWidget* stateLine(DisChanBuff* b, FlakeId id)
    {
        DisBuffMsgContentWidget* w = contentOf(b, id);
        return w ? w->findChild<QWidget*>(QStringLiteral("sendState")) : nullptr;
    }

    // What the copy's menu offers, enabled.
    static QStringList menuOffers(DisChanBuff* b, FlakeId id)
    {
        ModalDriver driver;
        driver.closeWindow();
        rightClick(contentOf(b, id));
        return driver.seen.enabledActions;
    }

    // A pending message of the own user, shown in `b`.
    FlakeId addPending(DisChanBuff* b, FlakeId channel, const QString& text, qint64 ageMs, bool failed = false)
    {
        static quint64 next = 900000;
        const FlakeId nonce(next++);
        g_disClient->d->pendingMessages.insert(nonce,
            DisPendingMsg{Own, channel, QDateTime::currentMSecsSinceEpoch() - ageMs, text,
                failed ? DisPendingMsg::Failed : DisPendingMsg::Sent});
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, nonce, channel));
        QCoreApplication::processEvents();
        return contentOf(b, nonce) ? nonce : FlakeId();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(DisChanBuffTestEnv::start(env, store));
        store->addUser(Ann, QStringLiteral("ann"));
        store->addGuild(Guild, QStringLiteral("guild"));
        big = newChannel();
        bigIds = store->fillMessages(big, {Own, Ann}, 400, T0.addDays(-3), 600000);
        QVERIFY(env->rig.identifySession(Own));
        QTRY_COMPARE(g_disManager->activeUserId(), Own);
    }

    void cleanupTestCase()
    {
        MoxClockTest::reset();
        DisChanBuffTestEnv::stop(env, store);
    }

    void cleanup()
    {
        MoxClockTest::reset();
        g_disClient->d->pendingMessages.clear();
        env->rig.http.clearRequests();
        // Pages a test left queued, and the pacing of the last one sent
        // under its clock, do not hold up the next test's.
        if (DisSession* s = g_disClient->sessions().value(0)) {
            s->historyQueue.clear();
            s->historyTimer->stop();
            s->historySentOnce = false;
        }
    }

    void clicksToggleTheSelection()
    {
        const FlakeId c = newChannel();
        const auto ids = addTexts(c, {QStringLiteral("first"), QStringLiteral("second")});
        auto b = makeBuff(c);
        QSignalSpy spy(b.get(), &DisChanBuff::selectionChangedByInteraction);
        QAction* copy = b->copyMessageTextAction();
        QCOMPARE(copy->text(), QStringLiteral("Copy Selected Message"));
        QVERIFY(b->actions().contains(copy));
        QVERIFY(copy->isEnabled()); // until the highlight first changes

        DisBuffMsgContentWidget* first = contentOf(b.get(), ids[0]);
        DisBuffMsgContentWidget* second = contentOf(b.get(), ids[1]);
        QVERIFY(first && second);
        QTest::mouseClick(first->textView(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.last()[0].value<FlakeId>(), ids[0]);
        QCOMPARE(b->highlightedMessage(), selected(ids[0]));
        QCOMPARE(first->highlight(), Selected);
        QVERIFY(copy->isEnabled());

        // Another message takes the selection over.
        QTest::mouseClick(second, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        QCOMPARE(spy.last()[0].value<FlakeId>(), ids[1]);
        QCOMPARE(first->highlight(), NoHighlight);
        QCOMPARE(second->highlight(), Selected);

        // A second click deselects.
        QTest::mouseClick(second, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        QCOMPARE(spy.count(), 3);
        QVERIFY(spy.last()[0].value<FlakeId>().isNull());
        QCOMPARE(b->highlightedMessage(), DisChanBuffHighlight());
        QCOMPARE(second->highlight(), NoHighlight);
        QVERIFY(!copy->isEnabled());

        // The owner's highlight is no interaction, survives a refill, and
        // leaves the copy action off.
        b->setHighlightedMessage(2, ids[0]);
        QCOMPARE(spy.count(), 3);
        QCOMPARE(first->highlight(), Editing);
        QVERIFY(!copy->isEnabled());
        b->receivePreferencesChanged();
        QCOMPARE(contentOf(b.get(), ids[0])->highlight(), Editing);
        QCOMPARE(contentOf(b.get(), ids[1])->highlight(), NoHighlight);
        b->clearHighlightedMessage();
        QCOMPARE(contentOf(b.get(), ids[0])->highlight(), NoHighlight);
    }

    void rightClickSelectsBeforeTheMenu()
    {
        const FlakeId c = newChannel();
        const auto ids = addTexts(c, {QStringLiteral("menu me")});
        auto b = makeBuff(c);
        bool popupWhenSelected = true;
        connect(b.get(), &DisChanBuff::selectionChangedByInteraction, this,
            [&] { popupWhenSelected = QApplication::activePopupWidget() != nullptr; });
        rightClick(contentOf(b.get(), ids[0]));
        QCOMPARE(b->highlightedMessage(), selected(ids[0]));
        QVERIFY(!popupWhenSelected);
        // The stored message's menu of the channel tab.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QVERIFY(!menu->actions().isEmpty());
        menu->close();
        QVERIFY(b->copyMessageTextAction()->isEnabled());
    }

    // While it may still arrive, and once the service's answer named it
    // (posted, its row not stored yet), neither Cancel nor Resend.
    // A copy shows where its send is, on a light and a dark theme: on its
    // way, nothing more; being checked, a line that says so; failed, a red
    // line that says it was not sent and how to resend or cancel it; an
    // embed cannot be sent again from its copy. Each move shows at once,
    // and the menu offers what the line says.
    void pendingCopyShowsItsState_data()
    {
        QTest::addColumn<int>("theme");
        QTest::newRow("light") << int(MoxAppTheme::Polar);
        QTest::newRow("dark") << int(MoxAppTheme::Carbon);
    }

    void pendingCopyShowsItsState()
    {
        QFETCH(int, theme);
        const FlakeId c = newChannel();
        addTexts(c, {QStringLiteral("before")});
        auto b = makeBuff(c);
        b->setPalette(MoxAppTheme::themeColorsToPalette(MoxAppTheme::namedThemeColors(MoxAppTheme::ThemeType(theme))));
        const QByteArray path = "/api/v6/channels/" + c.toString().toUtf8() + "/messages";
        LoopbackHttpServer& http = env->rig.http;
        LoopbackHttpServer::Response answer = LoopbackHttpServer::json("{}", 504);
        answer.hold = true;
        http.route("POST", path, answer);
        LoopbackHttpServer::Response page = LoopbackHttpServer::json("[]");
        page.hold = true;
        http.route("GET", path, page);
        const FlakeId nonce = g_disClient->sendMessageAsUser(Own, c, QStringLiteral("mine"));
        QTRY_COMPARE(http.heldCount(), 1);
        QCoreApplication::processEvents();
        QVERIFY(contentOf(b.get(), nonce));
        QVERIFY(!stateLine(b.get(), nonce));
        QCOMPARE(menuOffers(b.get(), nonce), QStringList());

        http.releaseHeld();
        QTRY_COMPARE(http.heldCount(), 1);
        QTRY_VERIFY(stateLine(b.get(), nonce));
        QCOMPARE(stateLine(b.get(), nonce)->accessibleName(),
            QStringLiteral("Checking whether it was sent. Right-click to cancel it."));
        QCOMPARE(menuOffers(b.get(), nonce), QStringList{"Cancel"});

        http.releaseHeld();
        QTRY_COMPARE(stateLine(b.get(), nonce) ? stateLine(b.get(), nonce)->accessibleName() : QString(),
            QStringLiteral("Not sent: no answer from the service. Right-click to resend or cancel it."));
        QCOMPARE(menuOffers(b.get(), nonce), (QStringList{"Cancel", "Resend"}));
        // Drawn in red that reads on the log's background.
        QWidget* line = stateLine(b.get(), nonce);
        QVERIFY(line->isVisible() && line->height() >= line->fontMetrics().height());
        const QColor base = line->palette().color(QPalette::Base);
        QImage shot(line->size(), QImage::Format_ARGB32);
        shot.fill(base);
        line->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        QColor ink = base;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor px = shot.pixelColor(x, y);
                if (MoxColor::contrastRatio(px, base) > MoxColor::contrastRatio(ink, base))
                    ink = px;
            }
        }
        QVERIFY2(MoxColor::contrastRatio(ink, base) >= 4.5, qPrintable(ink.name() + " on " + base.name()));
        QVERIFY2(ink.red() > ink.green() + 60 && ink.red() > ink.blue() + 60, qPrintable(ink.name()));

        // An embed's copy only stands for what the dialog built.
        http.route("POST", path, LoopbackHttpServer::json(R"({"message":"Cannot send"})", 400));
        DisEmbedCreation embed;
        embed.title = QStringLiteral("t");
        const FlakeId embedNonce = g_disClient->sendEmbedMessage(Own, c, QString(), embed);
        QTRY_VERIFY(stateLine(b.get(), embedNonce));
        QCOMPARE(stateLine(b.get(), embedNonce)->accessibleName(),
            QStringLiteral("Not sent: Cannot send. Right-click to cancel it."));
        QCOMPARE(menuOffers(b.get(), embedNonce), QStringList{"Cancel"});
        for (const FlakeId n : {nonce, embedNonce})
            QVERIFY(g_disClient->cancelPendingMessage(n));
    }

    // A refused copy's line says why in the reader's words. A wait the
    // service names up to a minute is waited at the head of the line,
    // counting down; a longer one fails the copy, and its "wait" counts
    // down and goes once it is over.
    void refusedCopyReadsWhy_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("later"); // the line once the wait is over; empty: as before
        const QString notSent = QStringLiteral("Not sent: %1. Right-click to resend or cancel it.");
        QTest::newRow("403") << 403 << QByteArray(R"({"message":"Forbidden"})") << QByteArray() << 4
                             << notSent.arg("you may not send messages here") << QString();
        QTest::newRow("missing permissions")
            << 400 << QByteArray(R"({"message":"Missing Permissions","code":50013})") << QByteArray() << 4
            << notSent.arg("you may not send messages here") << QString();
        QTest::newRow("missing access") << 404 << QByteArray(R"({"message":"Missing Access","code":50001})")
                                        << QByteArray() << 4 << notSent.arg("you may not send messages here")
                                        << QString();
        QTest::newRow("rate limited, waited")
            << 429 << QByteArray(R"({"message":"You are being rate limited."})") << QByteArray("6.5") << 4
            << "Waiting: sent too fast, posting again in 7\u00a0s"
            << "Waiting: sent too fast, posting again in 1\u00a0s";
        QTest::newRow("slowmode, waited")
            << 429 << QByteArray(R"({"message":"Slowmode","code":20016})") << QByteArray("30") << 4
            << "Waiting: slowmode is on in this channel, posting again in 30\u00a0s"
            << "Waiting: slowmode is on in this channel, posting again in 1\u00a0s";
        QTest::newRow("rate limited past a minute")
            << 429 << QByteArray(R"({"message":"You are being rate limited."})") << QByteArray("90") << 4
            << notSent.arg("sent too fast, wait 90\u00a0s") << notSent.arg("sent too fast");
        QTest::newRow("no wait") << 429 << QByteArray("{}") << QByteArray() << 4 << notSent.arg("sent too fast")
                                 << QString();
        QTest::newRow("too long") << 400 << QByteArray(R"({"message":"Invalid Form Body","code":50035})")
                                  << QByteArray() << 2001 << notSent.arg("the message is too long") << QString();
        QTest::newRow("other form fault") << 400 << QByteArray(R"({"message":"Invalid Form Body","code":50035})")
                                          << QByteArray() << 4 << notSent.arg("Invalid Form Body") << QString();
        QTest::newRow("no words") << 400 << QByteArray("{}") << QByteArray() << 4 << notSent.arg("HTTP 400")
                                  << QString();
    }

    void refusedCopyReadsWhy()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, retryAfter);
        QFETCH(int, length);
        QFETCH(QString, line);
        QFETCH(QString, later);
        MoxClockTest::setFakeNow(1000000);
        const FlakeId c = newChannel();
        auto b = makeBuff(c);
        LoopbackHttpServer::Response answer = LoopbackHttpServer::json(body, status);
        if (!retryAfter.isEmpty())
            answer.header("Retry-After", retryAfter);
        env->rig.http.route("POST", "/api/v6/channels/" + c.toString().toUtf8() + "/messages", answer);
        const FlakeId nonce = g_disClient->sendMessageAsUser(Own, c, QString(length, QLatin1Char('x')));
        QTRY_COMPARE(stateLine(b.get(), nonce) ? stateLine(b.get(), nonce)->accessibleName() : QString(), line);
        if (!later.isEmpty()) {
            QTimer* countdown = findTimer(stateLine(b.get(), nonce), "sendStateCountdown");
            QVERIFY(countdown && countdown->isActive());
            // A waiting copy half a second before its wait is over; a failed
            // one once its wait is over.
            const bool waiting = line.startsWith(QLatin1String("Waiting"));
            MoxClockTest::advance(qint64(retryAfter.toDouble() * 1000) - (waiting ? 500 : 0));
            fire(countdown);
            QCOMPARE(stateLine(b.get(), nonce)->accessibleName(), later);
            QCOMPARE(countdown->isActive(), waiting);
            if (waiting)
                QCOMPARE(menuOffers(b.get(), nonce), QStringList{"Cancel"});
        }
        QVERIFY(g_disClient->cancelPendingMessage(nonce));
    }

    // A failed copy's line says why it failed, in the same form for every
    // reason; one whose check could not be done may have been posted. With
    // its account not connected, it offers nothing until it is, and says
    // so, as a Slack copy does.
    void failedCopyReadsWhy_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("offers");
        const QStringList both{"Cancel", "Resend"};
        const QString right = QStringLiteral("Right-click to resend or cancel it.");
        QTest::newRow("no answer") << int(DisPendingMsg::NoAnswer) << true
                                   << "Not sent: no answer from the service. " + right << both;
        QTest::newRow("not checked") << int(DisPendingMsg::Unchecked) << true
                                     << "Maybe not sent: could not check whether it was sent. " + right << both;
        QTest::newRow("offline") << int(DisPendingMsg::Offline) << true
                                 << "Not sent: the account went offline before it was sent. " + right << both;
        QTest::newRow("gone") << int(DisPendingMsg::Gone) << true
                              << "Not sent: the account or the file is gone. " + right << both;
        QTest::newRow("not connected")
            << int(DisPendingMsg::Offline) << false
            << "Not sent: the account went offline before it was sent. You can resend or cancel it once connected."
            << QStringList();
    }

    void failedCopyReadsWhy()
    {
        QFETCH(int, kind);
        QFETCH(bool, connected);
        QFETCH(QString, line);
        QFETCH(QStringList, offers);
        const FlakeId c = newChannel();
        auto b = makeBuff(c);
        const FlakeId nonce = addPending(b.get(), c, QStringLiteral("mine"), 0, true);
        QVERIFY(!nonce.isNull());
        DisPendingMsg& m = g_disClient->d->pendingMessages[nonce];
        m.failKind = DisPendingMsg::FailKind(kind);
        m.failReason = QStringLiteral("The client's own words.");
        if (!connected)
            m.userId = FlakeId(4242);
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageChanged, nonce, c));
        QTRY_COMPARE(stateLine(b.get(), nonce) ? stateLine(b.get(), nonce)->accessibleName() : QString(), line);
        QCOMPARE(menuOffers(b.get(), nonce), offers);
    }

    // Every state line lies whole inside its own message's row, below its
    // text and clear of every other text, wrapped at the log's width: at
    // each width, in each theme, after a theme change, a resize and a
    // reopen.
    void stateLinesKeepTheirOwnRows_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("theme");
        for (const int width : {240, 430, 800}) {
            for (const int theme : {MoxAppTheme::Carbon, MoxAppTheme::Polar, MoxAppTheme::Stealth, MoxAppTheme::Sakura})
                QTest::addRow("%d px, theme %d", width, theme) << width << theme;
        }
    }

    void stateLinesKeepTheirOwnRows()
    {
        QFETCH(int, width);
        QFETCH(int, theme);
        const FlakeId c = newChannel();
        const FlakeId other = newChannel();
        addTexts(c, {QStringLiteral("before"), QStringLiteral("and after")});
        addTexts(other, {QStringLiteral("elsewhere")});
        const QPalette pal = MoxAppTheme::themeColorsToPalette(
            MoxAppTheme::namedThemeColors(MoxAppTheme::ThemeType(theme)));
        auto b = makeBuff(c);
        b->setPalette(pal);
        b->resize(width, 600);
        QCoreApplication::processEvents();
        const struct {
            const char* text;
            DisPendingMsg::State state;
            bool embed;
        } copies[] = {
            {"Checking this one", DisPendingMsg::Checking, false},
            {"Back on Monday", DisPendingMsg::Failed, false},
            {"An embed", DisPendingMsg::Failed, true},
            {"And the minutes, once they are typed up", DisPendingMsg::Failed, false},
        };
        quint64 next = 950000;
        for (const auto& copy : copies) {
            const FlakeId nonce(next++);
            DisPendingMsg m{Own, c, QDateTime::currentMSecsSinceEpoch(), QString::fromUtf8(copy.text), copy.state};
            m.embed = copy.embed;
            g_disClient->d->pendingMessages.insert(nonce, m);
            emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, nonce, c));
        }
        const auto check = [&](const char* when) {
            QCoreApplication::processEvents();
            DuzView* view = b->view();
            QVector<std::pair<QRect, QWidget*>> texts;
            QVector<std::pair<QRect, QRect>> lines; // each line with its group's row
            for (int i = 0; i < view->count(); ++i) {
                const DuzViewItem item = view->itemAt(i);
                const QRect row(0, item.offset, view->width(), item.height);
                for (const auto& entry : static_cast<DisBuffGroupWidget*>(item.widget)->contents) {
                    DisBuffMsgContentWidget* w = entry.second;
                    const QRect text(w->textView()->mapTo(view, QPoint()), w->textView()->size());
                    if (w->textView()->isVisible())
                        texts.append({text, w->textView()});
                    QWidget* line = w->findChild<QWidget*>(QStringLiteral("sendState"));
                    if (!line)
                        continue;
                    const QRect r(line->mapTo(view, QPoint()), line->size());
                    texts.append({r, line});
                    lines.append({r, row});
                    QVERIFY2(r.top() >= text.bottom() + 1, when);
                    const QRect need = line->fontMetrics().boundingRect(QRect(0, 0, line->width(), 1 << 20),
                        Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, line->accessibleName());
                    QVERIFY2(need.height() <= line->height() && need.width() <= line->width(),
                        qPrintable(QStringLiteral("%1: %2 wants %3x%4, has %5x%6")
                                       .arg(when, line->accessibleName())
                                       .arg(need.width())
                                       .arg(need.height())
                                       .arg(line->width())
                                       .arg(line->height())));
                }
            }
            QCOMPARE(lines.size(), int(std::size(copies)));
            for (const auto& line : lines) {
                QVERIFY2(line.second.contains(line.first), when);
                for (const auto& t : texts) {
                    if (t.first != line.first)
                        QVERIFY2(!t.first.intersects(line.first), when);
                }
            }
        };
        check("opened");
        if (QTest::currentTestFailed())
            return;
        // A theme change fills every group again.
        b->setPalette(
            MoxAppTheme::themeColorsToPalette(MoxAppTheme::namedThemeColors(MoxAppTheme::ThemeType((theme + 1) % 4))));
        b->receivePreferencesChanged();
        check("after a theme change");
        if (QTest::currentTestFailed())
            return;
        b->setPalette(pal);
        b->resize(width == 240 ? 430 : 240, 600);
        check("resized");
        if (QTest::currentTestFailed())
            return;
        b->resize(width, 600);
        b->setChannelId(other);
        QCoreApplication::processEvents();
        b->setChannelId(c);
        check("reopened");
    }

    // A text left without an answer lets the sends typed after it go; from
    // then on its line says it waits for the service's answer, in the
    // copies' dim style, until the answer comes.
    void passedHeadSaysItWaits()
    {
        FakeClockScope clock(97000000);
        const FlakeId c = newChannel();
        const QVector<FlakeId> before = addTexts(c, {QStringLiteral("before")});
        auto b = makeBuff(c);
        const QByteArray path = "/api/v6/channels/" + c.toString().toUtf8() + "/messages";
        LoopbackHttpServer& http = env->rig.http;
        // Below the ids the later tests' sends are answered with: the
        // client takes an answer older than what it has seen for another
        // message.
        const auto rowOf = [&](int k) { return DisStoreFixture::idAt(T0.addDays(20).addSecs(k)); };
        const auto answer = [&](int k) {
            return LoopbackHttpServer::json(
                QStringLiteral(R"({"id":"%1","channel_id":"%2","content":"x",)"
                               R"("author":{"id":"10","username":"own","discriminator":"0001"}})")
                    .arg(rowOf(k).toString(), c.toString())
                    .toUtf8());
        };
        LoopbackHttpServer::Response held = answer(0);
        held.hold = true;
        http.queue("POST", path, held);
        http.queue("POST", path, answer(1));
        http.queue("POST", path, answer(2));
        const FlakeId head = g_disClient->sendMessageAsUser(Own, c, QStringLiteral("first"));
        const QVector<FlakeId> after{g_disClient->sendMessageAsUser(Own, c, QStringLiteral("second")),
            g_disClient->sendMessageAsUser(Own, c, QStringLiteral("third"))};
        const auto& pending = g_disClient->d->pendingMessages;
        QTRY_COMPARE(pending.value(head).state, DisPendingMsg::Sent);
        QPointer<QNetworkReply> reply = g_disClient->d->sendReplies.value(head).reply;
        QVERIFY(reply);
        QTRY_VERIFY(findTimer(reply, "disSendReleaseTimer"));
        QCoreApplication::processEvents();
        QVERIFY(!stateLine(b.get(), head));

        MoxClockTest::advance(10000);
        fire(findTimer(reply, "disSendReleaseTimer"));
        const QString waits = QStringLiteral(
            "Waiting for the service's answer; the messages after it were sent meanwhile.");
        QCOMPARE(stateLine(b.get(), head) ? stateLine(b.get(), head)->accessibleName() : QString(), waits);
        for (const FlakeId n : after)
            QTRY_COMPARE(pending.value(n).state, DisPendingMsg::Answered);
        QCoreApplication::processEvents();
        QCOMPARE(stateLine(b.get(), head)->accessibleName(), waits);
        // Where the copies stand, in the order typed.
        QVector<FlakeId> shown;
        for (int i = 0; i < b->view()->count(); ++i) {
            for (const auto& entry : static_cast<DisBuffGroupWidget*>(b->view()->itemAt(i).widget)->contents) {
                if (entry.first.kind == DisBuffItem::Pending)
                    shown << entry.first.id;
            }
        }
        QCOMPARE(shown, (QVector<FlakeId>{head, after[0], after[1]}));

        // The later two are stored rows now: the head still shows where it
        // was typed, above them, with its words.
        for (int k : {1, 2})
            store->addMessage(rowOf(k), c, Own, QStringLiteral("later %1").arg(k));
        g_disClient->retireStoredPendingMessages();
        QTRY_VERIFY(!pending.contains(after[0]) && !pending.contains(after[1]));
        QCoreApplication::processEvents();
        const auto listed = [](DisChanBuff* log) {
            QVector<FlakeId> ids;
            for (int i = 0; i < log->view()->count(); ++i) {
                for (const auto& entry : static_cast<DisBuffGroupWidget*>(log->view()->itemAt(i).widget)->contents)
                    ids << entry.first.id;
            }
            return ids;
        };
        QCOMPARE(listed(b.get()), (QVector<FlakeId>{before[0], head, rowOf(1), rowOf(2)}));
        QCOMPARE(stateLine(b.get(), head) ? stateLine(b.get(), head)->accessibleName() : QString(), waits);
        // A log opened afresh lists the same.
        auto fresh = makeBuff(c);
        QCOMPARE(listed(fresh.get()), (QVector<FlakeId>{before[0], head, rowOf(1), rowOf(2)}));

        http.releaseHeld();
        QTRY_COMPARE(pending.value(head).state, DisPendingMsg::Answered);
        QCoreApplication::processEvents();
        QVERIFY(!stateLine(b.get(), head));
        // Its own row ends it, in the order the service gave.
        store->addMessage(rowOf(0), c, Own, QStringLiteral("first"));
        g_disClient->retireStoredPendingMessages();
        QTRY_VERIFY(!pending.contains(head));
        QCoreApplication::processEvents();
        QCOMPARE(listed(b.get()), (QVector<FlakeId>{before[0], rowOf(0), rowOf(1), rowOf(2)}));
    }

    void pendingMenuWaitsWhileOnItsWay_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("named");
        QTest::newRow("on its way, half a minute on") << qint64(31000) << false;
        QTest::newRow("named by the answer, a minute on") << qint64(60000) << true;
    }

    void pendingMenuWaitsWhileOnItsWay()
    {
        QFETCH(qint64, ageMs);
        QFETCH(bool, named);
        const FlakeId c = newChannel();
        addTexts(c, {QStringLiteral("before")});
        auto b = makeBuff(c);
        const FlakeId nonce = addPending(b.get(), c, QStringLiteral("on its way"), ageMs);
        QVERIFY(!nonce.isNull());
        if (named)
            g_disClient->d->pendingMessages[nonce].messageId = FlakeId(nonce.value() + 1);
        ModalDriver driver;
        driver.closeWindow();
        rightClick(contentOf(b.get(), nonce));
        QVERIFY(driver.answered());
        QCOMPARE(driver.seen.actions, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Resend")}));
        QVERIFY(driver.seen.enabledActions.isEmpty());
        QCOMPARE(b->highlightedMessage(), selected(nonce));
        QVERIFY(g_disClient->d->pendingMessages.contains(nonce));
    }

    void resendAfterAFailedPost()
    {
        const FlakeId c = newChannel();
        addTexts(c, {QStringLiteral("before")});
        auto b = makeBuff(c);
        const QByteArray path = "/api/v6/channels/" + c.toString().toUtf8() + "/messages";
        env->rig.http.queue("POST", path, LoopbackHttpServer::Response::withStatus(400));
        env->rig.http.route("POST", path,
            LoopbackHttpServer::json("{\"id\":\"" + DisStoreFixture::idAt(T0.addDays(30)).toString().toUtf8() + "\"}"));
        const FlakeId nonce = g_disClient->sendMessageAsUser(Own, c, QStringLiteral("retry me"));
        QVERIFY(!nonce.isNull());
        QTRY_VERIFY(g_disClient->d->pendingMessages.value(nonce).state == DisPendingMsg::Failed);
        QCoreApplication::processEvents();
        QVERIFY(contentOf(b.get(), nonce));

        QSignalSpy changes(g_disClient, &DisClient::disChanges);
        ModalDriver driver;
        driver.triggerAction(QStringLiteral("Resend"));
        rightClick(contentOf(b.get(), nonce));
        QVERIFY2(driver.error().isEmpty(), qPrintable(driver.error()));
        QCOMPARE(driver.seen.enabledActions, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Resend")}));
        QCOMPARE(typeFourCount(changes, nonce, c), 1);
        QTRY_COMPARE(env->rig.http.requestCount("POST", path), 2);
        QVERIFY(env->rig.http.requests("POST", path).last().body.contains("retry me"));

        // The old entry is gone; the text waits again under a new nonce, last in the log.
        const auto& pending = g_disClient->d->pendingMessages;
        QVERIFY(!pending.contains(nonce));
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending.first().content, QStringLiteral("retry me"));
        QVERIFY(pending.first().state != DisPendingMsg::Failed);
        QCoreApplication::processEvents();
        QVERIFY(!contentOf(b.get(), nonce));
        const auto newest = static_cast<DisBuffGroupWidget*>(b->view()->itemAt(b->view()->count() - 1).widget);
        QCOMPARE(newest->contents.back().first.id, pending.firstKey());
    }

    // What the menu offers follows the send, whatever the copy's age:
    // Cancel while nothing reached the service whole (waiting behind the
    // channel's send before it, or its body still being sent), and it then
    // never arrives; nothing once the body went whole; Cancel again while a
    // lost answer is being checked, and nothing more is sent.
    void pendingMenuFollowsTheSend_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QStringList>("enabled");
        QTest::newRow("waiting behind the send before it") << "waiting" << QStringList{"Cancel"};
        QTest::newRow("upload's body being sent") << "uploading" << QStringList{"Cancel"};
        QTest::newRow("upload sent whole, its answer awaited") << "sent" << QStringList();
        QTest::newRow("answer lost, the newest page asked") << "checking" << QStringList{"Cancel"};
    }

    void pendingMenuFollowsTheSend()
    {
        QFETCH(QString, where);
        QFETCH(QStringList, enabled);
        const FlakeId c = newChannel();
        addTexts(c, {QStringLiteral("before")});
        auto b = makeBuff(c);
        const QByteArray path = "/api/v6/channels/" + c.toString().toUtf8() + "/messages";
        LoopbackHttpServer& http = env->rig.http;
        LoopbackHttpServer::Response held = LoopbackHttpServer::json("{}");
        held.hold = true;
        QTemporaryDir dir;
        FlakeId nonce;
        if (where == QLatin1String("waiting")) {
            http.route("POST", path, held);
            for (int i = 0; i < 2; ++i) {
                nonce = g_disClient->sendMessageAndImageAsUser(Own, c, QStringLiteral("pic %1").arg(i),
                    QStringLiteral("clip"), QByteArray(1000, 'p'));
            }
            QTRY_COMPARE(http.heldCount(), 1);
            QCOMPARE(g_disClient->d->pendingMessages.value(nonce).state, DisPendingMsg::Waiting);
        } else if (where == QLatin1String("uploading")) {
            // Larger than the sockets hold, so part of it waits to be sent.
            QFile file(dir.filePath(QStringLiteral("big.bin")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(24 << 20));
            file.close();
            http.holdBodies("POST", path);
            nonce = g_disClient->sendMessageAndFileAsUser(Own, c, QStringLiteral("big"), file.fileName());
            QTRY_COMPARE(http.heldBodyCount(), 1);
            QCOMPARE(g_disClient->d->pendingMessages.value(nonce).state, DisPendingMsg::Uploading);
        } else if (where == QLatin1String("sent")) {
            http.route("POST", path, held);
            nonce = g_disClient->sendMessageAndImageAsUser(Own, c, QStringLiteral("pic"), QStringLiteral("clip"),
                QByteArray(1000, 'p'));
            QTRY_COMPARE(http.heldCount(), 1);
            QTRY_COMPARE(g_disClient->d->pendingMessages.value(nonce).state, DisPendingMsg::Sent);
        } else {
            http.route("POST", path, LoopbackHttpServer::json("{}", 504));
            http.route("GET", path, held);
            nonce = g_disClient->sendMessageAsUser(Own, c, QStringLiteral("lost"));
            QTRY_COMPARE(http.heldCount(), 1);
            QCOMPARE(g_disClient->d->pendingMessages.value(nonce).state, DisPendingMsg::Checking);
        }
        // Older than any clock of the menu's used to allow.
        g_disClient->d->pendingMessages[nonce].created -= 31000;
        QCoreApplication::processEvents();
        QVERIFY(contentOf(b.get(), nonce));

        ModalDriver driver;
        if (enabled.isEmpty())
            driver.closeWindow();
        else
            driver.triggerAction(QStringLiteral("Cancel"));
        rightClick(contentOf(b.get(), nonce));
        QVERIFY2(driver.error().isEmpty(), qPrintable(driver.error()));
        QCOMPARE(driver.seen.enabledActions, enabled);
        QCOMPARE(g_disClient->d->pendingMessages.contains(nonce), enabled.isEmpty());

        // What was cancelled never reaches the service; the rest go on.
        http.releaseBodies();
        QVERIFY(DiscordRig::waitUntil([&] {
            http.releaseHeld();
            return g_disClient->d->sendReplies.isEmpty() && http.heldCount() == 0;
        }));
        if (where == QLatin1String("uploading"))
            QCOMPARE(http.requestCount("POST", path), 0);
        else
            QCOMPARE(http.requestCount("POST", path), 1);
    }

    // Resend sends the upload again, file and all; a file gone since is
    // told, and the copy stays.
    void resendSendsTheSameUpload_data()
    {
        QTest::addColumn<QString>("kind"); // "file", "image", "file gone"
        QTest::newRow("file") << "file";
        QTest::newRow("image") << "image";
        QTest::newRow("file gone") << "file gone";
    }

    void resendSendsTheSameUpload()
    {
        QFETCH(QString, kind);
        const FlakeId c = newChannel();
        addTexts(c, {QStringLiteral("before")});
        auto b = makeBuff(c);
        const QByteArray path = "/api/v6/channels/" + c.toString().toUtf8() + "/messages";
        LoopbackHttpServer& http = env->rig.http;
        http.queue("POST", path, LoopbackHttpServer::json(R"({"message":"Cannot send"})", 400));
        const QByteArray named = "{\"id\":\"" + DisStoreFixture::idAt(T0.addDays(30)).toString().toUtf8() + "\"}";
        http.route("POST", path, LoopbackHttpServer::json(named));
        const QByteArray bytes("\x89PNG\r\n\x1a\n-the-picture", 20);
        QTemporaryDir dir;
        const QString filePath = dir.filePath(QStringLiteral("photo.png"));
        FlakeId nonce;
        if (kind == QLatin1String("image")) {
            nonce = g_disClient->sendMessageAndImageAsUser(Own, c, QStringLiteral("look"), QStringLiteral("paste"),
                bytes);
        } else {
            QFile file(filePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            file.close();
            nonce = g_disClient->sendMessageAndFileAsUser(Own, c, QStringLiteral("look"), filePath);
        }
        QTRY_VERIFY(g_disClient->d->pendingMessages.value(nonce).state == DisPendingMsg::Failed);
        QCoreApplication::processEvents();
        QVERIFY(contentOf(b.get(), nonce));
        if (kind == QLatin1String("file gone"))
            QVERIFY(QFile::remove(filePath));

        ModalDriver driver;
        driver.triggerAction(QStringLiteral("Resend"));
        if (kind == QLatin1String("file gone"))
            driver.thenPressButton(QStringLiteral("OK"));
        rightClick(contentOf(b.get(), nonce));
        QVERIFY2(driver.error().isEmpty(), qPrintable(driver.error()));
        QCOMPARE(driver.seenAll.first().enabledActions, (QStringList{"Cancel", "Resend"}));
        if (kind == QLatin1String("file gone")) {
            QCOMPARE(driver.seenAll.size(), 2);
            QVERIFY(driver.seenAll[1].texts.join(' ').contains(filePath));
            QVERIFY(g_disClient->d->pendingMessages.contains(nonce));
            QCoreApplication::processEvents();
            QCOMPARE(http.requestCount("POST", path), 1);
            return;
        }
        QTRY_COMPARE(http.requestCount("POST", path), 2);
        const QVector<LoopbackHttpServer::Request> posts = http.requests("POST", path);
        const auto first = posts[0].multipartParts();
        const auto again = posts[1].multipartParts();
        QCOMPARE(again.size(), 3);
        QCOMPARE(again[0].body, QByteArray("look"));
        QCOMPARE(again[2].header("content-disposition"), first[2].header("content-disposition"));
        QVERIFY(first[2]
                    .header("content-disposition")
                    .contains(kind == QLatin1String("image") ? "paste.png" : "photo.png"));
        QCOMPARE(again[2].body, bytes);
        QVERIFY(!g_disClient->d->pendingMessages.contains(nonce));
    }

    // The band over a hole says what is known of its page: loading while
    // it is on its way, failed (the reader moving asks again at once) and,
    // once refused, not available. An empty log says the same of its newest
    // page at its top, and the rows replace the note once a page lands.
    void bandTellsWhereItsPageStands()
    {
        FakeClockScope clock(50000000);
        DisSession* s = g_disClient->sessions().value(0);
        QVERIFY(s);
        const FlakeId c = newChannel();
        // The older stretch reaches the beginning: only the band's page is asked.
        const QVector<FlakeId> ids = addHoleBetweenStretches(c);
        const QByteArray path = "/api/v6/channels/" + c.toString().toUtf8() + "/messages";
        LoopbackHttpServer::Response failing = LoopbackHttpServer::Response::withStatus(500, "{}");
        failing.hold = true;
        env->rig.http.queue("GET", path, failing);
        env->rig.http.queue("GET", path, LoopbackHttpServer::json(R"({"code":50001})", 403));

        auto b = makeBuff(c);
        b->resize(500, 600);
        connect(b.get(), &DisChanBuff::nearingEndOfAvailableMessagesWithOldestId, b.get(),
            [c](FlakeId row) { g_disClient->fetchChannelHistoryEarlierThanMessage(c, row); });
        const auto band = [&]() -> DisBuffGroupWidget* {
            for (int i = 0; i < b->view()->count(); ++i) {
                auto* w = static_cast<DisBuffGroupWidget*>(b->view()->itemAt(i).widget);
                if (w->showsHoleAbove())
                    return w;
            }
            return nullptr;
        };
        QTRY_VERIFY(band());
        QCOMPARE(band()->contents.front().first.id, ids[3]);
        const auto bandReads = [&](DisBandState state) {
            return band() && band()->bandState() == state && band()->accessibleName().isEmpty() // painted, not a label
                && DisBuffGroupWidget::bandText(state).startsWith(QStringLiteral("Messages missing here: "));
        };
        MoxClockTest::advance(DisClientImpl::HistoryIntervalMs);
        fire(findTimer(b.get(), "nearEndCheck"));
        QCOMPARE(band()->bandRow(), ids[3]);
        QTRY_COMPARE(env->rig.http.heldCount(), 1);
        QVERIFY(bandReads(DisBandState::Loading));
        env->rig.http.releaseHeld();
        QTRY_VERIFY(bandReads(DisBandState::Failed));
        QCOMPARE(s->historyRetries.size(), 1);

        // Long before its wait is over, the reader moving asks again.
        MoxClockTest::advance(DisClientImpl::HistoryIntervalMs);
        b->updateViewWithDelta(1);
        QVERIFY(s->historyRetries.isEmpty());
        QTRY_COMPARE(env->rig.http.requestCount("GET", path), 2);
        QTRY_VERIFY(bandReads(DisBandState::Unavailable));
        QCOMPARE(DisBuffGroupWidget::bandText(DisBandState::Unavailable),
            QStringLiteral("Messages missing here: not available to your accounts"));
        g_disClient->channelOpened(c);
        QVERIFY(!bandReads(DisBandState::Unavailable));

        // An empty log: its newest page on its way, failed, then landed.
        const FlakeId e = newChannel();
        const QByteArray ePath = "/api/v6/channels/" + e.toString().toUtf8() + "/messages";
        LoopbackHttpServer::Response held = LoopbackHttpServer::Response::withStatus(502, "{}");
        held.hold = true;
        env->rig.http.queue("GET", ePath, held);
        auto empty = makeBuff(e);
        // As its tab does: a shown channel's failed newest page is asked again.
        g_disClient->channelShown(e);
        auto* note = empty->findChild<QLabel*>(QStringLiteral("emptyLogNote"));
        QVERIFY(note);
        QVERIFY(note->isHidden());
        MoxClockTest::advance(DisClientImpl::HistoryIntervalMs);
        g_disClient->fetchRecentHistoryForChannel(e);
        QTRY_COMPARE(env->rig.http.heldCount(), 1);
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("Loading messages…"));
        env->rig.http.releaseHeld();
        QTRY_COMPARE(note->text(),
            QStringLiteral("Messages could not be loaded; asking again in 2\u00a0s, or scroll here to ask now."));
        QVERIFY(note->isVisible());
        QCOMPARE(empty->view()->count(), 0);
        const FlakeId first = DisStoreFixture::idAt(T0.addSecs(60 * 300));
        env->rig.http.queue("GET", ePath,
            LoopbackHttpServer::json(QStringLiteral(R"([{"id":"%1","channel_id":"%2","type":0,"content":"at last",)"
                                                    R"("author":{"id":"11","username":"ann","discriminator":"0011"}}])")
                                         .arg(first.toString(), e.toString())
                                         .toUtf8()));
        MoxClockTest::advance(DisClientImpl::HistoryRetryMostMs);
        fire(s->historyRetryTimer);
        QTRY_VERIFY(contentOf(empty.get(), first));
        QTRY_VERIFY(note->isHidden());
        g_disClient->channelHidden(e);
    }

    // A message of the service's history page, as JSON.
    static QByteArray pageJson(const QVector<std::pair<FlakeId, FlakeId>>& rows, FlakeId channel)
    {
        QStringList items;
        for (const auto& r : rows) {
            items << QStringLiteral(R"({"id":"%1","channel_id":"%2","type":0,"content":"m%1",)"
                                    R"("author":{"id":"%3","username":"u%3","discriminator":"0001"}})")
                         .arg(r.first.toString(), channel.toString(), r.second.toString());
        }
        return QStringLiteral("[%1]").arg(items.join(QLatin1Char(','))).toUtf8();
    }

    // Sends what waits in the session's queue, a page per interval of the
    // fake clock.
    static void sendQueuedPages(DisSession* s)
    {
        for (int i = 0; i < 20 && !s->historyQueue.isEmpty(); ++i) {
            MoxClockTest::advance(DisClientImpl::HistoryIntervalMs);
            fire(s->historyTimer);
        }
    }

    // The session forgets the pages a test left failing.
    static void forgetFailedPages(DisSession* s)
    {
        s->historyRetries.clear();
        s->historyRetryTimer->stop();
        s->historyFailures.clear();
    }

    static DisBuffGroupWidget* firstBanded(DisChanBuff* b)
    {
        for (int i = 0; i < b->view()->count(); ++i) {
            auto* w = static_cast<DisBuffGroupWidget*>(b->view()->itemAt(i).widget);
            if (w->showsBand())
                return w;
        }
        return nullptr;
    }

    // The top of the log is an edge like a hole: above the oldest rows
    // shown, while older ones are not held, it tells of the page below them
    // (of a fresh session's owed newest page too); the reader's scroll
    // there asks a failed page again once, and the rows come once the
    // service answers.
    void topOfLogTellsOfOlderPages()
    {
        FakeClockScope clock(60000000);
        DisSession* s = g_disClient->sessions().value(0);
        QVERIFY(s);
        QVector<FlakeId> ids;
        const FlakeId c = ownedChannelOfThree(FlakeId(9101), QStringLiteral("live"), &ids);
        // Told live in a fresh session: the rows below are not held.
        store->addStretch(c, qint64(ids[0].value()), qint64(ids[2].value()), Own, true);
        const QByteArray path = "/api/v6/channels/" + c.toString().toUtf8() + "/messages";
        env->rig.http.route("GET", path, LoopbackHttpServer::Response::withStatus(500, "{}"));
        auto b = makeBuff(c);
        g_disClient->channelShown(c);
        connect(b.get(), &DisChanBuff::nearingEndOfAvailableMessagesWithOldestId, b.get(),
            [c](FlakeId row) { g_disClient->fetchChannelHistoryEarlierThanMessage(c, row); });
        const auto top = [&] { return static_cast<DisBuffGroupWidget*>(b->view()->itemAt(0).widget); };
        QCOMPARE(b->view()->count(), 1);
        QVERIFY(top()->showsEdgeAbove());
        QVERIFY(!top()->showsHoleAbove());

        // The channel's newest page fails: the top says so at once.
        sendQueuedPages(s);
        g_disClient->fetchRecentHistoryForChannel(c);
        sendQueuedPages(s);
        QTRY_COMPARE(top()->bandState(), DisBandState::Failed);
        QCOMPARE(top()->bandText(),
            QStringLiteral("Messages missing here: could not be loaded; scroll here to try again"));
        // The page below the oldest row, asked at the check, fails too.
        const auto olderAsks = [&] {
            int n = 0;
            for (const LoopbackHttpServer::Request& r : env->rig.http.requests())
                n += r.path == path && r.queryItem(QStringLiteral("before")) == ids[0].toString() ? 1 : 0;
            return n;
        };
        MoxClockTest::advance(DisClientImpl::HistoryIntervalMs);
        fire(findTimer(b.get(), "nearEndCheck"));
        QCOMPARE(top()->bandRow(), ids[0]);
        sendQueuedPages(s);
        QTRY_COMPARE(olderAsks(), 1);
        QTRY_VERIFY(s->historyInFlight.isEmpty());
        QTRY_COMPARE(top()->bandState(), DisBandState::Failed);

        // The reader's scroll asks it again at once; that ask failing, the
        // scroll asks nothing more until the page was asked by itself.
        MoxClockTest::advance(DisClientImpl::HistoryIntervalMs);
        b->updateViewWithDelta(1);
        sendQueuedPages(s);
        QTRY_COMPARE(olderAsks(), 2);
        QTRY_COMPARE(top()->bandState(), DisBandState::Waiting);
        QVERIFY2(!top()->bandText().contains(QStringLiteral("scroll")), qPrintable(top()->bandText()));
        for (int i = 0; i < 6; ++i) {
            MoxClockTest::advance(100);
            b->updateViewWithDelta(i % 2 ? 1 : -1);
            QCoreApplication::processEvents();
        }
        QCOMPARE(olderAsks(), 2);

        // The service recovers: asked after the wait, the older rows come;
        // short, they are no proof of the beginning, so the page below them
        // is asked at the next check, and its empty answer is: the top, now
        // held from the beginning, carries no band.
        const FlakeId older = DisStoreFixture::idAt(T0.addSecs(60 * 10));
        env->rig.http.queue("GET", path, LoopbackHttpServer::json(pageJson({{older, Ann}}, c)));
        env->rig.http.route("GET", path, LoopbackHttpServer::json("[]"));
        MoxClockTest::advance(DisClientImpl::HistoryRetryMostMs);
        fire(s->historyRetryTimer);
        QTRY_VERIFY(contentOf(b.get(), older));
        QVERIFY(top()->showsEdgeAbove());
        MoxClockTest::advance(DisClientImpl::HistoryIntervalMs);
        fire(findTimer(b.get(), "nearEndCheck"));
        sendQueuedPages(s);
        QTRY_VERIFY(!static_cast<DisBuffGroupWidget*>(b->view()->itemAt(0).widget)->showsBand());
        g_disClient->channelHidden(c);
        forgetFailedPages(s);
    }

    // A log open at the channel's beginning, as an empty page claimed it:
    // a page that lists a row below withdraws the claim, and the top of the
    // log carries the band of the page below again, over the new row.
    void withdrawnBeginningShowsTheTopEdgeAgain()
    {
        FakeClockScope clock(60000000);
        DisSession* s = g_disClient->sessions().value(0);
        QVERIFY(s);
        QVector<FlakeId> ids;
        const FlakeId c = ownedChannelOfThree(FlakeId(9102), QStringLiteral("m"), &ids);
        store->addStretch(c, 0, qint64(ids[2].value()), Own, true);
        QVERIFY(store->tryExec(QStringLiteral("insert into history_beginning (channel_id, floor) values (%1, %2)")
                                   .arg(c.value())
                                   .arg(ids[0].value())));
        auto b = makeBuff(c);
        g_disClient->channelShown(c);
        const auto top = [&] { return static_cast<DisBuffGroupWidget*>(b->view()->itemAt(0).widget); };
        QCOMPARE(b->view()->count(), 1);
        QVERIFY(!top()->showsBand());

        const FlakeId older = DisStoreFixture::idAt(T0.addSecs(60 * 10));
        const QByteArray path = "/api/v6/channels/" + c.toString().toUtf8() + "/messages";
        env->rig.http.queue("GET", path, LoopbackHttpServer::json(pageJson({{older, Ann}}, c)));
        MoxClockTest::advance(DisClientImpl::HistoryIntervalMs);
        g_disClient->askHistoryPage(DisHistoryAsk::Check, DisQueuedChanFetch::MakeEarlierThan(c, ids[0]), s);
        sendQueuedPages(s);
        QTRY_VERIFY(contentOf(b.get(), older));
        QVERIFY(!g_disClient->channelsWithOldestMessageFetched().contains(c));
        QTRY_VERIFY(top()->showsEdgeAbove());
        g_disClient->channelHidden(c);
    }

    // A reader scrolling a minute at a band whose page fails at once costs
    // a few asks, and under a wait the service asked for none it cannot
    // have; the band never promises what scrolling will not do, and keeps
    // its height whatever it says, in a narrow log.
    void readerAtAFailingBand_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("mostAsks");
        QTest::newRow("server error") << 500 << 8;
        QTest::newRow("too many requests, retry after 30 s") << 429 << 3;
    }
    void readerAtAFailingBand()
    {
        QFETCH(int, status);
        QFETCH(int, mostAsks);
        FakeClockScope clock(70000000);
        DisSession* s = g_disClient->sessions().value(0);
        QVERIFY(s);
        const FlakeId c = newChannel();
        const QVector<FlakeId> ids = addHoleBetweenStretches(c);
        const QByteArray path = "/api/v6/channels/" + c.toString().toUtf8() + "/messages";
        LoopbackHttpServer::Response failing = LoopbackHttpServer::Response::withStatus(status, "{}");
        if (status == 429)
            failing.header("Retry-After", "30");
        env->rig.http.route("GET", path, failing);
        auto b = makeBuff(c);
        b->resize(240, 600);
        QCoreApplication::processEvents();
        connect(b.get(), &DisChanBuff::nearingEndOfAvailableMessagesWithOldestId, b.get(),
            [c](FlakeId row) { g_disClient->fetchChannelHistoryEarlierThanMessage(c, row); });
        QTRY_VERIFY(firstBanded(b.get()));
        sendQueuedPages(s);
        QTRY_VERIFY(s->historyInFlight.isEmpty());
        MoxClockTest::advance(DisClientImpl::HistoryIntervalMs);
        fire(findTimer(b.get(), "nearEndCheck"));
        sendQueuedPages(s);
        QTRY_COMPARE(env->rig.http.requestCount("GET", path), 1);
        QTRY_VERIFY(s->historyInFlight.isEmpty());
        QSet<int> heights;
        QSet<int> states;
        // A minute of scrolling, a step every quarter second.
        for (int step = 0; step < 240; ++step) {
            MoxClockTest::advance(250);
            b->updateViewWithDelta(step % 2 ? -1 : 1);
            if (s->historyRetryTimer->isActive())
                fire(s->historyRetryTimer);
            if (s->historyTimer->isActive())
                fire(s->historyTimer);
            QTRY_VERIFY(s->historyInFlight.isEmpty());
            QCoreApplication::processEvents();
            DisBuffGroupWidget* band = firstBanded(b.get());
            QVERIFY(band);
            heights.insert(band->holeBandHeight());
            states.insert(int(band->bandState()));
            if (band->bandState() == DisBandState::Waiting) {
                QVERIFY2(!band->bandText().contains(QStringLiteral("scroll")), qPrintable(band->bandText()));
                // Its number and unit never part at a line's end.
                QVERIFY2(band->bandText().contains(QRegularExpression(QStringLiteral("\\d\u00a0(s|min)$"))),
                    qPrintable(band->bandText()));
            }
            if (status == 429)
                QVERIFY(band->bandState() != DisBandState::Failed);
        }
        const int asks = env->rig.http.requestCount("GET", path);
        QVERIFY2(asks >= 2 && asks <= mostAsks, qPrintable(QString::number(asks)));
        QVERIFY(states.contains(int(DisBandState::Waiting)));
        QCOMPARE(heights.size(), 1);
        // Every state it may take has that height at this width.
        DisBuffGroupWidget* band = firstBanded(b.get());
        const int h = band->holeBandHeight();
        for (DisBandState st :
            {DisBandState::ScrollToLoad, DisBandState::Loading, DisBandState::Failed, DisBandState::Unavailable}) {
            band->setBand(band->bandKey(), band->bandRow(), st);
            QCOMPARE(band->holeBandHeight(), h);
        }
        QVERIFY(h > 2 * band->fontMetrics().height());
        b.reset();
        forgetFailedPages(s);
    }

    // A reader who keeps scrolling at a failing top for a minute and a half
    // is never served later than one who held still: the reader's own
    // failed asks stretch no wait, and while it keeps trying, asks come a
    // few a minute and at most a minute apart; once the service answers,
    // the rows are listed within a minute. A wait the service named holds.
    // A reader who scrolls there for a minute and then stops is served on
    // the page's own schedule, as if it had never scrolled.
    void readerKeepsTryingAtTheTop_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("firstAskAfterS"); // no ask before, after the first failure
        QTest::addColumn<int>("scrollsForS");    // -1: all along
        QTest::newRow("server error") << 500 << 0 << -1;
        QTest::newRow("too many requests, retry after 120 s") << 429 << 120 << -1;
        QTest::newRow("server error, the reader stops after a minute") << 500 << 0 << 60;
    }
    void readerKeepsTryingAtTheTop()
    {
        QFETCH(int, status);
        QFETCH(int, firstAskAfterS);
        QFETCH(int, scrollsForS);
        FakeClockScope clock(75000000);
        DisSession* s = g_disClient->sessions().value(0);
        QVERIFY(s);
        const FlakeId c = newChannel();
        store->keepStretches(c);
        QVector<FlakeId> ids;
        for (int minute : {200, 201, 202}) {
            ids << DisStoreFixture::idAt(T0.addSecs(60 * minute));
            store->addMessage(ids.last(), c, Ann, QStringLiteral("live %1").arg(minute));
        }
        store->addStretch(c, qint64(ids[0].value()), qint64(ids[2].value()), Own, true);
        const QByteArray path = "/api/v6/channels/" + c.toString().toUtf8() + "/messages";
        LoopbackHttpServer::Response failing = LoopbackHttpServer::Response::withStatus(status, "{}");
        if (status == 429)
            failing.header("Retry-After", QByteArray::number(firstAskAfterS));
        env->rig.http.route("GET", path, failing);
        auto b = makeBuff(c);
        connect(b.get(), &DisChanBuff::nearingEndOfAvailableMessagesWithOldestId, b.get(),
            [c](FlakeId row) { g_disClient->fetchChannelHistoryEarlierThanMessage(c, row); });
        QVERIFY(static_cast<DisBuffGroupWidget*>(b->view()->itemAt(0).widget)->showsEdgeAbove());
        const auto olderAsks = [&] {
            int n = 0;
            for (const LoopbackHttpServer::Request& r : env->rig.http.requests())
                n += r.path == path && r.queryItem(QStringLiteral("before")) == ids[0].toString() ? 1 : 0;
            return n;
        };
        MoxClockTest::advance(DisClientImpl::HistoryIntervalMs);
        fire(findTimer(b.get(), "nearEndCheck"));
        sendQueuedPages(s);
        QTRY_COMPARE(olderAsks(), 1);
        QTRY_VERIFY(s->historyInFlight.isEmpty());
        const qint64 start = MoxClock::monotonicMs();
        QVector<qint64> askedAt{start};
        const FlakeId older = DisStoreFixture::idAt(T0.addSecs(60 * 10));
        qint64 recovered = -1;
        qint64 listed = -1;
        // A step every quarter second: 90 s failing, then up to two minutes
        // for the rows.
        for (int step = 0; step < 4 * 210 && listed < 0; ++step) {
            MoxClockTest::advance(250);
            const qint64 now = MoxClock::monotonicMs();
            if (recovered < 0 && now - start >= 90000) {
                env->rig.http.route("GET", path, LoopbackHttpServer::json(pageJson({{older, Ann}}, c)));
                recovered = now;
            }
            if (scrollsForS < 0 || now - start < scrollsForS * 1000)
                b->updateViewWithDelta(step % 2 ? -1 : 1);
            if (s->historyRetryTimer->isActive())
                fire(s->historyRetryTimer);
            if (s->historyTimer->isActive())
                fire(s->historyTimer);
            QTRY_VERIFY(s->historyInFlight.isEmpty());
            QCoreApplication::processEvents();
            while (askedAt.size() < olderAsks())
                askedAt.append(now);
            if (contentOf(b.get(), older))
                listed = now;
        }
        QVERIFY2(listed >= 0, "never listed");
        QVERIFY2(listed - recovered <= 60000, qPrintable(QString::number(listed - recovered)));
        if (scrollsForS >= 0) {
            // The page's own schedule, as if the reader had held still: 2 s
            // after its first failure, then after each wait doubled. Once
            // the reader stopped, every ask falls on it, and the first after
            // the recovery lists the rows.
            QVector<qint64> own{start};
            for (qint64 wait = DisClientImpl::HistoryRetryFirstMs; own.last() < qMax(listed, recovered);
                 wait = qMin<qint64>(2 * wait, DisClientImpl::HistoryRetryMostMs))
                own << own.last() + wait;
            const qint64 stopped = start + scrollsForS * 1000 + DisClientImpl::HistoryIntervalMs;
            for (qint64 at : qAsConst(askedAt)) {
                const bool onSchedule = std::any_of(own.cbegin(), own.cend(),
                    [at](qint64 o) { return qAbs(at - o) < DisClientImpl::HistoryIntervalMs; });
                QVERIFY2(at < stopped || onSchedule,
                    qPrintable(QStringLiteral("asked %1 s after the first failure").arg((at - start) / 1000.0)));
            }
            const qint64 firstAfter = *std::lower_bound(own.cbegin(), own.cend(), recovered);
            QVERIFY2(listed <= firstAfter + DisClientImpl::HistoryIntervalMs,
                qPrintable(QStringLiteral("listed %1 s after the recovery, the page's own ask %2 s")
                               .arg((listed - recovered) / 1000.0)
                               .arg((firstAfter - recovered) / 1000.0)));
        }
        QVERIFY2(askedAt[1] - start >= firstAskAfterS * 1000, qPrintable(QString::number(askedAt[1] - start)));
        // A few asks a minute while it failed, and, but for a wait the
        // service named, never more than a minute apart.
        for (int i = 0; i < askedAt.size(); ++i) {
            int inMinute = 0;
            for (int j = i; j < askedAt.size() && askedAt[j] - askedAt[i] < 60000; ++j)
                ++inMinute;
            QVERIFY2(inMinute <= 8,
                qPrintable(QStringLiteral("%1 asks from %2 ms").arg(inMinute).arg(askedAt[i] - start)));
            if (i > 0 && firstAskAfterS == 0 && scrollsForS < 0)
                QVERIFY2(askedAt[i] - askedAt[i - 1] <= 61000,
                    qPrintable(QString::number(askedAt[i] - askedAt[i - 1])));
        }
        b.reset();
        forgetFailedPages(s);
    }

    // A band laid out on a pooled widget that showed another group tells
    // its own page's state from the moment it is drawn, before any check.
    void bandTellsItsStateWhenDrawn_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("refused") << true;
        QTest::newRow("failing") << false;
    }
    void bandTellsItsStateWhenDrawn()
    {
        QFETCH(bool, refused);
        FakeClockScope clock(80000000);
        DisSession* s = g_disClient->sessions().value(0);
        QVERIFY(s);
        const FlakeId c = newChannel();
        store->keepStretches(c);
        // Many holes, each a band: paging brings bands onto pooled widgets.
        QVector<FlakeId> ids;
        for (int k = 0; k < 40; ++k) {
            const FlakeId id = DisStoreFixture::idAt(T0.addSecs(3600 * k));
            store->addMessage(id, c, Ann, QStringLiteral("row %1").arg(k));
            store->addStretch(c, qint64(id.value()), qint64(id.value()), k == 39 ? Own : FlakeId(), k == 39);
            ids << id;
        }
        if (refused) {
            s->refusedHistory.insert(c);
        } else {
            // Every band's page failed before the log opens, waiting long.
            for (int k = 0; k < 40; ++k) {
                DisSession::HistoryRetry r;
                r.fetch = DisQueuedChanFetch::MakeEarlierThan(c, ids[k]);
                r.dueMs = MoxClock::monotonicMs() + 600000;
                s->historyRetries.append(r);
            }
        }
        const DisBandState want = refused ? DisBandState::Unavailable : DisBandState::Failed;
        auto b = makeBuff(c);
        int seen = 0;
        for (int page = 0; page < 30; ++page) {
            b->scrollPageUp();
            for (int i = 0; i < b->view()->count(); ++i) {
                auto* w = static_cast<DisBuffGroupWidget*>(b->view()->itemAt(i).widget);
                if (!w->showsBand())
                    continue;
                ++seen;
                QVERIFY2(w->bandState() == want,
                    qPrintable(QStringLiteral("page %1, group %2: %3").arg(page).arg(i).arg(w->bandText())));
            }
        }
        QVERIFY(seen > 40);
        b.reset();
        s->refusedHistory.remove(c);
        forgetFailedPages(s);
    }

    // An empty log says why, and blames access only where no account may
    // read: a readable channel held after an empty answer reads as a
    // channel never written in; one whose server is away says so.
    void emptyLogSaysWhy_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("note");
        QTest::newRow("readable, emptied") << 0 << QString();
        QTest::newRow("server away") << 1
                                     << QStringLiteral(
                                            "This server is unavailable right now; its messages load once it is back.");
        QTest::newRow("refused") << 2 << QStringLiteral("Messages here are not available to your accounts.");
    }
    void emptyLogSaysWhy()
    {
        QFETCH(int, kind);
        QFETCH(QString, note);
        DisSession* s = g_disClient->sessions().value(0);
        QVERIFY(s);
        const FlakeId away(777);
        FlakeId c;
        if (kind == 0) {
            c = FlakeId(m_nextChannel++);
            store->addPrivateChannel(c, {Own, Ann});
        } else if (kind == 1) {
            store->addGuild(away, QStringLiteral("away"));
            store->addMember(away, Own);
            c = FlakeId(m_nextChannel++);
            store->addGuildTextChannel(away, c, QStringLiteral("gone"));
            s->awayGuilds.insert(away);
        } else {
            c = newChannel();
            s->refusedHistory.insert(c);
        }
        if (kind != 2)
            s->historyOnHold.insert(c);
        auto b = makeBuff(c);
        auto* label = b->findChild<QLabel*>(QStringLiteral("emptyLogNote"));
        QVERIFY(label);
        QCOMPARE(b->view()->count(), 0);
        QCOMPARE(label->isVisible(), !note.isEmpty());
        QCOMPARE(label->text(), note);
        b.reset();
        s->historyOnHold.remove(c);
        s->refusedHistory.remove(c);
        s->awayGuilds.remove(away);
    }

    // When the newest rows stored are all by an ignored author, the empty
    // log asks the page below them and lists the shown rows it brings.
    void hiddenNewestRowsReachTheShownOnes()
    {
        FakeClockScope clock(90000000);
        constexpr FlakeId Ign(66);
        const auto was = DisChanBuffHooks::isUserIgnored;
        DisChanBuffHooks::isUserIgnored = [](FlakeId u) { return u == FlakeId(66); };
        DisSession* s = g_disClient->sessions().value(0);
        QVERIFY(s);
        const FlakeId c = newChannel();
        store->keepStretches(c);
        // The service: 100 shown, then 150 by the ignored author.
        QVector<std::pair<FlakeId, FlakeId>> posted;
        for (int i = 0; i < 250; ++i)
            posted.append({DisStoreFixture::idAt(T0.addSecs(30 * i)), i < 100 ? Ann : Ign});
        // The newest page is stored: ignored rows alone.
        for (int i = 150; i < 250; ++i)
            store->addMessage(posted[i].first, c, Ign, QStringLiteral("spam"));
        store->addStretch(c, qint64(posted[150].first.value()), qint64(posted[249].first.value()), Own, true);
        const QByteArray path = "/api/v6/channels/" + c.toString().toUtf8() + "/messages";
        QVector<std::pair<FlakeId, FlakeId>> page;
        for (int i = 149; i >= 50; --i)
            page.append(posted[i]);
        env->rig.http.queue("GET", path, LoopbackHttpServer::json(pageJson(page, c)));
        auto b = makeBuff(c);
        connect(b.get(), &DisChanBuff::nearingEndOfAvailableMessagesWithOldestId, b.get(),
            [c](FlakeId row) { g_disClient->fetchChannelHistoryEarlierThanMessage(c, row); });
        QCOMPARE(b->view()->count(), 0);
        sendQueuedPages(s);
        MoxClockTest::advance(DisClientImpl::HistoryIntervalMs);
        fire(findTimer(b.get(), "nearEndCheck"));
        sendQueuedPages(s);
        QTRY_COMPARE(env->rig.http.requestCount("GET", path), 1);
        QCOMPARE(env->rig.http.requests().last().queryItem(QStringLiteral("before")), posted[150].first.toString());
        QTRY_VERIFY(contentOf(b.get(), posted[99].first));
        DisChanBuffHooks::isUserIgnored = was;
        b.reset();
        forgetFailedPages(s);
    }

    // A row a page's silence had deleted, listed by a later page, shows
    // its text from the moment the page lands, where it was on screen.
    void healedRowShowsAtOnce()
    {
        FakeClockScope clock(95000000);
        DisSession* s = g_disClient->sessions().value(0);
        QVERIFY(s);
        const FlakeId c = newChannel();
        QVector<std::pair<FlakeId, FlakeId>> rows;
        for (int i = 0; i < 30; ++i) {
            rows.append({DisStoreFixture::idAt(T0.addSecs(600 * i)), i % 2 ? Own : Ann});
            store->addMessage(rows[i].first, c, rows[i].second, QStringLiteral("m%1").arg(rows[i].first.toString()), 0,
                i == 25);
        }
        const FlakeId healed = rows[25].first;
        QVERIFY(store->tryExec(QStringLiteral("insert into deleted_message (id, channel_id, inferred_ms) values "
                                              "(%1, %2, %3)")
                                   .arg(healed.toString(), c.toString())
                                   .arg(MoxClock::monotonicMs() - 1000)));
        auto b = makeBuff(c);
        b->resize(500, 600);
        QCoreApplication::processEvents();
        // The reader reads a little above the newest rows.
        b->updateViewWithDelta(120);
        QCoreApplication::processEvents();
        QVERIFY(!b->isStuckToEnd());
        const auto text = [&] {
            DisBuffMsgContentWidget* w = contentOf(b.get(), healed);
            return w ? w->textView()->document()->toPlainText() : QString();
        };
        QVERIFY2(text().contains(QStringLiteral("[deleted]")), qPrintable(text()));
        QWidget* group = contentOf(b.get(), healed)->parentWidget();
        while (group && !qobject_cast<DisBuffGroupWidget*>(group))
            group = group->parentWidget();
        QVERIFY(group);
        const int top = offsetOf(b.get(), group);

        QVector<std::pair<FlakeId, FlakeId>> page;
        for (int i = 29; i >= 20; --i)
            page.append(rows[i]);
        const QByteArray path = "/api/v6/channels/" + c.toString().toUtf8() + "/messages";
        env->rig.http.queue("GET", path, LoopbackHttpServer::json(pageJson(page, c)));
        QString onLanding;
        connect(g_disClient, &DisClient::channelHistoryFetched, b.get(), [&](const FlakeId& fetched) {
            if (fetched == c)
                onLanding = text();
        });
        g_disClient->fetchRecentHistoryForChannel(c);
        sendQueuedPages(s);
        QTRY_VERIFY(!onLanding.isEmpty());
        const QString shown = QStringLiteral("m") + healed.toString();
        QCOMPARE(onLanding, shown);
        QCoreApplication::processEvents();
        QCOMPARE(text(), shown);
        QCOMPARE(offsetOf(b.get(), group), top);
    }

    void cancelAndVanishedNonces()
    {
        const FlakeId c = newChannel();
        addTexts(c, {QStringLiteral("before")});
        auto b = makeBuff(c);

        // Its send failed: the message is no longer on its way.
        const FlakeId stale = addPending(b.get(), c, QStringLiteral("stale"), 0, true);
        QVERIFY(!stale.isNull());
        ModalDriver driver;
        driver.triggerAction(QStringLiteral("Cancel"));
        rightClick(contentOf(b.get(), stale));
        QVERIFY2(driver.error().isEmpty(), qPrintable(driver.error()));
        QVERIFY(!g_disClient->d->pendingMessages.contains(stale));
        QCoreApplication::processEvents();
        QVERIFY(!contentOf(b.get(), stale));

        // Confirmed while the menu is open: neither entry does anything.
        for (const QString& action : {QStringLiteral("Cancel"), QStringLiteral("Resend")}) {
            const FlakeId gone = addPending(b.get(), c, QStringLiteral("gone"), 0, true);
            QVERIFY(!gone.isNull());
            QSignalSpy changes(g_disClient, &DisClient::disChanges);
            QTimer::singleShot(0, [gone] { g_disClient->d->pendingMessages.remove(gone); });
            driver.triggerAction(action);
            rightClick(contentOf(b.get(), gone));
            QVERIFY(driver.answered());
            QCOMPARE(changes.count(), 0);
            QVERIFY(g_disClient->d->pendingMessages.isEmpty());
        }
        QCoreApplication::processEvents();
        QCOMPARE(env->rig.http.requestCount("/api/v6/channels/" + c.toString().toUtf8() + "/messages"), 0);
    }

    void copy()
    {
        const FlakeId c = newChannel();
        const auto ids = addTexts(c, {QStringLiteral("alpha beta gamma"), QStringLiteral("whole message")});
        const FlakeId gone = DisStoreFixture::idAt(T0.addSecs(600));
        store->addMessage(gone, c, Ann, QStringLiteral("secret"), 0, true);
        auto b = makeBuff(c);
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("untouched"));
        QAction* copy = b->copyMessageTextAction();

        // Nothing selected: nothing copied.
        b->clearHighlightedMessage();
        copy->trigger();
        QCOMPARE(clipboard->text(), QStringLiteral("untouched"));

        // A deleted guild message the user may not see copies nothing.
        rightClickClose(b.get(), gone);
        copy->trigger();
        QCOMPARE(clipboard->text(), QStringLiteral("untouched"));

        // Without a text selection the whole message.
        QTest::mouseClick(contentOf(b.get(), ids[1]), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        copy->trigger();
        QCOMPARE(clipboard->text(), QStringLiteral("whole message"));

        // With one, only the selected characters: a double click picks a word
        // and selects its message.
        b->setTextSelectionEnabled(true);
        DisTextView* view = contentOf(b.get(), ids[0])->textView();
        QVERIFY(view->textSelectionEnabled());
        QVERIFY(contentOf(b.get(), ids[1])->textSelectionEnabled());
        const QPoint at(3, view->height() / 2);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                 QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, at, view->mapToGlobal(at), Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view, &e);
        }
        QCOMPARE(b->highlightedMessage(), selected(ids[0]));
        QCOMPARE(b->selectedPlainText(), QStringLiteral("alpha"));
        copy->trigger();
        QCOMPARE(clipboard->text(), QStringLiteral("alpha"));
        b->setTextSelectionEnabled(false);
        QVERIFY(!view->textSelectionEnabled());
    }

    void keysAndWheel()
    {
        auto b = makeBuff(big);
        b->updateViewWithDelta(500);
        QVERIFY(!b->isStuckToEnd());
        QVector<QWidget*> widgets;
        for (int i = 0; i < b->view()->count(); ++i)
            widgets << b->view()->itemAt(i).widget;
        const QVector<int> before = offsets(b.get());
        QTest::keyClick(b.get(), Qt::Key_PageUp);
        QVERIFY(offsets(b.get()) != before);
        QTest::keyClick(b.get(), Qt::Key_PageDown);
        QCOMPARE(offsets(b.get()), before);
        QCOMPARE(b->view()->itemAt(0).widget, widgets[0]);

        // The wheel over the log goes through the dial at the preference's scale.
        g_preferences->mouse_wheel_buffer_scroll_speed = 0.25;
        g_preferences->mouse_drag_buffer_scroll_speed = 3.0;
        emit g_globalEvents->preferencesChanged();
        QCOMPARE(b->dial()->dragScale(), 3.0);
        QSignalSpy moved(b->dial(), &DuzDragDial::movedInt);
        QWheelEvent wheel(QPointF(10, 10), b->view()->mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, 120),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(b->view(), &wheel);
        QVERIFY(wheel.isAccepted());
        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved[0][0].toInt(), 30);
        g_preferences->mouse_wheel_buffer_scroll_speed = 0.5;
        g_preferences->mouse_drag_buffer_scroll_speed = 2.0;

        // End and the lock button return to the newest message.
        QVERIFY(b->lockButton()->isEnabled());
        QTest::keyClick(b.get(), Qt::Key_End);
        QVERIFY(b->isStuckToEnd());
        QVERIFY(!b->lockButton()->isEnabled());
        const DuzViewItem last = b->view()->itemAt(b->view()->count() - 1);
        QCOMPARE(last.offset + last.height, b->view()->height());
        b->updateViewWithDelta(500);
        QVERIFY(b->lockButton()->isEnabled());
        b->lockButton()->click();
        QVERIFY(b->isStuckToEnd());
        QVERIFY(!b->lockButton()->isEnabled());
    }

    void middleClickAutoScroll()
    {
        auto b = makeBuff(big);
        b->updateViewWithDelta(-1); // stays at the end; older messages lie above
        BuffMidScrollHandler* h = b->midScrollHandler();
        QSignalSpy moved(b->dial(), &DuzDragDial::movedInt);
        const QPoint origin = b->view()->mapToGlobal(QPoint(100, 200));
        MoxClockTest::setFakeNow(1000);
        QCursor::setPos(origin);
        auto tickAt = [&](int dyPx) {
            QCursor::setPos(origin + QPoint(0, dyPx));
            MoxClockTest::advance(10);
            h->tick();
        };

        QTest::mousePress(b->view(), Qt::MiddleButton, Qt::NoModifier, QPoint(100, 200));
        QVERIFY(h->isActive());
        QCOMPARE(h->origin(), origin);
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::SizeVerCursor);

        // The dead zone, then 100 px beyond it: 10 px a tick towards older messages.
        tickAt(-9);
        QCOMPARE(moved.count(), 0);
        const DuzViewItem anchor = b->view()->itemAt(1);
        tickAt(-110);
        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved[0][0].toInt(), 10);
        QCOMPARE(offsetOf(b.get(), anchor.widget), anchor.offset + 10);
        // Half pixels are carried with their sign.
        moved.clear();
        tickAt(-115);
        tickAt(-115);
        tickAt(115);
        tickAt(115);
        QCOMPARE(moved.count(), 4);
        QCOMPARE(moved[0][0].toInt(), 10);
        QCOMPARE(moved[1][0].toInt(), 11);
        QCOMPARE(moved[2][0].toInt(), -10);
        QCOMPARE(moved[3][0].toInt(), -11);

        // Escape ends it and restores the cursor; the key goes no further.
        QTest::keyClick(b.get(), Qt::Key_Escape);
        QVERIFY(!h->isActive());
        QVERIFY(!QApplication::overrideCursor());

        // An unmoved middle click stays on until the next press, which is swallowed.
        QCursor::setPos(origin);
        QTest::mousePress(b->view(), Qt::MiddleButton, Qt::NoModifier, QPoint(100, 200));
        QTest::mouseRelease(b->view(), Qt::MiddleButton, Qt::NoModifier, QPoint(100, 200));
        QVERIFY(h->isActive());
        QSignalSpy selections(b.get(), &DisChanBuff::selectionChangedByInteraction);
        QWidget* target = b->groups().back().second->contents.back().second;
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        QVERIFY(!h->isActive());
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(selections.count(), 0);

        // A middle drag ends on release.
        QTest::mousePress(b->view(), Qt::MiddleButton, Qt::NoModifier, QPoint(100, 200));
        tickAt(-50);
        QVERIFY(h->hasMoved());
        QTest::mouseRelease(b->view(), Qt::MiddleButton, Qt::NoModifier, QPoint(100, 150));
        QVERIFY(!h->isActive());
        QVERIFY(!QApplication::overrideCursor());

        // Destruction ends an active mode.
        QTest::mousePress(b->view(), Qt::MiddleButton, Qt::NoModifier, QPoint(100, 200));
        QVERIFY(h->isActive());
        b.reset();
        QVERIFY(!QApplication::overrideCursor());
    }

    // A failed copy's line says what its menu offers as its account comes
    // and goes: right after the account is connected and named, and right
    // after its session ends. Last of all: a session's end empties the
    // store the tests share.
    void failedCopyFollowsItsAccount()
    {
        constexpr FlakeId Two(12);
        const FlakeId c = newChannel();
        auto b = makeBuff(c);
        const FlakeId nonce = addPending(b.get(), c, QStringLiteral("mine"), 0, true);
        QVERIFY(!nonce.isNull());
        DisPendingMsg& m = g_disClient->d->pendingMessages[nonce];
        m.failKind = DisPendingMsg::NoAnswer;
        m.userId = Two;
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageChanged, nonce, c));
        const QString offline = QStringLiteral(
            "Not sent: no answer from the service. You can resend or cancel it once connected.");
        const QString online = QStringLiteral(
            "Not sent: no answer from the service. Right-click to resend or cancel it.");
        const auto line = [&] {
            QWidget* w = stateLine(b.get(), nonce);
            return w ? w->accessibleName() : QString();
        };
        QCOMPARE(line(), offline);
        QCOMPARE(menuOffers(b.get(), nonce), QStringList());

        DisSession* two = env->rig.identifySession(Two, QStringLiteral("two-token"), QStringLiteral("two-session"));
        QVERIFY(two);
        QCOMPARE(line(), online);
        QCOMPARE(menuOffers(b.get(), nonce), (QStringList{"Cancel", "Resend"}));
        // Its row is as tall as its words.
        QWidget* w = stateLine(b.get(), nonce);
        QCoreApplication::processEvents();
        QVERIFY(w->fontMetrics()
                    .boundingRect(QRect(0, 0, w->width(), 1 << 20), Qt::AlignLeft | Qt::TextWordWrap, online)
                    .height()
            <= w->height());

        QPointer<DisSession> guard(two);
        g_disClient->disconnectSession(two);
        QTRY_VERIFY(!guard || !g_disClient->sessions().contains(guard.data()));
        QCOMPARE(line(), offline);
        QCOMPARE(menuOffers(b.get(), nonce), QStringList());
        QTRY_VERIFY(!guard);
        QCOMPARE(g_disManager->activeUserId(), Own);
    }

private:
    void rightClickClose(DisChanBuff* b, FlakeId id)
    {
        rightClick(contentOf(b, id));
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            menu->close();
        QCOMPARE(b->highlightedMessage(), selected(id));
    }
};

MOX_TEST_MAIN(TestDisChanBuffInteract)

} // namespace
} // namespace tst_dischanbuff_interact

#include "tst_dischanbuff_interact.moc"

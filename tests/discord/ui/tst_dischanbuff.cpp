#include "core/gui/MoxAppTheme.h"
#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "core/MoxSql.h"
#include "DisChanBuffTestEnv.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisClientPriv.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisBuffMsgWidgets.h"
#include "discord/ui/DisChanBuff.h"
#include "discord/ui/DisTextView.h"
#include "discord/ui/DisUserProfile.h"
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/EncodedImage.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "toolkit/DuzDragDial.h"
#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxWebImages.h"

#include "support/TestMain.h"
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMenu>

namespace tst_dischanbuff {
namespace {

constexpr FlakeId Own(10);
constexpr FlakeId Ann(11);
constexpr FlakeId Bob(12);
constexpr FlakeId Cat(13);
constexpr FlakeId Guild(100);
constexpr FlakeId Big(200); // 5,000 messages by three authors

const QDateTime T0(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);

QSet<FlakeId> g_ignored;
bool ignoredInTest(FlakeId user)
{
    return g_ignored.contains(user);
}

QVector<FlakeId> openProfiles()
{
    QVector<FlakeId> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* v = qobject_cast<DisUserProfileView*>(w))
            out << v->userId();
    }
    return out;
}

class TestDisChanBuff : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisStoreFixture> store;
    quint64 m_nextChannel = 300;
    QVector<FlakeId> bigIds;

    FlakeId newChannel()
    {
        const FlakeId c(m_nextChannel++);
        store->addGuildTextChannel(Guild, c, QStringLiteral("c%1").arg(c.value()));
        return c;
    }

    // Messages at the given offsets (ms from T0) by the given authors.
    QVector<FlakeId> addAt(FlakeId channel, const QVector<std::pair<qint64, FlakeId>>& rows)
    {
        QVector<FlakeId> ids;
        for (const auto& r : rows) {
            const FlakeId id = DisStoreFixture::idAt(T0.addMSecs(r.first));
            store->addMessage(id, channel, r.second, QStringLiteral("m %1").arg(r.first));
            ids << id;
        }
        return ids;
    }

    std::unique_ptr<DisChanBuff> makeBuff(FlakeId channel, int h = 300)
    {
        std::unique_ptr<DisChanBuff> b(new DisChanBuff);
        b->resize(500, h);
        b->show();
        (void)QTest::qWaitForWindowExposed(b.get());
        b->setChannelId(channel);
        QCoreApplication::processEvents();
        return b;
    }

    static DuzViewItem lastItem(DisChanBuff* b) { return b->view()->itemAt(b->view()->count() - 1); }

    static QVector<int> offsets(DisChanBuff* b)
    {
        QVector<int> out;
        for (int i = 0; i < b->view()->count(); ++i)
            out << b->view()->itemAt(i).offset;
        return out;
    }

    static DisBuffGroupWidget* newestGroup(DisChanBuff* b)
    {
        return static_cast<DisBuffGroupWidget*>(lastItem(b).widget);
    }

    static DisBuffGroupWidget* groupAt(DisChanBuff* b, int i)
    {
        return static_cast<DisBuffGroupWidget*>(b->view()->itemAt(i).widget);
    }

    // The listed groups' messages, top to bottom.
    static QVector<QVector<FlakeId>> listed(DisChanBuff* b)
    {
        QVector<QVector<FlakeId>> out;
        for (int i = 0; i < b->view()->count(); ++i) {
            out.append(QVector<FlakeId>());
            for (const auto& entry : groupAt(b, i)->contents)
                out.last().append(entry.first.id);
        }
        return out;
    }

    static bool isListed(DisChanBuff* b, FlakeId id)
    {
        for (const QVector<FlakeId>& g : listed(b)) {
            if (g.contains(id))
                return true;
        }
        return false;
    }

    // Each listed group against what a log opened afresh derives from its
    // first message; empty when they agree.
    static QString differenceFromFresh(DisChanBuff* b)
    {
        DisChanBuff fresh;
        fresh.setChannelId(b->channelId());
        const DisBuffItem oldest = fresh.oldestBuffItem();
        for (int i = 0; i < b->view()->count(); ++i) {
            const DisBuffItem& first = groupAt(b, i)->contents.front().first;
            if (first.kind == DisBuffItem::Stored && (oldest.isNull() || first.id < oldest.id))
                return QStringLiteral("group %1 starts at %2, below what a fresh log lists")
                    .arg(i)
                    .arg(first.id.toString());
            QVector<FlakeId> ids;
            for (const auto& entry : groupAt(b, i)->contents)
                ids.append(entry.first.id);
            const DisBuffSpan span = fresh.findSpanContainingItem(groupAt(b, i)->contents.front().first);
            QVector<FlakeId> want;
            for (DisBuffItem item = span.first; !item.isNull() && want.size() <= DisChanBuff::MaxGroupMessages;
                 item = fresh.findAdjacentItems(item).after) {
                want.append(item.id);
                if (item.id == span.last.id)
                    break;
            }
            if (ids != want)
                return QStringLiteral("group %1 lists %2 from %3, a fresh log %4 from %5")
                    .arg(i)
                    .arg(ids.size())
                    .arg(ids.first().toString())
                    .arg(want.size())
                    .arg(want.isEmpty() ? QString() : want.first().toString());
        }
        return QString();
    }

    // A channel whose stretches are kept as a gateway worker keeps them.
    FlakeId newKeptChannel()
    {
        const FlakeId c = newChannel();
        store->keepStretches(c);
        return c;
    }

    // Rows stored as one page of history: a stretch over them, joined by a
    // newest page (live for Own) or not; a page before an anchor reaches
    // just below it.
    QVector<FlakeId> storePage(FlakeId c, const QVector<std::pair<qint64, FlakeId>>& rows, bool newest,
        FlakeId anchor = FlakeId())
    {
        const QVector<FlakeId> ids = addAt(c, rows);
        const qint64 hi = anchor.isNull() ? qint64(ids.last().value()) : qint64(anchor.value()) - 1;
        store->addStretch(c, qint64(ids.first().value()), hi, newest ? Own : FlakeId(), newest);
        return ids;
    }

    // `count` rows `stepMs` apart from `fromMs`, Ann and Bob in turn.
    static QVector<std::pair<qint64, FlakeId>> rowsFrom(qint64 fromMs, int count, qint64 stepMs = 600000)
    {
        QVector<std::pair<qint64, FlakeId>> rows;
        for (int i = 0; i < count; ++i)
            rows.append({fromMs + i * stepMs, i % 2 ? Bob : Ann});
        return rows;
    }

    // A message delivered live to `account`, stored and told.
    FlakeId deliver(FlakeId c, qint64 atMs, FlakeId author, FlakeId account = Own)
    {
        const FlakeId id = DisStoreFixture::idAt(T0.addMSecs(atMs));
        store->arrive(id, c, author, QStringLiteral("m %1").arg(atMs), account);
        emit g_disClient->messageCreated(id, c, author, FlakeId());
        return id;
    }

    // Where a listed message's top is in the view; -1 when not listed.
    static int yOf(DisChanBuff* b, FlakeId id)
    {
        for (int i = 0; i < b->view()->count(); ++i) {
            const DisBuffGroupWidget* w = groupAt(b, i);
            for (const auto& entry : w->contents) {
                if (entry.first.id == id)
                    return b->view()->itemAt(i).offset + entry.second->mapTo(w, QPoint()).y();
            }
        }
        return -1;
    }

    static void settle(DisChanBuff* b)
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        Q_UNUSED(b)
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(DisChanBuffTestEnv::start(env, store));
        store->addUser(Own, QStringLiteral("me"));
        store->addUser(Ann, QStringLiteral("ann"));
        store->addUser(Bob, QStringLiteral("bob"));
        store->addUser(Cat, QStringLiteral("cat"));
        store->addGuild(Guild, QStringLiteral("guild"));
        store->addGuildTextChannel(Guild, Big, QStringLiteral("big"));
        // 5,000 messages a minute apart by three authors in turn, in one statement.
        const quint64 first = DisStoreFixture::idAt(T0.addDays(-30)).value();
        const quint64 step = quint64(60000) << 22;
        store->exec(QStringLiteral("with recursive n(i) as (select 0 union all select i + 1 from n where i < 4999) "
                                   "insert into message (id, channel_id, author_id, type, deleted, content) "
                                   "select %1 + i * %2, %3, 10 + i % 3, 0, 0, 'message ' || i from n")
                        .arg(first)
                        .arg(step)
                        .arg(Big.value())
                        .toUtf8()
                        .constData());
        for (quint64 i = 0; i < 5000; ++i)
            bigIds << FlakeId(first + i * step);
        DisChanBuffHooks::isUserIgnored = ignoredInTest;
    }

    void cleanupTestCase() { DisChanBuffTestEnv::stop(env, store); }

    void init()
    {
        g_ignored.clear();
        g_preferences->extra_message_group_padding = 0;
        g_preferences->display_user_status_in_chat = false;
    }

    void bigChannelShowsNewestAtBottom()
    {
        auto b = makeBuff(Big);
        QVERIFY(b->view()->count() > 1);
        const DuzViewItem last = lastItem(b.get());
        QCOMPARE(last.offset + last.height, b->view()->height());
        QCOMPARE(newestGroup(b.get())->contents.back().first.id, bigIds.last());
        QVERIFY(b->isStuckToEnd());
        QVERIFY(!b->lockButton()->isEnabled());
        // Only what is shown was read: a window, not the history.
        QVERIFY2(b->storeSteps() < 200, qPrintable(QString::number(b->storeSteps())));
    }

    void grouping_data()
    {
        QTest::addColumn<QVector<qint64>>("times");
        QTest::addColumn<int>("groups");
        QTest::newRow("179999 apart") << QVector<qint64>{0, 179999} << 1;
        QTest::newRow("180000 apart") << QVector<qint64>{0, 180000} << 2;
        QTest::newRow("three two minutes apart") << QVector<qint64>{0, 120000, 240000} << 1;
    }

    void grouping()
    {
        QFETCH(QVector<qint64>, times);
        QFETCH(int, groups);
        const FlakeId c = newChannel();
        QVector<std::pair<qint64, FlakeId>> rows;
        for (qint64 t : times)
            rows.append({t, Ann});
        addAt(c, rows);
        auto b = makeBuff(c);
        QCOMPARE(b->view()->count(), groups);
    }

    void ignoredAuthorBetweenJoinsNothing()
    {
        const FlakeId c = newChannel();
        const auto ids = addAt(c, {{0, Ann}, {60000, Bob}, {120000, Ann}});
        g_ignored.insert(Bob);
        auto b = makeBuff(c);
        QCOMPARE(b->view()->count(), 1);
        const auto& contents = newestGroup(b.get())->contents;
        QCOMPARE(contents.size(), size_t(2));
        QCOMPARE(contents[0].first.id, ids[0]);
        QCOMPARE(contents[1].first.id, ids[2]);
    }

    void nearEndSignal()
    {
        const FlakeId c = newChannel();
        QVector<std::pair<qint64, FlakeId>> rows;
        for (int i = 0; i < 30; ++i)
            rows.append({i * 600000LL, i % 2 ? Ann : Bob});
        const auto ids = addAt(c, rows);
        std::unique_ptr<DisChanBuff> b(new DisChanBuff);
        QSignalSpy spy(b.get(), &DisChanBuff::nearingEndOfAvailableMessagesWithOldestId);
        b->resize(500, 300);
        b->show();
        b->setChannelId(c);
        QTimer* check = findTimer(b.get(), "nearEndCheck");
        QVERIFY(check);
        QCoreApplication::processEvents();
        fire(check);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].value<FlakeId>(), ids.first());
        // Once per approach.
        b->updateViewWithDelta(10);
        fire(check);
        QCOMPARE(spy.count(), 1);
        emit g_disClient->channelHistoryFetched(c);
        QCoreApplication::processEvents();
        fire(check);
        QCOMPARE(spy.count(), 2);
    }

    // A row stored alone right above a stretch from the beginning (the row
    // that stretch's page was asked below), at the top of the view: the
    // hole above it is asked, nothing below it.
    void rowAboveTheBeginningAsksOnlyTheHoleAbove()
    {
        const FlakeId c = newKeptChannel();
        addAt(c, rowsFrom(0, 20));
        const FlakeId alone = DisStoreFixture::idAt(T0.addMSecs(20 * 600000LL));
        store->addMessage(alone, c, Ann, QStringLiteral("alone"));
        store->addStretch(c, 0, qint64(alone.value()) - 1);
        const QVector<FlakeId> upper = storePage(c, rowsFrom(100 * 600000LL, 30), true);
        auto b = makeBuff(c);
        QSignalSpy asks(b.get(), &DisChanBuff::nearingEndOfAvailableMessagesWithOldestId);
        QTimer* check = findTimer(b.get(), "nearEndCheck");
        QVERIFY(check);
        const auto topId = [&] { return groupAt(b.get(), 0)->contents.front().first.id; };
        for (int i = 0; i < 500 && topId() != alone; ++i)
            b->updateViewWithDelta(20);
        QCOMPARE(topId(), alone);
        fire(check);
        QVector<FlakeId> asked;
        for (const QList<QVariant>& args : qAsConst(asks))
            asked.append(args[0].value<FlakeId>());
        QVERIFY(asked.contains(upper.first()));
        QVERIFY(!asked.contains(alone));
    }

    void clampsAtBothEnds()
    {
        const FlakeId c = newChannel();
        QVector<std::pair<qint64, FlakeId>> rows;
        for (int i = 0; i < 150; ++i)
            rows.append({i * 600000LL, i % 2 ? Ann : Bob});
        const auto ids = addAt(c, rows);
        auto b = makeBuff(c);
        auto topId = [&] {
            return static_cast<DisBuffGroupWidget*>(b->view()->itemAt(0).widget)->contents.front().first.id;
        };
        // Up into the history until the oldest message shows, then past it.
        for (int i = 0; i < 1000 && topId() != ids.first(); ++i)
            b->updateViewWithDelta(400);
        QVERIFY(!b->isStuckToEnd());
        QVERIFY(b->lockButton()->isEnabled());
        QCOMPARE(topId(), ids.first());
        QWidget* top = b->view()->itemAt(0).widget;
        b->updateViewWithDelta(400);
        QCOMPARE(b->view()->itemAt(0).offset, 0);
        QCOMPARE(b->view()->itemAt(0).widget, top);
        // Only a window of widgets, however far the reader went.
        QVERIFY(b->groups().size() < 40);

        b->scrollEnd();
        QVERIFY(b->isStuckToEnd());
        const DuzViewItem last = lastItem(b.get());
        QCOMPARE(last.offset + last.height, b->view()->height());
    }

    void scrollingDownPastNewestSticks()
    {
        auto b = makeBuff(Big);
        b->updateViewWithDelta(300);
        QVERIFY(!b->isStuckToEnd());
        for (int i = 0; i < 30; ++i)
            b->updateViewWithDelta(-40);
        QVERIFY(b->isStuckToEnd());
        const DuzViewItem last = lastItem(b.get());
        QCOMPARE(last.offset + last.height, b->view()->height());
    }

    // A log whose messages fit the view stays at its bottom, stuck, however
    // it is scrolled: a wheel step, a page, a drag either way.
    void shortLogStaysAtTheBottom()
    {
        const FlakeId c = newChannel();
        addAt(c, {{0, Ann}, {600000, Bob}, {1200000, Ann}, {1800000, Bob}});
        auto b = makeBuff(c, 600);
        QCOMPARE(b->view()->count(), 4);
        const QVector<int> atBottom = offsets(b.get());
        QCOMPARE(lastItem(b.get()).offset + lastItem(b.get()).height, b->view()->height());
        QVERIFY(atBottom.first() > 0);
        QWheelEvent wheel(QPointF(10, 10), b->view()->mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, 120),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(b->view(), &wheel);
        QVERIFY(wheel.isAccepted());
        QCOMPARE(offsets(b.get()), atBottom);
        QVERIFY(b->isStuckToEnd());
        QVERIFY(!b->lockButton()->isEnabled());
        for (const int d : {1, 40, 600, -1, -600}) {
            b->updateViewWithDelta(d);
            QCOMPARE(offsets(b.get()), atBottom);
            QVERIFY(b->isStuckToEnd());
        }
        b->scrollPageUp();
        QCOMPARE(offsets(b.get()), atBottom);
        QVERIFY(b->isStuckToEnd());
    }

    void arrivals()
    {
        const FlakeId c = newChannel();
        QVector<std::pair<qint64, FlakeId>> rows;
        for (int i = 0; i < 40; ++i)
            rows.append({i * 600000LL, i % 2 ? Ann : Bob});
        addAt(c, rows);
        auto b = makeBuff(c);

        // While stuck, the new message shows at the bottom.
        const FlakeId fresh = addAt(c, {{100 * 600000LL, Ann}}).first();
        emit g_disClient->messageCreated(fresh, c, Ann, FlakeId());
        QCoreApplication::processEvents();
        QCOMPARE(newestGroup(b.get())->contents.back().first.id, fresh);
        DuzViewItem last = lastItem(b.get());
        QCOMPARE(last.offset + last.height, b->view()->height());

        // While not stuck, nothing moves.
        b->updateViewWithDelta(120);
        QVERIFY(!b->isStuckToEnd());
        QCoreApplication::processEvents();
        const QVector<int> before = offsets(b.get());
        const FlakeId later = addAt(c, {{101 * 600000LL, Bob}}).first();
        emit g_disClient->messageCreated(later, c, Bob, FlakeId());
        QCoreApplication::processEvents();
        QCOMPARE(offsets(b.get()), before);
    }

    void inPlaceRefreshes()
    {
        const FlakeId c = newChannel();
        const auto ids = addAt(c, {{0, Ann}, {600000, Bob}});
        auto b = makeBuff(c);
        const QVector<int> before = offsets(b.get());
        auto* annGroup = static_cast<DisBuffGroupWidget*>(b->view()->itemAt(0).widget);
        DisBuffMsgContentWidget* annMsg = annGroup->contents[0].second;

        // A deleted stored message redraws in place; another id changes nothing.
        store->addMessage(ids[0], c, Ann, QStringLiteral("m 0"), 0, true);
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageDeleted, FlakeId(999), c));
        QCOMPARE(annMsg->textView()->document()->toPlainText(), QStringLiteral("m 0"));
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageDeleted, ids[0], c));
        QCOMPARE(annMsg->textView()->document()->toPlainText(), QStringLiteral("[deleted]"));

        // An edit (a created signal with a null nonce) refreshes without moving.
        store->addMessage(ids[1], c, Bob, QStringLiteral("changed"), 0, false, 5);
        emit g_disClient->messageCreated(ids[1], c, Bob, FlakeId());
        QCoreApplication::processEvents();
        QCOMPARE(newestGroup(b.get())->contents[0].second->textView()->document()->toPlainText(),
            QStringLiteral("changed [edited]"));
        QCOMPARE(offsets(b.get()), before);
    }

    void ownQueuedMessageJoinsItsGroup()
    {
        const FlakeId c = newChannel();
        const auto ids = addAt(c, {{0, Ann}, {60000, Own}});
        auto b = makeBuff(c);
        const FlakeId nonce(ids[1].value() + 12345);
        g_disClient->d->pendingMessages.insert(nonce,
            DisPendingMsg{Own, c, qint64(ids[1].toMSecsSinceEpoch_Discord()) + 170000, QStringLiteral("soon")});
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, nonce, c));
        QCoreApplication::processEvents();
        const auto& contents = newestGroup(b.get())->contents;
        QCOMPARE(contents.size(), size_t(2));
        QCOMPARE(contents[0].first.id, ids[1]);
        QCOMPARE(contents[1].first.kind, DisBuffItem::Pending);
        QVERIFY(contents[1].second->textView()->displayAsPending());
        g_disClient->d->pendingMessages.remove(nonce);
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, nonce, c));
        QCoreApplication::processEvents();
        QCOMPARE(newestGroup(b.get())->contents.size(), size_t(1));
    }

    void longRunsAreCutIntoFifties()
    {
        const FlakeId c = newChannel();
        QVector<std::pair<qint64, FlakeId>> rows;
        for (int i = 0; i < 120; ++i)
            rows.append({i * 60000LL, Ann});
        const auto ids = addAt(c, rows);
        auto item = [&](int i) {
            DisBuffItem it;
            it.id = ids[i];
            it.authorId = Ann;
            it.timeMs = qint64(ids[i].toMSecsSinceEpoch_Discord());
            return it;
        };
        // From the bottom: 20 newest, then 50 and 50.
        {
            auto b = makeBuff(c, 2000);
            QCOMPARE(b->view()->count(), 3);
            QCOMPARE(static_cast<DisBuffGroupWidget*>(b->view()->itemAt(0).widget)->contents.size(), size_t(50));
            QCOMPARE(static_cast<DisBuffGroupWidget*>(b->view()->itemAt(1).widget)->contents.size(), size_t(50));
            QCOMPARE(newestGroup(b.get())->contents.size(), size_t(20));
            QCOMPARE(newestGroup(b.get())->contents.front().first.id, ids[100]);

            // A newer message joins the last group; the places already known stay.
            const FlakeId next = addAt(c, {{120 * 60000LL, Ann}}).first();
            emit g_disClient->messageCreated(next, c, Ann, FlakeId());
            QCoreApplication::processEvents();
            QCOMPARE(newestGroup(b.get())->contents.size(), size_t(21));
            QCOMPARE(newestGroup(b.get())->contents.front().first.id, ids[100]);
            // One inside the run moves every later place by one.
            const FlakeId inside = addAt(c, {{10 * 60000LL + 30000, Ann}}).first();
            emit g_disClient->messageCreated(inside, c, Ann, FlakeId());
            QCoreApplication::processEvents();
            QCOMPARE(newestGroup(b.get())->contents.size(), size_t(22));
            QCOMPARE(newestGroup(b.get())->contents.front().first.id, ids[99]);
            store->exec(QStringLiteral("delete from message where id in (%1, %2)")
                            .arg(next.value())
                            .arg(inside.value())
                            .toUtf8()
                            .constData());
        }
        // From the top or the middle, with nothing remembered: the same spans.
        for (int start : {0, 75, 119}) {
            DisChanBuff b;
            b.setChannelId(c);
            const DisBuffSpan span = b.findSpanContainingItem(item(start));
            const int first = start / 50 * 50;
            QCOMPARE(span.first.id, ids[first]);
            QCOMPARE(span.last.id, ids[qMin(first + 49, 119)]);
        }
    }

    // Messages stored before their change sets are handled (the view behind
    // the store) and announced together: laid out once, with a long run's
    // places counted once rather than again for every message.
    void burstOfArrivals_data()
    {
        QTest::addColumn<QVector<FlakeId>>("authors");
        QTest::addColumn<bool>("scrolledUp");
        QTest::addColumn<int>("newestGroupSize");
        // 50 earlier messages and 420 new ones: one run cut at fifty.
        QTest::newRow("one author") << QVector<FlakeId>{Ann} << false << 20;
        QTest::newRow("two in turn") << QVector<FlakeId>{Ann, Bob} << false << 1;
        QTest::newRow("one author, scrolled up") << QVector<FlakeId>{Ann} << true << 20;
    }

    void burstOfArrivals()
    {
        QFETCH(QVector<FlakeId>, authors);
        QFETCH(bool, scrolledUp);
        QFETCH(int, newestGroupSize);
        const FlakeId c = newChannel();
        store->fillMessages(c, authors, 50, T0, 1000);
        auto b = makeBuff(c, 600);
        if (scrolledUp) {
            b->updateViewWithDelta(200);
            QCoreApplication::processEvents();
        }
        const QVector<int> before = offsets(b.get());
        const qint64 steps = b->storeSteps();

        const QVector<FlakeId> ids = store->fillMessages(c, authors, 420, T0.addSecs(50), 1000);
        for (int i = 0; i < ids.size(); ++i) {
            const FlakeId author = authors[i % authors.size()];
            emit g_disClient->messageCreated(ids[i], c, author, FlakeId());
            emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, ids[i], c, author));
        }
        QCoreApplication::processEvents();
        QVERIFY2(b->storeSteps() - steps < 2000, qPrintable(QString::number(b->storeSteps() - steps)));
        if (scrolledUp) {
            QVERIFY(!b->isStuckToEnd());
            QCOMPARE(offsets(b.get()), before);
            b->scrollEnd();
        }
        const auto& newest = newestGroup(b.get())->contents;
        QCOMPARE(newest.back().first.id, ids.last());
        QCOMPARE(int(newest.size()), newestGroupSize);
        QTRY_COMPARE(lastItem(b.get()).offset + lastItem(b.get()).height, b->view()->height());
    }

    // A burst longer than the places counted in one turn, stored before the
    // view hears of it: the view counts on from the places it knows, a
    // bounded number of rows per turn, and shows the burst grouped as a view
    // opened afresh groups it: a run cut at fifty, another author between
    // starting a new run, an ignored one joining nothing.
    void longBurstIsCountedOverTurns_data()
    {
        QTest::addColumn<int>("between"); // 0 none, 1 Bob, 2 Bob ignored
        QTest::newRow("one run") << 0;
        QTest::newRow("another author midway") << 1;
        QTest::newRow("an ignored author midway") << 2;
    }

    void longBurstIsCountedOverTurns()
    {
        QFETCH(int, between);
        if (between == 2)
            g_ignored.insert(Bob);
        const FlakeId c = newChannel();
        store->fillMessages(c, {Ann}, 50, T0, 1000);
        auto b = makeBuff(c, 600);

        const int half = DisChanBuff::RowsReadPerTurn * 3 / 2 + 7;
        QVector<FlakeId> ids = store->fillMessages(c, {Ann}, half, T0.addSecs(50), 100);
        if (between != 0)
            store->addMessage(DisStoreFixture::idAt(T0.addSecs(50).addMSecs(half * 100)), c, Bob,
                QStringLiteral("between"));
        ids += store->fillMessages(c, {Ann}, half, T0.addSecs(50).addMSecs(half * 100 + 50), 100);

        qint64 most = 0;
        qint64 before = b->storeSteps();
        emit g_disClient->messageCreated(ids[0], c, Ann, FlakeId());
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, ids[0], c, Ann));
        for (int turn = 0; turn < 40 && newestGroup(b.get())->contents.back().first.id != ids.last(); ++turn) {
            most = qMax(most, b->storeSteps() - before);
            before = b->storeSteps();
            QCoreApplication::processEvents();
        }
        most = qMax(most, b->storeSteps() - before);
        QCOMPARE(newestGroup(b.get())->contents.back().first.id, ids.last());
        QVERIFY2(most < DisChanBuff::RowsReadPerTurn + 500, qPrintable(QString::number(most)));

        const auto groups = [](DisChanBuff* v) {
            QVector<QPair<FlakeId, int>> out;
            for (int i = 0; i < v->view()->count(); ++i) {
                const auto* g = static_cast<DisBuffGroupWidget*>(v->view()->itemAt(i).widget);
                out.append({g->contents.front().first.id, int(g->contents.size())});
            }
            return out;
        };
        auto fresh = makeBuff(c, 600);
        QCOMPARE(groups(b.get()), groups(fresh.get()));
        QVERIFY(!groups(b.get()).isEmpty());
    }

    // A message that arrives late, just before a run's first message and
    // close to it, moves every place of that run by one; one that joins
    // nothing moves none.
    void lateMessageAtTheFrontOfARun()
    {
        const FlakeId c = newChannel();
        addAt(c, {{0, Bob}});
        QVector<std::pair<qint64, FlakeId>> rows;
        for (int i = 0; i < 60; ++i)
            rows.append({600000 + i * 1000LL, Ann});
        const auto ids = addAt(c, rows);
        auto b = makeBuff(c, 2000);
        QCOMPARE(newestGroup(b.get())->contents.size(), size_t(10));

        const FlakeId late = addAt(c, {{599000, Ann}}).first();
        emit g_disClient->messageCreated(late, c, Ann, FlakeId());
        QCoreApplication::processEvents();
        QCOMPARE(newestGroup(b.get())->contents.size(), size_t(11));
        QCOMPARE(newestGroup(b.get())->contents.front().first.id, ids[49]);

        const FlakeId apart = addAt(c, {{300000, Bob}}).first();
        emit g_disClient->messageCreated(apart, c, Bob, FlakeId());
        QCoreApplication::processEvents();
        QCOMPARE(newestGroup(b.get())->contents.size(), size_t(11));
        QCOMPARE(newestGroup(b.get())->contents.front().first.id, ids[49]);
    }

    // A message that joins the group on screen is the only one laid out: the
    // group keeps its widget and the messages it already shows, pinned to
    // the end or scrolled up.
    void growingGroupLaysOutOnlyWhatItGained()
    {
        const FlakeId c = newChannel();
        // Some history above, then a run of twenty by Ann a minute apart.
        QVector<std::pair<qint64, FlakeId>> rows;
        for (int i = 0; i < 30; ++i)
            rows.append({i * 600000LL, i % 2 ? Own : Bob});
        const qint64 run = 30 * 600000LL;
        for (int i = 0; i < 20; ++i)
            rows.append({run + i * 60000LL, Ann});
        addAt(c, rows);
        auto b = makeBuff(c, 800);
        DisBuffGroupWidget* group = newestGroup(b.get());
        QCOMPARE(group->contents.size(), size_t(20));
        const auto widgetsOf = [](DisBuffGroupWidget* g) {
            QVector<DisBuffMsgContentWidget*> out;
            for (const auto& entry : g->contents)
                out << entry.second;
            return out;
        };

        for (bool scrolledUp : {false, true}) {
            if (scrolledUp) {
                b->updateViewWithDelta(120);
                QCoreApplication::processEvents();
                QVERIFY(!b->isStuckToEnd());
            }
            const QVector<DisBuffMsgContentWidget*> before = widgetsOf(group);
            const QVector<int> offsetsBefore = offsets(b.get());
            const qint64 fills = b->messageFills();
            const FlakeId next = addAt(c, {{run + before.size() * 60000LL, Ann}}).first();
            emit g_disClient->messageCreated(next, c, Ann, FlakeId());
            QCoreApplication::processEvents();

            QCOMPARE(newestGroup(b.get()), group);
            QCOMPARE(group->contents.back().first.id, next);
            QCOMPARE(widgetsOf(group).mid(0, before.size()), before);
            QCOMPARE(b->messageFills() - fills, qint64(1));
            if (scrolledUp) {
                QCOMPARE(offsets(b.get()), offsetsBefore);
            } else {
                QCOMPARE(lastItem(b.get()).offset + lastItem(b.get()).height, b->view()->height());
                QCOMPARE(lastItem(b.get()).height, group->layout()->sizeHint().height());
            }
        }
    }

    // A message stored inside a group on screen shows in it, told one by
    // one or by a page of history that invalidates the log.
    void messageInsideAListedGroupShows_data()
    {
        QTest::addColumn<bool>("historyPage");
        QTest::addColumn<bool>("scrolledUp");
        QTest::newRow("told") << false << false;
        QTest::newRow("a history page") << true << false;
        QTest::newRow("told, scrolled up") << false << true;
        QTest::newRow("a history page, scrolled up") << true << true;
    }

    void messageInsideAListedGroupShows()
    {
        QFETCH(bool, historyPage);
        QFETCH(bool, scrolledUp);
        const FlakeId c = newChannel();
        QVector<std::pair<qint64, FlakeId>> rows{{0, Bob}, {600000, Ann}, {720000, Ann}};
        for (int i = 0; i < 30; ++i)
            rows.append({1200000 + i * 600000LL, i % 2 ? Own : Bob});
        const auto ids = addAt(c, rows);
        auto b = makeBuff(c, scrolledUp ? 300 : 3000);
        if (scrolledUp) {
            for (int i = 0; i < 200
                 && static_cast<DisBuffGroupWidget*>(b->view()->itemAt(0).widget)->contents.front().first.id != ids[0];
                 ++i)
                b->updateViewWithDelta(100);
            QVERIFY(!b->isStuckToEnd());
        }
        const auto annGroup = [&]() -> const DisBuffGroupWidget* {
            for (int i = 0; i < b->view()->count(); ++i) {
                const auto* g = static_cast<DisBuffGroupWidget*>(b->view()->itemAt(i).widget);
                if (g->contents.front().first.id == ids[1])
                    return g;
            }
            return nullptr;
        };
        QVERIFY(annGroup());
        QCOMPARE(annGroup()->contents.size(), size_t(2));
        const FlakeId inside = addAt(c, {{660000, Ann}}).first();
        if (historyPage)
            emit g_disClient->channelHistoryFetched(c);
        else
            emit g_disClient->messageCreated(inside, c, Ann, FlakeId());
        QTRY_VERIFY(annGroup() && annGroup()->contents.size() == size_t(3));
        QCOMPARE(annGroup()->contents[1].first.id, inside);
    }

    // The echo of an own send laid out before it is told takes the pending
    // copy's place when it is told, in a quiet channel too.
    void echoLaidOutBeforeItIsToldReplacesItsCopy()
    {
        const FlakeId c = newChannel();
        const auto ids = addAt(c, {{0, Ann}, {60000, Own}});
        auto b = makeBuff(c);
        const FlakeId nonce(ids[1].value() + 54321);
        g_disClient->d->pendingMessages.insert(nonce,
            DisPendingMsg{Own, c, qint64(ids[1].toMSecsSinceEpoch_Discord()) + 1000, QStringLiteral("hello")});
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, nonce, c, Own));
        QCoreApplication::processEvents();
        // The echo is stored, and another message told meanwhile lays it out.
        const auto later = addAt(c, {{62000, Own}, {63000, Ann}});
        emit g_disClient->messageCreated(later[1], c, Ann, FlakeId());
        QCoreApplication::processEvents();
        QCOMPARE(b->view()->count(), 4);
        QCOMPARE(newestGroup(b.get())->contents.back().first.id, nonce);
        // The client forgets the pending copy, then tells the echo.
        g_disClient->d->pendingMessages.remove(nonce);
        emit g_disClient->messageCreated(later[0], c, Own, nonce);
        QCoreApplication::processEvents();
        QCOMPARE(b->view()->count(), 3);
        const auto* own = static_cast<DisBuffGroupWidget*>(b->view()->itemAt(1).widget);
        QCOMPARE(own->contents.size(), size_t(2));
        QCOMPARE(own->contents.back().first.id, later[0]);
        QCOMPARE(newestGroup(b.get())->contents.back().first.id, later[1]);
    }

    // Rows by an ignored author count against a turn's allowance but the
    // walk over them goes on where it stopped; so does the walk over a long
    // run after a page of history invalidated everything known.
    void longWalksGoOnOverTurns_data()
    {
        QTest::addColumn<bool>("ignoredFlood");
        QTest::newRow("2,500 ignored rows") << true;
        QTest::newRow("a run of 4,520 after a history page") << false;
    }

    void longWalksGoOnOverTurns()
    {
        QFETCH(bool, ignoredFlood);
        const FlakeId c = newChannel();
        g_ignored.insert(Bob);
        store->fillMessages(c, {Ann}, ignoredFlood ? 50 : 4520, T0, 1000);
        auto b = makeBuff(c, 600);
        FlakeId last;
        qint64 most = 0;
        qint64 before = b->storeSteps();
        if (ignoredFlood) {
            store->fillMessages(c, {Bob}, 2500, T0.addSecs(50), 10);
            last = addAt(c, {{50000 + 25000 + 1000, Ann}}).first();
            before = b->storeSteps();
            emit g_disClient->messageCreated(last, c, Ann, FlakeId());
        } else {
            last = newestGroup(b.get())->contents.back().first.id;
            emit g_disClient->channelHistoryFetched(c);
        }
        most = b->storeSteps() - before;
        for (int turn = 0; turn < 10; ++turn) {
            before = b->storeSteps();
            QCoreApplication::processEvents();
            most = qMax(most, b->storeSteps() - before);
        }
        QCOMPARE(newestGroup(b.get())->contents.back().first.id, last);
        QVERIFY2(most < DisChanBuff::RowsReadPerTurn + 500, qPrintable(QString::number(most)));
        QCOMPARE(int(newestGroup(b.get())->contents.size()), ignoredFlood ? 1 : 20);
    }

    // The reader inside a run of own messages, the only group listed, whose
    // next rows are 2,500 by an ignored author with shown groups below them;
    // two own copies on their way are timed close to the run's end. After a
    // page of history the walk on from the run's end stops short inside the
    // flood, which says nothing of the copies: scrolled to the end, each
    // copy is listed once, the two in one group.
    void shortWalkIsNotTheEndOfTheStoredRows()
    {
        const FlakeId c = newChannel();
        g_ignored.insert(Bob);
        QVector<std::pair<qint64, FlakeId>> rows;
        for (int i = 0; i < 6; ++i)
            rows.append({i * 600000LL, i % 2 ? Cat : Ann});
        for (int i = 0; i < DisChanBuff::MaxGroupMessages - 1; ++i)
            rows.append({4000000 + i * 1000LL, Own});
        const QVector<FlakeId> run = addAt(c, rows).mid(6);
        store->fillMessages(c, {Bob}, 2500, T0.addMSecs(4100000), 10);
        QVector<std::pair<qint64, FlakeId>> below;
        for (int i = 0; i < 40; ++i)
            below.append({5000000 + i * 600000LL, i % 2 ? Cat : Ann});
        const FlakeId newest = addAt(c, below).last();
        auto b = makeBuff(c, 120);
        // Only the run listed, read in its middle.
        const auto onlyTheRun = [&] {
            return b->view()->count() == 1 && groupAt(b.get(), 0)->contents.front().first.id == run[0];
        };
        for (int i = 0; i < 4000 && !onlyTheRun(); ++i)
            b->updateViewWithDelta(20);
        QVERIFY(onlyTheRun());

        const qint64 runEndMs = qint64(run.last().toMSecsSinceEpoch_Discord());
        const QVector<FlakeId> copies{FlakeId(newest.value() + 1000), FlakeId(newest.value() + 2000)};
        const auto forget = qScopeGuard([&] {
            for (const FlakeId copy : copies)
                g_disClient->d->pendingMessages.remove(copy);
        });
        for (int i = 0; i < copies.size(); ++i) {
            g_disClient->d->pendingMessages.insert(copies[i],
                DisPendingMsg{Own, c, runEndMs + 1000 * (i + 1), QStringLiteral("copy %1").arg(i)});
            emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, copies[i], c, Own));
        }
        settle(b.get());
        emit g_disClient->channelHistoryFetched(c);
        settle(b.get());
        QVERIFY(onlyTheRun());

        for (int i = 0; i < 4000 && !isListed(b.get(), copies.last()); ++i)
            b->updateViewWithDelta(-100);
        for (const FlakeId copy : copies) {
            int times = 0;
            for (const QVector<FlakeId>& g : listed(b.get()))
                times += int(g.count(copy));
            QCOMPARE(times, 1);
        }
        QCOMPARE(listed(b.get()).last(), copies);
        QCOMPARE(differenceFromFresh(b.get()), QString());
    }

    // Ignoring the author of the top listed group: nothing of theirs stays
    // listed and the groups around it join as a fresh log joins them, then
    // and after arrivals and scrolls.
    void ignoringTheTopGroupsAuthor()
    {
        const FlakeId c = newChannel();
        QVector<std::pair<qint64, FlakeId>> rows{{1000, Ann}, {1000000, Bob}, {1007000, Cat}, {1015000, Cat},
            {1094000, Bob}};
        for (int i = 0; i < 40; ++i)
            rows.append({1094000 + (i + 1) * 300000LL, i % 2 ? Ann : Bob});
        const auto ids = addAt(c, rows);
        auto b = makeBuff(c);
        for (int i = 0; i < 4000 && groupAt(b.get(), 0)->contents.front().first.id != ids[2]; ++i)
            b->updateViewWithDelta(3);
        QCOMPARE(groupAt(b.get(), 0)->contents.front().first.id, ids[2]);

        g_ignored.insert(Cat);
        b->receiveIgnoreListChanged();
        settle(b.get());
        QVERIFY(!isListed(b.get(), ids[2]) && !isListed(b.get(), ids[3]));
        QVERIFY(listed(b.get()).contains(QVector<FlakeId>{ids[1], ids[4]}));
        QCOMPARE(differenceFromFresh(b.get()), QString());

        const FlakeId fresh = addAt(c, {{1094000 + 50 * 300000LL, Ann}}).first();
        emit g_disClient->messageCreated(fresh, c, Ann, FlakeId());
        settle(b.get());
        for (int i = 0; i < 10; ++i)
            b->updateViewWithDelta(i % 2 ? -20 : 30);
        settle(b.get());
        QVERIFY(!isListed(b.get(), ids[2]) && !isListed(b.get(), ids[3]));
        QCOMPARE(differenceFromFresh(b.get()), QString());
    }

    // The echo of an own send told while the echo is listed and its pending
    // copy is scrolled off screen: back at the end, the copy is gone.
    void echoToldWhileListedWithItsCopyOffScreen()
    {
        const FlakeId c = newChannel();
        QVector<std::pair<qint64, FlakeId>> rows;
        for (int i = 0; i < 30; ++i)
            rows.append({-(30 - i) * 600000LL, i % 2 ? Ann : Bob});
        rows.append({0, Ann});
        rows.append({60000, Own});
        const auto ids = addAt(c, rows).mid(30);
        auto b = makeBuff(c);
        const FlakeId nonce(ids[1].value() + 4242);
        g_disClient->d->pendingMessages.insert(nonce,
            DisPendingMsg{Own, c, qint64(ids[1].toMSecsSinceEpoch_Discord()) + 1000, QStringLiteral("hello")});
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, nonce, c, Own));
        settle(b.get());
        // The echo is stored, and a tall group told after it lays it out.
        QVector<std::pair<qint64, FlakeId>> later{{62000, Own}};
        for (int i = 0; i < 8; ++i)
            later.append({63000 + i * 1000LL, Ann});
        const auto echoAndAnn = addAt(c, later);
        emit g_disClient->messageCreated(echoAndAnn.last(), c, Ann, FlakeId());
        settle(b.get());
        QCOMPARE(newestGroup(b.get())->contents.back().first.id, nonce);
        b->updateViewWithDelta(lastItem(b.get()).height + 40);
        settle(b.get());
        QVERIFY(!isListed(b.get(), nonce));
        QVERIFY(isListed(b.get(), echoAndAnn[0]));

        g_disClient->d->pendingMessages.remove(nonce);
        emit g_disClient->messageCreated(echoAndAnn[0], c, Own, nonce);
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, echoAndAnn[0], c, Own));
        settle(b.get());
        b->scrollEnd();
        settle(b.get());
        QVERIFY(!isListed(b.get(), nonce));
        QCOMPARE(newestGroup(b.get())->contents.back().first.id, echoAndAnn.last());
        QCOMPARE(differenceFromFresh(b.get()), QString());
    }

    // A store reset reaches the log as a change set that may hold anything:
    // the log lists nothing of what went, and what comes back shows.
    void storeResetEmptiesTheLog()
    {
        const FlakeId c = newChannel();
        addAt(c, {{0, Ann}, {600000, Bob}, {1200000, Ann}});
        auto b = makeBuff(c);
        QCOMPARE(b->view()->count(), 3);
        store->exec(QStringLiteral("delete from message where channel_id = %1").arg(c.value()).toUtf8().constData());
        DisChanges all;
        all.typeMask = DisChange::AllChangedMask;
        emit g_disClient->disChanges(all);
        settle(b.get());
        QCOMPARE(b->view()->count(), 0);

        const FlakeId back = addAt(c, {{1800000, Bob}}).first();
        emit g_disClient->channelHistoryFetched(c);
        settle(b.get());
        QCOMPARE(listed(b.get()), (QVector<QVector<FlakeId>>{{back}}));
    }

    // A flood by an ignored author at the end of the shown channel, told
    // 256 a turn: nothing shown changes and nothing is read for it. After
    // a page of history the newest shown message is found again within each
    // turn's allowance.
    void toldFloodByAnIgnoredAuthorChangesNothing()
    {
        const FlakeId c = newChannel();
        g_ignored.insert(Bob);
        const auto shown = store->fillMessages(c, {Ann}, 50, T0, 1000);
        auto b = makeBuff(c, 600);
        const QVector<int> before = offsets(b.get());
        const qint64 start = b->storeSteps();
        const auto flood = store->fillMessages(c, {Bob}, 5000, T0.addSecs(100), 10);
        qint64 most = 0;
        for (int i = 0; i < flood.size(); i += 256) {
            const qint64 s0 = b->storeSteps();
            for (int k = i; k < qMin(flood.size(), i + 256); ++k) {
                emit g_disClient->messageCreated(flood[k], c, Bob, FlakeId());
                emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, flood[k], c, Bob));
            }
            QCoreApplication::processEvents();
            most = qMax(most, b->storeSteps() - s0);
        }
        settle(b.get());
        QVERIFY2(b->storeSteps() - start < 100, qPrintable(QString::number(b->storeSteps() - start)));
        QCOMPARE(offsets(b.get()), before);

        emit g_disClient->channelHistoryFetched(c);
        for (int turn = 0; turn < 20; ++turn) {
            const qint64 s0 = b->storeSteps();
            QCoreApplication::processEvents();
            most = qMax(most, b->storeSteps() - s0);
            if (qEnvironmentVariableIsSet("MOX_TRACE_STEPS"))
                qDebug() << turn << b->storeSteps() - s0;
        }
        QCOMPARE(newestGroup(b.get())->contents.back().first.id, shown.last());
        QVERIFY2(most < DisChanBuff::RowsReadPerTurn + 500, qPrintable(QString::number(most)));
    }

    // Rows stored without an announcement each (the mentions page) show
    // between the listed ones once their channel is told.
    void rowsStoredWithoutAnnouncementShowOnceTheChannelIsTold()
    {
        const FlakeId c = newChannel();
        const auto ids = addAt(c, {{0, Ann}, {600000, Bob}});
        auto b = makeBuff(c);
        QCOMPARE(b->view()->count(), 2);
        const FlakeId between = addAt(c, {{300000, Cat}}).first();
        emit g_disClient->channelMessagesStored(c);
        settle(b.get());
        QCOMPARE(listed(b.get()), (QVector<QVector<FlakeId>>{{ids[0]}, {between}, {ids[1]}}));
    }

    // Whose messages are hidden changes while the reader is up in the
    // history: the log stays where the reader was, as a log opened there
    // afresh shows it.
    void ignoreChangeKeepsTheReadingPosition_data()
    {
        QTest::addColumn<FlakeId>("who");
        QTest::addColumn<bool>("readersAuthor"); // the author of the group read
        QTest::newRow("another author ignored") << Cat << false;
        QTest::newRow("the read group's author ignored") << Ann << true;
    }

    void ignoreChangeKeepsTheReadingPosition()
    {
        QFETCH(FlakeId, who);
        QFETCH(bool, readersAuthor);
        const FlakeId c = newChannel();
        QVector<std::pair<qint64, FlakeId>> rows;
        const FlakeId authors[] = {Ann, Cat, Ann, Bob};
        for (int i = 0; i < 200; ++i)
            rows.append({i * 30000LL, authors[i % 4]});
        const auto ids = addAt(c, rows);
        auto b = makeBuff(c);
        b->updateViewWithDelta(2500);
        settle(b.get());
        // Read from the second group, up in the history.
        for (int i = 0; i < 20 && (groupAt(b.get(), 1)->contents.front().first.authorId == Ann) != readersAuthor; ++i)
            b->updateViewWithDelta(15);
        const DisBuffItem read = groupAt(b.get(), 1)->contents.front().first;
        QCOMPARE(read.authorId == Ann, readersAuthor);
        QVERIFY(!b->isStuckToEnd());

        g_ignored.insert(who);
        b->receiveIgnoreListChanged();
        settle(b.get());
        QVERIFY(!b->isStuckToEnd());
        // The message read, or the first shown after it.
        FlakeId want;
        for (int i = ids.indexOf(read.id); i < ids.size() && want.isNull(); ++i) {
            if (rows[i].second != who)
                want = ids[i];
        }
        QVERIFY(isListed(b.get(), want));
        QCOMPARE(differenceFromFresh(b.get()), QString());
    }

    // Hiding an author regroups the messages above the one read: the one
    // read stays on screen, where it was.
    void ignoreChangeRegroupingAboveKeepsTheMessageRead()
    {
        const FlakeId c = newChannel();
        QVector<std::pair<qint64, FlakeId>> rows;
        for (int i = 0; i < 36; ++i)
            rows.append({i * 1000LL, Cat});
        rows.append({36000, Ann});
        for (int i = 0; i < 60; ++i)
            rows.append({37000 + i * 1000LL, Cat});
        for (int i = 0; i < 30; ++i)
            rows.append({600000 + i * 300000LL, i % 2 ? Ann : Bob});
        const auto ids = addAt(c, rows);
        const FlakeId annRead = ids[36], next = ids[37];
        auto b = makeBuff(c, 300);
        // Up until the lone message sits in the lower half, second on screen.
        for (int i = 0; i < 2000; ++i) {
            if (b->view()->count() > 1 && groupAt(b.get(), 1)->contents.front().first.id == annRead
                && b->view()->itemAt(1).offset >= 150 && b->view()->itemAt(1).offset < 250)
                break;
            b->updateViewWithDelta(5);
        }
        QCOMPARE(groupAt(b.get(), 1)->contents.front().first.id, annRead);
        const auto yOf = [&](FlakeId id) {
            for (int i = 0; i < b->view()->count(); ++i) {
                const DisBuffGroupWidget* w = groupAt(b.get(), i);
                for (const auto& entry : w->contents) {
                    if (entry.first.id == id)
                        return b->view()->itemAt(i).offset + entry.second->mapTo(w, QPoint()).y();
                }
            }
            return -1;
        };
        const int y = yOf(annRead);

        g_ignored.insert(Ann);
        b->receiveIgnoreListChanged();
        settle(b.get());
        QVERIFY(!b->isStuckToEnd());
        QVERIFY(isListed(b.get(), next));
        QCOMPARE(differenceFromFresh(b.get()), QString());
        // The next message shown takes the place of the one hidden.
        QCOMPARE(yOf(next), y);
    }

    // The channel's newest page cannot be had (refused, or waiting) after a
    // break of delivery: what comes live after it is listed all the same,
    // at once at the end and by scrolling there otherwise; an own message
    // shows once, for good.
    void arrivalsAboveTheListedStretchShow_data()
    {
        QTest::addColumn<bool>("atEnd");
        QTest::newRow("at the end") << true;
        QTest::newRow("scrolled up") << false;
    }

    void arrivalsAboveTheListedStretchShow()
    {
        QFETCH(bool, atEnd);
        const FlakeId c = newKeptChannel();
        storePage(c, rowsFrom(0, 60), true);
        auto b = makeBuff(c);
        FlakeId read;
        int y = 0;
        if (!atEnd) {
            b->updateViewWithDelta(500);
            settle(b.get());
            read = groupAt(b.get(), 1)->contents.front().first.id;
            y = yOf(b.get(), read);
        }
        store->dropAccount(Own);

        QVector<FlakeId> live;
        for (int i = 0; i < 5; ++i)
            live << deliver(c, 100 * 600000LL + i * 600000LL, i % 2 ? Bob : Ann);
        settle(b.get());
        const FlakeId echo = DisStoreFixture::idAt(T0.addMSecs(106 * 600000LL));
        const FlakeId nonce(echo.value() + 777);
        g_disClient->d->pendingMessages.insert(nonce,
            DisPendingMsg{Own, c, qint64(echo.toMSecsSinceEpoch_Discord()) - 1000, QStringLiteral("mine")});
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, nonce, c, Own));
        settle(b.get());
        QCOMPARE(isListed(b.get(), nonce), atEnd);
        g_disClient->d->pendingMessages.remove(nonce);
        store->arrive(echo, c, Own, QStringLiteral("mine"), Own);
        emit g_disClient->messageCreated(echo, c, Own, nonce);
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, echo, c, Own));
        settle(b.get());
        if (!atEnd) {
            QVERIFY(!b->isStuckToEnd());
            QCOMPARE(yOf(b.get(), read), y);
            b->scrollEnd();
            settle(b.get());
        }
        QVERIFY(b->isStuckToEnd());
        for (FlakeId id : live)
            QVERIFY2(isListed(b.get(), id), qPrintable(id.toString()));
        QVERIFY(!isListed(b.get(), nonce));
        QCOMPARE(newestGroup(b.get())->contents.back().first.id, echo);
        QCOMPARE(differenceFromFresh(b.get()), QString());
    }

    // Up in the history across an outage: the newest page lands above a
    // hole, the hole is filled page by page and the stretches merge; the
    // message read stays where it was throughout, and the end shows the
    // newest. A second outage before the hole is filled starts a third
    // stretch: the reader's stays listed until the reader goes to the end,
    // where the log lists what a fresh one does.
    void readingPositionHoldsAcrossStretches_data()
    {
        QTest::addColumn<int>("breaks");
        QTest::addColumn<bool>("endBeforeFill");
        QTest::newRow("one outage") << 1 << false;
        QTest::newRow("a second outage before the hole is filled") << 2 << false;
        QTest::newRow("the end before the hole is filled") << 2 << true;
    }
    void readingPositionHoldsAcrossStretches()
    {
        QFETCH(int, breaks);
        QFETCH(bool, endBeforeFill);
        const FlakeId c = newKeptChannel();
        const QVector<std::pair<qint64, FlakeId>> all = rowsFrom(0, 300);
        storePage(c, all.mid(0, 150), true);
        auto b = makeBuff(c);
        for (int i = 0; i < 40 && !b->view()->count(); ++i)
            settle(b.get());
        b->updateViewWithDelta(6000);
        settle(b.get());
        QVERIFY(!b->isStuckToEnd());
        const FlakeId read = groupAt(b.get(), 1)->contents.front().first.id;
        const int y = yOf(b.get(), read);
        store->dropAccount(Own);
        for (int i = 290; i < 295; ++i)
            deliver(c, all[i].first, all[i].second);
        settle(b.get());
        QCOMPARE(yOf(b.get(), read), y);

        const auto landed = [&](int from, int to, bool newest) {
            storePage(c, all.mid(from, to - from), newest,
                newest ? FlakeId() : DisStoreFixture::idAt(T0.addMSecs(all[to].first)));
            emit g_disClient->channelHistoryFetched(c);
            settle(b.get());
        };
        landed(200, 295, true); // the newest page, joining what came live
        QCOMPARE(yOf(b.get(), read), y);
        QCOMPARE(store->stretches(c).size(), 2);
        const int newest = breaks == 1 ? 294 : 299;
        if (breaks == 2) {
            store->dropAccount(Own);
            deliver(c, all[299].first, all[299].second);
            settle(b.get());
            QCOMPARE(store->stretches(c).size(), 3);
            QCOMPARE(yOf(b.get(), read), y);
            if (endBeforeFill) {
                b->scrollEnd();
                settle(b.get());
                QCOMPARE(newestGroup(b.get())->contents.back().first.id,
                    DisStoreFixture::idAt(T0.addMSecs(all[299].first)));
                // Below the hole, the stretch just below the newest.
                QVERIFY(b->view()->count() > 1);
                QCOMPARE(groupAt(b.get(), b->view()->count() - 2)->contents.back().first.id,
                    DisStoreFixture::idAt(T0.addMSecs(all[294].first)));
                QCOMPARE(differenceFromFresh(b.get()), QString());
                return;
            }
        }
        landed(180, 200, false); // the hole, page by page
        QCOMPARE(yOf(b.get(), read), y);
        QCOMPARE(store->stretches(c).size(), breaks + 1);
        landed(130, 180, false);
        QCOMPARE(store->stretches(c).size(), breaks);
        QCOMPARE(yOf(b.get(), read), y);
        QVERIFY(!b->isStuckToEnd());
        QCOMPARE(differenceFromFresh(b.get()), QString());

        b->scrollEnd();
        settle(b.get());
        QCOMPARE(newestGroup(b.get())->contents.back().first.id, DisStoreFixture::idAt(T0.addMSecs(all[newest].first)));
        QCOMPARE(differenceFromFresh(b.get()), QString());
    }

    // The rows the log lists, walked oldest first as the view walks them.
    static QVector<FlakeId> walked(DisChanBuff* b)
    {
        QVector<FlakeId> out;
        for (DisBuffItem item = b->oldestBuffItem(); !item.isNull() && out.size() < 100000;
             item = b->findAdjacentItems(item).after)
            out.append(item.id);
        return out;
    }

    // Outages start a stretch above the ones held, each with rows told
    // live and an own message echoed. Whatever the reader's place, every
    // stored row stays listed (none that was on screen leaves the log),
    // the holes between the stretches are marked, and the message read
    // keeps its height. A pin stored far below the rest is listed with a
    // hole above it, asked only once the reader nears it; the band on
    // screen asks its own hole once.
    void everyStretchStaysListed_data()
    {
        QTest::addColumn<int>("stretches");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<bool>("pin");
        for (int n : {3, 4}) {
            for (const char* r : {"seam", "oldest", "end"})
                QTest::newRow(qPrintable(QStringLiteral("%1 stretches, reader %2").arg(n).arg(QLatin1String(r))))
                    << n << QString::fromLatin1(r) << false;
        }
        QTest::newRow("a pin far below, reader at the end") << 3 << "end" << true;
        QTest::newRow("a pin far below, reader at the seam") << 3 << "seam" << true;
    }

    void everyStretchStaysListed()
    {
        QFETCH(int, stretches);
        QFETCH(QString, reader);
        QFETCH(bool, pin);
        const FlakeId c = newKeptChannel();
        FlakeId pinned;
        if (pin) {
            pinned = DisStoreFixture::idAt(T0.addMSecs(-400 * 600000LL));
            store->addMessage(pinned, c, Cat, QStringLiteral("pinned"));
        }
        storePage(c, rowsFrom(0, 40), true);
        auto b = makeBuff(c);
        QSignalSpy asks(b.get(), &DisChanBuff::nearingEndOfAvailableMessagesWithOldestId);
        // The stored rows, then the copies on its way; *newestRow: the last
        // stored.
        const auto stored = [&](FlakeId* newestRow = nullptr) {
            QVector<FlakeId> out;
            MoxStmt st(store->db(), "select id from message where channel_id = ? order by id");
            st.bind(1, c);
            while (st.step())
                out.append(st.colFlake(0));
            if (newestRow)
                *newestRow = out.isEmpty() ? FlakeId() : out.last();
            for (auto it = g_disClient->d->pendingMessages.constBegin();
                 it != g_disClient->d->pendingMessages.constEnd(); ++it) {
                if (it->channelId == c)
                    out.append(it.key());
            }
            return out;
        };
        // Every stored row listed; the bands on screen where the holes are.
        const auto holeBetween = [&](FlakeId older, FlakeId newer) {
            qint64 from = qint64(older.value()) + 1;
            for (const DisStretch::Stretch& st : store->stretches(c)) {
                if (st.lo > from)
                    break;
                from = qMax(from, st.hi + 1);
            }
            return from < qint64(newer.value());
        };
        FlakeId read;
        int y = 0;
        const auto listsAll = [&](const char* when) {
            FlakeId newestRow;
            const QVector<FlakeId> all = stored(&newestRow);
            if (walked(b.get()) != all)
                return QStringLiteral("%1: %2 rows listed of %3").arg(when).arg(walked(b.get()).size()).arg(all.size());
            for (int i = 0; i < b->view()->count(); ++i) {
                const DisBuffItem& first = groupAt(b.get(), i)->contents.front().first;
                const int k = all.indexOf(first.id);
                // A copy on its way: a hole up to the newest stored row.
                const FlakeId newer = first.kind == DisBuffItem::Pending ? FlakeId(newestRow.value() + 1) : first.id;
                const bool hole = k > 0 && holeBetween(all[k - 1], newer);
                if (groupAt(b.get(), i)->showsHoleAbove() != hole)
                    return QStringLiteral("%1: the group from %2 %3 a band")
                        .arg(when, first.id.toString(), hole ? QStringLiteral("lacks") : QStringLiteral("shows"));
            }
            if (!read.isNull() && yOf(b.get(), read) != y)
                return QStringLiteral("%1: the message read moved from %2 to %3 px")
                    .arg(when)
                    .arg(y)
                    .arg(yOf(b.get(), read));
            if (reader == "end" && !b->isStuckToEnd())
                return QStringLiteral("%1: taken from the end").arg(when);
            return QString();
        };
        qint64 at = 100 * 600000LL;
        int nonce = 1;
        for (int k = 1; k < stretches; ++k) {
            store->dropAccount(Own);
            // The second stretch is taller than the view.
            for (int i = 0; i < (k == 1 ? 15 : 3); ++i) {
                deliver(c, at, i % 2 ? Bob : Ann);
                at += 60000;
                settle(b.get());
                QCOMPARE(listsAll("told live"), QString());
            }
            const FlakeId echo = DisStoreFixture::idAt(T0.addMSecs(at));
            const FlakeId copy(echo.value() + 777 + quint64(nonce++));
            g_disClient->d->pendingMessages.insert(copy,
                DisPendingMsg{Own, c, qint64(echo.toMSecsSinceEpoch_Discord()) - 1000, QStringLiteral("mine")});
            emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, copy, c, Own));
            settle(b.get());
            QCOMPARE(listsAll("own message sent"), QString());
            g_disClient->d->pendingMessages.remove(copy);
            store->arrive(echo, c, Own, QStringLiteral("mine"), Own);
            emit g_disClient->messageCreated(echo, c, Own, copy);
            emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, echo, c, Own));
            settle(b.get());
            QCOMPARE(listsAll("own message echoed"), QString());
            at += 100 * 600000LL;
            if (k > 1 || reader == "end")
                continue;
            // The reader goes where the row says, once two stretches show.
            if (reader == "oldest") {
                for (int i = 0; i < 40; ++i)
                    b->updateViewWithDelta(250);
            } else {
                // The band between the two stretches in the view's middle.
                const auto bandAt = [&] {
                    for (int i = 0; i < b->view()->count(); ++i) {
                        if (groupAt(b.get(), i)->showsHoleAbove())
                            return b->view()->itemAt(i).offset;
                    }
                    return -1000;
                };
                for (int i = 0; i < 100 && (bandAt() < 100 || bandAt() > 200); ++i)
                    b->updateViewWithDelta(bandAt() < 100 ? 20 : -20);
                QVERIFY(bandAt() >= 100 && bandAt() <= 200);
            }
            settle(b.get());
            QVERIFY(!b->isStuckToEnd());
            read = groupAt(b.get(), 1)->contents.front().first.id;
            y = yOf(b.get(), read);
        }
        QCOMPARE(store->stretches(c).size(), stretches);
        // Every hole but the pin's was near the view or the reader at some
        // point; the pin's only once the reader is within reach of it.
        if (pin)
            QVERIFY(std::none_of(asks.begin(), asks.end(),
                [&](const QList<QVariant>& a) { return a[0].value<FlakeId>() == pinned; }));
        // At the end the newest stretch's band shows: it asks its hole,
        // once however often the log checks.
        b->scrollEnd();
        settle(b.get());
        const FlakeId newestLow = walked(b.get())[walked(b.get()).size() - 4];
        QCOMPARE(qint64(newestLow.value()), store->stretches(c).last().lo);
        b->checkOldestMessage();
        b->checkOldestMessage();
        QCOMPARE(std::count_if(asks.begin(), asks.end(),
                     [&](const QList<QVariant>& a) { return a[0].value<FlakeId>() == newestLow; }),
            1);
    }

    // Arrivals after a break of delivery start a stretch above the one
    // listed: both are listed, the hole between marked, and no group joins
    // across it; once the hole is filled the mark goes.
    void holeBetweenStretchesIsMarked()
    {
        const FlakeId c = newKeptChannel();
        const QVector<FlakeId> old = storePage(c, rowsFrom(0, 30), true);
        auto b = makeBuff(c);
        store->dropAccount(Own);
        const qint64 last = 29 * 600000LL; // Bob's
        const FlakeId live = deliver(c, last + 60000, Bob);
        deliver(c, last + 90000, Bob);
        settle(b.get());
        const auto marked = [&] {
            QVector<FlakeId> out;
            for (int i = 0; i < b->view()->count(); ++i) {
                if (groupAt(b.get(), i)->showsHoleAbove())
                    out << groupAt(b.get(), i)->contents.front().first.id;
            }
            return out;
        };
        QVERIFY(b->isStuckToEnd());
        QCOMPARE(marked(), QVector<FlakeId>{live});
        QVERIFY(isListed(b.get(), old.last()));
        QCOMPARE(differenceFromFresh(b.get()), QString());

        // The hole's page, down into the older stretch: what was missed
        // comes between.
        const FlakeId missed = DisStoreFixture::idAt(T0.addMSecs(last + 30000));
        store->addMessage(missed, c, Ann, QStringLiteral("missed"));
        store->addStretch(c, qint64(old[25].value()), qint64(live.value()) - 1);
        emit g_disClient->channelHistoryFetched(c);
        settle(b.get());
        QCOMPARE(store->stretches(c).size(), 1);
        QVERIFY(marked().isEmpty());
        QVERIFY(isListed(b.get(), missed));
        QCOMPARE(differenceFromFresh(b.get()), QString());
    }

    // A hole of 500 rows by an ignored author, the reader at its band:
    // each page lands with nothing to show and the band stays put. Three
    // pages are asked, then none, the band reading "scroll to load", until
    // the reader moves.
    void holeOfIgnoredRowsWaitsForTheReader()
    {
        const FlakeId c = newKeptChannel();
        g_ignored.insert(Cat);
        const QVector<FlakeId> older = addAt(c, rowsFrom(0, 3));
        store->addStretch(c, 0, qint64(older.last().value()));
        storePage(c, rowsFrom(1000 * 600000LL, 3), true);
        QVector<FlakeId> hidden; // oldest first
        for (int i = 0; i < 500; ++i)
            hidden << DisStoreFixture::idAt(T0.addMSecs((10 + i) * 600000LL));
        auto b = makeBuff(c, 600);
        QSignalSpy asks(b.get(), &DisChanBuff::nearingEndOfAvailableMessagesWithOldestId);
        QTimer* check = findTimer(b.get(), "nearEndCheck");
        // Lands the page asked below `row`: the hundred hidden rows under
        // it, their stretch joining the one above.
        const auto land = [&](FlakeId row) {
            const QVector<FlakeId> page = [&] {
                QVector<FlakeId> out;
                for (int i = hidden.size() - 1; i >= 0 && out.size() < 100; --i) {
                    if (hidden[i] < row)
                        out.prepend(hidden[i]);
                }
                return out;
            }();
            for (FlakeId id : page)
                store->addMessage(id, c, Cat, QStringLiteral("hidden"));
            store->addStretch(c, qint64(page.first().value()), qint64(row.value()) - 1);
            emit g_disClient->channelHistoryFetched(c);
            settle(b.get());
        };
        const auto band = [&]() -> DisBuffGroupWidget* {
            for (int i = 0; i < b->view()->count(); ++i) {
                if (groupAt(b.get(), i)->showsHoleAbove())
                    return groupAt(b.get(), i);
            }
            return nullptr;
        };
        QVERIFY(band());
        const FlakeId underBand = band()->contents.front().first.id;
        for (int page = 0; page < 3; ++page) {
            fire(check);
            QCOMPARE(asks.count(), page + 1);
            land(asks.last().at(0).value<FlakeId>());
            QVERIFY(band());
            QCOMPARE(band()->contents.front().first.id, underBand);
        }
        for (int i = 0; i < 3; ++i) {
            fire(check);
            settle(b.get());
        }
        QCOMPARE(asks.count(), 3);
        QCOMPARE(band()->bandState(), DisBandState::ScrollToLoad);
        QCOMPARE(DisBuffGroupWidget::bandText(band()->bandState()),
            QStringLiteral("Messages missing here: scroll to load"));

        b->updateViewWithDelta(1);
        fire(check);
        QCOMPARE(asks.count(), 4);
        QCOMPARE(asks.last().at(0).value<FlakeId>(), hidden[200]);
    }

    // The band over a hole reads as a break in every theme: a fill of its
    // own between two rules that stand out from the log's background, its
    // text legible on the fill; the groups' separators keep their shade.
    void holeBandStandsOut_data()
    {
        QTest::addColumn<int>("theme");
        QTest::newRow("carbon") << int(MoxAppTheme::Carbon);
        QTest::newRow("polar") << int(MoxAppTheme::Polar);
        QTest::newRow("stealth") << int(MoxAppTheme::Stealth);
        QTest::newRow("sakura") << int(MoxAppTheme::Sakura);
    }

    void holeBandStandsOut()
    {
        QFETCH(int, theme);
        const QPalette pal = MoxAppTheme::themeColorsToPalette(
            MoxAppTheme::namedThemeColors(MoxAppTheme::ThemeType(theme)));
        const QColor base = pal.color(QPalette::Base);
        const DisBuffGroupWidget::HoleBandColors c = DisBuffGroupWidget::holeBandColors(pal);
        QVERIFY2(MoxColor::contrastRatio(c.rule, base) >= 3.0, qPrintable(c.rule.name() + " on " + base.name()));
        QVERIFY2(MoxColor::contrastRatio(c.text, c.fill) >= 4.5, qPrintable(c.text.name() + " on " + c.fill.name()));
        QVERIFY(c.fill != base);

        const FlakeId c1 = newKeptChannel();
        storePage(c1, rowsFrom(0, 30), true);
        auto b = makeBuff(c1);
        b->setPalette(pal);
        store->dropAccount(Own);
        deliver(c1, 29 * 600000LL + 60000, Bob);
        settle(b.get());
        DisBuffGroupWidget* banded = nullptr;
        DisBuffGroupWidget* plain = nullptr;
        for (int i = 0; i < b->view()->count(); ++i)
            (groupAt(b.get(), i)->showsHoleAbove() ? banded : plain) = groupAt(b.get(), i);
        QVERIFY(banded && plain);
        const int h = banded->holeBandHeight();
        QVERIFY(h > banded->fontMetrics().height());
        const QImage img = banded->grab().toImage();
        const int x = 2;
        QCOMPARE(img.pixel(x, 0), c.rule.rgb());
        QCOMPARE(img.pixel(x, h - 1), c.rule.rgb());
        QCOMPARE(img.pixel(x, h / 2), c.fill.rgb());
        QColor ink = c.fill;
        for (int y = 1; y < h - 1; ++y) {
            for (int xx = 0; xx < img.width(); ++xx) {
                const QColor px = img.pixelColor(xx, y);
                if (MoxColor::contrastRatio(px, c.fill) > MoxColor::contrastRatio(ink, c.fill))
                    ink = px;
            }
        }
        QVERIFY2(MoxColor::contrastRatio(ink, c.fill) >= 4.5, qPrintable(ink.name()));
        // In a narrow log its words wrap, and the header stays below them.
        b->resize(200, 300);
        settle(b.get());
        for (int i = 0; i < b->view()->count(); ++i) {
            DisBuffGroupWidget* w = groupAt(b.get(), i);
            if (w->showsHoleAbove()) {
                QVERIFY2(w->holeBandHeight() > 2 * w->fontMetrics().height(),
                    qPrintable(QString::number(w->holeBandHeight())));
                QVERIFY(w->userLine()->geometry().top() >= w->holeBandHeight());
                QCOMPARE(w->height(), b->view()->itemAt(i).height);
            }
        }
        // A group's separator keeps the shade of the palette it was made with.
        const QPalette made = QApplication::palette();
        const QColor separator =
            made.color(QPalette::Base).darker(made.color(QPalette::Window).lightness() < 128 ? 114 : 107);
        QCOMPARE(plain->grab().toImage().pixel(x, 0), separator.rgb());
    }

    // A copy on its way is banded against the newest stored row: a row by
    // an ignored author told above that row, across a hole, brings the band
    // a fresh log shows, however the row is held.
    void copyOnItsWayIsBandedAgainstTheNewestRow_data()
    {
        QTest::addColumn<QString>("held");
        QTest::newRow("in no stretch") << QStringLiteral("none");
        QTest::newRow("in a stretch of its own") << QStringLiteral("own");
        QTest::newRow("in the newest stretch, above a hole") << QStringLiteral("newest");
    }

    void copyOnItsWayIsBandedAgainstTheNewestRow()
    {
        QFETCH(QString, held);
        const FlakeId c = newKeptChannel();
        const QVector<FlakeId> ids = storePage(c, rowsFrom(0, 10), true);
        const FlakeId hidden = DisStoreFixture::idAt(T0.addMSecs(20 * 600000LL));
        if (held == QLatin1String("newest"))
            store->addStretch(c, qint64(hidden.value()) - 1000, qint64(hidden.value()) + 1000);
        g_ignored.insert(Cat);
        auto b = makeBuff(c);
        const FlakeId nonce(ids.last().value() + 12345);
        g_disClient->d->pendingMessages.insert(nonce,
            DisPendingMsg{Own, c, qint64(ids.last().toMSecsSinceEpoch_Discord()) + 1000, QStringLiteral("soon")});
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, nonce, c));
        settle(b.get());
        QCOMPARE(newestGroup(b.get())->contents.front().first.id, nonce);
        QVERIFY(!newestGroup(b.get())->showsHoleAbove());

        store->addMessage(hidden, c, Cat, QStringLiteral("hidden"));
        if (held == QLatin1String("own"))
            store->addStretch(c, qint64(hidden.value()), qint64(hidden.value()));
        emit g_disClient->messageCreated(hidden, c, Cat, FlakeId());
        settle(b.get());
        const bool banded = newestGroup(b.get())->showsHoleAbove();
        g_disClient->d->pendingMessages.remove(nonce);
        QCOMPARE(newestGroup(b.get())->contents.front().first.id, nonce);
        QVERIFY(banded);
    }

    // One group fills the view: a change of height above the message read,
    // in that group, leaves it where it was.
    void heightChangeAboveTheMessageReadKeepsIt_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("above"); // rows above the message read
        QTest::newRow("edit, one row above") << "edit" << 1;
        QTest::newRow("edit, twelve rows above") << "edit" << 12;
        QTest::newRow("edit back to one line") << "shorten" << 3;
        QTest::newRow("reaction") << "reaction" << 3;
        QTest::newRow("delete") << "delete" << 2;
        QTest::newRow("edit of the message read") << "edit" << 0;
    }

    void heightChangeAboveTheMessageReadKeepsIt()
    {
        QFETCH(QString, change);
        QFETCH(int, above);
        const FlakeId c = newChannel();
        const QString sixLines = QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix");
        QVector<FlakeId> ids;
        store->exec("begin");
        for (int i = 0; i < 150; ++i) {
            ids << DisStoreFixture::idAt(T0.addMSecs(i * 1000LL));
            store->addMessage(ids.last(), c, Ann, i % 3 ? QStringLiteral("m %1").arg(i) : sixLines);
        }
        store->exec("commit");
        auto b = makeBuff(c, 600);
        for (int i = 0; i < 400 && (b->view()->count() != 1 || b->isStuckToEnd()); ++i)
            b->updateViewWithDelta(37);
        settle(b.get());
        QCOMPARE(b->view()->count(), 1);
        QVERIFY(!b->isStuckToEnd());
        // The message read: the one the view's top cuts, far enough down its
        // group for what is changed above it to be in the group.
        const auto& contents = groupAt(b.get(), 0)->contents;
        int readAt = -1;
        for (int i = 0; i < int(contents.size()) && yOf(b.get(), contents[size_t(i)].first.id) <= 0; ++i)
            readAt = i;
        QVERIFY2(readAt >= 15, qPrintable(QString::number(readAt)));
        const FlakeId read = contents[size_t(readAt)].first.id;
        int target = ids.indexOf(read) - above;
        if (change == "delete" || change == "shorten") {
            while (target % 3)
                --target; // a six-line message
        }
        const FlakeId id = ids[target];
        const int y = yOf(b.get(), read);

        if (change == "edit") {
            store->addMessage(id, c, Ann, sixLines + QStringLiteral("\nseven\neight"), 0, false, 5);
            emit g_disClient->messageCreated(id, c, Ann, FlakeId());
        } else if (change == "shorten") {
            store->addMessage(id, c, Ann, QStringLiteral("short"), 0, false, 5);
            emit g_disClient->messageCreated(id, c, Ann, FlakeId());
        } else if (change == "reaction") {
            store->addReaction(id, Bob, FlakeId(), QString::fromUtf8("\xf0\x9f\x91\x8d"));
            emit g_disClient->messageCreated(id, c, Ann, FlakeId());
        } else {
            store->addMessage(id, c, Ann, sixLines, 0, true);
            emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageDeleted, id, c));
        }
        settle(b.get());
        QVERIFY(!b->isStuckToEnd());
        QCOMPARE(yOf(b.get(), read), y);
    }

    // Images stored smaller than they load come above the message read in
    // the turn a wheel step is queued: the step moves it by the step alone.
    void imageLoadingDuringAScrollKeepsTheScroll()
    {
        const FlakeId c = newChannel();
        const bool images = g_preferences->show_images_in_chat;
        g_preferences->show_images_in_chat = true;
        const auto restore = qScopeGuard([images] { g_preferences->show_images_in_chat = images; });
        LoopbackHttpServer::Response png = LoopbackHttpServer::bytes(encoded(QSize(250, 150), "png", Qt::blue),
            "image/png");
        png.hold = true;
        env->rig.http.route("GET", "/media-proxy/tall.png", png);
        const QString url = DisClientConstants::mediaProxyPrefix + QStringLiteral("tall.png");
        QVector<FlakeId> ids;
        store->exec("begin");
        for (int i = 0; i < 150; ++i) {
            ids << DisStoreFixture::idAt(T0.addMSecs(i * 1000LL));
            store->addMessage(ids.last(), c, Ann, QStringLiteral("m %1").arg(i));
            if (i % 10 == 5)
                store->addImageEmbed(ids.last(), url, url, 250, 20);
        }
        store->exec("commit");
        auto b = makeBuff(c, 600);
        for (int i = 0; i < 400 && (b->view()->count() != 1 || b->isStuckToEnd()); ++i)
            b->updateViewWithDelta(37);
        settle(b.get());
        QCOMPARE(b->view()->count(), 1);
        // The message the view's top cuts, with images above it in its group,
        // moved to the top.
        const auto& contents = groupAt(b.get(), 0)->contents;
        int readAt = -1;
        for (int i = 0; i < int(contents.size()) && yOf(b.get(), contents[size_t(i)].first.id) <= 0; ++i)
            readAt = i;
        QVERIFY2(readAt >= 12, qPrintable(QString::number(readAt)));
        const FlakeId read = contents[size_t(readAt)].first.id;
        b->updateViewWithDelta(-yOf(b.get(), read));
        settle(b.get());
        QCOMPARE(yOf(b.get(), read), 0);
        QVERIFY(!b->isStuckToEnd());

        QVector<MoxWebImageDisplay*> displays;
        for (const auto& entry : contents)
            displays += entry.second->imageDisplays();
        QVERIFY(displays.size() >= 4);
        bool queued = false;
        for (MoxWebImageDisplay* d : qAsConst(displays)) {
            connect(d->listener(), &MoxWebImageListener::imageUpdated, b.get(), [&] {
                if (!queued)
                    QMetaObject::invokeMethod(
                        b.get(), [&] { b->updateViewWithDelta(30); }, Qt::QueuedConnection);
                queued = true;
            });
        }
        QTRY_VERIFY([&] {
            env->rig.http.releaseHeld();
            return std::all_of(displays.begin(), displays.end(),
                [](MoxWebImageDisplay* d) { return d->height() == 150; });
        }());
        settle(b.get());
        QVERIFY(queued);
        QCOMPARE(yOf(b.get(), read), 30);
    }

    // The second group's header shows at the view's bottom, its first
    // message just below: a change that lays the view out again moves
    // nothing.
    void readerWithTheNextMessageBelowTheViewStays()
    {
        const FlakeId c = newChannel();
        store->exec("begin");
        for (int i = 0; i < 120; ++i) {
            store->addMessage(DisStoreFixture::idAt(T0.addMSecs(i * 1000LL)), c, (i / 20) % 2 ? Bob : Ann,
                QStringLiteral("m %1").arg(i));
        }
        store->exec("commit");
        auto b = makeBuff(c, 300);
        settle(b.get());
        const int H = b->view()->height();
        auto secondStartsAtBottom = [&] {
            const DuzView* v = b->view();
            return v->count() == 2 && v->itemAt(1).offset >= H - 15 && v->itemAt(1).offset < H;
        };
        for (int i = 0; i < 2000 && !secondStartsAtBottom(); ++i)
            b->updateViewWithDelta(1);
        QVERIFY(secondStartsAtBottom());
        QVERIFY(!b->isStuckToEnd());
        const int top = b->view()->itemAt(0).offset;
        settle(b.get());
        QCOMPARE(b->view()->itemAt(0).offset, top);
        const DisBuffItem edited = groupAt(b.get(), 0)->contents.back().first;
        store->addMessage(edited.id, c, edited.authorId, QStringLiteral("same"), 0, false, 5);
        emit g_disClient->messageCreated(edited.id, c, edited.authorId, FlakeId());
        settle(b.get());
        QCOMPARE(b->view()->itemAt(0).offset, top);
    }

    // Arrivals outside the listed stretch (between a fresh READY and the
    // channel's newest page) are told thousands at once: the turn reads
    // the stretch once for them all.
    void arrivalsOutsideTheStretchReadItOnce_data()
    {
        QTest::addColumn<bool>("atEnd");
        QTest::newRow("at the end") << true;
        QTest::newRow("scrolled up") << false;
    }

    void arrivalsOutsideTheStretchReadItOnce()
    {
        QFETCH(bool, atEnd);
        const FlakeId c = newKeptChannel();
        storePage(c, rowsFrom(0, 60), true);
        auto b = makeBuff(c);
        if (!atEnd)
            b->updateViewWithDelta(500);
        settle(b.get());
        store->dropAccount(Own);
        const int n = 4000;
        store->exec("begin");
        const QVector<FlakeId> live = storePage(c, rowsFrom(100 * 600000LL, n, 1000), false);
        store->exec("commit");
        QCOMPARE(store->stretches(c).size(), 2);
        const qint64 before = b->storeSteps();
        for (int i = 0; i < n; ++i)
            emit g_disClient->messageCreated(live[i], c, i % 2 ? Bob : Ann, FlakeId());
        const qint64 told = b->storeSteps() - before;
        QVERIFY2(told < 100, qPrintable(QString::number(told)));
        settle(b.get());
        QCOMPARE(isListed(b.get(), live.last()), atEnd);
    }

    // An arrival that moves the listed live stretch's upper end over a
    // stretch stored apart above it (another account's, a few messages
    // ahead) joins the two: what is listed changes, even when the arrival's
    // author is ignored.
    void arrivalJoiningAStretchAboveListsItsRows()
    {
        const FlakeId c = newKeptChannel();
        g_ignored.insert(Cat);
        storePage(c, rowsFrom(0, 60), true);
        auto b = makeBuff(c);
        b->updateViewWithDelta(500);
        settle(b.get());
        QVector<FlakeId> ahead;
        for (int i = 0; i < 5; ++i)
            ahead << deliver(c, 59 * 600000LL + (i + 1) * 60000LL, Bob, Cat); // close to the listed last Bob
        settle(b.get());
        QCOMPARE(store->stretches(c).size(), 2);
        deliver(c, 110 * 600000LL, Cat);
        QCOMPARE(store->stretches(c).size(), 1);
        settle(b.get());
        b->scrollEnd();
        settle(b.get());
        for (FlakeId id : ahead)
            QVERIFY2(isListed(b.get(), id), qPrintable(id.toString()));
        // No hole is left to mark.
        for (int i = 0; i < b->view()->count(); ++i)
            QVERIFY(!groupAt(b.get(), i)->showsHoleAbove());
        QCOMPARE(differenceFromFresh(b.get()), QString());
    }

    // Preferences that change in the turn the ignore list did: each listed
    // group is laid out as derived now, not from its old messages.
    void preferencesAfterAnIgnoreChange()
    {
        const FlakeId c = newChannel();
        addAt(c, {{0, Ann}, {30000, Cat}, {60000, Ann}, {90000, Cat}, {120000, Ann}});
        auto b = makeBuff(c);
        QCOMPARE(b->view()->count(), 5);
        g_ignored.insert(Cat);
        b->receiveIgnoreListChanged();
        b->receivePreferencesChanged();
        for (int i = 0; i < b->view()->count(); ++i) {
            for (const auto& entry : groupAt(b.get(), i)->contents)
                QVERIFY(entry.first.authorId != Cat);
        }
        settle(b.get());
        QCOMPARE(b->view()->count(), 1);
        QCOMPARE(differenceFromFresh(b.get()), QString());
    }

    void parkedWidgetsForgetOldFormats()
    {
        // Every link has its own character format; a reused widget's
        // document must not keep the formats of every message it showed.
        const FlakeId c = newChannel();
        QVector<std::pair<qint64, FlakeId>> rows;
        for (int i = 0; i < 40; ++i)
            rows.append({i * 600000LL, Ann});
        const auto ids = addAt(c, rows);
        DisBuffWidgetsManager pool;
        DisBuffMsgContentWidget* w = pool.takeContentWidget();
        int formatsAfterFirst = 0;
        for (int i = 0; i < ids.size(); ++i) {
            store->addMessage(ids[i], c, Ann, QStringLiteral("see https://example.org/page/%1 now").arg(i));
            DisBuffItem item;
            item.id = ids[i];
            item.authorId = Ann;
            w->setContents(c, item);
            QVERIFY(w->textView()->document()->toPlainText().contains(QStringLiteral("/page/%1 ").arg(i)));
            if (i == 0)
                formatsAfterFirst = w->textView()->document()->allFormats().size();
            w->clearResourcesOnly();
        }
        QVERIFY(formatsAfterFirst > 0);
        QVERIFY2(w->textView()->document()->allFormats().size() <= formatsAfterFirst,
            qPrintable(QString::number(w->textView()->document()->allFormats().size())));
        delete w;
    }

    void poolAndHeader()
    {
        DisBuffWidgetsManager pool;
        QCOMPARE(pool.freeGroupWidgetCount(), 15);
        QVector<DisBuffGroupWidget*> taken;
        for (int i = 0; i < 16; ++i)
            taken << pool.takeGroupWidget();
        QCOMPARE(pool.freeGroupWidgetCount(), 0);
        pool.releaseGroupWidget(taken[2]);
        pool.releaseGroupWidget(taken[9]);
        QCOMPARE(pool.takeGroupWidget(), taken[9]);
        taken.removeAt(2); // still the pool's
        qDeleteAll(taken);

        g_preferences->extra_message_group_padding = 150;
        DisBuffGroupWidget group(&pool);
        QCOMPARE(group.layout()->contentsMargins(), QMargins(3, 104, 3, 103));
        g_preferences->extra_message_group_padding = 0;
        group.updateFromPreferences();
        QCOMPARE(group.layout()->contentsMargins(), QMargins(3, 4, 3, 3));

        group.setFramingContent({Ann, Guild, qint64(T0.toMSecsSinceEpoch()), true});
        group.resize(400, 60);
        group.show();
        QVERIFY(QTest::qWaitForWindowExposed(&group));
        group.grab();
        DisGroupUserLine* line = group.userLine();
        QCOMPARE(line->name(), QStringLiteral("ann"));
        QCOMPARE(line->nameRect().left(), 0); // status 0: no circle before the name
        QVERIFY(line->timeText().contains(QStringLiteral("  ")));
        QTest::mouseClick(line, Qt::LeftButton, Qt::NoModifier, QPoint(line->width() / 2, line->height() / 2));
        QVERIFY(openProfiles().isEmpty());
        QTest::mouseClick(line, Qt::LeftButton, Qt::NoModifier, line->nameRect().center());
        QCOMPARE(openProfiles(), QVector<FlakeId>{Ann});
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<DisUserProfileView*>(w))
                delete w;
        }

        // A right click on the name opens the author's menu; on the empty part nothing.
        auto openMenus = [] {
            int n = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                n += qobject_cast<QMenu*>(w) && w->isVisible() ? 1 : 0;
            return n;
        };
        QContextMenuEvent empty(QContextMenuEvent::Mouse, QPoint(line->width() / 2, line->height() / 2));
        QApplication::sendEvent(line, &empty);
        QCOMPARE(openMenus(), 0);
        const QPoint at = line->nameRect().center();
        QContextMenuEvent onName(QContextMenuEvent::Mouse, at, line->mapToGlobal(at));
        QApplication::sendEvent(line, &onName);
        QTRY_COMPARE(openMenus(), 1);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible())
                m->close();
        }
    }
};

MOX_TEST_MAIN(TestDisChanBuff)

} // namespace
} // namespace tst_dischanbuff

#include "tst_dischanbuff.moc"

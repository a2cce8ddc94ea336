#include "support/DisStoreFixture.h"
#include "support/DisTestAccount.h"
#include "support/DisTestEnv.h"
#include "support/ModalDriver.h"
#include "support/TestFont.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisMembersListView.h"
#include "discord/ui/DisUserProfile.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QMutex>
#include <QtCore/QSemaphore>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QActionGroup>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include "support/TestMain.h"
#include <atomic>

namespace tst_dismemberslist {
namespace {

using namespace DisUsersListViewImpl;

namespace {

const FlakeId Own(10);
const FlakeId Alpha(11);
const FlakeId Alpine(12);
const FlakeId Bravo(13);
const FlakeId Stranger(14);
const FlakeId Guild(20);
const FlakeId OtherGuild(21);
const FlakeId Moderators(30);
const FlakeId OtherRole(31);
const FlakeId General(40);
const FlakeId Random(41);
const FlakeId Dm(42);
const FlakeId OtherText(43);
constexpr quint32 ModColor = 0x2e9e5b;

using Ids = QVector<FlakeId>;

void emitChanges(const DisChanges& changes)
{
    emit g_disClient->disChanges(changes);
}

} // namespace

class TestDisMembersList : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisStoreFixture> store;
    QSemaphore gate;

    // Waits until no id query runs or waits for the list.
    static bool settle(DisMembersListView* view)
    {
        CommonData* c = view->common();
        for (int i = 0; i < 500 && (c->taskRunning || c->reloadPending); ++i)
            QTest::qWait(5);
        return !c->taskRunning && !c->reloadPending;
    }

    // Shows the list at 300x200 on `channel` and waits for its rows.
    static bool showSettled(DisMembersListView* view, FlakeId channel)
    {
        view->resize(300, 200);
        view->show();
        if (!QTest::qWaitForWindowExposed(view))
            return false;
        view->setChannelId(channel);
        return settle(view);
    }

    static void setFilter(DisMembersListView* view, const QString& text)
    {
        view->filterField()->setText(text);
        emit view->filterField()->textEdited(text);
    }

    static QSharedPointer<Vis> visOf(DisMembersListView* view, FlakeId user)
    {
        QSharedPointer<Vis> vis;
        view->list()->itemVis(user, &vis);
        return vis;
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestFont::useAsApplicationFont();
        MoxGuiIcons::initGlobalData();
    }

    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        g_preferences->source_list = QApplication::font();
        g_preferences->user_list_row_size = 0;
        store.reset(new DisStoreFixture(g_disClient->dbPath()));
        store->addUser(Own, QStringLiteral("me"));
        store->addUser(Alpha, QStringLiteral("alpha"), QStringLiteral("0001"), QString(), DisUserStatusCode::Online);
        store->addUser(Alpine, QStringLiteral("Alpine"), QStringLiteral("1234"), QString(), DisUserStatusCode::Idle);
        store->addUser(Bravo, QStringLiteral("bravo"), QStringLiteral("0420"));
        store->addUser(Stranger, QStringLiteral("stranger"));
        store->addGuild(Guild, QStringLiteral("guild"), QString(), Alpha);
        store->addGuild(OtherGuild, QStringLiteral("other"), QString(), Stranger);
        store->addRole(Guild, Moderators, QStringLiteral("Moderators"), ModColor, 2);
        store->addRole(OtherGuild, OtherRole, QStringLiteral("moderators elsewhere"), 0xff0000, 2);
        store->addMember(Guild, Alpha);
        store->addMember(Guild, Alpine, QStringLiteral("pine"));
        store->addMember(Guild, Bravo, QString(), {Moderators});
        store->addMember(OtherGuild, Stranger, QString(), {OtherRole});
        store->addGuildTextChannel(Guild, General, QStringLiteral("general"));
        store->addGuildTextChannel(Guild, Random, QStringLiteral("random"));
        store->addGuildTextChannel(OtherGuild, OtherText, QStringLiteral("elsewhere"));
        store->addPrivateChannel(Dm, {Own, Alpha});
    }

    void cleanup()
    {
        DisUsersListViewImpl::setIdQueryHook(nullptr);
        gate.release(100);
        QThreadPool::globalInstance()->waitForDone();
        gate.acquire(gate.available());
        store.reset();
        env.reset();
    }

    // One list runs through the table, as a user would type.
    void filter()
    {
        const struct {
            const char* what;
            FlakeId channel;
            QString filter;
            Ids ids;
        } cases[] = {
            {"empty: all in store order", General, QString(), Ids{Alpha, Alpine, Bravo}},
            {"name part", General, QStringLiteral("al"), Ids{Alpha, Alpine}},
            {"upper case", General, QStringLiteral("AL"), Ids{Alpha, Alpine}},
            {"no match", General, QStringLiteral("zz"), Ids{}},
            {"at alone", General, QStringLiteral("@"), Ids{}},
            {"role part", General, QStringLiteral("@mod"), Ids{Bravo}},
            {"role of another guild is not ours", General, QStringLiteral("@elsewhere"), Ids{}},
            {"quote is data", General, QStringLiteral("a' or '1"), Ids{}},
            {"dm: all", Dm, QString(), Ids{Own, Alpha}},
            {"dm: at is literal", Dm, QStringLiteral("@al"), Ids{}},
            {"dm: name part", Dm, QStringLiteral("ALP"), Ids{Alpha}},
        };
        DisMembersListView view(nullptr);
        for (const auto& c : cases) {
            view.setChannelId(c.channel);
            QVERIFY(settle(&view));
            setFilter(&view, c.filter);
            QVERIFY(settle(&view));
            QVERIFY2(view.common()->userIds == c.ids, c.what);
        }
    }

    void derivedData()
    {
        DisMembersListView view(nullptr);
        view.setChannelId(General);
        QCOMPARE(view.common()->guildId, Guild);
        QCOMPARE(view.common()->ownerId, Alpha);
        QCOMPARE(view.common()->channelType, DisChannelType::GuildText);
        view.setChannelId(Dm);
        QVERIFY(view.common()->guildId.isNull());
        QVERIFY(view.common()->ownerId.isNull());
        QVERIFY(settle(&view));
        view.setChannelId(FlakeId());
        QVERIFY(settle(&view));
        QCOMPARE(view.common()->userIds, Ids{});
    }

    // Typing while a query runs collapses into one more query, with the newest text.
    void typingCollapses()
    {
        DisMembersListView view(nullptr);
        view.setChannelId(General);
        QVERIFY(settle(&view));
        const int before = view.list()->idQueriesStarted();
        QMutex mutex;
        QStringList seen;
        std::atomic<bool> first{true};
        DisUsersListViewImpl::setIdQueryHook([&](const QString& filter) {
            {
                QMutexLocker lock(&mutex);
                seen << filter;
            }
            if (first.exchange(false))
                gate.acquire();
        });
        for (const char* text : {"a", "al", "alp", "ALPI", "alpin"})
            setFilter(&view, QString::fromLatin1(text));
        QCOMPARE(view.list()->idQueriesStarted() - before, 1);
        gate.release();
        QVERIFY(settle(&view));
        QCOMPARE(view.list()->idQueriesStarted() - before, 2);
        QCOMPARE(seen, (QStringList{QStringLiteral("a"), QStringLiteral("alpin")}));
        QCOMPARE(view.common()->userIds, Ids{Alpine});
    }

    // The list is deleted while its query runs: the late result goes nowhere.
    void resultAfterListIsGone()
    {
        std::atomic<int> calls{0};
        DisUsersListViewImpl::setIdQueryHook([&](const QString&) {
            ++calls;
            gate.acquire();
        });
        {
            DisMembersListView view(nullptr);
            view.setChannelId(General);
            QTRY_COMPARE(calls.load(), 1);
        }
        gate.release();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(calls.load(), 1);
    }

    void changeSets()
    {
        DisMembersListView view(nullptr);
        QVERIFY(showSettled(&view, General));
        const int start = view.list()->idQueriesStarted();
        auto queries = [&] { return view.list()->idQueriesStarted() - start; };

        view.setChannelId(Random);
        QCOMPARE(queries(), 0);

        store->addMember(OtherGuild, Alpine);
        emitChanges(DisChangeBuilder().add(DisChange::GuildMemberUpdated, OtherGuild, Bravo));
        emitChanges(DisChangeBuilder().add(DisChange::GuildMemberAdded, OtherGuild, Alpine));
        QCOMPARE(queries(), 0);

        store->addUser(FlakeId(15), QStringLiteral("charlie"));
        store->addMember(Guild, FlakeId(15));
        emitChanges(DisChangeBuilder()
                        .add(DisChange::GuildMemberAdded, Guild, FlakeId(15))
                        .add(DisChange::GuildMemberAdded, Guild, FlakeId(15)));
        QCOMPARE(queries(), 1);
        QVERIFY(settle(&view));
        QCOMPARE(view.common()->userIds, (Ids{Alpha, Alpine, Bravo, FlakeId(15)}));

        // A role changes its colour: the visible rows follow.
        QCOMPARE(visOf(&view, Bravo)->roleColor, QColor(QRgb(ModColor)));
        store->addRole(Guild, Moderators, QStringLiteral("Moderators"), 0x123456, 2);
        emitChanges(DisChangeBuilder().add(DisChange::RoleUpdated, Guild, Moderators));
        QCOMPARE(visOf(&view, Bravo)->roleColor, QColor(QRgb(0x123456)));
        QVERIFY(settle(&view));

        // A presence change refreshes just that row.
        store->addUser(Bravo, QStringLiteral("bravo"), QStringLiteral("0420"), QString(), DisUserStatusCode::Online);
        const int beforePresence = queries();
        emitChanges(DisChangeBuilder().add(DisChange::PresenceChanged, Bravo));
        QCOMPARE(visOf(&view, Bravo)->status, DisUserStatusCode::Online);
        QCOMPARE(queries(), beforePresence);

        // Overflow: anything may have changed, so both reload and refresh.
        store->exec("update user set name = 'renamed' where id = 11");
        store->exec("delete from guild_member where user_id = 15");
        const int beforeOverflow = queries();
        emitChanges(DisChangeBuilder().overflow());
        QCOMPARE(queries(), beforeOverflow + 1);
        QCOMPARE(visOf(&view, Alpha)->name, QStringLiteral("renamed"));
        QVERIFY(settle(&view));
        QCOMPARE(view.common()->userIds, (Ids{Alpha, Alpine, Bravo}));
    }

    void largeRows()
    {
        DisMembersListView view(nullptr);
        QVERIFY(showSettled(&view, General));
        const int small = view.common()->rowHeight;
        QCOMPARE(small, (QFontMetrics(view.list()->font()).height() + 3) & ~1);
        QCOMPARE(visOf(&view, Alpha)->avatar.layoutSize(), QSize(small, small));

        view.common()->largeAction->trigger();
        QCOMPARE(view.common()->rowHeight, 2 * small);
        QCOMPARE(view.list()->_rowHeight, 2 * small);
        QCOMPARE(view.list()->verticalScrollBar()->singleStep(), 2 * small);
        QCOMPARE(visOf(&view, Alpha)->avatar.layoutSize(), QSize(2 * small, 2 * small));
        QCOMPARE(g_preferences->user_list_row_size, 1);
        QCOMPARE(MoxSettingsFile().value(QStringLiteral("discord/user_list_row_size")).toInt(), 1);

        // A new list starts large.
        DisMembersListView next(nullptr);
        QCOMPARE(next.common()->rowHeight, 2 * small);
        QVERIFY(next.common()->largeAction->isChecked());
    }

    void nicknamesAndDiscriminators()
    {
        g_preferences->display_discriminator = true;
        g_preferences->display_discord_nicknames = false;
        DisMembersListView view(nullptr);
        view.resize(300, 200);
        view.show();
        view.setChannelId(General);
        QVERIFY(settle(&view));
        QTRY_VERIFY(visOf(&view, Alpine));
        QCOMPARE(visOf(&view, Alpine)->discrim, QStringLiteral("#1234"));
        QCOMPARE(visOf(&view, Alpine)->nick, QString());
        g_preferences->display_discord_nicknames = true;
        emit g_globalEvents->preferencesChanged();
        QCOMPARE(visOf(&view, Alpine)->nick, QStringLiteral("pine"));

        // A larger list font makes taller rows.
        QFont big = g_preferences->source_list;
        big.setPixelSize(QFontMetrics(big).height() * 2);
        g_preferences->source_list = big;
        emit g_globalEvents->preferencesChanged();
        const int h = (QFontMetrics(view.list()->font()).height() + 3) & ~1;
        QCOMPARE(view.common()->rowHeight, h);
        QCOMPARE(view.list()->_rowHeight, h);
        QCOMPARE(visOf(&view, Alpine)->avatar.layoutSize(), QSize(h, h));
    }

    // Pixels of the painted rows: role strip, owner mark, selection.
    void paintedRows()
    {
        DisMembersListView view(nullptr);
        QVERIFY(showSettled(&view, General));
        view.list()->setCurrentKey(Alpine);
        QCoreApplication::processEvents();
        const int h = view.common()->rowHeight;
        QWidget* vp = view.list()->viewport();
        const QImage img = vp->grab().toImage();
        const QColor highlight = view.list()->palette().color(QPalette::Highlight);
        auto rowY = [h](int row) { return row * h + h / 2; };
        for (int x : {0, 1})
            QCOMPARE(QColor(img.pixel(x, rowY(2))), QColor(QRgb(ModColor)));
        QVERIFY(QColor(img.pixel(0, rowY(0))) != QColor(QRgb(ModColor)));
        // Alpine's row is selected; its right end shows only the highlight.
        QCOMPARE(QColor(img.pixel(vp->width() - 3, rowY(1))), highlight);
        // Only the owner's row has something drawn at its right end.
        auto markPixels = [&](int row) {
            int n = 0;
            const QRgb bg = img.pixel(vp->width() / 2 + 40, row * h + 1);
            for (int x = vp->width() - h; x < vp->width() - 2; ++x) {
                for (int y = row * h + 2; y < (row + 1) * h - 2; ++y)
                    n += img.pixel(x, y) != bg;
            }
            return n;
        };
        QVERIFY(markPixels(0) > 0);
        QCOMPARE(markPixels(1), 0);
        QCOMPARE(markPixels(2), 0);
        // The name starts 10 pixels after the status rectangle's left edge.
        auto firstInkAfterStatus = [&](int row) {
            const QRgb bg = img.pixel(vp->width() / 2 + 40, row * h + 1);
            for (int x = h + 4 + 6; x < vp->width(); ++x) {
                for (int y = row * h + 1; y < (row + 1) * h - 1; ++y)
                    if (img.pixel(x, y) != bg)
                        return x;
            }
            return -1;
        };
        const int nameInk = firstInkAfterStatus(0);
        QVERIFY2(nameInk >= h + 14 && nameInk <= h + 16, qPrintable(QString::number(nameInk - h)));
    }

    void doubleClickOpensOneProfile()
    {
        DisMembersListView view(nullptr);
        QVERIFY(showSettled(&view, General));
        connect(&view, &DisMembersListView::userDoubleClicked, this,
            [](const FlakeId& user) { DisUserProfileView::userProfileViewWindow(user); });
        QSignalSpy spy(&view, &DisMembersListView::userDoubleClicked);
        const int h = view.common()->rowHeight;
        QTest::mouseDClick(view.list()->viewport(), Qt::LeftButton, {}, QPoint(20, h + h / 2));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].value<FlakeId>(), Alpine);
        QList<DisUserProfileView*> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* p = qobject_cast<DisUserProfileView*>(w))
                windows << p;
        }
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows[0]->userId(), Alpine);
        // Below the last row nothing opens.
        QTest::mouseDClick(view.list()->viewport(), Qt::LeftButton, {}, QPoint(20, 3 * h + h / 2));
        QCOMPARE(spy.count(), 1);
        qDeleteAll(windows);
    }

    // A right click on a member opens the guild's member menu for that row.
    void rowMenu()
    {
        DisMembersListView view(nullptr);
        QVERIFY(showSettled(&view, General));
        const int h = view.common()->rowHeight;
        ModalDriver driver;
        driver.closeWindow();
        QWidget* vp = view.list()->viewport();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 2 * h + 2),
            vp->mapToGlobal(QPoint(20, 2 * h + 2)));
        QApplication::sendEvent(vp, &event);
        QVERIFY(event.isAccepted());
        QTRY_VERIFY(driver.answered());
        QCOMPARE(driver.seen.className, QStringLiteral("QMenu"));
        // Below the rows no menu opens.
        QContextMenuEvent below(QContextMenuEvent::Mouse, QPoint(20, 3 * h + 2),
            vp->mapToGlobal(QPoint(20, 3 * h + 2)));
        QApplication::sendEvent(vp, &below);
        QVERIFY(!QApplication::activePopupWidget());
    }

    // Avatars arrive for the row height only.
    void avatarPresented()
    {
        DisMembersListView view(nullptr);
        QVERIFY(showSettled(&view, General));
        const int h = view.common()->rowHeight;
        QPixmap red(h, h);
        red.fill(Qt::red);
        const SharedImage image = SharedImage::createPlain(red, QSize(h, h));
        emit g_disAvatarImages->avatarPresented(Alpha, h + 1, image);
        QVERIFY(visOf(&view, Alpha)->avatar != image);
        emit g_disAvatarImages->avatarPresented(Alpha, h, image);
        QCOMPARE(visOf(&view, Alpha)->avatar, image);
        QTRY_COMPARE(QColor(view.list()->viewport()->grab().toImage().pixel(h / 2 + 2, h / 2)), QColor(Qt::red));
    }

    void plainList()
    {
        DisUsersListPlain plain(nullptr);
        plain.resize(300, 200);
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        plain.setUserIds({Bravo, Alpha});
        QCOMPARE(plain.list()->visibleItems().size(), 2);
        // Member changes of any guild leave a fixed list alone.
        emitChanges(DisChangeBuilder().add(DisChange::GuildMemberAdded, Guild, Alpine));
        QCOMPARE(plain.list()->idQueriesStarted(), 0);
        QCOMPARE(plain.userIds(), (Ids{Bravo, Alpha}));
        store->addUser(Bravo, QStringLiteral("bravo"), QStringLiteral("0420"), QString(), DisUserStatusCode::Online);
        emitChanges(DisChangeBuilder().add(DisChange::PresenceChanged, Bravo));
        QSharedPointer<Vis> vis;
        QVERIFY(plain.list()->itemVis(Bravo, &vis));
        QCOMPARE(vis->status, DisUserStatusCode::Online);
        plain.clear();
        QVERIFY(plain.list()->visibleItems().isEmpty());
    }

    // The list asks the signed-in account's gateway for the member list of
    // the guild channel it shows (its first hundred rows).
    void subscribesTheShownGuildChannel()
    {
        DisTestAccount account(env.data());
        QVERIFY(account.signIn(Own));
        DisMembersListView view(nullptr);
        view.setChannelId(Random);
        QTRY_COMPARE(env->rig.gateway.framesWithOp(14).size(), 1);
        const QJsonObject d = env->rig.gateway.framesWithOp(14).first().d();
        QCOMPARE(d.value(QStringLiteral("guild_id")).toString(), Guild.toString());
        QCOMPARE(d.value(QStringLiteral("channels")).toObject().value(Random.toString()).toArray(),
            QJsonArray({QJsonArray({0, 99})}));
        // Another channel of the guild replaces the subscription.
        view.setChannelId(General);
        QTRY_COMPARE(env->rig.gateway.framesWithOp(14).size(), 2);
        const QJsonObject channels =
            env->rig.gateway.framesWithOp(14).last().d().value(QStringLiteral("channels")).toObject();
        QCOMPARE(channels.keys(), QStringList({General.toString()}));
    }
};

MOX_TEST_MAIN(TestDisMembersList)

} // namespace
} // namespace tst_dismemberslist

#include "tst_dismemberslist.moc"

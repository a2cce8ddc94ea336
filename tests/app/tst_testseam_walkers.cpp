// The state dump's walkers over an in-process sidebar and channel tab.

#include "support/BadgeStyleGlobals.h"
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/TestFont.h"

#include "app/MoxTestSeam.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientPriv.h"
#include "discord/ui/DisChannelView.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxNotif.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <memory>

namespace tst_testseam_walkers {
namespace {

// The SQL statement and the expected rows below repeat these ids as plain numbers, so they have to
// change together.
const FlakeId Own(42), Alice(43), Bob(44);
const FlakeId Alpha(1001), Beta(1002);
const FlakeId AlphaText(2001), BetaCat(2100), BetaTop(2101), BetaInCat(2102), BetaVoice(2103);
const FlakeId DmAlice(3001);

// Turns one dumped row into a line of text, for example "  account me DMs [1] unread 42" for depth
// 1. A row without an id ends in a space, which the expected lists keep.
QString rowLine(const QJsonValue& v)
{
    const QJsonObject o = v.toObject();
    // The first arg call fills %1 to %3 in one go, the badge then takes the lowest marker left,
    // %4, and the last call fills %5 and %6.
    return QStringLiteral("%1%2 %3 [%4]%5 %6")
        .arg(QString(o.value("depth").toInt() * 2, QLatin1Char(' ')), o.value("kind").toString(),
            o.value("name").toString())
        .arg(o.value("badge").toInt())
        .arg(o.value("unread").toBool() ? QStringLiteral(" unread") : QString(), o.value("id").toString());
}

class TestTestSeamWalkers : public QObject {
    Q_OBJECT

    std::unique_ptr<DisTestEnv> env;

private Q_SLOTS:
    // No account signs in here; the tests feed the sidebar and the channel tab through the store,
    // through signals and through the client's own data.
    void initTestCase()
    {
        TestFont::useAsApplicationFont();
        BadgeStyleGlobals::init(QColor(200, 30, 30));
        MoxGuiIcons::initGlobalData();
        MoxBadgePaint::initGlobalData();
        env = std::make_unique<DisTestEnv>();
        QVERIFY(env->start());
        // Created once the client environment is running and destroyed before it goes away.
        MoxNotif::createGlobalData();

        DisStoreFixture s(g_disClient->dbPath());
        s.addUser(Own, QStringLiteral("me"));
        s.addUser(Alice, QStringLiteral("alice"));
        s.addUser(Bob, QStringLiteral("bob"));
        s.addGuild(Alpha, QStringLiteral("Alpha"), QString(), Own);
        s.addGuild(Beta, QStringLiteral("Beta"), QString(), Own);
        for (FlakeId g : {Alpha, Beta})
            s.addMember(g, Own);
        s.addMember(Beta, Alice);
        s.addMember(Beta, Bob);
        // Beta gets position 0 and Alpha position 1, the reverse of their ids and of the order
        // they were added in, so the expected rows show that the position decides.
        s.exec("insert into user_guild_position (user_id, guild_id, position) values (42, 1001, 1), (42, 1002, 0)");
        s.addGuildTextChannel(Alpha, AlphaText, QStringLiteral("lobby"));
        // Everything in Beta has position 0. The expected rows still put the category after the
        // channels outside it, although it has the lowest id, and its own channel one level
        // deeper.
        s.addGuildCategory(Beta, BetaCat, QStringLiteral("talk"), 0);
        s.addGuildTextChannel(Beta, BetaTop, QStringLiteral("general"), 0);
        s.addGuildTextChannel(Beta, BetaInCat, QStringLiteral("news"), 0, BetaCat);
        s.addGuildVoiceChannel(Beta, BetaVoice, QStringLiteral("radio"), 0);
        s.addPrivateChannel(DmAlice, {Own, Alice}, false, QString(), FlakeId(9000));
    }

    void cleanupTestCase()
    {
        MoxNotif::destroyGlobalData();
        env.reset();
        MoxBadgePaint::deinitGlobalData();
        MoxGuiIcons::deinitGlobalData();
        BadgeStyleGlobals::deinit();
    }

    void sidebarRowsInDisplayOrder()
    {
        MoxSbarView view;
        // Short: most rows are off screen and have no visual data of their own.
        view.resize(250, 60);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Emitted by hand in place of a sign-in: the first signal names the active user, the
        // second brings the unread counts. The wait below ends once the manager reports them.
        emit g_disManager->activeUserIdChanged(Own);
        emit g_disClient->userUnreadCountersInitialized(Own, {{BetaTop, 3}, {BetaInCat, 1}, {DmAlice, 2}});
        QTRY_COMPARE(g_disManager->channelUnreadCount(BetaTop), 3);

        // Depth, kind, name, badge, unread mark and id; collapsed groups'
        // rows where they would be, not shown.
        const auto rows = [&view] {
            // The prefix goes in front of the indentation, so a hidden row at depth 2 reads
            // "hidden" followed by five spaces.
            QStringList out;
            for (const QJsonValue& v : MoxTestSeam::sidebarRows(&view))
                out << (v.toObject().value("shown").toBool() ? QString() : QStringLiteral("hidden ")) + rowLine(v);
            return out;
        };
        // A group's badge counts its unread channels, not their messages: Beta shows 2 for
        // #general with 3 and #news with 1, and the DMs show 1 for a single chat with 2. At first
        // all groups are collapsed, so their children are listed as hidden.
        QCOMPARE(rows(),
            QStringList({
                "notifications Notifications [0] ",
                "section Bookmarks [0] ",
                "section Discord [0] ",
                "  account me DMs [1] unread 42",
                "hidden     dm alice [2] unread 3001",
                "  guild Beta [2] unread 1002",
                "hidden     channel #general [3] unread 2101",
                "hidden     voice-channel radio [0] 2103",
                "hidden     category talk [0] 2100",
                "hidden       channel #news [1] unread 2102",
                "  guild Alpha [0] 1001",
                "hidden     channel #lobby [0] 2001",
            }));

        // Unfolding Beta and folding its category, as clicks do.
        MoxSbar::ViewPriv* d = view.priv();
        // The row number found for the guild is also its index into infos.
        const uint32_t beta = d->guildItems.value(Beta);
        MoxSbar::setFatGroupCollapsed(&view, beta, d->infos[int(beta)].w[2], false);
        MoxSbar::setCategoryCollapsed(&view, d->categoryItems.value(BetaCat), true);
        const QStringList after = rows();
        // Skips the five rows before Beta and compares Beta with its four children. #news stays
        // hidden because its category is folded, while Beta's badge is still 2.
        QCOMPARE(after.mid(5, 5),
            QStringList({
                "  guild Beta [2] unread 1002",
                "    channel #general [3] unread 2101",
                "    voice-channel radio [0] 2103",
                "    category talk [0] 2100",
                "hidden       channel #news [1] unread 2102",
            }));
        // Without a view the walker gives an empty list.
        QCOMPARE(MoxTestSeam::sidebarRows(nullptr), QJsonArray());
    }

    void channelMessagesAndMembers()
    {
        DisStoreFixture s(g_disClient->dbPath());
        const QDateTime first = QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC);
        // The two authors take turns, so the three messages are by Alice, Bob and Alice.
        const QVector<FlakeId> ids = s.fillMessages(BetaTop, {Alice, Bob}, 3, first);
        s.fillMessages(AlphaText, {Bob}, 2, first.addSecs(30)); // another channel's rows stay out
        // An id made for one hour after the first message, so the pending entry belongs after the
        // stored ones.
        const FlakeId nonce = DisStoreFixture::idAt(first.addSecs(3600));
        DisPendingMsg pending;
        pending.userId = Own;
        pending.channelId = BetaTop;
        pending.created = first.addSecs(3600).toMSecsSinceEpoch();
        pending.content = QStringLiteral("on its way");
        // Placed straight into the client's list before the page exists, so the entry is there for
        // the first load and nothing is sent.
        g_disClient->d->pendingMessages.insert(nonce, pending);

        DisChannelView page;
        page.resize(900, 500);
        page.setChannelId(BetaTop);
        // Switched off before the page is shown, so that the first state has no member list to
        // count.
        page.setUserListEnabled(false);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        QJsonObject st = MoxTestSeam::channelState(&page);
        QCOMPARE(st.value("id").toString(), QStringLiteral("2101"));
        QStringList messages;
        for (const QJsonValue& v : st.value("messages").toArray()) {
            const QJsonObject m = v.toObject();
            // Joins id, nonce, author, text and state with bars. A stored message has no nonce and
            // so shows two bars after its id; a pending one has no id and starts with a bar.
            messages << QStringList(
                {m.value("id").toString(), m.value("nonce").toString(), m.value("author").toString(),
                    m.value("text").toString(), m.value("pending").toBool() ? "pending" : "stored"})
                            .join('|');
        }
        const QString a = Alice.toString(), b = Bob.toString();
        QCOMPARE(messages,
            QStringList({
                ids[0].toString() + "||" + a + "|" + QStringLiteral("Message 0") + "|stored",
                ids[1].toString() + "||" + b + "|" + QStringLiteral("Message 1") + "|stored",
                ids[2].toString() + "||" + a + "|" + QStringLiteral("Message 2") + "|stored",
                "|" + nonce.toString() + "|" + Own.toString() + "|on its way|pending",
            }));
        // -1 stands for no member list, which keeps it apart from a list with nobody in it.
        QCOMPARE(st.value("memberCount").toInt(), -1);

        page.setUserListEnabled(true);
        // Me, alice and bob are Beta's three members. The list fills some time after it is
        // switched on, hence the polling.
        QTRY_COMPARE(MoxTestSeam::channelState(&page).value("memberCount").toInt(), 3);
        // The client outlives this test, so the entry is taken out again.
        g_disClient->d->pendingMessages.remove(nonce);

        // Without a page the state still has its usual form: an empty id, no messages and a member
        // count of -1.
        const QJsonObject none = MoxTestSeam::channelState(nullptr);
        QCOMPARE(none.value("id").toString(), QString());
        QCOMPARE(none.value("messages").toArray(), QJsonArray());
        QCOMPARE(none.value("memberCount").toInt(), -1);
    }
};

MOX_TEST_MAIN(TestTestSeamWalkers)

} // namespace
} // namespace tst_testseam_walkers

#include "tst_testseam_walkers.moc"

/*
 * Checks the DisUtils lookups against a small store with fixed rows: three users, one guild with
 * its channels and roles, three private channels, a few messages and one pin. Each test function,
 * and each data row, gets a freshly filled store whose client connection is handed to DisCache
 * before any lookup runs. The lookups are then called with ids alone and compared with what the
 * rows imply. Tests may therefore change rows freely, as nothing carries over to the next one.
 */
#include "discord/client/DisCache.h"
#include "discord/client/DisUtils.h"

#include "support/DisStoreFixture.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_dis_utils {
namespace {

using namespace DisUtils;

namespace {

// These ids have to match the rows written by fillFixture; the literal ids in the tests (12, 101,
// 500 and so on) come from there too.
const FlakeId A(1), B(2), C3(3);
const FlakeId Text(10), Voice(11), Dm(30), Group(31), DmAC(32);

// The statements are joined with &&, so the first failing insert ends the filling and the false
// result fails init().
bool fillFixture(DisStoreFixture& s)
{
    // Some rows exist for their edge cases: role 101 has no name and role 102 no colour, message
    // 502 is deleted yet has the highest id of user 1 in channel 10, and channels 30 and 31 both
    // hold users 1 and 2.
    return s.tryExec("insert into user (id, name, discrim) values (1, 'A', '1'), (2, 'B', '2'), (3, 'C', '3')")
        && s.tryExec("insert into guild (id, name, icon, owner_id) values (100, 'G', '', 1)")
        && s.tryExec("insert into guild_channel (id, guild_id, parent_id, position, nsfw, name, topic, "
                     "rate_limit_per_user) values (10, 100, -1, 0, 1, 'general', 'About things', 0)")
        && s.tryExec("insert into guild_voice_channel (id, guild_id, parent_id, position, bitrate, user_limit, name) "
                     "values (11, 100, -1, 1, 64000, 0, 'Lounge')")
        && s.tryExec("insert into guild_channel_category (id, guild_id, parent_id, position, name) values "
                     "(12, 100, -1, 0, 'Cat')")
        && s.tryExec("insert into any_channel (id, type) values (10, 1), (11, 2), (12, 3), (30, 4), (31, 5), (32, 4)")
        && s.tryExec("insert into private_channel (id, owner_id, name) values (30, null, null), (31, 1, 'grp'), "
                     "(32, null, null)")
        && s.tryExec("insert into private_channel_participant values (30, 1), (30, 2), (31, 1), (31, 2), (32, 1), "
                     "(32, 3)")
        && s.tryExec("insert into role (id, guild_id, name, color, position, permissions) values "
                     "(100, 100, '@everyone', 0, 0, 0), (101, 100, null, 65280, 1, 0), (102, 100, 'blue', null, 2, 0)")
        && s.tryExec(
            "insert into message (id, channel_id, author_id, type, deleted, content) values "
            "(500, 10, 1, 0, 0, 'a'), (501, 10, 1, 0, 0, 'b'), (502, 10, 1, 0, 1, 'c'), (503, 10, 2, 0, 0, 'd'),"
            "(510, 30, 2, 0, 0, 'e'), (511, 31, 2, 0, 0, 'f'), (520, 11, 1, 0, 0, 'g')")
        && s.tryExec("insert into channel_pinned_message values (10, 500)");
}

} // namespace

class TestDisUtils : public QObject {
    Q_OBJECT

    std::unique_ptr<DisStoreFixture> store;

private slots:
    void init()
    {
        store.reset(new DisStoreFixture);
        QVERIFY(fillFixture(*store));
        DisCache::createGlobalDataForConnection(store->clientDb());
    }

    void cleanup()
    {
        // Torn down in reverse of init(): the global data was created from the store's connection,
        // so it goes before the store.
        DisCache::destroyGlobalData();
        store.reset();
    }

    // Kind 1 stands for a guild text channel and 2 for a private one, group or not. Kind 0 comes
    // with a null channel, both for an unknown message and for message 520, which is stored but
    // belongs to a voice channel.
    void channelOfMessage_data()
    {
        QTest::addColumn<FlakeId>("message");
        QTest::addColumn<int>("kind");
        QTest::addColumn<FlakeId>("channel");
        QTest::newRow("guild text") << FlakeId(500) << 1 << Text;
        QTest::newRow("one-to-one") << FlakeId(510) << 2 << Dm;
        QTest::newRow("group") << FlakeId(511) << 2 << Group;
        QTest::newRow("voice channel") << FlakeId(520) << 0 << FlakeId();
        QTest::newRow("not stored") << FlakeId(999) << 0 << FlakeId();
    }

    void channelOfMessage()
    {
        QFETCH(FlakeId, message);
        QFETCH(int, kind);
        QFETCH(FlakeId, channel);
        const ChannelLocation where = findChannelOfMessage(message);
        QCOMPARE(int(where.kind), kind);
        QCOMPARE(where.channel, channel);
    }

    void namesAndFlags()
    {
        QCOMPARE(guildChannelName(Text), QStringLiteral("general"));
        QCOMPARE(guildChannelName(Voice), QStringLiteral("Lounge"));
        // Category names are found as well, while a private channel gives an empty name.
        QCOMPARE(guildChannelName(FlakeId(12)), QStringLiteral("Cat"));
        QCOMPARE(guildChannelName(Dm), QString());

        // A stored role without a name reads as "Unknown" with found set; a role that is not
        // stored has an empty name and found unset.
        const RoleNameAndColor unnamed = findRoleNameAndColor(FlakeId(101));
        QVERIFY(unnamed.found);
        QCOMPARE(unnamed.name, QStringLiteral("Unknown"));
        QCOMPARE(unnamed.color, 65280);
        const RoleNameAndColor blue = findRoleNameAndColor(FlakeId(102));
        QCOMPARE(blue.name, QStringLiteral("blue"));
        // A null colour reads as 0.
        QCOMPARE(blue.color, 0);
        const RoleNameAndColor missing = findRoleNameAndColor(FlakeId(999));
        QVERIFY(!missing.found);
        QCOMPARE(missing.name, QString());
        QCOMPARE(findRoleName(FlakeId(102)), QStringLiteral("blue"));

        QCOMPARE(channelTopic(Text), QStringLiteral("About things"));
        QCOMPARE(channelTopic(Voice), QString());
        QCOMPARE(channelTopic(Dm), QString());
        QVERIFY(isChannelNsfw(Text));
        QVERIFY(!isChannelNsfw(Voice));

        QCOMPARE(authorOfMessage(FlakeId(503)), B);
        QCOMPARE(authorOfMessage(FlakeId(999)), FlakeId());
        QVERIFY(isMessagePinned(Text, FlakeId(500)));
        // The pin counts only for the pair of channel and message: 500 is pinned in channel 10,
        // not in 30.
        QVERIFY(!isMessagePinned(Dm, FlakeId(500)));
        QVERIFY(!isMessagePinned(Text, FlakeId(501)));
        QVERIFY(isMessageDeleted(FlakeId(502)));
        QVERIFY(!isMessageDeleted(FlakeId(501)));
        // An unknown message is reported as not deleted.
        QVERIFY(!isMessageDeleted(FlakeId(999)));
    }

    void newestMessageSkipsDeleted()
    {
        // User 1 wrote 500, 501 and 502 here; 502 is deleted, which leaves 501 as the newest.
        QCOMPARE(findMostRecentMessageSentByUserInChannel(A, Text), FlakeId(501));
        QCOMPARE(findMostRecentMessageSentByUserInChannel(B, Text), FlakeId(503));
        QCOMPARE(findMostRecentMessageSentByUserInChannel(C3, Text), FlakeId());
        // Read fresh every time.
        QVERIFY(store->tryExec(
            "insert into message (id, channel_id, author_id, type, content) values (504, 10, 1, 0, 'x')"));
        QCOMPARE(findMostRecentMessageSentByUserInChannel(A, Text), FlakeId(504));
    }

    void directMessageChannel()
    {
        // The order of the two users does not matter.
        QCOMPARE(findDirectMessageChannel(A, B), Dm);
        QCOMPARE(findDirectMessageChannel(B, A), Dm);
        QCOMPARE(findDirectMessageChannel(A, C3), DmAC);
        // The group holds A and B too, but is never answered.
        QVERIFY(store->tryExec("delete from private_channel_participant where channel_id = 30"));
        // Only group 31 still holds both users, so the answer is null.
        QCOMPARE(findDirectMessageChannel(A, B), FlakeId());
        QVERIFY(store->tryExec("insert into private_channel_participant values (30, 1), (30, 2)"));
        // A closed it: not reused.
        QVERIFY(store->tryExec("insert into user_private_deleted_channel values (1, 30)"));
        // The participants of 30 were put back first, so only the closed row can cause this null
        // answer.
        QCOMPARE(findDirectMessageChannel(A, B), FlakeId());
        QCOMPARE(findDirectMessageChannel(A, C3), DmAC);
    }
};

MOX_TEST_GUILESS_MAIN(TestDisUtils)

} // namespace
} // namespace tst_dis_utils

#include "tst_dis_utils.moc"

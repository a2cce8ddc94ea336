/*
 * Checks which answers the Discord cache keeps and which it drops when a change set arrives. The
 * cases share one pattern: ask once so that the answer is cached, rewrite the row through the
 * fixture, then ask again. An old answer proves the entry survived, a new one that it was read
 * again. Cache state is global, reached through _d, so init and cleanup build and tear it down
 * around each case, together with a new store. Some cases also look inside _d, at entry counts and
 * at how often a statement ran.
 */
#include "discord/client/DisCache.h"
#include "discord/client/DisCachePriv.h"

#include "support/DisStoreFixture.h"

#include "support/TestMain.h"
#include <functional>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace tst_dis_cache {
namespace {

using namespace DisCache;

namespace {

// The SQL below repeats these ids as plain numbers, so both have to change together. P is the
// group and Q the one-to-one channel.
const FlakeId G(100), H(200);
const FlakeId U1(1), U2(2), U3(3);
const FlakeId C(10), V(11), K(12), D(20), P(30), Q(31);

// Two guilds, a text, voice and category channel in G, a text channel in H,
// a group and a one-to-one private channel.
bool fillFixture(DisStoreFixture& s)
{
    // The rows hold the edge cases later tests lean on. U1's highest role in G, 102, has no
    // colour, so red has to come from 101 beneath it. U3 has just the colourless role and is not
    // in H. U1's nickname is null in G but an empty string in H, and Q has neither name nor owner.
    return s.tryExec("insert into user (id, name, discrim, avatar, bot, status, game_name, game_url) values "
                     "(1, 'Alice', '0001', '', 0, 4, 'chess', null), (2, 'Bob', '0007', '', 0, 1, null, null),"
                     "(3, 'Carol', '0003', '', 1, 1, null, null)")
        && s.tryExec("insert into guild (id, name, icon, owner_id, afk_channel_id) values "
                     "(100, 'Gee', '', 2, 11), (200, 'Aitch', '', 1, null)")
        && s.tryExec("insert into guild_channel (id, guild_id, parent_id, position, name, topic, rate_limit_per_user) "
                     "values (10, 100, 12, 0, 'general', 'talk', 5), (20, 200, -1, 0, 'lobby', '', 0)")
        && s.tryExec("insert into guild_voice_channel (id, guild_id, parent_id, position, bitrate, user_limit, name) "
                     "values (11, 100, -1, 1, 64000, 0, 'Lounge')")
        && s.tryExec("insert into guild_channel_category (id, guild_id, parent_id, position, name) values "
                     "(12, 100, -1, 0, 'Text')")
        && s.tryExec("insert into any_channel (id, type) values (10, 1), (11, 2), (12, 3), (20, 1), (30, 5), (31, 4)")
        && s.tryExec("insert into private_channel (id, owner_id, name) values (30, 1, 'grp'), (31, null, null)")
        && s.tryExec("insert into private_channel_participant (channel_id, user_id) values "
                     "(30, 1), (30, 2), (31, 1), (31, 2)")
        && s.tryExec("insert into role (id, guild_id, name, color, position, permissions) values "
                     "(100, 100, '@everyone', 0, 0, 0), (101, 100, 'red', 16711680, 1, 0), "
                     "(102, 100, 'plain', 0, 2, 0), (200, 200, '@everyone', 0, 0, 0), (201, 200, 'green', 65280, 1, 0)")
        && s.tryExec("insert into guild_member (guild_id, user_id, nick) values "
                     "(100, 1, null), (100, 2, 'bobby'), (200, 1, ''), (100, 3, null)")
        && s.tryExec("insert into guild_member_role (user_id, role_id) values (1, 101), (1, 102), (2, 101), (1, 201),"
                     "(3, 102)");
}

// Changes every answer the fixture gives, behind the cache's back.
bool changeEverything(DisStoreFixture& s)
{
    // Each answer in lookups() has to differ afterwards, or a dropped entry would look like a kept
    // one. Colours move by one, ff0000 to ff0001, while 0 stays 0 so that colourless roles remain
    // colourless. The shifted guild ids name no stored guild; they merely make a repeated read
    // visible, 100 turning into 101.
    return s.tryExec("update user set name = name || '2', discrim = '9999', status = 3, game_name = 'go', bot = 1")
        && s.tryExec("update guild_member set nick = 'n' || user_id || '-' || guild_id")
        && s.tryExec("update role set color = color + 1 where color != 0")
        && s.tryExec("update guild set name = name || '2', afk_channel_id = 12, owner_id = owner_id + 10")
        && s.tryExec("update guild_channel set name = name || '2', rate_limit_per_user = 9, guild_id = guild_id + 1")
        && s.tryExec("update guild_voice_channel set name = name || '2', guild_id = guild_id + 1")
        && s.tryExec("update any_channel set type = type + 10")
        && s.tryExec("update private_channel set name = 'grp2', owner_id = 2")
        && s.tryExec("insert into private_channel_participant (channel_id, user_id) values (30, 3), (31, 3)");
}

// Keeps "no colour" apart from every hex value. Leading zeros are not padded, so 0x00ff00 reads
// "ff00".
QString colorText(quint32 c)
{
    return c == NoColor ? QStringLiteral("none") : QString::number(c, 16);
}

// Ids stay in the order the cache returns them, so a mere reordering would count as a change as
// well.
QString participantsText(FlakeId channel)
{
    QStringList out;
    for (FlakeId u : privateChannelParticipants(channel))
        out << u.toString();
    return out.join(',');
}

using Lookup = std::function<QString()>;

// The labels are keys: invalidation() stores the first answers under them and the data rows name
// them, so they have to be unique and match letter for letter. The lambdas ask the cache anew at
// each call; just the table itself is static. Lookups added here also need a matching update in
// changeEverything.
const QVector<QPair<QString, Lookup>>& lookups()
{
    static const QVector<QPair<QString, Lookup>> list = {
        {"name U1", [] { return userName(U1); }},
        {"name U2", [] { return userName(U2); }},
        {"discrim U1", [] { return userDiscrimWithHash(U1); }},
        {"nick U1 G", [] { return userNickInGuild(U1, G); }},
        {"nick U1 H", [] { return userNickInGuild(U1, H); }},
        {"status U1", [] { return QString::number(int(userStatusCode(U1))); }},
        {"game U1", [] { return userGameStatus(U1).name + '|' + userGameStatus(U1).url; }},
        {"bot U1", [] { return QString::number(userIsBot(U1)); }},
        {"color U1 G", [] { return colorText(userRoleColorInGuild(U1, G)); }},
        {"color U2 G", [] { return colorText(userRoleColorInGuild(U2, G)); }},
        {"color U1 H", [] { return colorText(userRoleColorInGuild(U1, H)); }},
        {"guild G", [] { return guildName(G); }},
        {"guild H", [] { return guildName(H); }},
        {"afk G", [] { return guildAfkVoiceChannel(G).toString(); }},
        {"owner G", [] { return guildOwner(G).toString(); }},
        {"display C", [] { return guildChannelDisplayName(C); }},
        {"display V", [] { return guildChannelDisplayName(V); }},
        {"rate C", [] { return QString::number(guildChannelRateLimitPerUser(C)); }},
        {"type C", [] { return QString::number(int(channelType(C))); }},
        {"guildOf C", [] { return guildIdOfChannel(C).toString(); }},
        {"guildOf V", [] { return guildIdOfChannel(V).toString(); }},
        {"guildOf D", [] { return guildIdOfChannel(D).toString(); }},
        {"participants P", [] { return participantsText(P); }},
        {"participants Q", [] { return participantsText(Q); }},
        {"groupName P", [] { return privateGroupChannelName(P); }},
        {"groupOwner P", [] { return privateGroupChannelOwner(P).toString(); }},
    };
    return list;
}

// Builds a set with a single item. A null id1 means the change names nothing further, which for a
// channel differs from naming its guild.
DisChanges changeSet(DisChange::ChangeType type, FlakeId id0, FlakeId id1 = FlakeId())
{
    DisChanges set;
    DisChange::Item* item = DisChange::addChange(&set, type);
    item->id0 = id0;
    item->id1 = id1;
    return set;
}

// The final 0 leaves the counter unreset, so it adds up over the life of the statement. Tests
// compare it with an earlier reading, or with an absolute number because init prepares new
// statements.
int runs(const MoxStmt& s)
{
    return sqlite3_stmt_status(s.handle(), SQLITE_STMTSTATUS_RUN, 0);
}

} // namespace

// Qt Test calls init and cleanup around each case and around each row of a data-driven one, so no
// cached answer leaks from one row into the next.
class TestDisCache : public QObject {
    Q_OBJECT

    std::unique_ptr<DisStoreFixture> store;

private slots:
    void init()
    {
        store.reset(new DisStoreFixture);
        QVERIFY(fillFixture(*store));
        // Comes after the rows are written, so the caches start empty over a complete store.
        createGlobalDataForConnection(store->clientDb());
    }

    void cleanup()
    {
        destroyGlobalData();
        destroyGlobalData(); // twice is harmless
        QVERIFY(!_d && !g_context);
        // The store goes last: the statements held in the global data were prepared on its
        // connection.
        store.reset();
    }

    // Each row gives one change item and, in fresh, the labels that must show new values after it.
    // Labels left out are checked too: they must still give the old answer, so dropping too much
    // fails just like dropping too little.
    void invalidation_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<FlakeId>("id0");
        QTest::addColumn<FlakeId>("id1");
        QTest::addColumn<QStringList>("fresh");

        const QStringList memberG{"nick U1 G", "color U1 G"};
        const QStringList rolesG{"color U1 G", "color U2 G"};
        // Guild-wide entries go, along with the colours and channel-to-guild answers of G. The
        // nickname in G stays, and so does everything of H, including the guild of D.
        QTest::newRow("0 guild G") << 0 << G << FlakeId()
                                   << QStringList{"afk G", "color U1 G", "color U2 G", "guild G", "guildOf C",
                                          "guildOf V", "owner G"};
        QTest::newRow("1 text channel") << 1 << C << FlakeId()
                                        << QStringList{"display C", "guildOf C", "rate C", "type C"};
        // Same change, but naming G, the guild already cached for C. That answer is then kept:
        // "guildOf C" still gives 100 although the store now says 101.
        QTest::newRow("1 text channel rewritten in its guild")
            << 1 << C << G << QStringList{"display C", "rate C", "type C"};
        QTest::newRow("1 private channel")
            << 1 << P << FlakeId() << QStringList{"groupName P", "groupOwner P", "participants P"};
        // The bot flag is absent on purpose: a user change leaves it cached. Nicknames and role
        // colours hang on the member and role changes below.
        QTest::newRow("5 user") << 5 << U1 << FlakeId() << QStringList{"discrim U1", "game U1", "name U1", "status U1"};
        QTest::newRow("6 presence") << 6 << U1 << FlakeId() << QStringList{"game U1", "status U1"};
        // Guild and user together pick the entries, so U1 in H and U2 in G keep theirs.
        QTest::newRow("10 member added") << 10 << G << U1 << memberG;
        QTest::newRow("11 member updated") << 11 << G << U1 << memberG;
        QTest::newRow("12 member removed") << 12 << G << U1 << memberG;
        // The role id does not narrow the effect: U2's colour goes as well as U1's, as any member
        // of G may wear the role.
        QTest::newRow("15 role created") << 15 << G << FlakeId(101) << rolesG;
        QTest::newRow("16 role updated") << 16 << G << FlakeId(101) << rolesG;
        QTest::newRow("17 role deleted") << 17 << G << FlakeId(101) << rolesG;
        // The owner is dropped with the participants, but the group's name is kept. U3, the second
        // id, has no entry of its own to lose.
        QTest::newRow("19 recipient added") << 19 << P << U3 << QStringList{"groupOwner P", "participants P"};
        QTest::newRow("20 recipient removed") << 20 << P << U3 << QStringList{"groupOwner P", "participants P"};
        // An empty list demands that no answer at all changes.
        QTest::newRow("2 message created") << 2 << FlakeId(900) << C << QStringList();
        QTest::newRow("18 emoji") << 18 << G << FlakeId() << QStringList();
    }

    void invalidation()
    {
        QFETCH(int, type);
        QFETCH(FlakeId, id0);
        QFETCH(FlakeId, id1);
        QFETCH(QStringList, fresh);

        QHash<QString, QString> warm;
        // Has to run before the store is rewritten; otherwise the caches would fill with the new
        // values and nothing could look stale.
        for (const auto& l : lookups())
            warm.insert(l.first, l.second());
        QVERIFY(changeEverything(*store));
        applyChanges(changeSet(DisChange::ChangeType(type), id0, id1));

        QStringList seenFresh;
        for (const auto& l : lookups()) {
            // A surviving entry repeats its warm answer. A dropped one is read again and differs,
            // since changeEverything altered its row.
            if (l.second() != warm.value(l.first))
                seenFresh << l.first;
        }
        // One list is in table order and the other as typed in the row, so both are sorted before
        // comparing.
        seenFresh.sort();
        fresh.sort();
        QCOMPARE(seenFresh, fresh);
    }

    void missesAndNames()
    {
        // Unknown users are not cached: the insert shows at once.
        QCOMPARE(userName(FlakeId(77)), QString());
        // Unknown users read as status 0 and not a bot, and these defaults must not stick either.
        QCOMPARE(userStatusCode(FlakeId(77)), DisUserStatusCode(0));
        QVERIFY(!userIsBot(FlakeId(77)));
        QVERIFY(store->tryExec("insert into user (id, name, discrim, bot, status) values (77, 'Zed', '0077', 1, 2)"));
        QCOMPARE(userName(FlakeId(77)), QStringLiteral("Zed"));
        QCOMPARE(userDiscrimWithHash(FlakeId(77)), QStringLiteral("#0077"));
        QCOMPARE(userStatusCode(FlakeId(77)), DisUserStatusCode(2));
        QVERIFY(userIsBot(FlakeId(77)));

        // An empty nickname is an answer too, kept until the member changes.
        QCOMPARE(userNickInGuild(U1, H), QString());
        QCOMPARE(userNameOrNickInGuild(U1, H), QStringLiteral("Alice"));
        QCOMPARE(userNameOrNickInGuild(U2, G), QStringLiteral("bobby"));
        QVERIFY(store->tryExec("update guild_member set nick = 'Ally' where guild_id = 200 and user_id = 1"));
        // Still empty although the row now says 'Ally': the cached empty nickname hides the write
        // until the member change for H and U1 arrives.
        QCOMPARE(userNickInGuild(U1, H), QString());
        applyChanges(changeSet(DisChange::GuildMemberUpdated, H, U1));
        QCOMPARE(userNameOrNickInGuild(U1, H), QStringLiteral("Ally"));

        // Text channels get a "#", voice channels and categories their bare name, and a private
        // channel gives an empty string.
        QCOMPARE(guildChannelDisplayName(C), QStringLiteral("#general"));
        QCOMPARE(guildChannelDisplayName(V), QStringLiteral("Lounge"));
        QCOMPARE(guildChannelDisplayName(K), QStringLiteral("Text"));
        QCOMPARE(guildChannelDisplayName(P), QString());
        QCOMPARE(channelType(K), DisChannelType(3));
        QCOMPARE(channelType(FlakeId(5555)), DisChannelType(0));
        QCOMPARE(guildIdOfChannel(K), G);
        // A null column comes back as a null id, here for H's missing voice channel and below for
        // Q's missing owner.
        QCOMPARE(guildAfkVoiceChannel(H), FlakeId());
        QCOMPARE(privateGroupChannelName(Q), QString());
        QCOMPARE(privateGroupChannelOwner(Q), FlakeId());
        QCOMPARE(userGameStatus(U2).name, QString());

        // Relationships are read fresh every time; odd types read as none.
        QCOMPARE(userRelationshipType(U1, U2), 0);
        // The same pair was asked just before, so the 0 it gave must not have been remembered.
        // Type 7 is stored but reads as 0.
        QVERIFY(store->tryExec("insert into user_relationship values (1, 2, 1), (1, 3, 7)"));
        QCOMPARE(userRelationshipType(U1, U2), 1);
        QCOMPARE(userRelationshipType(U1, U3), 0);
    }

    // Unlike an unknown user, an unknown channel has its null guild cached. A guild change
    // therefore has to drop null answers too, since no item names the channel.
    void guildOfChannelStoredAfterLookup()
    {
        // A channel asked for before the guild that brings it was stored.
        const FlakeId late(40);
        QCOMPARE(guildIdOfChannel(late), FlakeId());
        QCOMPARE(guildIdOfChannel(P), FlakeId());
        QVERIFY(store->tryExec("insert into guild (id, name, icon, owner_id) values (300, 'New', '', 1)"));
        QVERIFY(store->tryExec("insert into guild_channel (id, guild_id, parent_id, position, name, "
                               "rate_limit_per_user) values (40, 300, -1, 0, 'hello', 0)"));
        QVERIFY(store->tryExec("insert into any_channel values (40, 1)"));
        QCOMPARE(guildIdOfChannel(late), FlakeId()); // still the cached answer
        // The guild create announces the guild and its own membership only.
        DisChanges set = changeSet(DisChange::GuildChanged, FlakeId(300));
        // Neither item mentions channel 40, so the guild change for 300 alone has to bring its
        // answer up to date.
        DisChange::Item* m = DisChange::addChange(&set, DisChange::GuildMemberAdded);
        m->id0 = FlakeId(300);
        m->id1 = U1;
        applyChanges(set);
        QCOMPARE(guildIdOfChannel(late), FlakeId(300));
        // P has no guild, so whether its entry was dropped or not, the answer has to stay null.
        QCOMPARE(guildIdOfChannel(P), FlakeId());
    }

    void guildOfChannelAfterAWriteElsewhere()
    {
        // A channel whose kind changed keeps its older row: that row still
        // answers, not the guild the new one was written in.
        QCOMPARE(guildIdOfChannel(C), G);
        QVERIFY(store->tryExec("insert into guild_voice_channel (id, guild_id, parent_id, position, bitrate, "
                               "user_limit, name) values (10, 200, -1, 0, 64000, 0, 'moved')"));
        // The set names H while the cache holds G. H must not be taken over as the answer: channel
        // 10 still has its text row in guild 100, and that row wins over the new voice row in 200.
        applyChanges(changeSet(DisChange::ChannelChanged, C, H));
        QCOMPARE(guildIdOfChannel(C), G);
    }

    void roleColors()
    {
        // Position alone does not decide: role 102 stands above 101 but has colour 0, so it is
        // passed over and red shows.
        QCOMPARE(userRoleColorInGuild(U1, G), 0xFF0000u);
        QCOMPARE(userRoleColorInGuild(U1, H), 0x00FF00u);
        QCOMPARE(userRoleColorInGuild(U3, G), NoColor); // only a colourless role
        QCOMPARE(userRoleColorInGuild(U3, H), NoColor); // not a member
        // Four questions, four entries: "no colour" is cached like any other answer, for a
        // non-member too.
        QCOMPARE(_d->roleColors.size(), 4);

        // 301 keys: the least recently used one goes, 300 stay.
        destroyGlobalData();
        // Starts from an empty cache so that the count below comes from the loop alone.
        createGlobalDataForConnection(store->clientDb());
        // Users 1000 to 1300 do not exist, yet each takes an entry. The 301st pushes out 1000, the
        // one untouched for longest.
        for (quint64 i = 0; i < 301; ++i)
            userRoleColorInGuild(FlakeId(1000 + i), G);
        QCOMPARE(_d->roleColors.size(), 300);
        // Looks into the cache itself, as a normal lookup would fill the missing entry again. The
        // key takes the guild first, the lookup function the user first.
        QVERIFY(!_d->roleColors.peek(RoleColorKey(G, FlakeId(1000))));
        QVERIFY(_d->roleColors.peek(RoleColorKey(G, FlakeId(1001))));
        QVERIFY(_d->roleColors.peek(RoleColorKey(G, FlakeId(1300))));

        // A role change in G drops every entry of G and none of H.
        userRoleColorInGuild(U1, H);
        // The cache is full of G entries apart from the one just added for H, so a size of 1
        // afterwards shows that all of G went.
        applyChanges(changeSet(DisChange::RoleUpdated, G, FlakeId(101)));
        QCOMPARE(_d->roleColors.size(), 1);
        QVERIFY(_d->roleColors.peek(RoleColorKey(H, U1)));
    }

    void recentlyCachedUsers()
    {
        userName(U1);
        userName(U2);
        userName(U3);
        // Newest first, cut at the limit: 2 gives U3 and U2. A limit above the number cached gives
        // them all.
        QCOMPARE(hack_recentlyCachedUsersByName(2), (QVector<FlakeId>{U3, U2}));
        QCOMPARE(hack_recentlyCachedUsersByName(10), (QVector<FlakeId>{U3, U2, U1}));
        // Already cached, so this is a hit, and it still moves U1 to the front. A limit of -1 then
        // lists everyone.
        userName(U1);
        QCOMPARE(hack_recentlyCachedUsersByName(-1), (QVector<FlakeId>{U1, U3, U2}));
    }

    // Follows the map from its first fill through single-user updates, counting statement runs to
    // show that an update reads one user and not the whole table. Entries are keyed by user and
    // channel. The first of the four flag columns is bit 1 and the last bit 8.
    void voiceMap()
    {
        QVERIFY(store->tryExec("insert into voice_state values ('s1', 1, 11, 100, 1, 0, 0, 0), "
                               "('s2', 2, 11, 100, 0, 0, 0, 1)"));
        // Before first use a change set touches nothing.
        DisChanges early = changeSet(DisChange::VoiceStateChanged, U1);
        // The map has not been asked for yet, so there is nothing to update; the first read will
        // take in the current rows anyway.
        applyChanges(early);
        QCOMPARE(runs(_d->voiceStatesUserStmt), 0);
        QCOMPARE(runs(_d->voiceStatesAllStmt), 0);

        DisVoiceStates::Map m = userVoiceStateMap();
        QCOMPARE(m.size(), 2);
        QCOMPARE(m.value({U1, V}).bits(), 1u);
        QCOMPARE(m.value({U2, V}).bits(), 8u);

        // U1 moved to another channel.
        QVERIFY(store->tryExec("update voice_state set channel_id = 12 where session_id = 's1'"));
        // The channel is part of the key, so the old entry of U1 has to be removed as well as the
        // new one added. Otherwise the size would be 3.
        applyChanges(changeSet(DisChange::VoiceStateChanged, U1));
        m = userVoiceStateMap();
        QCOMPARE(m.size(), 2);
        QVERIFY(m.contains({U1, K}));
        QVERIFY(!m.contains({U1, V}));

        // A presence of a user without entries runs nothing.
        const int before = runs(_d->voiceStatesUserStmt);
        applyChanges(changeSet(DisChange::PresenceChanged, U3));
        QCOMPARE(runs(_d->voiceStatesUserStmt), before);

        // Presence and voice change of one user: one re-read.
        QVERIFY(store->tryExec("update voice_state set self_mute = 1 where session_id = 's1'"));
        DisChanges both = changeSet(DisChange::PresenceChanged, U1);
        DisChange::addChange(&both, DisChange::VoiceStateChanged)->id0 = U1;
        applyChanges(both);
        // Both items name U1, and his rows are read once for the pair, so the count rises by 1 and
        // not 2.
        QCOMPARE(runs(_d->voiceStatesUserStmt), before + 1);
        // Bit 1 from the original row and bit 8 from the update: 1 + 8 = 9.
        QCOMPARE(userVoiceStateMap().value({U1, K}).bits(), 9u); // deaf, self mute

        // A presence of a user with entries re-reads him too.
        applyChanges(changeSet(DisChange::PresenceChanged, U2));
        QCOMPARE(runs(_d->voiceStatesUserStmt), before + 2);
        QCOMPARE(userVoiceStateMap().size(), 2);

        // U1 left.
        QVERIFY(store->tryExec("delete from voice_state where user_id = 1"));
        // No rows are left for U1, so the re-read has to take his entry away and leave U2's alone.
        applyChanges(changeSet(DisChange::VoiceStateChanged, U1));
        m = userVoiceStateMap();
        QCOMPARE(m.size(), 1);
        QCOMPARE(m.firstKey().first, U2);
        // The single full read was the first userVoiceStateMap() call; each later change patched
        // the map.
        QCOMPARE(runs(_d->voiceStatesAllStmt), 1); // never rebuilt
    }

    // A mask with every type set and no items says that something changed but not what, so no
    // cached answer can be kept.
    void overflowEmptiesEverything()
    {
        QVERIFY(store->tryExec("insert into voice_state values ('s1', 1, 11, 100, 1, 0, 0, 0)"));
        for (const auto& l : lookups())
            l.second();
        userVoiceStateMap();
        // Makes sure the caches held something, or the zero sizes below would prove nothing.
        QVERIFY(_d->userNames.size() > 0 && _d->roleColors.size() > 0 && _d->groupOwners.size() > 0);

        // Written after the map was filled and named by no item, so it can show up just through a
        // full refill.
        QVERIFY(store->tryExec("insert into voice_state values ('s3', 3, 11, 100, 0, 1, 0, 0)"));
        DisChanges overflow;
        overflow.typeMask = DisChange::AllChangedMask;
        applyChanges(overflow);
        const Priv& d = *_d;
        // A cache added to Priv has to be added here by hand, or this case will not notice if an
        // overflow leaves it filled.
        const int sizes[] = {d.userNames.size(), d.userDiscrims.size(), d.nicks.size(), d.statuses.size(),
            d.games.size(), d.bots.size(), d.roleColors.size(), d.guildNames.size(), d.channelDisplayNames.size(),
            d.rateLimits.size(), d.afkChannels.size(), d.guildOwners.size(), d.channelTypes.size(),
            d.guildsOfChannels.size(), d.guildPerms.size(), d.channelCaps.size(), d.participants.size(),
            d.groupNames.size(), d.groupOwners.size()};
        for (int n : sizes)
            QCOMPARE(n, 0);
        QVERIFY(d.voiceStates.isEmpty());
        // An empty map alone could mean that nobody is in voice; the cleared flag is what makes
        // the next call read the table again.
        QVERIFY(!d.voiceStatesFilled);

        DisVoiceStates::Map fresh;
        // Fills a separate map for comparison. It holds s1 and s3, and the cached map equals it
        // only if it was rebuilt with the unannounced s3.
        fillVoiceStatesModel(&fresh);
        QCOMPARE(fresh.size(), 2);
        QCOMPARE(userVoiceStateMap(), fresh);
    }
};

MOX_TEST_GUILESS_MAIN(TestDisCache)

} // namespace
} // namespace tst_dis_cache

#include "tst_dis_cache.moc"

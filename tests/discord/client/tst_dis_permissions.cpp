/*
 * Checks permission lookups and the caches behind them against a small database with two guilds.
 * Before each test a fresh store is filled and the global cache data is created on its connection;
 * afterwards both are taken down in the reverse order. The tests go from single flags through
 * channel capabilities and guild-wide rights to actions between members, which also depend on role
 * rank. One test changes the database behind the caches and then announces a change, to see
 * exactly which entries are dropped.
 */
#include "discord/client/DisCache.h"
#include "discord/client/DisPermissions.h"
#include "discord/client/DisUtils.h"

#include "support/DisStoreFixture.h"

#include "support/TestMain.h"
#include <functional>
#include <QtTest/QtTest>

namespace tst_dis_permissions {
namespace {

using namespace DisCache;

namespace {

// A guild's @everyone role has the same id as the guild, so 100 and 200 also appear as role ids
// and as overwrite targets.
const FlakeId G(100), H(200);
// Owner, admin, moderator, a second moderator, no roles, channel manager,
// low role, a second member without roles.
const FlakeId O(9), A(1), M(2), M2(3), N(4), CH(5), L(6), N2(7);
// Text channel where @everyone may not read, voice channel, text channel where
// @everyone may read, a text channel of H, a one-to-one private channel.
const FlakeId T(10), W(11), R(12), HT(20), P(30);

// Runs the inserts in order and stops at the first that fails, so false means a partly filled
// store. The mod role's 134225926 is 134217728 + 8192 + 4 + 2: manage nicknames, manage messages,
// ban and kick. In the other roles 8 is administrator and 16 is manage channels. The @everyone
// role of H grants nothing, so rights there come from roles 211 and 212 or from ownership.
bool fillFixture(DisStoreFixture& s)
{
    // @everyone of G: read, send, connect, change nickname, kick.
    return s.tryExec("insert into guild (id, name, icon, owner_id) values (100, 'G', '', 9), (200, 'H', '', 9)")
        && s.tryExec("insert into user (id, name, discrim) values (9, 'O', '1'), (1, 'A', '1'), (2, 'M', '1'), "
                     "(3, 'M2', '1'), (4, 'N', '1'), (5, 'CH', '1'), (6, 'L', '1'), (7, 'N2', '1')")
        && s.tryExec("insert into role (id, guild_id, name, color, position, permissions) values "
                     "(100, 100, '@everyone', 0, 0, 68160514), (110, 100, 'admin', 0, 5, 8), "
                     "(111, 100, 'mod', 255, 3, 134225926), (112, 100, 'chan', 0, 2, 16), "
                     "(113, 100, 'low', 0, 1, 0), (114, 100, 'same', 0, 3, 0), "
                     "(200, 200, '@everyone', 0, 0, 0), (211, 200, 'nicks', 0, 1, 134217728), "
                     "(212, 200, 'self', 0, 2, 67108864), (213, 200, null, 5, 3, 0)")
        && s.tryExec("insert into guild_member (guild_id, user_id) values (100, 9), (100, 1), (100, 2), (100, 3), "
                     "(100, 4), (100, 5), (100, 6), (100, 7), (200, 2), (200, 5)")
        && s.tryExec("insert into guild_member_role (user_id, role_id) values (1, 110), (2, 111), (3, 111), (5, 112), "
                     "(6, 113), (2, 211), (5, 212)")
        && s.tryExec("insert into guild_channel (id, guild_id, parent_id, position, name, topic, rate_limit_per_user) "
                     "values (10, 100, -1, 0, 't', '', 5), (12, 100, -1, 1, 'r', '', 0), (20, 200, -1, 0, 'h', '', 0)")
        && s.tryExec("insert into guild_voice_channel (id, guild_id, parent_id, position, bitrate, user_limit, name) "
                     "values (11, 100, -1, 2, 64000, 0, 'w')")
        && s.tryExec("insert into any_channel (id, type) values (10, 1), (11, 2), (12, 1), (20, 1), (30, 4)")
        && s.tryExec("insert into private_channel (id) values (30)")
        && s.tryExec("insert into private_channel_participant values (30, 1), (30, 6)")
        // T: @everyone may not read, the low role may. R: @everyone may read,
        // the low role may not. W: N is refused Connect; the low role is
        // granted Connect but L himself is refused it.
        && s.tryExec("insert into guild_channel_permission (channel_id, target_id, allow, deny, type) values "
                     "(10, 100, 0, 1024, 0), (10, 113, 1024, 0, 0), (12, 100, 1024, 0, 0), (12, 113, 0, 1024, 0), "
                     "(11, 4, 0, 1048576, 1), (11, 113, 1048576, 0, 0), (11, 6, 0, 1048576, 1)")
        && s.tryExec("insert into message (id, channel_id, author_id, type, content) values "
                     "(500, 12, 6, 7, 'joined'), (501, 12, 6, 0, 'hi'), (502, 30, 1, 0, 'dm')");
}

} // namespace

class TestDisPermissions : public QObject {
    Q_OBJECT

    std::unique_ptr<DisStoreFixture> store;

private slots:
    void init()
    {
        store.reset(new DisStoreFixture);
        QVERIFY(fillFixture(*store));
        // The global data works on this store's connection, so the store must exist and be filled
        // first.
        createGlobalDataForConnection(store->clientDb());
    }

    void cleanup()
    {
        // Must come before the store is reset, as the global data was created for its connection.
        destroyGlobalData();
        store.reset();
    }

    void flags()
    {
        QCOMPARE(DisPerms::FlagCount, 29);
        // The array is not in bit order: bit 8 is at index 23.
        QCOMPARE(quint32(DisPerms::flagsArray[23]), 0x100u);
        QCOMPARE(DisPerms::flagDisplayName(DisPerms::Flag(0x100)), QStringLiteral("Priority Speaker"));
        // Bits without a flag, such as 0x200 and 0x80000, give an empty name.
        QCOMPARE(DisPerms::flagDisplayName(DisPerms::Flag(0x200)), QString());
        QCOMPARE(DisPerms::flagDisplayName(DisPerms::Flag(0x80000)), QString());
        QSet<quint32> seen;
        for (DisPerms::Flag f : DisPerms::flagsArray) {
            QVERIFY(!DisPerms::flagDisplayName(f).isEmpty());
            seen.insert(f);
        }
        // As many distinct values as entries, so no flag is listed twice.
        QCOMPARE(seen.size(), 29);
    }

    // Overwrites apply in a fixed order: the guild-wide bits, then the channel's @everyone
    // overwrite, then those of the roles, then the member's own. A later step wins over an earlier
    // one; owner and administrator stand above all of them.
    void capabilities_data()
    {
        QTest::addColumn<FlakeId>("user");
        QTest::addColumn<FlakeId>("channel");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("expected");

        QTest::newRow("owner reads where everyone is denied") << O << T << "access" << true;
        QTest::newRow("admin reads where everyone is denied") << A << T << "access" << true;
        QTest::newRow("everyone denied, no role") << N << T << "access" << false;
        // The base grants read (1024), T's @everyone overwrite removes it, and the overwrite for
        // role 113 gives it back.
        QTest::newRow("role allow beats everyone deny") << L << T << "access" << true;
        // The reverse of T: @everyone is allowed 1024 and role 113 is then denied it.
        QTest::newRow("role deny beats everyone allow") << L << R << "access" << false;
        QTest::newRow("everyone allow, no role overwrite") << N << R << "access" << true;
        QTest::newRow("member deny on connect") << N << W << "connect" << false;
        // Role 113 is allowed 1048576 on W, but the overwrite for L himself comes last and denies
        // it.
        QTest::newRow("member deny beats role allow") << L << W << "connect" << false;
        // No overwrite on W concerns CH, so Connect comes from the @everyone role of G.
        QTest::newRow("connect from base") << CH << W << "connect" << true;
        // Either right alone lifts the slow mode: 8192 for M, 16 for CH. T's @everyone overwrite
        // denies reading, and that does not take this capability away.
        QTest::newRow("slow mode with manage messages") << M << T << "ignoreRate" << true;
        QTest::newRow("slow mode with manage channels") << CH << T << "ignoreRate" << true;
        QTest::newRow("slow mode without either") << L << T << "ignoreRate" << false;
        QTest::newRow("manage channel") << CH << R << "manageChannel" << true;
        QTest::newRow("manage messages") << M << R << "manageMessages" << true;
        QTest::newRow("no invite right") << L << R << "invite" << false;
        QTest::newRow("admin edits overwrites") << A << R << "editPerms" << true;
        QTest::newRow("no overwrite edits") << M << R << "editPerms" << false;
        QTest::newRow("no external emoji") << M << R << "externalEmoji" << false;
        // L is not a member of H, and H's roles give him nothing.
        QTest::newRow("other guild's channel") << L << HT << "access" << false;
        // Guild capabilities do not exist outside a guild, so administrator A and owner O, who
        // pass everything in G, get false here.
        for (const char* q : {"access", "manageChannel", "editPerms", "externalEmoji", "manageMessages", "invite",
                 "connect", "ignoreRate"}) {
            QTest::newRow(qPrintable(QStringLiteral("private channel %1").arg(q))) << A << P << q << false;
            QTest::newRow(qPrintable(QStringLiteral("unknown channel %1").arg(q))) << O << FlakeId(999) << q << false;
        }
    }

    void capabilities()
    {
        QFETCH(FlakeId, user);
        QFETCH(FlakeId, channel);
        QFETCH(QString, query);
        QFETCH(bool, expected);
        // The names must match those in the data rows: an unknown one would give an empty
        // function, and calling that throws.
        static const QHash<QString, std::function<bool(FlakeId, FlakeId)>> queries = {
            {"access", userCanAccessGuildChannel},
            {"manageChannel", userCanManageGuildChannel},
            {"editPerms", userCanEditPermissionsOnGuildChannel},
            {"externalEmoji", userCanUseExternalEmojiInGuildChannel},
            {"manageMessages", userCanManageMessagesInGuildChannel},
            {"invite", userCanCreateInviteForGuildChannel},
            {"connect", userCanConnectVoiceForGuildChannel},
            {"ignoreRate", userCanIgnoreRateLimitingInGuildChannel},
        };
        QCOMPARE(queries.value(query)(user, channel), expected);
        // The uncached form agrees.
        const quint32 caps = guildMemberChannelCaps_uncached(user, channel).caps;
        // Compares the whole mask, so a row also checks the capabilities it does not ask for.
        QCOMPARE(caps, guildMemberChannelCaps(user, channel).caps);
    }

    void ownerAndAdminGetEverything()
    {
        // 255 has the low eight bits set, one for each of the eight queries in capabilities().
        QCOMPARE(guildMemberChannelCaps(O, T).caps, 255u);
        QCOMPARE(guildMemberChannelCaps(A, W).caps, 255u);
        QCOMPARE(guildMemberChannelCaps(O, T).guild, G);
        // A private channel belongs to no guild, so the guild id is null and no bit is set.
        QCOMPARE(guildMemberChannelCaps(A, P).guild, FlakeId());
        QCOMPARE(guildMemberChannelCaps(A, P).caps, 0u);
    }

    void guildLevelQueries()
    {
        // @everyone bits count for a member without roles and a non-member.
        QCOMPARE(userGuildPermissions(N, G), 68160514);
        QCOMPARE(userGuildPermissions(FlakeId(77), G), 68160514);
        QCOMPARE(userGuildPermissions(N, FlakeId(999)), 0);
        // The masks are combined with OR, not added: both contain the kick bit 2, so the result is
        // 202386438 and not 202386440.
        QCOMPARE(userGuildPermissions_uncached(M, G), 68160514 | 134225926);
        QCOMPARE(DisUtils::getUserPermissionsInGuild(M, G), 68160514 | 134225926);

        QVERIFY(userCanManageGuildChannels(CH, G));
        QVERIFY(!userCanManageGuildChannels(M, G));
        QVERIFY(userCanUseBansInGuild(M, G));
        QVERIFY(!userCanUseBansInGuild(L, G));
        // The admin role holds bit 8 only; the audit log right follows from it.
        QVERIFY(userCanViewAuditLogInGuild(A, G));
        QVERIFY(!userCanViewAuditLogInGuild(M, G));
        QVERIFY(userCanManageEmojisInGuild(O, H)); // owner with no permission bits
        // In H, M has manage nicknames and nothing else.
        QVERIFY(!userCanManageEmojisInGuild(M, H));
        QVERIFY(!userCanManageInvitesInGuild(N, G));

        // Asking with the guild's id as target returns the @everyone overwrite of T.
        const PermissionOverwrite o = guildChannelPermissionsOverride(T, G);
        QVERIFY(o.exists);
        QCOMPARE(o.allow, 0u);
        QCOMPARE(o.deny, 1024u);
        const PermissionOverwrite none = guildChannelPermissionsOverride(T, M);
        // The exists flag separates a missing overwrite from one that allows and denies nothing.
        QVERIFY(!none.exists);
        QCOMPARE(none.allow | none.deny, 0u);

        // In a private channel the answer is yes, although guildMemberChannelCaps() gives no
        // rights there.
        QVERIFY(DisUtils::userCanSeeDeletedMessagesInGuildChannel(A, P));
        QVERIFY(DisUtils::userCanSeeDeletedMessagesInGuildChannel(M, T));
        QVERIFY(DisUtils::userCanSeeDeletedMessagesInGuildChannel(O, T));
        // In H, CH may only change his own nickname, which is not enough.
        QVERIFY(!DisUtils::userCanSeeDeletedMessagesInGuildChannel(CH, HT));
    }

    // The last column lists the lookups that must give a new value after the change. Those left
    // out must still give the old one, so a row fails both when too little and when too much is
    // dropped.
    void cachesFollowChanges_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<FlakeId>("id0");
        QTest::addColumn<FlakeId>("id1");
        QTest::addColumn<QStringList>("fresh");
        // Role 113 belongs to L alone, yet N's entries go too: a role change drops the entries of
        // the whole guild. The entries for H stay.
        QTest::newRow("role of G") << 16 << G << FlakeId(113)
                                   << QStringList{"caps L R", "caps L T", "caps N R", "perms L G", "perms N G"};
        QTest::newRow("guild G") << 0 << G << FlakeId()
                                 << QStringList{"caps L R", "caps L T", "caps N R", "perms L G", "perms N G"};
        // A channel change drops the capabilities in that channel but no guild-wide permissions.
        QTest::newRow("channel R") << 1 << R << FlakeId() << QStringList{"caps L R", "caps N R"};
        // A member change drops that member's entries in that guild, for permissions and channels
        // alike. N's stay.
        QTest::newRow("member G L") << 11 << G << L << QStringList{"caps L R", "caps L T", "perms L G"};
        // The guild id counts as well: L's entries for G survive a change to his membership in H.
        QTest::newRow("member H L") << 11 << H << L << QStringList();
        QTest::newRow("user L") << 5 << L << FlakeId() << QStringList();
    }

    void cachesFollowChanges()
    {
        QFETCH(int, type);
        QFETCH(FlakeId, id0);
        QFETCH(FlakeId, id1);
        QFETCH(QStringList, fresh);
        const QVector<QPair<QString, std::function<QString()>>> lookups = {
            {"perms L G", [] { return QString::number(userGuildPermissions(L, G)); }},
            {"perms N G", [] { return QString::number(userGuildPermissions(N, G)); }},
            {"perms M H", [] { return QString::number(userGuildPermissions(M, H)); }},
            {"caps L T", [] { return QString::number(guildMemberChannelCaps(L, T).caps); }},
            {"caps L R", [] { return QString::number(guildMemberChannelCaps(L, R).caps); }},
            {"caps N R", [] { return QString::number(guildMemberChannelCaps(N, R).caps); }},
            {"caps M HT", [] { return QString::number(guildMemberChannelCaps(M, HT).caps); }},
        };
        // The first round fills the caches and keeps the values from before the update.
        QHash<QString, QString> warm;
        for (const auto& l : lookups)
            warm.insert(l.first, l.second());
        // Every role and every overwrite grants "Manage Messages" and "Create
        // Instant Invite" now.
        QVERIFY(store->tryExec("update role set permissions = permissions | 8193"));
        // Written straight to the database, so the caches learn nothing of it until
        // applyChanges().
        QVERIFY(store->tryExec("update guild_channel_permission set allow = allow | 8193"));
        DisChanges set;
        DisChange::Item* item = DisChange::addChange(&set, DisChange::ChangeType(type));
        item->id0 = id0;
        item->id1 = id1;
        applyChanges(set);
        QStringList seen;
        for (const auto& l : lookups)
            if (l.second() != warm.value(l.first))
                seen << l.first;
        // Both lists are sorted because the lookups run in a different order from the one in the
        // rows.
        seen.sort();
        fresh.sort();
        QCOMPARE(seen, fresh);
    }

    // Acting on another member takes both the right and a higher role position. In the delete rows
    // the target is a message id.
    void memberRights_data()
    {
        QTest::addColumn<QString>("right");
        QTest::addColumn<FlakeId>("guild");
        QTest::addColumn<FlakeId>("actor");
        QTest::addColumn<FlakeId>("target");
        QTest::addColumn<bool>("expected");
        QTest::newRow("kick a lower member") << "kick" << G << M << L << true;
        // M and M2 share the mod role, and an equal position is not enough.
        QTest::newRow("kick an equal member") << "kick" << G << M << M2 << false;
        QTest::newRow("kick oneself") << "kick" << G << M << M << false;
        // The administrator right does not reach the owner.
        QTest::newRow("kick the owner") << "kick" << G << A << O << false;
        QTest::newRow("owner kicks") << "kick" << G << O << A << true;
        // The kick right comes from @everyone here, and L's role at position 1 ranks above having
        // none.
        QTest::newRow("kick a member without roles") << "kick" << G << L << N << true;
        // N has the kick right as well, but without a role he ranks above nobody.
        QTest::newRow("actor without roles") << "kick" << G << N << N2 << false;
        // CH outranks M in H, position 2 against 1, so it is the missing right that decides.
        QTest::newRow("kick without the right") << "kick" << H << CH << M << false;
        QTest::newRow("ban a lower member") << "ban" << G << M << CH << true;
        // CH stands above L, position 2 against 1, but has no ban bit.
        QTest::newRow("ban without the right") << "ban" << G << CH << L << false;
        QTest::newRow("own nickname with change nickname") << "nick" << H << CH << CH << true;
        // Manage nicknames covers other members; one's own name needs change nickname (67108864),
        // which M lacks in H.
        QTest::newRow("own nickname with manage nicknames only") << "nick" << H << M << M << false;
        QTest::newRow("lower member's nickname") << "nick" << G << M << L << true;
        QTest::newRow("owner's nickname") << "nick" << G << A << O << false;
        QTest::newRow("owner renames") << "nick" << G << O << M << true;
        QTest::newRow("delete own plain message") << "delete" << G << L << FlakeId(501) << true;
        // Message 500 has type 7, not 0, so being its author is not enough. M may delete it
        // through manage messages.
        QTest::newRow("delete own join message") << "delete" << G << L << FlakeId(500) << false;
        QTest::newRow("moderator deletes") << "delete" << G << M << FlakeId(500) << true;
        // L takes part in the private channel, but A wrote the message.
        QTest::newRow("delete another's DM") << "delete" << G << L << FlakeId(502) << false;
        QTest::newRow("delete unknown message") << "delete" << G << O << FlakeId(999) << false;
    }

    void memberRights()
    {
        QFETCH(QString, right);
        QFETCH(FlakeId, guild);
        QFETCH(FlakeId, actor);
        QFETCH(FlakeId, target);
        QFETCH(bool, expected);
        // A right other than kick, ban or nick goes to the message check, which takes the target
        // as a message id and does not use the guild.
        bool got = false;
        if (right == "kick")
            got = DisUtils::getUserCanRemoveOtherMemberInGuild(guild, actor, target);
        else if (right == "ban")
            got = DisUtils::getUserCanBanOtherMemberInGuild(guild, actor, target);
        else if (right == "nick")
            got = DisUtils::getUserCanChangeNickOfGuildMember(guild, actor, target);
        else
            got = DisUtils::userCanDeleteMessage(actor, target);
        QCOMPARE(got, expected);
    }

    void roleRanks()
    {
        // @everyone does not count as a role here, so a member without others gets -1, below index
        // 0.
        QCOMPARE(DisUtils::getHighestRoleFlatIndexForUserInGuild(N, G), -1);
        // The flat index counts the guild's roles from the lowest up. In G the order is 100, 113,
        // 112, 114, 111, 110, so role 113 has index 1.
        QCOMPARE(DisUtils::getHighestRoleFlatIndexForUserInGuild(L, G), 1);
        // Equal positions: the smaller id ranks higher.
        QCOMPARE(DisUtils::getHighestRoleFlatIndexForUserInGuild(M, G), 4);
        QCOMPARE(DisUtils::getHighestRoleFlatIndexForUserInGuild(A, G), 5);
        // The position is the stored number, 3 for the mod role, while its flat index is 4 because
        // role 114 shares that position.
        QCOMPARE(DisUtils::getHighestRolePositionForUserInGuild(M, G), 3);
        QCOMPARE(DisUtils::getHighestRolePositionForUserInGuild(N, G), -1);
        QVERIFY(DisUtils::getUserIsOwnerOfGuild(O, G));
        // An unknown guild has no owner, not even O, who owns both of the others.
        QVERIFY(!DisUtils::getUserIsOwnerOfGuild(O, FlakeId(999)));

        // The list starts with an entry to show that roles are appended and existing ones kept.
        QVector<FlakeId> roles{FlakeId(1)};
        DisUtils::addRolesForUserInGuild(&roles, M, H);
        DisUtils::addRolesForUserInGuild(&roles, M, G);
        // M holds roles in both guilds; each call adds those of the guild asked for, in the order
        // of the calls.
        QCOMPARE(roles, (QVector<FlakeId>{FlakeId(1), FlakeId(211), FlakeId(111)}));
        QCOMPARE(DisUtils::distinguishedUserRoleNameInGuild(M, G), QStringLiteral("mod"));
        // L does have a role, but it has colour 0, where M's has 255, and it gives no name.
        QCOMPARE(DisUtils::distinguishedUserRoleNameInGuild(L, G), QString());
    }
};

MOX_TEST_GUILESS_MAIN(TestDisPermissions)

} // namespace
} // namespace tst_dis_permissions

#include "tst_dis_permissions.moc"

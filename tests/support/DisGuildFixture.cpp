/*
 * Seeds a Discord guild into the client's own store and drives sessions on it through loopback
 * fakes. start() has to succeed first, because signing in and announcing changes use the store and
 * client it brings up. The static writers touch nothing but the store they are given. They
 * announce nothing, so a write made while the client runs needs emitChanges() afterwards.
 */
#include "DisGuildFixture.h"

#include "discord/client/DisClient.h"

#include <QtTest/QTest>

namespace {

struct User {
    FlakeId id;
    const char* name;
    const char* discrim;
};

// Banned users and the stranger need rows here too, though writeServer makes them no members.
// signInAs also looks names up in this table.
constexpr User users[] = {
    {DisGuildFixture::Owner, "owner", "0001"},
    {DisGuildFixture::Admin, "admin", "0002"},
    {DisGuildFixture::Mod, "mod", "0003"},
    {DisGuildFixture::Member, "member", "0004"},
    {DisGuildFixture::Stranger, "stranger", "0005"},
    {DisGuildFixture::SpammerBan, "spammer", "0011"},
    {DisGuildFixture::TrollBan, "troll", "0013"},
    {DisGuildFixture::RaiderBan, "raider", "0015"},
};

} // namespace

DisGuildFixture::DisGuildFixture() = default;

DisGuildFixture::~DisGuildFixture()
{
    // The store's connection closes before the accounts go, and both go before env, which the
    // accounts point to and which is destroyed last as the first member declared.
    store.reset();
    accounts.clear();
}

bool DisGuildFixture::start()
{
    // g_disClient is looked at only after env.start() has succeeded, and its path is needed below.
    if (!env.start() || !g_disClient)
        return false;
    store = std::make_unique<DisStoreFixture>(g_disClient->dbPath());
    writeServer(*store);
    return true;
}

void DisGuildFixture::writeServer(DisStoreFixture& s)
{
    for (const User& u : users)
        s.addUser(u.id, QString::fromLatin1(u.name), QString::fromLatin1(u.discrim));

    s.addGuild(Guild, QStringLiteral("Test Guild"), QString(), Owner);
    s.addRole(Guild, AdminRole, QStringLiteral("Admin"), 0xe74c3c, 5, AdminPerms);
    s.addRole(Guild, ModRole, QStringLiteral("Moderator"), 0x3498db, 4, ModPerms);
    s.addRole(Guild, SupportRole, QStringLiteral("Support"), 0, 3);
    s.addRole(Guild, ColourRole, QStringLiteral("Colour"), 0x9b59b6, 2);
    s.addRole(Guild, MutedRole, QStringLiteral("Muted"), 0, 1);
    s.addRole(Guild, Everyone, QStringLiteral("@everyone"), 0, 0, EveryonePerms);

    // The owner holds no role; only the owner id in the guild row sets this member apart.
    s.addMember(Guild, Owner);
    s.addMember(Guild, Admin, QString(), {AdminRole});
    s.addMember(Guild, Mod, QString(), {ModRole});
    s.addMember(Guild, Member);

    s.addGuildCategory(Guild, InfoCategory, QStringLiteral("Info"), 0);
    s.addGuildCategory(Guild, ChatCategory, QStringLiteral("Chat"), 1);
    // Positions restart at 0 inside each category, while the loose channels go on at 2 and 3 after
    // the categories' 0 and 1.
    s.addGuildTextChannel(Guild, RulesText, QStringLiteral("rules"), 0, InfoCategory);
    s.addGuildVoiceChannel(Guild, StageVoice, QStringLiteral("stage"), 1, InfoCategory);
    s.addGuildTextChannel(Guild, GeneralText, QStringLiteral("general"), 0, ChatCategory);
    s.addGuildVoiceChannel(Guild, LoungeVoice, QStringLiteral("lounge"), 1, ChatCategory);
    s.addGuildTextChannel(Guild, LooseText, QStringLiteral("off-topic"), 2);
    s.addGuildVoiceChannel(Guild, LooseVoice, QStringLiteral("afk"), 3);

    s.addEmoji(Guild, WaveEmoji, QStringLiteral("wave"));
    s.addEmoji(Guild, SupportEmoji, QStringLiteral("support_only"), false, false, {SupportRole});
    s.addEmoji(Guild, AnimatedEmoji, QStringLiteral("party_blob"), false, true);
    s.addEmoji(Guild, ManagedEmoji, QStringLiteral("sub_hype"), true);

    s.addBan(Guild, SpammerBan, QStringLiteral("spam"));
    s.addBan(Guild, TrollBan);
    s.addBan(Guild, RaiderBan, QStringLiteral("raided #general"));
}

// Writes no user rows, so Mod is a known user only if writeServer ran on the same store.
void DisGuildFixture::writeFlatGuild(DisStoreFixture& s)
{
    s.addGuild(FlatGuild, QStringLiteral("Flat Guild"), QString(), Mod);
    s.addRole(FlatGuild, FlatGuild, QStringLiteral("@everyone"), 0, 0, EveryonePerms);
    s.addMember(FlatGuild, Mod);
    for (int i = 0; i < 4; ++i)
        s.addGuildTextChannel(FlatGuild, FlatText[i], QStringLiteral("t%1").arg(i + 1), 0);
}

bool DisGuildFixture::signInAs(FlakeId user)
{
    auto account = std::make_unique<DisTestAccount>(&env);
    if (!account->signIn(user, QStringLiteral("guild-fixture-token-%1").arg(user.value())))
        return false;
    // Kept only after a successful sign-in; a failed account is destroyed on return.
    accounts.push_back(std::move(account));
    // READY names the user after the rig; give the fixture's name back.
    for (const User& u : users) {
        if (u.id == user) {
            store->addUser(u.id, QString::fromLatin1(u.name), QString::fromLatin1(u.discrim));
            // Announced after the write, so a listener that reads the store finds the restored
            // name.
            emitChanges(DisChangeBuilder().add(DisChange::UserChanged, user));
        }
    }
    return true;
}

bool DisGuildFixture::syncRequests(FlakeId user)
{
    const QByteArray path = "/api/v6/guilds/7999/members/1";
    // Counted before sending, so earlier calls do not satisfy the wait: after two of them it waits
    // for a third. The path must name the same ids as the call below.
    const int before = http().requestCount(path);
    g_disClient->removeMemberFromGuild(user, FlakeId(7999), FlakeId(1));
    return QTest::qWaitFor([&] { return http().requestCount(path) > before; }, 5000);
}

void DisGuildFixture::emitChanges(const DisChanges& changes)
{
    emit g_disClient->disChanges(changes);
}

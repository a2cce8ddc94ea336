#pragma once

#include "DisStoreFixture.h"
#include "DisTestAccount.h"
#include "DisTestEnv.h"

#include "core/FlakeId.h"

#include <memory>
#include <vector>

struct DisChanges;

// One server to administer, in the Discord client's store, with the Discord
// globals on loopback fakes:
//
//   DisGuildFixture f;
//   QVERIFY(f.start());              // globals, store rows
//   QVERIFY(f.signInAs(f.Mod));       // a session of mod#0003: requests work
//   ... act ...
//   QCOMPARE(f.http().requestCount("/api/v6/guilds/7000/bans/4004"), 1);
//
// "Test Guild" (owner#0001) has, from the top, the roles Admin
// (Administrator), Moderator (Manage Roles, Kick, Ban, Manage Channels),
// Support, Colour, Muted and @everyone. admin#0002 holds Admin, mod#0003
// Moderator, member#0004 nothing. Channels: categories "Info" (text "rules",
// voice "stage") and "Chat" (text "general", voice "lounge"), and outside
// them the text "off-topic" and the voice "afk". stranger#0005 is a stored
// user who is no member. Banned: spammer#0011 ("spam"), troll#0013 (no
// reason) and raider#0015 ("raided #general"). Custom emoji: "wave" (open
// to the guild), "support_only" (restricted to Support), "party_blob"
// (animated) and "sub_hype" (managed by an integration).
class DisGuildFixture {
public:
    static constexpr FlakeId Guild{7000};
    static constexpr FlakeId Everyone{7000};

    static constexpr FlakeId Owner{4001};
    static constexpr FlakeId Admin{4002};
    static constexpr FlakeId Mod{4003};
    static constexpr FlakeId Member{4004};
    static constexpr FlakeId Stranger{4005};
    static constexpr FlakeId SpammerBan{4011};
    static constexpr FlakeId TrollBan{4013};
    static constexpr FlakeId RaiderBan{4015};

    static constexpr FlakeId AdminRole{7101};
    static constexpr FlakeId ModRole{7102};
    static constexpr FlakeId SupportRole{7103};
    static constexpr FlakeId ColourRole{7104};
    static constexpr FlakeId MutedRole{7105};

    // Emoji ids carry creation times in late 2020.
    static constexpr FlakeId WaveEmoji{790000000000007301};
    static constexpr FlakeId SupportEmoji{790000000000007302};
    static constexpr FlakeId AnimatedEmoji{790000000000007303};
    static constexpr FlakeId ManagedEmoji{790000000000007304};

    static constexpr FlakeId InfoCategory{7201};
    static constexpr FlakeId ChatCategory{7202};
    static constexpr FlakeId RulesText{7211};
    static constexpr FlakeId StageVoice{7212};
    static constexpr FlakeId GeneralText{7221};
    static constexpr FlakeId LoungeVoice{7222};
    static constexpr FlakeId LooseText{7231};
    static constexpr FlakeId LooseVoice{7232};

    // "Flat Guild" (owned by mod#0003): only the loose text channels t1-t4,
    // all stored at position 0. Written by writeFlatGuild alone.
    static constexpr FlakeId FlatGuild{7700};
    static constexpr FlakeId FlatText[4] = {FlakeId(7711), FlakeId(7712), FlakeId(7713), FlakeId(7714)};

    static constexpr quint32 EveryonePerms = 0x400 | 0x800 | 0x10000 | 0x40 | 0x100000 | 0x200000;
    static constexpr quint32 AdminPerms = 0x8;
    static constexpr quint32 ModPerms = 0x10000000 | 0x2 | 0x4 | 0x10 | 0x40000000;

    DisGuildFixture();
    ~DisGuildFixture();

    // Makes the globals and writes the server.
    bool start();
    // Writes the server into a store, for callers with globals of their own.
    static void writeServer(DisStoreFixture& store);
    static void writeFlatGuild(DisStoreFixture& store);
    // Signs `user` in through the loopback fakes. The manager connects one
    // account at a time: once per fixture.
    bool signInAs(FlakeId user);
    // Sends a request of its own as `user` (DELETE …/guilds/7999/members/1)
    // and waits for it, so that what was sent before has arrived too.
    bool syncRequests(FlakeId user);
    // Delivers a change set as the client does after storing changes.
    void emitChanges(const DisChanges& changes);

    LoopbackHttpServer& http() { return env.rig.http; }

    DisTestEnv env;
    std::unique_ptr<DisStoreFixture> store;
    std::vector<std::unique_ptr<DisTestAccount>> accounts;
};

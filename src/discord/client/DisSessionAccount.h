#pragma once

// The account-wide gateway events: READY's store work, the user's settings
// events and guild synchronisation. Handlers run on the worker thread.

#include "core/FlakeId.h"
#include "discord/client/DisChange.h"
#include "discord/client/Dread.h"

#include <QtCore/QSet>
#include <QtCore/QVector>

struct DisDbPrepared;
class DisSessionWorker;

namespace DisClientImpl {

// What READY's store work found, for the steps the GUI thread runs after it.
struct ReadyStoreResult {
    QSet<FlakeId> largeGuildIds;
    // Guilds READY lists as unavailable: away until their GUILD_CREATE.
    QSet<FlakeId> awayGuilds;
    QSet<FlakeId> presentGuilds;
    QVector<FlakeId> unreadChannels;
    // A bot account: everything written was rolled back.
    bool refusedBot = false;
    bool hasName = false;
    Dread::VString userName;
    Dread::VString discrim;
    Dread::VString avatar;
};

// A guild counts as large from this many members on; large guilds are never
// synchronised.
constexpr int LargeGuildMemberCount = 4000;

// The whole account from READY's "d" into the store in one transaction, from
// the begin to the commit. `user` is d's "user" map and `ownUserId` its id.
void writeReadyToStore(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap d, Dread::VMap user, FlakeId ownUserId,
    ReadyStoreResult* out);

// Posts the change set to the worker's session, which emits it on its client.
void postChanges(DisSessionWorker* worker, const DisChanges& changes);
DisChanges allChangedSet();

void handleUserSettingsUpdate(DisSessionWorker* worker, const Dread::Ctx* ctx, Dread::VMap d);
void handleUserGuildSettingsUpdate(DisSessionWorker* worker, const Dread::Ctx* ctx, Dread::VMap d);
void handleGuildSync(DisSessionWorker* worker, const Dread::Ctx* ctx, Dread::VMap d);

}

#pragma once

// Presence and typing: the own status sent to the gateway, the batched
// PRESENCE_UPDATE and TYPING_START events, and the typing notices sent while
// the user types.

#include "core/FlakeId.h"
#include "discord/client/DisDb.h"
#include "discord/client/Dread.h"

#include <QtCore/QString>

class DisSession;
class DisSessionWorker;

namespace DisClientImpl {

// "invisible", "idle", "dnd", "online"; empty for unknown and anything else.
QString statusCodeToOutgoingString(DisUserStatusCode status);

// Gateway events (worker thread). Both only fill their batch.
void handlePresenceUpdate(DisSessionWorker* worker, const Dread::Ctx* ctx, Dread::VMap d);
void handleTypingStart(DisSessionWorker* worker, const Dread::Ctx* ctx, Dread::VMap d);

// The REST typing notice for `channelId`; nothing for a null id. GUI thread.
void sendTypingData(DisSession* session, FlakeId channelId);
// The re-send check when the session's typing timer fires. GUI thread.
void typingTimerTimeout(DisSession* session);

}

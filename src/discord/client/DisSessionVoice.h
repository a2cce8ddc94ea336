#pragma once

// Voice states, private calls and voice channel joins: the voice_state rows
// kept in step with the gateway, and the session's half of joining voice.

#include "core/FlakeId.h"
#include "discord/client/Dread.h"
#include "voice/DisVoiceLineOps.h"

class DisSession;
class DisSessionWorker;
struct DisDbPrepared;

// One voice-state map into voice_state: nothing without a string "session_id"
// and a readable "user_id". Worker thread; opens no transaction.
void updateVoiceStateWithMap(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap state, FlakeId guildId);
// The row itself; a null channel deletes the voice session's row.
void updateVoiceState(DisDbPrepared& prep, FlakeId userId, Dread::VString sessionId, FlakeId guildId, FlakeId channelId,
    bool deaf, bool mute, bool selfDeaf, bool selfMute);

namespace DisClientImpl {

// False when "session_id" is not a string or "user_id" is unreadable.
bool dmapToOwnUserVoiceStateUpdateParams(OwnUserVoiceStateUpdateParams* out, const Dread::Ctx* ctx, Dread::VMap state,
    FlakeId guildId);

// Gateway events (worker thread).
void handleVoiceStateUpdate(DisSessionWorker* worker, const Dread::Ctx* ctx, Dread::VMap d);
void handleVoiceServerUpdate(DisSessionWorker* worker, const Dread::Ctx* ctx, Dread::VMap d);
void handleCallCreate(DisSessionWorker* worker, const Dread::Ctx* ctx, Dread::VMap d);
void handleCallDelete(DisSessionWorker* worker, const Dread::Ctx* ctx, Dread::VMap d);

// Joining and leaving (GUI thread).
void sessionConnectToVoiceChannel(DisSession* session, FlakeId channelId);
void sessionDisconnectFromVoiceChannel(DisSession* session, FlakeId channelId);

}

#pragma once

// The gateway events that change the store: guilds, channels, members, roles,
// emoji, bans, recipients, relationships and messages. Each handler writes on
// the worker thread through the store-side logic and posts what it changed to
// the session, which announces it on the GUI thread.

#include "discord/client/Dread.h"

class DisSession;
class DisSessionWorker;
struct DisStoreAnnouncement;

namespace DisClientImpl {

void handleGuildCreate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleGuildUpdate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleGuildDelete(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleGuildMemberAdd(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleGuildMemberUpdate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleGuildMemberRemove(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleGuildBanAdd(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleGuildBanRemove(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleGuildRoleCreate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleGuildRoleUpdate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleGuildRoleDelete(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleGuildEmojisUpdate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleChannelCreate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleChannelUpdate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleChannelDelete(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleChannelRecipientAdd(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleChannelRecipientRemove(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleRelationshipAdd(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleRelationshipRemove(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleMessageCreate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleMessageUpdate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleMessageDelete(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleMessageDeleteBulk(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleMessageAck(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleMessageReactionAdd(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);
void handleMessageReactionRemove(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d);

// Posts `a` to the worker's session unless it is empty; the session's client
// announces it on the GUI thread (see announceStoreChange).
void postStoreAnnouncement(DisSessionWorker* w, DisStoreAnnouncement a);
// GUI thread: directMessageChannelCreated, then messageCreated (the own echo
// retiring its pending message first), messageAckReceived, and disChanges.
void announceStoreChange(DisSession* s, const DisStoreAnnouncement& a);

}

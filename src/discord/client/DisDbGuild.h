#pragma once

// Writers of guild snapshots and their parts. They run on the thread that owns
// the statement set, open no transactions and announce nothing.

#include "core/FlakeId.h"
#include "discord/client/Dread.h"

struct DisDbPrepared;

// The whole guild object: row, members, presences, voice states, roles,
// channels and custom emoji. Nothing without a readable "id".
void updateWithGuildJson(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap guild);
// Membership with nickname, the user when new, and added role assignments.
void updateWithGuildMember(DisDbPrepared& prep, FlakeId guild, const Dread::Ctx* ctx, Dread::VMap member);
void updateWithGuildRole(DisDbPrepared& prep, FlakeId guild, const Dread::Ctx* ctx, Dread::VMap role);
// Kind row, permission overwrites (replaced as a whole) and the channel row;
// true when the channel's row went in, naming the guild.
bool updateAddGuildChannelJson(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap channel, FlakeId guild);
// Replaces the guild's custom emoji as a whole.
void updateWithGuildEmojis(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VList emojis, FlakeId guild);

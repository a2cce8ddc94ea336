#pragma once

// Writers of the own user's guild order and per-guild notification settings.
// They run on the thread that owns the statement set and open no transactions.

#include "core/FlakeId.h"
#include "discord/client/Dread.h"

struct DisDbPrepared;

// Replaces the user's guild order as a whole; entries that are no ids are
// skipped without taking a position.
void updateUserGuildPositions(DisDbPrepared& prep, FlakeId userId, const Dread::Ctx* ctx, Dread::VList guildIds);
// One guild's settings and its channel overrides, replaced as a whole; an
// object missing a required field writes nothing.
void updateUserGuildSettings(DisDbPrepared& prep, FlakeId userId, const Dread::Ctx* ctx, Dread::VMap settings);

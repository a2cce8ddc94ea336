#pragma once

// Writers of private channels and of the own user's relationships. They run on
// the thread that owns the statement set and open no transactions.

#include "core/FlakeId.h"
#include "discord/client/Dread.h"

struct DisDbPrepared;

// One-to-one (type 1) and group (type 3) channels with their participants and
// recipients' user rows; other types write nothing.
void updateWithPrivateChannelData(DisDbPrepared& prep, const Dread::Ctx* ctx, FlakeId ownUserId, Dread::VMap channel);

void clearUserRelationships(DisDbPrepared& prep, FlakeId ownUserId);
void removeUserRelationship(DisDbPrepared& prep, FlakeId ownUserId, FlakeId otherUserId);
// The relationship row, then the embedded user when it is complete.
void updateUserRelationship(DisDbPrepared& prep, FlakeId ownUserId, const Dread::Ctx* ctx, Dread::VMap relationship);

/*
 * Writes the account's guild order and per-guild notification settings from gateway events to the
 * store, on the worker, then posts a change item so that listeners reload them.
 */
#include "discord/client/DisDbPrepared.h"
#include "discord/client/DisDbSettings.h"
#include "discord/client/DisSession.h"
#include "discord/client/DisSessionAccount.h"

#include "core/MoxSql.h"

void DisClientImpl::handleUserSettingsUpdate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d)
{
    DisDbPrepared& prep = *w->prepared;
    MoxSql::beginImmediateTransaction(prep.db);
    // Without the key the order stays; an empty list arrives as nil and
    // clears it.
    if (const Dread::Val* v = Dread::findVal(ctx, d, "guild_positions")) {
        // A value that is neither a list nor nil leaves the stored order alone.
        Dread::VList positions;
        if (Dread::as(v, &positions))
            updateUserGuildPositions(prep, w->userId, ctx, positions);
        else if (v->type == Dread::TNil)
            updateUserGuildPositions(prep, w->userId, ctx, Dread::emptyList);
    }
    MoxSql::endTransaction(prep.db);
    // Posted after the transaction has ended, and even when the event carried no positions.
    DisChanges changes;
    DisChange::addChange(&changes, DisChange::GuildPositionsChanged)->id0 = w->userId;
    postChanges(w, changes);
}

void DisClientImpl::handleUserGuildSettingsUpdate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d)
{
    updateUserGuildSettings(*w->prepared, w->userId, ctx, d);
    FlakeId guild;
    // The settings are already written by now; without a guild id there is just no guild to name
    // in an announcement.
    if (!Dread::find(ctx, d, "guild_id", &guild))
        return;
    DisChanges changes;
    DisChange::Item* it = DisChange::addChange(&changes, DisChange::GuildNotificationSettingsChanged);
    it->id0 = w->userId;
    it->id1 = guild;
    postChanges(w, changes);
}

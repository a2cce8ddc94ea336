/*
 * Writes the own user's guild order and one guild's notification settings, each by clearing the
 * old rows and inserting the new ones. Between the delete and the last insert the stored list is
 * incomplete, so whether others see it whole depends on a transaction held by the caller. Bad list
 * entries are skipped one by one and do not stop the rest.
 */
#include "discord/client/DisDbSettings.h"

#include "discord/client/DisDbPrepared.h"

void updateUserGuildPositions(DisDbPrepared& prep, FlakeId userId, const Dread::Ctx* ctx, Dread::VList guildIds)
{
    {
        // Clearing first drops guilds that are no longer in the list. An empty list therefore
        // leaves the user with no stored order.
        MoxStmt del(prep.db, "\n            delete from user_guild_position\n            where user_id = ?\n        ");
        del.bind(1, userId);
        del.step();
    }
    MoxStmt ins(prep.db,
        "\n    replace into user_guild_position\n    (user_id, guild_id, position)\n    values (?, ?, ?)\n    ");
    int position = 0;
    for (quint32 i = 0; i < guildIds.count; ++i) {
        FlakeId guild;
        if (!Dread::as(Dread::listItem(ctx, guildIds, i), &guild))
            continue;
        ins.bind(1, userId);
        ins.bind(2, guild);
        // The counter moves only for an entry that is an id, so positions have no gaps: a list of
        // A, a non-id and B stores A at 0 and B at 1.
        ins.bind(3, position++);
        ins.step();
        ins.reset();
    }
}

void updateUserGuildSettings(DisDbPrepared& prep, FlakeId userId, const Dread::Ctx* ctx, Dread::VMap settings)
{
    FlakeId guild;
    int notifications = 0;
    bool mobilePush = false;
    bool muted = false;
    bool suppressEveryone = false;
    if (!Dread::find(ctx, settings, "guild_id", &guild)
        || !Dread::find(ctx, settings, "message_notifications", &notifications)
        || !Dread::find(ctx, settings, "mobile_push", &mobilePush) || !Dread::find(ctx, settings, "muted", &muted)
        || !Dread::find(ctx, settings, "suppress_everyone", &suppressEveryone))
        return;
    {
        MoxStmt s(prep.db,
            "\n        insert or replace into user_guild_setting\n        (user_id, guild_id, message_notifications, "
            "mobile_push, muted, suppress_everyone)\n        values\n        (?, ?, ?, ?, ?, ?)\n    ");
        s.bind(1, userId);
        s.bind(2, guild);
        s.bind(3, notifications);
        s.bind(4, mobilePush);
        s.bind(5, muted);
        s.bind(6, suppressEveryone);
        s.step();
    }
    {
        // Runs before the override list is looked up, so a payload without one counts as having
        // none: the return below leaves the guild with no stored overrides.
        MoxStmt s(prep.db,
            "\n        delete from user_guild_setting_channel_override\n        where user_id = ? and guild_id = ?\n    ");
        s.bind(1, userId);
        s.bind(2, guild);
        s.step();
    }
    Dread::VList overrides;
    if (!Dread::find(ctx, settings, "channel_overrides", &overrides))
        return;
    // A list that names a channel twice would make a plain insert fail, and a
    // failed insert ends the program; the later entry wins instead.
    MoxStmt s(prep.db,
        "\n            insert or replace into user_guild_setting_channel_override\n            (user_id, guild_id, "
        "channel_id, message_notifications, muted)\n            values\n            (?, ?, ?, ?, ?)\n        ");
    for (quint32 i = 0; i < overrides.count; ++i) {
        Dread::VMap o;
        FlakeId channel;
        int level = 0;
        bool channelMuted = false;
        // A skipped entry does not fall back to its earlier value, as the delete above has already
        // removed that row.
        if (!Dread::as(Dread::listItem(ctx, overrides, i), &o) || !Dread::find(ctx, o, "channel_id", &channel)
            || !Dread::find(ctx, o, "message_notifications", &level) || !Dread::find(ctx, o, "muted", &channelMuted))
            continue;
        s.bind(1, userId);
        s.bind(2, guild);
        s.bind(3, channel);
        s.bind(4, level);
        s.bind(5, channelMuted);
        s.step();
        // Needed before the next round can bind; the bindings themselves would survive it, but all
        // five are set again anyway.
        s.reset();
    }
}

// The numbers the sidebar's group and row badges show, summed from the
// services' counts; painting and the visuals only read them.

#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"

namespace MoxSbar {

// ---- Slack ----

qint32 skWorldGroupBadge(const SkSharedUnreads& unreads)
{
    return qint32(unreads.normalCount + unreads.dmCount + unreads.threadsCount);
}

qint32 skAllThreadsBadge(const SkSharedUnreads& unreads, bool* plus)
{
    const qint32 n = qint32(unreads.threadsCount);
    // A mention among threads that count nothing still needs a badge.
    if (n == 0 && unreads.threadsMention()) {
        *plus = true;
        return 1;
    }
    return n;
}

qint32 skGroupButtonBadge(const SkSharedUnreads& unreads, uint32_t kind)
{
    return qint32(kind == Sk_ChansGroupButton ? unreads.normalCount : unreads.dmCount);
}

// ---- Discord: channels with unreads, not messages ----

int discordGuildDirectoryUnreadCount(const MoxSbarView* view, const GuildDirectory& dir)
{
    const ViewPriv* d = view->priv();
    int n = 0;
    if (dir.textFolder != NoItem && view->itemExists(dir.textFolder)) {
        for (int c = view->firstChild(dir.textFolder); c >= 0; c = view->nextSibling(uint32_t(c))) {
            const Info* i = d->info(uint32_t(c));
            if (i && i->kind == DiscordGuildTextChannel && discordChannelUnreadCount(i->flake(0)) >= 1)
                ++n;
        }
    }
    if (dir.categoryFolder != NoItem && view->itemExists(dir.categoryFolder)) {
        for (int c = view->firstChild(dir.categoryFolder); c >= 0; c = view->nextSibling(uint32_t(c))) {
            const Info* i = d->info(uint32_t(c));
            if (i && i->kind == DiscordGuildChannelCategory)
                n += discordGuildDirectoryUnreadCount(view, i->dir(2));
        }
    }
    return n;
}

int discordGuildUnreadCount(const MoxSbarView* view, FlakeId guild)
{
    const ViewPriv* d = view->priv();
    const Info* gi = d->info(d->guildItems.value(guild, NoItem));
    return gi && gi->kind == DiscordGuild ? discordGuildDirectoryUnreadCount(view, gi->dir(3)) : 0;
}

int discordPrivsGroupUnreadCount(const MoxSbarView* view, FlakeId user)
{
    const ViewPriv* d = view->priv();
    int n = 0;
    for (int c = discordPrivsGroupFirstChanItem(view, user); c >= 0; c = view->nextSibling(uint32_t(c))) {
        const Info* ci = d->info(uint32_t(c));
        if (ci && ci->kind == DiscordPrivChannel && discordChannelUnreadCount(ci->flake(2)) >= 1)
            ++n;
    }
    return n;
}

} // namespace MoxSbar

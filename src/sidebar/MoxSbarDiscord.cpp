// The Discord section: rows of the active account's conversations and
// servers, and the handlers that keep them current.

#include "discord/client/DisChange.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"

namespace MoxSbar {

void queryAndCreateDiscordItems(MoxSbarView*) {}
void disChanges(MoxSbarView*, const DisChanges&) {}
void disChanUnreadCountersChanged(MoxSbarView*, const QHash<FlakeId, int>&) {}
void disMutedChannelsChanged(MoxSbarView*) {}
void disGuildIconPresented(MoxSbarView*, FlakeId, int, const SharedImage&) {}
void disAvatarPresented(MoxSbarView*, const FlakeId&, int, const SharedImage&) {}
void updateAnyVisiblePlaylistItemsHavingDiscordContent(MoxSbarView*) {}
bool updatePlaylistDiscordTextChannelVisData(MoxSbarView*, Vis_PL_DiscordTextChannel*) { return false; }

// Unread counts and mutes come from the Discord manager once it keeps them.
int discordChannelUnreadCount(FlakeId)
{
    return 0;
}

bool discordChannelMuted(FlakeId)
{
    return false;
}

} // namespace MoxSbar

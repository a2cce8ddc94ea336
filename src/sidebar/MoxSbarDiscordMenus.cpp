// Context menus of the Discord section.

#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"

#include <QtWidgets/QMenu>

namespace MoxSbar {

void discordSectionContextMenu(MoxSbarView*, const QPoint&) {}
void disGuildContextMenu(MoxSbarView*, const QPoint&, Vis_DiscordGuild*) {}
void addDisGuildTextChannelMenuItems(MoxSbarView*, QMenu*, FlakeId) {}
void addDisGuildVoiceChannelMenuItems(MoxSbarView*, QMenu*, FlakeId) {}
void addDisPrivChannelMenuItems(MoxSbarView*, QMenu*, FlakeId, FlakeId, FlakeId) {}

} // namespace MoxSbar

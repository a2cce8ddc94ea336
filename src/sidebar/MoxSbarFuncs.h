#pragma once

// Free functions of the sidebar; the view always comes first.

#include "sidebar/MoxSbarTypes.h"

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QVector>

class LitItemView;
class QAction;
class QWidget;
class QMenu;
class QMouseEvent;
class QPainter;
class QRegion;
struct DisChanges;
struct LitVisibleItem;
enum class DisManagerChannelMuteChangeType : int;
namespace MoxPlaylist {
struct PlaylistsChanges;
}

namespace MoxSbar {

// ---- View and item tree ----
// A record of the given kind with every word 0.
inline Info kindInfo(uint32_t kind)
{
    Info i;
    i.kind = kind;
    return i;
}
void createInitialItemsAndStyles(MoxSbarView* view);
void setStyleHeights(MoxSbarView* view);
void updateStyleFromPrefs(MoxSbarView* view);
void preferencesChanged(MoxSbarView* view);
Vis_Base* createVisibleData(MoxSbarView* view, uint32_t item);
void hiddenAndShown(QVector<uint32_t>* hidden, QVector<uint32_t>* shown, const VisDataMap& map,
    const QVector<LitVisibleItem>& visible);
void deleteItemWithVis(MoxSbarView* view, uint32_t item);
void reorderItems(LitItemView* view, const uint32_t* ids, int count);
QRect headerRectForVisibleItem(const MoxSbarView* view, uint32_t item);
void markItemHeaderDirty(MoxSbarView* view, uint32_t item);
void repaintRow(MoxSbarView* view, uint32_t item);
uint32_t setupAsFatGroup(MoxSbarView* view, uint32_t item, bool expanded);
bool isFatGroupCollapsed(const MoxSbarView* view, uint32_t item, FatGroupItemInfo content);
void setFatGroupCollapsed(MoxSbarView* view, uint32_t item, FatGroupItemInfo content, bool collapsed);
void toggleFatGroupCollapsed(MoxSbarView* view, uint32_t item, FatGroupItemInfo content);
void toggleSectionCollapsed(MoxSbarView* view, uint32_t item, SectionData content);
bool isCategoryCollapsed(const MoxSbarView* view, uint32_t category);
void setCategoryCollapsed(MoxSbarView* view, uint32_t category, bool collapsed);
void toggleCategoryCollapsed(MoxSbarView* view, uint32_t category);
bool skIsSubExpanded(const MoxSbarView* view, uint32_t button, uint32_t sub);
void skToggleSubGroupExpanded(MoxSbarView* view, uint32_t button, uint32_t sub);
uint32_t parentGuildItemOfItem(const MoxSbarView* view, uint32_t item);
FlakeId parentCategoryOfItem(const MoxSbarView* view, uint32_t item);
int categoryIndentationLevels(const MoxSbarView* view, uint32_t item);
void setActiveSource(MoxSbarView* view, const MoxNavLoc& loc);
MoxNavLoc skPlistToNavLoc(const Vis_PL_SlackChannel* vis);
void handleMouseClickEvent(MoxSbarView* view, QMouseEvent* e);
void handleContextMenuRequested(MoxSbarView* view, const QPoint& point);
void playPressedAnim(MoxSbarView* view, uint32_t item);
Vis_Section* createVisSection(MoxSbarView* view, const QString& title, const SharedImage& icon);
void notifsCountChanged(MoxSbarView* view);
void activeDisUserChanged(MoxSbarView* view, const FlakeId& user);
// The row that shows a location, or NoItem.
uint32_t rowOfNavLoc(const MoxSbarView* view, const MoxNavLoc& loc);
// Creates an item with its record (and grows infos).
uint32_t createItemWithInfo(MoxSbarView* view, const Info& info);
void setItemInfo(MoxSbarView* view, uint32_t item, const Info& info);

// ---- Bookmarks section ----
void createAnyPlaylistItems(MoxSbarView* view);
void moxPlaylistsChanged(MoxSbarView* view, const MoxPlaylist::PlaylistsChanges& changes);
void moxPlaylistSectionContextMenu(MoxSbarView* view, const QPoint& point);
void moxPlaylistContextMenu(MoxSbarView* view, const QPoint& point, qint32 folder);
void moxPlaylistEntryContextMenu(MoxSbarView* view, const QPoint& point, qint32 folder, Vis_PL_Base* vis, qint32 index);
bool findPlaylistIdForEntryItem(const MoxSbarView* view, uint32_t item, qint32* folder);
void repopulatePlaylistEntries(MoxSbarView* view, qint32 folder);
void deletePlaylistItem(MoxSbarView* view, qint32 folder);
QAction* createRemoveFromPlaylistAction(MoxSbarView* view, QWidget* parent, qint32 folder, const MoxNavLoc& loc,
    int index);
void addMoveWithinPlaylistActions(MoxSbarView* view, QMenu* menu, qint32 folder, const MoxNavLoc& loc, int index);
// The menus' contents, apart from popping them up.
void fillPlaylistEntryMenu(MoxSbarView* view, QMenu* menu, qint32 folder, Vis_PL_Base* vis, qint32 index);
void fillPlaylistMenu(MoxSbarView* view, QMenu* menu, qint32 folder);
void fillPlaylistSectionMenu(MoxSbarView* view, QMenu* menu);
// A folder's name for a menu text: "Unknown Folder" when unnamed, "&" doubled.
QString menuSafeFolderName(int folder);
// The visual of a bookmark folder or entry.
Vis_Base* createPlaylistVisibleData(MoxSbarView* view, uint32_t item, const Info& info);

// ---- Discord section ----
void queryAndCreateDiscordItems(MoxSbarView* view);
GuildDirectory createAndInsertDirectoryItems(MoxSbarView* view, uint32_t parent, uint32_t owner);
void sortDiscordGuildsAsUser(MoxSbarView* view, FlakeId user);
void sortPrivateChans(MoxSbarView* view, FlakeId user);
void sortGuildChannels(MoxSbarView* view, ChanSortType type, FlakeId guild, FlakeId parent);
void deleteGuildChannelItemAndVis(MoxSbarView* view, FlakeId channel);
void deleteGuildCategoryItemAndVis(MoxSbarView* view, FlakeId category);
void deleteGuildItemAndVis(MoxSbarView* view, FlakeId guild);
void createOrRemoveDiscordVoiceUserItems(MoxSbarView* view);
void updateVisibleDiscordUserItems(MoxSbarView* view);
void updateDiscordVoiceChannelUnreadMarks(MoxSbarView* view);
void updateDiscordPrivChanUserStatuses(MoxSbarView* view);
int findDiscordGuildChannelVoiceUserItem(const MoxSbarView* view, FlakeId user, FlakeId channel);
void disChanges(MoxSbarView* view, const DisChanges& changes);
void disChanUnreadCountersChanged(MoxSbarView* view, const QHash<FlakeId, int>& counts);
void disMutedChannelsChanged(MoxSbarView* view);
void disGuildIconPresented(MoxSbarView* view, FlakeId guild, int size, const SharedImage& image);
void disAvatarPresented(MoxSbarView* view, const FlakeId& user, int size, const SharedImage& image);
void updateAnyVisiblePlaylistItemsHavingDiscordContent(MoxSbarView* view);
bool updatePlaylistDiscordTextChannelVisData(MoxSbarView* view, Vis_PL_DiscordTextChannel* vis);
int discordChannelUnreadCount(FlakeId channel);
bool discordChannelMuted(FlakeId channel);
int discordPrivsGroupFirstChanItem(const MoxSbarView* view, FlakeId user);
int discordVoiceChannelUserCount(MoxSbarView* view, FlakeId channel);
bool findPrivChanDataStuff(ViewPriv* priv, int imageSize, FlakeId channel, FlakeId ownUser, QString* name,
    FlakeId* partner, DisUserStatusCode* status, SharedImage* image);
void discordSectionContextMenu(MoxSbarView* view, const QPoint& point);
void disGuildContextMenu(MoxSbarView* view, const QPoint& point, Vis_DiscordGuild* vis);
void addDisGuildTextChannelMenuItems(MoxSbarView* view, QMenu* menu, FlakeId channel);
void addDisGuildVoiceChannelMenuItems(MoxSbarView* view, QMenu* menu, FlakeId channel);
void addDisPrivChannelMenuItems(MoxSbarView* view, QMenu* menu, FlakeId channel, FlakeId account, FlakeId otherParty);
QAction* addOpenDisChannelInNewTabAction(MoxSbarView* view, QMenu* menu, FlakeId channel);
void addDisAnyChannelMenuItems(MoxSbarView* view, QMenu* menu, FlakeId channel);

// ---- Badge numbers ----
// Slack: the world group's sum, the threads row's count (a lone mention shows
// as 1 with a plus, setting *plus) and a channels or conversations button's.
qint32 skWorldGroupBadge(const SkSharedUnreads& unreads);
qint32 skAllThreadsBadge(const SkSharedUnreads& unreads, bool* plus);
qint32 skGroupButtonBadge(const SkSharedUnreads& unreads, uint32_t kind);
// Discord: how many channels have unreads in a server's folders (and their
// categories), a server row and an account's conversations.
int discordGuildDirectoryUnreadCount(const MoxSbarView* view, const GuildDirectory& dir);
int discordGuildUnreadCount(const MoxSbarView* view, FlakeId guild);
int discordPrivsGroupUnreadCount(const MoxSbarView* view, FlakeId user);

// ---- Add-bookmark menu ----
// Asks for a folder name: trimmed, at most 512 characters, "Unnamed Folder"
// when blank; ok is false when cancelled.
QString getNewPlaylistName(QWidget* parent, const QString& title, bool* ok);
QMenu* createAddToPlaylistsMenu(MoxSbarView* view, QWidget* parent, const MoxNavLoc& loc);

// ---- Slack section ----
void skWorldsChanged(MoxSbarView* view);
void skWorldDbChanged(SkWorldData* w, const Sk::DbConnRef& conn);
void skAddRemoveChans(SkWorldData* w, SkAddRemChansResult* result);
void skAddRemoveChansAndUpdateVisTopLevelCounters(SkWorldData* w);
void skCueBundle(SkWorldData* w, const Sk::Cue::Bundle& bundle);
void skWorldObsChanged(SkWorldData* w, Sk::Obs::World::Props props);
void skWorldSectUserObsChanged(MoxSbarView* view, SkWorld world, const Sk::Obs::User::Props& props, bool avatar);
void skWorldSectTeamObsChanged(MoxSbarView* view, SkWorld world, Sk::Obs::Team::Props props, bool icon);
void skUpdateWorldTitle(MoxSbarView* view, SkWorldData* w, Vis_Sk_WorldGroup* vis);
void skDmChanObsChanged(MoxSbarView* view, uint32_t item, SkWorld world, SkId channel, Sk::Obs::Chan::Props props);
QSharedPointer<SkSharedUnreads> skGetOrMakeSharedUnreads(const QSharedPointer<SkWorldData>& w);
// The changed flags: 1 channels, 2 conversations, 4 threads.
quint8 skSharedUnreadsUpdateCountsFromProps(SkSharedUnreads* counters, Sk::Relay::TopLevelUnreads::Props props);
void skSharedUnreadsUpdateAndMarkRepaint(SkSharedUnreads* counters, Sk::Relay::TopLevelUnreads::Props props);
unsigned skCountNormUnreadItems(MoxSbarView* view, const Sk::Relay::TopLevelUnreads& relay, uint32_t list);
int skCountDmUnreadItems(MoxSbarView* view, const Sk::Relay::TopLevelUnreads& relay, uint32_t list);
// The visual of a Slack row (kinds 15 to 20); null without the world's record.
Vis_Base* createSkVisibleData(MoxSbarView* view, uint32_t item, const Info& info);
// A bookmark entry's visual for a Slack channel (thread 0) or thread.
Vis_PL_SlackChannel* createVisPlistSlackChannel(MoxSbarView* view, uint32_t item, SkWorld world, SkId channel,
    SkTs thread);
Vis_PL_SlackChannel* skGetVisPlistChan(MoxSbarView* view, uint32_t item);
// A Slack channel or bookmark row's text: the model hands out a channel's
// bare name, the row shows its "#". A channel row without a name shows
// nothing, a bookmark the unknown-name text.
QString skChanRowText(const Sk::Obs::Chan& chan);
QString skPlistChanRowText(const Sk::Obs::Chan& chan);
void skPlistVisSetFromWorldObs(MoxSbarView* view, Vis_PL_SlackChannel* entry);
void skPlistVisSetFromChanObs(MoxSbarView* view, Vis_PL_SlackChannel* entry);
void skPlistChanObsChanged(MoxSbarView* view, uint32_t item, Sk::Obs::Chan::Props props);

// ---- Slack menus ----
void skChanAddMenuActions(MoxSbarView* view, QMenu* menu, SkWorld world, SkId channel);
void skChanAddMenuBanner(MoxSbarView* view, QMenu* menu, SkWorld world, SkId channel);
void skChanContextMenu(MoxSbarView* view, SkWorld world, SkId channel, const QPoint& point);
void skPopupWspaceContextMenu(MoxSbarView* view, SkWorld world, const QPoint& point);

// Names go into entry texts as they are, without making a mnemonic.
inline QString menuSafe(QString s)
{
    return s.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace MoxSbar

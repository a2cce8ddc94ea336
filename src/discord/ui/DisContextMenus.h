#pragma once

#include "core/FlakeId.h"

#include <QtCore/QPoint>
#include <QtCore/QString>
#include <QtGui/QColor>

class QFrame;
class QMainWindow;
class QMenu;
class QWidget;
struct MoxEmojiPickerKey;

// Context menus of Discord users, members, messages and emoji, and the pieces
// other menus reuse. Popup menus delete themselves after closing; entries
// capture ids and the choices made when the menu is built.
namespace DisContextMenus {
void popupUserContextMenu(QWidget* parent, FlakeId user, const QPoint& at);
void popupGuildUserContextMenu(QWidget* parent, FlakeId own, FlakeId guild, FlakeId member, const QPoint& at);
void popupPrivChanUserContextMenu(QWidget* parent, FlakeId own, FlakeId channel, FlakeId user, const QPoint& at);
void popupChannelMessageContextMenu(QWidget* parent, FlakeId own, FlakeId channel, FlakeId message, const QPoint& at);
// A menu of the emoji entries alone.
void popupEmojiContextMenu(QWidget* parent, FlakeId emoji, const QString& name, const QPoint& at);

// The same menus, owned by the caller.
QMenu* createUserContextMenu(QWidget* parent, FlakeId user);
QMenu* createGuildUserContextMenu(QWidget* parent, FlakeId own, FlakeId guild, FlakeId member);
QMenu* createPrivChanUserContextMenu(QWidget* parent, FlakeId own, FlakeId channel, FlakeId user);
QMenu* createChannelMessageContextMenu(QWidget* parent, FlakeId own, FlakeId channel, FlakeId message);

QFrame* createUserBannerFrame(FlakeId user, QWidget* parent);
void addUserBannerMenuAction(QMenu* menu, FlakeId user);
// The banner with the member's nickname, role name and role colour.
void addUserInGuildBannerMenuAction(QMenu* menu, FlakeId user, FlakeId guild);
// The relationship entries that fit the relationship of `own` to `other`.
void addUserContactActionsMenuItems(QMenu* menu, FlakeId own, FlakeId other);
void addUserGuildModerationMenuItems(QMenu* menu, FlakeId own, FlakeId guild, FlakeId member);
void addGuildChannelDetailsAction(QMenu* menu, FlakeId own, FlakeId channel);
void addAdvancedChannelSubmenu(QMenu* menu, FlakeId channel);
void addAdvancedGuildSubmenu(QMenu* menu, FlakeId guild);
// "Copy Link to Emoji Image", "Open in Web Browser" and the emoji's picture
// with its name and origin.
void addDiscordEmojiMenuItems(QMenu* menu, FlakeId emoji, const QString& name);
}

namespace DisContextMenusImpl {
// Every banner: avatar, name and discriminator, nickname and role name, status.
QFrame* createUserBannerFrame(FlakeId user, const QString& name, const QString& discriminator, const QString& nick,
    const QColor& roleColour, const QString& roleName, QWidget* parent);
// A stay-on-top window of the message's details; an applied edit is sent as
// the message's author.
QMainWindow* openMessageDetailsWindow(FlakeId own, FlakeId channel, FlakeId message);
void copyMessageContentToClipboard(FlakeId own, FlakeId message);
// "https://<web host>/channels/<guild or @me>/<channel>/<message>"; empty when
// the channel is neither a server text channel nor private, or its server is
// not stored.
QString messageLink(FlakeId channel, FlakeId message);
// Whether `own` may pin or unpin the message now.
bool canPinMessage(FlakeId own, FlakeId channel, FlakeId message);

// A pick of the reaction picker: adds a standard or Discord custom emoji as
// a reaction, then closes `picker` when `close` is set.
void reactionPicked(QWidget* picker, FlakeId own, FlakeId channel, FlakeId message, const MoxEmojiPickerKey& key,
    bool close);
}

#pragma once

#include "core/FlakeId.h"

#include <QtCore/QPoint>
#include <QtCore/QString>

class QMenu;
class QWidget;

namespace DisContextMenus {
// A menu of the emoji entries alone, deleted when it closes.
void popupEmojiContextMenu(QWidget* parent, FlakeId emoji, const QString& name, const QPoint& at);
// "Copy Link to Emoji Image", "Open in Web Browser" and the emoji's picture
// with its name.
void addDiscordEmojiMenuItems(QMenu* menu, FlakeId emoji, const QString& name);
}

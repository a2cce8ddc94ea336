#pragma once

// Helpers of the views that show single stored messages with pooled message
// widgets (mentions, pinned messages).

#include "core/FlakeId.h"

class QObject;
class QScrollBar;
class DisBuffGroupWidget;
class DisBuffWidgetsManager;

namespace DisPooledMessages {
// A group from the pool holding one stored message of `channel`.
DisBuffGroupWidget* takeMessageGroup(DisBuffWidgetsManager* pool, FlakeId channel, FlakeId message, FlakeId author,
                                     FlakeId guild, bool separator);
// Detaches the group and its message widgets and gives them back to the pool.
void releaseGroup(DisBuffGroupWidget* group, DisBuffWidgetsManager* pool);
// Keeps the scroll bar at its end while the user stays there (or nothing
// scrolls); `stick` lives as long as `context`.
void followBottom(QScrollBar* bar, QObject* context, bool* stick);
}

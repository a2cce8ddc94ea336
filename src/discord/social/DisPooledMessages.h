#pragma once

// Helpers of the views that show single stored messages with pooled message
// widgets (mentions, pinned messages).

#include "core/FlakeId.h"

class QObject;
class QScrollArea;
class QScrollBar;
class QVBoxLayout;
class QWidget;
class DisBuffGroupWidget;
class DisBuffWidgetsManager;

namespace DisPooledMessages {
// A group from the pool holding one stored message of `channel`.
DisBuffGroupWidget* takeMessageGroup(DisBuffWidgetsManager* pool, FlakeId channel, FlakeId message, FlakeId author,
    FlakeId guild, bool separator);
// Detaches the group and its message widgets and gives them back to the pool.
void releaseGroup(DisBuffGroupWidget* group, DisBuffWidgetsManager* pool);
// Fills `view` with a frameless scroll area (minimum width 460) around a
// column ending in a stretch; returns the column's layout.
QVBoxLayout* addMessageColumn(QWidget* view, QScrollArea** scroll);
// Keeps the scroll bar at its end while the user stays there (or nothing
// scrolls); `stick` lives as long as `context`.
void followBottom(QScrollBar* bar, QObject* context, bool* stick);
}

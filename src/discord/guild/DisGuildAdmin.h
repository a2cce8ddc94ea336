#pragma once

class QWidget;

// The server administration's windows, opened by the Discord views through
// the hooks of DisWindowHooks.h, which the application fills at start-up.
namespace DisGuildAdmin {
void registerViews();
// Empties the hooks and deletes every window of this library still open:
// they are parentless and would outlive the Discord globals.
void unregisterViews();
// A top-level window of this library, deleted by unregisterViews if still open.
void trackWindow(QWidget* window);
}

#pragma once

// The message boxes the widget-free core shows through its hooks: the fatal
// database error and the event log that cannot be opened. The application
// object installs them at start-up.
namespace MoxErrorBoxes {
void install();
}

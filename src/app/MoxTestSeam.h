#pragma once

// The program's test seam: a state dump and a control socket through which an
// end-to-end test watches and drives the real program. It exists only where
// MoxApplicationImpl::testSeamValue gives a value (the headless platform):
//
//   MOXTREL_TEST_STATE_DUMP=<dir>  state.json and window-<i>.png on SIGUSR1,
//                                  on the "dump" command and at quit
//   MOXTREL_TEST_CONTROL=<path>    a local socket taking one command per line
//
// state.json holds the sidebar's rows (Discord and Slack), the tabs, the
// shown Discord channel ("channel") or Slack conversation ("slack": world,
// channel, thread and the log's messages) and each shown window's PNG,
// title and class ("shownWindows"). Commands act through the real widgets:
// open, type, key, shortcut, react, scroll-top, scroll-bottom, wait-idle,
// wait-listed <message id> (once the shown Discord channel lists it),
// sidebar-click <kind> <name>, click-block <ts> <block id> <action id>,
// show <ts>, field <row label>=<text>, press <button or row label>,
// pick <row text>, pick-filter <text>, dump and quit.
//
// With either set, the first painted frame is logged on stderr as
// "moxtrel-test: first frame <epoch ms>", followed by
// "moxtrel-test: libraries at first frame <count of shared objects mapped>".

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

class QObject;
class QWidget;

namespace MoxTestSeam {

// Starts whatever the environment asks for; does nothing without it.
void install(QObject* parent);
// Stops the socket and the signal handler.
void uninstall();
// The quit path, before the windows and the plug-ins go: the last dump.
void quitting();

// The walkers behind the dump, for the program's own tests.
// The sidebar's rows in display order, with those inside collapsed groups
// where they would be and "shown" false (an empty array for a widget that is
// no sidebar).
QJsonArray sidebarRows(QWidget* sidebar);
// The channel a tab page shows: its id, the buffer's items and the member
// list's row count.
QJsonObject channelState(QWidget* page);
// The whole state.json object without "seq", "reason" and "windows".
QJsonObject stateObject();
// Writes state.json and the window grabs into `dir`; false with a reason.
bool writeDump(const QString& dir, int seq, const QString& reason, QString* error);

} // namespace MoxTestSeam

#pragma once

#include <QtCore/QPoint>
#include <QtCore/QUrl>

class QMenu;
class QMenuBar;
class QWidget;

// The context menu of a web link.
namespace MoxMiscContextMenus {
// Appends "Copy Link to Clipboard" and, for web and mail links only, "Open
// Link in Web Browser" (disabled when `disableOpen`).
void addUrlContextMenuActions(QMenu* menu, QUrl url, bool disableOpen);
// Runs the menu modally at `globalPos` and deletes it afterwards.
void execUrlContextMenu(const QUrl& url, const QPoint& globalPos);
// Pops the menu up without blocking; it deletes itself when closed.
void showUrlContextMenu(const QUrl& url, const QPoint& globalPos, QWidget* parent, bool disableOpen);
// Whether a link may be handed to the desktop's browser.
bool isOpenableUrl(const QUrl& url);
}

namespace MoxMiscMenus {
// The product's web page, opened by the Help menu's website entry.
extern const char* const websiteUrl;
// A file on the product's web server: https, the host of websiteUrl, `path`.
QUrl websitePathUrl(const QString& path);
QMenu* addHelpMenu(QMenuBar* menuBar);
}

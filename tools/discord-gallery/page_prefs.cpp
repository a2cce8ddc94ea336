// The preferences window, one gallery page per tab ("prefs" is General),
// with the tray icon off so the tray-dependent controls show greyed out.

#include "GalleryPages.h"

#include "core/gui/MoxSettings.h"
#include "shell/MoxSettingsDialog.h"

#include <QtWidgets/QTabWidget>

namespace {

QWidget* prefsWindow(int tab)
{
    g_preferences->show_system_tray_icon = false;
    auto* window = new MoxSettingsDialog(nullptr);
    window->setWindowFlags(Qt::Widget);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->tabs()->setCurrentIndex(tab);
    return window;
}

const GalleryPage general(QStringLiteral("prefs"), [](DisTestEnv*) { return prefsWindow(0); });
const GalleryPage discord(QStringLiteral("prefs-discord"), [](DisTestEnv*) { return prefsWindow(1); });
const GalleryPage slack(QStringLiteral("prefs-slack"), [](DisTestEnv*) { return prefsWindow(2); });
const GalleryPage style(QStringLiteral("prefs-style"), [](DisTestEnv*) { return prefsWindow(3); });
const GalleryPage language(QStringLiteral("prefs-language"), [](DisTestEnv*) { return prefsWindow(4); });
const GalleryPage audio(QStringLiteral("prefs-audio"), [](DisTestEnv*) { return prefsWindow(5); });
const GalleryPage experimental(QStringLiteral("prefs-experimental"), [](DisTestEnv*) { return prefsWindow(6); });

}

// The preferences window, one gallery page per tab ("prefs" is General),
// with the tray icon off so the tray-dependent controls show greyed out. The
// Audio tab lists made-up devices.

#include "GalleryPages.h"

#include "core/gui/MoxSettings.h"
#include "discord/call/MoxAudioDevicePicker.h"
#include "shell/MoxSettingsDialog.h"
#include "shell/MoxSettingsHooks.h"
#include "support/FakeAudioBackend.h"

#include <QtWidgets/QTabWidget>

namespace page_prefs {

// Opens the settings dialog at a given tab and hands it back as an ordinary widget, so that one
// function serves all the pages registered here. Each registration holds a lambda, which means
// nothing is built and no preference is touched until a page is asked for. The audio page first
// installs a fake backend and a device picker, then takes the same path.
QWidget* prefsWindow(int tab)
{
    // Set before the dialog is built, so that its controls start out from this value.
    g_preferences->show_system_tray_icon = false;
    auto* window = new MoxSettingsDialog(nullptr);
    window->setWindowFlags(Qt::Widget);
    // Closing must not delete the dialog, since the caller holds the pointer.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // The numbers passed in by the registrations have to follow the dialog's own tab order.
    window->tabs()->setCurrentIndex(tab);
    return window;
}

const GalleryPage general(QStringLiteral("prefs"), [](DisTestEnv*) { return prefsWindow(0); });
const GalleryPage discord(QStringLiteral("prefs-discord"), [](DisTestEnv*) { return prefsWindow(1); });
const GalleryPage slack(QStringLiteral("prefs-slack"), [](DisTestEnv*) { return prefsWindow(2); });
const GalleryPage style(QStringLiteral("prefs-style"), [](DisTestEnv*) { return prefsWindow(3); });
const GalleryPage language(QStringLiteral("prefs-language"), [](DisTestEnv*) { return prefsWindow(4); });
QWidget* audioPage()
{
    // Made on the first call and never deleted, so the backend outlasts each window that lists its
    // devices.
    static FakeAudioBackend* audio = [] {
        auto* fake = new FakeAudioBackend();
        const MoxAudioDevice mic = FakeAudioBackend::device(QStringLiteral("Built-in Audio Analog Stereo"), 0);
        const MoxAudioDevice speakers = FakeAudioBackend::device(QStringLiteral("Built-in Audio Analog Stereo"), 1);
        fake->devices[0] = {mic, FakeAudioBackend::device(QStringLiteral("USB Headset Mono"), 0)};
        fake->devices[1] = {MoxAudioDevice(), speakers, FakeAudioBackend::device(QStringLiteral("USB Headset"), 1)};
        fake->defaults[0] = mic;
        fake->defaults[1] = speakers;
        return fake;
    }();
    Q_UNUSED(audio);
    // The factory has to be in place before prefsWindow() constructs the dialog.
    MoxSettingsHooks::setDevicePickerFactory(MoxAudioDevicePicker::createForPreferences);
    return prefsWindow(5);
}

const GalleryPage audio(QStringLiteral("prefs-audio"), [](DisTestEnv*) { return audioPage(); });
const GalleryPage experimental(QStringLiteral("prefs-experimental"), [](DisTestEnv*) { return prefsWindow(6); });

}

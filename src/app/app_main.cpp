/*
 * Brings the process up in a fixed order, then hands control to the Qt event loop. Any
 * command-line argument diverts to the command-line runner before settings, style or window come
 * into play. Otherwise colours and language are read from the settings file, if there is one, and
 * go with the style key to the application object, which must exist before the first window.
 */
#include "app/MoxApplication.h"
#include "app/MoxStartup.h"
#include "core/FlakeId.h"
#include "core/gui/MoxSettings.h"
#include "shell/MoxChatWindow.h"
#include "toolkit/nimbralstyle.h"

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <sodium.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    MoxStartup::defaultQtMsgHandler = qInstallMessageHandler(moxQtMsgHandler);
    if (argc >= 2)
        return MoxStartup::runCommandLine(argc, argv);

    // sodium_init() returns 1 when the library is already set up, so only -1 is a failure.
    if (sodium_init() == -1)
        std::abort();
    if (!QMetaType::isRegistered(QMetaType::type("FlakeId")))
        qRegisterMetaType<FlakeId>("FlakeId");
    QCoreApplication::setApplicationName(QStringLiteral("Moxtrel"));
    QGuiApplication::setApplicationDisplayName(QString());

    MoxAppTheme::ThemeColors themeColors = MoxAppTheme::namedThemeColors(MoxAppTheme::Carbon);
    QLatin1String langOverride;
    if (MoxSettingsFile::settingsFileExists()) {
        // main creates nothing: the file is read only when it is already there.
        MoxSettingsFile settings;
        themeColors = MoxAppTheme::settingsToThemeColors(settings);
        langOverride = MoxSettings::overrideLangOfSettings(settings);
    }

    MoxStartup::configureProcess();
    // The style is settled before the application object is built because Qt reads
    // QT_STYLE_OVERRIDE during that construction; an empty key selects NimbralStyle, which Qt then
    // owns.
    const QString styleKey = MoxStartup::chooseStyleEngine(qgetenv("MOXTREL_STYLE_ENGINE"));
    if (!styleKey.isEmpty())
        qputenv("QT_STYLE_OVERRIDE", styleKey.toLocal8Bit());
    else
        QApplication::setStyle(new NimbralStyle());

    MoxApplication app(styleKey, langOverride, themeColors, argc, argv, QT_VERSION);

    MoxChatWindow* window = MoxChatWindow::createInitialChatWindow();
    window->show();
    window->openAccountsTab();

    // Test seam: MOXTREL_TEST_QUIT_AFTER_MS closes the chat windows that many
    // milliseconds after start, so tests run the real quit path (honoured only
    // where MoxApplicationImpl::testSeamValue allows it).
    bool quitAfterOk = false;
    const int quitAfterMs = MoxApplicationImpl::testSeamValue("MOXTREL_TEST_QUIT_AFTER_MS").toInt(&quitAfterOk);
    // Text that is no number, or a negative one, starts no timer.
    if (quitAfterOk && quitAfterMs >= 0) {
        QTimer::singleShot(quitAfterMs, &app, [] {
            for (MoxChatWindow* w : MoxChatWindow::chatWindows())
                w->close();
        });
    }

    return app.exec();
}

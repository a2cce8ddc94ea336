/*
 * Starts the process: any argument goes to the command line runner, otherwise the libraries and
 * style are prepared and the main window runs until the event loop ends.
 */
#include "core/FlakeId.h"
#include "core/app/MoxStartup.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <sodium.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    MoxStartup::defaultQtMsgHandler = qInstallMessageHandler(moxQtMsgHandler);
    if (argc >= 2)
        return MoxStartup::runCommandLine(argc, argv);

    if (sodium_init() == -1)
        std::abort();
    if (!QMetaType::isRegistered(QMetaType::type("FlakeId")))
        qRegisterMetaType<FlakeId>("FlakeId");
    QCoreApplication::setApplicationName(QStringLiteral("Moxtrel"));
    QGuiApplication::setApplicationDisplayName(QString());

    MoxStartup::configureProcess();
    const QString styleKey = MoxStartup::chooseStyleEngine(qgetenv("MOXTREL_STYLE_ENGINE"));
    // Qt reads this variable while QApplication is set up, so it must be set before that; an empty
    // key leaves the environment as it is.
    if (!styleKey.isEmpty())
        qputenv("QT_STYLE_OVERRIDE", styleKey.toLocal8Bit());

    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Moxtrel"));
    window.resize(960, 640);
    window.show();
    return app.exec();
}

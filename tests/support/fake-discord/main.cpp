// The stand-alone fake Discord for end-to-end runs of the real program:
//
//   fake-discord --world tests/e2e/data/world-small.json [--control-port N]
//               [--heartbeat-ms N] [--history-count N]
//
// Prints one line "fake-discord ready api=<API base> control=<port>" on
// stdout once it listens, then serves until the control command "quit".

#include "FakeDiscord.h"

#include <QtCore/QCommandLineParser>
#include <QtGui/QGuiApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    // Images are drawn without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption world(QStringLiteral("world"), QStringLiteral("The world file."), QStringLiteral("file"));
    const QCommandLineOption control(QStringLiteral("control-port"), QStringLiteral("Control port (0: any)."),
                                     QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption historyCount(QStringLiteral("history-count"),
                                          QStringLiteral("Messages in the history channel instead of the world's count."),
                                          QStringLiteral("n"));
    const QCommandLineOption heartbeat(QStringLiteral("heartbeat-ms"),
                                       QStringLiteral("Heartbeat interval the HELLO asks for."), QStringLiteral("ms"));
    parser.addOptions({world, control, heartbeat, historyCount});
    parser.process(app);
    if (!parser.isSet(world)) {
        std::fprintf(stderr, "fake-discord: --world is required\n");
        return 2;
    }
    FakeDiscord fake;
    QString error;
    if (parser.isSet(historyCount))
        fake.world().setHistoryCount(parser.value(historyCount).toInt());
    if (!fake.start(parser.value(world), quint16(parser.value(control).toUInt()), &error)) {
        std::fprintf(stderr, "fake-discord: %s\n", qPrintable(error));
        return 1;
    }
    if (parser.isSet(heartbeat))
        fake.setHeartbeatMs(parser.value(heartbeat).toInt());
    QObject::connect(&fake, &FakeDiscord::quitRequested, &app, [&app] {
        // After the answer has gone out.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    std::printf("fake-discord ready api=http://127.0.0.1:%u/api/v6 control=%u\n", unsigned(fake.httpPort()),
                unsigned(fake.controlPort()));
    std::fflush(stdout);
    return app.exec();
}

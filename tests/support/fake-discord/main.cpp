// The stand-alone fake Discord for end-to-end runs of the real program:
//
//   fake-discord --world tests/e2e/data/world-small.json [--control-port N]
//               [--heartbeat-ms N] [--history-count N]
//
//   fake-discord --store-account <data dir> --token <token>
//
// writes the program's accounts file under <data dir> (what XDG_DATA_HOME
// will be for the program) with one auto-connecting account, through the
// program's own accounts store, and exits.
//
// Serving, it prints one line "fake-discord ready api=<API base> control=<port>" on
// stdout once it listens, then serves until the control command "quit".

#include "FakeDiscord.h"

#include "discord/ui/DisStoredAccount.h"

#include <cstdio>
#include <QtCore/QCommandLineParser>
#include <QtGui/QGuiApplication>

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
        QStringLiteral("Messages in the history channel instead of the world's count."), QStringLiteral("n"));
    const QCommandLineOption heartbeat(QStringLiteral("heartbeat-ms"),
        QStringLiteral("Heartbeat interval the HELLO asks for."), QStringLiteral("ms"));
    const QCommandLineOption storeAccount(QStringLiteral("store-account"),
        QStringLiteral("Write an accounts file under this data directory."), QStringLiteral("dir"));
    const QCommandLineOption token(QStringLiteral("token"), QStringLiteral("The stored account's token."),
        QStringLiteral("token"));
    parser.addOptions({world, control, heartbeat, historyCount, storeAccount, token});
    parser.process(app);
    if (parser.isSet(storeAccount)) {
        if (parser.value(token).isEmpty()) {
            std::fprintf(stderr, "fake-discord: --store-account needs --token\n");
            return 2;
        }
        // Where the program looks: its data location under that directory.
        qputenv("XDG_DATA_HOME", QFile::encodeName(parser.value(storeAccount)));
        QCoreApplication::setApplicationName(QStringLiteral("Moxtrel"));
        QCoreApplication::setOrganizationName(QString());
        DisStoredAccount account;
        account.authToken = parser.value(token);
        account.authTokenState = DisAccountAuthTokenState_NotYetTested;
        account.autoConnect = true;
        DisManagerImpl::AccountsFileState state;
        return DisManagerImpl::saveAccounts({&account}, &state) ? 0 : 1;
    }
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

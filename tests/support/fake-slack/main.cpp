// The stand-alone fake Slack for end-to-end runs of the real program:
//
//   fake-slack --world tests/e2e/data/slack-world-small.json [--control-port N]
//              [--history-count N]
//
//   fake-slack --store-account <data dir> --world <file> --token T --domain D
//              [--cookie d=V]
//
// writes the program's "slack_accounts.bin" under <data dir> (what
// XDG_DATA_HOME will be for the program) with one auto-connecting account of
// the world's first workspace (its own user and team ids), through the
// program's own accounts manager, and exits.
//
// Serving, it prints one line "fake-slack ready api=<origin> control=<port>"
// on stdout once it listens, then serves until the control command "quit".

#include "FakeSlack.h"

#include "support/SkWorldDesc.h"

#include "slack/model/SkAccountsManager.h"
#include "slack/model/SkManager.h"

#include <cstdio>
#include <QtCore/QCommandLineParser>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtNetwork/QNetworkCookie>

namespace {

int storeAccount(const QString& dataDir, const QString& world, const QString& token, const QString& domain,
    const QStringList& cookies)
{
    QFile f(world);
    QVector<SkWorldDesc::Space> spaces;
    QString error;
    if (!f.open(QIODevice::ReadOnly) || !SkWorldDesc::read(f.readAll(), &spaces, &error)) {
        std::fprintf(stderr, "fake-slack: cannot read the world: %s\n", qPrintable(error));
        return 2;
    }
    // Where the program looks: its data location under that directory.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataDir));
    QCoreApplication::setApplicationName(QStringLiteral("Moxtrel"));
    QCoreApplication::setOrganizationName(QString());
    Sk::LocalAccount acct;
    acct.userId = SkId::pack(QString::fromUtf8(spaces.first().fake.self));
    acct.teamId = SkId::pack(QString::fromUtf8(spaces.first().team));
    acct.token = token;
    acct.domain = domain;
    for (const QString& c : cookies) {
        const int eq = c.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            std::fprintf(stderr, "fake-slack: a cookie is name=value\n");
            return 2;
        }
        acct.cookies.append(QNetworkCookie(c.left(eq).toUtf8(), c.mid(eq + 1).toUtf8()));
    }
    acct.autoConnect = true;
    int added = -1;
    {
        SkManager manager(nullptr);
        // Saved when the accounts manager goes.
        SkAccountsManager accounts(&manager, nullptr);
        added = accounts.acctAdd(acct);
    }
    if (added != 0 || !QFile::exists(SkAccountsManagerImpl::accountsSaveFilePath())) {
        std::fprintf(stderr, "fake-slack: the account was not stored (%d)\n", added);
        return 1;
    }
    return 0;
}

} // namespace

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
        QStringLiteral("Messages in each conversation with a filler."), QStringLiteral("n"));
    const QCommandLineOption store(QStringLiteral("store-account"),
        QStringLiteral("Write an accounts file under this data directory."), QStringLiteral("dir"));
    const QCommandLineOption token(QStringLiteral("token"), QStringLiteral("The stored account's token."),
        QStringLiteral("token"));
    const QCommandLineOption domain(QStringLiteral("domain"), QStringLiteral("The stored account's domain."),
        QStringLiteral("domain"));
    const QCommandLineOption cookie(QStringLiteral("cookie"), QStringLiteral("A cookie of the account (name=value)."),
        QStringLiteral("cookie"));
    parser.addOptions({world, control, historyCount, store, token, domain, cookie});
    parser.process(app);
    if (!parser.isSet(world)) {
        std::fprintf(stderr, "fake-slack: --world is required\n");
        return 2;
    }
    if (parser.isSet(store)) {
        if (parser.value(token).isEmpty() || parser.value(domain).isEmpty()) {
            std::fprintf(stderr, "fake-slack: --store-account needs --token and --domain\n");
            return 2;
        }
        return storeAccount(parser.value(store), parser.value(world), parser.value(token), parser.value(domain),
            parser.values(cookie));
    }
    FakeSlack fake;
    QString error;
    const int count = parser.isSet(historyCount) ? parser.value(historyCount).toInt() : -1;
    if (!fake.start(parser.value(world), quint16(parser.value(control).toUInt()), count, &error)) {
        std::fprintf(stderr, "fake-slack: %s\n", qPrintable(error));
        return 1;
    }
    QObject::connect(&fake, &FakeSlack::quitRequested, &app, [&app] {
        // After the answer has gone out.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    std::printf("fake-slack ready api=%s control=%u\n", qPrintable(fake.apiBase()), unsigned(fake.controlPort()));
    std::fflush(stdout);
    return app.exec();
}

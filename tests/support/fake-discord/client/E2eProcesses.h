#pragma once

// The processes of an end-to-end run: the stand-alone fake Discord or fake
// Slack, the real program against them, and the private directories the
// program keeps its files in. Shared by the end-to-end tests and the
// benchmarks.
//
//   E2eHome home;                  // data, config, tmp, dump under one temporary dir
//   home.make() && home.storeAccount(token);
//   E2eFake fake;   fake.start(world, 500);
//   E2eProgram program;   program.start(home, fake.api, {});
//   fake.ops(2);  program.command("open ...");  program.dump(home);
//
//   home.storeSlackAccount(world, token, "acme", "d=...");
//   E2eFake slack;  slack.startSlack(world);
//   program.slackApi = slack.api;  program.start(home, QString(), {});

#include <functional>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QVariantMap>
#include <QtCore/QVector>
#include <QtNetwork/QLocalSocket>
#include <QtNetwork/QTcpSocket>

// Polls until `condition` holds; false after `timeoutMs`.
bool e2eWaitFor(const std::function<bool()>& condition, int timeoutMs);

// Every file under `dir` that holds `text` in UTF-8 or UTF-16 (either byte order).
QStringList e2eFilesContaining(const QString& dir, const QString& text);
// The program's event log: its temporary files in `tmp` (TMPDIR), read whole.
QString e2eEventLogText(const QString& tmp);

// One command line out, one answer line back, on the fake's control port or
// the program's control socket.
QByteArray e2eCommand(QIODevice* device, const QByteArray& line, int timeoutMs = 15000);

class E2eFake {
public:
    ~E2eFake();
    // `extraArgs` go to the fake as they are (e.g. "--history-count", "1000").
    bool start(const QString& world, int heartbeatMs, const QStringList& extraArgs = QStringList());
    // The fake Slack on `world` instead ("--history-count" and the like in
    // `extraArgs`); `api` is then its origin.
    bool startSlack(const QString& world, const QStringList& extraArgs = QStringList());
    void stop();
    QByteArray command(const QByteArray& line) { return e2eCommand(&socket, line); }
    QJsonObject record();
    // The fake Slack's real-time texts from the client of this "type", on
    // connections from `fromConnection` on.
    QVector<QJsonObject> texts(const QString& type, int fromConnection = 0);
    // Gateway frames the client sent with `op`, on connections from `fromConnection` on.
    QVector<QJsonObject> ops(int op, int fromConnection = 0);
    QVector<QJsonObject> requests(const QString& method, const QString& path);
    int connections();

    QProcess process;
    QTcpSocket socket;
    QString api;

private:
    bool startBinary(const QString& binary, const QString& name, const QStringList& args);
};

struct E2eHome {
    QTemporaryDir root;
    QString data() const { return root.filePath(QStringLiteral("data")); }
    QString config() const { return root.filePath(QStringLiteral("config")); }
    QString tmp() const { return root.filePath(QStringLiteral("tmp")); }
    QString dump() const { return root.filePath(QStringLiteral("dump")); }
    QString control() const { return root.filePath(QStringLiteral("tmp/control.sock")); }
    QString appData() const { return data() + QStringLiteral("/Moxtrel"); }
    QString accountsFile() const { return appData() + QStringLiteral("/moxtrel_accounts.bin"); }
    QString slackAccountsFile() const { return appData() + QStringLiteral("/slack_accounts.bin"); }
    QString slackSessions() const { return appData() + QStringLiteral("/slack_sessions"); }
    QString store() const;

    bool make();
    // The account through the program's own accounts store, as adding it in
    // the accounts tab leaves it, with auto-connect on.
    bool storeAccount(const QString& token);
    // A Slack account of the world's first workspace, through the fake
    // Slack (the program's own accounts manager), with auto-connect on;
    // `cookie` is "name=value".
    bool storeSlackAccount(const QString& world, const QString& token, const QString& domain, const QString& cookie);
    // Values of the program's settings.ini ("group/key"), as the settings
    // dialog would have left them before this start.
    bool writeSettings(const QVariantMap& values);
};

class E2eProgram {
public:
    ~E2eProgram();
    // Starts `binary` (the program unless given) headless on `home`'s
    // directories with the test seams; waits for the control socket when
    // `waitForControl`.
    bool start(const E2eHome& home, const QString& api, const QMap<QString, QString>& extraEnv,
        const QString& binary = QString(), bool waitForControl = true);
    // Connects to the control socket once the program listens on it.
    bool connectControl(const E2eHome& home, int timeoutMs = 30000);
    QByteArray command(const QByteArray& line) { return e2eCommand(&socket, line); }
    // Writes the dump and reads it; empty on failure.
    QJsonObject dump(const E2eHome& home);
    // Dumps until `condition` holds; the last dump either way.
    QJsonObject dumpUntil(const E2eHome& home, const std::function<bool(const QJsonObject&)>& condition,
        int timeoutMs = 10000);
    QString stderrText() const;
    // The epoch ms of the "first frame" line, or -1 when it did not come.
    qint64 waitForFirstFrame(int timeoutMs);
    // The shared objects the process had mapped at its first frame, or -1.
    int librariesAtFirstFrame() const;
    // Resident set size in KiB (from /proc), or -1.
    qint64 residentKb() const;
    // The shared objects the process has mapped (from /proc), by path.
    QStringList mappedLibraries() const;
    bool quit(int timeoutMs = 20000);

    QProcess process;
    QLocalSocket socket;
    // The fake Slack's origin for MOXTREL_TEST_SLACK_API; set before start().
    QString slackApi;

private:
    QString m_stderrFile;
};

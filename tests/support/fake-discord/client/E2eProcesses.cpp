/*
 * Runs the child processes of an end-to-end test and talks to them over line-based sockets. The
 * home comes first, because its directories and account files must exist before the program
 * starts. A fake then starts, and the ready line on its stdout yields the API base handed to the
 * program and the control port its commands go to. The program gets its paths and test seams
 * through environment variables and answers on a local socket inside the home. Most of the waiting
 * goes through one polling helper, and commands share one request-and-answer function whose
 * failures read like an "error" answer.
 */
#include "E2eProcesses.h"

#include "discord/client/DisDb.h"
#include "discord/ui/DisStoredAccount.h"
#include "support/MappedLibraries.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QThread>
#include <QtNetwork/QHostAddress>

// The condition is tested before the deadline, so it runs at least once even with a timeout of 0,
// and once more after the last sleep. A condition that blocks can overrun the timeout. Events are
// processed between polls so that sockets and processes in this thread can make progress.
bool e2eWaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(25);
        QCoreApplication::processEvents();
    }
    return true;
}

// Compares raw bytes, so text inside compressed or otherwise encoded data is not found. Files that
// cannot be opened are skipped.
QStringList e2eFilesContaining(const QString& dir, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray utf16be, utf16le;
    // Each UTF-16 unit is split into its high byte (row) and low byte (cell): "A" becomes 00 41
    // big-endian and 41 00 little-endian. Characters outside the basic plane work too, as their
    // two surrogates are appended in turn.
    for (QChar c : text) {
        utf16be.append(char(c.row())).append(char(c.cell()));
        utf16le.append(char(c.cell())).append(char(c.row()));
    }
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        if (bytes.contains(utf8) || bytes.contains(utf16be) || bytes.contains(utf16le))
            out << f.fileName();
    }
    return out;
}

QString e2eEventLogText(const QString& tmp)
{
    QString text;
    // Not recursive, and without QDir::System the control socket, which lives in the same
    // directory, is not listed. The iterator does not sort, so callers must not rely on the order
    // in which the files are joined.
    QDirIterator it(tmp, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

// The line must not hold a newline itself, since one is appended as the end of the command.
// Writing and waiting for the answer share one deadline.
QByteArray e2eCommand(QIODevice* device, const QByteArray& line, int timeoutMs)
{
    device->write(line + '\n');
    QDeadlineTimer deadline(timeoutMs);
    device->waitForBytesWritten(timeoutMs);
    // Data may arrive in pieces, so this loops until a whole line is there. The wait is kept at 1
    // ms or more because the remaining time can reach 0 just after the expiry check. A timeout or
    // a closed connection yields a text starting with "error", which callers handle like a refusal
    // from the other side.
    while (!device->canReadLine()) {
        if (deadline.hasExpired() || !device->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return QByteArray("error no answer to ") + line.left(40);
    }
    return device->readLine().trimmed();
}

// ---------------------------------------------------------------------------

E2eFake::~E2eFake()
{
    stop();
}

bool E2eFake::start(const QString& world, int heartbeatMs, const QStringList& extraArgs)
{
    return startBinary(QStringLiteral(MOX_FAKE_DISCORD_BINARY), QStringLiteral("fake-discord"),
        QStringList{QStringLiteral("--world"), world, QStringLiteral("--heartbeat-ms"), QString::number(heartbeatMs)}
            + extraArgs);
}

bool E2eFake::startSlack(const QString& world, const QStringList& extraArgs)
{
    return startBinary(QStringLiteral(MOX_FAKE_SLACK_BINARY), QStringLiteral("fake-slack"),
        QStringList{QStringLiteral("--world"), world} + extraArgs);
}

// The name serves as the expected start of the ready line as well as in the warnings, so it must
// be exactly what the binary prints.
bool E2eFake::startBinary(const QString& binary, const QString& name, const QStringList& args)
{
    // Only stderr is passed on to the test's own output; stdout has to stay readable here for the
    // ready line.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(binary, args);
    if (!process.waitForStarted(10000)) {
        qWarning("%s did not start: %s", qPrintable(name), qPrintable(process.errorString()));
        return false;
    }
    // A loaded machine may take a while to build the fake's world.
    if (!e2eWaitFor([&] { return process.canReadLine() || process.state() != QProcess::Running; }, 60000)) {
        qWarning("%s printed no line within 60 s", qPrintable(name));
        return false;
    }
    // The wait above also ends when the process has exited. The line is then empty unless
    // something was printed, and the match below fails.
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^%1 ready api=(\\S+) control=(\\d+)$").arg(name)).match(line);
    if (!m.hasMatch()) {
        qWarning("%s said instead of being ready: %s", qPrintable(name), qPrintable(line));
        return false;
    }
    api = m.captured(1);
    socket.connectToHost(QHostAddress::LocalHost, quint16(m.captured(2).toUInt()));
    return socket.waitForConnected(5000);
}

// Asks politely first and kills only after 5 s. After a failed start the control socket may not be
// connected; the quit command is then left out and the wait leads to the kill. The second wait
// collects the killed process.
void E2eFake::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    if (socket.state() == QAbstractSocket::ConnectedState)
        command("quit");
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QJsonObject E2eFake::record()
{
    const QByteArray answer = command("record");
    // The three characters of "ok " are cut off before parsing. On an error the object is empty,
    // so the filters built on this return empty lists and cannot tell a failed command from no
    // matching traffic.
    return answer.startsWith("ok ") ? QJsonDocument::fromJson(answer.mid(3)).object() : QJsonObject();
}

// Fetches the whole record anew on each call. An entry without a connection number counts as
// connection 0, and fromConnection 1 leaves out what was sent on connection 0.
QVector<QJsonObject> E2eFake::ops(int op, int fromConnection)
{
    QVector<QJsonObject> out;
    for (const QJsonValue& v : record().value(QStringLiteral("ops")).toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value(QStringLiteral("op")).toInt() == op
            && o.value(QStringLiteral("connection")).toInt() >= fromConnection)
            out.append(o);
    }
    return out;
}

// Returns the inner texts without their connection numbers. The fake Slack writes -1 for a text
// whose connection it does not know, and the default of 0 leaves such texts out.
QVector<QJsonObject> E2eFake::texts(const QString& type, int fromConnection)
{
    QVector<QJsonObject> out;
    for (const QJsonValue& v : record().value(QStringLiteral("texts")).toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonObject text = o.value(QStringLiteral("text")).toObject();
        if (text.value(QStringLiteral("type")).toString() == type
            && o.value(QStringLiteral("connection")).toInt() >= fromConnection)
            out.append(text);
    }
    return out;
}

QVector<QJsonObject> E2eFake::requests(const QString& method, const QString& path)
{
    QVector<QJsonObject> out;
    for (const QJsonValue& v : record().value(QStringLiteral("requests")).toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value(QStringLiteral("method")).toString() == method
            && o.value(QStringLiteral("path")).toString() == path)
            out.append(o);
    }
    return out;
}

int E2eFake::connections()
{
    const QByteArray answer = command("status");
    return answer.startsWith("ok ")
        ? QJsonDocument::fromJson(answer.mid(3)).object().value(QStringLiteral("connections")).toInt()
        : -1;
}

// ---------------------------------------------------------------------------

QString E2eHome::store() const
{
    return appData() + QLatin1Char('/') + QLatin1String(DisDb::FileName);
}

// Directories that already exist are fine. The tmp directory is narrowed to its owner because it
// also serves as XDG_RUNTIME_DIR, which must be private to the user.
bool E2eHome::make()
{
    return root.isValid() && QDir().mkpath(data()) && QDir().mkpath(config()) && QDir().mkpath(tmp())
        && QDir().mkpath(dump())
        && QFile::setPermissions(tmp(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool E2eHome::storeAccount(const QString& token)
{
    // The store writes where the program looks: its data location.
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    // The application and organization names are process-wide and take part in Qt's data path.
    // With these values it becomes data()/Moxtrel, which is what appData() returns. The old values
    // are put back whether or not saving worked, so the calling test keeps its own identity.
    const QString oldName = QCoreApplication::applicationName();
    const QString oldOrg = QCoreApplication::organizationName();
    qputenv("XDG_DATA_HOME", data().toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("Moxtrel"));
    QCoreApplication::setOrganizationName(QString());
    DisStoredAccount account;
    account.authToken = token;
    account.authTokenState = DisAccountAuthTokenState_NotYetTested;
    account.autoConnect = true;
    DisManagerImpl::AccountsFileState state;
    const bool ok = DisManagerImpl::saveAccounts({&account}, &state);
    QCoreApplication::setApplicationName(oldName);
    QCoreApplication::setOrganizationName(oldOrg);
    qputenv("XDG_DATA_HOME", oldData);
    // Checking for the file catches a save that succeeded in some other place than the one the
    // program will read.
    return ok && QFile::exists(accountsFile());
}

bool E2eHome::storeSlackAccount(const QString& world, const QString& token, const QString& domain,
    const QString& cookie)
{
    // A separate process does the storing, so this process's environment and application name stay
    // as they are.
    QProcess store;
    store.setProcessChannelMode(QProcess::ForwardedChannels);
    store.start(QStringLiteral(MOX_FAKE_SLACK_BINARY),
        {QStringLiteral("--store-account"), data(), QStringLiteral("--world"), world, QStringLiteral("--token"), token,
            QStringLiteral("--domain"), domain, QStringLiteral("--cookie"), cookie});
    // The exit code only means something after a normal exit, hence the order of the checks. A
    // process that did not start fails in the wait.
    return store.waitForFinished(30000) && store.exitStatus() == QProcess::NormalExit && store.exitCode() == 0
        && QFile::exists(slackAccountsFile());
}

bool E2eHome::writeSettings(const QVariantMap& values)
{
    if (!QDir().mkpath(appData()))
        return false;
    QSettings settings(appData() + QStringLiteral("/settings.ini"), QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
    // Values are flushed explicitly so that the status covers the write to disk, and so that the
    // file is complete before the program starts.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// ---------------------------------------------------------------------------

E2eProgram::~E2eProgram()
{
    // No quit command here: a test may have ended with the program hanging. The wait lets the
    // process end before its QProcess is destroyed.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool E2eProgram::start(const E2eHome& home, const QString& api, const QMap<QString, QString>& extraEnv,
    const QString& binary, bool waitForControl)
{
    // Counts the starts of all E2eProgram objects in this test process, so a restart on the same
    // home writes program-2.stderr and leaves program-1.stderr readable.
    static int runs = 0;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.root.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.data());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.config());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.root.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.tmp());
    env.insert(QStringLiteral("TMPDIR"), home.tmp());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No Secret Service: the accounts file stays the plain owner-only kind.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // With an empty URL the variable is not set here, so a value inherited from the surrounding
    // environment stays.
    if (!api.isEmpty())
        env.insert(QStringLiteral("MOXTREL_TEST_DISCORD_API"), api);
    if (!slackApi.isEmpty())
        env.insert(QStringLiteral("MOXTREL_TEST_SLACK_API"), slackApi);
    env.insert(QStringLiteral("MOXTREL_TEST_STATE_DUMP"), home.dump());
    env.insert(QStringLiteral("MOXTREL_TEST_CONTROL"), home.control());
    // In a build with AddressSanitizer, a leak report at exit would change the exit code, and
    // quit() accepts nothing but 0.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    // Applied last, so a test can override any of the values above.
    for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    // A file, not a pipe: nothing reads while a command waits for its answer.
    m_stderrFile = home.root.filePath(QStringLiteral("program-%1.stderr").arg(++runs));
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(m_stderrFile);
    process.start(binary.isEmpty() ? QStringLiteral(MOX_MOXTREL_BINARY) : binary, QStringList());
    if (!process.waitForStarted(10000))
        return false;
    return !waitForControl || connectControl(home);
}

bool E2eProgram::connectControl(const E2eHome& home, int timeoutMs)
{
    // The control socket appears once the program is up.
    e2eWaitFor(
        [&] {
            // A program that has exited ends the polling at once instead of using up the timeout.
            // The result is therefore taken from the socket's state and not from the wait.
            if (process.state() != QProcess::Running)
                return true;
            socket.connectToServer(home.control());
            return socket.waitForConnected(100);
        },
        timeoutMs);
    return socket.state() == QLocalSocket::ConnectedState;
}

// The home must be the one given to start(), which fixed the dump directory. The file is read
// right after the "ok", so the program must have finished writing it by then.
QJsonObject E2eProgram::dump(const E2eHome& home)
{
    if (command("dump") != "ok")
        return QJsonObject();
    QFile f(home.dump() + QStringLiteral("/state.json"));
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
}

QJsonObject E2eProgram::dumpUntil(const E2eHome& home, const std::function<bool(const QJsonObject&)>& condition,
    int timeoutMs)
{
    QJsonObject last;
    e2eWaitFor(
        [&] {
            // A failed dump reaches the condition as an empty object, so the condition should not
            // hold for missing keys by accident. The caller has to check the returned dump again,
            // as a timeout returns the last one too.
            last = dump(home);
            return condition(last);
        },
        timeoutMs);
    return last;
}

QString E2eProgram::stderrText() const
{
    QFile f(m_stderrFile);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

qint64 E2eProgram::waitForFirstFrame(int timeoutMs)
{
    static const QRegularExpression line(QStringLiteral("moxtrel-test: first frame (\\d+)"));
    qint64 ms = -1;
    e2eWaitFor(
        [&] {
            const QRegularExpressionMatch m = line.match(stderrText());
            if (m.hasMatch())
                ms = m.captured(1).toLongLong();
            // Also stops when the program has exited. The log is searched before this test, so a
            // line printed shortly before the exit still counts.
            return ms >= 0 || process.state() != QProcess::Running;
        },
        timeoutMs);
    return ms;
}

int E2eProgram::librariesAtFirstFrame() const
{
    static const QRegularExpression line(QStringLiteral("moxtrel-test: libraries at first frame (\\d+)"));
    // Looks once without waiting, so call it after the line can be expected, for example after
    // waitForFirstFrame().
    const QRegularExpressionMatch m = line.match(stderrText());
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

qint64 E2eProgram::residentKb() const
{
    QFile f(QStringLiteral("/proc/%1/status").arg(process.processId()));
    if (process.processId() <= 0 || !f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l : f.readAll().split('\n')) {
        // A line such as "VmRSS:   51200 kB" loses its six-character label, is trimmed to "51200
        // kB" and gives 51200.
        if (l.startsWith("VmRSS:"))
            return l.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QStringList E2eProgram::mappedLibraries() const
{
    // The leading colons are needed: inside the class the plain name would find this method and
    // not the free function.
    return ::mappedLibraries(process.processId());
}

bool E2eProgram::quit(int timeoutMs)
{
    // True only for an acknowledged command followed by a normal exit with code 0 in time. A
    // program that does not exit is left running for the destructor to kill.
    if (command("quit") != "ok")
        return false;
    return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

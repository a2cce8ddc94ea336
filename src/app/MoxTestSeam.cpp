#include "app/MoxTestSeamPriv.h"

#include "app/MoxApplication.h"
#include "app/MoxUnixSignals.h"
#include "core/MoxEvLog.h"
#include "discord/client/DisClientTestSeam.h"
#include "slack/session/SkSessionTestSeam.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <csignal>
#include <cstdio>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

// The running seam: its start from the environment, the control socket's
// server, the dump signal and the first-frame log.

namespace MoxTestSeam {

namespace {

// The shared objects mapped now, the program itself included.
int loadedObjectCount()
{
    int n = 0;
    dl_iterate_phdr(
        [](dl_phdr_info*, size_t, void* count) {
            ++*static_cast<int*>(count);
            return 0;
        },
        &n);
    return n;
}

void logWarn(const QString& text)
{
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Warn, text);
}

// ---- The running seam ----

QPointer<Seam> g_seam;

// Binding replaces what the path names: only a socket nobody answers on any
// more may go.
bool mayBindControl(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return true;
    if (!S_ISSOCK(st.st_mode)) {
        logWarn(QStringLiteral("Not starting the control socket: MOXTREL_TEST_CONTROL names an existing file that "
                               "is not a socket"));
        return false;
    }
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(100)) {
        logWarn(QStringLiteral("Not starting the control socket: another process listens on MOXTREL_TEST_CONTROL"));
        return false;
    }
    return true;
}

} // namespace

bool Seam::dump(const QString& reason, QString* error)
{
    if (dumpDir.isEmpty()) {
        *error = QStringLiteral("no dump directory");
        return false;
    }
    return writeDump(dumpDir, ++seq, reason, error);
}

bool Seam::eventFilter(QObject* watched, QEvent* event)
{
    if (!firstFrameLogged && event->type() == QEvent::Paint && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window()->isVisible()) {
        firstFrameLogged = true;
        std::fprintf(stderr, "moxtrel-test: first frame %lld\n",
            static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        std::fprintf(stderr, "moxtrel-test: libraries at first frame %d\n", loadedObjectCount());
        std::fflush(stderr);
        // Leave the filter after this event has been handled.
        QTimer::singleShot(0, this, [this] { qApp->removeEventFilter(this); });
    }
    return false;
}

bool Seam::start(const QString& dir, const QString& controlPath)
{
    if (!dir.isEmpty()) {
        if (QFileInfo(dir).isDir())
            dumpDir = dir;
        else
            logWarn(QStringLiteral("Ignoring MOXTREL_TEST_STATE_DUMP: not an existing directory"));
    }
    if (!dumpDir.isEmpty())
        startSignal();
    if (!controlPath.isEmpty() && mayBindControl(controlPath)) {
        QLocalServer::removeServer(controlPath);
        server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!server->listen(controlPath)) {
            logWarn(QStringLiteral("Cannot listen on MOXTREL_TEST_CONTROL: ") + server->errorString());
        } else {
            connect(server, &QLocalServer::newConnection, this, [this] {
                while (QLocalSocket* s = server->nextPendingConnection())
                    new ControlClient(this, s);
            });
        }
    }
    qApp->installEventFilter(this);
    return true;
}

void Seam::startSignal()
{
    MoxUnixSignals* relay = MoxUnixSignals::instance();
    if (!relay || !relay->relay(SIGUSR1)) {
        logWarn(QStringLiteral("Cannot take the dump signal"));
        return;
    }
    signalRelay = relay;
    connect(relay, &MoxUnixSignals::received, this, [this](int sig) {
        if (sig != SIGUSR1)
            return;
        QString error;
        if (!dump(QStringLiteral("signal"), &error))
            logWarn(QStringLiteral("State dump failed: ") + error);
    });
}

void Seam::stopSignal()
{
    if (!signalRelay)
        return;
    signalRelay->release(SIGUSR1);
    disconnect(signalRelay, nullptr, this, nullptr);
    signalRelay = nullptr;
}

// ---- The environment's service settings ----

void applyEnvironment()
{
    // MOXTREL_TEST_DISCORD_API points the Discord client at loopback fakes; it
    // must be in place before the client exists.
    const QString discordApi = MoxApplicationImpl::testSeamValue("MOXTREL_TEST_DISCORD_API");
    if (!discordApi.isEmpty() && !DisClientTestSeam::setApiBase(discordApi))
        logWarn(QStringLiteral("Ignoring MOXTREL_TEST_DISCORD_API: not a loopback http or ws URL"));
    // MOXTREL_TEST_SLACK_API does the same for the Slack sessions.
    const QString slackApi = MoxApplicationImpl::testSeamValue("MOXTREL_TEST_SLACK_API");
    if (!slackApi.isEmpty() && !SkSessionTestSeam::setApiBase(slackApi))
        logWarn(QStringLiteral("Ignoring MOXTREL_TEST_SLACK_API: not a loopback http or ws URL"));
    // MOXTREL_TEST_DISCORD_RECONNECT_MS=<first>,<later> shortens the gateway's
    // reconnect delays so end-to-end runs stay short.
    const QStringList reconnectMs =
        MoxApplicationImpl::testSeamValue("MOXTREL_TEST_DISCORD_RECONNECT_MS").split(QLatin1Char(','));
    if (reconnectMs.size() == 2) {
        bool firstOk = false, laterOk = false;
        const int first = reconnectMs.at(0).toInt(&firstOk);
        const int later = reconnectMs.at(1).toInt(&laterOk);
        if (firstOk && laterOk && first > 0 && later > 0)
            DisClientTestSeam::setReconnectDelays(first, later);
    }
    // MOXTREL_TEST_SLACK_PING_MS=<ms> shortens the Slack ping interval, and
    // with it the liveness check.
    bool pingOk = false;
    const int pingMs = MoxApplicationImpl::testSeamValue("MOXTREL_TEST_SLACK_PING_MS").toInt(&pingOk);
    if (pingOk && pingMs > 0)
        SkSessionTestSeam::setPingIntervalMs(pingMs);
    // MOXTREL_TEST_SLACK_PAGE_LAG_MS=<ms> shortens how long a Slack history
    // page leaves alone the stored messages written just before it was asked.
    bool pageLagOk = false;
    const int pageLagMs = MoxApplicationImpl::testSeamValue("MOXTREL_TEST_SLACK_PAGE_LAG_MS").toInt(&pageLagOk);
    if (pageLagOk && pageLagMs >= 0)
        SkSessionTestSeam::setPageLagMs(pageLagMs);
    // MOXTREL_TEST_DISCORD_REST_TIMEOUT_MS=<ms> shortens how long a Discord
    // REST request may go without progress.
    bool restTimeoutOk = false;
    const int restTimeoutMs =
        MoxApplicationImpl::testSeamValue("MOXTREL_TEST_DISCORD_REST_TIMEOUT_MS").toInt(&restTimeoutOk);
    if (restTimeoutOk && restTimeoutMs > 0)
        DisClientTestSeam::setRestTransferTimeoutMs(restTimeoutMs);
    // MOXTREL_TEST_DISCORD_JSON_TIME_LIMIT_MS=<ms> shortens how long a Discord
    // JSON answer may take from its headers to its end.
    bool jsonLimitOk = false;
    const int jsonLimitMs =
        MoxApplicationImpl::testSeamValue("MOXTREL_TEST_DISCORD_JSON_TIME_LIMIT_MS").toInt(&jsonLimitOk);
    if (jsonLimitOk && jsonLimitMs > 0)
        DisClientTestSeam::setJsonAnswerTimeLimitMs(jsonLimitMs);
}

// ---- Public ----

void install(QObject* parent)
{
    if (g_seam)
        return;
    const QString dumpDir = MoxApplicationImpl::testSeamValue("MOXTREL_TEST_STATE_DUMP");
    const QString control = MoxApplicationImpl::testSeamValue("MOXTREL_TEST_CONTROL");
    if (dumpDir.isEmpty() && control.isEmpty())
        return;
    g_seam = new Seam(parent);
    g_seam->start(dumpDir, control);
}

void uninstall()
{
    delete g_seam.data();
}

void quitting()
{
    if (!g_seam)
        return;
    QString error;
    if (!g_seam->dump(QStringLiteral("quit"), &error) && error != QLatin1String("no dump directory"))
        logWarn(QStringLiteral("State dump failed: ") + error);
}

} // namespace MoxTestSeam

/*
 * Checks the core services: the event hub's change signals, the service interface cast, the data
 * folder, opening folders, idle detection and the fallback when no secret service can be reached.
 * The tests call the services directly and watch signals, file modes, caught URLs and the event
 * log. They share one process and so its environment, which is why several put a variable back
 * after changing it. Where a display is needed they start a private X server, and the check for a
 * missing session bus runs this same program again as a child.
 */
#include "core/EvLogData.h"
#include "core/gui/MoxDesktopUtil.h"
#include "core/gui/MoxIdleDetection.h"
#include "core/gui/MoxLocalCrypto.h"
#include "core/IMoxService.h"
#include "core/MoxDataPaths.h"
#include "core/MoxEvLog.h"
#include "core/MoxGlobalEvents.h"

#include "support/UrlCatcher.h"
#include <QtCore/QProcess>
#include <QtGui/QDesktopServices>

#include <QtTest/QtTest>
#include <sodium.h>
#include <sys/stat.h>

#include "support/TestMain.h"
#include <X11/Xlib.h>

namespace tst_coreservices {
namespace {

// D-Bus autolaunch on X11 registers the bus it starts through these atoms; a
// fresh server never holds them unless something tried to launch a bus there.
bool busAtomInterned(const QByteArray& display)
{
    Display* dpy = XOpenDisplay(display.constData());
    // A display that cannot be opened counts as holding the atom, so the caller's check fails
    // instead of passing without having looked.
    if (!dpy)
        return true;
    // True asks only for an atom that already exists; with False the query would create the very
    // atom it looks for.
    const bool interned = XInternAtom(dpy, "_DBUS_SESSION_BUS_ADDRESS", True) != 0;
    XCloseDisplay(dpy);
    return interned;
}

// A private X server on whatever display number is free; empty on failure.
QByteArray startXvfb(QProcess* xvfb)
{
    // With -displayfd the server picks a free display number itself and writes it to the given
    // descriptor, here its standard output, once it is ready.
    xvfb->start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x240x24"});
    if (!xvfb->waitForStarted(5000))
        return {};
    QByteArray number;
    // The number may arrive in pieces, so reading goes on until its newline; a wait of ten seconds
    // without output, or the server's end, stops the loop.
    while (!number.contains('\n') && xvfb->waitForReadyRead(10000))
        number += xvfb->readAllStandardOutput();
    number = number.trimmed();
    // Output of "7\n" becomes ":7", the form DISPLAY takes.
    return number.isEmpty() ? QByteArray() : ":" + number;
}
#undef None
#undef Bool
#undef Status
#undef Unsorted

namespace {

// Smallest possible service: Q_INTERFACES is what lets qobject_cast find the interface, and the
// counter shows that a call through it arrives here.
class FakeService : public QObject, public IMoxService {
    Q_OBJECT
    Q_INTERFACES(IMoxService)
public:
    int deinits = 0;
    void deinit() override { ++deinits; }
};

// Returns the permission bits alone, without the file type. A path that cannot be read gives 0,
// which equals none of the modes the tests expect.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

// Creates the data folder and sets it to 0755 explicitly, so the umask has no say. A later 0700
// then proves that the crypto hook narrowed it.
QString dataDirOpenToOthers()
{
    const QString dataDir = MoxDataPaths::appDataPath();
    QDir(dataDir).mkpath(".");
    QFile::setPermissions(dataDir,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    return dataDir;
}
}

class TestCoreServices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The application name is the last part of the data folder's path, as dataPaths expects.
        QCoreApplication::setApplicationName("Moxtrel");
        // sodium_init gives 0 the first time, 1 if it was already done and -1 on failure, so 1 is
        // fine too.
        QVERIFY(sodium_init() >= 0);
    }

    void hubConnStatus()
    {
        MoxGlobalEvents hub(nullptr);
        QSignalSpy spy(&hub, &MoxGlobalEvents::connStatusChanged);
        QCOMPARE(hub.lastConnStatus(), MoxGenericConnStatus::None);
        hub.updateConnStatus(MoxGenericConnStatus::Connected);
        // Repeating the current status must not signal again, so the count stays at one.
        hub.updateConnStatus(MoxGenericConnStatus::Connected);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<MoxGenericConnStatus>(), MoxGenericConnStatus::Connected);
        hub.updateConnStatus(MoxGenericConnStatus::Reconnecting);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(hub.lastConnStatus(), MoxGenericConnStatus::Reconnecting);
    }

    void hubAccountProblem()
    {
        MoxGlobalEvents hub(nullptr);
        QSignalSpy spy(&hub, &MoxGlobalEvents::anyAccountConnectionProblemChanged);
        // Clearing when there is no problem changes nothing and so must stay silent.
        hub.clearAccountConnectionProblems();
        QCOMPARE(spy.count(), 0);
        for (int i = 0; i < 3; ++i)
            hub.addAccountConnectionProblem(QStringLiteral("problem %1").arg(i));
        // The signal follows the change between no problem and some problem: three additions raise
        // it once, and the two clears below raise it once more.
        QCOMPARE(spy.count(), 1);
        QVERIFY(hub.anyAccountConnectionProblem());
        // Clearing has to work through a const reference as well.
        const MoxGlobalEvents& constHub = hub;
        constHub.clearAccountConnectionProblems();
        constHub.clearAccountConnectionProblems();
        QCOMPARE(spy.count(), 2);
        QVERIFY(!hub.anyAccountConnectionProblem());
    }

    void hubConnectedServices()
    {
        MoxGlobalEvents hub(nullptr);
        QSignalSpy spy(&hub, &MoxGlobalEvents::anyServicesConnectedChanged);
        using S = MoxHackAnyConnectedService::Type;
        hub.hack_setServiceConnected(S::Slack, false);
        hub.hack_setServiceConnected(S::Discord, true);
        hub.hack_setServiceConnected(S::Slack, true);
        // Slack is still connected, so the overall state stays true. Switching Discord off twice
        // must not cancel out Slack either, which a plain counter of connections would get wrong.
        hub.hack_setServiceConnected(S::Discord, false);
        hub.hack_setServiceConnected(S::Discord, false);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
        QVERIFY(hub.hack_anyServicesConnected());
        // The last connected service goes, which brings the second signal, now with false.
        hub.hack_setServiceConnected(S::Slack, false);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toBool(), false);
        QVERIFY(!hub.hack_anyServicesConnected());
    }

    void serviceInterfaceCast()
    {
        FakeService s;
        QObject* o = &s;
        IMoxService* iface = qobject_cast<IMoxService*>(o);
        QVERIFY(iface);
        // The interface is a second base of the object with an address of its own, so the result
        // is compared with iface and not with o.
        QCOMPARE(o->qt_metacast("Moxtrel.IMoxService"), static_cast<void*>(iface));
        iface->deinit();
        QCOMPARE(s.deinits, 1);
        QObject plain;
        QVERIFY(!qobject_cast<IMoxService*>(&plain));
    }

    void dataPaths()
    {
        QTemporaryDir tmp;
        const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
        // Neither a nor b exists yet, so creating the data folder has to make its parents as well.
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.path() + "/a/b"));
        const QString expected = tmp.path() + "/a/b/Moxtrel";
        QCOMPARE(MoxDataPaths::appDataPath(), expected);
        // appDataPath only works out the path; appDataPathCreated is the one that touches the
        // disk.
        QVERIFY(!QFileInfo::exists(expected));
        QCOMPARE(MoxDataPaths::appDataPathCreated(), expected);
        QVERIFY(QFileInfo(expected).isDir());
        QFile marker(expected + "/keep");
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        // A second call on an existing folder must leave its contents alone, which the marker file
        // shows.
        QCOMPARE(MoxDataPaths::appDataPathCreated(), expected);
        QVERIFY(QFile::exists(expected + "/keep"));
        qputenv("XDG_DATA_HOME", oldHome);
    }

    void fileBrowserOpensFolder()
    {
        QTemporaryDir tmp;
        QDir(tmp.path()).mkpath("dir");
        QFile f(tmp.path() + "/dir/file.txt");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        UrlCatcher catcher;
        // Sends file URLs to the catcher instead of the desktop's file manager. The handler is
        // removed again before the catcher goes out of scope.
        QDesktopServices::setUrlHandler("file", &catcher, "openUrl");
        // A folder opens as itself, a file opens the folder it is in, and a path that does not
        // exist opens its parent folder, even if that is missing too.
        MoxDesktopUtil::openFileBrowserOnFilePath(tmp.path() + "/dir");
        MoxDesktopUtil::openFileBrowserOnFilePath(tmp.path() + "/dir/file.txt");
        MoxDesktopUtil::openFileBrowserOnFilePath(tmp.path() + "/missing/deeper/x.log");
        QDesktopServices::unsetUrlHandler("file");
        const QList<QUrl> expected = {QUrl::fromLocalFile(tmp.path() + "/dir"),
            QUrl::fromLocalFile(tmp.path() + "/dir"), QUrl::fromLocalFile(tmp.path() + "/missing/deeper")};
        QCOMPARE(catcher.urls, expected);
    }

    void idleDetectionNeedsDisplay()
    {
        const QByteArray oldDisplay = qgetenv("DISPLAY");
        MoxIdleDetection idle(nullptr);
        QSignalSpy spy(&idle, &MoxIdleDetection::idleTimeUpdated);
        qunsetenv("DISPLAY");
        // Called directly instead of waiting for a timer. Without a display there is no idle time
        // to report, so no signal may come.
        idle.detectionTimeout();
        QCOMPARE(spy.count(), 0);

        QProcess xvfb;
        const QByteArray display = startXvfb(&xvfb);
        QVERIFY2(!display.isEmpty(), "Xvfb is needed for this test");
        qputenv("DISPLAY", display);
        // The same object works once DISPLAY is set, so the display has to be looked up on each
        // call and not just at construction.
        idle.detectionTimeout();
        xvfb.terminate();
        xvfb.waitForFinished(5000);
        // The server is stopped and DISPLAY put back before the checks, since a failing check
        // leaves the function at once.
        qputenv("DISPLAY", oldDisplay);
        QCOMPARE(spy.count(), 1);
        QVERIFY(spy.at(0).at(0).toInt() >= 0);
    }

    void cryptoFallbackWithoutSecretService()
    {
        // No session bus at all: nothing can answer.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/moxtrel-test-bus");

        const QString dataDir = dataDirOpenToOthers();
        QCOMPARE(modeOf(dataDir), mode_t(0755));
        MoxLocalCrypto::init();
        QVERIFY(!MoxLocalCrypto::isAvailable());
        // The folder is closed to others even though encryption is not available, as the
        // credentials in it are then plain text.
        QCOMPARE(modeOf(dataDir), mode_t(0700));
        // As at start-up, the event log starts after the hook.
        MoxEvLog::init();
        // Opened before the hook starts a second time and read only at the end, so it sees what
        // both starts have written.
        QFile log(MoxEvLog::logFileName());
        QVERIFY(log.open(QIODevice::ReadOnly));
        MoxLocalCrypto::deinit();
        MoxLocalCrypto::init();
        QCoreApplication::processEvents();

        QByteArray data("plain"), out("untouched");
        // Each call has to report failure and leave both buffers as they were, so a caller can go
        // on with its plain data.
        QVERIFY(!MoxLocalCrypto::encrypt(&data));
        QVERIFY(!MoxLocalCrypto::encrypt(&out, data));
        QVERIFY(!MoxLocalCrypto::decrypt(&out, data));
        QCOMPARE(data, QByteArray("plain"));
        QCOMPARE(out, QByteArray("untouched"));

        const QString account = dataDir + "/accounts.json";
        QFile f(account);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Starts the file at 0604, so the 0600 below shows that the read right for others was
        // taken away.
        QFile::setPermissions(account, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        QVERIFY(MoxLocalCrypto::restrictFileToOwner(account));
        QCOMPARE(modeOf(account), mode_t(0600));

        MoxLocalCrypto::deinit();
        MoxEvLog::deinit();
        // The warning is written once, however often the hook starts.
        QCOMPARE(log.readAll().count("credentials are stored unencrypted"), 1);
    }

    // On a bare X server without a session bus the hook must not autolaunch
    // one (that starts a keyring daemon whose prompt holds start-up). Runs the
    // check in a child process so that it starts from a fresh hook and log.
    void cryptoWithoutSessionBusLaunchesNone()
    {
        QProcess xvfb;
        const QByteArray display = startXvfb(&xvfb);
        QVERIFY2(!display.isEmpty(), "Xvfb is needed for this test");
        // Makes sure the server starts without the atom, so finding it later can only come from
        // what ran in between.
        QVERIFY(!busAtomInterned(display));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A display without a bus address is the case in which D-Bus would try to launch a bus of
        // its own.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.insert("DISPLAY", QString::fromLatin1(display));
        env.insert("MOXTREL_TEST_NOBUS_CHILD", "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Naming the slot makes Qt Test run just that one, along with initTestCase.
        child.start(QCoreApplication::applicationFilePath(), {"cryptoWithoutSessionBusChild"});
        const bool finished = child.waitForFinished(60000);
        if (!finished)
            child.kill();
        const QByteArray output = child.readAll();
        // Has to be asked before the server is stopped, because the atoms are gone with it.
        const bool launched = busAtomInterned(display);
        xvfb.terminate();
        xvfb.waitForFinished(5000);
        // A skipped test also exits with 0, so the variable set above must keep the name that the
        // child checks. On failure the child's merged output becomes the message.
        QVERIFY2(finished && child.exitCode() == 0, output.constData());
        QVERIFY2(!launched, "a session bus was autolaunched");
    }

    void cryptoWithoutSessionBusChild()
    {
        // In a normal run of all tests this slot skips itself, since the parent test starts it
        // under the right conditions.
        if (qEnvironmentVariableIsEmpty("MOXTREL_TEST_NOBUS_CHILD"))
            QSKIP("runs as the child of cryptoWithoutSessionBusLaunchesNone");
        QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        const QString dataDir = dataDirOpenToOthers();
        QCOMPARE(modeOf(dataDir), mode_t(0755));
        MoxLocalCrypto::init();
        QVERIFY(!MoxLocalCrypto::isAvailable());
        QCOMPARE(modeOf(dataDir), mode_t(0700));
        MoxEvLog::init();
        QFile log(MoxEvLog::logFileName());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCoreApplication::processEvents();
        MoxLocalCrypto::deinit();
        MoxEvLog::deinit();
        // Read after the log has been shut down, so everything the hook had to say is in it.
        const QByteArray lines = log.readAll();
        QCOMPARE(lines.count("credentials are stored unencrypted"), 1);
        // Besides the general warning, the log has to give the reason, which here is the missing
        // bus.
        QVERIFY2(lines.contains("No desktop session bus"), lines.constData());
    }
};

MOX_TEST_MAIN(TestCoreServices)

} // namespace
} // namespace tst_coreservices

#include "tst_coreservices.moc"

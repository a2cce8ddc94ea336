/*
 * Runs the application's start and quit in child processes and compares what they print.
 * quitSequence() starts this same executable with TST_APP_SCENARIO set, which sends main to
 * runChild() instead of the test runner. The child builds a real MoxApplication with two fake
 * services, sets off one way of quitting and reports its steps through say(). The parent compares
 * those lines in order, judges the loop time apart from them and checks that the lock file is
 * gone. The thread pool and plural tests need no child.
 */
#include "app/MoxApplication.h"
#include "core/gui/MoxSettings.h"
#include "core/IMoxService.h"
#include "core/MoxGlobalEvents.h"
#include "shell/MoxAppUpdates.h"
#include "shell/MoxChatWindow.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtCore/QTranslator>
#include <QtTest/QtTest>
#include <QtWidgets/QMessageBox>

#include "support/TestMain.h"
#include <cstdio>

namespace tst_app_lifecycle {
namespace {

// ---- The child side: one MoxApplication per process, driven by a scenario. ----

namespace {

// Set once exec() has returned but before the application object is destroyed. It lets a service's
// destructor tell a deletion inside the loop from one during teardown.
bool g_loopEnded = false;

// Flushes after each line: stdout is a pipe here and would be buffered in blocks, so a crash would
// lose the steps that led to it.
void say(const QString& line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

// A service that reports its own end. With goesAway it answers deinit() by deleting itself;
// without, it stays until its parent deletes it, which prints "destroyed B after loop" in the
// plugin_stays scenario.
class FakeService : public QObject, public IMoxService {
    Q_OBJECT
    Q_INTERFACES(IMoxService)
public:
    FakeService(const QString& name, bool goesAway, QObject* parent) : QObject(parent), name(name), goesAway(goesAway)
    {
    }
    ~FakeService() override { say(QStringLiteral("destroyed ") + name + (g_loopEnded ? " after loop" : "")); }

    void deinit() override
    {
        // The window count is part of the compared line: the rows expect 0, so the chat windows
        // must be gone before a service is told to stop.
        say(QStringLiteral("deinit %1 windows=%2").arg(name).arg(MoxChatWindow::chatWindows().size()));
        if (goesAway)
            deleteLater();
    }

private:
    QString name;
    bool goesAway;
};

// Global because makeFakes() receives nothing but the parent; it must be set before the factory is
// called.
QString g_scenario;

QVector<QObject*> makeFakes(QObject* parent)
{
    const bool bStays = g_scenario == QLatin1String("plugin_stays");
    return {new FakeService(QStringLiteral("A"), true, parent), new FakeService(QStringLiteral("B"), !bStays, parent)};
}

int runChild(int argc, char** argv)
{
    g_scenario = qEnvironmentVariable("TST_APP_SCENARIO");
    QCoreApplication::setApplicationName(QStringLiteral("Moxtrel"));
    // The factory and the update switch are set before the application object is built, so that
    // its start already finds them.
    MoxApplicationImpl::setServicePluginFactoryForTesting(makeFakes);
    MoxAppUpdates::isForcefullyDisabled = true;
    int rc = 0;
    {
        // The inner scope destroys the application before "torn down" is printed, so whatever its
        // destructor causes appears above that line.
        MoxApplication app(QString(), QLatin1String(), MoxAppTheme::namedThemeColors(MoxAppTheme::Carbon), argc, argv,
            QT_VERSION);
        // Connected ahead of the scenario handler below. Qt calls slots in the order of
        // connection, so "online ok" comes before the scenario's own lines.
        QObject::connect(g_globalEvents, &MoxGlobalEvents::accountAutoOnlineBecameOk, [] { say("online ok"); });
        QElapsedTimer sinceQuit;

        auto* first = MoxChatWindow::createInitialChatWindow();
        first->show();
        // Each scenario's steps start once the program is up, so that their
        // timers cannot run before it under load.
        bool started = false;
        // Captures locals by reference, which holds because exec() returns before they leave
        // scope. The flag keeps a repeated signal from scheduling the steps twice.
        QObject::connect(g_globalEvents, &MoxGlobalEvents::accountAutoOnlineBecameOk, &app, [&] {
            if (started)
                return;
            started = true;
            if (g_scenario == QLatin1String("two_windows")) {
                auto* second = MoxChatWindow::createInitialChatWindow();
                second->show();
                // The second window closes at 50 ms, the quit flag is read at 200 ms while the
                // first is still open, and the first closes at 250 ms. Keep this order, or
                // "quitting=0" no longer shows that one open window is enough.
                QTimer::singleShot(50, second, [second] {
                    second->hide();
                    second->show();
                    second->close();
                });
                QTimer::singleShot(200, &app, [&app] { say(QStringLiteral("quitting=%1").arg(app.didBeginQuit())); });
                QTimer::singleShot(250, first, [&sinceQuit, first] {
                    sinceQuit.start();
                    first->close();
                });
            } else if (g_scenario == QLatin1String("tray_keeps")) {
                g_preferences->show_system_tray_icon = true;
                g_preferences->stay_running_with_no_windows = true;
                QTimer::singleShot(50, first, [first] { first->close(); });
                // By now the only window has been closed for about 150 ms, so "quitting=0" shows
                // the preferences held the program open. The quit must then be asked for directly.
                QTimer::singleShot(200, &app, [&app, &sinceQuit] {
                    say(QStringLiteral("quitting=%1").arg(app.didBeginQuit()));
                    sinceQuit.start();
                    app.beginQuit();
                    // The tray menu may ask again; the second request does nothing.
                    app.beginQuit();
                });
            } else if (g_scenario == QLatin1String("stack_box_at_quit")) {
                // A quit that arrives while a box built on the stack runs its
                // loop: the box is ended, a loose widget made with new is deleted.
                auto* loose = new QWidget;
                loose->show();
                QObject::connect(loose, &QObject::destroyed, [] { say("loose widget deleted"); });
                QTimer::singleShot(50, &app, [&app, &sinceQuit] {
                    QMessageBox box(QMessageBox::Warning, QStringLiteral("Accounts Load Error"),
                        QStringLiteral("Malformed Slack account data. Unable to load."), QMessageBox::Ok);
                    // Queued before exec(), so it fires inside the box's own nested loop and the
                    // quit begins while the box is still on the stack.
                    QTimer::singleShot(0, &app, [&app, &sinceQuit] {
                        sinceQuit.start();
                        app.beginQuit();
                    });
                    const int result = box.exec();
                    // A press of the button would return QMessageBox::Ok, which is not 0; the
                    // expected 0 therefore shows that the box was ended from outside.
                    say(QStringLiteral("box returned %1, shown=%2").arg(result).arg(box.isVisible()));
                });
            } else {
                // Serves both one_window and plugin_stays; they differ only in whether service B
                // deletes itself.
                QTimer::singleShot(50, first, [&sinceQuit, first] {
                    sinceQuit.start();
                    first->close();
                });
            }
        });
        rc = app.exec();
        g_loopEnded = true;
        // Time from the request to quit until exec() returned. It varies from run to run, so the
        // parent takes it out before comparing.
        say(QStringLiteral("loop_ms=%1").arg(sinceQuit.elapsed()));
    }
    say(QStringLiteral("torn down rc=%1").arg(rc));
    return rc;
}
}

// ---- The test side. ----

class TestAppLifecycle : public QObject {
    Q_OBJECT
private slots:
    // Rows give the CPU count, the pool's present maximum and the expected one. 11 CPUs give 5 and
    // 12 give 6, where it stops: 16 also give 6. The low end is not a plain half, as 3 give 2. A
    // pool already at 3 is not raised, and a count of 0 or -1 leaves the maximum alone.
    void threadPoolCap_data()
    {
        QTest::addColumn<int>("ideal");
        QTest::addColumn<int>("currentMax");
        QTest::addColumn<int>("expectMax");
        QTest::newRow("1 cpu") << 1 << 1 << 1;
        QTest::newRow("2 cpus") << 2 << 2 << 1;
        QTest::newRow("3 cpus") << 3 << 3 << 2;
        QTest::newRow("4 cpus") << 4 << 4 << 2;
        QTest::newRow("8 cpus") << 8 << 8 << 4;
        QTest::newRow("11 cpus") << 11 << 11 << 5;
        QTest::newRow("12 cpus") << 12 << 12 << 6;
        QTest::newRow("16 cpus") << 16 << 16 << 6;
        QTest::newRow("already below the cap") << 16 << 3 << 3;
        QTest::newRow("already at the cap") << 8 << 4 << 4;
        QTest::newRow("unknown cpu count") << 0 << 8 << 8;
        QTest::newRow("odd ideal count") << -1 << 8 << 8;
    }

    void threadPoolCap()
    {
        QFETCH(int, ideal);
        QFETCH(int, currentMax);
        QFETCH(int, expectMax);
        // A local pool and a passed-in CPU count keep the result independent of the machine and
        // leave the global pool untouched.
        QThreadPool pool;
        pool.setMaxThreadCount(currentMax);
        MoxApplicationImpl::capThreadPool(&pool, ideal);
        QCOMPARE(pool.maxThreadCount(), expectMax);
    }

    void englishPluralsAreBuilt()
    {
        const QString dir = qEnvironmentVariable("MOXTREL_BUILD_DIR") + QStringLiteral("/translations");
        QTranslator t;
        QVERIFY2(t.load(QStringLiteral("moxtrel_en.qm"), dir), qPrintable(dir));
        // QTranslator only picks the plural form; QCoreApplication::translate() would fill in the
        // number, so "%n" stays in the result. Zero takes the plural in English.
        QCOMPARE(t.translate("Mox_Accounts_View", "%n account(s)", nullptr, 1), QStringLiteral("%n account"));
        QCOMPARE(t.translate("Mox_Accounts_View", "%n account(s)", nullptr, 3), QStringLiteral("%n accounts"));
        QCOMPARE(t.translate("Mox_Accounts_View", "%n account(s)", nullptr, 0), QStringLiteral("%n accounts"));
    }

    void quitSequence_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("expect");
        QTest::addColumn<bool>("waitsForTimer");
        // Both deinit lines come before the first "destroyed", because deleteLater() only acts
        // once control is back in the event loop.
        const QStringList bothGo{QStringLiteral("online ok"), QStringLiteral("deinit A windows=0"),
            QStringLiteral("deinit B windows=0"), QStringLiteral("destroyed A"), QStringLiteral("destroyed B"),
            QStringLiteral("torn down rc=0")};
        QTest::newRow("last window closes, both plug-ins go") << "one_window" << bothGo << false;
        QStringList two = bothGo;
        // Index 1 is right after "online ok", before the services are stopped.
        two.insert(1, QStringLiteral("quitting=0"));
        QTest::newRow("closing one of two windows does not quit") << "two_windows" << two << false;
        QStringList tray = bothGo;
        tray.insert(1, QStringLiteral("quitting=0"));
        QTest::newRow("tray keeps the program running") << "tray_keeps" << tray << false;
        QTest::newRow("a box built on the stack is open")
            << "stack_box_at_quit"
            << QStringList{QStringLiteral("online ok"), QStringLiteral("loose widget deleted"),
                   QStringLiteral("deinit A windows=0"), QStringLiteral("deinit B windows=0"),
                   QStringLiteral("box returned 0, shown=0"), QStringLiteral("destroyed A"),
                   QStringLiteral("destroyed B"), QStringLiteral("torn down rc=0")}
            << false;
        // B never deletes itself, so the quit has to run into its time limit, and B is destroyed
        // only after the loop.
        QTest::newRow("a plug-in that never goes")
            << "plugin_stays"
            << QStringList{QStringLiteral("online ok"), QStringLiteral("deinit A windows=0"),
                   QStringLiteral("deinit B windows=0"), QStringLiteral("destroyed A"),
                   QStringLiteral("destroyed B after loop"), QStringLiteral("torn down rc=0")}
            << true;
    }

    void quitSequence()
    {
        QFETCH(QString, scenario);
        QFETCH(QStringList, expect);
        QFETCH(bool, waitsForTimer);
        // A fresh home for each row keeps the user's settings and lock file out of the test.
        QTemporaryDir home;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TST_APP_SCENARIO"), scenario);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, qPrintable(err));

        QStringList lines = QString::fromLocal8Bit(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        int loopMs = -1;
        // Runs backwards so that removing a line does not shift those still to be visited. The
        // prefix has 8 characters, so "loop_ms=37" yields 37.
        for (int i = lines.size() - 1; i >= 0; --i) {
            if (lines[i].startsWith(QLatin1String("loop_ms="))) {
                loopMs = lines[i].mid(8).toInt();
                lines.removeAt(i);
            }
        }
        QCOMPARE(lines, expect);
        // Still -1 when the child never printed its time.
        QVERIFY(loopMs >= 0);
        // 900 ms separates a quit that waited for the timer from one that ended as soon as the
        // services were gone.
        if (waitsForTimer)
            QVERIFY2(loopMs >= 900, qPrintable(QString::number(loopMs)));
        else
            QVERIFY2(loopMs < 900, qPrintable(QString::number(loopMs)));
        // The lock is released at the end.
        QVERIFY(!QFile::exists(home.path() + QStringLiteral("/Moxtrel/moxtrel.lockfile")));
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    // Decided before a QApplication is made: a process can hold only one application object, and
    // runChild() builds its own.
    if (qEnvironmentVariableIsSet("TST_APP_SCENARIO"))
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestAppLifecycle t;
    return QTest::qExec(&t, argc, argv);
}

} // namespace
} // namespace tst_app_lifecycle

#include "tst_app_lifecycle.moc"

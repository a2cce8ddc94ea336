// MOXTREL_TEST_SLACK_API reaches the Slack endpoints through the application
// object, offscreen only; a value that is not a loopback URL is logged and
// ignored.
#include "app/MoxApplication.h"
#include "core/MoxEvLog.h"
#include "shell/MoxAppUpdates.h"
#include "slack/session/SkEndpoints.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <cstdio>

namespace tst_app_slack_seam {
namespace {

// The child: one application object, which prints where the web API is and
// whether the log holds the refusal. Log lines are written in order by the
// logging thread, so a marker logged after start-up bounds the wait.
int runChild(int argc, char** argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("Moxtrel"));
    // An empty service list: this test needs only the application's start and the endpoints it
    // leaves behind.
    MoxApplicationImpl::setServicePluginFactoryForTesting([](QObject*) { return QVector<QObject*>(); });
    MoxAppUpdates::isForcefullyDisabled = true;
    MoxApplication app(QString(), QLatin1String(), MoxAppTheme::namedThemeColors(MoxAppTheme::Carbon), argc, argv,
        QT_VERSION);
    // Asked for after the application object is built, since its start is what applies the
    // environment variable.
    const QString api = SkEndpoints::webApiUrl(QStringLiteral("acme"), QStringLiteral("auth.test")).toString();
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Info, QStringLiteral("slack seam marker"));
    QByteArray log;
    QElapsedTimer waited;
    waited.start();
    // Reads the whole file again on each round, as it may not exist yet or may still lack the
    // marker. After 10 seconds it gives up and goes on with what was last read.
    while (!log.contains("slack seam marker") && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QFile f(MoxEvLog::logFileName());
        if (f.open(QIODevice::ReadOnly))
            log = f.readAll();
    }
    const bool refused = log.contains("Ignoring MOXTREL_TEST_SLACK_API: not a loopback http or ws URL");
    // One line, the URL and then 1 if the refusal was logged, which is the form of the expected
    // strings.
    std::printf("%s %d\n", qPrintable(api), refused ? 1 : 0);
    // Queued so that the quit starts inside exec(), not before the loop runs.
    QTimer::singleShot(0, &app, [&app] { app.beginQuit(); });
    return app.exec();
}

class TestAppSlackSeam : public QObject {
    Q_OBJECT
private slots:
    // The digit tells the two fallbacks apart. A remote address is refused and logged, giving 1;
    // on another platform even a loopback address has no effect and nothing is logged, giving 0.
    void environmentMovesTheEndpoints_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expect");
        QTest::newRow("loopback") << "offscreen"
                                  << "http://127.0.0.1:8088/"
                                  << "http://127.0.0.1:8088/api/auth.test 0";
        QTest::newRow("remote") << "offscreen"
                                << "http://slack.example/"
                                << "https://acme.slack.com/api/auth.test 1";
        QTest::newRow("not offscreen") << "minimal"
                                       << "http://127.0.0.1:8088/"
                                       << "https://acme.slack.com/api/auth.test 0";
    }
    // Every row needs its own process, because Qt picks the platform plug-in when the application
    // object is created.
    void environmentMovesTheEndpoints()
    {
        QFETCH(QString, platform);
        QFETCH(QString, value);
        QFETCH(QString, expect);
        QTemporaryDir home;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only marks the process as the child; the value under test travels in its own variable.
        env.insert(QStringLiteral("TST_SLACK_SEAM_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.insert(QStringLiteral("MOXTREL_TEST_SLACK_API"), value);
        // Also gives the child a new log, so a refusal logged by an earlier row cannot be found.
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(60000));
        QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());
        // Trimming drops the newline printed by the child.
        QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed(), expect);
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    // Must come before the QApplication below, as runChild() creates the process's one application
    // object itself.
    if (qEnvironmentVariableIsSet("TST_SLACK_SEAM_CHILD"))
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestAppSlackSeam t;
    return QTest::qExec(&t, argc, argv);
}

} // namespace
} // namespace tst_app_slack_seam

#include "tst_app_slack_seam.moc"

/*
 * Checks the start-up decisions at two levels. The command line cases launch the binary named by
 * MOXTREL_BINARY as a child process and judge it by exit code, output and the files it leaves. The
 * message filter and the style choice are called directly in the test process, where the filter
 * hands what it lets through to a recording handler set in MoxStartup.
 */
#include "app/MoxStartup.h"

#include "support/TestMain.h"
#include <QtCore/QProcess>
#include <QtTest/QtTest>

namespace tst_commandline {
namespace {

// A Qt message handler is a plain function and can capture nothing, so what it records lives at
// file scope.
QStringList g_passed;
void recordingHandler(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    g_passed << msg;
}

// Runs the real binary: the command line is settled before any window or file.
class TestCommandLine : public QObject {
    Q_OBJECT
    QString binary() const { return qEnvironmentVariable("MOXTREL_BINARY"); }

private Q_SLOTS:
    void version_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("alone") << QStringList{"--version"};
        // A positional argument is accepted beside --version, though "notes.txt" alone is refused
        // below.
        QTest::newRow("with positional") << QStringList{"--version", "file.txt"};
    }
    void version()
    {
        QFETCH(QStringList, args);
        QProcess p;
        p.start(binary(), args);
        // Also false when the binary could not be started, so a wrong path fails here.
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAllStandardOutput(), QByteArray("Moxtrel 0.4.21\n"));
    }
    void refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("-version") << QStringList{"-version"};
        QTest::newRow("-v") << QStringList{"-v"};
        QTest::newRow("--version=1") << QStringList{"--version=1"};
        QTest::newRow("--help") << QStringList{"--help"};
        QTest::newRow("file") << QStringList{"notes.txt"};
        QTest::newRow("version plus unknown") << QStringList{"--version", "--bogus"};
        QTest::newRow("qt platform option") << QStringList{"-platform", "offscreen"};
    }
    void refused()
    {
        QFETCH(QStringList, args);
        // An empty data directory for each row, so anything found in it at the end was made by the
        // refused run.
        QTemporaryDir home;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", home.path());
        p.setProcessEnvironment(env);
        p.start(binary(), args);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        // The first argument is the one looked for, even when a later one is the unknown:
        // "--version --bogus" must give a message that goes on with "--version".
        QVERIFY2(err.contains("Unrecognized command line argument: " + args.first()), qPrintable(err));
        QVERIFY(p.readAllStandardOutput().isEmpty());
        QCOMPARE(QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }
    void messageFilter()
    {
        MoxStartup::defaultQtMsgHandler = recordingHandler;
        const QMessageLogContext ctx;
        moxQtMsgHandler(QtWarningMsg, ctx, "libpng warning: iCCP");
        moxQtMsgHandler(QtWarningMsg, ctx, "QObject::startTimer: first");
        moxQtMsgHandler(QtWarningMsg, ctx, "QObject::startTimer: second");
        moxQtMsgHandler(QtWarningMsg, ctx, "plain");
        moxQtMsgHandler(QtWarningMsg, ctx, "libpng again");
        // Of five messages two pass: both libpng ones are dropped, and so is the first startTimer
        // one, while the second gets through. The flag is static, so that first drop is spent once
        // per process.
        QCOMPARE(g_passed, (QStringList{"QObject::startTimer: second", "plain"}));
        QVERIFY(MoxStartup::didSuppressFirstStartTimer);
    }
    void styleEngine()
    {
        QCOMPARE(MoxStartup::chooseStyleEngine(QByteArray()), QString());
        QCOMPARE(MoxStartup::chooseStyleEngine("NIMBRAL"), QString());
        QCOMPARE(MoxStartup::chooseStyleEngine("fusion"), QStringLiteral("Fusion"));
        // Expected messages must be registered before the call that logs them, and the test fails
        // if either one never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Custom style engine \"nosuch\" specified"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Available QStyle engines on this system: \\("));
        QCOMPARE(MoxStartup::chooseStyleEngine("nosuch"), QString());
    }
};

MOX_TEST_MAIN(TestCommandLine)

} // namespace
} // namespace tst_commandline

#include "tst_commandline.moc"

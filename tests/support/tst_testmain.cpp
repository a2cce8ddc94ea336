/*
 * Starts the test executable again as a child process and checks which test it picks. The data
 * function gives, for each case, the name the child is started under, MOX_TEST_NAME and the
 * arguments; the test turns these into a link, an environment and a command line. Exit code,
 * standard output and standard error then show whether a test was chosen or the usage text was
 * printed.
 */
#include "support/TestMain.h"
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

namespace tst_testmain {
namespace {

class TestTestMain : public QObject {
    Q_OBJECT

private slots:
    // Which test the folder's executable runs, by the name it is started
    // under, MOX_TEST_NAME and its first argument. The child lists its
    // functions, so a run of this test shows as this file's slots.
    void startNames_data()
    {
        QTest::addColumn<QString>("link");     // empty: the executable's own name
        QTest::addColumn<QString>("testName"); // MOX_TEST_NAME; empty: unset
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("runs");
        const QString self = QStringLiteral("tst_testmain");
        const QStringList list = {QStringLiteral("-functions")};
        const QStringList selfFirst = {self, QStringLiteral("-functions")};
        // The name it is started under wins over the variable: the output must list this file's
        // slots although MOX_TEST_NAME holds another test.
        QTest::newRow("own link, another name set") << self << "tst_timerfire" << list << true;
        QTest::newRow("executable, name set") << QString() << self << list << true;
        QTest::newRow("executable, name first") << QString() << QString() << selfFirst << true;
        QTest::newRow("executable, unknown name set") << QString() << "tst_nosuch" << list << false;
        QTest::newRow("executable, no name") << QString() << QString() << QStringList() << false;
        // A link name that matches no test fails even though the variable, or the argument in the
        // next row, names a real one.
        QTest::newRow("unknown link, name set") << "tst_nosuch" << self << list << false;
        QTest::newRow("unknown link, name first") << "tst_nosuch" << QString() << selfFirst << false;
    }

    void startNames()
    {
        QFETCH(QString, link);
        QFETCH(QString, testName);
        QFETCH(QStringList, args);
        QFETCH(bool, runs);
        const QString exe = QCoreApplication::applicationFilePath();
        QVERIFY(exe.endsWith(QLatin1String("/tests_support")));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString program = exe;
        if (!link.isEmpty()) {
            program = dir.filePath(link);
            QVERIFY(QFile::link(exe, program));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // This process may itself have been started with the variable set, and the child would
        // inherit it, so it has to go before the rows that want it unset.
        env.remove(QStringLiteral("MOX_TEST_NAME"));
        if (!testName.isEmpty())
            env.insert(QStringLiteral("MOX_TEST_NAME"), testName);
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(program, args);
        // False on a timeout or if the child could not start, so the output and exit code below
        // come from a finished process.
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        const QByteArray err = child.readAllStandardError();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2((child.exitCode() == 0) == runs, err.constData());
        // With -functions the child prints its slots without running them, so this test does not
        // start itself over and over.
        QCOMPARE(out.contains("startNames()"), runs);
        if (!runs)
            QVERIFY2(err.contains("usage:"), err.constData());
    }
};

MOX_TEST_GUILESS_MAIN(TestTestMain)

} // namespace
} // namespace tst_testmain

#include "tst_testmain.moc"

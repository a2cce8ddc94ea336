#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <sqlite3.h>

// Starts the real program with a data directory of its own.
namespace {

void startProgram(QProcess& p, const QString& home, const QMap<QString, QString>& extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("MOXTREL_BINARY"), QStringList());
}

QString lockPath(const QTemporaryDir& home)
{
    return home.path() + QStringLiteral("/Moxtrel/moxtrel.lockfile");
}

void stopProgram(QProcess& p)
{
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(10000);
    }
}
}

class TestStartupBinary : public QObject {
    Q_OBJECT
private slots:
    void startsAndQuitsCleanly()
    {
        QTemporaryDir home;
        QProcess p;
        startProgram(p, home.path(), {{QStringLiteral("MOXTREL_TEST_QUIT_AFTER_MS"), QStringLiteral("1500")}});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockPath(home)) || p.state() == QProcess::NotRunning, 20000);
        QVERIFY2(QFile::exists(lockPath(home)), "the lock file exists while the program runs");
        QVERIFY(p.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0, qPrintable(err));
        QVERIFY2(!QFile::exists(lockPath(home)), "the lock is released at exit");
        // The English plural forms are found beside the executable.
        QVERIFY2(!err.contains(QLatin1String("translations directory")) && !err.contains(QLatin1String("plurals")),
                 qPrintable(err));

        const QString dbPath = home.path() + QStringLiteral("/Moxtrel/user_data.moxdb");
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "select name, position, content, (select user_version from pragma_user_version)"
                                        " from playlist", -1, &st, nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_step(st), SQLITE_ROW);
        QCOMPARE(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))), QStringLiteral("Favorites"));
        QCOMPARE(sqlite3_column_int(st, 1), 0);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 2))), QByteArray("[]"));
        QCOMPARE(sqlite3_column_int(st, 3), 1);
        QCOMPARE(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }

    void secondInstance_data()
    {
        QTest::addColumn<QString>("answers");
        QTest::addColumn<int>("expectCode");
        QTest::newRow("quit") << "Quit" << 1;
        QTest::newRow("force, then abort") << "Force start,Abort" << 1;
        QTest::newRow("force, then ignore runs without the lock") << "Force start,Ignore" << 0;
    }

    void secondInstance()
    {
        QFETCH(QString, answers);
        QFETCH(int, expectCode);
        QTemporaryDir home;
        QProcess first;
        startProgram(first, home.path(), {});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockPath(home)), 20000);

        QProcess second;
        startProgram(second, home.path(),
                     {{QStringLiteral("MOXTREL_TEST_DIALOG_ANSWERS"), answers},
                      {QStringLiteral("MOXTREL_TEST_QUIT_AFTER_MS"), QStringLiteral("300")}});
        const bool finished = second.waitForFinished(30000);
        const QString err = QString::fromLocal8Bit(second.readAllStandardError());
        stopProgram(second);
        const bool firstStillRuns = first.state() == QProcess::Running;
        stopProgram(first);
        QVERIFY2(finished, qPrintable(err));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.exitCode() == expectCode, qPrintable(err));
        QVERIFY(firstStillRuns);
    }
};

QTEST_GUILESS_MAIN(TestStartupBinary)
#include "tst_startup_binary.moc"

#include "support/TestMain.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <sqlite3.h>

#include <csignal>
#include <sys/types.h>

namespace tst_startup_binary {
namespace {

// Starts the real program with a data directory of its own.
namespace {

// How long a start may take: a sanitized build on a loaded machine needs
// tens of seconds to reach its lock file.
constexpr int StartBoundMs = 120000;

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

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The bookmarks store of a data directory, with its folder made.
QString userDataPath(const QTemporaryDir& home)
{
    const QString dir = home.path() + QStringLiteral("/Moxtrel");
    QDir().mkpath(dir);
    return dir + QStringLiteral("/user_data.moxdb");
}

// A bookmarks store made by hand with `sql`.
bool writeUserData(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK
        && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Starts the program under the test seam, whose first frame tells that the
// start is over (and the program handles its signals).
void startUnderSeam(QProcess& p, const QTemporaryDir& home)
{
    const QString dumpDir = home.path() + QStringLiteral("/dump");
    QDir().mkpath(dumpDir);
    startProgram(p, home.path(), {{QStringLiteral("MOXTREL_TEST_STATE_DUMP"), dumpDir}});
}

bool sawFirstFrame(QProcess& p, QByteArray* err)
{
    *err += p.readAllStandardError();
    return err->contains("moxtrel-test: first frame ");
}

// Started under the seam until its first frame; false when it ended or
// failed before, with what it printed in *err.
bool startToFirstFrame(QProcess& p, const QTemporaryDir& home, QByteArray* err)
{
    startUnderSeam(p, home);
    if (!p.waitForStarted())
        return false;
    (void)QTest::qWaitFor([&] { return sawFirstFrame(p, err) || p.state() == QProcess::NotRunning; }, StartBoundMs);
    return sawFirstFrame(p, err);
}

// The per-run Discord store and its write-ahead files that exist.
QStringList storeFiles(const QTemporaryDir& home)
{
    return QDir(home.path() + QStringLiteral("/Moxtrel"))
        .entryList({QStringLiteral("discord_client.moxdb*")}, QDir::Files);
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
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockPath(home)) || p.state() == QProcess::NotRunning, StartBoundMs);
        QVERIFY2(QFile::exists(lockPath(home)), "the lock file exists while the program runs");
        QVERIFY(p.waitForFinished(StartBoundMs));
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
        QCOMPARE(sqlite3_prepare_v2(db,
                     "select name, position, content, (select user_version from pragma_user_version)"
                     " from playlist",
                     -1, &st, nullptr),
            SQLITE_OK);
        QCOMPARE(sqlite3_step(st), SQLITE_ROW);
        QCOMPARE(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
            QStringLiteral("Favorites"));
        QCOMPARE(sqlite3_column_int(st, 1), 0);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 2))), QByteArray("[]"));
        QCOMPARE(sqlite3_column_int(st, 3), 1);
        QCOMPARE(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }

    // A bookmarks store that is no database is kept aside byte for byte with
    // its side files; a start-up box names both files and the program starts
    // with a fresh store.
    void unreadableUserDataIsKeptAside()
    {
        QTemporaryDir home;
        const QString path = userDataPath(home);
        QByteArray garbage;
        for (int i = 0; i < 8192; ++i)
            garbage += char((i * 131 + 7) & 0xff);
        QVERIFY(writeAll(path, garbage));
        QVERIFY(writeAll(path + QStringLiteral("-wal"), "not a log"));
        QProcess p;
        startProgram(p, home.path(),
            {{QStringLiteral("MOXTREL_TEST_DIALOG_ANSWERS"), QStringLiteral("OK")},
                {QStringLiteral("MOXTREL_TEST_QUIT_AFTER_MS"), QStringLiteral("1000")}});
        QVERIFY(p.waitForFinished(StartBoundMs));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0, qPrintable(err));

        const QDir dir(QFileInfo(path).path());
        const QStringList aside = dir.entryList({QStringLiteral("user_data.moxdb.unreadable-*")}, QDir::Files);
        QCOMPARE(aside.size(), 2);
        const QRegularExpression asideName(QStringLiteral("^user_data\\.moxdb\\.unreadable-\\d{8}-\\d{6}$"));
        QVERIFY2(asideName.match(aside[0]).hasMatch(), qPrintable(aside[0]));
        QCOMPARE(aside[1], aside[0] + QStringLiteral("-wal"));
        QCOMPARE(readAll(dir.filePath(aside[0])), garbage);
        QCOMPARE(readAll(dir.filePath(aside[1])), QByteArray("not a log"));
        QVERIFY2(err.contains(QStringLiteral("\"%1\" is damaged").arg(path)) && err.contains(dir.filePath(aside[0])),
            qPrintable(err));

        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "select name from playlist", -1, &st, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_step(st), SQLITE_ROW);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))), QByteArray("Favorites"));
        sqlite3_finalize(st);
        sqlite3_close(db);
    }

    // A store of a newer version stays as it is; the start ends with the message.
    void userDataOfAnotherVersionEndsTheStart()
    {
        QTemporaryDir home;
        const QString path = userDataPath(home);
        QVERIFY(writeUserData(path, "create table later (x); pragma user_version = 2;"));
        const QByteArray before = readAll(path);
        QProcess p;
        startProgram(p, home.path(), {{QStringLiteral("MOXTREL_TEST_DIALOG_ANSWERS"), QStringLiteral("Quit")}});
        QVERIFY(p.waitForFinished(StartBoundMs));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 1, qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("The bookmarks file \"%1\" was written by another version").arg(path)),
            qPrintable(err));
        QCOMPARE(readAll(path), before);
        QCOMPARE(QDir(QFileInfo(path).path()).entryList({QStringLiteral("*.unreadable-*")}), QStringList());
    }

    // A store the program cannot use ends the start with the fatal database
    // box; the seam answers it like every start-up box.
    void fatalStoreBoxTakesTheSeamsAnswer()
    {
        QTemporaryDir home;
        const QString path = userDataPath(home);
        QVERIFY(writeUserData(path, "create table playlist (x); pragma user_version = 1;"));
        QProcess p;
        startProgram(p, home.path(), {{QStringLiteral("MOXTREL_TEST_DIALOG_ANSWERS"), QStringLiteral("OK")}});
        const bool finished = p.waitForFinished(StartBoundMs);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        stopProgram(p);
        QVERIFY2(finished, qPrintable(err));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit); // the box, then the abort
        QVERIFY2(err.contains(QStringLiteral("Database error code 1:\nno such column: position")), qPrintable(err));
    }

    void quitSignal_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    // A logout or a kill quits as the Quit action does: status 0, the lock
    // released, the per-run store removed, no database log left, the
    // settings written.
    void quitSignal()
    {
        QFETCH(int, sig);
        QTemporaryDir home;
        QProcess p;
        QByteArray err;
        QVERIFY2(startToFirstFrame(p, home, &err), err.constData());
        QVERIFY(QFile::exists(lockPath(home)));
        QVERIFY(storeFiles(home).contains(QStringLiteral("discord_client.moxdb")));

        QCOMPARE(::kill(pid_t(p.processId()), sig), 0);
        QVERIFY(p.waitForFinished(StartBoundMs));
        err += p.readAllStandardError();
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, err.constData());
        QVERIFY2(!QFile::exists(lockPath(home)), "the lock is released");
        QCOMPARE(storeFiles(home), QStringList());
        QCOMPARE(QDir(home.path() + QStringLiteral("/Moxtrel"))
                     .entryList({QStringLiteral("*-wal"), QStringLiteral("*-shm")}, QDir::Files),
            QStringList());
        QVERIFY2(QFile::exists(home.path() + QStringLiteral("/Moxtrel/settings.ini")), "the quit writes the settings");
    }

    // Two quit signals at once: one starts the quit, the other ends the
    // process at once with its own action.
    void secondQuitSignalEndsAtOnce()
    {
        QTemporaryDir home;
        QProcess p;
        QByteArray err;
        QVERIFY2(startToFirstFrame(p, home, &err), err.constData());
        const qint64 pid = p.processId();
        // Stopped, the process holds both until it goes on.
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        QCOMPARE(::kill(pid_t(pid), SIGINT), 0);
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        QVERIFY(p.waitForFinished(StartBoundMs));
        QVERIFY2(p.exitStatus() == QProcess::CrashExit, qPrintable(QStringLiteral("exit code %1").arg(p.exitCode())));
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
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockPath(home)), StartBoundMs);

        QProcess second;
        startProgram(second, home.path(),
            {{QStringLiteral("MOXTREL_TEST_DIALOG_ANSWERS"), answers},
                {QStringLiteral("MOXTREL_TEST_QUIT_AFTER_MS"), QStringLiteral("300")}});
        const bool finished = second.waitForFinished(StartBoundMs);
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

MOX_TEST_GUILESS_MAIN(TestStartupBinary)

} // namespace
} // namespace tst_startup_binary

#include "tst_startup_binary.moc"

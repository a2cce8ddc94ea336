/*
 * Checks the MoxSql openers, the MoxStmt binding and column calls, transactions and the path that
 * ends the process on a fatal database error. Most tests run in this process on temporary files or
 * in-memory databases. Cases that may abort run in a child: runChildCase() starts this same binary
 * with an environment variable set, main sees it and calls runFatalChild(), and that runs
 * fatalCase() under a Qt event loop. The child prints each error box it sees to stdout, and the
 * parent judges that text together with the exit status.
 */
#include "core/gui/MoxErrorBoxes.h"
#include "core/MoxSql.h"
#include "discord/client/DreadVString.h"

#include "support/TestMain.h"
#include <cstdio>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace tst_moxsql {
namespace {

// The test binary re-runs itself with this variable set to one crash case.
const char kFatalCaseVar[] = "MOXSQL_TEST_FATAL_CASE";
const char* const kSideSuffixes[] = {"-wal", "-shm", "-journal"};
// Finding the table "fresh" afterwards shows that an opener ran this schema. "if not exists" lets
// it run again on a file that already has the table.
const char kSchema[] = "create table if not exists fresh(a integer);";

enum Opener { SchemaAndVersion, Appendable, ReadOnlyVersion };
// The openers are asked for version 3. SameVersion files carry 3, OtherVersion files 9, and
// NoVersion files keep SQLite's default of 0.
enum FileState { Missing, SameVersion, OtherVersion, NoVersion };

void execOrFail(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    // qFatal() ends the process, so a broken fixture can't pass for a test result.
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK)
        qFatal("fixture sql failed: %s: %s", sql, err);
}

bool hasTable(sqlite3* db, const char* name)
{
    // count(*) yields a row even when nothing matches, so a missing table shows as 0 and not as a
    // missing row.
    MoxStmt s(db, "select count(*) from sqlite_master where type = 'table' and name = ?1");
    s.bindUtf8(1, name, int(strlen(name)));
    return s.step() && s.colInt(0) == 1;
}

int rawUserVersion(const QString& path)
{
    // Plain SQLite calls keep this check independent of the MoxSql openers under test. The result
    // stays -1 when the version can't be read.
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    int v = -1;
    if (sqlite3_prepare_v2(db, "pragma user_version", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        v = sqlite3_column_int(s, 0);
    // The statement has to go first, since sqlite3_close() refuses with SQLITE_BUSY while one is
    // open.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return v;
}

// An old database plus side files no live connection owns: a journal with a
// zeroed header and a shared-memory index without its log survive SQLite's
// own clean-up, so only the opener can remove them.
void writeOldDatabase(const QString& path, int version)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    execOrFail(db, "create table old(x); insert into old values('kept');");
    if (version >= 0)
        execOrFail(db, QByteArray("pragma user_version = " + QByteArray::number(version)).constData());
    sqlite3_close(db);
    for (const char* suffix : {"-journal", "-shm"}) {
        QFile f(path + QLatin1String(suffix));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(4096, '\0'));
    }
}

// ---- crash cases, run in a child process ----------------------------------

void fatalCase(const QByteArray& which, const QString& dir)
{
    // Except for "locked" and "worker", each case is meant to die inside a MoxSql or MoxStmt call.
    // Reaching the end of the function prints SURVIVED, which only "locked" should do.
    sqlite3* db = nullptr;
    const QByteArray path = (dir + "/fatal.db").toUtf8();
    if (which == "prepare") {
        MoxSql::openDb(":memory:", &db);
        // With no result pointer passed, a failed prepare is fatal.
        // ordinaryErrorsAndTransactions() passes one and gets the error code back instead.
        MoxStmt s(db, "select x from nowhere");
    } else if (which == "full") {
        MoxSql::openDb(path.constData(), &db);
        // Eight pages of 4096 bytes hold 32768 bytes, so the blob of 200000 can't fit and the step
        // fails with SQLITE_FULL, code 13.
        execOrFail(db, "create table t(b blob); pragma max_page_count = 8;");
        MoxStmt s(db, "insert into t values(zeroblob(200000))");
        s.step();
    } else if (which == "corrupt") {
        MoxSql::openDb(path.constData(), &db);
        execOrFail(db, "create table t(x); insert into t values('a');");
        // Closing writes the table to disk and drops the cached pages, so the next open has to
        // read the damaged page from the file.
        MoxSql::closeDb(db);
        QFile f(QString::fromUtf8(path));
        f.open(QIODevice::ReadWrite);
        f.seek(4096); // the table's root page
        f.write(QByteArray(4096, '\xff'));
        // Flushes QFile's buffer, so the damage is on disk before the database is opened again.
        f.close();
        MoxSql::openDb(path.constData(), &db);
        // Preparing reads only the schema, which sits on the intact first page. The damage comes
        // to light in step().
        MoxStmt s(db, "select x from t");
        s.step();
    } else if (which == "commit") {
        MoxSql::openDb(":memory:", &db);
        execOrFail(db,
            "pragma foreign_keys = on; create table p(id integer primary key);"
            "create table c(pid integer references p(id) deferrable initially deferred);");
        // The foreign key is deferred, so inserting 5 without a parent row succeeds. The check
        // runs at commit, and endTransaction() is the call that fails.
        MoxSql::beginTransaction(db);
        MoxStmt s(db, "insert into c values(5)");
        s.step();
        MoxSql::endTransaction(db);
    } else if (which == "locked") {
        // Another connection holds the write lock while each opener reads the
        // version; the opener must wait for it instead of failing.
        sqlite3* holder = nullptr;
        MoxSql::openDb(path.constData(), &holder);
        execOrFail(holder, "create table t(x); pragma user_version = 2;");
        for (int opener = 0; opener < 2; ++opener) {
            // An exclusive transaction also keeps other connections from reading, so even the
            // opener's version query meets the lock.
            execOrFail(holder, "begin exclusive; insert into t values(1);");
            std::unique_ptr<QThread> releaser(QThread::create([holder] {
                QThread::msleep(100);
                execOrFail(holder, "commit");
            }));
            releaser->start();
            sqlite3* opened = opener == 0 ? MoxSql::openDbWithSchemaAndUserVersion(QString::fromUtf8(path), kSchema, 2)
                                          : MoxSql::openDbWithAppendableSchema(QString::fromUtf8(path), kSchema, 2);
            // The commit must be over before the holder connection is used again in the next round
            // or closed.
            releaser->wait();
            // The file already has version 2. An opener that took the lock for a version mismatch
            // would have refused or recreated the file, and table t would be gone.
            if (!opened || !hasTable(opened, "t"))
                qFatal("opener %d gave up", opener);
            MoxSql::closeDb(opened);
        }
        MoxSql::closeDb(holder);
    } else if (which == "worker") {
        // The GUI thread stays idle in its event loop and must show the box.
        QThread* t = QThread::create([] { MoxSql::exitWithGenericDbError(7); });
        // A second failure from another thread, 20 ms after the first, checks that still only one
        // box appears.
        QThread* t2 = QThread::create([] {
            QThread::msleep(20);
            MoxSql::exitWithGenericDbError(8);
        });
        t->start();
        t2->start();
        // Returns to the event loop without printing SURVIVED, because the GUI thread has to stay
        // free to show the box for the workers.
        return;
    }
    std::printf("SURVIVED\n");
    std::fflush(stdout);
    std::exit(0);
}

int runFatalChild(int argc, char** argv, const QByteArray& which)
{
    // Several cases end in an abort on purpose; a core limit of 0 keeps them from leaving core
    // files behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    QApplication app(argc, argv);
    MoxErrorBoxes::install();
    QTemporaryDir dir;
    int boxes = 0;
    QTimer closer;
    // An open message box runs its own event loop, so this timer still fires while the failing
    // code waits on the box. It prints title and text for the parent, then closes the box so that
    // the failing code can go on.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            std::printf("BOX %d\n%s\n%s\nEND\n", boxes, qPrintable(box->windowTitle()), qPrintable(box->text()));
            // stdout is a pipe here and therefore buffered, and an abort need not flush it.
            // Without this the parent could lose the text.
            std::fflush(stdout);
            box->done(QMessageBox::Ok);
        }
    });
    closer.start(5);
    // A zero timer starts the case only once app.exec() runs, so the event loop is already live
    // when a box is needed.
    QTimer::singleShot(0, [&] { fatalCase(which, dir.path()); });
    // Shorter than the parent's 30 seconds, so a hanging child can report TIMEOUT and leave with a
    // normal exit, which the crash tests reject. If the GUI thread itself is blocked, this can't
    // fire and the parent kills the child.
    QTimer::singleShot(20000, [] {
        std::printf("TIMEOUT\n");
        std::exit(3);
    });
    return app.exec();
}

struct ChildRun {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    QString out;
    QString err;
};

// Runs this test binary again on one of the cases above.
ChildRun runChildCase(const QByteArray& which)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This variable is what sends the child's main into runFatalChild() instead of the test run.
    env.insert(kFatalCaseVar, QString::fromLatin1(which));
    // Lets the child create its message boxes without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    ChildRun run;
    run.finished = child.waitForFinished(30000);
    // A killed child also reports CrashExit, so callers must check finished before they trust the
    // status.
    if (!run.finished) {
        child.kill();
        child.waitForFinished();
    }
    run.status = child.exitStatus();
    run.out = QString::fromUtf8(child.readAllStandardOutput());
    run.err += QString::fromUtf8(child.readAllStandardError());
    return run;
}

class TestMoxSql : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Version 3 is asked for throughout. The schema opener replaces a file with another version,
    // the appendable opener refuses it and leaves it alone, and the read-only opener never creates
    // one. A versionAfter of -1 means that no file may exist afterwards.
    void openers_data()
    {
        QTest::addColumn<int>("opener");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("oldKept");   // table "old" still there afterwards
        QTest::addColumn<bool>("schemaRun"); // table "fresh" there afterwards
        QTest::addColumn<int>("versionAfter");

        QTest::newRow("schema/missing") << int(SchemaAndVersion) << int(Missing) << true << false << true << 3;
        // With the right version the schema opener skips the schema, so "fresh" stays absent; the
        // appendable opener runs it on such a file too.
        QTest::newRow("schema/same") << int(SchemaAndVersion) << int(SameVersion) << true << true << false << 3;
        QTest::newRow("schema/other") << int(SchemaAndVersion) << int(OtherVersion) << true << false << true << 3;
        QTest::newRow("schema/none") << int(SchemaAndVersion) << int(NoVersion) << true << false << true << 3;
        QTest::newRow("append/missing") << int(Appendable) << int(Missing) << true << false << true << 3;
        QTest::newRow("append/same") << int(Appendable) << int(SameVersion) << true << true << true << 3;
        QTest::newRow("append/other") << int(Appendable) << int(OtherVersion) << false << true << false << 9;
        // An unset version reads as 0 and counts as a mismatch, so the file is refused just like
        // one with version 9.
        QTest::newRow("append/none") << int(Appendable) << int(NoVersion) << false << true << false << 0;
        QTest::newRow("readonly/missing") << int(ReadOnlyVersion) << int(Missing) << false << false << false << -1;
        QTest::newRow("readonly/same") << int(ReadOnlyVersion) << int(SameVersion) << true << true << false << 3;
        QTest::newRow("readonly/other") << int(ReadOnlyVersion) << int(OtherVersion) << false << true << false << 9;
    }
    void openers()
    {
        QFETCH(int, opener);
        QFETCH(int, state);
        QFETCH(bool, opens);
        QFETCH(bool, oldKept);
        QFETCH(bool, schemaRun);
        QFETCH(int, versionAfter);

        QTemporaryDir dir;
        const QString path = dir.filePath("store.moxdb");
        if (state != Missing)
            writeOldDatabase(path, state == SameVersion ? 3 : state == OtherVersion ? 9 : -1);

        sqlite3* db = nullptr;
        switch (opener) {
        case SchemaAndVersion:
            db = MoxSql::openDbWithSchemaAndUserVersion(path, kSchema, 3);
            break;
        case Appendable:
            db = MoxSql::openDbWithAppendableSchema(path, kSchema, 3);
            break;
        case ReadOnlyVersion:
            db = MoxSql::tryOpenReadOnlyDbWithVersion(path, 3);
            break;
        }
        QCOMPARE(db != nullptr, opens);
        if (db) {
            if (opener == ReadOnlyVersion) {
                int rc = 0;
                // Preparing a write on a read-only connection succeeds; the refusal comes from
                // step() as SQLITE_READONLY, and the process carries on.
                MoxStmt w(db, "create table x(y)", &rc);
                QCOMPARE(rc, SQLITE_OK);
                QVERIFY(!w.step());
                QCOMPARE(sqlite3_errcode(db), SQLITE_READONLY);
            }
            QCOMPARE(MoxSql::closeDb(db), SQLITE_OK);
        }
        QCOMPARE(QFile::exists(path), versionAfter >= 0);
        if (versionAfter < 0)
            return;
        QCOMPARE(rawUserVersion(path), versionAfter);
        // Read-only, so looking at the result can't change the file under test.
        sqlite3* check = MoxSql::tryOpenDbReadOnly(path);
        QVERIFY(check);
        QCOMPARE(hasTable(check, "old"), oldKept);
        QCOMPARE(hasTable(check, "fresh"), schemaRun);
        MoxSql::closeDb(check);
        // A recreated database starts without any stale journal files.
        if (opener == SchemaAndVersion && state != SameVersion) {
            for (const char* suffix : kSideSuffixes)
                QVERIFY2(!QFile::exists(path + QLatin1String(suffix)), suffix);
        }
    }

    // Why the appendable opener refused a file; the file stays as it was.
    void appendableOpenerSaysWhy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("failure");
        QTest::newRow("missing") << "missing" << int(MoxSql::OpenFailure::None);
        QTest::newRow("same version") << "same" << int(MoxSql::OpenFailure::None);
        QTest::newRow("other version") << "other" << int(MoxSql::OpenFailure::OtherVersion);
        QTest::newRow("not a database") << "garbage" << int(MoxSql::OpenFailure::Unreadable);
        QTest::newRow("damaged pages") << "damaged" << int(MoxSql::OpenFailure::Unreadable);
    }
    void appendableOpenerSaysWhy()
    {
        QFETCH(QString, kind);
        QFETCH(int, failure);
        QTemporaryDir dir;
        const QString path = dir.filePath("store.moxdb");
        if (kind == "same" || kind == "other") {
            writeOldDatabase(path, kind == "same" ? 3 : 9);
        } else if (kind == "garbage") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The file lacks the header text every SQLite database starts with.
            f.write(QByteArray(8192, 'x'));
        } else if (kind == "damaged") {
            sqlite3* db = nullptr;
            sqlite3_open(path.toUtf8().constData(), &db);
            // The version is the one asked for, so the version check alone would accept this file.
            // Only reading its pages shows the damage.
            execOrFail(db, "create table t(x); pragma user_version = 3;");
            // 100 rows of 300 random bytes come to about 30000 bytes, enough to fill more than the
            // five pages of 4096 checked below.
            for (int i = 0; i < 100; ++i)
                execOrFail(db, "insert into t values(randomblob(300))");
            sqlite3_close(db);
            // A leaf in the middle of the table overwritten.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.size() > 4096 * 5);
            // Offset 16384 is the start of the fifth page, so the header and schema on the first
            // page stay intact.
            f.seek(4096 * 4);
            f.write(QByteArray(4096, char(0xAA)));
        }
        const QByteArray before = [&] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // Starts at a failure value, so the rows that expect None also prove that the opener sets
        // it.
        MoxSql::OpenFailure why = MoxSql::OpenFailure::Unreadable;
        sqlite3* db = MoxSql::openDbWithAppendableSchema(path, kSchema, 3, &why);
        QCOMPARE(int(why), failure);
        QCOMPARE(db != nullptr, why == MoxSql::OpenFailure::None);
        if (db) {
            QVERIFY(hasTable(db, "fresh"));
            MoxSql::closeDb(db);
            // A successful open may have added "fresh" to the file, so only refused files are
            // compared byte for byte.
            return;
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    // A store the openers create, and its journals, are the user's alone.
    void newStoresAreOwnerOnly()
    {
        QTemporaryDir dir;
        // Under umask 022 a file created in the ordinary way would get mode 0644, so 0600 can only
        // come from the openers. The previous umask is restored right after the opens, since it
        // applies to the whole process.
        const mode_t old = ::umask(022);
        const QString paths[] = {dir.filePath("a.moxdb"), dir.filePath("b.moxdb"), dir.filePath("c.moxdb")};
        sqlite3* dbs[3] = {};
        dbs[0] = MoxSql::openDbWithSchemaAndUserVersion(paths[0], kSchema, 1);
        dbs[1] = MoxSql::openDbWithAppendableSchema(paths[1], kSchema, 1);
        QCOMPARE(MoxSql::openDb(paths[2].toUtf8().constData(), &dbs[2]), SQLITE_OK);
        ::umask(old);
        for (int i = 0; i < 3; ++i) {
            // Switching to WAL mode and writing a row brings the -wal and -shm files into being.
            // They are checked before closeDb(), because SQLite removes them when the last
            // connection closes.
            execOrFail(dbs[i], "pragma journal_mode=wal; create table if not exists t(x); insert into t values(1);");
            for (const QString& file : {paths[i], paths[i] + "-wal", paths[i] + "-shm"}) {
                struct stat st;
                QVERIFY2(::stat(QFile::encodeName(file).constData(), &st) == 0, qPrintable(file));
                QCOMPARE(st.st_mode & 0777, mode_t(0600));
            }
            MoxSql::closeDb(dbs[i]);
        }
    }

    void bindAndColumnRoundTrips()
    {
        sqlite3* db = nullptr;
        QCOMPARE(MoxSql::openDb(":memory:", &db), SQLITE_OK);
        execOrFail(db, "create table t(v, w)");
        MoxStmt ins(db, "insert into t(v, w) values(?1, ?2)");
        MoxStmt sel(db, "select v, typeof(v), w from t where rowid = ?1");
        // Binds through the given callback, inserts the row and selects it again by rowid. On
        // success sel stands on that row, so the column checks after each put() read what was just
        // stored, until the next put() resets it.
        auto put = [&](auto binder) {
            ins.reset();
            binder(ins);
            ins.step();
            sel.reset();
            sel.bind(1, qint64(MoxSql::lastInsertRowId(db)));
            return sel.step();
        };
        // Column 1 is typeof(v), the storage type SQLite really used, which a converted column
        // value would not show.
        auto type = [&] { return sel.colTextByteArray(1); };

        const QString text = QStringLiteral("h\u00e9llo \u2713");
        QVERIFY(put([&](MoxStmt& s) { s.bind(1, text); }));
        QCOMPARE(sel.colString(0), text);
        QCOMPARE(type(), QByteArray("text"));
        const QChar* u16 = nullptr;
        int u16Len = 0;
        sel.colRawUtf16(0, &u16, &u16Len);
        QCOMPARE(QString(u16, u16Len), text);
        // Asking for UTF-8 makes SQLite convert the value and may invalidate the UTF-16 pointer,
        // so that one is compared before this read.
        const char* u8 = nullptr;
        int u8Len = 0;
        sel.colRawCStr(0, &u8, &u8Len);
        QCOMPARE(QByteArray(u8, u8Len), text.toUtf8());

        // Empty and null strings are empty text, never NULL; both read back null.
        for (const QString& s : {QString(), QString("")}) {
            QVERIFY(put([&](MoxStmt& st) { st.bind(1, s); }));
            QCOMPARE(type(), QByteArray("text"));
            QVERIFY(sel.colString(0).isNull());
            // The column holds text, even though it is empty, so the fallback is not used.
            QVERIFY(sel.colString_default(0, "fallback").isNull());
        }
        // The reference starts inside the string and ends before its end, so a bind that ignored
        // offset or length would store the wrong text.
        QVERIFY(put([&](MoxStmt& s) { s.bind(1, text.midRef(1, 4)); }));
        QCOMPARE(sel.colString(0), text.mid(1, 4));
        QVERIFY(put([&](MoxStmt& s) { s.bind(1, QStringRef()); }));
        QCOMPARE(type(), QByteArray("text"));

        // Both numbers need more than 32 bits, so any narrowing on the way in or out would change
        // them.
        QVERIFY(put([&](MoxStmt& s) {
            s.bind(1, long(-(1L << 40)));
            s.bind(2, qint64(1) << 50);
        }));
        QCOMPARE(sel.colInt64(0), -(qint64(1) << 40));
        QCOMPARE(sel.colInt64(2), qint64(1) << 50);
        QVERIFY(put([&](MoxStmt& s) {
            s.bind(1, -7);
            s.bind(2, true);
        }));
        QCOMPARE(sel.colInt(0), -7);
        QCOMPARE(sel.colInt64(2), qint64(1));

        // Ids above the signed range are negative integers; null is -1.
        const FlakeId ids[] = {FlakeId(), FlakeId(0x8000000000000001ull), FlakeId(175928847299117063ull)};
        // For example, 0x8000000000000001 is stored as -9223372036854775807 and must come back as
        // the same unsigned id.
        for (FlakeId id : ids) {
            QVERIFY(put([&](MoxStmt& s) { s.bind(1, id); }));
            QCOMPARE(type(), QByteArray("integer"));
            QCOMPARE(sel.colFlake(0), id);
            QCOMPARE(sel.colInt64(0), qint64(id.value()));
        }
        QCOMPARE(qint64(FlakeId().value()), qint64(-1));

        // The explicit length keeps the zero byte in the middle; without it the array would end
        // after "a".
        const QByteArray blob("a\0b\xff", 4);
        QVERIFY(put([&](MoxStmt& s) {
            s.bind(1, blob);
            // A null byte array becomes an empty blob, not NULL, as the type check below shows.
            s.bind(2, QByteArray());
        }));
        QCOMPARE(sel.colBlobByteArray(0), blob);
        QCOMPARE(type(), QByteArray("blob"));
        QCOMPARE(sel.colType(2), SQLITE_BLOB);
        QVERIFY(sel.colBlobByteArray(2).isEmpty());

        const char buffer[] = "viewed bytes, trailing";
        QVERIFY(put([&](MoxStmt& s) {
            // Only the first 12 bytes belong to the view. Reading on to the terminator would also
            // store ", trailing".
            Dread::bind(s, 1, Dread::VString{buffer, 12});
            s.bindUtf8(2, buffer, 6);
        }));
        QCOMPARE(sel.colTextByteArray(0), QByteArray("viewed bytes"));
        QCOMPARE(sel.colString(2), QString("viewed"));
        QVERIFY(put([&](MoxStmt& s) {
            // The statement may keep pointing at these bytes, so they must outlive its use. The
            // buffer is a local of the whole test and does.
            s.bindUtf8_noCopy(1, buffer + 7, 5);
            s.bindNull(2);
        }));
        QCOMPARE(sel.colString(0), QString("bytes"));
        QVERIFY(!sel.colIsNotNull(2));
        QVERIFY(sel.colString(2).isNull());
        QCOMPARE(sel.colInt_default(2, 42), 42);
        // Column 0 holds the text "bytes", so the integer read gives the fallback instead of
        // converting the text to a number.
        QCOMPARE(sel.colInt64_default(0, 43L), qint64(43));
        QCOMPARE(sel.colString_default(0, "x"), QString("bytes"));

        // reset clears bindings: an unbound parameter is NULL on reuse.
        QVERIFY(put([&](MoxStmt& s) { s.bind(1, 5); }));
        QCOMPARE(sel.colType(2), SQLITE_NULL);

        MoxStmt lit(db, "select -1, 0, 1, 2, 'x', 12");
        QVERIFY(lit.step());
        // colBool() is true only for positive numbers: -1 reads as false and 2 as true.
        QCOMPARE((QVector<bool>{lit.colBool(0), lit.colBool(1), lit.colBool(2), lit.colBool(3)}),
            (QVector<bool>{false, false, true, true}));
        // The column holds the integer 12, and the string read falls back too instead of turning
        // it into "12".
        QCOMPARE(lit.colString_default(5, "fb"), QString("fb"));
        QCOMPARE(lit.colInt_default(4, -3), -3);
        QVERIFY(!lit.step());

        // Assigning an empty statement finalizes the old one. All three must be gone before
        // closeDb() can return SQLITE_OK.
        ins = MoxStmt();
        sel = MoxStmt();
        lit = MoxStmt();
        QCOMPARE(MoxSql::closeDb(db), SQLITE_OK);
    }

    void ordinaryErrorsAndTransactions()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("tx.moxdb");
        sqlite3* db = MoxSql::openDbWithSchemaAndUserVersion(path, "create table t(x integer);", 1);
        int rc = -1;
        // Passing rc turns a failed prepare into an ordinary error: the code is handed back and
        // the statement is null.
        MoxStmt bad(db, "select nope from nowhere", &rc);
        QCOMPARE(rc, SQLITE_ERROR);
        QVERIFY(bad.isNull());
        // A type mismatch is not fatal; it reads as the end of the rows.
        MoxStmt mismatch(db, "insert into t(rowid) values('abc')");
        // step() returns false both at the end of the rows and on this error, so only
        // sqlite3_errcode() tells them apart.
        QVERIFY(!mismatch.step());
        QCOMPARE(sqlite3_errcode(db), SQLITE_MISMATCH);

        MoxSql::beginTransaction(db);
        MoxStmt ins(db, "insert into t values(?1)");
        for (int i = 0; i < 3; ++i) {
            ins.bind(1, i);
            // An insert yields no row, so false is the normal result here.
            QVERIFY(!ins.step());
            ins.reset();
        }
        MoxSql::endTransaction(db);
        // Autocommit is back on only when no transaction is open, so this shows that
        // endTransaction() really ended it.
        QVERIFY(sqlite3_get_autocommit(db));

        // A statement still open when closing: the connection goes once the
        // statement is finalized.
        MoxStmt open(db, "select count(*) from t");
        QCOMPARE(MoxSql::closeDb(db), SQLITE_BUSY);
        open = MoxStmt();

        // A separate connection sees committed rows only, so a count of 3 proves that the inserts
        // reached the file.
        sqlite3* other = MoxSql::openDbNoMutex(path.toUtf8().constData());
        QVERIFY(other);
        MoxStmt count(other, "select count(*) from t");
        QVERIFY(count.step());
        QCOMPARE(count.colInt(0), 3);
        count = MoxStmt();
        MoxSql::closeDb(other);
        // Neither of these openers creates a missing file; both return null.
        QVERIFY(!MoxSql::openDbNoMutex(dir.filePath("absent.db").toUtf8().constData()));
        QVERIFY(!MoxSql::tryOpenDbReadOnly(dir.filePath("absent.db")));
    }

    void openWaitsForAnotherConnectionsLock()
    {
        const ChildRun run = runChildCase("locked");
        QVERIFY(run.finished);
        // The output must match exactly, so an error box or a timeout line in the child fails the
        // test as well.
        QVERIFY2(run.status == QProcess::NormalExit && run.out == "SURVIVED\n", qPrintable(run.out + run.err));
    }

    // Each message is compared as the start of the box text. Rows that stop after the code leave
    // SQLite's wording open, and the worker row leaves the number open because two threads fail
    // with different codes.
    void fatalPathEndsProcess_data()
    {
        QTest::addColumn<QByteArray>("which");
        QTest::addColumn<QString>("message");
        QTest::newRow("prepare") << QByteArray("prepare") << "Database error code 1:\nno such table: nowhere";
        QTest::newRow("disk full on step") << QByteArray("full") << "Database error code 13:\n";
        QTest::newRow("corruption on step") << QByteArray("corrupt") << "Database error code 11:\n";
        QTest::newRow("failed commit") << QByteArray("commit")
                                       << "Database error code 19:\nFOREIGN KEY constraint failed";
        QTest::newRow("worker thread") << QByteArray("worker") << "Critical database error.\nCode: ";
    }
    void fatalPathEndsProcess()
    {
        QFETCH(QByteArray, which);
        QFETCH(QString, message);
        const ChildRun run = runChildCase(which);
        QVERIFY(run.finished);
        const QString& out = run.out;
        const QString& err = run.err;
        // Qt reports CrashExit for a process ended by a signal, as abort() does. A child that
        // survives or times out exits normally and fails here.
        QVERIFY2(run.status == QProcess::CrashExit, qPrintable(out + err));
        // Exactly one box, on the GUI thread, then the abort.
        QVERIFY2(out.startsWith("BOX 1\nMoxtrel database error\nMoxtrel database error:\n\n" + message),
            qPrintable(out));
        QVERIFY2(!out.contains("BOX 2"), qPrintable(out));
        // The first line of the message must reach stderr too, not just the box.
        QVERIFY2(err.contains(message.section('\n', 0, 0)), qPrintable(err));
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    // Checked before any application object is made, since runFatalChild() creates its own
    // QApplication and a process may hold only one.
    const QByteArray fatal = qgetenv(kFatalCaseVar);
    if (!fatal.isEmpty())
        return runFatalChild(argc, argv, fatal);
    QApplication app(argc, argv);
    TestMoxSql test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace
} // namespace tst_moxsql

#include "tst_moxsql.moc"

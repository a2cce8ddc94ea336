/*
 * Wraps SQLite connections and prepared statements, and ends the process when a database error
 * cannot be recovered from. The open functions test or write the file's user_version, run the
 * schema where needed and set a busy time-out before returning a handle that the caller must
 * close. Statements are then prepared, bound, stepped and read through MoxStmt, which owns its
 * sqlite3_stmt. Fatal errors from either part end up in exitWithMessage, which brings the text to
 * the GUI thread and never returns to the failed caller.
 */
#include "core/MoxSql.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QStringRef>
#include <QtCore/QThread>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// Targets for zero-length binds: SQLite takes a null data pointer as SQL NULL, so empty text or an
// empty blob needs a real address.
const ushort kEmptyUtf16[1] = {0};
const char kEmptyUtf8[1] = {0};

// Atomic because the display can be installed on one thread and read on another; null until
// setFatalErrorDisplay is called.
std::atomic<MoxSql::FatalErrorDisplay> g_fatalErrorDisplay{nullptr};

// Does its work when destroyed, so it reaches the GUI thread both when posted
// there and when created and deleted on it directly.
class DbFailureEvent final : public QEvent {
public:
    explicit DbFailureEvent(const QString& message) : QEvent(QEvent::None), m_message(message) {}
    ~DbFailureEvent() override
    {
        if (const MoxSql::FatalErrorDisplay display = g_fatalErrorDisplay.load())
            display(m_message);
        std::abort();
    }

private:
    QString m_message;
};

// Returns 0 when no row comes back, or when an integer is required and the column has another
// type. That is also what SQLite reports for a database whose version was never set, so callers
// see a mismatch with any non-zero version.
int readUserVersion(sqlite3* db, bool requireIntegerType)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "pragma user_version;", -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        MoxSql::exitWithFatalDatabaseError(db, rc);
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_CONSTRAINT || rc == SQLITE_BUSY) {
        sqlite3_finalize(stmt);
        MoxSql::exitWithFatalDatabaseError(db, rc);
    }
    int version = 0;
    if (rc == SQLITE_ROW && (!requireIntegerType || sqlite3_column_type(stmt, 0) == SQLITE_INTEGER))
        version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return version;
}

void writeUserVersion(sqlite3* db, int version)
{
    const QByteArray sql = "pragma user_version = " + QByteArray::number(version) + ";";
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        MoxSql::exitWithFatalDatabaseError(db, rc);
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        sqlite3_finalize(stmt);
        MoxSql::exitWithGenericDbError(1);
    }
    if (rc == SQLITE_CONSTRAINT || rc == SQLITE_BUSY) {
        sqlite3_finalize(stmt);
        MoxSql::exitWithFatalDatabaseError(db, rc);
    }
    sqlite3_finalize(stmt);
}

void runSchema(sqlite3* db, const char* schema)
{
    const int rc = sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        MoxSql::exitWithFatalDatabaseError(db, rc);
}

// A journal left beside a deleted file would otherwise be replayed into the
// fresh database created at the same path.
void removeDbFiles(const QString& path)
{
    QFile::remove(path);
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

// A new database file starts owner-only; SQLite gives its journal, WAL and
// shared-memory files the mode of the database file.
int openCreatingPrivate(const char* utf8Path, sqlite3** out)
{
    // These names need not stand for a plain file: SQLite gives an empty name a temporary database
    // and ":memory:" one in RAM, and "file:" can begin a URI. Creating a file by that literal name
    // would be wrong.
    if (utf8Path[0] != '\0' && std::strcmp(utf8Path, ":memory:") != 0 && std::strncmp(utf8Path, "file:", 5) != 0) {
        // O_EXCL leaves an existing file and its mode untouched. The failure is not reported here,
        // since sqlite3_open below meets the same path and returns its own code. The empty file
        // made here counts for SQLite as a new database.
        const int fd = ::open(utf8Path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    return sqlite3_open(utf8Path, out);
}

bool isUnreadableCode(int rc)
{
    // The low byte holds the primary code and the higher bits the extended detail: 267
    // (SQLITE_CORRUPT_VTAB) & 0xff is 11, SQLITE_CORRUPT.
    return (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT;
}

// A file that does not start as every SQLite database does, so that SQLite
// never opens it (and never replays or removes side files beside it).
bool lacksDbHeader(const QString& path)
{
    static const char header[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    QFile f(path);
    // A missing file must pass, so that the caller goes on to create it, and a zero-length file is
    // a valid empty database to SQLite.
    if (!f.open(QIODevice::ReadOnly) || f.size() == 0)
        return false;
    // The comparison covers length too, so a file shorter than 16 bytes counts as lacking the
    // header.
    return f.read(16) != QByteArray::fromRawData(header, 16);
}

// Whether SQLite finds the open file to be no database or a damaged one.
bool isUnreadableDb(sqlite3* db)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "pragma quick_check;", -1, &stmt, nullptr);
    bool unreadable = isUnreadableCode(rc);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        // A sound database gives the single row "ok"; otherwise the rows describe problems, so the
        // first row decides. Other errors, such as a busy database, do not count as unreadable.
        unreadable = isUnreadableCode(rc)
            || (rc == SQLITE_ROW && qstrcmp(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok") != 0);
    }
    sqlite3_finalize(stmt);
    return unreadable;
}

bool isFatalStepCode(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_CONSTRAINT:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_NOTADB:
        return true;
    default:
        return false;
    }
}

}

// ---- MoxStmt ---------------------------------------------------------------

MoxStmt::MoxStmt(sqlite3* db, const char* sql, int* resultCode)
{
    // Text holding only blanks or comments prepares with SQLITE_OK but gives no statement, so
    // isNull() can be true after a success code.
    const int rc = sqlite3_prepare_v2(db, sql, int(strlen(sql)), &m_stmt, nullptr);
    if (resultCode) {
        *resultCode = rc;
        return;
    }
    if (rc != SQLITE_OK)
        MoxSql::exitWithFatalDatabaseError(db, rc);
}

MoxStmt& MoxStmt::operator=(MoxStmt&& other) noexcept
{
    // Without this test a self-move would finalize the statement and then keep the dangling
    // pointer.
    if (this != &other) {
        if (m_stmt)
            sqlite3_finalize(m_stmt);
        m_stmt = other.m_stmt;
        other.m_stmt = nullptr;
    }
    return *this;
}

MoxStmt::~MoxStmt()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

bool MoxStmt::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    // The statement is the only thing stored, so the connection needed for the error text is
    // fetched back from it.
    if (rc != SQLITE_DONE && isFatalStepCode(rc))
        MoxSql::exitWithFatalDatabaseError(sqlite3_db_handle(m_stmt), rc);
    return false;
}

// sqlite3_reset alone keeps the bound values. Clearing them turns every parameter into NULL, so
// all must be bound again before the next step, and pointers given to bindUtf8_noCopy are let go.
void MoxStmt::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

// A null QString is stored as empty text, not as NULL; use bindNull for that. The size is in
// bytes, two per UTF-16 unit, so "abc" passes 6. SQLITE_TRANSIENT makes SQLite copy the text, so
// the argument may die before the step.
void MoxStmt::bind(int index, const QString& value)
{
    const void* p = value.isNull() ? static_cast<const void*>(kEmptyUtf16) : static_cast<const void*>(value.utf16());
    sqlite3_bind_text16(m_stmt, index, p, value.size() * 2, SQLITE_TRANSIENT);
}

// A reference with no string behind it binds as empty text. Otherwise the pointer may lie inside a
// longer string, and only the byte count marks where the text ends.
void MoxStmt::bind(int index, const QStringRef& value)
{
    const QChar* chars = value.string() ? value.unicode() : nullptr;
    const void* p = chars ? static_cast<const void*>(chars) : static_cast<const void*>(kEmptyUtf16);
    sqlite3_bind_text16(m_stmt, index, p, chars ? value.size() * 2 : 0, SQLITE_TRANSIENT);
}

// long and long long are distinct types even where both have 64 bits; with one overload missing,
// such an argument would be ambiguous among the other integer ones.
void MoxStmt::bind(int index, long value)
{
    sqlite3_bind_int64(m_stmt, index, sqlite3_int64(value));
}
void MoxStmt::bind(int index, long long value)
{
    sqlite3_bind_int64(m_stmt, index, sqlite3_int64(value));
}
void MoxStmt::bind(int index, int value)
{
    sqlite3_bind_int(m_stmt, index, value);
}
void MoxStmt::bind(int index, bool value)
{
    sqlite3_bind_int(m_stmt, index, value ? 1 : 0);
}
// SQLite integers are signed, so a value from 2^63 up is stored as a negative number and sorts
// below the others in SQL. colFlake casts it back to the same bits.
void MoxStmt::bind(int index, FlakeId value)
{
    sqlite3_bind_int64(m_stmt, index, sqlite3_int64(value.value()));
}

void MoxStmt::bind(int index, const QByteArray& value)
{
    // Non-null pointer: a null one would bind NULL instead of an empty blob.
    const char* p = value.isNull() ? kEmptyUtf8 : value.constData();
    sqlite3_bind_blob(m_stmt, index, p, value.size(), SQLITE_TRANSIENT);
}

// With null text the length is ignored and empty text is bound.
void MoxStmt::bindUtf8(int index, const char* text, int length)
{
    sqlite3_bind_text(m_stmt, index, text ? text : kEmptyUtf8, text ? length : 0, SQLITE_TRANSIENT);
}

void MoxStmt::bindUtf8_noCopy(int index, const char* text, int length)
{
    sqlite3_bind_text(m_stmt, index, text ? text : kEmptyUtf8, text ? length : 0, SQLITE_STATIC);
}

void MoxStmt::bindNull(int index)
{
    sqlite3_bind_null(m_stmt, index);
}

// The text must be fetched before its size, because the fetch may convert the value to UTF-8 and
// the size then refers to the converted form. NULL and empty text both give a null QString;
// colIsNotNull tells them apart.
QString MoxStmt::colString(int col) const
{
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    const int bytes = sqlite3_column_bytes(m_stmt, col);
    if (bytes < 1)
        return QString();
    return QString::fromUtf8(text, bytes);
}

qint64 MoxStmt::colInt64(int col) const
{
    return sqlite3_column_int64(m_stmt, col);
}
// Keeps the low 32 bits of a larger value: 4294967297 reads as 1. Use colInt64 where that can
// occur.
int MoxStmt::colInt(int col) const
{
    return sqlite3_column_int(m_stmt, col);
}
// Any value from 1 up is true; 0, NULL and negative numbers are false.
bool MoxStmt::colBool(int col) const
{
    return sqlite3_column_int64(m_stmt, col) >= 1;
}
FlakeId MoxStmt::colFlake(int col) const
{
    return FlakeId(quint64(sqlite3_column_int64(m_stmt, col)));
}

// The length limits the copy, so zero bytes inside the blob are kept. NULL and an empty blob both
// give a null QByteArray.
QByteArray MoxStmt::colBlobByteArray(int col) const
{
    const void* data = sqlite3_column_blob(m_stmt, col);
    const int bytes = sqlite3_column_bytes(m_stmt, col);
    if (bytes < 1)
        return QByteArray();
    return QByteArray(static_cast<const char*>(data), bytes);
}

QByteArray MoxStmt::colTextByteArray(int col) const
{
    const unsigned char* text = sqlite3_column_text(m_stmt, col);
    const int bytes = sqlite3_column_bytes(m_stmt, col);
    if (bytes < 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(text), bytes);
}

void MoxStmt::colRawCStr(int col, const char** text, int* bytes) const
{
    *text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    *bytes = sqlite3_column_bytes(m_stmt, col);
}

void MoxStmt::colRawUtf16(int col, const QChar** text, int* length) const
{
    *text = static_cast<const QChar*>(sqlite3_column_text16(m_stmt, col));
    *length = sqlite3_column_bytes16(m_stmt, col) / 2;
}

// Ask for the type before reading the column in another form: once SQLite has converted the value,
// the reported type is undefined.
int MoxStmt::colType(int col) const
{
    return sqlite3_column_type(m_stmt, col);
}

// The fallback replaces anything not stored as text, so NULL and numbers give it, while stored
// empty text gives an empty result.
QString MoxStmt::colString_default(int col, const QString& fallback) const
{
    return colType(col) == SQLITE_TEXT ? colString(col) : fallback;
}

// No conversion is attempted: the text "5" gives the fallback, though colInt would read it as 5.
int MoxStmt::colInt_default(int col, int fallback) const
{
    return colType(col) == SQLITE_INTEGER ? sqlite3_column_int(m_stmt, col) : fallback;
}

qint64 MoxStmt::colInt64_default(int col, long fallback) const
{
    return colType(col) == SQLITE_INTEGER ? sqlite3_column_int64(m_stmt, col) : qint64(fallback);
}

bool MoxStmt::colIsNotNull(int col) const
{
    return colType(col) != SQLITE_NULL;
}

// ---- MoxSql ----------------------------------------------------------------

namespace MoxSql {

sqlite3* openDbWithSchemaAndUserVersion(const QString& path, const char* schema, int version)
{
    const QByteArray utf8Path = path.toUtf8();
    sqlite3* db = nullptr;
    // Without the create flag a missing file is reported as SQLITE_CANTOPEN instead of silently
    // becoming an empty database.
    int rc = sqlite3_open_v2(utf8Path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        // Before the version read: another connection's lock must be waited
        // for, not taken for a fatal error.
        sqlite3_busy_timeout(db, BusyTimeoutMs);
        // On a match the schema is not run, so a changed schema reaches existing files only
        // together with a new version number, and then at the cost of their contents.
        if (readUserVersion(db, true) == version)
            return db;
        // The connection must be closed before its files are deleted; a refusal to close ends the
        // process with the files still in place.
        rc = sqlite3_close(db);
        if (rc != SQLITE_OK)
            exitWithGenericDbError(rc);
        removeDbFiles(path);
    } else if (rc == SQLITE_CANTOPEN) {
        sqlite3_close(db);
        // Side files left without their database would be replayed into the
        // new one.
        if (!QFile::exists(path))
            removeDbFiles(path);
    } else {
        qFatal("Database file IO error.");
    }

    db = nullptr;
    rc = openCreatingPrivate(utf8Path.constData(), &db);
    if (rc != SQLITE_OK)
        exitWithGenericDbError(rc);
    // The version goes in last. If the process dies between the two calls, the file still reports
    // 0, and the next open with a non-zero version rebuilds it instead of accepting a partial
    // schema.
    runSchema(db, schema);
    writeUserVersion(db, version);
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    return db;
}

sqlite3* openDbWithAppendableSchema(const QString& path, const char* schema, int version, OpenFailure* failure)
{
    const QByteArray utf8Path = path.toUtf8();
    sqlite3* db = nullptr;
    if (failure)
        *failure = OpenFailure::None;
    // Has to come before the open, which is what keeps SQLite away from a foreign file and its
    // neighbours.
    if (lacksDbHeader(path)) {
        if (failure)
            *failure = OpenFailure::Unreadable;
        return nullptr;
    }
    int rc = sqlite3_open_v2(utf8Path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_CANTOPEN) {
        sqlite3_close(db);
        db = nullptr;
        rc = openCreatingPrivate(utf8Path.constData(), &db);
        if (rc != SQLITE_OK)
            exitWithGenericDbError(rc);
        // Here the version can precede the schema, since the schema runs again on each later open
        // and fills in whatever is absent.
        writeUserVersion(db, version);
    } else if (rc != SQLITE_OK) {
        qFatal("Database file IO error.");
    } else {
        sqlite3_busy_timeout(db, BusyTimeoutMs);
        // Checked before the version, because readUserVersion ends the process when its query
        // cannot be prepared, while a damaged file should only be reported to the caller.
        const bool unreadable = isUnreadableDb(db);
        if (unreadable || readUserVersion(db, true) != version) {
            rc = sqlite3_close(db);
            if (rc != SQLITE_OK)
                exitWithGenericDbError(rc);
            if (failure)
                *failure = unreadable ? OpenFailure::Unreadable : OpenFailure::OtherVersion;
            return nullptr;
        }
    }
    // Existing databases of the right version come through here too, so the schema must tolerate
    // objects that already exist; an error from it ends the process.
    runSchema(db, schema);
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    return db;
}

sqlite3* tryOpenReadOnlyDbWithVersion(const QString& path, int version)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // A failed open usually still hands back a handle that has to be released; closing null
        // does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    if (readUserVersion(db, false) != version) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

sqlite3* tryOpenDbReadOnly(const QString& path)
{
    return openDbNoMutex(path.toUtf8().constData());
}

sqlite3* openDbNoMutex(const char* utf8Path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(utf8Path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    return db;
}

// On failure the handle in out still belongs to the caller, who reads the error from it and closes
// it.
int openDb(const char* utf8Path, sqlite3** out)
{
    const int rc = openCreatingPrivate(utf8Path, out);
    if (rc == SQLITE_OK)
        sqlite3_busy_timeout(*out, BusyTimeoutMs);
    return rc;
}

int closeDb(sqlite3* db)
{
    const int rc = sqlite3_close(db);
    // Busy means statements are still unfinalized. sqlite3_close_v2 then defers the release until
    // the last of them is finalized, so a MoxStmt may outlive this call. The busy code is still
    // returned to tell the caller.
    if (rc == SQLITE_BUSY)
        sqlite3_close_v2(db);
    return rc;
}

// Deferred: no lock is taken until the first read or write, so a busy database shows up in that
// statement.
void beginTransaction(sqlite3* db)
{
    sqlite3_exec(db, "begin transaction", nullptr, nullptr, nullptr);
}

void beginImmediateTransaction(sqlite3* db)
{
    const int rc = sqlite3_exec(db, "begin immediate", nullptr, nullptr, nullptr);
    if ((rc & 0xff) == SQLITE_BUSY)
        exitWithFatalDatabaseError(db, rc);
}

void endTransaction(sqlite3* db)
{
    const int rc = sqlite3_exec(db, "end transaction", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        exitWithFatalDatabaseError(db, rc);
}

// Counted per connection, so inserts made through other connections do not affect it; 0 before the
// first insert.
qint64 lastInsertRowId(sqlite3* db)
{
    return sqlite3_last_insert_rowid(db);
}

// The text is that of the latest failure on this connection, so call this before using db for
// anything else.
void exitWithFatalDatabaseError(sqlite3* db, int code)
{
    exitWithMessage(QStringLiteral("Database error code ") + QString::number(code) + QStringLiteral(":\n")
        + QString::fromUtf8(sqlite3_errmsg(db)));
}

// Needs no connection, for places where no useful SQLite message is at hand; only the number is
// shown.
void exitWithGenericDbError(int code)
{
    exitWithMessage(QString::asprintf("Critical database error.\nCode: %d\nMoxtrel will terminate.", code));
}

void setFatalErrorDisplay(FatalErrorDisplay display)
{
    g_fatalErrorDisplay.store(display);
}

// Without an application object there is no GUI thread to show anything, so the message is logged
// and the process aborts on the spot.
void exitWithMessage(const QString& message)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        qFatal("%s", qUtf8Printable(message));
    qCritical("%s", qUtf8Printable(message));
    // Posting would not work here: this thread would go on to sleep below and never deliver its
    // own event.
    if (QThread::currentThread() == app->thread()) {
        delete new DbFailureEvent(message); // shows the box, then aborts
    } else {
        // One box is enough; later reporters just wait for the end.
        static QMutex reporting;
        // The lock is never released, so only the first thread to fail posts an event.
        if (reporting.tryLock())
            QCoreApplication::postEvent(app, new DbFailureEvent(message), Qt::NormalEventPriority);
    }
    // Holds the failed thread until the GUI thread aborts the process, so its caller never carries
    // on with a broken database.
    for (;;)
        QThread::msleep(200);
}

}

/*
 * Implements the counted handles to database files and connections, and creates the files they
 * refer to. Each record starts with a count of one for the handle that made it, and whichever
 * handle drops the count to zero tears the record down. A connection record holds a file handle,
 * so the connection closes before the file can be deleted. The two creating functions set up the
 * schema over a connection of their own, close it and return just a file handle, from which
 * callers open a DbConnRef.
 */
#include "slack/session/SkDb.h"

#include <cstdlib>
#include <cstring>
#include <QtCore/QAtomicInt>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <sqlite3.h>

namespace Sk {

struct DbFileRefData {
    QAtomicInt count{1};
    char* path = nullptr;
    bool deleteOnRelease = false;
};

struct DbConnRefData {
    QAtomicInt count{1};
    sqlite3* conn = nullptr;
    DbFileRef file;
    DbMode mode = DbMode::ReadOnly;
};

namespace {

// Gives up one reference and does the cleanup only for the last. deref() returns false at zero:
// from 2 it leaves 1 and this returns early, from 1 it leaves 0 and the teardown runs. Null is
// accepted.
void releaseFile(DbFileRefData* d)
{
    if (!d || d->count.deref())
        return;
    // A missing path becomes an empty one, which the check below excludes from deletion.
    const QString path = QString::fromUtf8(d->path ? d->path : "");
    const QFileInfo info(path);
    if (d->deleteOnRelease && !path.isEmpty() && info.exists()) {
        // Side files sit beside the database, wherever the working directory is.
        const QString abs = info.absoluteFilePath();
        QFile::remove(abs);
        for (const char* suffix : {"-shm", "-wal"}) {
            const QString side = abs + QLatin1String(suffix);
            if (QFileInfo::exists(side))
                QFile::remove(side);
        }
    }
    // The path was allocated with malloc, so it has to go back through free.
    std::free(d->path);
    delete d;
}

void releaseConn(DbConnRefData* d)
{
    if (!d || d->count.deref())
        return;
    // Null when opening failed, since the record exists even then.
    if (d->conn)
        MoxSql::closeDb(d->conn);
    // The move assignment swaps the old handle into the temporary, whose destructor drops it at
    // the end of this statement. Doing this before the close could delete a database that is still
    // open.
    d->file = DbFileRef(); // may delete a session file, now that it is closed
    delete d;
}

// Makes the malloc copy that DbFileRef takes over. The extra byte is QByteArray's terminating
// zero, so "abc" takes four bytes and an empty array takes one.
char* mallocCopy(const QByteArray& bytes)
{
    char* p = static_cast<char*>(std::malloc(size_t(bytes.size()) + 1));
    if (!p)
        qFatal("Out of memory");
    std::memcpy(p, bytes.constData(), size_t(bytes.size()) + 1);
    return p;
}

// Runs every statement in `schema` in order and stops at the first error, which ends the process.
void execSchemaOrExit(sqlite3* db, const char* schema)
{
    const int rc = sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        MoxSql::exitWithFatalDatabaseError(db, rc);
}

void closeOrExit(sqlite3* db)
{
    if (MoxSql::closeDb(db) != SQLITE_OK)
        MoxSql::exitWithMessage(QStringLiteral("Failed to close database"));
}

} // namespace

// ---- DbFileRef ---------------------------------------------------------------

DbFileRef::DbFileRef(char* path, bool deleteOnRelease) : d(new DbFileRefData)
{
    d->path = path;
    d->deleteOnRelease = deleteOnRelease;
}

DbFileRef::DbFileRef(DbFileRefData* shared) noexcept : d(shared)
{
    if (d)
        d->count.ref();
}

DbFileRef::DbFileRef(const DbFileRef& o) noexcept : DbFileRef(o.d)
{
}

// Compares records rather than handles, so assigning a handle to itself or to another on the same
// record changes nothing. The new record is counted before the old one is released.
DbFileRef& DbFileRef::operator=(const DbFileRef& o) noexcept
{
    if (d != o.d) {
        DbFileRefData* old = d;
        d = o.d;
        if (d)
            d->count.ref();
        releaseFile(old);
    }
    return *this;
}

DbFileRef::~DbFileRef()
{
    releaseFile(d);
}

const char* DbFileRef::filePath() const noexcept
{
    return d ? d->path : nullptr;
}
bool DbFileRef::deletesOnRelease() const noexcept
{
    return d && d->deleteOnRelease;
}

// Separate records are equal when their paths match byte for byte, so two spellings of one file
// differ. Both paths must be non-null by the time they are compared.
bool DbFileRef::operator==(const DbFileRef& o) const noexcept
{
    if (d == o.d)
        return true;
    if (!d || !o.d)
        return false;
    return std::strcmp(d->path, o.d->path) == 0;
}

// ---- DbConnRef ---------------------------------------------------------------

DbConnRef::DbConnRef(const DbFileRef& file, DbMode mode) : d(new DbConnRefData)
{
    // A null file handle has no path and leaves conn null. The record is created regardless, so
    // isNull() stays false after a failed open and callers have to check conn().
    const char* path = file.filePath();
    if (mode == DbMode::ReadWrite)
        d->conn = path ? MoxSql::openDbNoMutex(path) : nullptr;
    else
        d->conn = path ? MoxSql::tryOpenDbReadOnly(QString::fromUtf8(path)) : nullptr;
    d->file = file;
    d->mode = mode;
}

DbConnRef::DbConnRef(const DbConnRef& o) noexcept : d(o.d)
{
    if (d)
        d->count.ref();
}

DbConnRef& DbConnRef::operator=(const DbConnRef& o) noexcept
{
    if (d != o.d) {
        DbConnRefData* old = d;
        d = o.d;
        if (d)
            d->count.ref();
        releaseConn(old);
    }
    return *this;
}

DbConnRef::~DbConnRef()
{
    releaseConn(d);
}

sqlite3* DbConnRef::conn() const noexcept
{
    return d ? d->conn : nullptr;
}
DbFileRef DbConnRef::fileRef() const noexcept
{
    return d ? d->file : DbFileRef();
}
// An empty handle reports ReadOnly.
DbMode DbConnRef::mode() const noexcept
{
    return d ? d->mode : DbMode::ReadOnly;
}

// ---- Stmt --------------------------------------------------------------------

Stmt::Stmt(const DbConnRef& conn, const char* sql) : m_conn(conn), st(conn.conn(), sql)
{
}

// ---- Creating files ----------------------------------------------------------

DbFileRef initDbFileWithSchema(const QString& path, const char* schema)
{
    // Created exclusively first, so two workers can never end up sharing one
    // file between a test for it and SQLite creating it.
    {
        // NewOnly makes the open fail if the file exists. The inner scope closes the file again
        // before SQLite opens it, and SQLite accepts an empty file as a new database.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return DbFileRef();
    }
    const QByteArray utf8 = path.toUtf8();
    sqlite3* db = nullptr;
    // Without the create flag this opens only the file made above; if that has vanished, the
    // process ends.
    const int rc = sqlite3_open_v2(utf8.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK)
        MoxSql::exitWithGenericDbError(rc);
    execSchemaOrExit(db, schema);
    closeOrExit(db);
    return DbFileRef(mallocCopy(utf8), true);
}

DbFileRef initDbFileWithSchemaPersistent(const QString& path, const char* schema, int version)
{
    const QByteArray utf8 = path.toUtf8();
    // Reuses the file only if its stored version matches exactly. With 3 stored and 4 requested,
    // it is closed, removed and rebuilt below.
    if (QFileInfo::exists(path)) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(utf8.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, MoxSql::BusyTimeoutMs);
            // Read raw: a file that is no database must be recreated, not end
            // the process through the statement layer's fatal codes.
            bool match = false;
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "pragma user_version;", -1, &s, nullptr) == SQLITE_OK
                && sqlite3_step(s) == SQLITE_ROW)
                match = sqlite3_column_type(s, 0) != SQLITE_NULL && sqlite3_column_int(s, 0) == version;
            // Must come before the close, because sqlite3_close() refuses while a statement is
            // open, and that would end the process here. Finalizing a null statement does nothing.
            sqlite3_finalize(s);
            const int rc = sqlite3_close(db);
            if (rc != SQLITE_OK)
                MoxSql::exitWithGenericDbError(rc);
            if (match)
                return DbFileRef(mallocCopy(utf8), false);
            QFile::remove(path);
        } else {
            // SQLite usually hands out a handle even when opening fails, and it must still be
            // closed.
            sqlite3_close(db);
        }
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open(utf8.constData(), &db);
    if (rc != SQLITE_OK)
        MoxSql::exitWithGenericDbError(rc);
    execSchemaOrExit(db, schema);
    sqlite3_busy_timeout(db, MoxSql::BusyTimeoutMs);
    {
        MoxStmt s(db, QByteArray("pragma user_version = " + QByteArray::number(version) + ";").constData());
        if (s.step())
            MoxSql::exitWithGenericDbError(1);
    }
    closeOrExit(db);
    return DbFileRef(mallocCopy(utf8), false);
}

} // namespace Sk

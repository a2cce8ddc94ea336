#pragma once

#include "core/FlakeId.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

struct sqlite3;
struct sqlite3_stmt;
class QStringRef;

// One prepared statement. Used on the thread of its connection; prepare once,
// then step/reset as often as needed.
class MoxStmt {
public:
    MoxStmt() noexcept = default;
    // Prepares the first statement of `sql`. With `resultCode` given, the SQLite
    // code is stored there and a failure leaves the statement null; without it,
    // a failure ends the process.
    MoxStmt(sqlite3* db, const char* sql, int* resultCode = nullptr);
    MoxStmt(MoxStmt&& other) noexcept : m_stmt(other.m_stmt) { other.m_stmt = nullptr; }
    MoxStmt& operator=(MoxStmt&& other) noexcept;
    MoxStmt(const MoxStmt&) = delete;
    MoxStmt& operator=(const MoxStmt&) = delete;
    ~MoxStmt();

    bool isNull() const noexcept { return m_stmt == nullptr; }
    sqlite3_stmt* handle() const noexcept { return m_stmt; }

    // True for a row. Busy, constraint, I/O, corruption, disk-full and
    // not-a-database errors end the process; anything else reads as the end.
    bool step();
    void reset();

    // Parameter indexes start at 1.
    void bind(int index, const QString& value);
    void bind(int index, const QStringRef& value);
    void bind(int index, long value);
    void bind(int index, long long value);
    void bind(int index, int value);
    void bind(int index, bool value);
    void bind(int index, FlakeId value);
    void bind(int index, const QByteArray& value);
    // A literal would otherwise silently bind as a bool.
    void bind(int index, const char* value) = delete;
    void bindUtf8(int index, const char* text, int length);
    // Not copied: the bytes must outlive the next reset or finalize.
    void bindUtf8_noCopy(int index, const char* text, int length);
    void bindNull(int index);

    // Column indexes start at 0.
    QString colString(int col) const;
    qint64 colInt64(int col) const;
    int colInt(int col) const;
    bool colBool(int col) const;
    FlakeId colFlake(int col) const;
    QByteArray colBlobByteArray(int col) const;
    QByteArray colTextByteArray(int col) const;
    // Valid until the next step, reset or finalize.
    void colRawCStr(int col, const char** text, int* bytes) const;
    void colRawUtf16(int col, const QChar** text, int* length) const;
    int colType(int col) const;
    QString colString_default(int col, const QString& fallback) const;
    int colInt_default(int col, int fallback) const;
    qint64 colInt64_default(int col, long fallback) const;
    bool colIsNotNull(int col) const;

private:
    sqlite3_stmt* m_stmt = nullptr;
};

namespace MoxSql {

constexpr int BusyTimeoutMs = 15000;

// Opens `path`; on a user_version mismatch the file (and its journal side
// files) is deleted and recreated with `schema`. Never returns null.
sqlite3* openDbWithSchemaAndUserVersion(const QString& path, const char* schema, int version);
// Why openDbWithAppendableSchema gave no connection.
enum class OpenFailure {
    None,
    OtherVersion, // a database with another user_version
    Unreadable,   // not a database, or a damaged one
};
// Opens or creates `path` and runs `schema` on every open; null (file kept)
// when an existing file has another user_version or cannot be read as a
// database, with the reason in `failure`.
sqlite3* openDbWithAppendableSchema(const QString& path, const char* schema, int version,
    OpenFailure* failure = nullptr);
// Read-only; null when the file cannot be opened or has another version.
sqlite3* tryOpenReadOnlyDbWithVersion(const QString& path, int version);
// Existing file, read-write, no mutex (one thread at a time); null on failure.
sqlite3* tryOpenDbReadOnly(const QString& path);
sqlite3* openDbNoMutex(const char* utf8Path);
// sqlite3_open; the handle is stored in `out` in every case. Files these
// create are readable by the user alone (their journals take the same mode).
int openDb(const char* utf8Path, sqlite3** out);
int closeDb(sqlite3* db);

void beginTransaction(sqlite3* db);
// Takes the write lock at once, waiting up to the busy time-out; for write
// transactions that read first, which a deferred begin would let fail with a
// stale snapshot once another connection commits. Busy after the wait ends the
// process.
void beginImmediateTransaction(sqlite3* db);
// Commits; a failed commit ends the process rather than dropping the batch.
void endTransaction(sqlite3* db);
qint64 lastInsertRowId(sqlite3* db);

[[noreturn]] void exitWithFatalDatabaseError(sqlite3* db, int code);
[[noreturn]] void exitWithGenericDbError(int code);
// Shows the message on the GUI thread, then aborts. Callable from any thread.
[[noreturn]] void exitWithMessage(const QString& message);

// How a fatal database message reaches the user: called once, on the GUI
// thread, right before the abort. The application object installs a message
// box at start-up; without one the message is only logged.
using FatalErrorDisplay = void (*)(const QString& message);
void setFatalErrorDisplay(FatalErrorDisplay display);

}

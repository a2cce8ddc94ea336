#pragma once

// Counted handles to a session database: the file (which a session file
// deletes with its side files when the last reference goes), an open
// connection on it (which keeps the file alive) and a prepared statement
// (which keeps its connection open). The counts are atomic, so references
// cross threads; a connection and its statements stay on one thread.

#include "core/MoxSql.h"
#include "slack/session/SkJson.h"

#include <QtCore/QString>

struct sqlite3;

namespace Sk {

enum class DbMode : quint8 { ReadWrite = 0, ReadOnly = 1 };

struct DbFileRefData;
struct DbConnRefData;

class DbFileRef {
public:
    DbFileRef() noexcept = default;
    // Takes ownership of `path`, which must come from malloc.
    DbFileRef(char* path, bool deleteOnRelease);
    DbFileRef(const DbFileRef& o) noexcept;
    DbFileRef(DbFileRef&& o) noexcept : d(o.d) { o.d = nullptr; }
    DbFileRef& operator=(const DbFileRef& o) noexcept;
    DbFileRef& operator=(DbFileRef&& o) noexcept
    {
        std::swap(d, o.d);
        return *this;
    }
    ~DbFileRef();

    bool isNull() const noexcept { return d == nullptr; }
    const char* filePath() const noexcept;
    bool deletesOnRelease() const noexcept;

    // Same record, both null, or both holding the same path.
    bool operator==(const DbFileRef& o) const noexcept;
    // Different records.
    bool operator!=(const DbFileRef& o) const noexcept { return d != o.d; }

private:
    friend class DbConnRef;
    explicit DbFileRef(DbFileRefData* shared) noexcept; // takes one more count
    DbFileRefData* d = nullptr;
};

class DbConnRef {
public:
    DbConnRef() noexcept = default;
    // Opens the file; the connection is null when that fails.
    DbConnRef(const DbFileRef& file, DbMode mode);
    DbConnRef(const DbConnRef& o) noexcept;
    DbConnRef(DbConnRef&& o) noexcept : d(o.d) { o.d = nullptr; }
    DbConnRef& operator=(const DbConnRef& o) noexcept;
    DbConnRef& operator=(DbConnRef&& o) noexcept
    {
        std::swap(d, o.d);
        return *this;
    }
    ~DbConnRef();

    bool isNull() const noexcept { return d == nullptr; }
    sqlite3* conn() const noexcept;
    // Shares the connection's own file record.
    DbFileRef fileRef() const noexcept;
    DbMode mode() const noexcept;

private:
    DbConnRefData* d = nullptr;
};

// One prepared statement with the connection it needs. The connection is
// declared first, so the statement is finalized before it is released.
class Stmt {
public:
    Stmt() noexcept = default;
    // A statement that cannot be prepared ends the process.
    Stmt(const DbConnRef& conn, const char* sql);
    Stmt(Stmt&& o) noexcept = default;
    Stmt& operator=(Stmt&& o) noexcept
    {
        if (this != &o) {
            st = std::move(o.st); // finalizes ours while our connection is held
            std::swap(m_conn, o.m_conn);
        }
        return *this;
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    // Not copied: the bytes must stay valid until the next reset. A null view
    // binds the empty text, never NULL.
    void bind(int index, SkJs::Str text)
    {
        st.bindUtf8_noCopy(index, text.data() ? text.data() : "", int(text.size()));
    }
    void bind(int index, SkId id) { st.bind(index, qint64(id.value())); }
    void bind(int index, SkTs ts) { st.bind(index, qint64(ts.value())); }
    void bind(int index, qint64 v) { st.bind(index, v); }
    void bind(int index, int v) { st.bind(index, v); }
    void bind(int index, bool v) { st.bind(index, v); }
    void bindNull(int index) { st.bindNull(index); }
    // Binds the values to parameters 1, 2, … in order.
    template <typename... Values>
    void bindAll(const Values&... values)
    {
        int index = 0;
        (bind(++index, values), ...);
    }
    bool step() { return st.step(); }
    void reset() { st.reset(); }
    SkId colSkId(int col) const { return SkId(quint64(st.colInt64(col))); }
    SkTs colSkTs(int col) const { return SkTs(quint64(st.colInt64(col))); }
    bool isNull() const noexcept { return st.isNull(); }

private:
    DbConnRef m_conn;

public:
    MoxStmt st;
};

// A new database at `path` from `schema`, deleted with its last reference.
// Null when anything already exists at `path`.
DbFileRef initDbFileWithSchema(const QString& path, const char* schema);
// A database at `path` whose user_version is `version`, recreated from
// `schema` when it differs or is missing; kept after its last reference.
DbFileRef initDbFileWithSchemaPersistent(const QString& path, const char* schema, int version);

} // namespace Sk

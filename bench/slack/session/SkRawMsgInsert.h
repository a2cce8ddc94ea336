#pragma once

// The floor of the Slack message benchmarks: one message row inserted with
// raw SQLite on its own connection (synchronous writes off, as the session's
// writer has them), with no JSON work and no checks.

#include "slack/session/SkDb.h"

#include <QtCore/QByteArray>
#include <sqlite3.h>

class SkRawMsgInsert {
public:
    explicit SkRawMsgInsert(const Sk::DbFileRef& file) : m_conn(file, Sk::DbMode::ReadWrite)
    {
        sqlite3_exec(conn(), "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(conn(),
            "insert or replace into message (channel_id, ts, thread_ts, user_id, listed_in_channel, content, "
            "edited_user_id, edited_ts, subtype_tag, flags, files, attachments, reactions, extra) "
            "values (?, ?, 0, ?, 1, ?, 0, 0, 0, 0, ?, ?, NULL, NULL)",
            -1, &m_ins, nullptr);
    }
    ~SkRawMsgInsert() { sqlite3_finalize(m_ins); }
    SkRawMsgInsert(const SkRawMsgInsert&) = delete;
    SkRawMsgInsert& operator=(const SkRawMsgInsert&) = delete;

    sqlite3* conn() const { return m_conn.conn(); }
    void begin() { sqlite3_exec(conn(), "begin transaction", nullptr, nullptr, nullptr); }
    void end() { sqlite3_exec(conn(), "end transaction", nullptr, nullptr, nullptr); }
    // Empty JSON columns store NULL.
    void row(SkId chan, SkTs ts, SkId user, const char* text, size_t textSize, const QByteArray& files,
        const QByteArray& attachments)
    {
        sqlite3_bind_int64(m_ins, 1, sqlite3_int64(chan.value()));
        sqlite3_bind_int64(m_ins, 2, sqlite3_int64(ts.value()));
        sqlite3_bind_int64(m_ins, 3, sqlite3_int64(user.value()));
        sqlite3_bind_text(m_ins, 4, text, int(textSize), SQLITE_STATIC);
        bindJson(5, files);
        bindJson(6, attachments);
        sqlite3_step(m_ins);
        sqlite3_reset(m_ins);
    }

private:
    void bindJson(int i, const QByteArray& json)
    {
        if (json.isEmpty())
            sqlite3_bind_null(m_ins, i);
        else
            sqlite3_bind_text(m_ins, i, json.constData(), json.size(), SQLITE_STATIC);
    }

    Sk::DbConnRef m_conn;
    sqlite3_stmt* m_ins = nullptr;
};

/*
 * Builds a temporary session database and fills it row by row for tests. Rows go in through the
 * writing connection, while a trace hook on the read-only one appends the SQL of each statement
 * run to m_runs, so the inserts never show up in the counts. Setup failures and failing exec()
 * calls end the process. The inserters fix the columns they take no argument for, so a test that
 * needs other values there changes them with exec().
 */
#include "support/SkDbFixture.h"

#include "slack/session/SkSchema.h"

#include <sqlite3.h>

namespace {
// Null bytes become SQL NULL, while empty but non-null bytes are stored as empty text.
void bindText(Sk::Stmt& st, int i, const QByteArray& utf8)
{
    if (utf8.isNull())
        st.bindNull(i);
    else
        st.st.bindUtf8(i, utf8.constData(), utf8.size());
}
// Unlike the overload for bytes, a null string is stored as empty text, so an omitted name or
// topic never reads back as NULL.
void bindText(Sk::Stmt& st, int i, const QString& s)
{
    st.st.bind(i, s.isNull() ? QStringLiteral("") : s);
}
} // namespace

SkDbFixture::SkDbFixture()
{
    if (!m_dir.isValid())
        qFatal("SkDbFixture: no temporary directory");
    m_file = Sk::initDbFileWithSchema(m_dir.filePath(QStringLiteral("session.moxdb")), Sk::slackSchema);
    m_write = Sk::DbConnRef(m_file, Sk::DbMode::ReadWrite);
    m_read = Sk::DbConnRef(m_file, Sk::DbMode::ReadOnly);
    if (m_file.isNull() || !m_write.conn() || !m_read.conn())
        qFatal("SkDbFixture: the database did not open");
    // The hook keeps a plain pointer to this object, which therefore must stay at one address and
    // unhook itself before it dies.
    sqlite3_trace_v2(m_read.conn(), SQLITE_TRACE_STMT, &SkDbFixture::onTrace, this);
}

// m_runs is declared last and so destroyed first; without unhooking here, a statement run on the
// read connection after that would append to a dead list.
SkDbFixture::~SkDbFixture()
{
    if (m_read.conn())
        sqlite3_trace_v2(m_read.conn(), 0, nullptr, nullptr);
}

// sqlite3_sql gives the text as prepared, with its ? placeholders, so runsOf() can match on SQL
// but not on bound values.
int SkDbFixture::onTrace(unsigned kind, void* ctx, void* stmt, void*)
{
    if (kind == SQLITE_TRACE_STMT)
        static_cast<SkDbFixture*>(ctx)->m_runs.append(QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))));
    return 0;
}

// Counts runs, not distinct statements: one query run three times gives 3. The match is
// case-sensitive.
int SkDbFixture::runsOf(const char* sqlPart) const
{
    const QString part = QString::fromUtf8(sqlPart);
    return int(std::count_if(m_runs.cbegin(), m_runs.cend(), [&part](const QString& s) { return s.contains(part); }));
}

void SkDbFixture::exec(const char* sql)
{
    if (sqlite3_exec(m_write.conn(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        qFatal("SkDbFixture: %s: %s", sql, sqlite3_errmsg(m_write.conn()));
}

void SkDbFixture::addTeam(SkId id, const QString& name, const QString& iconUrl)
{
    Sk::Stmt st(m_write, "insert into team (id, name, icon_url, icon_is_default) values (?, ?, ?, 0)");
    st.bind(1, id);
    bindText(st, 2, name);
    bindText(st, 3, iconUrl);
    st.step();
}

void SkDbFixture::addChan(SkId id, int type)
{
    Sk::Stmt st(m_write, "insert or replace into channel (id, type) values (?, ?)");
    st.bindAll(id, type);
    st.step();
}

// Writes the shared channel row with type 1 and then the details. The channel is neither archived
// nor deleted, and joining it takes a separate addJoined().
void SkDbFixture::addNormalChan(SkId id, const QByteArray& nameUtf8, bool isPrivate, bool isShared, bool isGeneral,
    const QString& topic, SkId topicUser, SkTs topicTs)
{
    addChan(id, 1);
    Sk::Stmt st(m_write,
        "insert into channel_normal (id, name, topic_text, topic_user_id, topic_timestamp,"
        " is_private, is_archived, is_deleted, is_shared, is_general, hash_sum)"
        " values (?, ?, ?, ?, ?, ?, 0, 0, ?, ?, 0)");
    st.bind(1, id);
    bindText(st, 2, nameUtf8);
    bindText(st, 3, topic);
    st.bind(4, topicUser);
    st.bind(5, topicTs);
    st.bind(6, isPrivate);
    st.bind(7, isShared);
    st.bind(8, isGeneral);
    st.step();
}

void SkDbFixture::addDirectChan(SkId id, SkId user, bool open)
{
    addChan(id, 2);
    Sk::Stmt st(m_write, "insert into channel_direct (id, user_id, is_open) values (?, ?, ?)");
    st.bindAll(id, user, open);
    st.step();
}

// Adds no members; each one needs its own addMember().
void SkDbFixture::addMultiChan(SkId id, bool open)
{
    addChan(id, 3);
    Sk::Stmt st(m_write, "insert into channel_multi (id, is_open) values (?, ?)");
    st.bindAll(id, open);
    st.step();
}

void SkDbFixture::addJoined(SkId id)
{
    Sk::Stmt st(m_write, "insert into joined_channel (id) values (?)");
    st.bindAll(id);
    st.step();
}

void SkDbFixture::addMember(SkId chan, SkId user)
{
    Sk::Stmt st(m_write, "insert into member (channel_id, user_id) values (?, ?)");
    st.bindAll(chan, user);
    st.step();
}

// Every user gets the same avatar hash and status. `updated` is a literal 0, so the team is
// parameter 2 though it is the third column.
void SkDbFixture::addUser(SkId id, const QString& name, const QString& displayName, const QString& realName, SkId team,
    qint64 flags)
{
    Sk::Stmt st(m_write,
        "insert or replace into user (id, updated, team_id, name, display_name, real_name,"
        " avatar_hash, status_text, status_emoji, flags) values (?, 0, ?, ?, ?, ?, 'av', 'st', ':x:', ?)");
    st.bindAll(id, team);
    bindText(st, 3, name);
    bindText(st, 4, displayName);
    bindText(st, 5, realName);
    st.bind(6, flags);
    st.step();
}

// Parameters number only the question marks, not the columns: flags is the tenth column but
// parameter 7, because three literals stand before it. A message with the same channel and
// timestamp is replaced.
void SkDbFixture::addMsg(SkId chan, SkTs ts, SkId user, const QString& text, const QByteArray& files,
    const QByteArray& attachments, const QByteArray& reactions, SkTs threadTs, SkTs editedTs, int flags)
{
    Sk::Stmt st(m_write,
        "insert or replace into message (channel_id, ts, thread_ts, user_id, listed_in_channel,"
        " content, edited_user_id, edited_ts, subtype_tag, flags, files, attachments, reactions,"
        " extra) values (?, ?, ?, ?, 1, ?, 0, ?, 0, ?, ?, ?, ?, null)");
    st.bindAll(chan, ts, threadTs, user);
    bindText(st, 5, text);
    st.bind(6, editedTs);
    st.bind(7, flags);
    bindText(st, 8, files);
    bindText(st, 9, attachments);
    bindText(st, 10, reactions);
    st.step();
}

// Null bytes set the column to NULL; if no message matches, nothing changes.
void SkDbFixture::setMsgAttachments(SkId chan, SkTs ts, const QByteArray& attachments)
{
    Sk::Stmt st(m_write, "update message set attachments = ? where channel_id = ? and ts = ?");
    bindText(st, 1, attachments);
    st.bind(2, chan);
    st.bind(3, ts);
    st.step();
}

// The reply count is 1 whatever messages the thread has.
void SkDbFixture::addThread(SkId chan, SkTs ts, SkTs latestReply, bool subscribed)
{
    Sk::Stmt st(m_write,
        "insert or replace into thread_info (channel_id, ts, user_id, reply_count,"
        " latest_reply_ts, subscribed, hash_sum) values (?, ?, 0, 1, ?, ?, 0)");
    st.bindAll(chan, ts, latestReply, subscribed);
    st.step();
}

// Both alias columns get the same name, so an alias here is a single step, never a chain.
void SkDbFixture::addCustomEmoji(const QString& name, const QString& aliasEnd, const QByteArray& url)
{
    Sk::Stmt st(m_write, "insert into custom_emoji (name, alias_first, alias_end, url) values (?, ?, ?, ?)");
    bindText(st, 1, name);
    bindText(st, 2, aliasEnd);
    bindText(st, 3, aliasEnd);
    // A null url would otherwise be bound as NULL by the overload for bytes.
    bindText(st, 4, url.isNull() ? QByteArray("") : url);
    st.step();
}

/*
 * Opens one database file twice and hooks SQLite's statement trace to the reading connection
 * alone, so rows added or deleted for setup leave the count as it was. A setup step that fails in
 * the constructor or in exec() ends the process through qFatal. addMsg() fills a Row and hands it
 * to insertMsg(), which also takes a connection from elsewhere.
 */
#include "SkMsgDbFixture.h"

#include "slack/session/SkSchema.h"

#include <sqlite3.h>

SkMsgDbFixture::SkMsgDbFixture()
{
    if (!m_dir.isValid())
        qFatal("SkMsgDbFixture: no temporary directory");
    m_file = Sk::initDbFileWithSchema(m_dir.filePath(QStringLiteral("session.moxdb")), Sk::slackSchema);
    m_write = Sk::DbConnRef(m_file, Sk::DbMode::ReadWrite);
    m_read = Sk::DbConnRef(m_file, Sk::DbMode::ReadOnly);
    if (m_file.isNull() || !m_write.conn() || !m_read.conn())
        qFatal("SkMsgDbFixture: the database did not open");
    // SQLite keeps this object's address as the callback context, so the object must stay in place
    // until the destructor unhooks it.
    sqlite3_trace_v2(m_read.conn(), SQLITE_TRACE_STMT, &SkMsgDbFixture::onTrace, this);
}

SkMsgDbFixture::~SkMsgDbFixture()
{
    if (m_read.conn())
        sqlite3_trace_v2(m_read.conn(), 0, nullptr, nullptr);
}

int SkMsgDbFixture::onTrace(unsigned kind, void* ctx, void*, void*)
{
    if (kind == SQLITE_TRACE_STMT)
        ++static_cast<SkMsgDbFixture*>(ctx)->m_runs;
    return 0;
}

void SkMsgDbFixture::exec(const char* sql)
{
    if (sqlite3_exec(m_write.conn(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        qFatal("SkMsgDbFixture: %s: %s", sql, sqlite3_errmsg(m_write.conn()));
}

void SkMsgDbFixture::insertMsg(const Sk::DbConnRef& write, const Row& r)
{
    Sk::Stmt st(write,
        "insert into message (channel_id, ts, thread_ts, user_id, listed_in_channel, content,"
        " edited_user_id, edited_ts, subtype_tag, flags, reactions, files, attachments)"
        " values (?, ?, ?, ?, ?, ?, 0, 0, ?, ?, ?, ?, ?)");
    st.bindAll(r.chan, r.ts, r.threadTs, r.user, r.listedInChan);
    // Null text goes in as an empty string, whereas null JSON below goes in as NULL.
    st.st.bind(6, r.text.isNull() ? QStringLiteral("") : r.text);
    st.bind(7, r.subtypeTag);
    st.bind(8, r.flags);
    // Parameters 9, 10 and 11, in the column order of the insert.
    const QByteArray* json[] = {&r.reactions, &r.files, &r.attachments};
    for (int i = 0; i < 3; ++i) {
        if (json[i]->isNull())
            st.bindNull(9 + i);
        else
            st.st.bindUtf8(9 + i, json[i]->constData(), json[i]->size());
    }
    st.step();
}

void SkMsgDbFixture::addMsg(SkId chan, SkTs ts, SkId user, int subtypeTag, SkTs threadTs, bool listedInChan)
{
    Row r;
    r.chan = chan;
    r.ts = ts;
    r.user = user;
    r.subtypeTag = subtypeTag;
    r.threadTs = threadTs;
    r.listedInChan = listedInChan;
    insertMsg(m_write, r);
}

void SkMsgDbFixture::deleteMsg(SkId chan, SkTs ts)
{
    Sk::Stmt st(m_write, "delete from message where channel_id = ? and ts = ?");
    st.bindAll(chan, ts);
    st.step();
}

/*
 * Keeps the workspace's users, bots, channels, messages, threads, emoji and apps in SQLite, mostly
 * through a table of statements that setDbConn prepares. Methods bind a shared statement, step it
 * and reset it before it is needed again, and a depth counter lets them nest transactions freely.
 * Normal channels and threads store a hash of their row, so a write that would change nothing is
 * skipped and reported as false. Beside the tables, maps in memory remember when rows were written
 * or deleted, so that a late reply or page can be told from newer data. The reaction merge at the
 * centre works on the stored JSON text, by splicing bytes where it can and by parsing where it
 * cannot.
 */
#include "slack/session/SkWkDb.h"

#include "core/MoxClock.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <QtCore/QVarLengthArray>
#include <sqlite3.h>

namespace SkImpl {

namespace {

// The order must follow the S_ constants below, which start at 1: entry 0 is S_Begin, entry 1 is
// S_End. Values are bound by position, so a change in a column list also means a change in the
// matching bindAll.
const char* const kStmtSql[WkDb::StmtCount] = {
    "begin transaction",
    "end transaction",
    "replace into team (id, name, icon_url, icon_is_default) values (?, ?, ?, ?)",
    "select updated from user where id = ?",
    "replace into user (id, updated, team_id, name, display_name, real_name, avatar_hash, status_text, "
    "status_emoji, flags) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "replace into bot (id, app_id) values (?, ?)",
    "select type from channel where id = ?",
    "replace into channel (id, type) values (:id, :type)",
    "replace into channel_normal (id, name, topic_text, topic_user_id, topic_timestamp, is_private, "
    "is_archived, is_deleted, is_shared, is_general, hash_sum) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "select hash_sum from channel_normal where id = ?",
    "select name, topic_text, topic_user_id, topic_timestamp, is_private, is_archived, is_deleted, is_shared, "
    "is_general, hash_sum from channel_normal where id = ?",
    "replace into channel_direct (id, user_id, is_open) values (:id, :user_id, :is_open)",
    "replace into channel_multi (id, is_open) values (:id, :is_open)",
    "select null from joined_channel where id = ?",
    "replace into joined_channel (id) values (:id)",
    "delete from joined_channel where id = ?",
    "update channel_direct set is_open = ? where id = ?",
    "update channel_multi set is_open = ? where id = ?",
    "replace into message (channel_id, ts, thread_ts, user_id, listed_in_channel, content, edited_user_id, "
    "edited_ts, subtype_tag, flags, files, attachments, reactions, extra) values (:channel_id, :ts, :thread_ts, "
    ":user_id, :listed_in_channel, :content, :edited_user_id, :edited_ts, :subtype_tag, :flags, :files, "
    ":attachments, :reactions, :extra)",
    "delete from message where channel_id = ? and ts = ?",
    "select null from message where channel_id = ? and ts = ?",
    "select reactions from message where channel_id = ? and ts = ?",
    "update message set reactions = ? where channel_id = ? and ts = ?",
    "update channel_normal set name = ? where id = ?",
    "replace into member (channel_id, user_id) values (:channel_id, :user_id)",
    "delete from member where channel_id = ?",
    "insert or ignore into thread_reply_user (channel_id, thread_ts, user_id) values (?, ?, ?)",
    "select subscribed from thread_info where channel_id = ? and ts = ?",
    "select hash_sum from thread_info where channel_id = ? and ts = ?",
    "select user_id, reply_count, latest_reply_ts, subscribed from thread_info where channel_id = ? and ts = ?",
    "replace into thread_info (channel_id, ts, user_id, reply_count, latest_reply_ts, subscribed, hash_sum) "
    "values (?, ?, ?, ?, ?, ?, ?)",
    "update message set thread_ts = ? where channel_id = ? and ts = ?",
    "delete from custom_emoji",
    "replace into custom_emoji (name, alias_first, alias_end, url) values (?, ?, ?, ?)",
    "delete from app",
    "replace into app (id, name) values (?, ?)",
    "insert or ignore into proxy_bot_user (user_id, bot_id) values (?, ?)",
    "select bot_id from proxy_bot_user where user_id = ?",
    "select channel_id, ts from thread_info where subscribed = 1",
    "select user_id, thread_ts, content from message where channel_id = ? and ts = ?",
    "insert or ignore into deleted_message (channel_id, ts) values (?, ?)",
    "select null from deleted_message where channel_id = ? and ts = ?",
    "select edited_ts from message where channel_id = ? and ts = ?",
    "select ts, user_id, thread_ts from message where channel_id = ? and ts >= ? and ts <= ? "
    "and listed_in_channel = 1 and (flags & 1) = 0",
    "select ts, user_id, thread_ts from message where channel_id = ? and ts >= ? and ts <= ? "
    "and thread_ts = ? and (flags & 1) = 0",
};

enum : int {
    S_Begin = 1,
    S_End,
    S_WriteTeam,
    S_UserUpdated,
    S_WriteUser,
    S_WriteBot,
    S_ChanType,
    S_WriteChan,
    S_WriteNormal,
    S_NormalHash,
    S_LoadNormal,
    S_WriteDirect,
    S_WriteMulti,
    S_JoinedExists,
    S_AddJoined,
    S_RemoveJoined,
    S_DirectOpen,
    S_MultiOpen,
    S_WriteMsg,
    S_DeleteMsg,
    S_MsgExists,
    S_GetRxns,
    S_SetRxns,
    S_Rename,
    S_AddMember,
    S_DeleteMembers,
    S_AddReplyUser,
    S_ThreadSubscribed,
    S_ThreadHash,
    S_ThreadLoad,
    S_WriteThread,
    S_SetThreadTs,
    S_DeleteEmoji,
    S_WriteEmoji,
    S_DeleteApps,
    S_WriteApp,
    S_AddProxyBot,
    S_GetProxyBot,
    S_SubscrThreads,
    S_ReadMsg,
    S_AddDeleted,
    S_IsDeleted,
    S_EditedTs,
    S_ChanPageRows,
    S_ThreadPageRows,
};
// Catches a name added or dropped on one side only. Two swapped entries still compile and would
// run the wrong SQL.
static_assert(S_ThreadPageRows == WkDb::StmtCount, "one name per statement");

// Runs its scope in the caller's transaction, or in a new one.
class Tx {
public:
    // The destructor closes the level on each way out, which is why methods below can return from
    // the middle. Copying is deleted because a second destructor would end the level twice.
    explicit Tx(WkDb* db) : m_db(db) { m_db->beginTx(); }
    ~Tx() { m_db->endTx(); }
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;

private:
    WkDb* m_db;
};

// Steps once and resets; true when a row came.
bool stepOnce(Sk::Stmt& s)
{
    // SQLite takes new bindings only after a reset. Columns can no longer be read by then, so this
    // suits statements that return nothing or that only ask whether a row exists.
    const bool row = s.step();
    s.reset();
    return row;
}

} // namespace

// Lets the statements go before the connection, as SQLite does not close a connection cleanly
// while statements prepared on it remain.
WkDb::~WkDb()
{
    for (int i = StmtCount - 1; i >= 0; --i)
        m_stmts[i] = Sk::Stmt();
    m_conn = Sk::DbConnRef();
}

// Prepares the whole table of statements on the new connection, so it has to run before the other
// database methods. A negative cache_size counts KiB: -32768 allows 32 MiB.
void WkDb::setDbConn(const Sk::DbConnRef& conn)
{
    m_conn = conn;
    // The schema's pragma held only for the connection that ran it; this one
    // writes a file that never outlives the run, so it skips the syncs too.
    // Every hello looks up each channel row again: a cache (grown only as
    // pages are read) that holds a large workspace's tables keeps a
    // reconnect from reading them all back from the file.
    if (conn.conn())
        sqlite3_exec(conn.conn(), "PRAGMA synchronous=OFF; PRAGMA cache_size=-32768;", nullptr, nullptr, nullptr);
    for (int i = 0; i < StmtCount; ++i)
        m_stmts[i] = Sk::Stmt(conn, kStmtSql[i]);
}

// Only the outermost level runs SQL. A method that opens a Tx inside another takes the depth 0, 1,
// 2, 1, 0, with one "begin" at the first step and one "end" at the last.
void WkDb::beginTx()
{
    if (m_depth == 0)
        stepOnce(stmt(S_Begin));
    ++m_depth;
}

// An end without a begin stops the program with a message. There is no rollback: whatever was
// written before an early return is committed with the outermost level.
void WkDb::endTx()
{
    if (m_depth == 0)
        MoxSql::exitWithMessage(QStringLiteral("Database transaction logic error"));
    --m_depth;
    if (m_depth == 0)
        stepOnce(stmt(S_End));
}

// ---- Workspace, users, bots ----------------------------------------------------

bool WkDb::tryWriteTeam(SkId id, const SkJs::Str& name, const SkJs::Str& iconUrl, bool iconIsDefault)
{
    Sk::Stmt& s = stmt(S_WriteTeam);
    s.bindAll(id, name, iconUrl, iconIsDefault);
    stepOnce(s);
    return true;
}

void WkDb::writeUser(SkId id, int updated, SkId teamId, const SkJs::Str& name, const SkJs::Str& displayName,
    const SkJs::Str& realName, const SkJs::Str& avatarHash, const SkJs::Str& statusText, const SkJs::Str& statusEmoji,
    Sk::UserFlags::Type flags)
{
    Sk::Stmt& s = stmt(S_WriteUser);
    s.bindAll(id, updated, teamId, name, displayName, realName, avatarHash, statusText, statusEmoji, qint64(flags));
    stepOnce(s);
}

// Writes only data newer than the stored row. With 100 stored, an `updated` of 100 or less returns
// false and 101 is written; an unknown user is written whatever its number. The look-up and the
// write share one transaction.
bool WkDb::tryWriteUser(SkId id, int updated, SkId teamId, const SkJs::Str& name, const SkJs::Str& displayName,
    const SkJs::Str& realName, const SkJs::Str& avatarHash, const SkJs::Str& statusText, const SkJs::Str& statusEmoji,
    Sk::UserFlags::Type flags)
{
    Tx tx(this);
    Sk::Stmt& q = stmt(S_UserUpdated);
    q.bind(1, id);
    const bool known = q.step();
    // Read before the reset, which ends the row.
    const int stored = known ? q.st.colInt(0) : 0;
    q.reset();
    if (known && stored >= updated)
        return false;
    writeUser(id, updated, teamId, name, displayName, realName, avatarHash, statusText, statusEmoji, flags);
    return true;
}

bool WkDb::tryWriteWeirdBotUser(SkId userId, int updated, SkId teamId, SkId appId, SkJs::Str avatarHash,
    const SkJs::Str& name, Sk::UserFlags::Type flags)
{
    Tx tx(this);
    const SkJs::Str empty;
    // The bot row follows only when the user row was newer, so the two stay in step.
    if (!tryWriteUser(userId, updated, teamId, name, empty, empty, avatarHash, empty, empty, flags))
        return false;
    writeBot(userId, appId);
    return true;
}

void WkDb::writeBot(SkId botId, SkId appId)
{
    Sk::Stmt& s = stmt(S_WriteBot);
    s.bindAll(botId, appId);
    stepOnce(s);
}

void WkDb::writeProxyBotUser(SkId userId, SkId botId)
{
    Sk::Stmt& s = stmt(S_AddProxyBot);
    s.bindAll(userId, botId);
    stepOnce(s);
}

SkId WkDb::tryGetBotIdOfProxyBotUserId(SkId userId)
{
    Sk::Stmt& s = stmt(S_GetProxyBot);
    s.bind(1, userId);
    // A user without a bot gives a null id.
    const SkId bot = s.step() ? s.colSkId(0) : SkId();
    s.reset();
    return bot;
}

// ---- Channels ------------------------------------------------------------------

Sk::MaybeChanType WkDb::getChanType(SkId id)
{
    Sk::Stmt& s = stmt(S_ChanType);
    s.bind(1, id);
    // An unknown channel gives 0 rather than an error.
    const int type = s.step() ? s.st.colInt(0) : 0;
    s.reset();
    return Sk::MaybeChanType(type);
}

// Compares the hash of the new data with the stored one and leaves the row alone when they agree.
// False means unchanged, not failed.
bool WkDb::writeNormalChannel(SkId id, const Db::NormalChan& c)
{
    Tx tx(this);
    const quint64 h = hashNormalChannelData(id, c);
    Sk::Stmt& q = stmt(S_NormalHash);
    q.bind(1, id);
    // SQLite integers are signed, so the hash is stored as a qint64 and cast back here; the bits
    // survive the round trip. Without a row `same` is false and the channel is written.
    const bool same = q.step() && quint64(q.st.colInt64(0)) == h;
    q.reset();
    if (same)
        return false;
    writeNormalChannelWithHash(this, id, c, h);
    return true;
}

// The texts in `out` point into `buffers`, so the caller must keep those alive for as long as it
// uses `out`. Neither `out` nor `hashOut` is touched when there is no row.
bool WkDb::loadNormalChannel(SkId id, Db::NormalChan& out, quint64& hashOut, QVector<QByteArray>& buffers)
{
    Tx tx(this);
    Sk::Stmt& s = stmt(S_LoadNormal);
    s.bind(1, id);
    const bool found = s.step();
    if (found) {
        out.name = colLoadJsStrWithBuffers(s, 0, buffers);
        out.topic_text = colLoadJsStrWithBuffers(s, 1, buffers);
        out.topic_user_id = s.colSkId(2);
        out.topic_timestamp = s.st.colInt64(3);
        out.is_private = s.st.colBool(4);
        out.is_archived = s.st.colBool(5);
        out.is_deleted = s.st.colBool(6);
        out.is_shared = s.st.colBool(7);
        out.is_general = s.st.colBool(8);
        hashOut = quint64(s.st.colInt64(9));
    }
    s.reset();
    return found;
}

// Load, change one field, rehash and write when the hash moved.
bool WkDb::loadModifyWrite(SkId id, bool (*change)(Db::NormalChan&, const void*), const void* arg)
{
    Tx tx(this);
    Db::NormalChan c;
    quint64 stored = 0;
    // Holds the bytes of the loaded name and topic, which are still needed for the hash and the
    // write at the end.
    QVector<QByteArray> buffers;
    if (!loadNormalChannel(id, c, stored, buffers))
        return false;
    // The callbacks are plain function pointers and cannot capture, so the new value travels
    // through `arg`. Each one must cast it back to the very type its caller passed. False means
    // the field already has the value, which saves the hash and the write.
    if (!change(c, arg))
        return false;
    const quint64 h = hashNormalChannelData(id, c);
    if (h == stored)
        return false;
    writeNormalChannelWithHash(this, id, c, h);
    return true;
}

bool WkDb::updateNormalChannelTopic(SkId id, const SkJs::Str& topicText, Sk::MaybeChanType& changedType)
{
    const bool wrote = loadModifyWrite(
        id,
        [](Db::NormalChan& c, const void* a) {
            c.topic_text = *static_cast<const SkJs::Str*>(a);
            return true;
        },
        &topicText);
    // Set only on a real change; otherwise the caller's variable keeps what it had.
    if (wrote)
        changedType = Sk::MaybeChanType(Sk::ChanType::Normal);
    return wrote;
}

bool WkDb::renameNormalChannel(SkId id, const SkJs::Str& name)
{
    return loadModifyWrite(
        id,
        [](Db::NormalChan& c, const void* a) {
            c.name = *static_cast<const SkJs::Str*>(a);
            return true;
        },
        &name);
}

bool WkDb::tryUpdateNormalChannelIsPrivate(SkId id, bool isPrivate)
{
    return loadModifyWrite(
        id,
        [](Db::NormalChan& c, const void* a) {
            const bool v = *static_cast<const bool*>(a);
            if (c.is_private == v)
                return false;
            c.is_private = v;
            return true;
        },
        &isPrivate);
}

// The row is kept and flagged as deleted, and the channel is taken off the joined list. Channels
// of other types, and unknown ones, are refused.
bool WkDb::tryDeleteNormChannel(SkId id)
{
    Tx tx(this);
    if (getChanType(id) != Sk::MaybeChanType(Sk::ChanType::Normal))
        return false;
    // Two variables rather than one `||` expression: short-circuiting would skip the flag whenever
    // the channel had been joined.
    const bool left = tryRemoveJoinedChannel(id);
    const bool flagged = loadModifyWrite(
        id,
        [](Db::NormalChan& c, const void*) {
            if (c.is_deleted)
                return false;
            c.is_deleted = true;
            return true;
        },
        nullptr);
    return left || flagged;
}

// Writes two rows, the type and the details, without a transaction of its own;
// workerChanIsOpenChange puts one around it. The result is true whether or not anything changed.
bool WkDb::writeDirectChannel(SkId id, SkId userId, bool isOpen)
{
    Sk::Stmt& c = stmt(S_WriteChan);
    c.bind(1, id);
    c.bind(2, int(Sk::ChanType::Direct));
    stepOnce(c);
    Sk::Stmt& s = stmt(S_WriteDirect);
    s.bindAll(id, userId, isOpen);
    stepOnce(s);
    return true;
}

bool WkDb::writeMultiChannel(SkId id, bool isOpen)
{
    Sk::Stmt& c = stmt(S_WriteChan);
    c.bind(1, id);
    c.bind(2, int(Sk::ChanType::Multi));
    stepOnce(c);
    Sk::Stmt& s = stmt(S_WriteMulti);
    s.bindAll(id, isOpen);
    stepOnce(s);
    return true;
}

// The type decides which table holds the flag, and both statements take the flag first and the id
// second. Normal and unknown channels give false; true says only that the update ran.
bool WkDb::trySetChanOpen(SkId id, bool isOpen)
{
    Tx tx(this);
    const Sk::MaybeChanType type = getChanType(id);
    int which = 0;
    if (type == Sk::MaybeChanType(Sk::ChanType::Direct))
        which = S_DirectOpen;
    else if (type == Sk::MaybeChanType(Sk::ChanType::Multi))
        which = S_MultiOpen;
    else
        return false;
    Sk::Stmt& s = stmt(which);
    s.bindAll(isOpen, id);
    stepOnce(s);
    return true;
}

bool WkDb::tryAddJoinedChannel(SkId id)
{
    // Noted before the look-up, so a join that finds its row already in place is recorded too.
    noteMembership(id);
    Tx tx(this);
    Sk::Stmt& q = stmt(S_JoinedExists);
    q.bind(1, id);
    if (stepOnce(q))
        return false;
    Sk::Stmt& s = stmt(S_AddJoined);
    s.bind(1, id);
    stepOnce(s);
    return true;
}

bool WkDb::tryRemoveJoinedChannel(SkId id)
{
    // As with a join, the note is made even when the channel was not on the list.
    noteMembership(id);
    Tx tx(this);
    Sk::Stmt& q = stmt(S_JoinedExists);
    q.bind(1, id);
    if (!stepOnce(q))
        return false;
    Sk::Stmt& s = stmt(S_RemoveJoined);
    s.bind(1, id);
    stepOnce(s);
    return true;
}

// `count` is the counter as the asker saw it. If that was 5 and a later write stamped the channel
// 6, then 6 > 5 and the reply is older than the stored state. A channel with no stamp reads as 0,
// so the answer is false.
bool WkDb::membershipWrittenSince(SkId id, quint64 count) const
{
    return m_membershipAt.value(id) > count;
}

// Replaces the whole list: the old rows go first, so members missing from `userIds` disappear, and
// an empty list leaves none. The transaction keeps the half-filled state from being committed by
// itself.
void WkDb::writeChannelMembers(SkId channelId, const QVector<SkId>& userIds)
{
    // Draws on the counter that membershipWrittenSince also compares with, so one number taken at
    // the ask serves both checks.
    m_membersAt.insert(channelId, ++m_membershipCount);
    Tx tx(this);
    Sk::Stmt& clear = stmt(S_DeleteMembers);
    clear.bind(1, channelId);
    stepOnce(clear);
    for (const SkId user : userIds) {
        Sk::Stmt& s = stmt(S_AddMember);
        s.bindAll(channelId, user);
        stepOnce(s);
    }
}

bool WkDb::membersWrittenSince(SkId channelId, quint64 count) const
{
    return m_membersAt.value(channelId) > count;
}

// ---- Messages ------------------------------------------------------------------

bool WkDb::msgWrittenSince(SkId channelId, SkTs ts, quint64 count) const
{
    return m_msgWrittenAt.value(qMakePair(channelId, ts)) > count;
}

bool WkDb::threadRootWrittenSince(SkId channelId, SkTs ts, quint64 count) const
{
    return m_rootWrittenAt.value(qMakePair(channelId, ts)) > count;
}

qint64 WkDb::msgWrittenAtMs(SkId channelId, SkTs ts) const
{
    // A message without a stamp gets the smallest value, which counts as older than any real time.
    return m_msgWrittenMs.value(qMakePair(channelId, ts), std::numeric_limits<qint64>::min());
}

// Keeps the highest ask that has landed for a channel or a thread. If ask 5 lands first and ask 3
// after it, the second call finds 5 > 3 and returns true, and 5 stays. A first page starts from 0
// and is not late, nor is a repeat of the same ask.
bool WkDb::pageLandedLate(SkId channelId, SkTs thread, quint64 ask)
{
    quint64& newest = m_pageLandedAsk[qMakePair(channelId, thread)];
    const bool late = newest > ask;
    newest = qMax(newest, ask);
    return late;
}

// Trims the in-memory records. Dropping a write numbered 4 with `writesUpTo` 4 changes no answer
// for askers who saw 4 or more, since 4 > 4 and the default 0 > 4 are both false. Passing a number
// above the oldest ask still open would lose writes it needs to know of.
void WkDb::forgetWritesBefore(qint64 stampsBeforeMs, quint64 writesUpTo)
{
    for (auto it = m_msgWrittenMs.begin(); it != m_msgWrittenMs.end();)
        it = *it < stampsBeforeMs ? m_msgWrittenMs.erase(it) : std::next(it);
    for (auto* written : {&m_msgWrittenAt, &m_rootWrittenAt}) {
        // No increment in the loop head: erase already returns the next entry, and std::next
        // covers the entries that stay.
        for (auto it = written->begin(); it != written->end();)
            it = *it <= writesUpTo ? written->erase(it) : std::next(it);
    }
    m_writeRecordsKept = writeRecordCount();
}

void WkDb::writeChanMsg(const Db::WriteChanMsg& m)
{
    noteMsgWrite(m.channel_id, m.ts);
    // A page asked before a gap may land after it: its rows are no newer than its ask.
    const qint64 at = m_pageAskedMs ? *m_pageAskedMs : MoxClock::monotonicMs();
    // The stamp only moves forward. A page asked at 100 that lands after a write at 150 leaves it
    // at 150.
    const auto stamp = m_msgWrittenMs.find(qMakePair(m.channel_id, m.ts));
    if (stamp == m_msgWrittenMs.end())
        m_msgWrittenMs.insert(qMakePair(m.channel_id, m.ts), at);
    else if (*stamp < at)
        *stamp = at;
    // A row that is written again is no longer gone; with the mark left in place isMsgDeleted
    // would go on denying it.
    if (!m_deletedByPage.isEmpty())
        m_deletedByPage.remove(qMakePair(m.channel_id, m.ts));
    Tx tx(this);
    Sk::Stmt& s = stmt(S_WriteMsg);
    // Parameters 1 to 10, in the order of the statement. `pinned` is stored as the bit worth 2 in
    // `flags`, so flags 1 on a pinned message gives 3. The bit worth 1 is the one that the page
    // queries leave out and tryDeleteEphemMsg asks for.
    s.bindAll(m.channel_id, m.ts, m.thread_ts, m.user_id, m.listed_in_channel, m.content, m.edited_user_id, m.edited_ts,
        int(m.subtype_tag), int(m.flags) | (m.pinned ? 2 : 0));
    // Parameters 11 to 14, in this order. A text without data is bound as NULL explicitly, because
    // a plain SQLite reset keeps old bindings and the previous message's JSON could otherwise
    // carry over.
    const SkJs::Str* json[] = {&m.files, &m.attachments, &m.reactions, &m.extra};
    for (int i = 0; i < 4; ++i) {
        if (json[i]->data())
            s.bind(11 + i, *json[i]);
        else
            s.bindNull(11 + i);
    }
    stepOnce(s);
    if (!m.thread_ts.isNull())
        addThreadReplyUser(m.channel_id, m.thread_ts, m.user_id);
}

void WkDb::addThreadReplyUser(SkId channelId, SkTs threadTs, SkId userId)
{
    Sk::Stmt& s = stmt(S_AddReplyUser);
    s.bindAll(channelId, threadTs, userId);
    stepOnce(s);
}

// Removes the row but leaves no lasting mark, so a later write may bring the message back. The two
// variants below add the mark.
void WkDb::markMsgDeleted(SkId channelId, SkTs ts)
{
    noteMsgWrite(channelId, ts);
    Sk::Stmt& s = stmt(S_DeleteMsg);
    s.bindAll(channelId, ts);
    stepOnce(s);
}

// The entry in deleted_message is what isMsgDeleted and pageRowFate look up later. It goes in
// together with the removal.
void WkDb::markMsgDeletedForGood(SkId channelId, SkTs ts)
{
    Tx tx(this);
    markMsgDeleted(channelId, ts);
    Sk::Stmt& s = stmt(S_AddDeleted);
    s.bindAll(channelId, ts);
    stepOnce(s);
}

// For a row that a page failed to list. The mark stays in memory with the number of the ask, and
// writeChanMsg lifts it.
void WkDb::markMsgDeletedByPage(SkId channelId, SkTs ts, quint64 ask)
{
    markMsgDeleted(channelId, ts);
    m_deletedByPage.insert(qMakePair(channelId, ts), ask);
}

bool WkDb::isMsgDeleted(SkId channelId, SkTs ts)
{
    // The marks left by pages are looked up first, as they need no query.
    if (m_deletedByPage.contains(qMakePair(channelId, ts)))
        return true;
    Sk::Stmt& gone = stmt(S_IsDeleted);
    gone.bindAll(channelId, ts);
    return stepOnce(gone);
}

WkDb::PageRow WkDb::pageRowFate(SkId channelId, SkTs ts, SkTs editedTs, quint64 ask)
{
    // A page's silence is weaker evidence than a page asked after it that
    // lists the row (the first may have come from a lagging replica); one
    // asked before it may list what was deleted since.
    const auto byPage = m_deletedByPage.constFind(qMakePair(channelId, ts));
    // With a mark from ask 5, rows from asks 4 and 5 count as deleted, while ask 6 goes on to the
    // checks below.
    if (byPage != m_deletedByPage.constEnd() && *byPage >= ask)
        return PageRow::Deleted;
    Sk::Stmt& gone = stmt(S_IsDeleted);
    gone.bindAll(channelId, ts);
    if (stepOnce(gone))
        return PageRow::Deleted;
    Sk::Stmt& s = stmt(S_EditedTs);
    s.bindAll(channelId, ts);
    const bool found = s.step();
    const SkTs storedEdit = found ? s.colSkTs(0) : SkTs();
    s.reset();
    // The stored row wins only if its edit is newer. Equal times, as with two copies of the same
    // edit, give Write, so the page refreshes the row.
    return editedTs < storedEdit ? PageRow::KeepStored : PageRow::Write;
}

// Returns the stored rows that a page for this range could have listed, both ends included. A null
// `thread` means the channel itself and adds the condition that the row is listed there; otherwise
// the thread is the fourth parameter.
QVector<WkDb::ListableRow> WkDb::pageListableRows(SkId channelId, SkTs thread, SkTs from, SkTs to)
{
    Sk::Stmt& s = stmt(thread.isNull() ? S_ChanPageRows : S_ThreadPageRows);
    s.bindAll(channelId, from, to);
    if (!thread.isNull())
        s.bind(4, thread);
    QVector<ListableRow> out;
    while (s.step())
        out.append(ListableRow{s.colSkTs(0), s.colSkId(1), s.colSkTs(2)});
    s.reset();
    return out;
}

bool WkDb::chanMsgExists(SkId channelId, SkTs ts)
{
    Sk::Stmt& s = stmt(S_MsgExists);
    s.bindAll(channelId, ts);
    return stepOnce(s);
}

// The outputs are written only when the message is found, and none of the pointers may be null in
// that case.
bool WkDb::readStoredMsg(SkId channelId, SkTs ts, SkId* user, SkTs* threadTs, QByteArray* content)
{
    Sk::Stmt& s = stmt(S_ReadMsg);
    s.bindAll(channelId, ts);
    const bool found = s.step();
    if (found) {
        *user = s.colSkId(0);
        *threadTs = s.colSkTs(1);
        *content = s.st.colTextByteArray(2);
    }
    s.reset();
    return found;
}

void WkDb::updateMessageThreadTs(SkId channelId, SkTs ts, SkTs threadTs)
{
    // Noted even if the message is not stored and the update then changes no row.
    noteMsgWrite(channelId, ts);
    Sk::Stmt& s = stmt(S_SetThreadTs);
    s.bindAll(threadTs, channelId, ts);
    stepOnce(s);
}

// Null means that there is no row or the column is NULL; a stored empty text comes back as an
// empty array that is not null. mergeEmojiRxns relies on this difference.
QByteArray WkDb::getExistingEmojiRxns(SkId channelId, SkTs ts)
{
    Sk::Stmt& s = stmt(S_GetRxns);
    s.bindAll(channelId, ts);
    QByteArray out;
    if (s.step() && s.st.colIsNotNull(0)) {
        out = s.st.colTextByteArray(0);
        if (out.isNull())
            out = QByteArray("");
    }
    s.reset();
    return out;
}

namespace {

// A listed user: the id, and its text as stored. A text that packs to an id
// is that id's only text form, so it is written back as it came.
struct RxnUser {
    SkId id;
    SkJs::Str text;
};

// `users` stops growing at kMaxListedUsers while `count` goes on, so the count may be larger than
// the list is long.
struct RxnEntry {
    SkJs::Str name;
    QVarLengthArray<RxnUser, 8> users;
    int count = 0;
};

// Users beyond this number are counted but not listed.
constexpr int kMaxListedUsers = 100;

// scanCanonical expects exactly this order of members. A change here has to be made there as well,
// or stored texts stop matching and each merge takes the full path.
void writeRxnEntry(SkJs::Builder& b, const RxnEntry& e)
{
    b.startObj();
    b.key("name");
    b.write_Str(e.name);
    b.key("users");
    b.startArr();
    for (const RxnUser& u : e.users)
        b.write_Str(u.text);
    b.endArr();
    b.key("count");
    b.write_int(e.count);
    b.endObj();
}

int findUser(const RxnEntry& e, SkId id)
{
    for (int i = 0; i < e.users.size(); ++i) {
        if (e.users[i].id == id)
            return i;
    }
    return -1;
}

} // namespace

namespace {

// Printable ASCII apart from the quote and the backslash: bytes that stand for themselves in a
// JSON string, so raw bytes can be compared without unescaping.
bool isPlainJsonByte(unsigned char c)
{
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
}

bool isPlainJsonText(const char* p, int n)
{
    for (int i = 0; i < n; ++i) {
        if (!isPlainJsonByte(static_cast<unsigned char>(p[i])))
            return false;
    }
    return true;
}

// The stored text exactly as the merge writes it: [{"name":"…","users":["…",…],"count":N},…]
// with plain names, ids that pack and 32-bit counts. For such a text the
// merge is a splice of the bytes, with the same result as parsing and
// rewriting it; anything else takes the full path.
struct CanonScan {
    // Counts every entry in the text. The fields below describe only the first entry whose name
    // matches, as byte offsets into the stored text, and mean nothing while `found` is false.
    int entries = 0;
    bool found = false;
    int entryStart = 0; // '{'
    int entryEnd = 0;   // after '}'
    int usersClose = 0; // the users' ']'
    int userCount = 0;
    int userStart = -1; // the matching user's opening quote
    int userEnd = 0;    // after its closing quote
    int countStart = 0;
    int countEnd = 0;
    qint64 count = 0;
};

// Moves the position past the literal only when it matches, so a caller can try another literal at
// the same place.
template <int N>
inline bool expect(const QByteArray& s, int* pos, const char (&lit)[N])
{
    constexpr int n = N - 1;
    if (*pos + n > s.size())
        return false;
    const char* at = s.constData() + *pos;
    if (n == 1 ? *at != lit[0] : std::memcmp(at, lit, size_t(n)) != 0)
        return false;
    *pos += n;
    return true;
}

// 1 for a digit, 2 for a capital letter, 0 for anything else.
constexpr std::array<quint8, 256> makeIdCharKinds()
{
    std::array<quint8, 256> t{};
    for (int c = '0'; c <= '9'; ++c)
        t[size_t(c)] = 1;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[size_t(c)] = 2;
    return t;
}
constexpr std::array<quint8, 256> kIdCharKind = makeIdCharKinds();

// Checks the text to its end even after the entry is found, because one departure anywhere would
// make the splice differ from a parse and rewrite. On false, `out` may be half filled and must not
// be used. "[]" is accepted and leaves `entries` at 0.
bool scanCanonical(const QByteArray& s, const SkJs::Str& name, const QByteArray& user, CanonScan* out)
{
    int pos = 0;
    if (!expect(s, &pos, "["))
        return false;
    if (expect(s, &pos, "]"))
        return pos == s.size();
    const char* const base = s.constData();
    const char* const end = base + s.size();
    for (;;) {
        const int entryStart = pos;
        if (!expect(s, &pos, "{\"name\":\""))
            return false;
        const int nameStart = pos;
        // Stops at the first byte that is not plain. Unless that is the closing quote, as with an
        // escaped or non-ASCII name, the next check fails and the text is parsed instead.
        while (pos < s.size() && isPlainJsonByte(static_cast<unsigned char>(base[pos])))
            ++pos;
        const int nameEnd = pos;
        if (!expect(s, &pos, "\",\"users\":["))
            return false;
        // The first entry of that name wins, just as the loop in mergeEmojiRxns stops at the
        // first.
        const bool match = !out->found && size_t(nameEnd - nameStart) == name.size()
            && (name.size() == 0 || std::memcmp(base + nameStart, name.data(), name.size()) == 0);
        int users = 0;
        int userStart = -1;
        int userEnd = 0;
        const char* q = base + pos;
        if (q < end && *q == ']') {
            ++q;
        } else {
            for (;;) {
                // One id: a capital letter, then digits or capitals (as the packer takes them).
                if (q >= end || *q != '"')
                    return false;
                const char* quote = q++;
                // One comparison for both ends: 'A' to 'Z' give 0 to 25, and a smaller byte such
                // as '0' gives -17, which wraps to a huge unsigned number.
                if (q >= end || unsigned(*q - 'A') > 25u)
                    return false;
                const char* id = q++;
                unsigned kinds = 0;
                while (q < end) {
                    const unsigned k = kIdCharKind[static_cast<unsigned char>(*q)];
                    if (!k)
                        break;
                    kinds |= k;
                    ++q;
                }
                const int idLen = int(q - id);
                // The limit depends on what follows the first letter: at most 10 characters if
                // there is a letter among them, 14 if they are all digits. "U" with 14 digits
                // passes, while "U" with 10 digits and one more letter fails.
                if (idLen - 1 > ((kinds & 2) ? 10 : 14) || q >= end || *q != '"')
                    return false;
                ++q;
                // Remembers the span with both quotes, so a removal can cut it out in one piece.
                if (match && userStart < 0 && idLen == user.size()
                    && std::memcmp(id, user.constData(), size_t(idLen)) == 0) {
                    userStart = int(quote - base);
                    userEnd = int(q - base);
                }
                ++users;
                if (q < end && *q == ']') {
                    ++q;
                    break;
                }
                if (q >= end || *q != ',')
                    return false;
                ++q;
            }
        }
        pos = int(q - base);
        // `pos` is already past the bracket, so the bracket itself is one byte back.
        const int usersClose = pos - 1;
        if (!expect(s, &pos, ",\"count\":"))
            return false;
        const int countStart = pos;
        if (pos < s.size() && base[pos] == '-')
            ++pos;
        const int digits = pos;
        while (pos < s.size() && base[pos] >= '0' && base[pos] <= '9')
            ++pos;
        const int nDigits = pos - digits;
        // Takes only numbers in the form an integer is written: "0" and "-5" pass, "05" and "-0"
        // do not. Ten digits at most also keep the conversion below from overflowing.
        if (nDigits < 1 || nDigits > 10 || (base[digits] == '0' && (nDigits > 1 || digits > countStart)))
            return false;
        const qint64 count = s.mid(countStart, pos - countStart).toLongLong();
        // Ten digits can still be too many for an int: 9999999999 passes the check above and is
        // refused here.
        if (count < std::numeric_limits<int>::min() || count > std::numeric_limits<int>::max())
            return false;
        const int countEnd = pos;
        if (!expect(s, &pos, "}"))
            return false;
        if (match) {
            out->found = true;
            out->entryStart = entryStart;
            out->entryEnd = pos;
            out->usersClose = usersClose;
            out->userCount = users;
            out->userStart = userStart;
            out->userEnd = userEnd;
            out->countStart = countStart;
            out->countEnd = countEnd;
            out->count = count;
        }
        ++out->entries;
        // The closing bracket must be the last byte; trailing text, even a space, sends the caller
        // to the parser.
        if (expect(s, &pos, "]"))
            return pos == s.size();
        if (!expect(s, &pos, ","))
            return false;
    }
}

// False when the text is not in the written form (the caller then parses it).
bool mergeCanonical(const QByteArray& stored, const QByteArray& user, const SkJs::Str& emojiName, bool add,
    RxnMergeResult* result)
{
    // A name or id that would need escaping cannot be compared with the stored bytes or pasted
    // between them.
    if (!isPlainJsonText(emojiName.data(), int(emojiName.size())) || !isPlainJsonText(user.constData(), user.size()))
        return false;
    CanonScan scan;
    if (!scanCanonical(stored, emojiName, user, &scan))
        return false;
    const QByteArray name(emojiName.data(), int(emojiName.size()));
    // Stays null unless something is appended. With `write` false nothing is stored; with `write`
    // true a null text stands for NULL.
    QByteArray& out = result->text;
    if (add) {
        if (!scan.found) {
            out.reserve(stored.size() + name.size() + user.size() + 40);
            // A new emoji goes in before the final bracket: to a text ending in "count":1}], the
            // name wave from U2 adds ,{"name":"wave","users":["U2"],"count":1} and the bracket
            // again. For "[]" no comma is needed.
            out.append(stored.constData(), stored.size() - 1);
            if (scan.entries > 0)
                out.append(',');
            out.append("{\"name\":\"" + name + "\",\"users\":[\"" + user + "\"],\"count\":1}]");
            result->write = true;
            return true;
        }
        if (scan.userStart >= 0)
            return true; // already listed: nothing to write
        // One more would no longer fit an int. The full path handles this case and leaves the
        // count where it is.
        if (scan.count == std::numeric_limits<int>::max())
            return false;
        out.reserve(stored.size() + user.size() + 4);
        // Below the limit the id goes in just before the list's closing bracket; at the limit the
        // list is copied unchanged. With 100 users listed and a count of 100, the 101st only turns
        // the count into 101.
        if (scan.userCount < kMaxListedUsers) {
            out.append(stored.constData(), scan.usersClose);
            if (scan.userCount > 0)
                out.append(',');
            out.append('"' + user + '"');
            out.append(stored.constData() + scan.usersClose, scan.countStart - scan.usersClose);
        } else {
            out.append(stored.constData(), scan.countStart);
        }
        out.append(QByteArray::number(scan.count + 1));
        out.append(stored.constData() + scan.countEnd, stored.size() - scan.countEnd);
        result->write = true;
        return true;
    }
    if (!scan.found)
        return true; // nothing to remove
    result->write = true;
    // The count drops even if the user is not in the list, since the list is capped and the user
    // may be one of those merely counted.
    if (scan.count > 1) {
        int cutFrom = scan.countStart;
        int cutTo = scan.countStart;
        if (scan.userStart >= 0) {
            const bool first = stored[scan.userStart - 1] == '[';
            const bool last = stored[scan.userEnd] == ']';
            // One comma has to go with the id. In ["U1","U2"] the first takes the comma after it
            // and leaves ["U2"], the second takes the one before it and leaves ["U1"]; a sole user
            // has no comma and leaves [].
            cutFrom = first ? scan.userStart : scan.userStart - 1;
            cutTo = first && !last ? scan.userEnd + 1 : scan.userEnd;
        }
        out.reserve(stored.size());
        if (scan.userStart >= 0) {
            out.append(stored.constData(), cutFrom);
            out.append(stored.constData() + cutTo, scan.countStart - cutTo);
        } else {
            out.append(stored.constData(), scan.countStart);
        }
        out.append(QByteArray::number(scan.count - 1));
        out.append(stored.constData() + scan.countEnd, stored.size() - scan.countEnd);
        return true;
    }
    // Reached when the count is 1 or less: the entry is removed as a whole, whether or not the
    // user was listed.
    if (scan.entries == 1)
        return true; // the last entry goes: NULL (a null text)
    const bool first = stored[scan.entryStart - 1] == '[';
    // The same rule for commas between entries. At least two entries exist at this point, so the
    // first one is sure to have a comma after it.
    const int cutFrom = first ? scan.entryStart : scan.entryStart - 1;
    const int cutTo = first ? scan.entryEnd + 1 : scan.entryEnd;
    out.reserve(stored.size());
    out.append(stored.constData(), cutFrom);
    out.append(stored.constData() + cutTo, stored.size() - cutTo);
    return true;
}

} // namespace

// Adds or removes one user's reaction in the stored JSON. A null `stored` means no reactions yet.
// The result has three forms: `write` false to leave the row alone, `write` with a text to store
// it, and `write` with a null text to set NULL. Both paths must give the same text; `allowSplice`
// false forces the parse.
RxnMergeResult mergeEmojiRxns(const QByteArray& stored, SkId userId, const SkJs::Str& emojiName, bool add,
    bool allowSplice)
{
    RxnMergeResult result;
    const QByteArray userText = userId.toUtf8();
    if (!stored.isNull() && allowSplice && mergeCanonical(stored, userText, emojiName, add, &result))
        return result;
    result = RxnMergeResult();
    const RxnUser newUser{userId, SkJs::Str(userText.constData(), size_t(userText.size()))};
    SkJs::Builder b;
    if (stored.isNull()) {
        if (!add)
            return result;
        RxnEntry e;
        e.name = emojiName;
        e.users.append(newUser);
        e.count = 1;
        b.startArr();
        writeRxnEntry(b, e);
        b.endArr();
    } else {
        // The names and ids read below point into this buffer, so it has to live until the builder
        // has written them.
        QByteArray copy = stored;
        const SkJs::Doc doc = SkJs::parseInPlace(copy);
        const SkJs::Arr arr = doc.rootArr();
        // A text that is not an array is left as it stands rather than replaced.
        if (!arr.isValid())
            return result;
        QVector<RxnEntry> entries;
        entries.reserve(int(arr.length()) + 1);
        for (size_t i = 0; i < arr.length(); ++i) {
            const SkJs::Obj o = arr.at(i).toObj();
            RxnEntry e;
            SkJs::Arr users;
            // An entry without a name, a user list or a count is dropped, and so is missing from
            // the text if anything is written.
            if (!o.getStr("name", &e.name) || !o.getArr("users", &users) || !o.getInt("count", &e.count))
                continue;
            for (size_t u = 0; u < users.length(); ++u) {
                const SkJs::Value v = users.at(u);
                if (!v.isString())
                    continue;
                const SkJs::Str t = v.toStr();
                const SkId id = SkId::pack(t.data(), t.size());
                // Ids that do not pack are left out of the list, but the entry's count stays as it
                // was read.
                if (!id.isNull())
                    e.users.append(RxnUser{id, t});
            }
            entries.append(std::move(e));
        }
        int found = -1;
        for (int i = 0; i < entries.size(); ++i) {
            const SkJs::Str& n = entries[i].name;
            if (n.size() == emojiName.size()
                && (n.size() == 0 || std::memcmp(n.data(), emojiName.data(), n.size()) == 0)) {
                found = i;
                break;
            }
        }
        if (add) {
            if (found < 0) {
                RxnEntry e;
                e.name = emojiName;
                e.users.append(newUser);
                e.count = 1;
                entries.append(std::move(e));
            } else {
                RxnEntry& e = entries[found];
                // A repeated reaction changes neither the list nor the count.
                if (findUser(e, userId) >= 0)
                    return result;
                if (e.users.size() < kMaxListedUsers)
                    e.users.append(newUser);
                if (e.count < std::numeric_limits<int>::max()) // no signed overflow; the count stays
                    e.count += 1;
            }
        } else {
            if (found < 0)
                return result;
            RxnEntry& e = entries[found];
            // The splice's rule again: a count above 1 drops by one, listed user or not, and
            // otherwise the entry goes.
            if (e.count > 1) {
                const int at = findUser(e, userId);
                if (at >= 0)
                    e.users.remove(at);
                e.count -= 1;
            } else {
                entries.remove(found);
            }
        }
        // With the last entry gone the builder stays empty, so the text remains null and the
        // column becomes NULL instead of "[]".
        if (!entries.isEmpty()) {
            b.startArr();
            for (const RxnEntry& e : entries)
                writeRxnEntry(b, e);
            b.endArr();
        }
    }
    result.write = true;
    if (b.size() > 0)
        result.text = b.toQByteArray();
    return result;
}

// Reads the message's reactions, merges the change and writes them back in one transaction.
// Without a stored message nothing is changed, though the write is still noted for
// msgWrittenSince.
void WkDb::modifyMsgEmojiRxns(SkId channelId, SkTs ts, SkId userId, const SkJs::Str& emojiName, bool add)
{
    noteMsgWrite(channelId, ts);
    Tx tx(this);
    Sk::Stmt& q = stmt(S_GetRxns);
    q.bind(1, channelId);
    q.bind(2, ts);
    if (!q.step()) {
        q.reset();
        return;
    }
    // Read in place: the text stays valid until the statement is reset.
    QByteArray stored;
    if (q.st.colIsNotNull(0)) {
        const char* text = nullptr;
        int bytes = 0;
        q.st.colRawCStr(0, &text, &bytes);
        stored = text && bytes > 0 ? QByteArray::fromRawData(text, bytes) : QByteArray(""); // "" is not NULL
    }
    const RxnMergeResult merged = mergeEmojiRxns(stored, userId, emojiName, add);
    // The order matters: the view goes before the reset that ends the life of the bytes under it.
    // The merged text has its own copy.
    stored.clear();
    q.reset();
    if (!merged.write)
        return;
    Sk::Stmt& u = stmt(S_SetRxns);
    if (merged.text.isNull())
        u.bindNull(1);
    else
        u.bind(1, SkJs::Str(merged.text.constData(), size_t(merged.text.size())));
    u.bind(2, channelId);
    u.bind(3, ts);
    stepOnce(u);
}

// Deletes the message only if it carries the flag bit worth 1; false means that it is not stored
// or is an ordinary message. Either output may be null. The statement is local, so leaving early
// needs no reset.
bool WkDb::tryDeleteEphemMsg(SkId channelId, SkTs ts, SkId* authorOut, SkTs* threadTsOut)
{
    Tx tx(this);
    Sk::Stmt q(m_conn, "select user_id, thread_ts, flags from message where channel_id = ? and ts = ?");
    q.bind(1, channelId);
    q.bind(2, ts);
    if (!q.step() || (q.st.colInt(2) & 1) == 0)
        return false;
    if (authorOut)
        *authorOut = q.colSkId(0);
    if (threadTsOut)
        *threadTsOut = q.colSkTs(1);
    // The row has been read, and the statement is released before that same row is deleted.
    q.reset();
    markMsgDeleted(channelId, ts);
    return true;
}

// ---- Threads -------------------------------------------------------------------

bool WkDb::writeThreadInfo(SkId channelId, SkTs ts, SkId userId, int replyCount, SkTs latestReplyTs, bool subscribed)
{
    // Noted before the hash is compared, so a write that confirms the stored row counts as well.
    noteRootWrite(channelId, ts);
    Tx tx(this);
    const quint64 h = hashThreadInfo(channelId, ts, userId, replyCount, latestReplyTs, subscribed);
    Sk::Stmt& q = stmt(S_ThreadHash);
    q.bind(1, channelId);
    q.bind(2, ts);
    const bool same = q.step() && quint64(q.st.colInt64(0)) == h;
    q.reset();
    // False means that the thread already had these values.
    if (same)
        return false;
    Sk::Stmt& s = stmt(S_WriteThread);
    s.bindAll(channelId, ts, userId, replyCount, latestReplyTs, subscribed, qint64(h));
    stepOnce(s);
    return true;
}

// False means that the thread has no row, which is not the same as unsubscribed; the flag itself
// comes through the pointer, which may be null.
bool WkDb::tryGetThreadIsSubscribed(SkId channelId, SkTs ts, bool* subscribedOut)
{
    Sk::Stmt& s = stmt(S_ThreadSubscribed);
    s.bindAll(channelId, ts);
    const bool found = s.step();
    if (found && subscribedOut)
        *subscribedOut = s.st.colBool(0);
    s.reset();
    return found;
}

// Returns 0 when the thread is not stored, 1 when it already had this state and 2 when the row was
// rewritten.
int WkDb::updateThreadSubscribed(SkId channelId, SkTs ts, bool subscribed)
{
    noteRootWrite(channelId, ts);
    Tx tx(this);
    Sk::Stmt& q = stmt(S_ThreadLoad);
    q.bind(1, channelId);
    q.bind(2, ts);
    if (!q.step()) {
        q.reset();
        return 0;
    }
    // The whole row is read because writeThreadInfo replaces it and hashes all its fields; only
    // the subscription is to change.
    const SkId author = q.colSkId(0);
    const int replies = q.st.colInt(1);
    const SkTs latest = q.colSkTs(2);
    const bool stored = q.st.colBool(3);
    q.reset();
    if (stored == subscribed)
        return 1;
    writeThreadInfo(channelId, ts, author, replies, latest, subscribed);
    return 2;
}

QVector<QPair<SkId, SkTs>> WkDb::subscribedThreads()
{
    QVector<QPair<SkId, SkTs>> out;
    Sk::Stmt& s = stmt(S_SubscrThreads);
    while (s.step())
        out.append({s.colSkId(0), s.colSkTs(1)});
    s.reset();
    return out;
}

// ---- Whole tables --------------------------------------------------------------

void WkDb::deleteAllCustomEmoji()
{
    // Empties the table ahead of a new list. writeCustomEmoji only adds or replaces single names,
    // so those dropped by the service would stay without this.
    stepOnce(stmt(S_DeleteEmoji));
}

void WkDb::writeCustomEmoji(const SkJs::Str& name, const SkJs::Str& aliasFirst, const SkJs::Str& aliasEnd,
    const SkJs::Str& url)
{
    Sk::Stmt& s = stmt(S_WriteEmoji);
    s.bindAll(name, aliasFirst, aliasEnd, url);
    stepOnce(s);
}

void WkDb::deleteAllApps()
{
    // The same for apps: writeApp cannot remove one that is gone.
    stepOnce(stmt(S_DeleteApps));
}

void WkDb::writeApp(SkId id, const SkJs::Str& name)
{
    Sk::Stmt& s = stmt(S_WriteApp);
    s.bindAll(id, name);
    stepOnce(s);
}

// ---- Free functions ------------------------------------------------------------

quint64 hashNormalChannelData(SkId id, const Db::NormalChan& c)
{
    // The fields and their order define the stored hash. A column left out here could change
    // without being written, since writeNormalChannel would see the same hash. A new order makes
    // the stored hashes differ, so rows are written once more.
    DbHash h;
    h.add(id.value());
    h.add_string(c.name.data(), c.name.size());
    h.add_string(c.topic_text.data(), c.topic_text.size());
    h.add(c.topic_user_id.value());
    h.add(quint64(c.topic_timestamp));
    h.add(c.is_private);
    h.add(c.is_archived);
    h.add(c.is_deleted);
    h.add(c.is_shared);
    h.add(c.is_general);
    return h.h;
}

quint64 hashThreadInfo(SkId channelId, SkTs ts, SkId userId, int replyCount, SkTs latestReplyTs, bool subscribed)
{
    // Covers each value that writeThreadInfo stores, for the same reason: a change in a value
    // missing here would be taken for no change.
    DbHash h;
    h.add(channelId.value());
    h.add(ts.value());
    h.add(userId.value());
    h.add(quint64(qint64(replyCount)));
    h.add(latestReplyTs.value());
    h.add(subscribed);
    return h.h;
}

// `hash` must come from hashNormalChannelData for this same id and data, because later writes are
// compared with it and not with the columns. The type row and the detail row go in together.
void writeNormalChannelWithHash(WkDb* db, SkId id, const Db::NormalChan& c, quint64 hash)
{
    Tx tx(db);
    Sk::Stmt& t = db->stmt(S_WriteChan);
    t.bind(1, id);
    t.bind(2, int(Sk::ChanType::Normal));
    stepOnce(t);
    Sk::Stmt& s = db->stmt(S_WriteNormal);
    s.bindAll(id, c.name, c.topic_text, c.topic_user_id, c.topic_timestamp, c.is_private, c.is_archived, c.is_deleted,
        c.is_shared, c.is_general, qint64(hash));
    stepOnce(s);
}

SkJs::Str colLoadJsStrWithBuffers(Sk::Stmt& stmt, int column, QVector<QByteArray>& buffers)
{
    buffers.append(stmt.st.colTextByteArray(column));
    // The returned text points at the bytes of this array. Later appends may move the array
    // objects inside the vector, but their bytes stay where they are, so texts from earlier calls
    // remain valid.
    const QByteArray& b = buffers.constLast();
    return SkJs::Str(b.constData(), size_t(b.size()));
}

} // namespace SkImpl

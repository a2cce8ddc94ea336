/*
 * Finds the message before or after another in a channel or thread, the newest one, and whether a
 * given one still exists. Stored messages come from prepared SQL statements, unsent ones from a
 * list read once per flush, and the unsent ones follow the newest stored one. Lookups try the memo
 * first, then fall back to the uncached building blocks and record what these return. A connection
 * must be set before a lookup reaches the statements, and a change to the messages has to be
 * followed by a flush, since nothing here notices it.
 */
#include "slack/ui/SkMsgAdj.h"

using namespace SkMsgAdj;
using SkMsgLogImpl::MsgKey;

namespace {

// Named parameters take positions in order of first appearance: 1 channel,
// 2 ts, 3 thread ts (the newest pair: 1 channel, 2 thread ts).
const char* const stmtTexts[8] = {
    R"(
            select ts, user_id, subtype_tag from message
            where channel_id = :channel_id
            and ts < :ts
            and listed_in_channel = 1
            order by ts desc limit 1
        )",
    R"(
            select ts, user_id, subtype_tag from message
            where channel_id = :channel_id
            and ts > :ts
            and listed_in_channel = 1
            order by ts asc limit 1
        )",
    R"(
            select ts, user_id, subtype_tag from message
            where channel_id = :channel_id
            and listed_in_channel = 1
            and ts in
            (select max(ts) from message
             where channel_id = :channel_id
             and listed_in_channel = 1)
        )",
    R"(
            select null from message
            where channel_id = ?
            and ts = ?
            and listed_in_channel = 1
        )",
    R"(
            select ts, user_id, subtype_tag from message
            where channel_id = :channel_id
            and ts < :ts
            and thread_ts != 0
            and thread_ts = :thread_ts
            order by ts desc limit 1
        )",
    R"(
            select ts, user_id, subtype_tag from message
            where channel_id = :channel_id
            and ts > :ts
            and thread_ts != 0
            and thread_ts = :thread_ts
            order by ts asc limit 1
        )",
    R"(
            select ts, user_id, subtype_tag from message
            where channel_id = :channel_id
            and thread_ts != 0
            and thread_ts = :thread_ts
            and ts in
            (select max(ts) from message
             where channel_id = :channel_id
             and thread_ts != 0
             and thread_ts = :thread_ts)
        )",
    R"(
            select null from message
            where channel_id = ?
            and ts = ?
            and thread_ts != 0
            and thread_ts = ?
        )",
};

constexpr int cacheLimit = 1024;

// Steps a bound neighbour or newest statement and resets it; false without a
// row.
bool readRow(Sk::Stmt& st, MsgInfo* info, Sk::MsgSubtypeTag* tag)
{
    // The columns are copied out before the reset, after which the row can no longer be read.
    // Without a row, info and tag keep what the caller put in them.
    const bool found = st.step();
    if (found) {
        *info = MsgInfo{MsgKey(st.colSkTs(0).value()), st.colSkId(1)};
        *tag = Sk::MsgSubtypeTag(st.st.colInt(2));
    }
    st.reset();
    return found;
}

} // namespace

bool SkMsgAdj::filterAllowAll(Sk::MsgSubtypeTag)
{
    return true;
}

bool SkMsgAdj::filterNoJoins(Sk::MsgSubtypeTag tag)
{
    // Tags 3 to 6 are the hidden ones: 2 and 7 pass, 3 and 6 do not.
    return tag < 3 || tag > 6;
}

MsgInfo SkMsgAdj::pendMsgToAdjMsgInfo(const Sk::HistPendingMsg& p)
{
    return MsgInfo{SkMsgLogImpl::pendingKey(p.created, p.id), p.user};
}

MsgAdjCache::MsgAdjCache()
{
    m_adj.setMaxAndReserveCount(cacheLimit);
    m_valid.setMaxAndReserveCount(cacheLimit);
}

void MsgAdjCache::setDbCon(const Sk::DbConnRef& conn)
{
    flushAll();
    // The texts follow the order of StmtIdx, four for a channel and then the same four for a
    // thread, because stmt() reaches the thread version by adding 4.
    for (int i = 0; i < 8; ++i)
        m_stmts[i] = conn.isNull() ? Sk::Stmt() : Sk::Stmt(conn, stmtTexts[i]);
}

void MsgAdjCache::setParams(SkWorld world, SkId chan, SkTs thread)
{
    if (world == m_world && chan == m_chan && thread == m_thread)
        return;
    m_world = world;
    m_chan = chan;
    m_thread = thread;
    flushAll();
}

void MsgAdjCache::setFilterFn(FilterFn fn)
{
    m_filter = fn;
    flushAll();
}

// A new message can change a remembered neighbour, the newest or a remembered absence, so the
// whole memo goes, whichever message it was.
void MsgAdjCache::msgCreated(SkTs, SkId)
{
    flushAll();
}

void MsgAdjCache::flushAll()
{
    m_adj.clear();
    m_valid.clear();
    // -1 means not asked yet, while 0 is a real answer: there is no message.
    m_newest = -1;
    m_newestUser = SkId();
    m_pend.clear();
    m_pendLoaded = false;
}

const Sk::HistPendingMsgList& MsgAdjCache::getPendMsgs()
{
    if (!m_pendLoaded) {
        // Set before the load so that an empty list is remembered too and not asked for again
        // until the next flush.
        m_pendLoaded = true;
        if (m_world != 0 && !m_chan.isNull())
            m_pend = Sk::getHistPendingMsgList(m_world, m_chan, m_thread);
    }
    return m_pend;
}

MsgInfo MsgAdjCache::adjacent_ts_noCache(Dir dir, SkTs ts)
{
    Sk::Stmt& st = stmt(dir == Earlier ? ChanEarlier : ChanLater);
    // Each hidden row becomes the new starting point until one passes the filter or none is left.
    // With filterNoJoins, going Later from 100 over 110 (tag 4) and 120 (tag 0) first reads 110,
    // then binds 110 and returns 120. The strict comparison in the SQL moves every turn onward, so
    // the loop ends.
    for (;;) {
        st.bindAll(m_chan, ts);
        if (!m_thread.isNull())
            st.bind(3, m_thread);
        MsgInfo row;
        Sk::MsgSubtypeTag tag = 0;
        if (!readRow(st, &row, &tag))
            return MsgInfo();
        if (m_filter(tag))
            return row;
        ts = SkTs(quint64(row.key));
    }
}

MsgInfo MsgAdjCache::newest_fromDb()
{
    Sk::Stmt& st = stmt(ChanNewest);
    // These statements have no ts, so the thread is parameter 2 here, not 3. The channel is named
    // twice in the text but takes one position.
    st.bindAll(m_chan);
    if (!m_thread.isNull())
        st.bind(2, m_thread);
    MsgInfo row;
    Sk::MsgSubtypeTag tag = 0;
    if (!readRow(st, &row, &tag))
        return MsgInfo();
    return m_filter(tag) ? row : adjacent_ts_noCache(Earlier, SkTs(quint64(row.key)));
}

MsgInfo MsgAdjCache::newest_fromPend()
{
    const Sk::HistPendingMsgList& pend = getPendMsgs();
    return pend.isEmpty() ? MsgInfo() : pendMsgToAdjMsgInfo(pend.last());
}

MsgInfo MsgAdjCache::adjacent_noCache(Dir dir, MsgKey key)
{
    const Sk::HistPendingMsgList& pend = getPendMsgs();
    // With S the newest stored message and A, B unsent: Earlier of A is S, Later of A is B, and
    // Later of B is none. An id no longer in the list has no neighbour on either side.
    if (SkMsgLogImpl::isPendingKey(key)) {
        const Sk::PendMsgId id = SkMsgLogImpl::pendIdOfKey(key);
        for (int i = 0; i < pend.size(); ++i) {
            if (pend[i].id != id)
                continue;
            if (dir == Earlier)
                return i > 0 ? pendMsgToAdjMsgInfo(pend[i - 1]) : newest_fromDb();
            return i + 1 < pend.size() ? pendMsgToAdjMsgInfo(pend[i + 1]) : MsgInfo();
        }
        return MsgInfo();
    }
    const MsgInfo r = adjacent_ts_noCache(dir, SkTs(quint64(key)));
    // Past the last stored message the unsent ones begin, which joins the two sources into one
    // sequence.
    if (r.isNull() && dir == Later && !pend.isEmpty())
        return pendMsgToAdjMsgInfo(pend.first());
    return r;
}

MsgInfo MsgAdjCache::computeAndLink(MsgInfo info, Dir dir)
{
    const MsgInfo r = adjacent_noCache(dir, info.key);
    const Dir other = dir == Earlier ? Later : Earlier;
    // The lookup above may have evicted the entry; insert or refresh it.
    MsgAdj* a = m_adj.object(info.key);
    if (!a)
        a = m_adj.insert(info.key, MsgAdj(), 1);
    // Filled before the second insert below, which may evict this entry and leave the pointer
    // stale.
    a->adj[dir] = r.key;
    a->adjUser[dir] = r.user;
    // One lookup serves both directions: if B comes after A, A is also noted as the one before B.
    // A null result has nothing to link back from, but its key 0 stays in a->adj as a known
    // absence.
    if (!r.isNull()) {
        MsgAdj* b = m_adj.object(r.key);
        if (!b)
            b = m_adj.insert(r.key, MsgAdj(), 1);
        b->adj[other] = info.key;
        b->adjUser[other] = info.user;
    }
    return r;
}

MsgInfo MsgAdjCache::adjacent(MsgInfo info, Dir dir)
{
    if (const MsgAdj* a = m_adj.object(info.key)) {
        if (a->adj[dir] != -1)
            return MsgInfo{a->adj[dir], a->adjUser[dir]};
    }
    return computeAndLink(info, dir);
}

MsgKey MsgAdjCache::newest()
{
    if (m_newest != -1)
        return m_newest;
    // Unsent messages count as newer than stored ones, so the database is asked only when there
    // are none.
    MsgInfo r = newest_fromPend();
    if (r.isNull())
        r = newest_fromDb();
    m_newest = r.key;
    // After a flush newestUser() is null until newest() has run again.
    m_newestUser = r.user;
    return m_newest;
}

bool MsgAdjCache::isValid_ts_noCache(SkTs ts)
{
    Sk::Stmt& st = stmt(ChanExists);
    st.bindAll(m_chan, ts);
    if (!m_thread.isNull())
        st.bind(3, m_thread);
    // Only whether a row comes back matters, as the statement selects null. The filter is not
    // applied, so a hidden join still counts as existing.
    const bool found = st.step();
    st.reset();
    return found;
}

bool MsgAdjCache::isValid_pend_noCache(Sk::PendMsgId id)
{
    for (const Sk::HistPendingMsg& p : getPendMsgs()) {
        if (p.id == id)
            return true;
    }
    return false;
}

bool MsgAdjCache::isValid(MsgInfo info)
{
    // The pointer tells a remembered false from no entry at all.
    if (const bool* v = m_valid.object(info.key))
        return *v;
    const bool v = SkMsgLogImpl::isPendingKey(info.key) ? isValid_pend_noCache(SkMsgLogImpl::pendIdOfKey(info.key))
                                                        : isValid_ts_noCache(SkTs(quint64(info.key)));
    m_valid.insert(info.key, v, 1);
    return v;
}

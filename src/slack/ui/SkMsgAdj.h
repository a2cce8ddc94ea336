#pragma once

// Which message comes before or after another in one conversation (a
// channel, or one thread of it), which is the newest and whether a shown
// message still exists: stored messages from the session database, unsent
// ones from the model after the newest stored one. Answers are memoised
// until the owner flushes. GUI thread only.

#include "core/MoxKVCache.h"
#include "core/SkCore.h"
#include "slack/model/SkHist.h"
#include "slack/session/SkDb.h"
#include "slack/session/SkKinds.h"

namespace SkMsgLogImpl {

// 0 none; > 0 a stored message's ts; < 0 an unsent message: bit 63 set,
// creation seconds in bits 32-62, the pending id in bits 0-31.
using MsgKey = qint64;

// The upper half taken by an unsent message whose creation time does not
// fit in 31 bits of seconds.
constexpr quint64 PendKeyOutOfRange = 0xffffffff00000000ull;

constexpr MsgKey pendingKey(qint64 createdMs, Sk::PendMsgId id) noexcept
{
    const quint64 upper = createdMs >= -999 && createdMs <= 1000 * (qint64(1) << 32) - 1
        ? (quint64(1) << 63) | (quint64(createdMs / 1000) << 32)
        : PendKeyOutOfRange;
    return MsgKey(upper | quint64(id));
}
constexpr bool isPendingKey(MsgKey k) noexcept
{
    return k < 0;
}
constexpr Sk::PendMsgId pendIdOfKey(MsgKey k) noexcept
{
    return Sk::PendMsgId(quint64(k));
}
constexpr unsigned secsOfKey(MsgKey k) noexcept
{
    return k < 0 ? unsigned((quint64(k) >> 32) & 0x7fffffffu) : SkTs(quint64(k)).secsSinceEpoch();
}

} // namespace SkMsgLogImpl

namespace Sk {

// The outside form of a key: kind 0 none, 1 stored (value the ts), 2 unsent
// (value the pending id).
struct MsgLogKey {
    quint8 kind = 0;
    quint64 value = 0;

    bool operator==(const MsgLogKey& o) const noexcept { return kind == o.kind && value == o.value; }
    bool operator!=(const MsgLogKey& o) const noexcept { return !(*this == o); }
};

} // namespace Sk

namespace SkMsgLogImpl {

constexpr Sk::MsgLogKey keyToExtKey(MsgKey k) noexcept
{
    return k == 0 ? Sk::MsgLogKey{} : k < 0 ? Sk::MsgLogKey{2, quint64(pendIdOfKey(k))} : Sk::MsgLogKey{1, quint64(k)};
}

} // namespace SkMsgLogImpl

namespace SkMsgAdj {

using SkMsgLogImpl::MsgKey;

struct MsgInfo {
    MsgKey key = 0;
    SkId user;

    bool isNull() const noexcept { return key == 0; }
    bool operator==(const MsgInfo& o) const noexcept { return key == o.key && user == o.user; }
    bool operator!=(const MsgInfo& o) const noexcept { return !(*this == o); }
};

enum Dir : int { Earlier = 0, Later = 1 };

// adj -1: not asked yet; 0: there is none.
struct MsgAdj {
    MsgKey adj[2] = {-1, -1};
    SkId adjUser[2];
};

using FilterFn = bool (*)(Sk::MsgSubtypeTag);
bool filterAllowAll(Sk::MsgSubtypeTag tag);
// Hides channel and group joins and leaves.
bool filterNoJoins(Sk::MsgSubtypeTag tag);

MsgInfo pendMsgToAdjMsgInfo(const Sk::HistPendingMsg& p);

class MsgAdjCache {
public:
    MsgAdjCache();
    MsgAdjCache(const MsgAdjCache&) = delete;
    MsgAdjCache& operator=(const MsgAdjCache&) = delete;

    // Flushes; prepares the statements on a non-null connection, drops them
    // on a null one.
    void setDbCon(const Sk::DbConnRef& conn);
    bool hasStatements() const { return !m_stmts[0].isNull(); }
    void setParams(SkWorld world, SkId chan, SkTs thread);
    void setFilterFn(FilterFn fn);
    void msgCreated(SkTs ts, SkId chan);
    void flushAll();

    MsgInfo adjacent(MsgInfo info, Dir dir);
    MsgKey newest();
    // The author of newest()'s answer.
    SkId newestUser() const { return m_newestUser; }
    bool isValid(MsgInfo info);

    // Uncached building blocks.
    MsgInfo newest_fromDb();
    MsgInfo newest_fromPend();
    MsgInfo adjacent_noCache(Dir dir, MsgKey key);
    MsgInfo adjacent_ts_noCache(Dir dir, SkTs ts);
    bool isValid_ts_noCache(SkTs ts);
    bool isValid_pend_noCache(Sk::PendMsgId id);
    const Sk::HistPendingMsgList& getPendMsgs();

private:
    enum StmtIdx { ChanEarlier, ChanLater, ChanNewest, ChanExists, ThrEarlier, ThrLater, ThrNewest, ThrExists };
    Sk::Stmt& stmt(StmtIdx chanIdx) { return m_stmts[m_thread.isNull() ? chanIdx : chanIdx + 4]; }
    MsgInfo computeAndLink(MsgInfo info, Dir dir);

    Sk::Stmt m_stmts[8];
    MoxKVCache<MsgKey, MsgAdj> m_adj;
    MoxKVCache<MsgKey, bool> m_valid;
    FilterFn m_filter = filterAllowAll;
    Sk::HistPendingMsgList m_pend;
    SkWorld m_world = 0;
    SkId m_chan;
    SkTs m_thread;
    MsgKey m_newest = -1;
    SkId m_newestUser;
    bool m_pendLoaded = false;
};

} // namespace SkMsgAdj

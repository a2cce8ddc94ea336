#pragma once

// The GUI-thread read model of one session database, in its least form:
// loads read the database on every call (nothing is cached, so the marks
// that drop cached rows have nothing to drop), while the state the manager
// keeps here (query states, counts, presence, muted channels, the real-name
// preference) lives in memory.

#include "slack/model/SkModelKeys.h"
#include "slack/session/SkDb.h"
#include "slack/session/SkKinds.h"
#include "slack/session/SkValues.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <utility>

namespace Sk {
using MaybePresType = quint8; // 0 unknown, 1 active, 2 away
using MaybeUserCount = quint32; // 0x80000000 unknown

namespace CacheLoad {
// The caller points the wanted fields at its own variables; null is not wanted.
struct Chan {
    bool* found = nullptr;
    MaybeChanType* type = nullptr;
    QString* name = nullptr;
    SkId* directUser = nullptr;
    QVector<SkId>* members = nullptr;
    QString* topicText = nullptr;
    SkId* topicUser = nullptr;
    SkTs* topicTs = nullptr;
    bool* isPrivate = nullptr;
    bool* isShared = nullptr;
    bool* isGeneral = nullptr;
    bool* isJoined = nullptr;
    bool* isOpen = nullptr;
    bool* isMuted = nullptr;
};
struct User {
    QString* autoName = nullptr;
    QString* displayName = nullptr;
    QString* realName = nullptr;
    SkId* team = nullptr;
    QByteArray* avatarHash = nullptr;
    QString* statusEmoji = nullptr;
    quint8* flags = nullptr;
    MaybePresType* pres = nullptr;
};
struct Msg {
    SkTs* threadTs = nullptr;
    SkTs* editedTs = nullptr;
    QString* text = nullptr;
    QVector<FileInfo>* files = nullptr;
    QVector<EmojiRxn>* reactions = nullptr;
    quint8* flags = nullptr;
};
}
}

class SkCache {
public:
    enum QueryState { Unqueried = 0, Failed = 1, Waiting = 2, Updated = 3 };
    static constexpr quint32 NoCount = 0x80000000u;

    explicit SkCache(const Sk::DbConnRef& conn);
    SkCache(const SkCache&) = delete;
    SkCache& operator=(const SkCache&) = delete;
    ~SkCache();

    const Sk::DbConnRef& dbConn() const { return m_conn; }

    bool teamPrefersRealName() const { return m_realNameFirst; }
    void setTeamPrefersRealName(bool on) { m_realNameFirst = on; }
    QString teamName(SkId team) const;
    QString teamIconUrl(SkId team) const;
    void markTeamUpdated(SkId) {}

    int chanQueryState(SkId chan) const;
    // An unknown channel reports found false and leaves the rest untouched.
    void chanLoad(SkId chan, const Sk::CacheLoad::Chan& request) const;
    Sk::MaybeChanType chanType(SkId chan) const;
    void markChanQueryStateWaiting(SkId chan) { m_chanWaiting.insert(chan); }
    void markChanQueryFailed(SkId chan);
    void markChanUpdated(SkId chan);
    Sk::MaybeUserCount chanUserCount(SkId chan) const;
    // True when the stored count changed.
    bool setChanUserCount(SkId chan, Sk::MaybeUserCount count);
    bool modifyChanUserCount(SkId chan, int delta);
    int chanPinCount(SkId chan) const;
    bool setChanPinCount(SkId chan, int count);
    // True when the muted set changed.
    bool setMutedChans(const QVector<SkId>& chans);
    bool chanIsMuted(SkId chan) const { return m_muted.contains(chan); }
    QVector<SkId> hack_mutedChans() const;

    int userQueryState(SkId user) const;
    void markUserQueryStateUnqueried(SkId user) { m_userEntries.remove(user); }
    void markUserQueryStateWaiting(SkId user) { m_userEntries[user] = false; }
    void markUserQueryFailed(SkId user);
    void markUserUpdated(SkId user, int updated);
    void clearUserQueryStates() { m_userFailed.clear(); }
    // A user unknown to the database leaves the fields untouched.
    void userLoad(SkId user, const Sk::CacheLoad::User& request) const;
    Sk::MaybePresType userPres(SkId user) const { return m_pres.value(user); }
    // True when it changed; 0 forgets the presence.
    bool updateUserPres(SkId user, Sk::MaybePresType pres);

    // A message without a row leaves the fields untouched.
    void msgLoad(SkId chan, SkTs ts, const Sk::CacheLoad::Msg& request) const;
    void markMsgUpdated(SkId, SkTs) {}
    void msgRxnModify(SkId, SkTs, SkId, const QString&, bool) {}
    // The thread's latest reply, 0 when it has no row.
    SkTs threadInfoLatestReply(SkId chan, SkTs thread) const;
    QVector<Sk::HistKey> subscrThreads() const;
    void markSubscrThreadsDirty() {}
    // Read anew on every call, so there is nothing to clear yet.
    void clearCustomEmojis() {}
    // The workspace's custom emoji in the database's order.
    QVector<Sk::CustEmoji> customEmojis() const;
    // The custom emoji of that name (UTF-16 units); null when there is none.
    Sk::CustEmoji customEmoji(const QChar* name, int length) const;

private:
    friend class SkCacheRef;
    struct Counts {
        quint32 members = NoCount;
        qint32 pins = qint32(NoCount);
    };

    Sk::DbConnRef m_conn;
    QSet<SkId> m_muted;
    QSet<SkId> m_chanWaiting;
    QSet<SkId> m_chanFailed;
    QHash<SkId, Counts> m_counts;
    mutable QHash<SkId, bool> m_userEntries; // true: in the database; false: waiting
    QSet<SkId> m_userFailed;
    QHash<SkId, Sk::MaybePresType> m_pres;
    int m_refs = 0;
    bool m_realNameFirst = false;
};

// A counted reference; the last one deletes the cache. GUI thread only.
class SkCacheRef {
public:
    SkCacheRef() noexcept = default;
    explicit SkCacheRef(SkCache* cache) noexcept : d(cache)
    {
        if (d)
            ++d->m_refs;
    }
    SkCacheRef(const SkCacheRef& o) noexcept : SkCacheRef(o.d) {}
    SkCacheRef(SkCacheRef&& o) noexcept : d(std::exchange(o.d, nullptr)) {}
    SkCacheRef& operator=(const SkCacheRef& o) noexcept
    {
        if (o.d != d) {
            if (o.d)
                ++o.d->m_refs;
            release(std::exchange(d, o.d));
        }
        return *this;
    }
    SkCacheRef& operator=(SkCacheRef&& o) noexcept
    {
        release(std::exchange(d, std::exchange(o.d, nullptr)));
        return *this;
    }
    ~SkCacheRef() { release(d); }

    SkCache* get() const noexcept { return d; }
    SkCache* operator->() const noexcept { return d; }
    explicit operator bool() const noexcept { return d != nullptr; }
    bool operator==(const SkCacheRef& o) const noexcept { return d == o.d; }
    bool operator!=(const SkCacheRef& o) const noexcept { return d != o.d; }

private:
    static void release(SkCache* c) noexcept
    {
        if (c && --c->m_refs == 0)
            delete c;
    }
    SkCache* d = nullptr;
};

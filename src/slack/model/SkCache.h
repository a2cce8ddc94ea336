#pragma once

// The GUI-thread read model of one session database. Views read it while
// they lay out and paint, so every answer is kept in a bounded LRU cache after
// its first read (empty answers too); the manager's marks drop what a cue
// bundle changed. Query states, counts, presence and the muted set live only
// in memory.

#include "slack/model/SkModelKeys.h"
#include "slack/session/SkBup.h"
#include "slack/session/SkDb.h"
#include "slack/session/SkKinds.h"
#include "slack/session/SkMisc.h"
#include "slack/session/SkValues.h"

#include <memory>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <utility>

namespace SkCacheImpl {
struct Db;
struct OpaqueData;
}

namespace Sk {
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
    QVector<AttachInfo>* attachments = nullptr;
    QVector<TopBup>* blocks = nullptr;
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

    bool teamPrefersRealName() const;
    // Names already cached keep the order they were built with.
    void setTeamPrefersRealName(bool on);
    QString teamName(SkId team) const;
    QString teamIconUrl(SkId team) const;
    void markTeamUpdated(SkId team);

    int chanQueryState(SkId chan) const;
    // An unknown channel reports found false and the wanted fields empty.
    void chanLoad(SkId chan, const Sk::CacheLoad::Chan& request) const;
    Sk::MaybeChanType chanType(SkId chan) const;
    void markChanQueryStateWaiting(SkId chan);
    // A waiting channel whose query failed: asked again.
    void markChanQueryStateUnqueried(SkId chan);
    void markChanQueryFailed(SkId chan);
    // Forgets which channels the service could not describe (a new
    // connection asks again); those waiting on a query stay waiting.
    void clearChanQueryFailures();
    void markChanUpdated(SkId chan);
    Sk::MaybeUserCount chanUserCount(SkId chan) const;
    // True when the stored count changed.
    bool setChanUserCount(SkId chan, Sk::MaybeUserCount count);
    bool modifyChanUserCount(SkId chan, int delta);
    int chanPinCount(SkId chan) const;
    bool setChanPinCount(SkId chan, int count);
    // True when the muted set changed.
    bool setMutedChans(const QVector<SkId>& chans);
    bool chanIsMuted(SkId chan) const;
    QVector<SkId> hack_mutedChans() const;
    // Up to 20 channels, most recently used first, as of the last change.
    QVector<SkId> recentChans() const;

    int userQueryState(SkId user) const;
    void markUserQueryStateUnqueried(SkId user);
    void markUserQueryStateWaiting(SkId user);
    void markUserQueryFailed(SkId user);
    void markUserUpdated(SkId user, int updated);
    void clearUserQueryStates();
    // A user unknown to the database loads empty.
    void userLoad(SkId user, const Sk::CacheLoad::User& request) const;
    Sk::MaybePresType userPres(SkId user) const;
    // True when it changed; 0 forgets the presence.
    bool updateUserPres(SkId user, Sk::MaybePresType pres);
    // Up to 20 users, most recently used first, bots left out.
    QVector<SkId> recentUsers() const;

    void msgLoad(SkId chan, SkTs ts, const Sk::CacheLoad::Msg& request) const;
    void markMsgUpdated(SkId chan, SkTs ts);
    SkId msgAuthor(SkId chan, SkTs ts) const;
    // Patches the reactions of a cached message; an uncached one is left alone.
    void msgRxnModify(SkId chan, SkTs ts, SkId user, const QString& name, bool add);
    // The thread's latest reply, 0 when it has no row.
    SkTs threadInfoLatestReply(SkId chan, SkTs thread) const;
    // `exists` says whether the thread has a row; `subscribed` is set only then.
    void threadInfoIsSubscribed(SkId chan, SkTs thread, bool* exists, bool* subscribed) const;
    QVector<Sk::HistKey> subscrThreads() const;
    void markSubscrThreadsDirty();
    void clearCustomEmojis();
    QVector<Sk::CustEmoji> customEmojis() const;
    // Found by the name's 64-bit hash alone; null when none.
    Sk::CustEmoji customEmoji(const QChar* name, int length) const;
    static quint64 custEmojiNameHash(const QChar* name, int length);

private:
    friend class SkCacheRef;

    Sk::DbConnRef m_conn;
    std::unique_ptr<SkCacheImpl::Db> m_db;
    std::unique_ptr<SkCacheImpl::OpaqueData> m_d;
    qint32 m_refs = 0;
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

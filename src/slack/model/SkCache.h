#pragma once

// The GUI-thread read model of one session database, in its least form:
// loads read the database on every call, and only the state the manager
// keeps (muted channels, the real-name preference) lives in memory.

#include "slack/model/SkModelKeys.h"
#include "slack/session/SkDb.h"

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <utility>

namespace Sk {
namespace CacheLoad {
// Points the wanted fields at the caller's variables; null is not wanted.
struct User {
    QString* autoName = nullptr;
    QString* displayName = nullptr;
    QString* realName = nullptr;
    SkId* team = nullptr;
    QByteArray* avatarHash = nullptr;
    QString* statusEmoji = nullptr;
    quint8* flags = nullptr;
};
}
}

class SkCache {
public:
    explicit SkCache(const Sk::DbConnRef& conn);
    SkCache(const SkCache&) = delete;
    SkCache& operator=(const SkCache&) = delete;
    ~SkCache();

    const Sk::DbConnRef& dbConn() const { return m_conn; }

    bool teamPrefersRealName() const { return m_realNameFirst; }
    void setTeamPrefersRealName(bool on) { m_realNameFirst = on; }
    void clearUserQueryStates() {}

    // True when the muted set changed.
    bool setMutedChans(const QVector<SkId>& chans);
    bool chanIsMuted(SkId chan) const { return m_muted.contains(chan); }
    QVector<SkId> hack_mutedChans() const;

    // A user unknown to the database leaves the fields untouched.
    void userLoad(SkId user, const Sk::CacheLoad::User& request) const;

private:
    friend class SkCacheRef;
    Sk::DbConnRef m_conn;
    QSet<SkId> m_muted;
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

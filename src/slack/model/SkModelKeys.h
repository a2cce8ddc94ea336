#pragma once

// Keys of the Slack model: conversations, image requests and the relay
// registry's world-first keys. Ordering is field by field, in declaration
// order, so every key of one world forms one contiguous range.

#include "core/RelayUtil.h"
#include "core/SkCore.h"

#include <limits>
#include <QtCore/QByteArray>
#include <QtCore/QMetaType>
#include <tuple>

namespace Sk {

// A channel (thread 0) or one thread of it.
struct HistKey {
    SkId chan;
    SkTs thread;

    bool operator==(const HistKey& o) const noexcept { return chan == o.chan && thread == o.thread; }
    bool operator!=(const HistKey& o) const noexcept { return !(*this == o); }
    bool operator<(const HistKey& o) const noexcept { return chan != o.chan ? chan < o.chan : thread < o.thread; }
    static HistKey lowest() noexcept { return HistKey(); }
    static HistKey highest() noexcept
    {
        return HistKey{SkId(std::numeric_limits<quint64>::max()), SkTs(std::numeric_limits<quint64>::max())};
    }
};

inline uint qHash(const HistKey& k, uint seed = 0) noexcept
{
    return ::qHash(k.chan.value() * 0x9e3779b97f4a7c15ull ^ k.thread.value(), seed);
}

using PendMsgId = quint32;

struct TeamIconKey {
    SkWorld world = 0;
    SkId team;
    int size = 0;

    bool operator==(const TeamIconKey& o) const noexcept
    {
        return world == o.world && team == o.team && size == o.size;
    }
    bool operator<(const TeamIconKey& o) const noexcept
    {
        return std::tie(world, team.id, size) < std::tie(o.world, o.team.id, o.size);
    }
};

struct CustEmojiImgKey {
    QByteArray url;
    int size = 0;

    bool operator==(const CustEmojiImgKey& o) const noexcept { return size == o.size && url == o.url; }
    bool operator<(const CustEmojiImgKey& o) const noexcept
    {
        const int c = qstrcmp(url, o.url);
        return c != 0 ? c < 0 : size < o.size;
    }
};

} // namespace Sk

namespace SkRelayImpl {

template <typename T>
struct InWorld {
    SkWorld world = 0;
    T inner = T();

    bool operator==(const InWorld& o) const noexcept { return world == o.world && inner == o.inner; }
    bool operator<(const InWorld& o) const noexcept { return world != o.world ? world < o.world : inner < o.inner; }
};

struct WorldUserAvKey {
    SkWorld world = 0;
    SkId user;
    int size = 0;

    bool operator==(const WorldUserAvKey& o) const noexcept
    {
        return world == o.world && user == o.user && size == o.size;
    }
    bool operator<(const WorldUserAvKey& o) const noexcept
    {
        return std::tie(world, user.id, size) < std::tie(o.world, o.user.id, o.size);
    }
};

} // namespace SkRelayImpl

namespace RelayUtil {
// Team, channel and user observers are looked up for every update of a
// bundle, mostly under keys nobody watches.
template <>
struct KeyHash<SkRelayImpl::InWorld<SkId>> {
    static constexpr bool enabled = true;
    static quint64 of(const SkRelayImpl::InWorld<SkId>& k) noexcept
    {
        return (k.world * 0x9E3779B97F4A7C15ull) ^ k.inner.id;
    }
};
}

Q_DECLARE_METATYPE(Sk::HistKey)

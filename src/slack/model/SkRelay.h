#pragma once

// The relay registry: views follow the model through handles they own as
// plain members. A handle registers itself under a key in the manager's
// stores; whatever changes that key later snapshots the (slot, generation)
// pairs of the key and calls each handle that is still registered when its
// turn comes, so callbacks may create, re-aim or destroy any handle. GUI
// thread only.

#include "core/RelayUtil.h"
#include "core/SharedImage.h"
#include "slack/model/SkCache.h"
#include "slack/model/SkModelKeys.h"
#include "slack/session/SkCue.h"

#include <QtCore/QVarLengthArray>

namespace Sk {
class HistObs;
namespace Obs {
class World;
class Team;
class Chan;
class User;
class CustEmojiImg;
class UnreadCount;
}
namespace Relay {
class WorldDb;
class WorldCue;
class ChansListChg;
class CustEmojisChg;
class TopLevelUnreads;
class OwnThreads;
}
}

namespace SkRelayImpl {

constexpr quint32 NoSlot = 0xFFFFFFFFu;

using WorldDbFn = void (*)(Sk::Relay::WorldDb*, const Sk::DbConnRef&, const SkCacheRef&);
using WorldCueFn = void (*)(Sk::Relay::WorldCue*, const Sk::Cue::Bundle&);

// A slot of the database and cue stores: the callback and its relay.
template <typename Handle, typename Fn>
struct CbSlot {
    Fn fn;
    Handle* handle;
};

template <typename K, typename V>
using Store = RelayUtil::MapGenStore<K, V>;

// The manager's fifteen stores. Destroyed in reverse: store 15 first.
struct RelayMaps {
    Store<SkWorld, Sk::Obs::World*> worlds;
    Store<InWorld<SkId>, Sk::Obs::Team*> teams;
    Store<InWorld<SkId>, Sk::Obs::Chan*> chans;
    Store<InWorld<SkId>, Sk::Obs::User*> users;
    Store<InWorld<Sk::HistKey>, Sk::HistObs*> hists;
    Store<SkWorld, CbSlot<Sk::Relay::WorldDb, WorldDbFn>> worldDbs;
    Store<SkWorld, CbSlot<Sk::Relay::WorldCue, WorldCueFn>> worldCues;
    RelayUtil::RelayCbMap<Sk::TeamIconKey, const SharedImage&> teamIcons;
    RelayUtil::RelayCbMap<WorldUserAvKey, const SharedImage&> userAvatars;
    Store<Sk::CustEmojiImgKey, Sk::Obs::CustEmojiImg*> emojiImgs;
    Store<SkWorld, Sk::Relay::CustEmojisChg*> custEmojisChgs;
    Store<SkWorld, Sk::Relay::ChansListChg*> chansListChgs;
    Store<InWorld<Sk::HistKey>, Sk::Obs::UnreadCount*> unreadCounts;
    Store<SkWorld, Sk::Relay::TopLevelUnreads*> topLevelUnreads;
    Store<SkWorld, Sk::Relay::OwnThreads*> ownThreads;
};

// The manager's stores; null while no manager exists.
RelayMaps* maps();

// Drops a registration: nothing to do without one, and nothing to touch once
// the manager (and with it the store) is gone.
template <typename K, typename V>
void unregister(Store<K, V> RelayMaps::*store, const K& key, quint32& slot)
{
    if (slot == NoSlot)
        return;
    if (RelayMaps* m = maps())
        (m->*store).remove(key, slot);
    slot = NoSlot;
}

// Registers under key when a manager exists; else the handle stays idle.
template <typename K, typename V>
void registerIn(Store<K, V> RelayMaps::*store, const K& key, const V& value, quint32& slot)
{
    if (RelayMaps* m = maps())
        slot = (m->*store).insert(key, value);
}

// The snapshot rule: collect (slot, generation) of the entries in [lo, hi)
// that pass `keep`, then call `call` on each that is still registered. N
// entries fit without allocating.
template <int N, typename K, typename V, typename Keep, typename Call>
void dispatchRange(RelayUtil::MapGenStore<K, V>& store, typename RelayUtil::MapGenStore<K, V>::const_iterator lo,
    typename RelayUtil::MapGenStore<K, V>::const_iterator hi, Keep keep, Call call)
{
    QVarLengthArray<typename RelayUtil::MapGenStore<K, V>::SlotGen, N> snap;
    for (auto it = lo; it != hi; ++it) {
        const quint32 slot = it->second;
        if (keep(store.valueAt(slot)))
            snap.append({slot, store.generationAt(slot)});
    }
    for (const auto& sg : snap) {
        if (store.stillCurrent(sg)) {
            const V value = store.valueAt(sg.slot); // the store may grow during the call
            call(value);
        }
    }
}

// The end of key's entries from their start: a walk, since a key holds few
// entries and a second search of a large store costs more.
template <typename K, typename V>
typename RelayUtil::MapGenStore<K, V>::const_iterator endOfKey(const RelayUtil::MapGenStore<K, V>& store,
    typename RelayUtil::MapGenStore<K, V>::const_iterator lo, const K& key)
{
    const auto end = store.index().end();
    while (lo != end && lo->first == key)
        ++lo;
    return lo;
}

template <int N, typename K, typename V, typename Keep, typename Call>
void dispatchKey(RelayUtil::MapGenStore<K, V>& store, const K& key, Keep keep, Call call)
{
    if (!store.mayContain(key))
        return;
    const auto lo = store.lower_bound(key);
    dispatchRange<N>(store, lo, endOfKey(store, lo, key), keep, call);
}

// Every key of one world, for the world-first keys.
template <int N, typename Inner, typename V, typename Keep, typename Call>
void dispatchWorld(RelayUtil::MapGenStore<InWorld<Inner>, V>& store, SkWorld world, Keep keep, Call call,
    const Inner& lowest, const Inner& highest)
{
    dispatchRange<N>(store, store.lower_bound(InWorld<Inner>{world, lowest}),
        store.upper_bound(InWorld<Inner>{world, highest}), keep, call);
}

inline bool keepAll(const void*)
{
    return true;
}

} // namespace SkRelayImpl

namespace SkRelayImpl {

// A handle registered under a world in one store, holding V in its slot.
// It unregisters when destroyed.
template <typename V, Store<SkWorld, V> RelayMaps::*S>
class WorldRelay {
public:
    WorldRelay() = default;
    WorldRelay(const WorldRelay&) = delete;
    WorldRelay& operator=(const WorldRelay&) = delete;
    ~WorldRelay() { unregister(S, m_world, m_slot); }

    SkWorld world() const { return m_world; }

protected:
    // Unregisters, stores the world, and registers `value` under it when
    // `registered` holds.
    void reAim(SkWorld world, const V& value, bool registered)
    {
        unregister(S, m_world, m_slot);
        m_world = world;
        if (registered)
            registerIn(S, world, value, m_slot);
    }

    SkWorld m_world = 0;
    quint32 m_slot = NoSlot;
};

} // namespace SkRelayImpl

namespace Sk {
namespace Relay {

// Told the world's database connection and read model whenever the manager
// decides which session serves the world (null references when none does).
class WorldDb : public SkRelayImpl::WorldRelay<SkRelayImpl::CbSlot<WorldDb, SkRelayImpl::WorldDbFn>,
                    &SkRelayImpl::RelayMaps::worldDbs> {
public:
    using Callback = SkRelayImpl::WorldDbFn;

    WorldDb() = default;
    WorldDb(WorldDb&& o) noexcept;
    WorldDb& operator=(WorldDb&& o) noexcept;

    // A null callback leaves the relay unregistered. Does nothing while no
    // manager exists.
    void set(SkWorld world, Callback cb);
    void clear() { reAim(0, {}, false); }

private:
    void takeOver(WorldDb& o) noexcept;
};

// Told every change bundle of the world's session after it was applied.
class WorldCue : public SkRelayImpl::WorldRelay<SkRelayImpl::CbSlot<WorldCue, SkRelayImpl::WorldCueFn>,
                     &SkRelayImpl::RelayMaps::worldCues> {
public:
    using Callback = SkRelayImpl::WorldCueFn;

    // Registered only with a world and a callback.
    void set(SkWorld world, Callback cb) { reAim(world, {cb, this}, world != 0 && cb); }
    void clear() { set(0, nullptr); }
};

class ChansListChg : public SkRelayImpl::WorldRelay<ChansListChg*, &SkRelayImpl::RelayMaps::chansListChgs> {
public:
    using Callback = void (*)(ChansListChg*);

    // Always registers anew.
    void set(SkWorld world, Callback cb);
    void clear() { reAim(0, this, false); }
    Callback callback() const { return m_cb; }

private:
    Callback m_cb = nullptr;
};

class CustEmojisChg : public SkRelayImpl::WorldRelay<CustEmojisChg*, &SkRelayImpl::RelayMaps::custEmojisChgs> {
public:
    using Callback = void (*)(CustEmojisChg*);

    // Unchanged arguments keep the registration.
    void set(SkWorld world, Callback cb);
    void clear() { reAim(0, this, false); }
    Callback callback() const { return m_cb; }

private:
    Callback m_cb = nullptr;
};

class TopLevelUnreads : public SkRelayImpl::WorldRelay<TopLevelUnreads*, &SkRelayImpl::RelayMaps::topLevelUnreads> {
public:
    // 1 the unread counts of channels and threads, 2 the subscribed-thread summary.
    using Props = quint8;
    using Callback = void (*)(TopLevelUnreads*, Props);
    static constexpr quint32 Valid = 0x80000000u;
    static constexpr quint32 HasPlus = 0x40000000u;
    static constexpr quint32 CountMask = 0x3FFFFFFFu;

    void setCallback(Callback cb) { m_cb = cb; }
    Callback callback() const { return m_cb; }
    // Unchanged arguments keep the registration; registered only with a
    // world and props.
    void setParams(SkWorld world, Props props);
    Props props() const { return m_props; }

    // Packed: bit 31 valid, bit 30 has-plus, bits 0-29 the count; 0 unknown.
    quint32 queryChanThread(SkId chan, SkTs thread) const;
    quint32 queryChan(SkId chan) const { return queryChanThread(chan, SkTs()); }
    quint32 topLevelThreads() const;

private:
    Callback m_cb = nullptr;
    Props m_props = 0;
};

class OwnThreads : public SkRelayImpl::WorldRelay<OwnThreads*, &SkRelayImpl::RelayMaps::ownThreads> {
public:
    // 1 the fetching state changed, 2 the list of the user's threads changed.
    using Props = quint8;
    using Callback = void (*)(OwnThreads*, Props);

    void setCallback(Callback cb) { m_cb = cb; }
    Callback callback() const { return m_cb; }
    void setWorld(SkWorld world);
    bool isFetching() const;

private:
    Callback m_cb = nullptr;
};

} // namespace Relay

namespace Obs {

// One world: its user, team and connection as its views show them.
class World : public SkRelayImpl::WorldRelay<World*, &SkRelayImpl::RelayMaps::worlds> {
public:
    // 1 user, 2 team, 4 net state, 8 workspace info.
    using Props = quint8;
    using Callback = void (*)(World*, Props);

    void setCallback(Callback cb) { m_cb = cb; }
    Callback callback() const { return m_cb; }
    // Unchanged arguments do nothing; registers with a world and props and
    // takes a snapshot from the world's session, without calling back.
    void setParams(SkWorld world, Props props);

    Props props() const { return m_props; }
    SkId user() const { return m_user; }
    SkId team() const { return m_team; }
    // 0 offline, 1 connecting, 2 connected, 3 disconnecting.
    quint8 netState() const { return m_netState; }
    // The session's workspace settings with props 8; else the defaults.
    Sk::WspaceInfo wspaceInfo() const;

private:
    friend struct WorldAccess;
    SkId m_user;
    SkId m_team;
    Callback m_cb = nullptr;
    quint8 m_netState = 0;
    Props m_props = 0;
};

// The manager stores what it announces.
struct WorldAccess {
    static SkId& user(World* w) { return w->m_user; }
    static SkId& team(World* w) { return w->m_team; }
    static quint8& netState(World* w) { return w->m_netState; }
};

} // namespace Obs
} // namespace Sk

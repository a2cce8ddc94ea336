#include "slack/model/SkRelay.h"

#include "slack/model/SkManagerPriv.h"

using namespace SkRelayImpl;
using SkMngImpl::UsesGM;

RelayMaps* SkRelayImpl::maps()
{
    // Every handle checks, so a view destroyed after the manager touches no
    // freed store.
    return Sk::g_manager && SkMngImpl::g_managerPriv ? &SkMngImpl::g_managerPriv->relays : nullptr;
}

// ---- WorldDb -----------------------------------------------------------------------

Sk::Relay::WorldDb::WorldDb(WorldDb&& o) noexcept
{
    takeOver(o);
}

Sk::Relay::WorldDb& Sk::Relay::WorldDb::operator=(WorldDb&& o) noexcept
{
    if (this != &o) {
        clear();
        takeOver(o);
    }
    return *this;
}

void Sk::Relay::WorldDb::takeOver(WorldDb& o) noexcept
{
    m_world = std::exchange(o.m_world, 0);
    m_slot = std::exchange(o.m_slot, NoSlot);
    if (m_slot == NoSlot)
        return;
    RelayMaps* m = maps();
    if (!m) {
        m_slot = NoSlot;
        return;
    }
    CbSlot<WorldDb, WorldDbFn> v = m->worldDbs.valueAt(m_slot);
    v.handle = this;
    m->worldDbs.replaceValue(m_slot, v);
}

void Sk::Relay::WorldDb::set(SkWorld world, Callback cb)
{
    if (!maps())
        return;
    // Dispatch calls the callback unchecked: a null one is never registered.
    reAim(world, {cb, this}, world != 0 && cb);
}

// ---- Channel list and custom emoji ----------------------------------------------------

void Sk::Relay::ChansListChg::set(SkWorld world, Callback cb)
{
    m_cb = cb;
    reAim(world, this, world != 0);
}

void Sk::Relay::CustEmojisChg::set(SkWorld world, Callback cb)
{
    if (world == m_world && cb == m_cb)
        return;
    m_cb = cb;
    reAim(world, this, world != 0);
}

// ---- Top-level unreads -----------------------------------------------------------------

void Sk::Relay::TopLevelUnreads::setParams(SkWorld world, Props props)
{
    if (world == m_world && props == m_props)
        return;
    m_props = props;
    reAim(world, this, world != 0 && props != 0);
}

quint32 Sk::Relay::TopLevelUnreads::queryChanThread(SkId chan, SkTs thread) const
{
    const SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(m_world);
    if (!s)
        return 0;
    const auto it = s->readInfos.find(Sk::HistKey{chan, thread});
    if (it == s->readInfos.end())
        return 0;
    const SkMngImpl::ChanReadInfo& r = it->second;
    // A muted channel's unreads are known but not shown.
    if (thread.isNull() && r.unreadCount != 0 && s->cache && s->cache->chanIsMuted(chan))
        return Valid;
    return Valid | (r.unreadCount & CountMask) | (r.hasPlus() ? HasPlus : 0);
}

quint32 Sk::Relay::TopLevelUnreads::topLevelThreads() const
{
    const SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(m_world);
    if (!s)
        return 0;
    return Valid | (s->flag(SkMngImpl::FullSession::SubscrThreadsHaveUnread) ? HasPlus : 0)
        | (quint32(s->subscrThreadsUnread) & CountMask);
}

// ---- Own threads -----------------------------------------------------------------------

void Sk::Relay::OwnThreads::setWorld(SkWorld world)
{
    if (world != m_world)
        reAim(world, this, world != 0);
}

bool Sk::Relay::OwnThreads::isFetching() const
{
    const SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(m_world);
    return s && s->flag(SkMngImpl::FullSession::OwnThreadsFetching);
}

// ---- World observer ----------------------------------------------------------------------

void Sk::Obs::World::setParams(SkWorld world, Props props)
{
    if (world == m_world && props == m_props)
        return;
    m_user = SkId();
    m_team = SkId();
    m_netState = 0;
    m_props = props;
    reAim(world, this, world != 0 && props != 0);
    if (world == 0 || props == 0)
        return;
    if (const SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(world)) {
        if (props & 1)
            m_user = s->sess->userId();
        if (props & 2)
            m_team = s->sess->teamId();
        if (props & 4)
            m_netState = SkMngImpl::netStateOf(s->sess->connState());
    }
}

// ---- Dispatchers ----------------------------------------------------------------------------

void SkMngImpl::sessNotifyRelaysOfChansListChg(UsesGM, FullSession* s)
{
    dispatchKey<16>(g_managerPriv->relays.chansListChgs, s->world, keepAll, [](Sk::Relay::ChansListChg* r) {
        if (r->callback())
            r->callback()(r);
    });
}

void SkMngImpl::dispatchTopLevelUnreads(UsesGM, FullSession* s, Sk::Relay::TopLevelUnreads::Props changed)
{
    dispatchKey<16>(
        g_managerPriv->relays.topLevelUnreads, s->world,
        [changed](Sk::Relay::TopLevelUnreads* r) { return (r->props() & changed) != 0; },
        [changed](Sk::Relay::TopLevelUnreads* r) {
            if (r->callback())
                r->callback()(r, Sk::Relay::TopLevelUnreads::Props(r->props() & changed));
        });
}

void SkMngImpl::dispatchOwnThreadsObsCallbacks(UsesGM, SkWorld world, Sk::Relay::OwnThreads::Props props)
{
    dispatchKey<16>(g_managerPriv->relays.ownThreads, world, keepAll, [props](Sk::Relay::OwnThreads* r) {
        if (r->callback())
            r->callback()(r, props);
    });
}

void SkMngImpl::dispatchCustEmojisChg(UsesGM, SkWorld world)
{
    dispatchKey<16>(g_managerPriv->relays.custEmojisChgs, world, keepAll, [](Sk::Relay::CustEmojisChg* r) {
        if (r->callback())
            r->callback()(r);
    });
}

void SkMngImpl::dispatchWorldCue(UsesGM, SkWorld world, const Sk::Cue::Bundle& bundle)
{
    using Slot = CbSlot<Sk::Relay::WorldCue, WorldCueFn>;
    dispatchKey<16>(
        g_managerPriv->relays.worldCues, world, [](const Slot&) { return true; },
        [&bundle](const Slot& v) { v.fn(v.handle, bundle); });
}

void SkMngImpl::dispatchWorldDb(UsesGM, SkWorld world, const Sk::DbConnRef& conn, const SkCacheRef& cache)
{
    using Slot = CbSlot<Sk::Relay::WorldDb, WorldDbFn>;
    dispatchKey<16>(
        g_managerPriv->relays.worldDbs, world, [](const Slot&) { return true; },
        [&conn, &cache](const Slot& v) { v.fn(v.handle, conn, cache); });
}

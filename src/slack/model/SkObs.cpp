#include "slack/model/SkObs.h"

#include "slack/model/SkManagerPriv.h"

#include <limits>

using namespace SkRelayImpl;
using SkMngImpl::FullSession;
using SkMngImpl::UsesGM;

namespace {

SkManagerPrivate* gm()
{
    return SkMngImpl::g_managerPriv;
}

// The world's session must send a new presence subscription.
void wantPresSub(SkWorld world)
{
    FullSession* s = SkMngImpl::getSessionForWorld(world);
    if (!s)
        return;
    s->setFlag(FullSession::PresSubWanted, true);
    s->presSubTimer.startUnlessActive(10, s);
}

template <typename K, typename... A>
void unregisterCb(RelayUtil::RelayCbMap<K, A...> RelayMaps::*store, const K& key, quint32& slot)
{
    if (slot == NoSlot)
        return;
    if (RelayMaps* m = maps())
        (m->*store).remove(key, slot);
    slot = NoSlot;
}

template <typename K, typename... A>
void registerCb(RelayUtil::RelayCbMap<K, A...> RelayMaps::*store, const K& key, void (*fn)(void*, A...), void* context,
    quint32& slot)
{
    if (RelayMaps* m = maps())
        slot = (m->*store).insert(key, fn, context);
}

} // namespace

// ---- World accessors ------------------------------------------------------------------

SkId Sk::getWorldUser(SkWorld world)
{
    const FullSession* s = SkMngImpl::getSessionForWorld(world);
    return s ? s->sess->userId() : SkId();
}

SkId Sk::getWorldTeam(SkWorld world)
{
    const FullSession* s = SkMngImpl::getSessionForWorld(world);
    return s ? s->sess->teamId() : SkId();
}

Sk::WspaceInfo Sk::getWorldWspaceInfo(SkWorld world)
{
    const FullSession* s = SkMngImpl::getSessionForWorld(world);
    return s ? s->sess->wspaceInfo() : Sk::WspaceInfo();
}

SkCacheRef Sk::getWorldCache(SkWorld world)
{
    const FullSession* s = SkMngImpl::getSessionForWorld(world);
    return s ? s->cache : SkCacheRef();
}

Sk::WspaceInfo Sk::Obs::World::wspaceInfo() const
{
    return (m_props & 8) && m_world != 0 ? Sk::getWorldWspaceInfo(m_world) : Sk::WspaceInfo();
}

// ---- Team ---------------------------------------------------------------------------------

Sk::Obs::Team::~Team()
{
    unregisterAll();
}

void Sk::Obs::Team::unregisterAll()
{
    unregister(&RelayMaps::teams, InWorld<SkId>{m_world, m_team}, m_slot);
    unregisterCb(&RelayMaps::teamIcons, Sk::TeamIconKey{m_world, m_team, m_iconSize}, m_iconSlot);
}

void Sk::Obs::Team::setParams(SkWorld world, SkId team, Props props, int iconSize)
{
    if (world == m_world && team == m_team && props == m_props && iconSize == m_iconSize)
        return;
    unregisterAll();
    m_world = world;
    m_team = team;
    m_name.clear();
    m_icon = SharedImage();
    m_iconSize = iconSize;
    m_props = props;
    if (world == 0 || team.isNull())
        return;
    registerIn(&RelayMaps::teams, InWorld<SkId>{world, team}, this, m_slot);
    const Sk::TeamIconKey key{world, team, iconSize};
    if (const FullSession* s = SkMngImpl::getSessionWithCache(world)) {
        if (props & 1)
            m_name = s->cache->teamName(team);
        if (iconSize >= 1) {
            const Sk::TeamIconPeekResult peek = gm()->images->peekTeamIcon(key);
            m_icon = peek.image;
            if (peek.status != 0)
                gm()->images->getTeamIcon({world, team, iconSize, s->cache->teamIconUrl(team)});
        }
    }
    if (iconSize >= 1)
        registerCb(&RelayMaps::teamIcons, key, &Team::onIcon, this, m_iconSlot);
}

void Sk::Obs::Team::onIcon(void* context, const SharedImage& image)
{
    auto* t = static_cast<Team*>(context);
    t->m_icon = image;
    if (t->m_cb)
        t->m_cb(t, 0, true);
}

// ---- User ---------------------------------------------------------------------------------

Sk::Obs::User::~User()
{
    unregisterAll();
    if (m_world != 0 && !m_user.isNull() && (m_props & Presence))
        wantPresSub(m_world);
}

void Sk::Obs::User::unregisterAll()
{
    unregister(&RelayMaps::users, InWorld<SkId>{m_world, m_user}, m_slot);
    unregisterCb(&RelayMaps::userAvatars, WorldUserAvKey{m_world, m_user, m_avatarSize}, m_avatarSlot);
}

void Sk::Obs::User::setParams(SkWorld world, SkId user, Props props, int avatarSize)
{
    if (world == m_world && user == m_user && props == m_props && avatarSize == m_avatarSize)
        return;
    unregisterAll();
    const bool complete = world != 0 && !user.isNull();
    // The old world's subscription loses this user unless the same world
    // still wants its presence.
    if (m_world != 0 && !m_user.isNull() && (m_props & Presence)
        && (world != m_world || !complete || !(props & Presence)))
        wantPresSub(m_world);
    m_world = world;
    m_user = user;
    m_team = SkId();
    m_autoName.clear();
    m_displayName.clear();
    m_realName.clear();
    m_statusEmoji.clear();
    m_avatar = SharedImage();
    m_roles = 0;
    m_pres = 0;
    m_avatarSize = avatarSize;
    m_props = props;
    if (complete) {
        registerIn(&RelayMaps::users, InWorld<SkId>{world, user}, this, m_slot);
        if (const FullSession* s = SkMngImpl::getSessionWithCache(world))
            load(*s->cache.get(), props, avatarSize >= 1);
        if (avatarSize >= 1)
            registerCb(&RelayMaps::userAvatars, WorldUserAvKey{world, user, avatarSize}, &User::onAvatar, this,
                m_avatarSlot);
        if (props & Presence)
            wantPresSub(world);
    }
    // Users nobody has asked about yet are queued by the manager.
    if (SkManagerPrivate* d = gm())
        d->userObsTimer.startUnlessActive(0, d);
}

void Sk::Obs::User::load(const SkCache& cache, Props which, bool avatar)
{
    Sk::CacheLoad::User r;
    SkId team;
    QByteArray hash;
    const struct {
        Props prop;
        QString* Sk::CacheLoad::User::*request;
        QString* text;
    } texts[] = {{AutoName, &Sk::CacheLoad::User::autoName, &m_autoName},
        {DisplayName, &Sk::CacheLoad::User::displayName, &m_displayName},
        {RealName, &Sk::CacheLoad::User::realName, &m_realName},
        {StatusEmoji, &Sk::CacheLoad::User::statusEmoji, &m_statusEmoji}};
    for (const auto& t : texts) {
        if (which & t.prop)
            r.*t.request = t.text;
    }
    if (which & Roles)
        r.flags = &m_roles;
    if (which & Presence)
        r.pres = &m_pres;
    if ((which & TeamId) || avatar)
        r.team = &team;
    if (avatar)
        r.avatarHash = &hash;
    cache.userLoad(m_user, r);
    if (avatar && !team.isNull() && !hash.isNull())
        m_avatar = gm()->images->getUserAvatar({team, m_user, m_avatarSize, hash}).image;
    if (which & TeamId)
        m_team = team;
}

void Sk::Obs::UserAccess::reload(User* u)
{
    if (const FullSession* s = SkMngImpl::getSessionWithCache(u->m_world))
        u->load(*s->cache.get(), u->m_props & User::Record, false);
}

quint8 Sk::Obs::User::permLevel() const
{
    if (!(m_props & PermLevel))
        return 0;
    if (isOwner())
        return 4;
    if (isAdmin())
        return 3;
    return isGuest() ? 1 : 2;
}

void Sk::Obs::User::onAvatar(void* context, const SharedImage& image)
{
    auto* u = static_cast<User*>(context);
    u->m_avatar = image;
    if (u->m_cb)
        u->m_cb(u, 0, true);
}

// ---- Custom emoji image -------------------------------------------------------------------

Sk::Obs::CustEmojiImg::CustEmojiImg(CustEmojiImg&& o) noexcept
{
    takeOver(o);
}

Sk::Obs::CustEmojiImg& Sk::Obs::CustEmojiImg::operator=(CustEmojiImg&& o) noexcept
{
    if (this != &o) {
        unregister();
        takeOver(o);
    }
    return *this;
}

Sk::Obs::CustEmojiImg::~CustEmojiImg()
{
    unregister();
}

void Sk::Obs::CustEmojiImg::unregister()
{
    SkRelayImpl::unregister(&RelayMaps::emojiImgs, Sk::CustEmojiImgKey{m_url, m_size}, m_slot);
}

void Sk::Obs::CustEmojiImg::takeOver(CustEmojiImg& o) noexcept
{
    m_cb = std::exchange(o.m_cb, nullptr);
    m_image = std::move(o.m_image);
    o.m_image = SharedImage();
    m_url = std::move(o.m_url);
    o.m_url = QByteArray();
    m_size = std::exchange(o.m_size, 0);
    m_slot = std::exchange(o.m_slot, NoSlot);
    if (m_slot == NoSlot)
        return;
    if (RelayMaps* m = maps())
        m->emojiImgs.replaceValue(m_slot, this);
    else
        m_slot = NoSlot;
}

void Sk::Obs::CustEmojiImg::set(const QByteArray& url, int size, Callback cb)
{
    if (!maps())
        return;
    unregister();
    m_image = SharedImage();
    m_cb = cb;
    m_url = url;
    m_size = size;
    if (size < 1 || url.isEmpty())
        return;
    registerIn(&RelayMaps::emojiImgs, Sk::CustEmojiImgKey{url, size}, this, m_slot);
    m_image = gm()->images->getCustomEmojiImage({url, size}).image;
}

// ---- Unread counter -------------------------------------------------------------------------

namespace {

const SkMngImpl::ChanReadInfo* readInfoOf(SkWorld world, SkId chan, SkTs thread)
{
    const FullSession* s = SkMngImpl::getSessionForWorld(world);
    if (!s)
        return nullptr;
    const auto it = s->readInfos.find(Sk::HistKey{chan, thread});
    return it == s->readInfos.end() ? nullptr : &it->second;
}

} // namespace

Sk::Obs::UnreadCount::~UnreadCount()
{
    unregister(&RelayMaps::unreadCounts, InWorld<Sk::HistKey>{m_world, {m_chan, m_thread}}, m_slot);
}

void Sk::Obs::UnreadCount::setParams(SkWorld world, SkId chan, SkTs thread)
{
    if (world == m_world && chan == m_chan && thread == m_thread)
        return;
    unregister(&RelayMaps::unreadCounts, InWorld<Sk::HistKey>{m_world, {m_chan, m_thread}}, m_slot);
    m_world = world;
    m_chan = chan;
    m_thread = thread;
    m_muted = false;
    if (world == 0 || chan.isNull())
        return;
    registerIn(&RelayMaps::unreadCounts, InWorld<Sk::HistKey>{world, {chan, thread}}, this, m_slot);
    // A thread of a muted channel still counts.
    if (thread.isNull()) {
        if (const FullSession* s = SkMngImpl::getSessionWithCache(world))
            m_muted = s->cache->chanIsMuted(chan);
    }
}

int Sk::Obs::UnreadCount::unreadCount() const
{
    if (m_muted)
        return 0;
    const SkMngImpl::ChanReadInfo* r = readInfoOf(m_world, m_chan, m_thread);
    return r ? int(qMin(r->unreadCount, quint32(std::numeric_limits<int>::max()))) : 0;
}

bool Sk::Obs::UnreadCount::unreadHasPlus() const
{
    if (m_muted)
        return false;
    const SkMngImpl::ChanReadInfo* r = readInfoOf(m_world, m_chan, m_thread);
    return r && r->hasPlus();
}

// ---- Dispatchers ----------------------------------------------------------------------------

void SkMngImpl::dispatchChanMemberCountChanged(UsesGM, FullSession* s, SkId chan)
{
    using Sk::Obs::Chan;
    dispatchKey<32>(
        gm()->relays.chans, InWorld<SkId>{s->world, chan},
        [](Chan* o) { return (o->props() & Chan::MemberCount) != 0; },
        [](Chan* o) {
            if (o->callback())
                o->callback()(o, Chan::MemberCount);
        });
}

void SkMngImpl::dispatchChanPinCountChanged(UsesGM, SkWorld world, SkId chan)
{
    using Sk::Obs::Chan;
    dispatchKey<16>(
        gm()->relays.chans, InWorld<SkId>{world, chan},
        [](Chan* o) { return (o->props() & Chan::PinCount) && o->callback(); },
        [](Chan* o) {
            if (o->callback())
                o->callback()(o, Chan::PinCount);
        });
}

void SkMngImpl::dispatchAllUnreadCountersChangedInWorld(UsesGM, SkWorld world)
{
    dispatchWorld<64>(
        gm()->relays.unreadCounts, world, keepAll,
        [](Sk::Obs::UnreadCount* o) {
            if (o->callback())
                o->callback()(o);
        },
        Sk::HistKey::lowest(), Sk::HistKey::highest());
}

void SkMngImpl::dispatchCustEmojiImg(UsesGM, const Sk::CustEmojiImgFetchResult& r)
{
    dispatchKey<16>(gm()->relays.emojiImgs, r.key, keepAll,
        [&r](Sk::Obs::CustEmojiImg* o) { Sk::Obs::CustEmojiImgAccess::deliver(o, r.image); });
}

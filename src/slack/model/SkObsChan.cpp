#include "slack/model/SkObs.h"

#include "slack/model/SkManagerPriv.h"

#include <QtCore/QTimerEvent>

using namespace SkRelayImpl;
using SkMngImpl::FullSession;

namespace {

// The flags in the order of their bits.
struct ChanFlag {
    Sk::Obs::Chan::Props prop;
    bool* Sk::CacheLoad::Chan::*request;
    bool Sk::Obs::ChanLoaded::*loaded;
};
using Req = Sk::CacheLoad::Chan;
using Got = Sk::Obs::ChanLoaded;
const ChanFlag kChanFlags[] = {
    {Sk::Obs::Chan::Private, &Req::isPrivate, &Got::isPrivate},
    {Sk::Obs::Chan::Shared, &Req::isShared, &Got::isShared},
    {Sk::Obs::Chan::General, &Req::isGeneral, &Got::isGeneral},
    {Sk::Obs::Chan::Joined, &Req::isJoined, &Got::isJoined},
    {Sk::Obs::Chan::Open, &Req::isOpen, &Got::isOpen},
    {Sk::Obs::Chan::Muted, &Req::isMuted, &Got::isMuted},
};

// The read model names a channel "#name"; observers hand out the bare name.
QString bareChanName(const QString& name)
{
    return name.startsWith(QLatin1Char('#')) ? name.mid(1) : name;
}

} // namespace

// ---- Channel --------------------------------------------------------------------------

Sk::Obs::Chan::~Chan()
{
    unregister(&RelayMaps::chans, InWorld<SkId>{m_world, m_chan}, m_slot);
}

void Sk::Obs::Chan::setParams(SkWorld world, SkId chan, Props props)
{
    if (world == m_world && chan == m_chan && props == m_props)
        return;
    unregister(&RelayMaps::chans, InWorld<SkId>{m_world, m_chan}, m_slot);
    m_world = world;
    m_chan = chan;
    m_name.clear();
    m_props = props;
    m_type = 0;
    m_flags &= 0xC0;
    if (m_multiName)
        m_multiName->clear();
    if (world == 0 || chan.isNull())
        return;
    registerIn(&RelayMaps::chans, InWorld<SkId>{world, chan}, this, m_slot);
    FullSession* s = SkMngImpl::getSessionWithCache(world);
    if (!s)
        return;

    ChanLoaded l;
    Sk::CacheLoad::Chan r;
    r.found = &l.found;
    r.type = &l.type;
    for (const ChanFlag& f : kChanFlags) {
        if (props & f.prop)
            r.*f.request = &(l.*f.loaded);
    }
    if (props & (Name | DirectUser))
        r.directUser = &l.directUser;
    if (props & Name) {
        r.name = &l.name;
        r.members = &l.members;
    }
    s->cache->chanLoad(chan, r);
    ChanAccess::storeFlags(this, props, l);
    ChanAccess::applyNaming(this, props, l, s->sess->userId());

    if (!l.found && s->cache->chanQueryState(chan) == SkCache::Unqueried && !s->flag(FullSession::ChansQueryWanted)) {
        s->setFlag(FullSession::ChansQueryWanted, true);
        s->chansObsQueryTimer.startUnlessActive(0, s);
    }
    if (props & MemberCount)
        s->memberCountTimer.startUnlessActive(10, s);
}

void Sk::Obs::ChanAccess::storeFlags(Chan* c, Chan::Props asked, const ChanLoaded& l)
{
    if (asked & Chan::Type)
        c->m_type = l.type;
    for (int i = 0; i < 6; ++i) {
        if (!(asked & kChanFlags[i].prop))
            continue;
        const quint8 bit = quint8(1u << i);
        c->m_flags = l.*kChanFlags[i].loaded ? quint8(c->m_flags | bit) : quint8(c->m_flags & ~bit);
    }
}

void Sk::Obs::ChanAccess::applyNaming(Chan* c, Chan::Props asked, const ChanLoaded& l, SkId ownUser)
{
    c->m_name.clear();
    if (!(asked & (Chan::Name | Chan::DirectUser)))
        return;
    const auto builder = [c]() -> ChanMultiNameObs& {
        if (!c->m_multiName) {
            c->m_multiName.reset(new ChanMultiNameObs);
            c->m_multiName->setCallback(c, &Chan::onMultiName);
        }
        return *c->m_multiName;
    };
    switch (l.type) {
    case Sk::MaybeChanType(Sk::ChanType::Normal):
        if (asked & Chan::Name)
            c->m_name = bareChanName(l.name);
        return;
    case Sk::MaybeChanType(Sk::ChanType::Direct):
        if (l.directUser.isNull()) {
            if (c->m_multiName)
                c->m_multiName->clear();
            return;
        }
        // Oneself as the partner is named too; only multi-party lists skip it.
        builder().setOneUser(c->m_world, l.directUser);
        break;
    case Sk::MaybeChanType(Sk::ChanType::Multi):
        if (!(asked & Chan::Name))
            return;
        builder().clear();
        for (SkId member : l.members) {
            if (member != ownUser)
                c->m_multiName->addUser(c->m_world, member);
        }
        break;
    default:
        return;
    }
    if (asked & Chan::Name)
        c->m_name = c->m_multiName->text();
}

void Sk::Obs::Chan::onMultiName(void* owner)
{
    auto* c = static_cast<Chan*>(owner);
    if (!(c->m_props & Name))
        return;
    c->m_name = c->m_multiName->text();
    if (c->m_cb)
        c->m_cb(c, Name);
}

SkCache* Sk::Obs::Chan::cacheIfAsked(Props prop) const
{
    if (m_world == 0 || m_chan.isNull() || !(m_props & prop))
        return nullptr;
    const FullSession* s = SkMngImpl::getSessionWithCache(m_world);
    return s ? s->cache.get() : nullptr;
}

SkId Sk::Obs::Chan::directUser() const
{
    if (m_type != Sk::MaybeChanType(Sk::ChanType::Direct) || !(m_props & DirectUser) || !m_multiName)
        return SkId();
    return m_multiName->oneUserId();
}

quint32 Sk::Obs::Chan::memberCount() const
{
    const SkCache* cache = cacheIfAsked(MemberCount);
    if (!cache || m_type == 0)
        return UnknownCount;
    if (m_type == Sk::MaybeChanType(Sk::ChanType::Direct))
        return 2;
    return cache->chanUserCount(m_chan);
}

quint32 Sk::Obs::Chan::pinCount() const
{
    const SkCache* cache = cacheIfAsked(PinCount);
    return cache ? quint32(cache->chanPinCount(m_chan)) : UnknownCount;
}

QString Sk::Obs::Chan::topicText() const
{
    const SkCache* cache = cacheIfAsked(Topic);
    QString topic;
    if (cache) {
        Sk::CacheLoad::Chan r;
        r.topicText = &topic;
        cache->chanLoad(m_chan, r);
    }
    return topic;
}

// ---- Name builder -----------------------------------------------------------------------

ChanMultiNameObs::ChanMultiNameObs(QObject* parent) : QObject(parent)
{
}

ChanMultiNameObs::~ChanMultiNameObs()
{
    clear();
    m_timer.stop();
}

void ChanMultiNameObs::setCallback(void* owner, Callback cb)
{
    m_owner = owner;
    m_cb = cb;
}

void ChanMultiNameObs::addUser(SkWorld world, SkId user)
{
    m_timer.stop();
    m_dirty = true;
    auto* e = new Entry;
    e->owner = this;
    e->setCallback(&ChanMultiNameObs::onMember);
    e->setParams(world, user, Sk::Obs::User::AutoName, 0);
    m_entries.append(e);
}

void ChanMultiNameObs::setOneUser(SkWorld world, SkId user)
{
    if (m_entries.size() != 1) {
        clear();
        addUser(world, user);
        return;
    }
    Entry* e = m_entries.first();
    if (e->world() == world && e->user() == user)
        return;
    e->setParams(world, user, Sk::Obs::User::AutoName, 0);
    m_dirty = true;
}

void ChanMultiNameObs::clear()
{
    // Each entry unregisters as it goes, so a dispatch that is under way
    // skips it.
    for (Entry* e : qAsConst(m_entries))
        delete e;
    m_entries.clear();
    m_text.clear();
    m_dirty = false;
}

const QString& ChanMultiNameObs::text() const
{
    if (!m_dirty)
        return m_text;
    m_timer.stop();
    m_dirty = false;
    m_text.clear();
    for (int i = 0; i < m_entries.size(); ++i) {
        if (i > 0)
            m_text += QLatin1String(", ");
        const QString& name = m_entries[i]->autoName();
        m_text += name.isEmpty() ? Sk::unknownUserName() : name;
    }
    return m_text;
}

SkId ChanMultiNameObs::oneUserId() const
{
    return m_entries.size() == 1 ? m_entries.first()->user() : SkId();
}

void ChanMultiNameObs::onMember(Sk::Obs::User* o, Sk::Obs::User::Props, bool)
{
    ChanMultiNameObs* b = static_cast<Entry*>(o)->owner;
    b->m_dirty = true;
    if (!b->m_timer.isActive())
        b->m_timer.start(0, b);
}

void ChanMultiNameObs::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != m_timer.timerId()) {
        QObject::timerEvent(e);
        return;
    }
    m_timer.stop();
    // The owner may destroy this builder: nothing of it is touched after.
    if (m_cb)
        m_cb(m_owner);
}

// ---- Channel with its image ----------------------------------------------------------------

Sk::Obs::FatChan::FatChan()
{
    m_world.fat = this;
    m_team.fat = this;
    m_chan.fat = this;
    m_user.fat = this;
    m_world.setCallback(&FatChanImpl::onWorld);
    m_team.setCallback(&FatChanImpl::onTeam);
    m_chan.setCallback(&FatChanImpl::onChan);
    m_user.setCallback(&FatChanImpl::onUser);
}

Sk::Obs::FatChan::~FatChan() = default;

void Sk::Obs::FatChan::setParams(SkWorld world, SkId chan, Props props, int imageSize)
{
    if (world == m_world.world() && chan == m_chan.chan() && props == m_props && imageSize == m_imageSize)
        return;
    m_imageSize = imageSize;
    m_props = props;
    m_world.setParams(world, 2);
    FatChanImpl::updateFrom(this, chan);
}

SharedImage Sk::Obs::FatChan::image() const
{
    switch (m_chan.type()) {
    case 0:
        return SharedImage();
    case Sk::MaybeChanType(Sk::ChanType::Direct):
        return m_user.avatar();
    default:
        return m_team.icon();
    }
}

void Sk::Obs::FatChanImpl::updateFrom(FatChan* fat, SkId chan)
{
    const SkWorld world = fat->m_world.world();
    const bool image = fat->m_imageSize > 0;
    Chan::Props props = Chan::Type | (fat->m_props & Chan::Name);
    if ((fat->m_props & 4) || image)
        props |= Chan::DirectUser;
    fat->m_chan.setParams(world, chan, props);
    const Sk::MaybeChanType type = fat->m_chan.type();
    if (image && type == Sk::MaybeChanType(Sk::ChanType::Direct)) {
        fat->m_team.setParams(0, SkId(), 0, 0);
        fat->m_user.setParams(world, fat->m_chan.directUser(), 0, fat->m_imageSize);
    } else if (image && type != 0) {
        fat->m_team.setParams(world, fat->m_world.team(), 0, fat->m_imageSize);
        fat->m_user.setParams(0, SkId(), 0, 0);
    } else {
        fat->m_team.setParams(0, SkId(), 0, 0);
        fat->m_user.setParams(0, SkId(), 0, 0);
    }
}

void Sk::Obs::FatChanImpl::onWorld(World* o, World::Props changed)
{
    FatChan* fat = static_cast<FatChan::Inner<World>*>(o)->fat;
    if (!(changed & 2))
        return;
    updateFrom(fat, fat->m_chan.chan());
    const FatChan::Props reported = fat->m_props & 7;
    const bool image = fat->m_imageSize > 0;
    if ((reported || image) && fat->m_cb)
        fat->m_cb(fat, reported, image);
}

void Sk::Obs::FatChanImpl::onChan(Chan* o, Chan::Props changed)
{
    FatChan* fat = static_cast<FatChan::Inner<Chan>*>(o)->fat;
    FatChan::Props reported = changed & Chan::Name;
    bool image = false;
    if (changed & (Chan::Type | Chan::DirectUser)) {
        updateFrom(fat, fat->m_chan.chan());
        reported = FatChan::Props((changed & 5) | 2);
        image = fat->m_imageSize > 0;
    }
    reported &= fat->m_props;
    if ((reported || image) && fat->m_cb)
        fat->m_cb(fat, reported, image);
}

void Sk::Obs::FatChanImpl::onTeam(Team* o, Team::Props, bool iconChanged)
{
    FatChan* fat = static_cast<FatChan::Inner<Team>*>(o)->fat;
    if (iconChanged && fat->m_cb)
        fat->m_cb(fat, 0, true);
}

void Sk::Obs::FatChanImpl::onUser(User* o, User::Props, bool avatarChanged)
{
    FatChan* fat = static_cast<FatChan::Inner<User>*>(o)->fat;
    if (avatarChanged && fat->m_cb)
        fat->m_cb(fat, 0, true);
}

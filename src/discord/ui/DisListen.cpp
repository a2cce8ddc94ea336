/*
 * Keeps listener objects for users, channels, guilds, typing users and member-list ranges in step
 * with the Discord cache. setParams files a listener in the manager's indexes under the ids it
 * depends on and fills its cached values without a signal. A change set from the client then
 * passes three stages: mark the listeners the indexes lead to, recompute their caches, emit
 * propertiesChanged. Presented images go straight into the caches. Typing notices live in one
 * shared record per channel with a common expiry timer, and member-list ranges are grouped by
 * guild and sent from a zero-delay timer. Signals go out through guarded pointers after the
 * indexes have been walked, because a slot may destroy listeners.
 */
#include "discord/ui/DisListen.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxClock.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientTypes.h"
#include "discord/client/DisSeg.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/ManagerUtils.h"

#include <algorithm>
#include <climits>
#include <QtCore/QBasicTimer>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QTimerEvent>
#include <QtCore/QVarLengthArray>
#include <set>
#include <utility>

// User, channel, guild and segment listeners copy this pointer in their constructors, so the
// manager has to exist before them; typing listeners read it in setChannelId instead.
DisListenManager* g_disListenManager = nullptr;

using namespace DisListen;

namespace {

using UserKey = Util::PtrKey<DisUserListener>;
using ChanKey = Util::PtrKey<DisChannelListener>;
using GuildKey = Util::PtrKey<DisGuildListener>;
using IdPair = std::pair<FlakeId, FlakeId>;
using IdSize = std::pair<FlakeId, int>;

// Tests an inclusive numeric range, so the answer depends on the order of the enumerators:
// whatever lies between GuildText and GuildCategory counts as a guild channel.
bool isGuildChannelType(int type)
{
    return type >= int(DisChannelType::GuildText) && type <= int(DisChannelType::GuildCategory);
}

// A listener marked in one change set with the union of its masks.
template <typename L>
struct Marked {
    // A plain pointer is enough here because applyChanges calls emitAll only after the marked
    // listeners have been recomputed.
    L* listener = nullptr;
    quint32 mask = 0;
};

// Merges repeated hits on one listener. If a set holds both UserChanged and GuildMemberUpdated for
// the same user, the listener ends up with one entry of mask UserWide | InGuild, hence one
// recompute and one signal.
template <typename L, int N>
void mark(QVarLengthArray<Marked<L>, N>* list, L* listener, quint32 mask)
{
    for (Marked<L>& m : *list) {
        if (m.listener == listener) {
            m.mask |= mask;
            return;
        }
    }
    list->append({listener, mask});
}

// A listener with the property bits to report. It holds a QPointer, unlike Marked, because it is
// read while slots run.
template <typename L>
struct Recorded {
    QPointer<L> listener;
    quint32 props = 0;
};

// Emits in order; a listener deleted by an earlier slot is skipped.
template <typename L, int N>
void emitAll(const QVarLengthArray<Recorded<L>, N>& list)
{
    for (const Recorded<L>& r : list) {
        if (r.listener)
            emit r.listener->propertiesChanged(r.props);
    }
}

// Gives a null image when there is no avatar store, so callers need not test for one.
SharedImage avatarOf(FlakeId user, int size)
{
    return g_disAvatarImages ? g_disAvatarImages->getAvatar(user, size) : SharedImage();
}

SharedImage guildIconOf(FlakeId guild, int size)
{
    return g_disAvatarImages ? g_disAvatarImages->getGuildIcon(guild, size) : SharedImage();
}

// Decides whether a listener has an entry in avatarIndex. Inserting and erasing both go through
// this test, so that each entry made is also found again; a size of 0 or a null user means no
// entry.
bool hasAvatarKey(const UserParams& p)
{
    return (p.props & UserProps::Avatar) && p.avatarSize >= 1 && !p.userId.isNull();
}

} // namespace

namespace DisListenImpl {
// Typing state of one channel, shared by its listeners. users and startTimes run in parallel:
// index i in both belongs to the same user, so each insertion or removal must be done to both.
struct TypingBacking {
    FlakeId channelId;
    QVector<FlakeId> users;     // least recently refreshed first
    QVector<qint64> startTimes; // monotonic ms of each user's last accepted notice
    // Plain pointers; leave(), which the listener's destructor calls, takes them out again.
    QSet<DisTypingUsersListener*> listeners;
};
}

namespace {

using TypingRef = QSharedPointer<DisListenImpl::TypingBacking>;
using SegKey = Util::PtrKey<DisSegListener>;

constexpr int TypingCheckMs = 500;
// Checked every TypingCheckMs, so a user who sends no further notice disappears roughly 10.0 to
// 10.5 seconds after the last one.
constexpr qint64 TypingExpiryMs = 10000;

// Records touched in one pass, each once; notified afterwards so that a slot
// may destroy listeners or records.
using TouchedList = QVarLengthArray<TypingRef, 8>;

// Keeps the list free of duplicates, so a record changed by several notices in one pass notifies
// its listeners once.
void touch(TouchedList* list, const TypingRef& rec)
{
    for (const TypingRef& r : *list) {
        if (r == rec)
            return;
    }
    list->append(rec);
}

// Copies the listeners of all touched records before the first signal. A slot may call
// setChannelId or delete a listener, which alters the very sets being walked here.
void notifyTyping(const TouchedList& touched)
{
    QVector<QPointer<DisTypingUsersListener>> out;
    for (const TypingRef& rec : touched) {
        for (DisTypingUsersListener* l : qAsConst(rec->listeners))
            out.append(l);
    }
    for (const QPointer<DisTypingUsersListener>& l : qAsConst(out)) {
        if (l)
            emit l->typingUsersChanged();
    }
}

} // namespace

// Holds the indexes that lead from an id to the listeners showing it. They don't own the
// listeners: each one takes out its own entries when its parameters change or it is destroyed.
class DisListenManagerPriv {
public:
    explicit DisListenManagerPriv(DisListenManager* q) : q(q) {}

    // A record's user list became non-empty, or empty.
    void typingActivated()
    {
        // The first record with typing users starts the timer; further ones only raise the count.
        if (typingActive++ == 0)
            typingTimer.start(TypingCheckMs, q);
    }
    void typingDeactivated()
    {
        // Must be matched one to one with typingActivated, otherwise the timer stops while users
        // still wait to expire or keeps running with nothing to do.
        if (--typingActive == 0)
            typingTimer.stop();
    }
    // Removes `user` from `rec`; true when it was there.
    bool removeTypingUser(const TypingRef& rec, FlakeId user)
    {
        // Drops the user from both parallel vectors, and gives up the record's share of the timer
        // when the last user goes. Telling the listeners is left to the caller.
        const int i = rec->users.indexOf(user);
        if (i < 0)
            return false;
        rec->users.remove(i);
        rec->startTimes.remove(i);
        if (rec->users.isEmpty())
            typingDeactivated();
        return true;
    }

    DisListenManager* q;
    // One record per channel that has at least one listener; leave() removes it with the last one.
    QHash<FlakeId, TypingRef> typing;
    // Number of records in typing whose user list is not empty. The timer runs while this is above
    // 0.
    int typingActive = 0;
    QBasicTimer typingTimer;
    // Sorted by channel, then listener, so several listeners can ask for different ranges of the
    // same channel.
    std::set<std::pair<FlakeId, SegKey>> segments;
    QBasicTimer segTimer;

    ManagerUtils::BiSet<FlakeId, UserKey> userIndex;
    ManagerUtils::BiSet<IdPair, UserKey> userInGuildIndex; // (guild, user)
    ManagerUtils::BiSet<IdSize, UserKey> avatarIndex;
    // Listeners whose channel has no known type in the cache yet. They have no entries in the
    // channel indexes until applyChanges resolves them.
    std::set<ChanKey> pendingChannels;
    // Holds guild channels and private groups whose name is wanted; one-to-one chats are filed in
    // partnerIndex instead.
    ManagerUtils::BiSet<FlakeId, ChanKey> channelIndex;
    ManagerUtils::BiSet<IdSize, ChanKey> channelImageIndex; // (guild or partner, size)
    // Direct messages by partner, so that a renamed partner renames them.
    ManagerUtils::BiSet<FlakeId, ChanKey> partnerIndex;
    ManagerUtils::BiSet<FlakeId, GuildKey> guildIndex;
    ManagerUtils::BiSet<IdSize, GuildKey> guildIconIndex;
};

// ---------------------------------------------------------------------------
// User listener

DisUserListener::DisUserListener(QObject* parent) : QObject(parent), m_manager(g_disListenManager)
{
}

DisUserListener::~DisUserListener()
{
    unregister();
}

// Rebuilds the keys from m_params, so it must see the same parameters under which setParams
// inserted the entries.
void DisUserListener::unregister()
{
    if (!m_manager)
        return;
    DisListenManagerPriv* d = m_manager->d;
    if (m_params.props & UserProps::UserWide)
        d->userIndex.erase(m_params.userId, this);
    if (m_params.props & UserProps::InGuild)
        d->userInGuildIndex.erase({m_params.guildId, m_params.userId}, this);
    if (hasAvatarKey(m_params))
        d->avatarIndex.erase({m_params.userId, m_params.avatarSize}, this);
}

// Moves the listener to new parameters, touching only index entries and cached values that the
// change affects. Emits nothing; the caller reads the new values afterwards.
void DisUserListener::setParams(const UserParams& p)
{
    if (p == m_params)
        return;
    const UserParams old = m_params;
    // Properties whose cached value stays valid: requested before and now, for the same user. A
    // different user keeps none, and a different guild drops the InGuild bits but leaves the
    // others.
    UserProps::Type keep = 0;
    if (p.userId == old.userId) {
        keep = old.props & p.props;
        if (p.guildId != old.guildId)
            keep &= ~UserProps::InGuild;
    }
    const bool oldKey = hasAvatarKey(old);
    const bool newKey = hasAvatarKey(p);
    // Compared apart from keep because the image also depends on its size: going from size 32 to
    // 64 leaves the Avatar bit in keep although another image is needed.
    const bool avatarKeyChanged = oldKey != newKey
        || (newKey && (old.userId != p.userId || old.avatarSize != p.avatarSize));

    if (m_manager) {
        DisListenManagerPriv* d = m_manager->d;
        // One kept user-wide bit proves that old and new parameters share both the user and the
        // need for an entry, so the entry can stay. Otherwise the old one is erased and a new one
        // made as required.
        if (!(keep & UserProps::UserWide)) {
            if (old.props & UserProps::UserWide)
                d->userIndex.erase(old.userId, this);
            if (p.props & UserProps::UserWide)
                d->userIndex.insert(p.userId, this);
        }
        if (!(keep & UserProps::InGuild)) {
            if (old.props & UserProps::InGuild)
                d->userInGuildIndex.erase({old.guildId, old.userId}, this);
            if (p.props & UserProps::InGuild)
                d->userInGuildIndex.insert({p.guildId, p.userId}, this);
        }
        if (avatarKeyChanged) {
            if (oldKey)
                d->avatarIndex.erase({old.userId, old.avatarSize}, this);
            if (newKey)
                d->avatarIndex.insert({p.userId, p.avatarSize}, this);
        }
    }
    // Must follow the index updates, which need the old keys, and precede recompute, which reads
    // m_params.
    m_params = p;

    // Without a user there is nothing to look up, so the caches are reset directly.
    if (p.userId.isNull()) {
        m_name.clear();
        m_discrim.clear();
        m_nick.clear();
        m_avatar.clear();
        m_roleColor = QColor();
        m_status = 0;
        return;
    }
    // Bits no longer requested are part of this mask too, and recompute empties their values.
    recompute(~keep & UserProps::All);
    // Covers a change of size alone, where recompute skipped the avatar because its bit was kept.
    if (avatarKeyChanged)
        m_avatar = newKey ? avatarOf(p.userId, p.avatarSize) : SharedImage();
}

// Refreshes the cached values named by mask from DisCache and returns the bits that really
// changed. A property in mask that m_params doesn't request is set to its empty value, so stale
// data doesn't outlive a dropped request.
UserProps::Type DisUserListener::recompute(UserProps::Type mask)
{
    const UserParams& p = m_params;
    const bool inGuild = !p.guildId.isNull();
    UserProps::Type changed = 0;
    // Writes and reports only on a difference; this is what keeps a change set that doesn't alter
    // a shown value from causing a signal.
    auto update = [&changed](auto* cached, auto value, UserProps::Type bit) {
        if (*cached != value) {
            *cached = std::move(value);
            changed |= bit;
        }
    };
    if (mask & UserProps::Name)
        update(&m_name, (p.props & UserProps::Name) ? DisCache::userName(p.userId) : QString(), UserProps::Name);
    if (mask & UserProps::Discrim)
        update(&m_discrim, (p.props & UserProps::Discrim) ? DisCache::userDiscrimWithHash(p.userId) : QString(),
            UserProps::Discrim);
    if (mask & UserProps::Nick)
        update(&m_nick,
            (p.props & UserProps::Nick) && inGuild ? DisCache::userNickInGuild(p.userId, p.guildId) : QString(),
            UserProps::Nick);
    if (mask & UserProps::Avatar) {
        // Identity of the shared image, never its pixels.
        update(&m_avatar, hasAvatarKey(p) ? avatarOf(p.userId, p.avatarSize) : SharedImage(), UserProps::Avatar);
    }
    if (mask & UserProps::RoleColor) {
        // Stays an invalid QColor when the colour isn't requested, there is no guild, or the cache
        // answers NoColor, so users of the value can tell "none" from black.
        QColor color;
        if ((p.props & UserProps::RoleColor) && inGuild) {
            const quint32 rgb = DisCache::userRoleColorInGuild(p.userId, p.guildId);
            if (rgb != DisCache::NoColor)
                color = QColor(QRgb(rgb));
        }
        update(&m_roleColor, color, UserProps::RoleColor);
    }
    if (mask & UserProps::Status)
        update(&m_status, (p.props & UserProps::Status) ? int(DisCache::userStatusCode(p.userId)) : 0,
            UserProps::Status);
    return changed;
}

// ---------------------------------------------------------------------------
// Channel listener

DisChannelListener::DisChannelListener(QObject* parent) : QObject(parent), m_manager(g_disListenManager)
{
}

DisChannelListener::~DisChannelListener()
{
    unregister();
}

// m_id holds a guild or a partner depending on the channel type. This accessor and otherUserId
// test the type so that one is not taken for the other.
FlakeId DisChannelListener::guildId() const
{
    return isGuildChannelType(m_type) ? m_id : FlakeId();
}

FlakeId DisChannelListener::otherUserId() const
{
    return m_type == int(DisChannelType::PrivateOneToOne) ? m_id : FlakeId();
}

// Removes entries by listener rather than by key, so it works whatever keys resolve() chose, and
// also for a listener still pending.
void DisChannelListener::unregister()
{
    if (!m_manager)
        return;
    DisListenManagerPriv* d = m_manager->d;
    d->pendingChannels.erase(this);
    d->channelIndex.removeB(this);
    d->channelImageIndex.removeB(this);
    d->partnerIndex.removeB(this);
}

// Starts afresh on each real change: old entries out, caches cleared, then either resolved at once
// or parked as pending. Without a manager the call has no effect and the parameters aren't stored.
void DisChannelListener::setParams(const ChannelParams& p)
{
    if (p == m_params || !m_manager)
        return;
    unregister();
    m_params = p;
    m_type = 0;
    m_id = FlakeId();
    m_name.clear();
    m_image.clear();
    if (p.channelId.isNull())
        return;
    // Type 0 stands for a channel the cache doesn't know yet. Its name and image stay empty until
    // applyChanges finds a type.
    m_type = int(DisCache::channelType(p.channelId));
    if (m_type != 0) {
        // Must run before recompute, which needs the m_id found here for guild icons, partner
        // names and avatars.
        resolve();
        recompute(ChannelProps::All);
    } else {
        m_manager->d->pendingChannels.insert(this);
    }
}

// Works out which guild or partner the channel belongs to and files the listener under the ids
// that can change its name or image. Expects m_type to be set and old entries to be gone. Returns
// the properties settled by this, or 0 when no such id was found.
ChannelProps::Type DisChannelListener::resolve()
{
    if (!m_manager)
        return 0;
    DisListenManagerPriv* d = m_manager->d;
    const ChannelParams& p = m_params;
    const bool wantsImage = (p.props & ChannelProps::Image) && p.imageSize >= 1;
    if (isGuildChannelType(m_type)) {
        m_id = DisCache::guildIdOfChannel(p.channelId);
        if (m_id.isNull())
            return 0;
        if (wantsImage)
            d->channelImageIndex.insert({m_id, p.imageSize}, this);
        if (p.props & ChannelProps::Name)
            d->channelIndex.insert(p.channelId, this);
        return ChannelProps::Identity;
    }
    if (m_type == int(DisChannelType::PrivateOneToOne)) {
        // Without the own id the partner can't be told from the own user; m_id stays null and
        // recompute shows the "Unknown Direct Message" text.
        if (p.ownUserId.isNull())
            return 0;
        const DisCache::ParticipantList participants = DisCache::privateChannelParticipants(p.channelId);
        FlakeId partner;
        // The first participant other than the own user is the partner: with participants 7 and 9
        // and own user 7, it is 9.
        for (FlakeId u : participants) {
            if (u != p.ownUserId) {
                partner = u;
                break;
            }
        }
        if (partner.isNull())
            return 0;
        m_id = partner;
        if (wantsImage)
            d->channelImageIndex.insert({partner, p.imageSize}, this);
        // Image alone is reason enough for an entry, since a UserChanged item marks both name and
        // image through this index.
        if (p.props & (ChannelProps::Name | ChannelProps::Image))
            d->partnerIndex.insert(partner, this);
        return ChannelProps::Identity | ChannelProps::Name;
    }
    // A group has no single guild or partner, so m_id stays null and no image is filed. Its name
    // depends on the channel itself, including who takes part.
    if (m_type == int(DisChannelType::PrivateGroup)) {
        if (p.props & ChannelProps::Name)
            d->channelIndex.insert(p.channelId, this);
    }
    return 0;
}

// Rebuilds the requested values from the cache and returns the bits that differ from before.
// Relies on m_type and m_id as setParams or resolve() left them.
ChannelProps::Type DisChannelListener::recompute(ChannelProps::Type mask)
{
    const ChannelParams& p = m_params;
    ChannelProps::Type changed = 0;
    if (mask & ChannelProps::Name) {
        QString name;
        if (p.props & ChannelProps::Name) {
            if (isGuildChannelType(m_type)) {
                name = DisCache::guildChannelDisplayName(p.channelId);
            } else if (m_type == int(DisChannelType::PrivateOneToOne)) {
                // Two different gaps: no partner found gives the "Unknown Direct Message" text,
                // while a partner whose name the cache lacks gives "..." until a UserChanged item
                // brings it.
                if (m_id.isNull()) {
                    name = tr("Unknown Direct Message");
                } else {
                    name = DisCache::userName(m_id);
                    if (name.isEmpty())
                        name = QStringLiteral("...");
                }
            } else if (m_type == int(DisChannelType::PrivateGroup)) {
                // A group without a name of its own is shown by its size: three participants in
                // the cache give "3 members". Recipient changes therefore mark the name as
                // changed.
                name = DisCache::privateGroupChannelName(p.channelId);
                if (name.isEmpty())
                    name = QString::number(DisCache::privateChannelParticipants(p.channelId).size())
                        + QStringLiteral(" members");
            }
        }
        if (name != m_name) {
            m_name = name;
            changed |= ChannelProps::Name;
        }
    }
    if (mask & ChannelProps::All) {
        SharedImage image;
        if ((p.props & ChannelProps::Image) && p.imageSize >= 1 && !m_id.isNull()) {
            if (isGuildChannelType(m_type))
                image = guildIconOf(m_id, p.imageSize);
            else if (m_type == int(DisChannelType::PrivateOneToOne))
                image = avatarOf(m_id, p.imageSize);
        }
        if (image != m_image) {
            m_image = image;
            changed |= ChannelProps::Image;
        }
    }
    return changed;
}

// ---------------------------------------------------------------------------
// Guild listener

DisGuildListener::DisGuildListener(QObject* parent) : QObject(parent), m_manager(g_disListenManager)
{
}

DisGuildListener::~DisGuildListener()
{
    unregister();
}

void DisGuildListener::unregister()
{
    if (!m_manager)
        return;
    m_manager->d->guildIndex.removeB(this);
    m_manager->d->guildIconIndex.removeB(this);
}

// Refiles the listener and refreshes its values without a signal. Like the channel listener, it
// ignores the call when there is no manager.
void DisGuildListener::setParams(const GuildParams& p)
{
    if (p == m_params || !m_manager)
        return;
    unregister();
    m_params = p;
    DisListenManagerPriv* d = m_manager->d;
    // A null guild or an empty request gets no index entry, so later changes don't reach this
    // listener.
    if (!p.guildId.isNull() && p.props != 0) {
        d->guildIndex.insert(p.guildId, this);
        if ((p.props & GuildProps::Icon) && p.iconSize >= 1)
            d->guildIconIndex.insert({p.guildId, p.iconSize}, this);
    }
    // Runs with all bits even if few are requested, so that values from the previous parameters
    // are emptied.
    recompute(GuildProps::All);
}

// Same contract as the other recompute methods: unrequested properties, or a null guild, give
// empty values, and the result holds the bits that changed.
GuildProps::Type DisGuildListener::recompute(GuildProps::Type mask)
{
    const GuildParams& p = m_params;
    const bool valid = !p.guildId.isNull();
    GuildProps::Type changed = 0;
    if (mask & GuildProps::Name) {
        const QString name = (p.props & GuildProps::Name) && valid ? DisCache::guildName(p.guildId) : QString();
        if (name != m_name) {
            m_name = name;
            changed |= GuildProps::Name;
        }
    }
    if (mask & GuildProps::Icon) {
        const SharedImage icon = (p.props & GuildProps::Icon) && valid && p.iconSize >= 1
            ? guildIconOf(p.guildId, p.iconSize)
            : SharedImage();
        if (icon != m_icon) {
            m_icon = icon;
            changed |= GuildProps::Icon;
        }
    }
    return changed;
}

// ---------------------------------------------------------------------------
// Manager

DisListenManager::DisListenManager(QObject* parent) : QObject(parent), d(new DisListenManagerPriv(this))
{
    // These types are aliases, so they are registered under the spelling used for them; queued
    // connections look argument types up by name.
    qRegisterMetaType<DisListen::UserProps::Type>("DisListen::UserProps::Type");
    qRegisterMetaType<DisListen::ChannelProps::Type>("DisListen::ChannelProps::Type");
    qRegisterMetaType<DisListen::GuildProps::Type>("DisListen::GuildProps::Type");
    // Connected once, here, so the client and the avatar store must exist before the manager is
    // built for their signals to arrive.
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, &DisListenManager::applyChanges);
    if (g_disAvatarImages) {
        connect(g_disAvatarImages, &DisAvatarImages::avatarPresented, this, &DisListenManager::avatarPresented);
        connect(g_disAvatarImages, &DisAvatarImages::guildIconPresented, this, &DisListenManager::guildIconPresented);
    }
    if (g_disClient)
        connect(g_disClient, &DisClient::typingStarts, this, &DisListenManager::typingStarts);
}

DisListenManager::~DisListenManager()
{
    delete d;
    // Typing and segment listeners test m_manager->d before they touch the indexes, so the pointer
    // has to read null once those are gone.
    d = nullptr;
}

// One object serves both timers, told apart by id. A stopped QBasicTimer has id 0, which no timer
// event carries.
void DisListenManager::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == d->typingTimer.timerId())
        typingTimeout();
    else if (event->timerId() == d->segTimer.timerId())
        segUpdateTimeout();
    else
        QObject::timerEvent(event);
}

// Marks, recomputes, then emits. Keeping the stages apart lets several items merge into one signal
// per listener, and means the slots find the recomputed listeners already up to date and can
// change or delete them freely.
void DisListenManager::applyChanges(const DisChanges& changes)
{
    QVarLengthArray<Marked<DisUserListener>, 256> users;
    QVarLengthArray<Marked<DisChannelListener>, 256> channels;
    QVarLengthArray<Marked<DisGuildListener>, 64> guilds;
    QVarLengthArray<FlakeId, 32> guildWide;
    bool recheckPending = false;

    // Marks the listeners of all members of a guild, once per guild. The range from id 0 to the
    // largest 64-bit value covers every user half of the (guild, user) keys.
    auto markGuildWide = [&](FlakeId guild) {
        if (std::find(guildWide.begin(), guildWide.end(), guild) != guildWide.end())
            return;
        guildWide.append(guild);
        d->userInGuildIndex.forEachBInRange({guild, FlakeId(0)}, {guild, FlakeId(~quint64(0))},
            [&](UserKey u) { mark(&users, u.get(), UserProps::InGuild); });
    };

    // With an overflow bit set the single items aren't consulted: listeners are taken straight
    // from the indexes, and the comparison in recompute keeps unchanged ones silent.
    if (changes.typeMask & DisChange::OverflowMask) {
        d->userIndex.forEachPair([&](UserKey u, FlakeId) { mark(&users, u.get(), UserProps::All); });
        d->channelIndex.forEachPair([&](ChanKey c, FlakeId) { mark(&channels, c.get(), ChannelProps::All); });
        d->partnerIndex.forEachPair(
            [&](ChanKey c, FlakeId) { mark(&channels, c.get(), ChannelProps::Name | ChannelProps::Image); });
        d->guildIndex.forEachPair([&](GuildKey g, FlakeId) { mark(&guilds, g.get(), GuildProps::All); });
        recheckPending = true;
    } else {
        const DisChange::ItemSpan items = DisChange::allItems(&changes);
        for (const DisChange::Item& item : items) {
            switch (item.type) {
            case DisChange::GuildChanged:
                markGuildWide(item.id0);
                d->guildIndex.forEachB(item.id0, [&](GuildKey g) { mark(&guilds, g.get(), GuildProps::All); });
                // The guild's channels show its icon.
                d->channelImageIndex.forEachBInRange({item.id0, INT_MIN}, {item.id0, INT_MAX}, [&](ChanKey c) {
                    // The image index also holds direct messages under their partner's id;
                    // guildId() is null for those, so they are left out. The INT_MIN to INT_MAX
                    // range takes in the icon at every size.
                    if (c->guildId() == item.id0)
                        mark(&channels, c.get(), ChannelProps::Image);
                });
                // Guild data can also make a pending channel known, so pending listeners are
                // looked at again.
                recheckPending = true;
                break;
            case DisChange::ChannelChanged:
                d->channelIndex.forEachB(item.id0, [&](ChanKey c) { mark(&channels, c.get(), ChannelProps::All); });
                recheckPending = true;
                break;
            case DisChange::UserChanged:
            case DisChange::PresenceChanged:
                d->userIndex.forEachB(item.id0, [&](UserKey u) { mark(&users, u.get(), UserProps::UserWide); });
                if (item.type == DisChange::UserChanged)
                    d->partnerIndex.forEachB(item.id0,
                        [&](ChanKey c) { mark(&channels, c.get(), ChannelProps::Name | ChannelProps::Image); });
                break;
            case DisChange::GuildMemberAdded:
            case DisChange::GuildMemberUpdated:
            case DisChange::GuildMemberRemoved:
                // If the whole guild is already marked, this member is included. In the reverse
                // order mark() merges the two hits.
                if (std::find(guildWide.begin(), guildWide.end(), item.id0) == guildWide.end())
                    d->userInGuildIndex.forEachB({item.id0, item.id1},
                        [&](UserKey u) { mark(&users, u.get(), UserProps::InGuild); });
                break;
            case DisChange::RoleCreated:
            case DisChange::RoleUpdated:
            case DisChange::RoleDeleted:
                markGuildWide(item.id0);
                break;
            case DisChange::PrivateRecipientAdded:
            case DisChange::PrivateRecipientRemoved:
                // Affects group names made from the number of participants.
                d->channelIndex.forEachB(item.id0, [&](ChanKey c) { mark(&channels, c.get(), ChannelProps::Name); });
                break;
            default:
                break;
            }
        }
    }

    QVarLengthArray<Recorded<DisUserListener>, 256> userOut;
    QVarLengthArray<Recorded<DisChannelListener>, 256> channelOut;
    QVarLengthArray<Recorded<DisGuildListener>, 64> guildOut;

    for (const Marked<DisUserListener>& m : users) {
        // The mask is cut down to the requested properties, so nothing is looked up that the
        // listener doesn't show.
        if (const UserProps::Type r = m.listener->recompute(m.listener->m_params.props & m.mask))
            userOut.append({m.listener, r});
    }
    if (recheckPending) {
        // Collected first because the second loop erases from pendingChannels, which would
        // invalidate the iterator of the loop walking it.
        QVarLengthArray<DisChannelListener*, 64> known;
        for (ChanKey c : d->pendingChannels) {
            const int type = int(DisCache::channelType(c->m_params.channelId));
            if (type != 0) {
                c->m_type = type;
                known.append(c.get());
            }
        }
        for (DisChannelListener* c : known) {
            d->pendingChannels.erase(c);
            const ChannelProps::Type identity = c->resolve();
            const ChannelProps::Type r = c->recompute(ChannelProps::All);
            // A newly known channel is reported even when recompute found no difference, since it
            // has just turned from unknown to known. It can't also be among the marked channels:
            // while pending it had no index entries.
            channelOut.append({c, r | identity | ChannelProps::Name | ChannelProps::Image});
        }
    }
    for (const Marked<DisChannelListener>& m : channels) {
        if (const ChannelProps::Type r = m.listener->recompute(m.listener->m_params.props & m.mask))
            channelOut.append({m.listener, r});
    }
    for (const Marked<DisGuildListener>& m : guilds) {
        // Refreshes everything requested, whatever the mask says.
        if (const GuildProps::Type r = m.listener->recompute(m.listener->m_params.props))
            guildOut.append({m.listener, r});
    }

    emitAll(userOut);
    emitAll(channelOut);
    emitAll(guildOut);

    // A message from a typing user ends their typing; told after the rest.
    if (!d || d->typing.isEmpty() || (changes.typeMask & DisChange::OverflowMask))
        return;
    TouchedList touched;
    for (const DisChange::Item& item : DisChange::allItems(&changes)) {
        if (item.type != DisChange::MessageCreated && item.type != DisChange::MessageChanged)
            continue;
        // For message items id1 is looked up as the channel and id2 as the user. A channel without
        // typing listeners gives a null record and is passed over.
        const TypingRef rec = d->typing.value(item.id1);
        if (rec && d->removeTypingUser(rec, item.id2))
            touch(&touched, rec);
    }
    notifyTyping(touched);
}

// Stores an avatar in each user listener that wants this user at exactly this size, then signals
// them, and then serves direct messages showing the same partner. All caches are filled before the
// first slot runs.
void DisListenManager::avatarPresented(const FlakeId& user, int size, const SharedImage& image)
{
    // The presented image is taken without comparing it with the cached one.
    QVarLengthArray<QPointer<DisUserListener>, 16> users;
    d->avatarIndex.forEachB({user, size}, [&](UserKey u) {
        u->m_avatar = image;
        users.append(u.get());
    });
    for (const QPointer<DisUserListener>& u : users) {
        if (u)
            emit u->propertiesChanged(UserProps::Avatar);
    }
    channelImagePresented(user, size, image);
}

void DisListenManager::guildIconPresented(const FlakeId& guild, int size, const SharedImage& image)
{
    // Channels showing this icon are told before the guild listeners. Their slots run in between,
    // hence the check of d that follows.
    channelImagePresented(guild, size, image);
    if (!d)
        return;
    QVarLengthArray<QPointer<DisGuildListener>, 16> guilds;
    d->guildIconIndex.forEachB({guild, size}, [&](GuildKey g) {
        g->m_icon = image;
        guilds.append(g.get());
    });
    for (const QPointer<DisGuildListener>& g : guilds) {
        if (g)
            emit g->propertiesChanged(GuildProps::Icon);
    }
}

// Serves guild icons and partner avatars alike, as channelImageIndex files both under (id, size).
void DisListenManager::channelImagePresented(FlakeId id, int size, const SharedImage& image)
{
    if (!d)
        return;
    QVarLengthArray<QPointer<DisChannelListener>, 16> channels;
    d->channelImageIndex.forEachB({id, size}, [&](ChanKey c) {
        c->m_image = image;
        channels.append(c.get());
    });
    for (const QPointer<DisChannelListener>& c : channels) {
        if (c)
            emit c->propertiesChanged(ChannelProps::Image);
    }
}

// ---------------------------------------------------------------------------
// Typing

DisTypingUsersListener::DisTypingUsersListener(QObject* parent) : QObject(parent)
{
}

DisTypingUsersListener::~DisTypingUsersListener()
{
    leave();
}

// Detaches from the channel's record. The last listener to go removes the record, and if users
// were still typing, also its share of the running timer.
void DisTypingUsersListener::leave()
{
    if (!m_backing)
        return;
    // Moving clears m_backing and keeps the record alive in rec, even after it is taken out of the
    // hash below.
    const TypingRef rec = std::move(m_backing);
    rec->listeners.remove(this);
    if (rec->listeners.isEmpty() && m_manager && m_manager->d) {
        DisListenManagerPriv* d = m_manager->d;
        d->typing.remove(rec->channelId);
        if (!rec->users.isEmpty())
            d->typingDeactivated();
    }
}

// Joins the channel's shared record, creating it for the first listener. A later listener sees the
// users already typing, while a new record starts empty because notices for channels without
// listeners aren't kept. A null id just leaves.
void DisTypingUsersListener::setChannelId(FlakeId channelId)
{
    if (!g_disListenManager)
        return;
    if (m_backing && m_backing->channelId == channelId)
        return;
    // Must come before the hash lookup below: leave() may remove an entry, and rec is a reference
    // into that hash.
    leave();
    if (channelId.isNull())
        return;
    m_manager = g_disListenManager;
    // The lookup inserts a null pointer for a new channel, which the next step replaces with a
    // real record.
    TypingRef& rec = m_manager->d->typing[channelId];
    if (!rec) {
        rec.reset(new DisListenImpl::TypingBacking);
        rec->channelId = channelId;
    }
    rec->listeners.insert(this);
    m_backing = rec;
}

FlakeId DisTypingUsersListener::channelId() const
{
    return m_backing ? m_backing->channelId : FlakeId();
}

QVector<FlakeId> DisTypingUsersListener::typingUsers() const
{
    return m_backing ? m_backing->users : QVector<FlakeId>();
}

// Adds the senders of typing notices to the records of channels with listeners. A user who is
// already listed has the time renewed without a signal.
void DisListenManager::typingStarts(const QVector<DisTypingStart>& starts)
{
    if (d->typing.isEmpty())
        return;
    const bool showOwn = g_preferences && g_preferences->show_own_typing_indicators;
    // A null id switches the filter off, either because own typing is to be shown or because there
    // is no manager to ask.
    const FlakeId own = showOwn || !g_disManager ? FlakeId() : g_disManager->activeUserId();
    const qint64 now = MoxClock::monotonicMs();
    TouchedList touched;
    for (const DisTypingStart& start : starts) {
        if (!own.isNull() && start.userId == own)
            continue;
        const TypingRef rec = d->typing.value(start.channelId);
        if (!rec)
            continue;
        // Moving a repeat to the end with the new time keeps startTimes in ascending order, which
        // typingTimeout relies on.
        const int i = rec->users.indexOf(start.userId);
        if (i >= 0) {
            // A repeat refreshes quietly.
            rec->users.remove(i);
            rec->startTimes.remove(i);
            rec->users.append(start.userId);
            rec->startTimes.append(now);
            continue;
        }
        // A full list turns new users away, while repeats from listed users were handled above and
        // still count.
        if (rec->users.size() >= DisTypingUsersListener::maxTrackedUsers())
            continue;
        // Has to be checked before the append, as the count goes up only when a list turns from
        // empty to non-empty.
        if (rec->users.isEmpty())
            d->typingActivated();
        rec->users.append(start.userId);
        rec->startTimes.append(now);
        touch(&touched, rec);
    }
    notifyTyping(touched);
}

int DisListenManager::typingActiveCount() const
{
    return d->typingActive;
}

// Gives 0 while no timer runs.
int DisListenManager::typingCheckTimerId() const
{
    return d->typingTimer.isActive() ? d->typingTimer.timerId() : 0;
}

bool DisListenManager::segmentUpdatePending() const
{
    return d->segTimer.isActive();
}

// Drops users whose last notice is too old, and tells the listeners of the records that changed
// once all records are done.
void DisListenManager::typingTimeout()
{
    const qint64 now = MoxClock::monotonicMs();
    TouchedList touched;
    for (const TypingRef& rec : qAsConst(d->typing)) {
        if (rec->users.isEmpty())
            continue;
        int expired = 0;
        // Times ascend, so the first one still fresh ends the search. With times 1000, 4000 and
        // 12000 at now = 14000, the ages are 13000, 10000 and 2000, so the first two expire;
        // exactly 10000 counts as expired.
        while (expired < rec->startTimes.size() && now - rec->startTimes[expired] >= TypingExpiryMs)
            ++expired;
        if (expired == 0)
            continue;
        rec->users.remove(0, expired);
        rec->startTimes.remove(0, expired);
        if (rec->users.isEmpty())
            d->typingDeactivated();
        touch(&touched, rec);
    }
    notifyTyping(touched);
}

// ---------------------------------------------------------------------------
// Member-list segments

DisSegListener::DisSegListener(QObject* parent) : QObject(parent), m_manager(g_disListenManager)
{
}

// The set holds a plain key to this object, so the entry must go before the object does. A null
// channel was never entered.
DisSegListener::~DisSegListener()
{
    if (m_manager && m_manager->d && !m_params.channelId.isNull())
        m_manager->d->segments.erase({m_params.channelId, SegKey(this)});
}

// Replaces the listener's entry and schedules one update. Changes made before the timer fires are
// sent together.
void DisSegListener::setParams(const DisListen::SegParams& params)
{
    if (params == m_params || !m_manager || !m_manager->d)
        return;
    DisListenManagerPriv* d = m_manager->d;
    // Erased while m_params still holds the old channel, which is half of the key.
    if (!m_params.channelId.isNull())
        d->segments.erase({m_params.channelId, SegKey(this)});
    m_params = params;
    if (!m_params.channelId.isNull())
        d->segments.insert({m_params.channelId, SegKey(this)});
    // Also after leaving a channel, so the reduced subscription goes out.
    if (!d->segTimer.isActive())
        d->segTimer.start(0, m_manager);
}

// Builds the wanted ranges anew from all segment listeners and hands the client one list per
// guild.
void DisListenManager::segUpdateTimeout()
{
    // A QBasicTimer repeats, so it is stopped first, ahead of the early return, to fire once per
    // request.
    d->segTimer.stop();
    const FlakeId user = g_disManager ? g_disManager->activeUserId() : FlakeId();
    if (user.isNull() || !g_disClient)
        return;
    QHash<FlakeId, QVector<DisClientChanSegs>> byGuild;
    for (const auto& pair : d->segments) {
        const FlakeId channel = pair.first;
        // Channels that aren't guild text channels, or whose guild the cache doesn't know, are
        // skipped.
        if (DisCache::channelType(channel) != DisChannelType::GuildText)
            continue;
        const FlakeId guild = DisCache::guildIdOfChannel(channel);
        if (guild.isNull())
            continue;
        QVector<DisClientChanSegs>& list = byGuild[guild];
        // Listeners on the same channel share one entry: ranges 0 to 99 and 100 to 199 from two
        // listeners become one channel with two ranges.
        auto entry = std::find_if(list.begin(), list.end(),
            [&](const DisClientChanSegs& s) { return s.channelId == channel; });
        if (entry == list.end()) {
            DisClientChanSegs fresh;
            fresh.channelId = channel;
            list.append(fresh);
            // Taken again after the append, which may have moved the list's storage.
            entry = list.end() - 1;
        }
        const DisListen::SegParams& p = pair.second->params();
        // A negative or reversed range adds nothing, but the channel itself stays in the list. For
        // example, first 0 and last -1 gives an entry without ranges.
        if (p.firstIndex >= 0 && p.firstIndex <= p.lastIndex)
            entry->ranges.append(qMakePair(p.firstIndex, p.lastIndex));
    }
    for (auto it = byGuild.cbegin(); it != byGuild.cend(); ++it)
        g_disClient->updateChanSegments(user, it.key(), it.value());
}

#pragma once

// Observers through which views show a team, a user, a custom emoji image, a
// channel (alone or with the image that stands for it) and an unread count.
// Each registers in the relay registry when its parameters are set, takes a
// snapshot of what it asked for at once without calling back, and is called
// back later with what changed. GUI thread only.

#include "slack/model/SkRelay.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVarLengthArray>

#include <memory>

class QTimerEvent;

namespace SkRelayImpl {
class ChanMultiNameObs;
}

namespace Sk {

// The world's session facts; empty values when no full session serves it.
SkId getWorldUser(SkWorld world);
SkId getWorldTeam(SkWorld world);
Sk::WspaceInfo getWorldWspaceInfo(SkWorld world);
SkCacheRef getWorldCache(SkWorld world);

namespace Obs {

class Team {
public:
    // 1 name.
    using Props = quint8;
    using Callback = void (*)(Team*, Props, bool iconChanged);

    Team() = default;
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;
    ~Team();

    void setCallback(Callback cb) { m_cb = cb; }
    Callback callback() const { return m_cb; }
    // Unchanged arguments do nothing. An icon size of 0 or less wants no icon.
    void setParams(SkWorld world, SkId team, Props props, int iconSize);

    SkWorld world() const { return m_world; }
    SkId team() const { return m_team; }
    Props props() const { return m_props; }
    int iconSize() const { return m_iconSize; }
    const QString& name() const { return m_name; }
    const SharedImage& icon() const { return m_icon; }

private:
    friend struct TeamAccess;
    static void onIcon(void* context, const SharedImage& image);
    void unregisterAll();

    SkWorld m_world = 0;
    SkId m_team;
    Callback m_cb = nullptr;
    QString m_name;
    SharedImage m_icon;
    int m_iconSize = 0;
    quint32 m_slot = SkRelayImpl::NoSlot;
    quint32 m_iconSlot = SkRelayImpl::NoSlot;
    Props m_props = 0;
};

// For the manager's refreshes.
struct TeamAccess {
    static QString& name(Team* t) { return t->m_name; }
};

class User {
public:
    using Props = quint16;
    enum : Props {
        AutoName = 1,
        DisplayName = 2,
        RealName = 4,
        TeamId = 16,
        Presence = 32,
        StatusEmoji = 64,
        // Any of the three loads the whole role byte; 512 also gives permLevel().
        Roles = 128 | 256 | 512,
        PermLevel = 512,
        // What a user record change refreshes: everything but presence.
        Record = 0x3D7,
    };
    using Callback = void (*)(User*, Props, bool avatarChanged);

    User() = default;
    User(const User&) = delete;
    User& operator=(const User&) = delete;
    ~User();

    void setCallback(Callback cb) { m_cb = cb; }
    Callback callback() const { return m_cb; }
    // Unchanged arguments do nothing; any change (clearing included) has
    // the manager look for users it does not know yet. An avatar size of 0
    // or less wants no avatar.
    void setParams(SkWorld world, SkId user, Props props, int avatarSize);

    SkWorld world() const { return m_world; }
    SkId user() const { return m_user; }
    // The user's team, kept only when asked for (16).
    SkId team() const { return m_team; }
    Props props() const { return m_props; }
    int avatarSize() const { return m_avatarSize; }
    const QString& autoName() const { return m_autoName; }
    const QString& displayName() const { return m_displayName; }
    const QString& realName() const { return m_realName; }
    const QString& statusEmoji() const { return m_statusEmoji; }
    const SharedImage& avatar() const { return m_avatar; }
    // 0 unknown, 1 active, 2 away.
    Sk::MaybePresType pres() const { return m_pres; }
    bool isBot() const { return m_roles & 1; }
    bool isGuest() const { return m_roles & 2; }
    bool isAdmin() const { return m_roles & 4; }
    bool isOwner() const { return m_roles & 8; }
    bool isEnt() const { return m_roles & 32; }
    // 0 without props 512; else 4 owner, 3 admin, 1 guest, 2 anyone else.
    quint8 permLevel() const;

private:
    friend struct UserAccess;
    static void onAvatar(void* context, const SharedImage& image);
    void unregisterAll();
    // One read of the fields `which` asks for, and of the avatar's key when
    // `avatar` holds.
    void load(const SkCache& cache, Props which, bool avatar);

    SkWorld m_world = 0;
    SkId m_user;
    SkId m_team;
    Callback m_cb = nullptr;
    QString m_autoName;
    QString m_displayName;
    QString m_realName;
    QString m_statusEmoji;
    SharedImage m_avatar;
    int m_avatarSize = 0;
    quint32 m_slot = SkRelayImpl::NoSlot;
    quint32 m_avatarSlot = SkRelayImpl::NoSlot;
    Props m_props = 0;
    quint8 m_roles = 0;
    Sk::MaybePresType m_pres = 0;
};

// The image of one custom emoji at one size.
// For the manager's refreshes.
struct UserAccess {
    // Reloads the record fields the observer asks for (not presence or avatar).
    static void reload(User* u);
    static Sk::MaybePresType& pres(User* u) { return u->m_pres; }
};

class CustEmojiImg {
public:
    using Callback = void (*)(CustEmojiImg*);

    CustEmojiImg() = default;
    CustEmojiImg(const CustEmojiImg&) = delete;
    CustEmojiImg& operator=(const CustEmojiImg&) = delete;
    CustEmojiImg(CustEmojiImg&& o) noexcept;
    CustEmojiImg& operator=(CustEmojiImg&& o) noexcept;
    ~CustEmojiImg();

    // Registered only with a URL and a size of at least 1; does nothing
    // while no manager exists.
    void set(const QByteArray& url, int size, Callback cb);
    void clear() { set(QByteArray(), 0, nullptr); }

    const QByteArray& url() const { return m_url; }
    int size() const { return m_size; }
    const SharedImage& image() const { return m_image; }

private:
    friend struct CustEmojiImgAccess;
    void unregister();
    void takeOver(CustEmojiImg& o) noexcept;

    Callback m_cb = nullptr;
    SharedImage m_image;
    QByteArray m_url;
    int m_size = 0;
    quint32 m_slot = SkRelayImpl::NoSlot;
};

struct CustEmojiImgAccess {
    // The fetched image arrived: store it, then call back.
    static void deliver(CustEmojiImg* o, const SharedImage& image)
    {
        o->m_image = image;
        if (o->m_cb)
            o->m_cb(o);
    }
};

class Chan {
public:
    using Props = quint16;
    enum : Props {
        Type = 1,
        Name = 2,
        DirectUser = 4,
        Private = 8,
        Shared = 16,
        General = 32,
        MemberCount = 64,
        Joined = 128,
        Open = 256,
        Muted = 512,
        Topic = 1024,
        PinCount = 2048,
    };
    using Callback = void (*)(Chan*, Props);
    static constexpr quint32 UnknownCount = 0x80000000u;

    Chan() = default;
    Chan(const Chan&) = delete;
    Chan& operator=(const Chan&) = delete;
    ~Chan();

    void setCallback(Callback cb) { m_cb = cb; }
    Callback callback() const { return m_cb; }
    // Unchanged arguments do nothing; an unknown channel asks the session
    // to look for it.
    void setParams(SkWorld world, SkId chan, Props props);

    SkWorld world() const { return m_world; }
    SkId chan() const { return m_chan; }
    Props props() const { return m_props; }
    // 0 unknown, 1 channel, 2 direct conversation, 3 multi-party.
    Sk::MaybeChanType type() const { return m_type; }
    // The bare name of a channel, or the members' names of a conversation;
    // views add the "#" where they show a channel.
    const QString& displayName() const { return m_name; }
    bool isPrivate() const { return m_flags & 1; }
    bool isShared() const { return m_flags & 2; }
    bool isGeneral() const { return m_flags & 4; }
    bool isJoined() const { return m_flags & 8; }
    bool isOpen() const { return m_flags & 16; }
    bool isMuted() const { return m_flags & 32; }

    // Read at call time.
    SkId directUser() const;
    quint32 memberCount() const;
    quint32 pinCount() const;
    QString topicText() const;

    // The name builder of a conversation; null until one was needed.
    SkRelayImpl::ChanMultiNameObs* multiName() const { return m_multiName.get(); }

private:
    friend struct ChanAccess;
    static void onMultiName(void* owner);
    SkCache* cacheIfAsked(Props prop) const;

    SkWorld m_world = 0;
    SkId m_chan;
    Callback m_cb = nullptr;
    QString m_name;
    std::unique_ptr<SkRelayImpl::ChanMultiNameObs> m_multiName;
    quint32 m_slot = SkRelayImpl::NoSlot;
    Props m_props = 0;
    Sk::MaybeChanType m_type = 0;
    quint8 m_flags = 0;
};

// What a channel load gave, for the naming step that both the observer
// and a channel refresh run.
struct ChanLoaded {
    bool found = false;
    Sk::MaybeChanType type = 0;
    bool isPrivate = false;
    bool isShared = false;
    bool isGeneral = false;
    bool isJoined = false;
    bool isOpen = false;
    bool isMuted = false;
    SkId directUser;
    QString name;
    QVector<SkId> members;
};

// For the manager's refreshes: the fields behind the accessors.
struct ChanAccess {
    // Flag bits 0 to 5 of the asked-for props from `l`; the type with props 1.
    static void storeFlags(Chan* c, Chan::Props asked, const ChanLoaded& l);
    // The display name and name builder for the loaded conversation, with
    // `asked` the props that ask for them (2 and 4); `ownUser` is left out
    // of multi-party names.
    static void applyNaming(Chan* c, Chan::Props asked, const ChanLoaded& l, SkId ownUser);
};

// A channel with the image that stands for it: the team icon, or the
// partner's avatar in a direct conversation.
class FatChan {
public:
    // 1 type, 2 name, 4 direct user.
    using Props = quint8;
    using Callback = void (*)(FatChan*, Props, bool imageChanged);

    FatChan();
    FatChan(const FatChan&) = delete;
    FatChan& operator=(const FatChan&) = delete;
    ~FatChan();

    void setCallback(Callback cb) { m_cb = cb; }
    Callback callback() const { return m_cb; }
    // Unchanged arguments do nothing. An image size of 0 or less wants no image.
    void setParams(SkWorld world, SkId chan, Props props, int imageSize);

    SkWorld world() const { return m_world.world(); }
    SkId chan() const { return m_chan.chan(); }
    Props props() const { return m_props; }
    int imageSize() const { return m_imageSize; }
    Sk::MaybeChanType chanType() const { return m_chan.type(); }
    const QString& chanName() const { return m_chan.displayName(); }
    SkId directUser() const { return m_chan.directUser(); }
    SharedImage image() const;

private:
    friend struct FatChanImpl;
    template <typename O>
    struct Inner : O {
        FatChan* fat = nullptr;
    };

    Callback m_cb = nullptr;
    int m_imageSize = 0;
    Props m_props = 0;
    Inner<World> m_world;
    Inner<Team> m_team;
    Inner<Chan> m_chan;
    Inner<User> m_user;
};

struct FatChanImpl {
    // Re-aims the inner channel, team and user observers at `chan`.
    static void updateFrom(FatChan* fat, SkId chan);
    static void onWorld(World* o, World::Props changed);
    static void onChan(Chan* o, Chan::Props changed);
    static void onTeam(Team* o, Team::Props, bool iconChanged);
    static void onUser(User* o, User::Props, bool avatarChanged);
};

// The unread count of one channel (thread 0) or thread.
class UnreadCount {
public:
    using Callback = void (*)(UnreadCount*);

    UnreadCount() = default;
    UnreadCount(const UnreadCount&) = delete;
    UnreadCount& operator=(const UnreadCount&) = delete;
    ~UnreadCount();

    void setCallback(Callback cb) { m_cb = cb; }
    Callback callback() const { return m_cb; }
    // Unchanged arguments do nothing. A channel's mute is read here only:
    // a later mute reaches the counter when its owner sets it again.
    void setParams(SkWorld world, SkId chan, SkTs thread);

    SkWorld world() const { return m_world; }
    SkId chan() const { return m_chan; }
    SkTs thread() const { return m_thread; }
    // 0 is nothing to show: muted, unknown or read. Never negative.
    int unreadCount() const;
    // The count is a lower bound.
    bool unreadHasPlus() const;

private:
    friend struct UnreadCountAccess;

    SkWorld m_world = 0;
    SkId m_chan;
    SkTs m_thread;
    Callback m_cb = nullptr;
    quint32 m_slot = SkRelayImpl::NoSlot;
    bool m_muted = false;
};

struct UnreadCountAccess {
    static bool& muted(UnreadCount* u) { return u->m_muted; }
};

} // namespace Obs
} // namespace Sk

namespace SkRelayImpl {

// The name of a direct or multi-party conversation, built from its
// members' names. Member changes are coalesced by a 0 ms timer into one
// call of the owner's callback; the text is rebuilt on the next text().
class ChanMultiNameObs : public QObject {
public:
    using Callback = void (*)(void* owner);

    explicit ChanMultiNameObs(QObject* parent = nullptr);
    ~ChanMultiNameObs() override;

    void setCallback(void* owner, Callback cb);
    void addUser(SkWorld world, SkId user);
    // One member: re-aims the only entry rather than rebuilding.
    void setOneUser(SkWorld world, SkId user);
    void clear();
    const QString& text() const;
    // The only member, or 0 unless there is exactly one.
    SkId oneUserId() const;
    int count() const { return m_entries.size(); }
    const Sk::Obs::User& member(int i) const { return *m_entries[i]; }
    // 0 while idle.
    int timerId() const { return m_timer.isActive() ? m_timer.timerId() : 0; }

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    struct Entry : Sk::Obs::User {
        ChanMultiNameObs* owner = nullptr;
    };
    static void onMember(Sk::Obs::User* o, Sk::Obs::User::Props, bool);

    void* m_owner = nullptr;
    Callback m_cb = nullptr;
    QVarLengthArray<Entry*, 1> m_entries;
    mutable QString m_text;
    mutable QBasicTimer m_timer;
    mutable bool m_dirty = false;
};

} // namespace SkRelayImpl

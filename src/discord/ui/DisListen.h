#pragma once

#include "core/FlakeId.h"
#include "core/gui/SharedImage.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtCore/QVector>
#include <QtGui/QColor>

class DisListenManager;
class DisListenManagerPriv;
struct DisChanges;
struct DisTypingStart;

// How Discord widgets follow one user, channel or guild: set the params, read
// the cached values, and repaint on propertiesChanged(mask), whose mask names
// the values that changed since the last signal or setParams. setParams never
// emits; one change set gives a listener at most one signal.
namespace DisListen {

namespace UserProps {
using Type = quint32;
enum : quint32 { Name = 1, Discrim = 2, Nick = 4, Avatar = 8, RoleColor = 16, Status = 32 };
constexpr Type All = 63;
// What the user index and the user-in-guild index serve.
constexpr Type UserWide = Name | Discrim | Avatar | Status; // 43
constexpr Type InGuild = Nick | RoleColor;                  // 20
}

namespace ChannelProps {
using Type = quint32;
enum : quint32 { Name = 1, Image = 2, Identity = 4 };
constexpr Type All = 7;
}

namespace GuildProps {
using Type = quint32;
enum : quint32 { Name = 1, Icon = 2 };
constexpr Type All = 3;
}

struct UserParams {
    FlakeId userId;
    FlakeId guildId;
    qint32 avatarSize = -1;
    UserProps::Type props = 0;
    bool operator==(const UserParams& o) const
    {
        return userId == o.userId && guildId == o.guildId && avatarSize == o.avatarSize && props == o.props;
    }
    bool operator!=(const UserParams& o) const { return !(*this == o); }
};

struct ChannelParams {
    FlakeId ownUserId;
    FlakeId channelId;
    qint32 imageSize = -1;
    ChannelProps::Type props = 0;
    bool operator==(const ChannelParams& o) const
    {
        return ownUserId == o.ownUserId && channelId == o.channelId && imageSize == o.imageSize && props == o.props;
    }
    bool operator!=(const ChannelParams& o) const { return !(*this == o); }
};

// The member-list rows of a guild channel in view; a range counts only when
// 0 <= firstIndex <= lastIndex.
struct SegParams {
    FlakeId channelId;
    qint32 firstIndex = -1;
    qint32 lastIndex = 0;

    bool operator==(const SegParams& o) const
    {
        return channelId == o.channelId && firstIndex == o.firstIndex && lastIndex == o.lastIndex;
    }
    bool operator!=(const SegParams& o) const { return !(*this == o); }
};

struct GuildParams {
    FlakeId guildId;
    qint32 iconSize = -1;
    GuildProps::Type props = 0;
    bool operator==(const GuildParams& o) const
    {
        return guildId == o.guildId && iconSize == o.iconSize && props == o.props;
    }
    bool operator!=(const GuildParams& o) const { return !(*this == o); }
};

}

class DisUserListener : public QObject {
    Q_OBJECT
public:
    explicit DisUserListener(QObject* parent = nullptr);
    ~DisUserListener() override;

    const DisListen::UserParams& params() const { return m_params; }
    void setParams(const DisListen::UserParams& params);
    void clear() { setParams(DisListen::UserParams()); }
    bool isNull() const { return m_params.userId.isNull(); }

    QString userName() const { return m_name; }
    QString userDiscrim() const { return m_discrim; }
    QString userNick() const { return m_nick; }
    SharedImage userAvatar() const { return m_avatar; }
    QColor userRoleColor() const { return m_roleColor; }
    int userStatusCode() const { return m_status; }

Q_SIGNALS:
    void propertiesChanged(DisListen::UserProps::Type props);

private:
    friend class DisListenManager;
    friend class DisListenManagerPriv;
    DisListen::UserProps::Type recompute(DisListen::UserProps::Type mask);
    void unregister();

    QPointer<DisListenManager> m_manager;
    DisListen::UserParams m_params;
    QString m_name;
    QString m_discrim;
    QString m_nick;
    SharedImage m_avatar;
    QColor m_roleColor;
    int m_status = 0;
};

class DisChannelListener : public QObject {
    Q_OBJECT
public:
    explicit DisChannelListener(QObject* parent = nullptr);
    ~DisChannelListener() override;

    const DisListen::ChannelParams& params() const { return m_params; }
    void setParams(const DisListen::ChannelParams& params);
    void clear() { setParams(DisListen::ChannelParams()); }
    bool isNull() const { return m_params.channelId.isNull(); }

    QString channelName() const { return m_name; }
    SharedImage channelImage() const { return m_image; }
    int channelType() const { return m_type; }
    FlakeId guildId() const;
    FlakeId otherUserId() const;

Q_SIGNALS:
    void propertiesChanged(DisListen::ChannelProps::Type props);

private:
    friend class DisListenManager;
    friend class DisListenManagerPriv;
    DisListen::ChannelProps::Type resolve();
    DisListen::ChannelProps::Type recompute(DisListen::ChannelProps::Type mask);
    void unregister();

    QPointer<DisListenManager> m_manager;
    DisListen::ChannelParams m_params;
    int m_type = 0;
    QString m_name;
    SharedImage m_image;
    FlakeId m_id; // the guild for guild channels, the partner for a direct message
};

class DisGuildListener : public QObject {
    Q_OBJECT
public:
    explicit DisGuildListener(QObject* parent = nullptr);
    ~DisGuildListener() override;

    const DisListen::GuildParams& params() const { return m_params; }
    void setParams(const DisListen::GuildParams& params);
    void clear() { setParams(DisListen::GuildParams()); }
    bool isNull() const { return m_params.guildId.isNull(); }

    QString guildName() const { return m_name; }
    SharedImage guildImage() const { return m_icon; }

Q_SIGNALS:
    void propertiesChanged(DisListen::GuildProps::Type props);

private:
    friend class DisListenManager;
    friend class DisListenManagerPriv;
    DisListen::GuildProps::Type recompute(DisListen::GuildProps::Type mask);
    void unregister();

    QPointer<DisListenManager> m_manager;
    DisListen::GuildParams m_params;
    QString m_name;
    SharedImage m_icon;
};

namespace DisListenImpl {
struct TypingBacking;
}

// Who is typing in one channel, least recently refreshed first. Listeners of
// one channel share one record; setChannelId never emits.
class DisTypingUsersListener : public QObject {
    Q_OBJECT
public:
    explicit DisTypingUsersListener(QObject* parent = nullptr);
    ~DisTypingUsersListener() override;

    void setChannelId(FlakeId channelId);
    void clear() { setChannelId(FlakeId()); }
    FlakeId channelId() const;
    QVector<FlakeId> typingUsers() const;
    static constexpr int maxTrackedUsers() { return 10; }

Q_SIGNALS:
    void typingUsersChanged();

private:
    friend class DisListenManager;
    void leave();

    QPointer<DisListenManager> m_manager;
    QSharedPointer<DisListenImpl::TypingBacking> m_backing;
};

// Declares which member-list rows of a guild channel are in view; the
// manager gathers all declarations on the next event-loop turn and
// subscribes the active account to them, grouped by guild.
class DisSegListener : public QObject {
    Q_OBJECT
public:
    explicit DisSegListener(QObject* parent = nullptr);
    ~DisSegListener() override;

    const DisListen::SegParams& params() const { return m_params; }
    void setParams(const DisListen::SegParams& params);
    void clear() { setParams(DisListen::SegParams()); }

private:
    QPointer<DisListenManager> m_manager;
    DisListen::SegParams m_params;
};

// Holds every live listener in indexes by key and turns change sets and
// image arrivals into recomputation of exactly the affected listeners.
class DisListenManager : public QObject {
    Q_OBJECT
public:
    explicit DisListenManager(QObject* parent);
    ~DisListenManager() override;

    void applyChanges(const DisChanges& changes);
    void avatarPresented(const FlakeId& user, int size, const SharedImage& image);
    void guildIconPresented(const FlakeId& guild, int size, const SharedImage& image);

    // Channels with someone typing; the typing check's timer (0 when idle);
    // whether a member-list segment update is scheduled.
    int typingActiveCount() const;
    int typingCheckTimerId() const;
    bool segmentUpdatePending() const;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void channelImagePresented(FlakeId id, int size, const SharedImage& image);

    void typingStarts(const QVector<DisTypingStart>& starts);
    void typingTimeout();
    void segUpdateTimeout();

    friend class DisUserListener;
    friend class DisChannelListener;
    friend class DisGuildListener;
    friend class DisTypingUsersListener;
    friend class DisSegListener;
    DisListenManagerPriv* d;
};

// The process-wide manager; created and deleted by the Discord plug-in.
extern DisListenManager* g_disListenManager;

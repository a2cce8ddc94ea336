#pragma once

// The sidebar's item kinds, per-item records, visual data and the view's
// private record. Everything here belongs to one MoxSbarView and lives on the
// GUI thread.

#include "core/FlakeId.h"
#include "core/gui/SharedImage.h"
#include "core/MoxSql.h"
#include "core/SkCore.h"
#include "discord/client/DisDb.h"
#include "shell/MoxNavLoc.h"
#include "sidebar/MoxSbarStyle.h"
#include "slack/model/SkObs.h"
#include "slack/model/SkRelay.h"
#include "slack/session/SkDb.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtGui/QIcon>

#include <cstdint>

class MoxSbarView;

namespace MoxSbar {

// A Slack model handle that knows the record or visual holding it.
template <typename Handle, typename Owner>
struct SkObsIn : Handle {
    Owner* owner = nullptr;
};

constexpr uint32_t NoItem = 0xFFFFFFFFu;

enum ItemKind : uint32_t {
    None = 0,
    BookmarksSection = 1,
    Playlist = 2,
    PlaylistEntry = 3,
    Notifications = 4,
    DiscordSection = 5,
    DiscordGuild = 6,
    DiscordGuildTextChannel = 7,
    DiscordGuildVoiceChannel = 8,
    DiscordGuildChannelCategory = 9,
    DiscordGuildDirectory = 10,
    DiscordVoiceUser = 11,
    DiscordPrivsGroup = 12,
    DiscordPrivChannel = 13,
    SlackSection = 14,
    Sk_WorldGroup = 15,
    Sk_AllThreads = 16,
    Sk_ChansGroupButton = 17,
    Sk_DmsGroupButton = 18,
    Sk_NormChan = 19,
    Sk_DmChan = 20,
};
constexpr uint32_t LastKind = Sk_DmChan;

// Root (kind None) and its three folders (kind DiscordGuildDirectory).
struct GuildDirectory {
    uint32_t dirRoot = NoItem;
    uint32_t textFolder = NoItem;
    uint32_t voiceFolder = NoItem;
    uint32_t categoryFolder = NoItem;
};

// Eight payload words, then the kind. A 64-bit id takes two words, low first.
struct Info {
    uint32_t w[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t kind = None;

    FlakeId flake(int at) const { return FlakeId(quint64(w[at]) | (quint64(w[at + 1]) << 32)); }
    void setFlake(int at, FlakeId id)
    {
        w[at] = uint32_t(id.value());
        w[at + 1] = uint32_t(id.value() >> 32);
    }
    quint64 u64(int at) const { return quint64(w[at]) | (quint64(w[at + 1]) << 32); }
    void setU64(int at, quint64 v)
    {
        w[at] = uint32_t(v);
        w[at + 1] = uint32_t(v >> 32);
    }
    GuildDirectory dir(int at) const { return GuildDirectory{w[at], w[at + 1], w[at + 2], w[at + 3]}; }
    void setDir(int at, const GuildDirectory& d)
    {
        w[at] = d.dirRoot;
        w[at + 1] = d.textFolder;
        w[at + 2] = d.voiceFolder;
        w[at + 3] = d.categoryFolder;
    }
};

using FatGroupItemInfo = uint32_t;
using SectionData = uint32_t;

enum class ChanSortType : int { Text = 0, Voice = 1, Category = 2 };

// ---- Visual data: built for visible items only ----

struct Vis_Base {
    virtual ~Vis_Base();
};

struct Vis_Section : Vis_Base {
    QString title;
    QPixmap icon;
    SharedImage expandedArrow;
    SharedImage collapsedArrow;
};

struct Vis_Playlist : Vis_Base {
    qint32 folderId = 0;
    QString name;
    SharedImage icon;
    quint32 count = 0;
};

// A bookmark entry: 0 cannot be shown, 1 Discord, 2 Slack.
struct Vis_PL_Base : Vis_Base {
    quint32 sort = 0;
};

struct Vis_PL_DiscordTextChannel : Vis_PL_Base {
    Vis_PL_DiscordTextChannel() { sort = 1; }
    FlakeId channel;
    quint32 resolution = 0; // 0 not found, 1 private channel, 2 server channel
    QString name;
    FlakeId otherId;
    SharedImage image;
    DisUserStatusCode status = DisUserStatusCode::Unknown;
    quint32 unread = 0;
};

// A bookmark entry that points at a Slack channel or thread. The observers
// are members: their callbacks find the visual from their own address.
struct Vis_PL_SlackChannel : Vis_PL_Base {
    Vis_PL_SlackChannel() { sort = 2; }
    MoxSbarView* view = nullptr;
    uint32_t item = NoItem;
    SkWorld world = 0;
    SkId channel;
    SkTs thread;
    SkObsIn<Sk::Obs::World, Vis_PL_SlackChannel> worldObs;
    SkObsIn<Sk::Obs::Team, Vis_PL_SlackChannel> teamObs;
    SkObsIn<Sk::Obs::Chan, Vis_PL_SlackChannel> chanObs;
    SkObsIn<Sk::Obs::User, Vis_PL_SlackChannel> userObs;
    SkObsIn<Sk::Obs::UnreadCount, Vis_PL_SlackChannel> unreadObs;
};

struct Vis_PL_Unknown : Vis_PL_Base {};

struct Vis_Notifications : Vis_Base {
    qint32 count = 0;
    QString title;
    QIcon icon;
};

struct Vis_DiscordGuild : Vis_Base {
    QString name;
    FlakeId guild;
    SharedImage icon;
    quint32 unread = 0;
};

struct Vis_DiscordGuildTextChannel : Vis_Base {
    QString name;
    FlakeId channel;
    quint32 unread = 0;
    quint8 flags = 0; // 1 may view, 2 muted
};

struct Vis_DiscordGuildVoiceChannel : Vis_Base {
    QString name;
    FlakeId channel;
    quint32 voiceStates = 0;
    quint8 flags = 0; // 1 may view and connect, 2 the server's AFK channel
};

struct Vis_DiscordGuildChannelCategory : Vis_Base {
    QString name;
    FlakeId category;
};

struct Vis_DiscordVoiceUser : Vis_Base {
    QString name;
    FlakeId channel;
    FlakeId user;
    SharedImage avatar;
};

struct Vis_DiscordPrivsGroup : Vis_Base {
    QString title;
    FlakeId account;
    SharedImage avatar;
    quint32 unread = 0;
};

struct Vis_DiscordPrivChannel : Vis_Base {
    QString name;
    FlakeId channel;
    FlakeId account;
    FlakeId otherParty;
    SharedImage avatar;
    quint32 unread = 0;
    DisUserStatusCode status = DisUserStatusCode::Unknown;
};

struct SkWorldData;

// The top-level unread numbers of one world, shared by the visuals of its
// group, threads row and two buttons while any of them exists.
struct SkSharedUnreads {
    explicit SkSharedUnreads(QWeakPointer<SkWorldData>&& w);

    QWeakPointer<SkWorldData> world;
    SkObsIn<Sk::Relay::TopLevelUnreads, SkSharedUnreads> topLevel;
    quint32 normalCount = 0;
    quint32 dmCount = 0;
    quint32 threadsCount = 0;
    quint8 flags = 0; // 1 the threads include a mention

    bool threadsMention() const { return flags & 1; }
};

struct Vis_Sk_WorldGroup : Vis_Base {
    MoxSbarView* view = nullptr;
    SkObsIn<Sk::Obs::User, Vis_Sk_WorldGroup> userObs;
    SkObsIn<Sk::Obs::Team, Vis_Sk_WorldGroup> teamObs;
    QSharedPointer<SkSharedUnreads> unreads;
    QString title;
    QIcon icon;
};

struct Vis_Sk_AllThreads : Vis_Base {
    MoxSbarView* view = nullptr;
    uint32_t item = NoItem;
    QSharedPointer<SkSharedUnreads> unreads;
    QString title;
    QIcon icon;
};

struct Vis_Sk_ChansGroupButton : Vis_Base {
    MoxSbarView* view = nullptr;
    uint32_t item = NoItem;
    QSharedPointer<SkSharedUnreads> unreads;
    QString title;
};

struct Vis_Sk_DmsGroupButton : Vis_Sk_ChansGroupButton {};

struct Vis_Sk_NormChan : Vis_Base {
    MoxSbarView* view = nullptr;
    uint32_t item = NoItem;
    SkObsIn<Sk::Obs::Chan, Vis_Sk_NormChan> chanObs;
    SkObsIn<Sk::Obs::UnreadCount, Vis_Sk_NormChan> unreadObs;
};

struct Vis_Sk_DmChan : Vis_Base {
    MoxSbarView* view = nullptr;
    uint32_t item = NoItem;
    SkObsIn<Sk::Obs::Chan, Vis_Sk_DmChan> chanObs;
    SkObsIn<Sk::Obs::User, Vis_Sk_DmChan> userObs;
    SkObsIn<Sk::Obs::UnreadCount, Vis_Sk_DmChan> unreadObs;
};

// Owns its visuals: replacing or removing an entry deletes the old one.
class VisDataMap {
public:
    VisDataMap() = default;
    VisDataMap(const VisDataMap&) = delete;
    VisDataMap& operator=(const VisDataMap&) = delete;
    ~VisDataMap() { clear(); }

    void set(uint32_t item, Vis_Base* vis);
    void remove(uint32_t item);
    void clear();
    bool contains(uint32_t item) const { return m_map.contains(item); }
    Vis_Base* value(uint32_t item) const { return m_map.value(item, nullptr); }
    int size() const { return m_map.size(); }
    int liveCount() const;
    const QHash<uint32_t, Vis_Base*>& hash() const { return m_map; }

private:
    QHash<uint32_t, Vis_Base*> m_map;
};

struct ViewPickState {
    MoxNavLoc active;
};

// Prepared on the Discord client's GUI-thread connection, once per view.
struct DisStmts {
    MoxStmt guildIdsOfUser;
    MoxStmt allTextChannels;
    MoxStmt allVoiceChannels;
    MoxStmt allCategories;
    MoxStmt privChansOfUser;
    MoxStmt voiceChannelUserCount;
    MoxStmt privChansByLastMessage;
    MoxStmt textChannelsByPosition;
    MoxStmt voiceChannelsByPosition;
    MoxStmt categoriesByPosition;
    MoxStmt guildsByUserPosition;
};

struct SkChanData {
    uint32_t item = NoItem;
};

// One Slack world's items, handles and channel rows. The handles' callbacks
// find the record through their owner pointer, so releasing the record
// releases them and nothing calls into a dead record.
struct SkWorldData : QEnableSharedFromThis<SkWorldData> {
    MoxSbarView* view = nullptr;
    SkWorld world = 0;
    uint32_t groupItem = NoItem;
    uint32_t contentsItem = NoItem;
    uint32_t threadsItem = NoItem;
    uint32_t chansButtonItem = NoItem;
    uint32_t chansSubItem = NoItem;
    uint32_t chansListItem = NoItem;
    uint32_t dmsButtonItem = NoItem;
    uint32_t dmsSubItem = NoItem;
    uint32_t directListItem = NoItem;
    uint32_t multiListItem = NoItem;
    SkObsIn<Sk::Obs::World, SkWorldData> worldObs;
    SkObsIn<Sk::Relay::WorldDb, SkWorldData> worldDbRelay;
    SkObsIn<Sk::Relay::WorldCue, SkWorldData> worldCueRelay;
    QWeakPointer<SkSharedUnreads> sharedUnreads;
    Sk::Stmt normalChansStmt;
    Sk::Stmt directChansStmt;
    Sk::Stmt multiChansStmt;
    QHash<SkId, SkChanData> chans;
};

// What one channel pass changed: 1 the channels, 2 the direct
// conversations, 4 the multi-person conversations.
struct SkAddRemChansResult {
    quint8 flags = 0;
};

struct StyleIds {
    uint32_t rootStyle = 0;
    uint32_t sectionStyle = 0;
    uint32_t fatGroupStyle = 0;
    uint32_t fatTailStyle = 0;
    uint32_t fatContentStyle = 0;
    uint32_t rowStyle = 0;
    uint32_t notificationsStyle = 0;
    uint32_t skButtonStyle = 0;
    uint32_t gapStyle = 0;
};

struct ViewPriv {
    QVector<Info> infos;
    VisDataMap visData;
    QSet<uint32_t> pressedItems;
    QHash<qint32, uint32_t> playlistItems;
    MoxStyle::SbarViewStyle style;
    ViewPickState pickState;
    uint32_t topItem = NoItem;
    uint32_t notificationsItem = NoItem;
    uint32_t bookmarksSectionItem = NoItem;
    uint32_t bookmarksContentItem = NoItem;
    StyleIds styleIds;
    uint32_t discordSectionItem = NoItem;
    uint32_t discordContentItem = NoItem;
    DisStmts disStmts;
    QHash<FlakeId, uint32_t> guildItems;
    QHash<FlakeId, uint32_t> guildChannelItems;
    QHash<FlakeId, uint32_t> categoryItems;
    QHash<FlakeId, uint32_t> privsGroupItems;
    QHash<FlakeId, uint32_t> privChannelItems;
    QSet<uint32_t> voiceUserItems;
    QSet<FlakeId> resortIds;
    FlakeId activeDisUserId;
    QHash<SkWorld, QSharedPointer<SkWorldData>> skWorlds;
    uint32_t slackSectionItem = NoItem;
    uint32_t slackContentItem = NoItem;

    // The record of an item, or null beyond the end of infos.
    const Info* info(uint32_t item) const { return item < uint32_t(infos.size()) ? &infos[int(item)] : nullptr; }
    // Grows infos as needed and sets the whole record.
    void setInfo(uint32_t item, const Info& i);
    uint32_t kindOf(uint32_t item) const
    {
        const Info* i = info(item);
        return i ? i->kind : uint32_t(None);
    }
};

} // namespace MoxSbar

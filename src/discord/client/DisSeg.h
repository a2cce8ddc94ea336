#pragma once

// Member-list segments: the visible ranges the views report, their reduction
// to subscribed chunks, and the member-list updates the gateway answers with.

#include "core/FlakeId.h"
#include "discord/client/DisChange.h"
#include "discord/client/Dread.h"

#include <functional>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaType>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>
#include <QtCore/QVarLengthArray>
#include <QtCore/QVector>
#include <utility>

struct sqlite3;
class DisSessionWorker;
class QTimer;

// The visible position ranges (first, last; inclusive) of one channel.
struct DisClientChanSegs {
    FlakeId channelId;
    QVarLengthArray<QPair<qint32, qint32>, 1> ranges;
};

// The subscribed chunks of one channel: ascending, chunk 0 always, at most 3.
struct DisSegsNormalized {
    FlakeId channelId;
    QVarLengthArray<qint32, 3> chunks;

    bool operator==(const DisSegsNormalized& o) const { return channelId == o.channelId && chunks == o.chunks; }
    bool operator!=(const DisSegsNormalized& o) const { return !(*this == o); }
};

namespace DisSeg {

enum TableId : quint32 {
    MemberListTable = 0,
};

struct GroupDecl {
    qint32 kind = 0; // 0 role, 1 online, 2 offline
    qint32 count = 0;
    FlakeId roleId;
};

struct Item {
    qint32 kind = 0; // 0 group header, 1 member
    union {
        GroupDecl group;
        FlakeId userId;
    };
    Item() : group() {}
};

struct SegOp {
    enum Type : qint32 { Sync = 0, Update = 1, Insert = 2, Delete = 3 };
    qint32 type;
    qint32 index;
    SegOp(qint32 type, qint32 index) : type(type), index(index) {}
    virtual ~SegOp();
    SegOp(const SegOp&) = delete;
    SegOp& operator=(const SegOp&) = delete;
};

struct SyncOp : SegOp {
    QVector<Item> items; // the chunk's rows, from position 100 * index
    explicit SyncOp(qint32 chunk) : SegOp(Sync, chunk) {}
    ~SyncOp() override;
};

struct UpdateOp : SegOp {
    Item item;
    UpdateOp(qint32 index, const Item& item) : SegOp(Update, index), item(item) {}
    ~UpdateOp() override;
};

struct InsertOp : SegOp {
    Item item;
    InsertOp(qint32 index, const Item& item) : SegOp(Insert, index), item(item) {}
    ~InsertOp() override;
};

struct DeleteOp : SegOp {
    explicit DeleteOp(qint32 index) : SegOp(Delete, index) {}
    ~DeleteOp() override;
};

// One member-list update of a guild. Owns its ops.
struct Package {
    FlakeId id;
    TableId table;
    QVarLengthArray<GroupDecl, 8> groups;
    QVarLengthArray<SegOp*, 2> ops;

    Package(FlakeId id, TableId table) : id(id), table(table) {}
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    template <typename T, typename... Args>
    T* createOp(Args&&... args)
    {
        T* op = new T(std::forward<Args>(args)...);
        ops.append(op);
        return op;
    }
};

// Reduces one channel's ranges to at most three chunks, chunk 0 first.
DisSegsNormalized normalize(const DisClientChanSegs& segs);
// The reduced list of a guild, sorted by channel id.
QVector<DisSegsNormalized> normalizeAll(const QVector<DisClientChanSegs>& segs);

// The op 14 message for one guild.
QJsonObject subscriptionMessage(FlakeId guildId, const QVector<DisSegsNormalized>& channels, bool first);

// A session's subscription state and its pacing. Lives on the GUI thread.
struct SegState {
    QVector<FlakeId> dirtyGuilds;
    QSet<FlakeId> subscribedGuilds;
    QHash<FlakeId, QVector<DisSegsNormalized>> segsByGuild;

    // Stores the guild's new list; false when it equals the stored one.
    bool update(FlakeId guildId, const QVector<DisClientChanSegs>& segs);
    // Takes the oldest dirty guild with a list; false when there is none.
    bool takeNext(FlakeId* guildId, QVector<DisSegsNormalized>* channels, bool* first);
    void clear();
};

// Sends the oldest dirty guild through `post` unless `segTimer` (single-shot,
// 250 ms) is running, and starts the timer; its timeout should call this again.
using SubscriptionPost = std::function<void(FlakeId guildId, const QVector<DisSegsNormalized>& channels, bool first)>;
void tryUpdateDirty(SegState* state, QTimer* segTimer, const SubscriptionPost& post);

// Processing of one GUILD_MEMBER_LIST_UPDATE on the worker thread. Members
// are written through `writeMember` inside one transaction on `db`. On success
// both results are set; on a failure the reasons go to the debug output and
// both stay null. A list other than "everyone" yields nothing, silently.
struct UpdateResult {
    QSharedPointer<Package> package;
    QSharedPointer<DisChanges> changes;
};
using MemberWriter = std::function<void(FlakeId guildId, Dread::VMap member)>;
UpdateResult processMemberListUpdate(const Dread::Ctx* ctx, Dread::VMap d, sqlite3* db,
    const MemberWriter& writeMember);

} // namespace DisSeg

namespace DisClientImpl {
// GUILD_MEMBER_LIST_UPDATE on the worker thread: members into the store, then
// the change set and the package posted to the session, in that order.
void handleGuildMemberListUpdate(DisSessionWorker* worker, const Dread::Ctx* ctx, Dread::VMap d);
}

Q_DECLARE_METATYPE(DisClientChanSegs)
Q_DECLARE_METATYPE(DisSegsNormalized)

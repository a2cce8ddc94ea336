/*
 * Turns the row ranges that views show into per-guild subscriptions of 100-row chunks, and parses
 * the member-list updates that come back into packages of ops. On the way out, SegState::update
 * reduces and stores a guild's list and queues the guild, and tryUpdateDirty posts one queued
 * guild per timer period. On the way in, processMemberListUpdate reads the groups, then runs each
 * op through readOp inside one transaction, handing members to a writer callback as they are met.
 * A malformed op or group throws Fail, which drops the whole package.
 */
#include "discord/client/DisSeg.h"

#include "core/MoxSql.h"

#include <algorithm>
#include <QtCore/QDebug>
#include <QtCore/QJsonArray>
#include <QtCore/QTimer>

namespace DisSeg {

// The base destructor has to be virtual: Package deletes its ops through SegOp pointers, and a
// SyncOp's item vector would not be released otherwise.
SegOp::~SegOp() = default;
SyncOp::~SyncOp() = default;
UpdateOp::~UpdateOp() = default;
InsertOp::~InsertOp() = default;
DeleteOp::~DeleteOp() = default;

// Pointers returned by createOp die here, so none may be kept beyond the package.
Package::~Package()
{
    for (SegOp* op : ops)
        delete op;
}

DisSegsNormalized normalize(const DisClientChanSegs& segs)
{
    DisSegsNormalized out;
    out.channelId = segs.channelId;
    QVarLengthArray<qint32, 24> chunks;
    // Chunk 0 goes in before the ranges are looked at, so a channel with no usable range still
    // subscribes to its first 100 rows.
    chunks.append(0);
    for (const auto& r : segs.ranges) {
        if (r.first > r.second)
            continue;
        const qint32 a = r.first / 100;
        const qint32 b = r.second / 100;
        // Bounds the loop below. A range touching more than 21 chunks is dropped whole, not
        // trimmed: 0 to 2099 passes (20 - 0), 0 to 2100 does not.
        if (qint64(b) - qint64(a) > 20)
            continue;
        for (qint32 c = a; c <= b; ++c) {
            if (!chunks.contains(c))
                chunks.append(c);
        }
    }
    // Ranges may come in any order, so sorting has to precede the cut to three, which keeps the
    // lowest chunks. Example: 150 to 420 gives chunks 1 to 4, with chunk 0 that makes five, and 0,
    // 1 and 2 remain.
    std::sort(chunks.begin(), chunks.end());
    for (int i = 0; i < chunks.size() && i < 3; ++i)
        out.chunks.append(chunks[i]);
    return out;
}

QVector<DisSegsNormalized> normalizeAll(const QVector<DisClientChanSegs>& segs)
{
    QVector<DisSegsNormalized> out;
    out.reserve(segs.size());
    for (const DisClientChanSegs& s : segs)
        out.append(normalize(s));
    // Sorting makes the order in which the views listed their channels irrelevant to the equality
    // test in SegState::update; without it a mere reordering would cause another post.
    std::stable_sort(out.begin(), out.end(), [](const DisSegsNormalized& a, const DisSegsNormalized& b) {
        return a.channelId.value() < b.channelId.value();
    });
    return out;
}

QJsonObject subscriptionMessage(FlakeId guildId, const QVector<DisSegsNormalized>& channels, bool first)
{
    QJsonObject chans;
    for (const DisSegsNormalized& c : channels) {
        QJsonArray ranges;
        // Chunk numbers become inclusive row ranges again: chunk 2 is sent as [200, 299].
        for (qint32 chunk : c.chunks)
            ranges.append(QJsonArray{chunk * 100, chunk * 100 + 99});
        chans.insert(c.channelId.toString(), ranges);
    }
    QJsonObject d;
    d.insert(QStringLiteral("guild_id"), guildId.toString());
    if (first) {
        d.insert(QStringLiteral("typing"), true);
        d.insert(QStringLiteral("activities"), true);
    }
    d.insert(QStringLiteral("channels"), chans);
    QJsonObject msg;
    msg.insert(QStringLiteral("op"), 14);
    msg.insert(QStringLiteral("d"), d);
    return msg;
}

// A guild without a stored list counts as changed, even when the new list is empty.
bool SegState::update(FlakeId guildId, const QVector<DisClientChanSegs>& segs)
{
    QVector<DisSegsNormalized> list = normalizeAll(segs);
    const auto it = segsByGuild.constFind(guildId);
    if (it != segsByGuild.constEnd() && *it == list)
        return false;
    segsByGuild.insert(guildId, std::move(list));
    // A guild changed again while queued keeps its place and is sent once, with the latest list,
    // because takeNext reads the list only when the guild's turn comes.
    if (!dirtyGuilds.contains(guildId))
        dirtyGuilds.append(guildId);
    return true;
}

// The outputs are written only when it returns true.
bool SegState::takeNext(FlakeId* guildId, QVector<DisSegsNormalized>* channels, bool* first)
{
    if (dirtyGuilds.isEmpty())
        return false;
    const FlakeId g = dirtyGuilds.takeFirst();
    const auto it = segsByGuild.constFind(g);
    if (it == segsByGuild.constEnd())
        return false;
    *first = !subscribedGuilds.contains(g);
    // Marked when taken, not when the post succeeds, so `first` is true once per guild until
    // clear().
    if (*first)
        subscribedGuilds.insert(g);
    *guildId = g;
    *channels = *it;
    return true;
}

// Forgetting all three together makes the next update of a guild count as new even with an
// unchanged list, and its next message go out as a first one.
void SegState::clear()
{
    dirtyGuilds.clear();
    subscribedGuilds.clear();
    segsByGuild.clear();
}

void tryUpdateDirty(SegState* state, QTimer* segTimer, const SubscriptionPost& post)
{
    if (segTimer->isActive() || state->dirtyGuilds.isEmpty())
        return;
    // Started before posting, so a nested call from `post` returns at once. With three guilds
    // dirtied together, and the timeout calling back here, posts leave at about 0, 250 and 500 ms;
    // once the queue is empty the timer is not started again.
    segTimer->start(250);
    FlakeId guildId;
    QVector<DisSegsNormalized> channels;
    bool first = false;
    if (state->takeNext(&guildId, &channels, &first))
        post(guildId, channels, first);
}

namespace {

// Thrown by readRange, readOp and the group loop, and caught in processMemberListUpdate. It keeps
// only a pointer, so the reason must be a string literal or live as long.
struct Fail {
    const char* reason;
};

// Accepts null, so a findVal result can be passed straight in; an absent value and one that does
// not convert both give false.
bool readInt(const Dread::Val* v, int* out)
{
    return v && Dread::as(v, out);
}

// The count is stored before the id is checked, so `out` may be half filled on false and must not
// be used then.
bool readGroupDecl(const Dread::Ctx* ctx, Dread::VMap m, GroupDecl* out)
{
    if (!readInt(Dread::findVal(ctx, m, "count"), &out->count))
        return false;
    const Dread::Val* id = Dread::findVal(ctx, m, "id");
    if (!id)
        return false;
    if (id->type == Dread::TString) {
        const QByteArray s(id->str.data, id->str.length);
        out->roleId = FlakeId();
        if (s == "online") {
            out->kind = 1;
            return true;
        }
        if (s == "offline") {
            out->kind = 2;
            return true;
        }
        // Role groups name their role by a decimal id string; other words are bad.
    }
    FlakeId role;
    if (!Dread::as(id, &role))
        return false;
    out->kind = 0;
    out->roleId = role;
    return true;
}

// Holds the writer by reference and the change set by plain pointer; both must outlive it.
struct ItemReader {
    const Dread::Ctx* ctx;
    FlakeId guildId;
    const MemberWriter& writeMember;
    DisChanges* changes;

    // A map with a "member" entry is taken as a member even if it also has a "group". `kind` and
    // the matching union field are set together, since readOp reuses one Item for a whole SYNC
    // list and a stale kind would select the wrong field.
    bool read(Dread::VMap m, Item* out)
    {
        Dread::VMap member;
        if (Dread::find(ctx, m, "member", &member)) {
            writeMember(guildId, member);
            Dread::VMap user;
            FlakeId userId;
            if (!Dread::find(ctx, member, "user", &user) || !Dread::find(ctx, user, "id", &userId))
                return false;
            DisChange::Item* c = DisChange::addChange(changes, DisChange::GuildMemberUpdated);
            if (c) {
                c->id0 = guildId;
                c->id1 = userId;
            }
            out->kind = 1;
            out->userId = userId;
            return true;
        }
        Dread::VMap group;
        if (!Dread::find(ctx, m, "group", &group))
            return false;
        GroupDecl g;
        if (!readGroupDecl(ctx, group, &g))
            return false;
        out->kind = 0;
        out->group = g;
        return true;
    }
};

// Accepts the pair either as a list of two numbers or as a two-byte string with one number per
// byte.
void readRange(const Dread::Ctx* ctx, const Dread::Val* range, int* first, int* last)
{
    if (range->type == Dread::TString) {
        if (range->str.length != 2)
            throw Fail{"Sync range string is not length 2"};
        *first = static_cast<unsigned char>(range->str.data[0]);
        *last = static_cast<unsigned char>(range->str.data[1]);
        return;
    }
    if (range->type == Dread::TList) {
        if (range->list.count != 2)
            throw Fail{"Sync range list is not count of 2"};
        int* outs[2] = {first, last};
        for (quint32 i = 0; i < 2; ++i) {
            const Dread::Val* e = Dread::listItem(ctx, range->list, i);
            if (e->type == Dread::TUint8)
                *outs[i] = e->u8;
            else if (e->type == Dread::TInt32)
                *outs[i] = e->i32;
            else
                throw Fail{"Sync range list element is not uint8 or int32"};
        }
        return;
    }
    throw Fail{"Sync range is not string or list"};
}

void readOp(const Dread::Ctx* ctx, Dread::VMap op, Package* pkg, ItemReader& items)
{
    Dread::VString name;
    if (!Dread::find(ctx, op, "op", &name))
        throw Fail{"Op string not found"};
    const QByteArray n(name.data, name.length);
    int index = 0;
    Dread::VMap itemMap;
    Item item;
    if (n == "INSERT") {
        if (!readInt(Dread::findVal(ctx, op, "index"), &index))
            throw Fail{"Missing index for Insert op"};
        if (!Dread::find(ctx, op, "item", &itemMap))
            throw Fail{"Missing item for Insert op"};
        if (!items.read(itemMap, &item))
            throw Fail{"Invalid item for Insert opt"};
        pkg->createOp<InsertOp>(index, item);
    } else if (n == "DELETE") {
        if (!readInt(Dread::findVal(ctx, op, "index"), &index))
            throw Fail{"Missing index for Delete op"};
        pkg->createOp<DeleteOp>(index);
    } else if (n == "UPDATE") {
        if (!readInt(Dread::findVal(ctx, op, "index"), &index))
            throw Fail{"Missing index for Update op"};
        if (!Dread::find(ctx, op, "item", &itemMap))
            throw Fail{"Missing item for Update op"};
        if (!items.read(itemMap, &item))
            throw Fail{"Invalid item for Update op"};
        pkg->createOp<UpdateOp>(index, item);
    } else if (n == "SYNC") {
        const Dread::Val* range = Dread::findVal(ctx, op, "range");
        if (!range)
            throw Fail{"Range not found"};
        const Dread::Val* list = Dread::findVal(ctx, op, "items");
        if (!list)
            throw Fail{"Items not found"};
        // Returns before the range is parsed, so no SyncOp is added.
        if (list->type == Dread::TNil)
            return; // an empty chunk
        if (list->type != Dread::TList)
            throw Fail{"Items is not a list or nil"};
        int first = 0, last = 0;
        readRange(ctx, range, &first, &last);
        const int chunk = first / 100;
        // A SyncOp stands for one chunk, so both ends must fall in the same one: 100 to 199 gives
        // 1 and 1, while 0 to 100 gives 0 and 1 and is refused.
        if (chunk != last / 100)
            throw Fail{"Range is not same chunk index"};
        if (chunk < 0)
            throw Fail{"Range chunk index is negative"};
        // Here `index` holds a chunk number, not the message's index as in the other ops. The
        // package owns the op already, so a throw while its items are read does not leak it.
        SyncOp* sync = pkg->createOp<SyncOp>(chunk);
        for (quint32 i = 0; i < list->list.count; ++i) {
            Dread::VMap m;
            if (!Dread::as(Dread::listItem(ctx, list->list, i), &m))
                throw Fail{"Sync list item is not a map"};
            if (!items.read(m, &item))
                throw Fail{"Sync item is invalid"};
            sync->items.append(item);
        }
    } else {
        throw Fail{"Unrecognized op type"};
    }
}

} // namespace

UpdateResult processMemberListUpdate(const Dread::Ctx* ctx, Dread::VMap d, sqlite3* db, const MemberWriter& writeMember)
{
    UpdateResult result;
    FlakeId guildId;
    Dread::VString listId;
    Dread::VList groups, ops;
    if (!Dread::find(ctx, d, "guild_id", &guildId) || !Dread::find(ctx, d, "id", &listId)
        || !Dread::find(ctx, d, "groups", &groups) || !Dread::find(ctx, d, "ops", &ops))
        return result;
    if (QByteArray(listId.data, listId.length) != "everyone")
        return result;

    auto pkg = QSharedPointer<Package>::create(guildId, MemberListTable);
    auto changes = QSharedPointer<DisChanges>::create();
    ItemReader items{ctx, guildId, writeMember, changes.data()};
    bool inTransaction = false;
    try {
        // Groups are read before the transaction opens, so a bad one fails with nothing written.
        for (quint32 i = 0; i < groups.count; ++i) {
            Dread::VMap m;
            if (!Dread::as(Dread::listItem(ctx, groups, i), &m))
                throw Fail{"Group list item is not a map"};
            GroupDecl g;
            if (!readGroupDecl(ctx, m, &g))
                throw Fail{"Bad group decl in groups"};
            pkg->groups.append(g);
        }
        MoxSql::beginTransaction(db);
        inTransaction = true;
        for (quint32 i = 0; i < ops.count; ++i) {
            Dread::VMap op;
            // An entry that is not a map is skipped, whereas a map that readOp cannot parse
            // discards the update.
            if (!Dread::as(Dread::listItem(ctx, ops, i), &op))
                continue;
            readOp(ctx, op, pkg.data(), items);
        }
        MoxSql::endTransaction(db);
    } catch (const Fail& f) {
        qDebug().noquote() << f.reason;
        // What earlier ops wrote stays committed.
        if (inTransaction)
            MoxSql::endTransaction(db);
        qDebug().noquote() << "Discarding weird guild member list update";
        return result;
    }
    // Set only after every op has been read, so a caller gets both pointers or neither.
    result.package = pkg;
    result.changes = changes;
    return result;
}

} // namespace DisSeg

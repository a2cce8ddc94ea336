/*
 * Presents a guild's text channels, voice channels and categories as a tree read from three SQL
 * tables, and turns drags and renames into requests to the client. Edits don't touch the tree: it
 * changes when the client reports changes and reload() runs, which first puts the wanted rows in
 * place by matching, moving or inserting, then trims what is left behind. Each item is owned by
 * its directory and also listed in an index by id, and both have to change together. Drops are
 * worked out by numbering the whole tree as it would be and comparing that with the current and
 * stored order.
 */
#include "discord/guild/DisGuildChannelsTreeModel.h"

#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisUtils.h"
#include "discord/guild/DisGuildChanNameValidators.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QMimeData>
#include <QtCore/QtEndian>
#include <QtWidgets/QLineEdit>

using namespace DisGuildChannelsTreeModelImpl;

namespace DisGuildChannelsTreeModelImpl {

const char ChannelIdListType[] = "application/x-channelidlist";

Item_Channel::~Item_Channel() = default;

// A category owns its children, so deleting one frees everything below it.
Item_Category::~Item_Category()
{
    qDeleteAll(children);
}

// Layout: a big-endian 32-bit count, then 64 bits per id. Two ids make 4 + 2 * 8 = 20 bytes.
QByteArray writeChannelIdList(const QVector<FlakeId>& ids)
{
    QByteArray out(int(sizeof(quint32) + sizeof(quint64) * size_t(ids.size())), Qt::Uninitialized);
    uchar* p = reinterpret_cast<uchar*>(out.data());
    qToBigEndian(quint32(ids.size()), p);
    p += sizeof(quint32);
    for (FlakeId id : ids) {
        qToBigEndian(id.value(), p);
        p += sizeof(quint64);
    }
    return out;
}

// Clears ids first, so they are empty on failure too. A payload of 20 bytes has to carry a count
// of 2, as 2 * 8 = 20 - 4; four bytes with a count of 0 are a readable empty list.
bool readChannelIdList(const QByteArray& bytes, QVector<FlakeId>* ids)
{
    ids->clear();
    if (size_t(bytes.size()) < sizeof(quint32))
        return false;
    const uchar* p = reinterpret_cast<const uchar*>(bytes.constData());
    const quint32 count = qFromBigEndian<quint32>(p);
    // The count comes with the data: believe it only as far as the bytes go.
    if (quint64(count) * sizeof(quint64) != quint64(bytes.size()) - sizeof(quint32))
        return false;
    p += sizeof(quint32);
    ids->reserve(int(count));
    for (quint32 i = 0; i < count; ++i, p += sizeof(quint64))
        ids->append(FlakeId(qFromBigEndian<quint64>(p)));
    return true;
}

struct Priv {
    FlakeId ownUserId;
    FlakeId guildId;
    QHash<FlakeId, Item_Channel*> index;
    // One per ItemType value, in that order; they stay null when the cache has no connection.
    MoxStmt statements[3];
    QVector<Item_Channel*> topLevel;
    QStringList mimeTypes{QString::fromLatin1(ChannelIdListType)};
    bool canManage = false;
    // Bumped for each marking pass; an item belongs to a pass when its own stamp equals it, so old
    // marks needn't be cleared. Mutable because the const drop checks use it too.
    mutable quint32 stamp = 0;

    // Within one reload.
    int topKeptRows = 0;
    QVector<Item_Category*> newCategories;
    // Row operations since the current tree was last numbered.
    bool treeNumbered = false;

    ~Priv() { qDeleteAll(topLevel); }
};

} // namespace DisGuildChannelsTreeModelImpl

namespace {

// The position in this array is the item type of the rows found. Rows come back ordered by
// position within a kind; the order of kinds follows from running the queries one after the other.
const char* const StatementSql[3] = {
    "select id, position from guild_channel "
    "where guild_id = ? "
    "and parent_id = ? "
    "and deleted = 0 "
    "order by position",
    "select id, position from guild_voice_channel "
    "where guild_id = ? "
    "and parent_id = ? "
    "and deleted = 0 "
    "order by position",
    "select id, position from guild_channel_category "
    "where guild_id = ? "
    "and parent_id = ? "
    "and deleted = 0 "
    "order by position",
};

constexpr Orvo::Type KindIcons[3] = {70, 162, 73};

Item_Channel* newItem(ItemType type, FlakeId id)
{
    switch (type) {
    case TextChannel:
        return new Item_TextChannel(id);
    case VoiceChannel:
        return new Item_VoiceChannel(id);
    case Category:
        break;
    }
    return new Item_Category(id);
}

FlakeId idOf(const Item_Category* dir)
{
    return dir ? dir->id : FlakeId();
}

} // namespace

DisGuildChannelsTreeModel::DisGuildChannelsTreeModel(QObject* parent) : QAbstractItemModel(parent), d(new Priv)
{
    if (sqlite3* db = DisCache::connection()) {
        for (int kind = 0; kind < 3; ++kind)
            d->statements[kind] = MoxStmt(db, StatementSql[kind]);
    }
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, &DisGuildChannelsTreeModel::disChanges);
}

DisGuildChannelsTreeModel::~DisGuildChannelsTreeModel() = default;

FlakeId DisGuildChannelsTreeModel::guildId() const
{
    return d->guildId;
}

FlakeId DisGuildChannelsTreeModel::ownUserId() const
{
    return d->ownUserId;
}

void DisGuildChannelsTreeModel::setGuildId(FlakeId guild)
{
    if (guild == d->guildId)
        return;
    // The old guild's rows aren't cleared first: reload() inserts the new ones ahead of them and
    // trims the rest.
    d->guildId = guild;
    reload();
}

void DisGuildChannelsTreeModel::setOwnUserId(FlakeId user)
{
    if (user == d->ownUserId)
        return;
    d->ownUserId = user;
    reload();
}

QModelIndex DisGuildChannelsTreeModel::indexOfChannel(FlakeId channel) const
{
    return indexOfItem(d->index.value(channel));
}

FlakeId DisGuildChannelsTreeModel::channelOfIndex(const QModelIndex& index) const
{
    if (!index.isValid())
        return FlakeId();
    return static_cast<Item*>(index.internalPointer())->id;
}

FlakeId DisGuildChannelsTreeModel::parentOfChannel(FlakeId channel) const
{
    const Item* item = d->index.value(channel);
    return item ? idOf(item->parent) : FlakeId();
}

QModelIndex DisGuildChannelsTreeModel::indexOfItem(Item* item) const
{
    if (!item)
        return QModelIndex();
    // The row isn't stored but searched for among the siblings, so it stays right after inserts
    // and moves, at a cost linear in their number.
    const int row = childrenOf(item->parent).indexOf(item);
    return row < 0 ? QModelIndex() : createIndex(row, 0, item);
}

QModelIndex DisGuildChannelsTreeModel::indexOfDirectory(Dir* dir) const
{
    return indexOfItem(dir);
}

QVector<DisGuildChannelsTreeModel::Item*>& DisGuildChannelsTreeModel::childrenOf(Dir* dir) const
{
    return dir ? dir->children : d->topLevel;
}

QModelIndex DisGuildChannelsTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    Dir* dir = nullptr;
    if (parent.isValid()) {
        Item* item = static_cast<Item*>(parent.internalPointer());
        if (item->type != Category)
            return QModelIndex();
        dir = static_cast<Dir*>(item);
    }
    const QVector<Item*>& children = childrenOf(dir);
    if (row < 0 || row >= children.size() || column < 0)
        return QModelIndex();
    return createIndex(row, column, children[row]);
}

QModelIndex DisGuildChannelsTreeModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    return indexOfDirectory(static_cast<Item*>(index.internalPointer())->parent);
}

int DisGuildChannelsTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return d->topLevel.size();
    const Item* item = static_cast<Item*>(parent.internalPointer());
    return item->type == Category ? static_cast<const Dir*>(item)->children.size() : 0;
}

int DisGuildChannelsTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant DisGuildChannelsTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const Item* item = static_cast<Item*>(index.internalPointer());
    // Names are read from the cache on each call and not kept in the items, so a rename needs just
    // a dataChanged for its row. The editor gets the channel name, while the view shows the
    // display name.
    switch (role) {
    case Qt::DisplayRole:
        return DisCache::guildChannelDisplayName(item->id);
    case Qt::EditRole:
        return DisUtils::guildChannelName(item->id);
    case Qt::DecorationRole:
        return MoxGuiIcons::qiconOfShape(KindIcons[item->type]);
    default:
        return QVariant();
    }
}

bool DisGuildChannelsTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || d->ownUserId.isNull() || !index.isValid() || !g_disClient)
        return false;
    const QString name = value.toString();
    if (name.isEmpty())
        return false;
    // The true returned below means the request was made. The row shows the new name once the
    // change is reported back.
    g_disClient->modifyGuildChannel(d->ownUserId, channelOfIndex(index), &name, nullptr, nullptr, nullptr, nullptr);
    return true;
}

QStringList DisGuildChannelsTreeModel::mimeTypes() const
{
    return d->mimeTypes;
}

QMimeData* DisGuildChannelsTreeModel::mimeData(const QModelIndexList& indexes) const
{
    QVector<FlakeId> ids;
    for (const QModelIndex& i : indexes) {
        if (i.isValid())
            ids.append(channelOfIndex(i));
    }
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(ChannelIdListType), writeChannelIdList(ids));
    return data;
}

// Shared by canDropMimeData, dropMimeData and dropModifications, so that the feedback while
// dragging and the drop itself follow the same rules. content and target are filled only past the
// first checks; the result tells whether they may be used.
bool DisGuildChannelsTreeModel::weighDrop(const QMimeData* data, int row, const QModelIndex& parent,
    DragContent* content, DropTarget* target) const
{
    if (!d->canManage || !data || !data->hasFormat(QString::fromLatin1(ChannelIdListType)))
        return false;
    if (row == -1 && !parent.isValid())
        return false;
    *content = dragContent(data);
    *target = dropTarget(*content, row, parent);
    return target->valid;
}

bool DisGuildChannelsTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
    const QModelIndex& parent) const
{
    DragContent content;
    DropTarget target;
    return weighDrop(data, row, parent, &content, &target);
}

bool DisGuildChannelsTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
    const QModelIndex& parent)
{
    DragContent content;
    DropTarget target;
    if (!weighDrop(data, row, parent, &content, &target))
        return false;
    const QVector<DisGuildChannelPositionModification> mods = modifications(target, content.items);
    if (!mods.isEmpty() && !d->ownUserId.isNull() && !d->guildId.isNull() && g_disClient)
        g_disClient->modifyGuildChannelPositions(d->ownUserId, d->guildId, mods);
    // An accepted drop that changes nothing also counts as handled. The rows stay where they are
    // until the reported changes trigger a reload.
    return true;
}

QVector<DisGuildChannelPositionModification> DisGuildChannelsTreeModel::dropModifications(const QMimeData* data,
    int row, const QModelIndex& parent) const
{
    DragContent content;
    DropTarget target;
    if (!weighDrop(data, row, parent, &content, &target))
        return {};
    return modifications(target, content.items);
}

Qt::DropActions DisGuildChannelsTreeModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

Qt::ItemFlags DisGuildChannelsTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return d->canManage ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
    const Item* item = static_cast<Item*>(index.internalPointer());
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (d->canManage)
        f |= Qt::ItemIsDragEnabled;
    // Renaming goes by the right on this channel, while dragging above goes by the guild-wide one.
    if (!d->ownUserId.isNull() && DisCache::userCanManageGuildChannel(d->ownUserId, item->id))
        f |= Qt::ItemIsEditable;
    if (item->type == Category) {
        if (d->canManage)
            f |= Qt::ItemIsDropEnabled;
    } else {
        f |= Qt::ItemNeverHasChildren;
    }
    return f;
}

bool DisGuildChannelsTreeModel::recomputeCanManage()
{
    const bool canManage = !d->ownUserId.isNull() && !d->guildId.isNull()
        && DisCache::userCanManageGuildChannels(d->ownUserId, d->guildId);
    if (canManage == d->canManage)
        return false;
    d->canManage = canManage;
    return true;
}

// Every row's flags may have changed; views repaint them all. One range per
// directory: a range of two invalid indexes breaks the model contract that
// proxies and testers rely on.
void DisGuildChannelsTreeModel::repaintAll()
{
    if (d->topLevel.isEmpty())
        return;
    emit dataChanged(createIndex(0, 0, d->topLevel.first()),
        createIndex(d->topLevel.size() - 1, 0, d->topLevel.last()));
    for (Item* item : qAsConst(d->topLevel)) {
        if (item->type != Category)
            continue;
        const QVector<Item*>& children = static_cast<Dir*>(item)->children;
        if (!children.isEmpty())
            emit dataChanged(createIndex(0, 0, children.first()), createIndex(children.size() - 1, 0, children.last()));
    }
}

void DisGuildChannelsTreeModel::reload()
{
    // The right can go with a member or role change as well as with the ids.
    if (recomputeCanManage())
        repaintAll();
    d->newCategories.clear();
    if (d->guildId.isNull() || d->statements[0].isNull()) {
        // No guild, no rows.
        d->topKeptRows = 0;
        trimDirectory(nullptr);
        return;
    }
    // The two passes can't be merged: an item left behind in one directory may be claimed by
    // another one refreshed later, and trimming early would delete it instead of moving it.
    refreshDirectory(nullptr);
    trimDirectory(nullptr);
    if (d->newCategories.isEmpty())
        return;
    // Indexes made now, after every row operation of this reload.
    QVector<QModelIndex> added;
    added.reserve(d->newCategories.size());
    for (Dir* cat : qAsConst(d->newCategories))
        added.append(indexOfItem(cat));
    d->newCategories.clear();
    emit expandableIndicesAdded(added);
}

// Brings a directory's rows in line with the store by walking both in step, count being the next
// row to settle. A matching row stays, a known item is moved up to it, an unknown one is inserted.
// With rows A, B, C and stored order C, A, B, the item C moves from row 2 to 0, after which A and
// B match. Surplus rows collect at the end for trimDirectory.
void DisGuildChannelsTreeModel::refreshDirectory(Dir* dir)
{
    const FlakeId parentId = idOf(dir);
    QVector<Item*>& children = childrenOf(dir);
    const QVector<Item*>& kept = children;
    int count = 0;
    for (int kind = 0; kind < 3; ++kind) {
        MoxStmt& st = d->statements[kind];
        st.bind(1, d->guildId);
        st.bind(2, parentId);
        while (st.step()) {
            const FlakeId id = st.colFlake(0);
            const int position = st.colInt(1);
            if (count < kept.size() && kept.at(count)->id == id) {
                if (kept.at(count)->type != kind)
                    break;
                kept.at(count)->storedPosition = position;
                ++count;
                continue;
            }
            if (Item* item = d->index.value(id)) {
                if (item->type != kind)
                    break;
                // The source may be this same directory. Rows before count are settled and the row
                // at count has just been ruled out, so fromRow is then greater than count and the
                // move is one beginMoveRows accepts.
                QVector<Item*>& from = childrenOf(item->parent);
                const int fromRow = from.indexOf(item);
                d->treeNumbered = false;
                // Moving keeps persistent indexes alive, and with them selection and expansion,
                // where a removal and a new insert would lose them. Both parent indexes are
                // computed before the vectors change.
                beginMoveRows(indexOfDirectory(item->parent), fromRow, fromRow, indexOfDirectory(dir), count);
                from.remove(fromRow);
                children.insert(count, item);
                item->parent = dir;
                endMoveRows();
                item->storedPosition = position;
                ++count;
                continue;
            }
            Item* item = newItem(ItemType(kind), id);
            item->parent = dir;
            item->storedPosition = position;
            d->treeNumbered = false;
            beginInsertRows(indexOfDirectory(dir), count, count);
            children.insert(count, item);
            d->index.insert(id, item);
            endInsertRows();
            if (kind == Category)
                d->newCategories.append(static_cast<Dir*>(item));
            ++count;
        }
        // The child directories below reuse these statements with another parent, so each is reset
        // before the recursion starts.
        st.reset();
    }
    (dir ? dir->keptRows : d->topKeptRows) = count;
    for (int row = 0; row < count; ++row) {
        if (kept.at(row)->type == Category)
            refreshDirectory(static_cast<Dir*>(kept.at(row)));
    }
}

// Needs the keptRows a refresh has just set, or zero for the top level when there is no guild.
// Rows go from the end, so the numbers of the remaining ones don't shift.
void DisGuildChannelsTreeModel::trimDirectory(Dir* dir)
{
    const QModelIndex dirIndex = indexOfDirectory(dir);
    QVector<Item*>& children = childrenOf(dir);
    const int kept = dir ? dir->keptRows : d->topKeptRows;
    while (children.size() > kept) {
        const int row = children.size() - 1;
        Item* item = children[row];
        d->treeNumbered = false;
        beginRemoveRows(dirIndex, row, row);
        children.remove(row);
        d->index.remove(item->id);
        if (item->type == Category) {
            // Deleting the category deletes its children, so their entries leave the index while
            // the ids can still be read.
            for (Item* child : qAsConst(static_cast<Dir*>(item)->children))
                d->index.remove(child->id);
        }
        delete item;
        endRemoveRows();
    }
    for (Item* child : qAsConst(children)) {
        if (child->type == Category)
            trimDirectory(static_cast<Dir*>(child));
    }
}

void DisGuildChannelsTreeModel::disChanges(const DisChanges& changes)
{
    if (d->guildId.isNull())
        return;
    if (changes.overflowed()) {
        // Rows that stay in place get no signal from reload(), and after an overflow it isn't
        // known which names changed, so all rows are repainted here.
        if (recomputeCanManage() || !d->topLevel.isEmpty())
            repaintAll();
        reload();
        return;
    }
    bool relevant = false;
    for (const DisChange::Item& item : DisChange::allItems(&changes)) {
        switch (item.type) {
        case DisChange::GuildChanged:
            relevant |= item.id0 == d->guildId;
            break;
        case DisChange::ChannelChanged:
            // A known channel is repainted at once for its name; the reload that follows handles a
            // new position, parent or deletion.
            if (Item* known = d->index.value(item.id0)) {
                const QModelIndex i = indexOfItem(known);
                emit dataChanged(i, i);
                relevant = true;
            } else {
                // The store names the guild it just wrote the channel in.
                const FlakeId guild = item.id1.isNull() ? DisCache::guildIdOfChannel(item.id0) : item.id1;
                relevant |= guild == d->guildId;
            }
            break;
        case DisChange::GuildMemberAdded:
        case DisChange::GuildMemberUpdated:
        case DisChange::GuildMemberRemoved:
            relevant |= !d->ownUserId.isNull() && item.id0 == d->guildId && item.id1 == d->ownUserId;
            break;
        case DisChange::RoleCreated:
        case DisChange::RoleUpdated:
        case DisChange::RoleDeleted:
            relevant |= item.id0 == d->guildId;
            break;
        default:
            break;
        }
    }
    if (relevant)
        reload();
}

// Turns the payload back into items of this tree. Ids without a row here, such as those of another
// guild, are dropped, and repeats are skipped by the stamp: 5, 5, 7 gives 5 and 7 in that order.
DragContent DisGuildChannelsTreeModel::dragContent(const QMimeData* data) const
{
    DragContent content;
    QVector<FlakeId> ids;
    if (!readChannelIdList(data->data(QString::fromLatin1(ChannelIdListType)), &ids))
        return content;
    content.readable = true;
    const quint32 stamp = ++d->stamp;
    for (FlakeId id : qAsConst(ids)) {
        Item* item = d->index.value(id);
        if (!item || item->dragStamp == stamp)
            continue;
        item->dragStamp = stamp;
        content.items.append(item);
        content.hasText |= item->type == TextChannel;
        content.hasVoice |= item->type == VoiceChannel;
        content.hasCategories |= item->type == Category;
    }
    return content;
}

// Checks a drop against the rule that text channels come before voice channels and those before
// categories. With top-level rows text, voice, category, a voice channel may land at row 1 or 2:
// row 0 would put it above text and row 3 below a category.
DropTarget DisGuildChannelsTreeModel::dropTarget(const DragContent& c, int row, const QModelIndex& parent) const
{
    DropTarget t;
    if (!c.readable || (row == -1 && !parent.isValid()))
        return t;
    if (c.hasCategories && (c.hasText || c.hasVoice))
        return t;
    Dir* dir = nullptr;
    if (parent.isValid()) {
        Item* item = static_cast<Item*>(parent.internalPointer());
        if (item->type != Category)
            return t;
        dir = static_cast<Dir*>(item);
    }
    const QVector<Item*>& children = childrenOf(dir);
    const int n = children.size();
    // Either neighbour is null at an edge, and both are null for row -1, a drop on the category
    // itself; the checks on neighbours then pass.
    const Item* above = row >= 1 && row <= n ? children[row - 1] : nullptr;
    const Item* below = row >= 0 && row < n ? children[row] : nullptr;
    const bool textRefused = c.hasText && above && above->type != TextChannel;
    // A category takes no categories. A mixed text and voice drag can be accepted here, to be
    // sorted in by kind, but is refused at the top level, where one row couldn't suit both kinds.
    if (dir) {
        if (c.hasCategories || textRefused)
            return t;
    } else {
        if ((c.hasText && c.hasVoice) || textRefused || (c.hasCategories && below && below->type != Category))
            return t;
    }
    if (c.hasVoice && ((above && above->type == Category) || (below && below->type == TextChannel)))
        return t;
    t.valid = true;
    t.directory = dir;
    if (c.hasText && c.hasVoice)
        t.row = -1;
    else
        t.row = row > n ? n : row; // past the end appends
    return t;
}

void DisGuildChannelsTreeModel::numberPositions(const DropTarget& target, const QVector<Item*>& dragged,
    quint32 stamp) const
{
    // The dragged items are marked so that their own directories skip them.
    for (Item* item : dragged)
        item->dragStamp = stamp;
    // One counter per kind runs through the whole guild, not per directory. Top-level text A and a
    // category holding text B number A as 0, B as 1 and the category as 0.
    int counters[3] = {0, 0, 0};
    numberDirectory(nullptr, target, dragged, stamp, counters);
}

void DisGuildChannelsTreeModel::numberDirectory(Dir* dir, const DropTarget& target, const QVector<Item*>& dragged,
    quint32 stamp, int* counters) const
{
    // A category is followed into right after it gets its number, so its channels are counted
    // before those of the next category.
    const auto assign = [&](Item* item) {
        item->drop.position = counters[item->type]++;
        item->drop.parentId = idOf(dir);
        item->dropStamp = stamp;
        if (item->type == Category)
            numberDirectory(static_cast<Dir*>(item), target, dragged, stamp, counters);
    };
    const auto isDragged = [stamp](const Item* item) { return item->dragStamp == stamp; };
    const QVector<Item*>& children = childrenOf(dir);
    // An invalid target matches no directory, which is how the tree is numbered as it stands.
    const bool here = target.valid && target.directory == dir;
    if (here && target.row >= 0) {
        // The target row counts the rows before the drop, dragged ones included. Moving A to row 2
        // in A, B, C skips A, numbers B, then A, then C. The loop runs one past the last row so
        // that a drop at the end is reached.
        for (int r = 0; r <= children.size(); ++r) {
            if (r == target.row) {
                for (Item* item : dragged)
                    assign(item);
            }
            if (r < children.size() && !isDragged(children[r]))
                assign(children[r]);
        }
        return;
    }
    if (here) {
        // Each dragged kind after the directory's own items of that kind.
        QVector<Item*> list;
        list.reserve(children.size() + dragged.size());
        for (Item* child : children) {
            if (!isDragged(child))
                list.append(child);
        }
        // Finds the place after the last item of the same or a lower kind. Into text T and voice
        // V, text X goes to 1 and voice Y to 3, giving T, X, V, Y. It relies on ItemType values
        // rising from text to voice to category.
        for (int kind = 0; kind < 3; ++kind) {
            int at = 0;
            for (int i = 0; i < list.size(); ++i) {
                if (list[i]->type <= kind)
                    at = i + 1;
            }
            for (Item* item : dragged) {
                if (item->type == kind)
                    list.insert(at++, item);
            }
        }
        for (Item* item : qAsConst(list))
            assign(item);
        return;
    }
    for (Item* child : children) {
        if (!isDragged(child))
            assign(child);
    }
}

// Only kinds whose order the drop changes are sent, and of those every item
// whose number or parent differs from the store's: items that share a stored
// position would otherwise keep their old place beside the moved ones.
QVector<DisGuildChannelPositionModification> DisGuildChannelsTreeModel::modifications(const DropTarget& target,
    const QVector<Item*>& dragged) const
{
    if (!d->treeNumbered) {
        // The current tree's numbers, for telling which kinds a drop reorders.
        numberPositions(DropTarget(), {}, ++d->stamp);
        // The numbering for the drop overwrites these fields, so the current numbers are copied
        // aside; they hold until a row operation clears treeNumbered.
        for (Item* item : qAsConst(d->index))
            item->tree = item->drop;
        d->treeNumbered = true;
    }
    const quint32 stamp = ++d->stamp;
    numberPositions(target, dragged, stamp);
    bool kindChanged[3] = {false, false, false};
    for (const Item* item : qAsConst(d->index)) {
        // An item the numbering didn't reach holds numbers of an earlier pass, so nothing at all
        // is sent.
        if (item->dropStamp != stamp)
            return {};
        if (item->drop.position != item->tree.position || item->drop.parentId != item->tree.parentId)
            kindChanged[item->type] = true;
    }
    QVector<DisGuildChannelPositionModification> out;
    for (const Item* item : qAsConst(d->index)) {
        if (!kindChanged[item->type])
            continue;
        const FlakeId storedParent = idOf(item->parent);
        // With A and B both stored at 0 and B dropped before A, the new numbers are B 0 and A 1;
        // only A differs from the store and is sent.
        if (item->drop.position == item->storedPosition && item->drop.parentId == storedParent)
            continue;
        DisGuildChannelPositionModification m;
        m.channelId = item->id;
        m.parentId = item->drop.parentId;
        m.position = item->drop.position;
        m.changeParent = item->drop.parentId != storedParent;
        out.append(m);
    }
    return out;
}

DisGuildChannelsItemDelegate::DisGuildChannelsItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent), m_validators(new DisGuildChanNameValidatorSet(this))
{
}

DisGuildChannelsItemDelegate::~DisGuildChannelsItemDelegate() = default;

void DisGuildChannelsItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
    const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    opt.features |= QStyleOptionViewItem::HasDecoration;
    opt.decorationPosition = QStyleOptionViewItem::Left;
    opt.icon = QIcon();
    QStyledItemDelegate::paint(painter, opt, index);
}

// An index from another model, a proxy for example, gives no validator, and the line edit then
// accepts any text.
const QValidator* DisGuildChannelsItemDelegate::validatorOf(const QModelIndex& index) const
{
    const auto* model = qobject_cast<const DisGuildChannelsTreeModel*>(index.model());
    if (!model || !index.isValid())
        return nullptr;
    return m_validators->validatorForChannelType(DisCache::channelType(model->channelOfIndex(index)));
}

QWidget* DisGuildChannelsItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
    const QModelIndex& index) const
{
    auto* edit = new QLineEdit(parent);
    edit->setValidator(validatorOf(index));
    return edit;
}

void DisGuildChannelsItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (!edit)
        return;
    edit->setValidator(validatorOf(index));
    edit->setText(index.data(Qt::EditRole).toString());
}

void DisGuildChannelsItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
    const QModelIndex&) const
{
    // Covers the whole cell, icon included, where the base class would leave the editor beside the
    // icon.
    editor->setGeometry(option.rect);
}

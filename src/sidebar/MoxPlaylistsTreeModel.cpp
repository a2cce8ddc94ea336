#include "sidebar/MoxPlaylistsTreeModel.h"

#include "sidebar/MoxSbarPlaylistStore.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QMimeData>
#include <QtCore/QSet>
#include <QtCore/QtEndian>

#include <algorithm>

namespace MoxPlaylistsTreeModelImpl {

struct PLNode {
    int id = 0;
    QString name;
    QVector<MoxNavLoc> entries;
};

namespace {

const QString MimeType = QStringLiteral("application/x-playliststreemodelitems");

struct Record {
    quint64 internal = 0;
    qint32 row = 0;
};

constexpr int RecordSize = 12;

// The payload names rows of this model only. Its size is checked against
// the record count before anything is allocated.
bool readRecords(const QMimeData* data, QVector<Record>* out)
{
    if (!data)
        return false;
    const QByteArray bytes = data->data(MimeType);
    if (bytes.size() < 4)
        return false;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const quint32 n = qFromBigEndian<quint32>(p);
    if (quint64(bytes.size()) != 4 + quint64(RecordSize) * n)
        return false;
    out->resize(int(n));
    for (quint32 i = 0; i < n; ++i) {
        const uchar* r = p + 4 + RecordSize * i;
        (*out)[int(i)] = Record{qFromBigEndian<quint64>(r), qFromBigEndian<qint32>(r + 8)};
    }
    return true;
}

bool isFolderRecord(const Record& r)
{
    return r.internal == quint64(MoxPlaylistsTreeModel::FolderId);
}

// Records of one kind only: all folders or all bookmarks.
bool readOneKind(const QMimeData* data, QVector<Record>* records, bool* folders)
{
    if (!readRecords(data, records) || records->isEmpty())
        return false;
    *folders = isFolderRecord(records->first());
    return std::all_of(records->cbegin(), records->cend(),
        [&](const Record& r) { return isFolderRecord(r) == *folders; });
}

// Removes from `list` (the bookmarks of one folder) the rows that records
// of that folder name; the insertion row, when given, follows the removals
// above it.
void removeRecordRows(QVector<MoxNavLoc>* list, const QVector<Record>& records, quint64 folderRow, int* insertAt)
{
    int removed = 0;
    int p = 0;
    while (p < list->size()) {
        const bool hit = std::any_of(records.cbegin(), records.cend(),
            [&](const Record& r) { return r.internal == folderRow && r.row - removed == p; });
        if (hit) {
            list->remove(p);
            ++removed;
            if (insertAt && p < *insertAt)
                --*insertAt;
        } else {
            ++p;
        }
    }
}

QSharedPointer<PLNode> readNode(int id, const QString& name)
{
    auto node = QSharedPointer<PLNode>::create();
    node->id = id;
    node->name = name;
    node->entries = MoxSbarPlaylistStore::entries(id);
    return node;
}

} // namespace
} // namespace MoxPlaylistsTreeModelImpl

using namespace MoxPlaylistsTreeModelImpl;

MoxPlaylistsTreeModel::MoxPlaylistsTreeModel(QObject* parent) : QAbstractItemModel(parent)
{
    connect(MoxSbarPlaylistStore::notifier(), &MoxSbarPlaylistNotifier::playlistsChanged, this,
        &MoxPlaylistsTreeModel::playlistsChanged);
    MoxPlaylist::PlaylistsChanges all;
    all.listChanged = MoxPlaylist::ListChangeFlags::FolderListChanged;
    playlistsChanged(all);
}

MoxPlaylistsTreeModel::~MoxPlaylistsTreeModel() = default;

QModelIndex MoxPlaylistsTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0)
        return QModelIndex();
    if (!parent.isValid())
        return createIndex(row, column, FolderId);
    if (parent.internalId() == FolderId)
        return createIndex(row, column, quintptr(parent.row()));
    return QModelIndex();
}

QModelIndex MoxPlaylistsTreeModel::parent(const QModelIndex& index) const
{
    if (!index.isValid() || index.internalId() == FolderId || index.internalId() >= quintptr(m_nodes.size()))
        return QModelIndex();
    return createIndex(int(index.internalId()), index.column(), FolderId);
}

int MoxPlaylistsTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return m_nodes.size();
    if (parent.internalId() != FolderId || parent.row() >= m_nodes.size())
        return 0;
    return m_nodes[parent.row()]->entries.size();
}

int MoxPlaylistsTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant MoxPlaylistsTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != 0)
        return QVariant();
    if (index.internalId() == FolderId) {
        if (index.row() >= m_nodes.size())
            return QVariant();
        const PLNode& node = *m_nodes[index.row()];
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return node.name;
        if (role == Qt::DecorationRole)
            return MoxGuiIcons::qiconOfShape(node.name == MoxSbarPlaylistStore::favoritesDefaultName() ? 22 : 65);
        return QVariant();
    }
    if (role != LocationRole || index.internalId() >= quintptr(m_nodes.size()))
        return QVariant();
    const PLNode& node = *m_nodes[int(index.internalId())];
    if (index.row() >= node.entries.size())
        return QVariant();
    return QVariant::fromValue(node.entries[index.row()]);
}

bool MoxPlaylistsTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.internalId() != FolderId || index.row() >= m_nodes.size())
        return false;
    const QString name = value.toString().trimmed();
    if (name == m_nodes[index.row()]->name)
        return false;
    return MoxSbarPlaylistStore::renameFolder(m_nodes[index.row()]->id, name);
}

QStringList MoxPlaylistsTreeModel::mimeTypes() const
{
    return {MimeType};
}

QMimeData* MoxPlaylistsTreeModel::mimeData(const QModelIndexList& indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    QByteArray bytes(4 + RecordSize * indexes.size(), Qt::Uninitialized);
    auto* p = reinterpret_cast<uchar*>(bytes.data());
    qToBigEndian<quint32>(quint32(indexes.size()), p);
    for (int i = 0; i < indexes.size(); ++i) {
        uchar* r = p + 4 + RecordSize * i;
        qToBigEndian<quint64>(quint64(indexes[i].internalId()), r);
        qToBigEndian<qint32>(qint32(indexes[i].row()), r + 8);
    }
    auto* data = new QMimeData;
    data->setData(MimeType, bytes);
    return data;
}

bool MoxPlaylistsTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
    const QModelIndex& parent) const
{
    QVector<Record> records;
    bool folders = false;
    if (action != Qt::MoveAction || !readOneKind(data, &records, &folders))
        return false;
    if (folders)
        return !parent.isValid();
    return parent.isValid() && parent.internalId() == FolderId;
}

bool MoxPlaylistsTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
    const QModelIndex& parent)
{
    QVector<Record> records;
    bool folders = false;
    if (action != Qt::MoveAction || !readOneKind(data, &records, &folders))
        return false;
    const int folderCount = m_nodes.size();
    if (folders) {
        if (row < 0 || parent.isValid() || row > folderCount)
            return false;
        QVector<int> ids, moved;
        for (const auto& node : m_nodes)
            ids << node->id;
        for (const Record& r : records) {
            if (r.row < 0 || r.row >= folderCount)
                return false;
            moved << m_nodes[r.row]->id;
        }
        int pos = 0;
        while (pos < row) {
            if (moved.contains(ids[pos])) {
                ids.remove(pos);
                --row;
            } else {
                ++pos;
            }
        }
        for (int i = ids.size() - 1; i >= pos; --i) {
            if (moved.contains(ids[i]))
                ids.remove(i);
        }
        for (int id : moved)
            ids.insert(row++, id);
        MoxSbarPlaylistStore::setOrdering(ids);
        return true;
    }

    if (!parent.isValid() || parent.internalId() != FolderId || parent.row() >= folderCount)
        return false;
    const int target = parent.row();
    int insertAt = row < 0 ? 0 : row;
    QVector<MoxNavLoc> copy = m_nodes[target]->entries;
    if (insertAt > copy.size())
        return false;
    QVector<int> others;
    for (const Record& r : records) {
        if (r.internal >= quint64(folderCount) || r.row < 0 || r.row >= m_nodes[int(r.internal)]->entries.size())
            return false;
        if (int(r.internal) != target && !others.contains(int(r.internal)))
            others << int(r.internal);
    }
    removeRecordRows(&copy, records, quint64(target), &insertAt);
    for (const Record& r : records)
        copy.insert(insertAt++, m_nodes[int(r.internal)]->entries[r.row]);
    QVector<QVector<MoxNavLoc>> otherCopies;
    for (int f : others) {
        otherCopies << m_nodes[f]->entries;
        removeRecordRows(&otherCopies.last(), records, quint64(f), nullptr);
    }
    const int targetId = m_nodes[target]->id;
    QVector<int> otherIds;
    for (int f : others)
        otherIds << m_nodes[f]->id;
    MoxSbarPlaylistStore::setEntries(targetId, copy);
    for (int i = 0; i < otherIds.size(); ++i)
        MoxSbarPlaylistStore::setEntries(otherIds[i], otherCopies[i]);
    return true;
}

Qt::DropActions MoxPlaylistsTreeModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

bool MoxPlaylistsTreeModel::removeRows(int, int, const QModelIndex&)
{
    // The view removes moved rows itself after a drop; the store's change
    // already put them where they belong.
    return false;
}

Qt::ItemFlags MoxPlaylistsTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    if (index.internalId() == FolderId)
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled
            | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
}

bool MoxPlaylistsTreeModel::removeSelection(const QList<QModelIndex>& indexes)
{
    QSet<int> deleteRows;
    QVector<Record> records;
    for (const QModelIndex& i : indexes) {
        if (!i.isValid())
            return false;
        if (i.internalId() == FolderId) {
            if (i.row() >= m_nodes.size())
                return false;
            deleteRows.insert(i.row());
        } else {
            if (i.internalId() >= quintptr(m_nodes.size()))
                return false;
            records << Record{quint64(i.internalId()), qint32(i.row())};
        }
    }
    QVector<int> changed;
    for (const Record& r : records) {
        if (!deleteRows.contains(int(r.internal)) && !changed.contains(int(r.internal)))
            changed << int(r.internal);
    }
    if (deleteRows.isEmpty() && changed.isEmpty())
        return false;
    QVector<QPair<int, QVector<MoxNavLoc>>> writes;
    for (int f : changed) {
        QVector<MoxNavLoc> copy = m_nodes[f]->entries;
        removeRecordRows(&copy, records, quint64(f), nullptr);
        writes << qMakePair(m_nodes[f]->id, copy);
    }
    QVector<int> deleteIds;
    for (int f : deleteRows)
        deleteIds << m_nodes[f]->id;
    for (int id : deleteIds)
        MoxSbarPlaylistStore::removeFolder(id);
    for (const auto& w : writes)
        MoxSbarPlaylistStore::setEntries(w.first, w.second);
    return true;
}

void MoxPlaylistsTreeModel::playlistsChanged(const MoxPlaylist::PlaylistsChanges& changes)
{
    if (changes.listChanged & MoxPlaylist::ListChangeFlags::FolderListChanged) {
        int r = 0;
        for (const QPair<int, QString>& folder : MoxSbarPlaylistStore::playlists()) {
            int found = -1;
            for (int j = r; j < m_nodes.size(); ++j) {
                if (m_nodes[j]->id == folder.first) {
                    found = j;
                    break;
                }
            }
            const int last = found < 0 ? m_nodes.size() - 1 : found;
            if (found < 0) {
                beginInsertRows(QModelIndex(), r, r);
                m_nodes.insert(r, readNode(folder.first, folder.second));
                followFolderRows(r, last, found);
                endInsertRows();
            } else if (found != r) {
                beginMoveRows(QModelIndex(), found, found, QModelIndex(), r);
                m_nodes.move(found, r);
                followFolderRows(r, last, found);
                endMoveRows();
            }
            ++r;
        }
        if (r < m_nodes.size()) {
            beginRemoveRows(QModelIndex(), r, m_nodes.size() - 1);
            m_nodes.resize(r);
            endRemoveRows();
        }
    }
    if (changes.listChanged & MoxPlaylist::ListChangeFlags::EveryFolderChanged) {
        for (int f = 0; f < m_nodes.size(); ++f) {
            const QString name = MoxSbarPlaylistStore::playlistNameOr(m_nodes[f]->id, QString());
            if (name != m_nodes[f]->name) {
                m_nodes[f]->name = name;
                emit dataChanged(index(f, 0), index(f, 0));
            }
            resolveEntriesChange(f);
        }
        return;
    }
    for (const MoxPlaylist::IndividualChange& c : changes.individual) {
        int f = -1;
        for (int j = 0; j < m_nodes.size(); ++j) {
            if (m_nodes[j]->id == c.id) {
                f = j;
                break;
            }
        }
        if (f < 0)
            continue;
        if (c.flags & MoxPlaylist::IndividualChangeFlags::NameChanged) {
            m_nodes[f]->name = MoxSbarPlaylistStore::playlistNameOr(c.id, QString());
            emit dataChanged(index(f, 0), index(f, 0));
        }
        if (c.flags & MoxPlaylist::IndividualChangeFlags::EntriesChanged)
            resolveEntriesChange(f);
    }
}

void MoxPlaylistsTreeModel::followFolderRows(int first, int last, int moved)
{
    // Qt moves the persistent indexes of the folders themselves, but a
    // bookmark's index names its folder by row in the internal id: re-point
    // the bookmarks of every folder that changed row, before the views hear
    // of the change, so kept selections and current rows stay on the same
    // bookmark.
    QModelIndexList from, to;
    for (const QModelIndex& i : persistentIndexList()) {
        const quintptr f = i.internalId();
        if (f == FolderId || f < quintptr(first) || f > quintptr(last))
            continue;
        from << i;
        to << createIndex(i.row(), i.column(), f == quintptr(moved) ? quintptr(first) : f + 1);
    }
    changePersistentIndexList(from, to);
}

void MoxPlaylistsTreeModel::resolveEntriesChange(int folderRow)
{
    PLNode& node = *m_nodes[folderRow];
    const QModelIndex folder = index(folderRow, 0);
    const QVector<MoxNavLoc> stored = MoxSbarPlaylistStore::entries(node.id);
    int r = 0;
    for (const MoxNavLoc& loc : stored) {
        int found = -1;
        for (int j = r; j < node.entries.size(); ++j) {
            if (node.entries[j] == loc) {
                found = j;
                break;
            }
        }
        if (found < 0) {
            beginInsertRows(folder, r, r);
            node.entries.insert(r, loc);
            endInsertRows();
        } else if (found != r) {
            beginMoveRows(folder, found, found, folder, r);
            node.entries.move(found, r);
            endMoveRows();
        }
        ++r;
    }
    if (r < node.entries.size()) {
        beginRemoveRows(folder, r, node.entries.size() - 1);
        node.entries.resize(r);
        endRemoveRows();
    }
}

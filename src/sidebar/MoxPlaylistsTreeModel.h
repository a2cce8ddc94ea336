#pragma once

#include <QtCore/QAbstractItemModel>
#include <QtCore/QSharedPointer>
#include <QtCore/QVector>

namespace MoxPlaylist {
struct PlaylistsChanges;
}
namespace MoxPlaylistsTreeModelImpl {
struct PLNode;
}

// The bookmark folders and their locations as a two-level tree. It never
// changes rows on its own: edits go to the store, and the rows follow the
// store's change signal with minimal inserts, moves and removals.
class MoxPlaylistsTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr quintptr FolderId = ~quintptr(0);
    static constexpr int LocationRole = 256;

    explicit MoxPlaylistsTreeModel(QObject* parent = nullptr);
    ~MoxPlaylistsTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
        const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
        const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Deletes the selected folders, and the selected bookmarks of folders
    // that stay; true when something was deleted.
    bool removeSelection(const QList<QModelIndex>& indexes);

    void playlistsChanged(const MoxPlaylist::PlaylistsChanges& changes);

private:
    void resolveEntriesChange(int folderRow);
    // Folders first..last move down one row, except `moved` (or -1), which
    // moves up to `first`.
    void followFolderRows(int first, int last, int moved);
    QVector<QSharedPointer<MoxPlaylistsTreeModelImpl::PLNode>> m_nodes;
};

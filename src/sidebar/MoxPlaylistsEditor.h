#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class MoxPlaylistsTreeItemDelegate;
class MoxPlaylistsTreeModel;
class QAction;
#include <QtWidgets/QMessageBox>
class QTreeView;

// The bookmarks window: folders and their bookmarks, reordered by drag and
// drop, renamed in place, created and deleted.
class MoxPlaylistsEditor : public QWidget {
    Q_OBJECT
public:
    explicit MoxPlaylistsEditor(QWidget* parent = nullptr);
    ~MoxPlaylistsEditor() override;

    // A sub-window of the origin's window (none for a null origin).
    static MoxPlaylistsEditor* openPlaylistsEditorWindow(QWidget* origin);

    QTreeView* treeView() const { return m_tree; }
    MoxPlaylistsTreeModel* model() const { return m_model; }
    MoxPlaylistsTreeItemDelegate* delegate() const { return m_delegate; }
    QAction* newFolderAction() const { return m_newFolder; }
    QAction* deleteAction() const { return m_delete; }
    QMessageBox* confirmation() const { return m_confirm; }

private:
    void newFolder();
    void deleteSelected();
    void removeSelectedRows();

    QTreeView* m_tree = nullptr;
    MoxPlaylistsTreeModel* m_model = nullptr;
    MoxPlaylistsTreeItemDelegate* m_delegate = nullptr;
    QAction* m_newFolder = nullptr;
    QAction* m_delete = nullptr;
    QPointer<QMessageBox> m_confirm;
};

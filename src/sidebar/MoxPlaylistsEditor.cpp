/*
 * Puts a tree view over the bookmarks model and drives it with two actions that serve as context
 * menu entries and as buttons. Deleting one selected index happens at once; for more,
 * deleteSelected opens a window-modal question, and its finished signal leads to
 * removeSelectedRows. That question is tied to the selection it counted, so a selection change
 * closes it. New folders go to the playlist store, not through the model.
 */
#include "sidebar/MoxPlaylistsEditor.h"

#include "sidebar/MoxPlaylistsTreeItemDelegate.h"
#include "sidebar/MoxPlaylistsTreeModel.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarPlaylistStore.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAction>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeView>

namespace {

// A count of 0 or more replaces %n in the text, so n = 3 puts a 3 there; the default of -1 leaves
// the text as it is.
QString trEditor(const char* s, int n = -1)
{
    return QCoreApplication::translate("Mox_Bookmarks_List_Editor", s, nullptr, n);
}

// The default action gives the button its text, icon and enabled state, so disabling m_delete also
// greys out its button.
QToolButton* buttonFor(QAction* action, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setDefaultAction(action);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    return b;
}

} // namespace

MoxPlaylistsEditor::MoxPlaylistsEditor(QWidget* parent) : QWidget(parent)
{
    m_tree = new QTreeView(this);
    m_model = new MoxPlaylistsTreeModel(this);
    m_delegate = new MoxPlaylistsTreeItemDelegate(m_model, m_tree, this);
    m_tree->setHeaderHidden(true);
    m_tree->setUniformRowHeights(true);
    m_tree->setModel(m_model);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setDragEnabled(true);
    m_tree->setDropIndicatorShown(true);
    m_tree->setDragDropOverwriteMode(false);
    m_tree->setDragDropMode(QAbstractItemView::InternalMove);
    m_tree->setDefaultDropAction(Qt::MoveAction);
    m_tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tree->setItemDelegate(m_delegate);
    m_tree->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_tree->expandAll();

    m_newFolder = new QAction(MoxGuiIcons::qiconOfShape(170), trEditor("New Folder…"), this);
    m_delete = new QAction(MoxGuiIcons::qiconOfShape(226), trEditor("Delete"), this);
    m_delete->setShortcut(QKeySequence::Delete);
    m_delete->setEnabled(false);
    m_tree->addAction(m_newFolder);
    m_tree->addAction(m_delete);
    connect(m_newFolder, &QAction::triggered, this, &MoxPlaylistsEditor::newFolder);
    connect(m_delete, &QAction::triggered, this, &MoxPlaylistsEditor::deleteSelected);
    // Connected after setModel, which gives the view a new selection model. An open question is
    // closed because its count is out of date and its Delete would remove whatever is selected by
    // then.
    connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        m_delete->setEnabled(m_tree->selectionModel()->hasSelection());
        if (m_confirm) {
            m_confirm->close();
            m_confirm->deleteLater();
        }
    });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(buttonFor(m_newFolder, this));
    buttons->addWidget(buttonFor(m_delete, this));
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tree);
    layout->addLayout(buttons);
}

MoxPlaylistsEditor::~MoxPlaylistsEditor() = default;

MoxPlaylistsEditor* MoxPlaylistsEditor::openPlaylistsEditorWindow(QWidget* origin)
{
    auto* editor = new MoxPlaylistsEditor(origin ? origin->window() : nullptr);
    editor->setWindowTitle(trEditor("Bookmarks"));
    WindowUtils::openWidgetAsSubWindow(editor);
    return editor;
}

void MoxPlaylistsEditor::newFolder()
{
    bool ok = false;
    const QString name = MoxSbar::getNewPlaylistName(this,
        QCoreApplication::translate("Mox_Bookmarks_Menus", "Create New Folder"), &ok);
    if (ok)
        MoxSbarPlaylistStore::createFolder(name);
}

void MoxPlaylistsEditor::deleteSelected()
{
    const int n = m_tree->selectionModel()->selectedIndexes().size();
    if (n == 0)
        return;
    if (n == 1) {
        removeSelectedRows();
        return;
    }
    // Leaves at most one question open. m_confirm is a QPointer, so it is null once a box has
    // deleted itself, and deleting null does nothing.
    delete m_confirm.data();
    auto* box = new QMessageBox(this);
    m_confirm = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIconPixmap(MoxGuiIcons::qiconOfShape(103).pixmap(32, 32));
    box->setText(trEditor("Delete %n selected items(s)?", n));
    QPushButton* del = box->addButton(trEditor("Delete"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    // The result code of a custom button is not defined; ask which was clicked.
    connect(box, &QMessageBox::finished, this, [this, box, del] {
        // The box still exists here, since WA_DeleteOnClose deletes it later from the event loop.
        // Cancel and closing the box both fail this test, so nothing is removed.
        if (box->clickedButton() == del)
            removeSelectedRows();
    });
    box->open();
}

void MoxPlaylistsEditor::removeSelectedRows()
{
    // If the model reports no removal, the selection stays for another try. Clearing it also
    // resets the current index and, through selectionChanged, disables Delete.
    if (m_model->removeSelection(m_tree->selectionModel()->selectedIndexes()))
        m_tree->selectionModel()->clear();
}

// "bookmarks": the sidebar's Bookmarks section beside the bookmarks window,
// over one store: "Favorites" with its star and a second folder holding
// channels and a conversation of the fixture workspace.

#include "GalleryPages.h"

#include "support/SkTestWorld.h"

#include "app/MoxSavedData.h"
#include "app/MoxSidebarPlaylistOps.h"
#include "sidebar/MoxPlaylistsEditor.h"
#include "sidebar/MoxPlaylistsTreeModel.h"
#include "sidebar/MoxSbarView.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QTreeView>

namespace page_bookmarks {

SkId id(const char* text)
{
    // The length is measured at run time because the text arrives as a plain pointer, not as a
    // literal.
    return SkId::pack(text, qstrlen(text));
}

QWidget* bookmarksPage(SkTestWorld* tw)
{
    MoxBadgePaint::initGlobalData();
    const SkWorld acme = tw->addFixtureWorld();
    if (!acme) {
        qWarning("The fake workspace did not answer");
        // main() calls sizeHint() on the result without a null check, so a failed start still has
        // to return a widget.
        return new QWidget;
    }
    auto* page = new QWidget;
    auto* saved = new MoxSavedData(page);
    // The view and the editor below are constructed without being given a store, so the global is
    // set first. The page owns the store.
    g_savedData = saved;
    MoxSidebarPlaylistOps::install();
    const QVector<MoxPlaylist::PlaylistInfo> folders = saved->playlists();
    // The first folder is the one that already exists in a new store; with no folders this step is
    // skipped and only the second one is filled.
    if (!folders.isEmpty())
        saved->setPlaylistEntries(folders[0].id, {MoxNavLoc::slackChannel(acme, id("C1"))});
    const int work = saved->createPlaylist(QStringLiteral("Work & Play"));
    saved->setPlaylistEntries(work,
        {MoxNavLoc::slackChannel(acme, id("C2")), MoxNavLoc::slackChannel(acme, id("D1")),
            MoxNavLoc::slackAllThreads(acme)});

    auto* view = new MoxSbarView;
    view->setMinimumSize(300, 520);
    auto* editor = new MoxPlaylistsEditor;
    editor->setMinimumWidth(300);
    editor->treeView()->expandAll();
    // expandAll() reaches only the rows present at the time, so it runs again whenever rows are
    // added.
    QObject::connect(editor->model(), &QAbstractItemModel::rowsInserted, editor->treeView(), &QTreeView::expandAll);
    auto* layout = new QHBoxLayout(page);
    layout->addWidget(view);
    layout->addWidget(editor);
    return page;
}

const GalleryPage registered(QStringLiteral("bookmarks"), bookmarksPage);

} // namespace page_bookmarks

// The "Add Bookmark" submenu of channel menus and the new-folder name dialog.

#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarPlaylistStore.h"
#include "sidebar/MoxSbarView.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QMenu>

namespace MoxSbarPlaylistStore {
namespace {
Ops g_ops;
bool g_set = false;
}
void setOps(const Ops& ops)
{
    g_ops = ops;
    g_set = true;
}
void clear()
{
    g_ops = Ops();
    g_set = false;
}
const Ops* ops()
{
    return g_set ? &g_ops : nullptr;
}
MoxSbarPlaylistNotifier* notifier()
{
    static MoxSbarPlaylistNotifier n;
    return &n;
}

QString favoritesDefaultName()
{
    return QCoreApplication::translate("Mox_Bookmarks_Misc", "Favorites");
}

QString folderNameForCreate(const QString& text)
{
    QString name = text.trimmed().left(MaxFolderName);
    if (name.isEmpty())
        name = QCoreApplication::translate("Mox_Bookmarks_Menus", "Unnamed Folder");
    return name;
}

bool renameFolder(int folder, const QString& text)
{
    const QString name = text.trimmed();
    if (name.isEmpty() || name.size() > MaxFolderName || !g_set || !g_ops.rename)
        return false;
    g_ops.rename(folder, name);
    return true;
}

int createFolder(const QString& text)
{
    return g_set && g_ops.create ? g_ops.create(folderNameForCreate(text)) : -1;
}

QString playlistNameOr(int folder, const QString& fallback)
{
    const QString name = g_set && g_ops.name ? g_ops.name(folder) : QString();
    return name.isEmpty() ? fallback : name;
}

QVector<MoxNavLoc> entries(int folder)
{
    return g_set && g_ops.entries ? g_ops.entries(folder) : QVector<MoxNavLoc>();
}

void setEntries(int folder, const QVector<MoxNavLoc>& list)
{
    if (g_set && g_ops.setEntries)
        g_ops.setEntries(folder, list);
}

void removeFolder(int folder)
{
    if (g_set && g_ops.remove)
        g_ops.remove(folder);
}

void setOrdering(const QVector<int>& folders)
{
    if (g_set && g_ops.setOrdering)
        g_ops.setOrdering(folders);
}

QVector<QPair<int, QString>> playlists()
{
    return g_set && g_ops.playlists ? g_ops.playlists() : QVector<QPair<int, QString>>();
}
} // namespace MoxSbarPlaylistStore

namespace MoxSbar {

namespace {

QString trMenus(const char* s)
{
    return QCoreApplication::translate("Mox_Bookmarks_Menus", s);
}

} // namespace

QString getNewPlaylistName(QWidget* parent, const QString& title, bool* ok)
{
    const QString text = QInputDialog::getText(parent, title, trMenus("New folder name:"), QLineEdit::Normal,
        trMenus("New Folder"), ok);
    if (!*ok)
        return QString();
    return MoxSbarPlaylistStore::folderNameForCreate(text);
}

QMenu* createAddToPlaylistsMenu(MoxSbarView* view, QWidget* parent, const MoxNavLoc& loc)
{
    auto* menu = new QMenu(QCoreApplication::translate("Mox_Sidebar", "Add Bookmark"), parent);
    menu->setIcon(MoxGuiIcons::qiconOfShape(39));
    const MoxSbarPlaylistStore::Ops* ops = MoxSbarPlaylistStore::ops();
    if (ops && ops->playlists) {
        for (const QPair<int, QString>& folder : ops->playlists()) {
            QString text = folder.second;
            QAction* a = menu->addAction(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
            const int id = folder.first;
            QObject::connect(a, &QAction::triggered, menu, [id, loc] {
                const MoxSbarPlaylistStore::Ops* o = MoxSbarPlaylistStore::ops();
                if (!o || !o->entries || !o->setEntries)
                    return;
                QVector<MoxNavLoc> entries = o->entries(id);
                entries.append(loc);
                o->setEntries(id, entries);
            });
        }
    }
    menu->addSeparator();
    QAction* add = menu->addAction(MoxGuiIcons::qiconOfShape(170),
        QCoreApplication::translate("Mox_Sidebar", "Add to New Bookmark Folder…"));
    QPointer<MoxSbarView> guard(view);
    QObject::connect(add, &QAction::triggered, menu, [guard, loc] {
        bool ok = false;
        const QString name = getNewPlaylistName(guard,
            QCoreApplication::translate("Mox_Sidebar", "Add to New Bookmark Folder"), &ok);
        const MoxSbarPlaylistStore::Ops* o = MoxSbarPlaylistStore::ops();
        if (!ok || !o || !o->create || !o->setEntries)
            return;
        o->setEntries(o->create(name), {loc});
    });
    return menu;
}

} // namespace MoxSbar

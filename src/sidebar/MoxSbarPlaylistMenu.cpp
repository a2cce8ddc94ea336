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
} // namespace MoxSbarPlaylistStore

namespace MoxSbar {

namespace {

// The bookmarks editor's limit on folder names.
constexpr int MaxFolderName = 512;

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
    QString name = text.trimmed().left(MaxFolderName);
    if (name.isEmpty())
        name = trMenus("Unnamed Folder");
    return name;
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
        const QString name = getNewPlaylistName(guard, QCoreApplication::translate("Mox_Sidebar", "Add to New Bookmark Folder"), &ok);
        const MoxSbarPlaylistStore::Ops* o = MoxSbarPlaylistStore::ops();
        if (!ok || !o || !o->create || !o->setEntries)
            return;
        o->setEntries(o->create(name), {loc});
    });
    return menu;
}

} // namespace MoxSbar

#pragma once

#include "shell/MoxNavLoc.h"

#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QVector>

namespace MoxPlaylist {

struct PlaylistInfo {
    qint32 id = 0;
    QString name;
};

namespace IndividualChangeFlags {
enum Type : quint8 {
    NameChanged = 1,
    EntriesChanged = 2,
};
}

struct IndividualChange {
    qint32 id = 0;
    quint8 flags = 0;
};

namespace ListChangeFlags {
enum Type : quint8 {
    // Folders were added, removed or reordered.
    FolderListChanged = 1,
    // Every folder may differ; treat each as renamed and refilled.
    EveryFolderChanged = 2,
};
}

struct PlaylistsChanges {
    QVector<IndividualChange> individual;
    quint8 listChanged = 0; // ListChangeFlags

    bool isEmpty() const { return individual.isEmpty() && listChanged == 0; }
};
} // namespace MoxPlaylist

Q_DECLARE_METATYPE(MoxPlaylist::PlaylistsChanges)

// Re-emits the store's coalesced change signal to every sidebar and editor;
// the application connects the store to it.
class MoxSbarPlaylistNotifier : public QObject {
    Q_OBJECT
signals:
    void playlistsChanged(const MoxPlaylist::PlaylistsChanges& changes);
};

// The bookmark folders of the user-data store, which lives in the
// application object above the sidebar; the application fills this in at
// start-up. Folder edits come back through notifier().
namespace MoxSbarPlaylistStore {
struct Ops {
    // Folder ids and names, in position order.
    QVector<QPair<int, QString>> (*playlists)() = nullptr;
    QVector<MoxNavLoc> (*entries)(int folder) = nullptr;
    void (*setEntries)(int folder, const QVector<MoxNavLoc>& entries) = nullptr;
    int (*create)(const QString& name) = nullptr;
    // A null string for an unknown folder.
    QString (*name)(int folder) = nullptr;
    void (*rename)(int folder, const QString& name) = nullptr;
    void (*remove)(int folder) = nullptr;
    void (*setOrdering)(const QVector<int>& folders) = nullptr;
};
void setOps(const Ops& ops);
void clear();
// Null while nothing was registered.
const Ops* ops();
MoxSbarPlaylistNotifier* notifier();

// The translated name of the folder the store makes at first start.
QString favoritesDefaultName();

constexpr int MaxFolderName = 512;
// Trimmed, cut at the limit, "Unnamed Folder" when blank.
QString folderNameForCreate(const QString& text);
// Renames only when the trimmed text has 1 to 512 characters.
bool renameFolder(int folder, const QString& text);
int createFolder(const QString& text);

QString playlistNameOr(int folder, const QString& fallback);
QVector<MoxNavLoc> entries(int folder);
void setEntries(int folder, const QVector<MoxNavLoc>& entries);
void removeFolder(int folder);
void setOrdering(const QVector<int>& folders);
QVector<QPair<int, QString>> playlists();
} // namespace MoxSbarPlaylistStore

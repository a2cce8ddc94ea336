#pragma once

#include "shell/MoxNavLoc.h"

#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QVector>

class QObject;

// The bookmark folders of the user-data store, which lives in the
// application object above the sidebar; the application fills this in at
// start-up. Folder edits come back to every sidebar through the store's own
// change signal.
namespace MoxSbarPlaylistStore {
struct Ops {
    // Folder ids and names, in position order.
    QVector<QPair<int, QString>> (*playlists)() = nullptr;
    QVector<MoxNavLoc> (*entries)(int folder) = nullptr;
    void (*setEntries)(int folder, const QVector<MoxNavLoc>& entries) = nullptr;
    int (*create)(const QString& name) = nullptr;
};
void setOps(const Ops& ops);
void clear();
// Null while nothing was registered.
const Ops* ops();
}

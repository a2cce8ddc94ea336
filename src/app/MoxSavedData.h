#pragma once

#include "shell/MoxNavLoc.h"
#include "sidebar/MoxSbarPlaylistStore.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVector>

namespace MoxSavedDataImpl {
class Priv;
}

// The user's bookmark folders, opaque key/value blobs and the per-user call
// mix table, in "user_data.moxdb". GUI thread only.
class MoxSavedData : public QObject {
    Q_OBJECT
public:
    explicit MoxSavedData(QObject* parent = nullptr);
    ~MoxSavedData() override;

    static QString favoritesDefaultName();
    QString dbFilePath() const;

    void storeBlob(const QString& key, const QByteArray& value);
    void deleteBlob(const QString& key);
    QByteArray loadBlob(const QString& key);

    QVector<MoxPlaylist::PlaylistInfo> playlists() const;
    QString playlistName(int id) const;
    void setPlaylistName(int id, const QString& name);
    int createPlaylist(QString name);
    void deletePlaylist(int id);
    QVector<MoxNavLoc> playlistEntries(int id);
    MoxNavLoc getPlaylistEntry(int id, int index);
    void setPlaylistEntries(int id, const QVector<MoxNavLoc>& entries);
    void setPlaylistOrdering(const QVector<int>& ids);

signals:
    // Once per event-loop pass with everything changed since the last one.
    void playlistsChanged(const MoxPlaylist::PlaylistsChanges& changes);

private:
    MoxSavedDataImpl::Priv* d;
};

extern MoxSavedData* g_savedData;

#pragma once

#include "core/FlakeId.h"
#include "core/gui/SharedImage.h"
#include "discord/ui/DisAvatarStore.h"

#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtGui/QPixmap>

class DisAvatarImagesPriv;
struct DisChanges;

// The one source of Discord avatars and guild icons at a display size.
// Callers never block: they paint what they get (the image, the no-avatar
// image or a placeholder) and repaint when the presented signal names their
// id and size. GUI thread only; downloads, decoding and scaling run on the
// global thread pool.
class DisAvatarImages : public QObject {
    Q_OBJECT
public:
    explicit DisAvatarImages(QObject* parent);
    ~DisAvatarImages() override;

    SharedImage getAvatar(FlakeId user, int size);
    // With the name hash from `avatarName` instead of the store, for users the
    // store may not know yet.
    SharedImage getAvatarWithName(FlakeId user, const QString& avatarName, int size);
    // Null when the guild has no icon.
    SharedImage getGuildIcon(FlakeId guild, int size);

    QUrl webUrlForUserAvatar(FlakeId user) const;
    QPixmap noAvatarPixmap(QSize size) const;
    QPixmap avatarPlaceholder(QSize size) const;
    int avatarNameHashForUser(FlakeId user);
    int iconNameHashForGuild(FlakeId guild);
    // Downloads started and not yet finished or given up.
    int pendingDownloads() const;

Q_SIGNALS:
    void avatarPresented(const FlakeId& user, int size, const SharedImage& image);
    void guildIconPresented(const FlakeId& guild, int size, const SharedImage& image);

private:
    void applyChanges(const DisChanges& changes);

    friend class DisAvatarImagesPriv;
    DisAvatarImagesPriv* priv() const;

    mutable DisAvatarImagesPriv* d = nullptr;
};

// The process-wide images; created and deleted by the Discord plug-in.
extern DisAvatarImages* g_disAvatarImages;

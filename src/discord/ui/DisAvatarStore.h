#pragma once

#include "core/FlakeId.h"

#include <QtCore/QByteArray>
#include <QtCore/QHashFunctions>
#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QUrl>

struct sqlite3;

// Keys of the avatar and guild-icon images. The name hash is part of every
// key, so a new avatar is a new key and old images are never served for it.
struct DisAvatarSourceKey {
    FlakeId userId;
    quint32 nameHash = 0;
    bool operator==(const DisAvatarSourceKey& o) const { return userId == o.userId && nameHash == o.nameHash; }
};
struct DisAvatarCacheKey {
    FlakeId userId;
    int size = 0;
    quint32 nameHash = 0;
    bool operator==(const DisAvatarCacheKey& o) const
    {
        return userId == o.userId && size == o.size && nameHash == o.nameHash;
    }
};
struct DisGuildIconSourceKey {
    FlakeId guildId;
    quint32 nameHash = 0;
    bool operator==(const DisGuildIconSourceKey& o) const { return guildId == o.guildId && nameHash == o.nameHash; }
};
struct DisGuildIconCacheKey {
    FlakeId guildId;
    int size = 0;
    quint32 nameHash = 0;
    bool operator==(const DisGuildIconCacheKey& o) const
    {
        return guildId == o.guildId && size == o.size && nameHash == o.nameHash;
    }
};

inline uint qHash(const DisAvatarSourceKey& k, uint seed = 0) noexcept
{
    return qHash(k.userId.id, seed) ^ (k.nameHash * 0x9e3779b1u);
}
inline uint qHash(const DisAvatarCacheKey& k, uint seed = 0) noexcept
{
    return qHash(k.userId.id, seed) ^ (k.nameHash * 0x9e3779b1u) ^ uint(k.size);
}
inline uint qHash(const DisGuildIconSourceKey& k, uint seed = 0) noexcept
{
    return qHash(k.guildId.id, seed) ^ (k.nameHash * 0x9e3779b1u);
}
inline uint qHash(const DisGuildIconCacheKey& k, uint seed = 0) noexcept
{
    return qHash(k.guildId.id, seed) ^ (k.nameHash * 0x9e3779b1u) ^ uint(k.size);
}

namespace DisAvatarImagesImpl {

constexpr int AvatarDbUserVersion = 7;
extern const char AvatarDbSchema[];
// "discord_avatars.moxdb" in the application data directory.
QString avatarDbPath();

// Avatar and icon names are 32 lowercase hex digits, "a_" in front for
// animated ones. Anything else counts as no image and never reaches a URL.
bool isValidImageName(const QString& name);
// qHash(name, 0) for a valid name; 0 (no image) otherwise.
quint32 imageNameHash(const QString& name);

// "<cdn>/avatars/<id>/<name>.webp?size=256"; empty for an invalid name or id.
QUrl avatarUrl(const QString& cdnBase, FlakeId userId, const QString& name);
// "<cdn>/icons/<id>/<name>.webp"; empty for an invalid name or id.
QUrl guildIconUrl(const QString& cdnBase, FlakeId guildId, const QString& name);

// The downloaded image files. One connection, shared by the pool tasks; each
// call runs its statement under the store's mutex.
class AvatarStore {
public:
    AvatarStore() = default;
    ~AvatarStore();
    AvatarStore(const AvatarStore&) = delete;
    AvatarStore& operator=(const AvatarStore&) = delete;

    // Opens (or recreates on another user_version) the file at `path`.
    void open(const QString& path);
    void close();
    bool isOpen() const;

    // The stored file for the id and hash, or a null array.
    QByteArray loadAvatar(FlakeId userId, quint32 nameHash);
    QByteArray loadGuildIcon(FlakeId guildId, quint32 nameHash);
    // Replaces the id's row.
    void storeAvatar(FlakeId userId, quint32 nameHash, const QByteArray& bytes);
    void storeGuildIcon(FlakeId guildId, quint32 nameHash, const QByteArray& bytes);

private:
    QByteArray load(const char* sql, FlakeId id, quint32 nameHash);
    void store(const char* sql, FlakeId id, quint32 nameHash, const QByteArray& bytes);

    QMutex m_mutex;
    sqlite3* m_db = nullptr;
};

}

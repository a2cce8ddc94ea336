/*
 * Keeps downloaded avatar and guild-icon files in an SQLite database and builds the URLs they are
 * fetched from. An image name is checked first; its hash then goes with the id into the store,
 * where a load succeeds only if both match the row. Avatars and icons share the private load and
 * store helpers and differ only in the SQL they pass. Until open has made a connection, loads
 * return a null array and stores do nothing.
 */
#include "discord/ui/DisAvatarStore.h"

#include "core/MoxDataPaths.h"
#include "core/MoxSql.h"

#include <QtCore/QDir>
#include <QtCore/QMutexLocker>
#include <sqlite3.h>

// The id alone is the primary key, so a user or guild has at most one image here; storing one
// under a new hash replaces the old.
const char DisAvatarImagesImpl::AvatarDbSchema[] =
    "PRAGMA synchronous=OFF;\n"
    "CREATE TABLE avatar_image (user_id INTEGER PRIMARY KEY, name_hash INTEGER, image_data BLOB);\n"
    "CREATE TABLE guild_icon_image (guild_id INTEGER PRIMARY KEY, name_hash INTEGER, image_data BLOB);\n";

QString DisAvatarImagesImpl::avatarDbPath()
{
    return MoxDataPaths::appDataPathCreated() + QDir::separator() + QStringLiteral("discord_avatars.moxdb");
}

bool DisAvatarImagesImpl::isValidImageName(const QString& name)
{
    // The prefix does not count toward the 32 digits: "a_" plus 32 digits passes at 34 characters,
    // "a_" plus 30 fails.
    const int start = name.startsWith(QLatin1String("a_")) ? 2 : 0;
    if (name.size() - start != 32)
        return false;
    for (int i = start; i < name.size(); ++i) {
        const ushort c = name[i].unicode();
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

quint32 DisAvatarImagesImpl::imageNameHash(const QString& name)
{
    // The explicit seed 0 keeps Qt's per-process hash seed out, so a hash saved in the database
    // can match again in a later run.
    return isValidImageName(name) ? quint32(qHash(name, 0)) : 0;
}

namespace {
QUrl cdnUrl(const QString& cdnBase, const char* kind, FlakeId id, const QString& name, const char* query)
{
    if (id.isNull() || !DisAvatarImagesImpl::isValidImageName(name))
        return QUrl();
    QString base = cdnBase;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QLatin1Char('/') + QLatin1String(kind) + QLatin1Char('/') + id.toString() + QLatin1Char('/')
        + name + QStringLiteral(".webp") + QLatin1String(query));
}
}

QUrl DisAvatarImagesImpl::avatarUrl(const QString& cdnBase, FlakeId userId, const QString& name)
{
    return cdnUrl(cdnBase, "avatars", userId, name, "?size=256");
}

QUrl DisAvatarImagesImpl::guildIconUrl(const QString& cdnBase, FlakeId guildId, const QString& name)
{
    return cdnUrl(cdnBase, "icons", guildId, name, "");
}

using DisAvatarImagesImpl::AvatarStore;

AvatarStore::~AvatarStore()
{
    close();
}

void AvatarStore::open(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    if (m_db)
        return;
    m_db = MoxSql::openDbWithSchemaAndUserVersion(path, AvatarDbSchema, AvatarDbUserVersion);
    // SQLite reads a negative cache_size as KiB, so this caps the page cache at about 100 KiB.
    sqlite3_exec(m_db, "PRAGMA cache_size = -100;", nullptr, nullptr, nullptr);
}

void AvatarStore::close()
{
    QMutexLocker lock(&m_mutex);
    if (m_db)
        MoxSql::closeDb(m_db);
    m_db = nullptr;
}

bool AvatarStore::isOpen() const
{
    return m_db != nullptr;
}

QByteArray AvatarStore::load(const char* sql, FlakeId id, quint32 nameHash)
{
    QMutexLocker lock(&m_mutex);
    if (!m_db)
        return QByteArray();
    // Declared after the lock, so the statement is destroyed before the mutex is released.
    MoxStmt st(m_db, sql);
    st.bind(1, id);
    // Loading and storing must use the same signed cast: 0xFFFFFFFF is written as -1 and has to be
    // looked up as -1.
    st.bind(2, int(qint32(nameHash)));
    QByteArray out;
    if (st.step()) {
        out = st.colBlobByteArray(0);
        if (out.isNull())
            out = QByteArray(""); // a stored row that is empty still counts as stored
    }
    return out;
}

void AvatarStore::store(const char* sql, FlakeId id, quint32 nameHash, const QByteArray& bytes)
{
    QMutexLocker lock(&m_mutex);
    if (!m_db)
        return;
    MoxStmt st(m_db, sql);
    st.bind(1, id);
    st.bind(2, int(qint32(nameHash)));
    st.bind(3, bytes);
    st.step();
}

QByteArray AvatarStore::loadAvatar(FlakeId userId, quint32 nameHash)
{
    return load("SELECT image_data FROM avatar_image WHERE user_id = ? AND name_hash = ?", userId, nameHash);
}

QByteArray AvatarStore::loadGuildIcon(FlakeId guildId, quint32 nameHash)
{
    return load("SELECT image_data FROM guild_icon_image WHERE guild_id = ? AND name_hash = ?", guildId, nameHash);
}

void AvatarStore::storeAvatar(FlakeId userId, quint32 nameHash, const QByteArray& bytes)
{
    store("REPLACE INTO avatar_image (user_id, name_hash, image_data) VALUES (?, ?, ?)", userId, nameHash, bytes);
}

void AvatarStore::storeGuildIcon(FlakeId guildId, quint32 nameHash, const QByteArray& bytes)
{
    store("REPLACE INTO guild_icon_image (guild_id, name_hash, image_data) VALUES (?, ?, ?)", guildId, nameHash, bytes);
}

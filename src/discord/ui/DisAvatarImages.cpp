/*
 * Serves user avatars and guild icons at a requested size, from memory where possible. A lookup
 * hashes the image name in the client's database, builds a key from id, size and hash, and tries
 * the image cache; on a miss the key goes to a dispenser, whose hooks read the AvatarStore or give
 * a download address. The finished image returns through present(), which caches it and emits a
 * signal. Change notices drop the cached hashes, so a new image name leads to a new key. The
 * private part is built on first use, and the dispensers must be shut down before the rest of it
 * goes.
 */
#include "discord/ui/DisAvatarImages.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxKVCache.h"
#include "core/MoxSql.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "toolkit/ImageDispenser.h"
#include "toolkit/MoxGuiIcons.h"

#include <atomic>
#include <cmath>
#include <QtCore/QCache>
#include <sqlite3.h>

DisAvatarImages* g_disAvatarImages = nullptr;

using namespace DisAvatarImagesImpl;

namespace {

constexpr int ImageCacheCost = 200000;
constexpr int NameHashCacheCount = 300;
constexpr int NoAvatarPixmapCount = 100;
constexpr Orvo::Type NoAvatarShape = 123;
constexpr Orvo::Type PlaceholderShape = 202;

// Names shorter than two characters yield no row, so such a user counts as having no avatar. In
// the guild queries a null icon is excluded too, because length(null) is null and the comparison
// then fails.
const char UserAvatarSql[] = "select avatar from user where id = ? and avatar is not null and length(avatar) > 1";
const char GuildIconSql[] = "select icon from guild where id = ? and length(icon) > 1";
const char GuildHasIconSql[] = "select null from guild where id = ? and length(icon) > 1";

// A pool task's own connection to the client's store: the GUI thread's
// prepared statements are not shared across threads.
QString readNameOnWorker(const QString& dbPath, const char* sql, FlakeId id)
{
    sqlite3* db = nullptr;
    // Read-only mode fails on a missing file instead of creating one. NOMUTEX is allowed because
    // this connection is opened, used and closed within one call on one thread.
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed as
        // well; closing a null handle does nothing.
        sqlite3_close(db);
        return QString();
    }
    sqlite3_busy_timeout(db, MoxSql::BusyTimeoutMs);
    QString name;
    {
        // The inner block destroys the statement before the connection is closed: sqlite3_close()
        // refuses with SQLITE_BUSY while a statement is still open, which would leak the
        // connection.
        int rc = 0;
        MoxStmt st(db, sql, &rc);
        if (!st.isNull()) {
            st.bind(1, id);
            if (st.step())
                name = st.colString(0);
        }
    }
    sqlite3_close(db);
    return name;
}

quint64 sizeKey(QSize s)
{
    // Width fills the upper 32 bits and height the lower, so 32x16 gives 32 * 2^32 + 16 =
    // 137438953488 and differs from 16x32. The quint32 casts stop a negative height from spreading
    // its sign bits over the width.
    return (quint64(quint32(s.width())) << 32) | quint32(s.height());
}

QPixmap renderShape(Orvo::Type shape, QSize size)
{
    return MoxGuiIcons::qiconOfShape(shape).pixmap(size, QIcon::Normal, QIcon::Off);
}

} // namespace

class DisAvatarDispenser : public ImageDispenser<DisAvatarDispenser, DisAvatarSourceKey, DisAvatarCacheKey> {
public:
    explicit DisAvatarDispenser(DisAvatarImagesPriv* p) : d(p) {}
    // Shutdown belongs in this destructor, not just the base's: once the base destructor runs,
    // this class's hooks and its d pointer are already gone, and a running task could still call
    // them.
    ~DisAvatarDispenser() { shutdown(); }

    QObject* context();
    DisAvatarSourceKey sourceKeyForCacheKey(const DisAvatarCacheKey& k) { return {k.userId, k.nameHash}; }
    QSize placeholderLayoutSize(const DisAvatarCacheKey& k) { return QSize(k.size, k.size); }
    QPixmap generatePlaceholder(QSize size);
    void startWorkForSourceKey(const DisAvatarSourceKey& source);
    QByteArray tryLoadFromDisk(const DisAvatarSourceKey& source);
    QUrl urlForSourceKey(const DisAvatarSourceKey& source);
    void storeToDisk(const DisAvatarSourceKey& source, const QByteArray& bytes);
    QImage processImage(const DisAvatarCacheKey& key, const QImage& image, qreal dpr);
    void present(const DisAvatarCacheKey& key, const SharedImage& image);

private:
    DisAvatarImagesPriv* d;
};

// Unlike the avatar dispenser it has no special start for hash 0, because getGuildIcon() returns
// before such a key gets here.
class DisGuildIconDispenser
    : public ImageDispenser<DisGuildIconDispenser, DisGuildIconSourceKey, DisGuildIconCacheKey> {
public:
    explicit DisGuildIconDispenser(DisAvatarImagesPriv* p) : d(p) {}
    ~DisGuildIconDispenser() { shutdown(); }

    QObject* context();
    DisGuildIconSourceKey sourceKeyForCacheKey(const DisGuildIconCacheKey& k) { return {k.guildId, k.nameHash}; }
    QSize placeholderLayoutSize(const DisGuildIconCacheKey& k) { return QSize(k.size, k.size); }
    QPixmap generatePlaceholder(QSize size);
    QByteArray tryLoadFromDisk(const DisGuildIconSourceKey& source);
    QUrl urlForSourceKey(const DisGuildIconSourceKey& source);
    void storeToDisk(const DisGuildIconSourceKey& source, const QByteArray& bytes);
    QImage processImage(const DisGuildIconCacheKey& key, const QImage& image, qreal dpr);
    void present(const DisGuildIconCacheKey& key, const SharedImage& image);

private:
    DisAvatarImagesPriv* d;
};

// Members are destroyed in reverse order of declaration, so the strings, statements, store and
// caches go before the two dispensers. That is why ~DisAvatarImages() shuts the dispensers down
// before deleting this object, instead of leaving it to their destructors.
class DisAvatarImagesPriv {
public:
    explicit DisAvatarImagesPriv(DisAvatarImages* owner)
        : q(owner),
          avatars(this),
          guildIcons(this),
          clientDbPath(g_disClient ? g_disClient->dbPath() : QString()),
          cdnBase(DisClientConstants::cdnBaseUrl)
    {
        // The image caches are weighed by bytesSize(), as passed in present(), whereas the hash
        // caches charge 1 per entry and so are limited by count.
        avatarCache.setMax(ImageCacheCost);
        guildIconCache.setMax(ImageCacheCost);
        userAvatarHashCache.setMax(NameHashCacheCount);
        guildIconHashCache.setMax(NameHashCacheCount);
        noAvatarPixmaps.setMaxCost(NoAvatarPixmapCount);
        // The statements are prepared here and nowhere else. Without a client at this moment they
        // stay null, and the hash lookups then answer 0.
        if (g_disClient) {
            userAvatarQuery = MoxStmt(g_disClient->db, UserAvatarSql);
            guildIconQuery = MoxStmt(g_disClient->db, GuildIconSql);
        }
        store.open(avatarDbPath());
        if (g_disClient)
            guildHasIconQuery = MoxStmt(g_disClient->db, GuildHasIconSql);
    }

    // Read on the GUI thread before work is queued; workers only read the flag.
    void refreshLowBandwidth()
    {
        // Relaxed order is enough because the flag guards no other data. It is shared by both
        // dispensers, so a new value also reaches tasks that are queued but have not yet asked for
        // their address.
        lowBandwidth.store(g_preferences && g_preferences->low_bandwidth_mode, std::memory_order_relaxed);
    }

    DisAvatarImages* q;
    DisAvatarDispenser avatars;
    DisGuildIconDispenser guildIcons;
    MoxKVCache<DisAvatarCacheKey, SharedImage> avatarCache;
    MoxKVCache<DisGuildIconCacheKey, SharedImage> guildIconCache;
    MoxKVCache<FlakeId, int> userAvatarHashCache;
    MoxStmt userAvatarQuery;
    MoxKVCache<FlakeId, int> guildIconHashCache;
    MoxStmt guildIconQuery;
    QCache<quint64, QPixmap> noAvatarPixmaps;
    AvatarStore store;
    MoxStmt guildHasIconQuery;
    const QString clientDbPath;
    const QString cdnBase;
    std::atomic<bool> lowBandwidth{false};
};

QObject* DisAvatarDispenser::context()
{
    return d->q;
}

QPixmap DisAvatarDispenser::generatePlaceholder(QSize size)
{
    return d->q->avatarPlaceholder(size);
}

void DisAvatarDispenser::startWorkForSourceKey(const DisAvatarSourceKey& source)
{
    // Hash 0 means the user has no usable avatar name, so there is nothing to load or download.
    // The generic picture is rendered for each requested size instead.
    if (source.nameHash == 0) {
        DisAvatarImages* q = d->q;
        fulfillByCalling(source,
            [q](const DisAvatarCacheKey& key) { return q->noAvatarPixmap(QSize(key.size, key.size)); });
        return;
    }
    fulfillByFetching(source);
}

QByteArray DisAvatarDispenser::tryLoadFromDisk(const DisAvatarSourceKey& source)
{
    return d->store.loadAvatar(source.userId, source.nameHash);
}

QUrl DisAvatarDispenser::urlForSourceKey(const DisAvatarSourceKey& source)
{
    // An empty address is the answer in low-bandwidth mode, so the check comes first and also
    // spares the database read.
    if (d->lowBandwidth.load(std::memory_order_relaxed))
        return QUrl();
    // The avatar the store holds now, whatever hash the key came with.
    return avatarUrl(d->cdnBase, source.userId, readNameOnWorker(d->clientDbPath, UserAvatarSql, source.userId));
}

void DisAvatarDispenser::storeToDisk(const DisAvatarSourceKey& source, const QByteArray& bytes)
{
    d->store.storeAvatar(source.userId, source.nameHash, bytes);
}

QImage DisAvatarDispenser::processImage(const DisAvatarCacheKey& key, const QImage& image, qreal dpr)
{
    // The key holds logical pixels and the scaling works in device pixels. With size 40 and ratio
    // 1.5 the side is 60, so a 128x64 image becomes 60x30; setting the ratio afterwards makes it
    // draw as 40x20.
    const int side = qRound(key.size * dpr);
    QImage scaled = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(dpr);
    return scaled;
}

void DisAvatarDispenser::present(const DisAvatarCacheKey& key, const SharedImage& image)
{
    // Cached before the signal goes out, so a listener that calls getAvatar() from its slot finds
    // the image instead of requesting it again.
    d->avatarCache.insert(key, image, int(image.bytesSize()));
    emit d->q->avatarPresented(key.userId, key.size, image);
}

QObject* DisGuildIconDispenser::context()
{
    return d->q;
}

QPixmap DisGuildIconDispenser::generatePlaceholder(QSize size)
{
    return d->q->avatarPlaceholder(size);
}

QByteArray DisGuildIconDispenser::tryLoadFromDisk(const DisGuildIconSourceKey& source)
{
    return d->store.loadGuildIcon(source.guildId, source.nameHash);
}

QUrl DisGuildIconDispenser::urlForSourceKey(const DisGuildIconSourceKey& source)
{
    if (d->lowBandwidth.load(std::memory_order_relaxed))
        return QUrl();
    return guildIconUrl(d->cdnBase, source.guildId, readNameOnWorker(d->clientDbPath, GuildIconSql, source.guildId));
}

void DisGuildIconDispenser::storeToDisk(const DisGuildIconSourceKey& source, const QByteArray& bytes)
{
    d->store.storeGuildIcon(source.guildId, source.nameHash, bytes);
}

QImage DisGuildIconDispenser::processImage(const DisGuildIconCacheKey& key, const QImage& image, qreal dpr)
{
    // Icons keep their aspect ratio and are sized by height.
    const int height = int(std::floor(key.size * dpr));
    // Only the height is bound, so a wide icon can exceed the square placeholder: size 32 at ratio
    // 1.5 gives height 48, and a 200x100 icon becomes 96x48, drawn as 64x32. Fractions round down,
    // so size 21 at 1.5 gives 31 rather than 32.
    QImage scaled = image.scaledToHeight(height, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(dpr);
    return scaled;
}

void DisGuildIconDispenser::present(const DisGuildIconCacheKey& key, const SharedImage& image)
{
    d->guildIconCache.insert(key, image, int(image.bytesSize()));
    emit d->q->guildIconPresented(key.guildId, key.size, image);
}

DisAvatarImages::DisAvatarImages(QObject* parent) : QObject(parent)
{
    // Connected now rather than with the private part, so that the hashes
    // are dropped before the listeners (created later) ask for images.
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, &DisAvatarImages::applyChanges);
}

void DisAvatarImages::applyChanges(const DisChanges& changes)
{
    // Without the private part no hash has been cached yet, so there is nothing to drop.
    if (!d)
        return;
    // After an overflow the item list cannot be relied on to name each changed user or guild, so
    // both hash caches are emptied. Cached images may stay, since their keys contain the hash: a
    // changed name simply no longer matches the old entry.
    if (changes.typeMask & DisChange::OverflowMask) {
        d->userAvatarHashCache.clear();
        d->guildIconHashCache.clear();
        return;
    }
    for (const DisChange::Item& item :
        DisChange::filteredItems(&changes, {DisChange::UserChanged, DisChange::GuildChanged})) {
        // The filter lets just two types through, so whatever is not a user change is a guild
        // change and id0 is a guild id.
        if (item.type == DisChange::UserChanged)
            d->userAvatarHashCache.remove(item.id0);
        else
            d->guildIconHashCache.remove(item.id0);
    }
}

DisAvatarImages::~DisAvatarImages()
{
    if (!d)
        return;
    // No task may use the store or the client's file once this returns.
    d->avatars.shutdown();
    d->guildIcons.shutdown();
    // Closed after both dispensers have stopped, since their hooks load from and save to this
    // store.
    d->store.close();
    delete d;
    d = nullptr;
}

DisAvatarImagesPriv* DisAvatarImages::priv() const
{
    if (!d) {
        // The private part needs a non-const owner because it emits the owner's signals. Its
        // constructor must not call a method of the owner that uses priv(): d is assigned only
        // after construction, so such a call would build another private part, without end.
        auto* self = const_cast<DisAvatarImages*>(this);
        d = new DisAvatarImagesPriv(self);
    }
    return d;
}

int DisAvatarImages::avatarNameHashForUser(FlakeId user)
{
    DisAvatarImagesPriv* p = priv();
    if (int* hit = p->userAvatarHashCache.object(user))
        return *hit;
    // Stays 0 when there is no client, no such user or no usable name.
    int hash = 0;
    if (!p->userAvatarQuery.isNull()) {
        p->userAvatarQuery.bind(1, user);
        if (p->userAvatarQuery.step())
            hash = int(imageNameHash(p->userAvatarQuery.colString(0)));
        // The name must be read before the reset, and the reset is needed before the next bind,
        // which SQLite rejects on a statement that is still stepping. It also ends the read on the
        // client's database.
        p->userAvatarQuery.reset();
    }
    // A result of 0 is cached too, so users without an avatar do not cost a query each time; a
    // UserChanged notice removes the entry.
    p->userAvatarHashCache.insert(user, hash, 1);
    return hash;
}

int DisAvatarImages::pendingDownloads() const
{
    return d ? d->avatars.pendingSourceCount() + d->guildIcons.pendingSourceCount() : 0;
}

int DisAvatarImages::iconNameHashForGuild(FlakeId guild)
{
    DisAvatarImagesPriv* p = priv();
    if (int* hit = p->guildIconHashCache.object(guild))
        return *hit;
    int hash = 0;
    if (!p->guildIconQuery.isNull()) {
        p->guildIconQuery.bind(1, guild);
        if (p->guildIconQuery.step())
            hash = int(imageNameHash(p->guildIconQuery.colString(0)));
        p->guildIconQuery.reset();
    }
    p->guildIconHashCache.insert(guild, hash, 1);
    return hash;
}

SharedImage DisAvatarImages::getAvatar(FlakeId user, int size)
{
    DisAvatarImagesPriv* p = priv();
    // The hash is cached as int and cast back without loss: 4000000000 is held as -294967296 and
    // returns as 4000000000. The key therefore equals the one getAvatarWithName() builds from the
    // same name.
    const DisAvatarCacheKey key{user, size, quint32(avatarNameHashForUser(user))};
    if (SharedImage* hit = p->avatarCache.object(key))
        return *hit;
    p->refreshLowBandwidth();
    return p->avatars.getImage(key);
}

SharedImage DisAvatarImages::getAvatarWithName(FlakeId user, const QString& avatarName, int size)
{
    DisAvatarImagesPriv* p = priv();
    // The hash comes from the caller's name, not the database, so this works before the user has a
    // row there.
    const DisAvatarCacheKey key{user, size, imageNameHash(avatarName)};
    if (SharedImage* hit = p->avatarCache.object(key))
        return *hit;
    p->refreshLowBandwidth();
    return p->avatars.getImage(key);
}

SharedImage DisAvatarImages::getGuildIcon(FlakeId guild, int size)
{
    DisAvatarImagesPriv* p = priv();
    const DisGuildIconCacheKey key{guild, size, quint32(iconNameHashForGuild(guild))};
    if (SharedImage* hit = p->guildIconCache.object(key))
        return *hit;
    // A guild whose icon name is unusable is treated as having none.
    if (key.nameHash == 0)
        return SharedImage();
    // The hash may come from the cache, while this asks the database as it is now. A guild that
    // has no icon any more gets a null image and no fetch is started.
    bool hasIcon = false;
    if (!p->guildHasIconQuery.isNull()) {
        p->guildHasIconQuery.bind(1, guild);
        hasIcon = p->guildHasIconQuery.step();
        p->guildHasIconQuery.reset();
    }
    if (!hasIcon)
        return SharedImage();
    p->refreshLowBandwidth();
    return p->guildIcons.getImage(key);
}

QUrl DisAvatarImages::webUrlForUserAvatar(FlakeId user) const
{
    DisAvatarImagesPriv* p = priv();
    if (!g_disClient)
        return QUrl();
    // A statement of its own leaves the shared userAvatarQuery untouched. Low-bandwidth mode is
    // not consulted, as this only builds an address and downloads nothing.
    MoxStmt st(g_disClient->db, UserAvatarSql);
    st.bind(1, user);
    return st.step() ? avatarUrl(p->cdnBase, user, st.colString(0)) : QUrl();
}

QPixmap DisAvatarImages::noAvatarPixmap(QSize size) const
{
    DisAvatarImagesPriv* p = priv();
    if (QPixmap* hit = p->noAvatarPixmaps.object(sizeKey(size)))
        return *hit;
    const QPixmap made = renderShape(NoAvatarShape, size);
    // The cache owns the pixmap it is given and may delete it at any later insert, so callers get
    // a copy, which is cheap because QPixmap shares its data. Each size costs 1, so at most 100
    // sizes are kept.
    p->noAvatarPixmaps.insert(sizeKey(size), new QPixmap(made), 1);
    return made;
}

QPixmap DisAvatarImages::avatarPlaceholder(QSize size) const
{
    priv();
    // Rendered anew on each call, unlike noAvatarPixmap(), which keeps its results by size.
    return renderShape(PlaceholderShape, size);
}

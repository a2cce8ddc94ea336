/*
 * Supplies custom emoji pictures from a memory cache, a SQLite file or the web. DisEmojiImages is
 * the front used by widgets; the dispenser behind it, made on first use, gives the ImageDispenser
 * base its hooks for reading, storing, addressing and scaling. A finished picture passes through
 * present, which puts it in the memory cache and emits the owner's signal. Pool tasks share the
 * database connection under a mutex and read the low-bandwidth setting from an atomic copy.
 */
#include "discord/ui/DisEmojiImages.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxDataPaths.h"
#include "core/MoxKVCache.h"
#include "core/MoxSql.h"
#include "discord/client/DisClientMisc.h"
#include "toolkit/ImageDispenser.h"

#include <QtCore/QDir>
#include <QtCore/QMutex>
#include <QtGui/QGuiApplication>
#include <sqlite3.h>

DisEmojiImages* g_disEmojiImages = nullptr;

namespace {

// Compared with SharedImage::bytesSize, so the limit counts bytes and not pictures.
constexpr int RecentCostLimit = 200000;

// Falls back to 1.0 when there is no application object to ask.
qreal appDevicePixelRatio()
{
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

} // namespace

namespace DisEmojiImagesImpl {

// The primary key is what makes "replace into" overwrite an emoji's row instead of adding a second
// one. With synchronous off, writes do not wait for the disk.
const char EmojiDbSchema[] = "PRAGMA synchronous=OFF;\n"
                             "CREATE TABLE emoji_image (id int PRIMARY KEY, image_data blob);\n";

QString emojiDbPath()
{
    return MoxDataPaths::appDataPathCreated() + QDir::separator() + QStringLiteral("discord_emoji.moxdb");
}

} // namespace DisEmojiImagesImpl

using namespace DisEmojiImagesImpl;

// The base is a template over this class, so hook names and signatures must fit what it calls. It
// works with two keys: the emoji id names a file, the id with a size names a scaled picture.
// Requests for one emoji at heights 20 and 28 thus map to the same source.
class DisEmojiImageDispenser : public ImageDispenser<DisEmojiImageDispenser, FlakeId, DisEmojiCacheKey> {
public:
    // Emoji files are a few kilobytes; anything far larger is not one.
    static constexpr qint64 MaxBodyBytes = 1024 * 1024;
    static constexpr int MaxImageSide = 1024;

    explicit DisEmojiImageDispenser(DisEmojiImages* owner) : m_owner(owner)
    {
        m_recent.setMax(RecentCostLimit);
        m_db = MoxSql::openDbWithSchemaAndUserVersion(emojiDbPath(), EmojiDbSchema, EmojiDbUserVersion);
        // SQLite reads a negative cache size as KiB, so the page cache is held to about 100 KiB.
        sqlite3_exec(m_db, "PRAGMA cache_size = -100;", nullptr, nullptr, nullptr);
    }

    ~DisEmojiImageDispenser()
    {
        // Pool tasks use the connection: stop them before closing it.
        shutdown();
        m_recent.clear();
        QMutexLocker lock(&m_dbMutex);
        MoxSql::closeDb(m_db);
        m_db = nullptr;
    }

    QObject* context() { return m_owner; }
    FlakeId sourceKeyForCacheKey(const DisEmojiCacheKey& k) { return k.emojiId; }
    QSize placeholderLayoutSize(const DisEmojiCacheKey& k) { return QSize(k.size, k.size); }
    QPixmap generatePlaceholder(QSize size) { return m_owner->emojiPlaceholder(size.height()); }

    // The pool tasks share one connection; serialized mode covers single
    // calls only, so each whole read or write holds the mutex.
    QByteArray tryLoadFromDisk(FlakeId id)
    {
        QMutexLocker lock(&m_dbMutex);
        if (!m_db)
            return QByteArray();
        MoxStmt st(m_db, "select image_data from emoji_image where id = ?");
        st.bind(1, id);
        QByteArray out;
        // A null result means no row exists. A row holding an empty blob must stay distinguishable
        // from that, so it is returned as empty but not null.
        if (st.step()) {
            out = st.colBlobByteArray(0);
            if (out.isNull())
                out = QByteArray("");
        }
        return out;
    }

    void storeToDisk(FlakeId id, const QByteArray& bytes)
    {
        QMutexLocker lock(&m_dbMutex);
        if (!m_db)
            return;
        MoxStmt st(m_db, "replace into emoji_image (id, image_data) values (?, ?)");
        st.bind(1, id);
        st.bind(2, bytes);
        st.step();
    }

    void discardStored(FlakeId id)
    {
        QMutexLocker lock(&m_dbMutex);
        if (!m_db)
            return;
        MoxStmt st(m_db, "delete from emoji_image where id = ?");
        st.bind(1, id);
        st.step();
    }

    // In low-bandwidth mode the empty URL leaves nothing to download. tryLoadFromDisk does not
    // look at the flag, so stored emoji can still be shown.
    QUrl urlForSourceKey(FlakeId id)
    {
        if (m_lowBandwidth.loadRelaxed())
            return QUrl();
        return m_owner->webUrlForEmojiId(id);
    }

    // dpr was read on the GUI thread when scaling was queued.
    QImage processImage(const DisEmojiCacheKey& k, const QImage& src, qreal dpr)
    {
        // A size of 28 at ratio 1.5 gives 42 device pixels, and the width follows the source's
        // proportions. The minimum of 1 matters because scaling to height 0 yields a null image.
        const int height = qMax(1, int(k.size * dpr));
        QImage out = src.scaledToHeight(height, Qt::SmoothTransformation);
        // Without the ratio, the 42-pixel picture would be laid out 42 high instead of 28.
        out.setDevicePixelRatio(dpr);
        return out;
    }

    void present(const DisEmojiCacheKey& k, const SharedImage& image)
    {
        // Above the limit the cache refuses the entry: large images are shown, not kept.
        m_recent.insert(k, image, int(qMin<qint64>(image.bytesSize(), RecentCostLimit + 1)));
        emit m_owner->emojiPixmapPresented(k.emojiId, k.size, image);
    }

    // Copies the handle out, so the caller does not depend on the entry staying in the cache. A
    // miss is a null image.
    SharedImage recent(const DisEmojiCacheKey& k)
    {
        const SharedImage* hit = m_recent.object(k);
        return hit ? *hit : SharedImage();
    }

    bool isRecent(const DisEmojiCacheKey& k) const { return m_recent.contains(k); }

    // Read on the GUI thread before each request; the worker only reads the copy.
    void setLowBandwidth(bool on) { m_lowBandwidth.storeRelaxed(on); }

    sqlite3* db() const { return m_db; }

private:
    // Not owned: the owner holds this dispenser and destroys it with itself.
    DisEmojiImages* m_owner;
    MoxKVCache<DisEmojiCacheKey, SharedImage> m_recent;
    QMutex m_dbMutex;
    sqlite3* m_db = nullptr;
    QAtomicInt m_lowBandwidth{0};
};

namespace DisEmojiImagesImpl {

// The check and the creation are not locked, so this must stay on the GUI thread.
DisEmojiImageDispenser* lazyInit(DisEmojiImages* images)
{
    if (!images->m_disp)
        images->m_disp.reset(new DisEmojiImageDispenser(images));
    return images->m_disp.get();
}

// Asking for the handle creates the dispenser, and so opens the database, if that has not happened
// yet.
sqlite3* getEmojiImagesDb(DisEmojiImages* images)
{
    return lazyInit(images)->db();
}

} // namespace DisEmojiImagesImpl

DisEmojiImages::DisEmojiImages(QObject* parent) : QObject(parent)
{
}

// Defaulted here because unique_ptr needs the complete dispenser type to delete it.
DisEmojiImages::~DisEmojiImages() = default;

// Tries the memory cache before involving the base. The setting is copied before getImage so that
// a load started by it sees the current value; with no preferences object it counts as off.
SharedImage DisEmojiImages::getEmojiImage(FlakeId emojiId, int size)
{
    DisEmojiImageDispenser* d = lazyInit(this);
    const DisEmojiCacheKey key{emojiId, size};
    SharedImage hit = d->recent(key);
    if (!hit.isNull())
        return hit;
    d->setLowBandwidth(g_preferences && g_preferences->low_bandwidth_mode);
    return d->getImage(key);
}

QPixmap DisEmojiImages::emojiPlaceholder(int size) const
{
    const qreal r = appDevicePixelRatio();
    // Size 20 at ratio 1.5 makes a 30-pixel square that is still laid out as 20.
    const int side = qMax(1, qRound(size * r));
    QPixmap p(side, side);
    p.fill(Qt::transparent);
    p.setDevicePixelRatio(r);
    return p;
}

QUrl DisEmojiImages::webUrlForEmojiId(FlakeId emojiId) const
{
    return QUrl(
        DisClientConstants::cdnBaseUrl + QStringLiteral("/emojis/") + emojiId.toString() + QStringLiteral(".png"));
}

// Tests m_disp directly instead of calling lazyInit, so a mere query does not open the database.
// loadsInFlight does the same.
bool DisEmojiImages::isRecentlyUsed(FlakeId emojiId, int size) const
{
    return m_disp && m_disp->isRecent(DisEmojiCacheKey{emojiId, size});
}

int DisEmojiImages::loadsInFlight() const
{
    return m_disp ? m_disp->pendingSourceCount() : 0;
}

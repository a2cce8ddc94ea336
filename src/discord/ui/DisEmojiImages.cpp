#include "discord/ui/DisEmojiImages.h"

#include "core/MoxDataPaths.h"
#include "core/MoxKVCache.h"
#include "core/MoxSql.h"
#include "core/gui/MoxSettings.h"
#include "discord/ui/ImageDispenser.h"

#include <QtCore/QDir>
#include <QtCore/QMutex>
#include <QtGui/QGuiApplication>
#include <sqlite3.h>

DisEmojiImages* g_disEmojiImages = nullptr;

namespace {

constexpr int EmojiDbUserVersion = 2;
constexpr char EmojiDbSchema[] =
    "PRAGMA synchronous=OFF;\n"
    "CREATE TABLE emoji_image (id int PRIMARY KEY, image_data blob);\n";
constexpr int RecentCostLimit = 200000;
const char* const EmojiCdnBase = "https://cdn.discordapp.com";

qreal appDevicePixelRatio()
{
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

}

class DisEmojiImageDispenser : public ImageDispenser<DisEmojiImageDispenser, FlakeId, DisEmojiCacheKey> {
public:
    explicit DisEmojiImageDispenser(DisEmojiImages* owner) : m_owner(owner)
    {
        const QString path = MoxDataPaths::appDataPathCreated() + QDir::separator() + QStringLiteral("discord_emoji.moxdb");
        m_db = MoxSql::openDbWithSchemaAndUserVersion(path, EmojiDbSchema, EmojiDbUserVersion);
        sqlite3_exec(m_db, "PRAGMA cache_size = -100;", nullptr, nullptr, nullptr);
        m_recent.setMax(RecentCostLimit);
    }

    ~DisEmojiImageDispenser()
    {
        // Pool tasks use the connection: stop them before closing it.
        shutdown();
        QMutexLocker lock(&m_dbMutex);
        MoxSql::closeDb(m_db);
        m_db = nullptr;
    }

    QObject* context() { return m_owner; }
    FlakeId sourceKeyForCacheKey(const DisEmojiCacheKey& k) { return k.emojiId; }
    QSize placeholderLayoutSize(const DisEmojiCacheKey& k) { return QSize(k.size, k.size); }
    QPixmap generatePlaceholder(QSize size) { return m_owner->emojiPlaceholder(size.height()); }

    QByteArray tryLoadFromDisk(FlakeId id)
    {
        QMutexLocker lock(&m_dbMutex);
        if (!m_db)
            return QByteArray();
        MoxStmt st(m_db, "select image_data from emoji_image where id = ?");
        st.bind(1, id);
        QByteArray out;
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

    QUrl urlForSourceKey(FlakeId id)
    {
        if (m_lowBandwidth.loadRelaxed())
            return QUrl();
        return m_owner->webUrlForEmojiId(id);
    }

    QImage processImage(const DisEmojiCacheKey& k, const QImage& src, qreal dpr)
    {
        const int height = qMax(1, int(k.size * dpr));
        QImage out = src.scaledToHeight(height, Qt::SmoothTransformation);
        out.setDevicePixelRatio(dpr);
        return out;
    }

    void present(const DisEmojiCacheKey& k, const SharedImage& image)
    {
        m_recent.insert(k, image, int(qMin<qint64>(image.bytesSize(), RecentCostLimit + 1)));
        emit m_owner->emojiPixmapPresented(k.emojiId, k.size, image);
    }

    SharedImage recent(const DisEmojiCacheKey& k)
    {
        const SharedImage* hit = m_recent.object(k);
        return hit ? *hit : SharedImage();
    }

    // Read on the GUI thread before each request; the worker only reads the copy.
    void setLowBandwidth(bool on) { m_lowBandwidth.storeRelaxed(on); }

private:
    DisEmojiImages* m_owner;
    MoxKVCache<DisEmojiCacheKey, SharedImage> m_recent;
    QMutex m_dbMutex;
    sqlite3* m_db = nullptr;
    QAtomicInt m_lowBandwidth{0};
};

DisEmojiImages::DisEmojiImages(QObject* parent) : QObject(parent) {}

DisEmojiImages::~DisEmojiImages() = default;

DisEmojiImageDispenser* DisEmojiImages::dispenser()
{
    if (!m_disp)
        m_disp.reset(new DisEmojiImageDispenser(this));
    return m_disp.get();
}

SharedImage DisEmojiImages::getEmojiImage(FlakeId emojiId, int size)
{
    DisEmojiImageDispenser* d = dispenser();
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
    const int side = qMax(1, qRound(size * r));
    QPixmap p(side, side);
    p.fill(Qt::transparent);
    p.setDevicePixelRatio(r);
    return p;
}

QUrl DisEmojiImages::webUrlForEmojiId(FlakeId emojiId) const
{
    return QUrl(QLatin1String(EmojiCdnBase) + QStringLiteral("/emojis/") + emojiId.toString() + QStringLiteral(".png"));
}

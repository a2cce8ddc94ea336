/*
 * Draws icons from a table of polygon shapes and shares the finished pixmaps. Loading parses the
 * table once; after that a shape number is turned into a data offset, and offset, pixel length,
 * ratio and colour identify an image. The icon engine and the direct image functions meet in
 * getIconSharedImage, which decodes and paints only when neither the cache nor the weak map has
 * the image. Decoding goes through one global buffer without a lock, so keep it on one thread.
 * Before loading, the public functions return empty results.
 */
#include "toolkit/MoxGuiIcons.h"

#include "core/gui/MoxAppTheme.h"
#include "core/MoxKVCache.h"

#include <QtCore/QFile>
#include <QtCore/QtEndian>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QMessageBox>

#include <cstdlib>

namespace MoxGuiIconsImpl {
namespace {

struct Globals {
    QSharedPointer<SharedImageWeakMap<ImgCacheKey>> weakMap;
    MoxKVCache<ImgCacheKey, SharedImage> cache;
    // Indexed by modeIndex, like rgbas. The brush paints and the rgba identifies the image, so
    // both must come from the same colour.
    QBrush brushes[3];
    quint32 rgbas[3] = {0, 0, 0};
    ShapeResrcInfo* info = nullptr;
    QByteArray ownedBytes; // keeps a buffer-installed table alive
};
Globals* g = nullptr;

// Grows only; holds the counts and points of the shape being drawn.
void* g_scratch = nullptr;
size_t g_scratchSize = 0;

void reallocScratch(size_t bytes)
{
    if (bytes <= g_scratchSize)
        return;
    // The block may move, so pointers from an earlier decodeIntoScratch call are invalid after
    // this.
    void* p = std::realloc(g_scratch, bytes);
    if (!p)
        std::abort();
    g_scratch = p;
    g_scratchSize = bytes;
}

int modeIndex(QIcon::Mode mode)
{
    switch (mode) {
    case QIcon::Disabled:
        return 1;
    case QIcon::Selected:
        return 2;
    default:
        return 0;
    }
}

qint32 readI32(const uchar* p)
{
    return qFromLittleEndian<qint32>(p);
}

[[noreturn]] void failLoad(LoadResult r)
{
    // Truncated data aborts without a message box; loadResultMessage has no text for that result.
    if (r != LoadResult::Truncated) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Icon resource load failure:"), loadResultMessage(r),
            QMessageBox::Ok);
        box.exec();
    }
    std::abort();
}

void createGlobals()
{
    g = new Globals;
    g->weakMap = SharedImageWeakMap<ImgCacheKey>::create();
    g->cache.setMax(30);
    const MoxAppTheme::ThemeColors& theme = MoxAppTheme::getGlobalThemeColors();
    // The order must match modeIndex: normal, disabled, selected.
    const QColor colors[3] = {theme.icon, theme.disabled_icon, theme.highlighted_text};
    for (int i = 0; i < 3; ++i) {
        g->brushes[i] = QBrush(colors[i]);
        g->rgbas[i] = colors[i].rgba();
    }
}

// Collects polygons without a painter, into the scratch buffer's layout.
struct DecodedShape {
    int polygonCount = 0;
    const qint32* counts = nullptr;
    const QPointF* points = nullptr;
};

// Reads one shape record: a byte with the polygon count, a byte with the point count of each
// polygon, then an x and a y byte for each point. On success the pointers in out refer to the
// scratch buffer and hold only until the next decode or deinitGlobal. A bad offset, a count of
// zero or a record that runs past the data returns false and leaves out untouched.
bool decodeIntoScratch(const ShapeResrcInfo& info, int shapeOffset, DecodedShape* out, int* bytesUsed)
{
    if (shapeOffset < 0 || shapeOffset >= info.shapeDataSize || !info.shapeData)
        return false;
    const uchar* data = info.shapeData + shapeOffset;
    const qint64 avail = qint64(info.shapeDataSize) - shapeOffset;
    const int polys = data[0];
    if (polys == 0)
        return false;
    if (avail < 1 + polys)
        return false;
    qint64 totalPoints = 0;
    for (int i = 0; i < polys; ++i)
        totalPoints += data[1 + i];
    // Two polygons with 3 and 4 points need 1 + 2 + 2 * 7 = 17 bytes. The check must come before
    // the point bytes are read.
    const qint64 need = 1 + polys + 2 * totalPoints;
    if (need > avail)
        return false;

    // Counts first, then the points, aligned for doubles.
    const size_t countBytes = (size_t(polys) * sizeof(qint32) + alignof(QPointF) - 1) & ~(alignof(QPointF) - 1);
    // Three 4-byte counts take 12 bytes; with 8-byte alignment the points start at 16.
    reallocScratch(countBytes + size_t(totalPoints) * sizeof(QPointF));
    auto* counts = static_cast<qint32*>(g_scratch);
    auto* points = reinterpret_cast<QPointF*>(static_cast<char*>(g_scratch) + countBytes);
    const uchar* src = data + 1 + polys;
    for (int i = 0; i < polys; ++i)
        counts[i] = data[1 + i];
    // Maps a byte to the range 0 to 1, so 51 becomes 0.2 and 255 becomes 1. Shapes thus fill a
    // unit square that the painter scales to the icon's size.
    for (qint64 i = 0; i < totalPoints; ++i)
        points[i] = QPointF(src[2 * i] / 255.0, src[2 * i + 1] / 255.0);
    out->polygonCount = polys;
    out->counts = counts;
    out->points = points;
    if (bytesUsed)
        *bytesUsed = int(need);
    return true;
}

}

uint qHash(const ImgCacheKey& k, uint seed)
{
    uint s = seed;
    for (quint32 v : {k.shapeOffset, k.pixelLength, k.ratioHash, k.rgba})
        s ^= v + 0x9e3779b9u + (s << 6) + (s >> 2);
    return s;
}

QString loadResultMessage(LoadResult r)
{
    switch (r) {
    case LoadResult::TooSmall:
        return QStringLiteral("Embedded resource data is too small");
    case LoadResult::Corrupt:
        return QStringLiteral("Embedded resource data is corrupt");
    default:
        return QString();
    }
}

// Expects a little-endian 32-bit count, that many 32-bit offsets, then the shape data to which the
// offsets are relative. A 40-byte table with 2 shapes has a 12-byte head and 28 bytes of data. The
// result is written only after the checks pass. Single offsets are not checked here;
// decodeIntoScratch rejects those outside the data.
LoadResult parseTable(const uchar* data, qint64 size, ShapeResrcInfo* out)
{
    if (!data || size < 4)
        return LoadResult::TooSmall;
    const qint32 n = readI32(data);
    if (n < 1)
        return LoadResult::Corrupt;
    // The product is computed in 64 bits, so a huge count cannot overflow and slip past the check.
    if (size - 4 < 4 * qint64(n))
        return LoadResult::Truncated;
    const qint64 dataSize = size - 4 - 4 * qint64(n);
    if (dataSize > std::numeric_limits<qint32>::max())
        return LoadResult::Corrupt;
    out->offsets.resize(n);
    for (qint32 i = 0; i < n; ++i)
        out->offsets[i] = readI32(data + 4 + 4 * i);
    // Points into the caller's bytes without copying, so they must outlive the table.
    out->shapeData = data + 4 + 4 * qint64(n);
    out->count = n;
    out->shapeDataSize = qint32(dataSize);
    return LoadResult::Ok;
}

bool decodeShape(const ShapeResrcInfo& info, int shapeOffset, QVector<QPolygonF>* out, int* bytesUsed)
{
    out->clear();
    DecodedShape s;
    if (!decodeIntoScratch(info, shapeOffset, &s, bytesUsed))
        return false;
    const QPointF* pt = s.points;
    for (int i = 0; i < s.polygonCount; ++i) {
        // Copies the points out of the scratch buffer, so this result survives the next decode.
        out->append(QPolygonF(QVector<QPointF>(pt, pt + s.counts[i])));
        pt += s.counts[i];
    }
    return true;
}

void drawShapePolygons(QPainter* p, const ShapeResrcInfo* info, int shapeOffset)
{
    DecodedShape s;
    if (!info || !decodeIntoScratch(*info, shapeOffset, &s, nullptr))
        return;
    const QPointF* pt = s.points;
    for (int i = 0; i < s.polygonCount; ++i) {
        p->drawPolygon(pt, s.counts[i], Qt::WindingFill);
        pt += s.counts[i];
    }
}

void initGlobal()
{
    if (g)
        return;
    createGlobals();
    // The resource stays mapped for the life of the process; read it in place.
    QFile file(QStringLiteral(":/images/IconPolygons.bin"));
    const qint64 size = file.size();
    const uchar* bytes = nullptr;
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.map(0, size);
        if (!bytes && size > 0) {
            // A compressed resource cannot be mapped; keep a private copy.
            g->ownedBytes = file.readAll();
            bytes = reinterpret_cast<const uchar*>(g->ownedBytes.constData());
        }
    }
    auto* info = new ShapeResrcInfo;
    // If the file did not open, bytes is null and the result is TooSmall, so a missing resource
    // ends the process in failLoad.
    const LoadResult r = parseTable(bytes, bytes ? size : 0, info);
    if (r != LoadResult::Ok) {
        delete info;
        failLoad(r);
    }
    g->info = info;
}

void initGlobalFromBuffer(const QByteArray& bytes)
{
    deinitGlobal();
    createGlobals();
    // Stored before parsing because the table will point into these bytes.
    g->ownedBytes = bytes;
    auto* info = new ShapeResrcInfo;
    if (parseTable(reinterpret_cast<const uchar*>(g->ownedBytes.constData()), g->ownedBytes.size(), info)
        == LoadResult::Ok) {
        g->info = info;
    } else {
        // Unlike initGlobal, a bad table is not fatal here: info stays null, shapeCount gives 0
        // and icons come out empty, while the theme colours remain available.
        delete info;
    }
}

void deinitGlobal()
{
    if (g) {
        delete g->info;
        delete g;
        g = nullptr;
    }
    std::free(g_scratch);
    g_scratch = nullptr;
    g_scratchSize = 0;
}

const ShapeResrcInfo* resourceInfo()
{
    return g ? g->info : nullptr;
}

SharedImage getIconSharedImage(int shapeOffset, int pixelLength, double ratio, unsigned rgba, const QBrush& brush)
{
    Q_ASSERT(g);
    // The brush is not part of the key, so callers must pass one that matches rgba; otherwise a
    // later request could get an image in the wrong colour.
    const ImgCacheKey key{quint32(shapeOffset), quint32(pixelLength), ::qHash(ratio, 0), rgba};
    if (SharedImage* hit = g->cache.object(key))
        return *hit;
    // Finds an image that has left the cache but is still in use, and puts it back without
    // painting it again.
    if (SharedImage live = g->weakMap->get(key)) {
        g->cache.insert(key, live, 1);
        return live;
    }
    // A length of zero or less gives a transparent 1 by 1 pixmap, because a pixmap without area is
    // null and cannot be painted on.
    const int len = qMax(pixelLength, 0);
    QPixmap pm(qMax(len, 1), qMax(len, 1));
    pm.fill(Qt::transparent);
    if (len > 0) {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(brush);
        p.scale(len, len);
        drawShapePolygons(&p, g->info, shapeOffset);
    }
    // Set after painting: a painter opened on a pixmap with a ratio works in logical units, and
    // scaling by len would then draw too large.
    pm.setDevicePixelRatio(ratio);
    // The logical side, so 24 pixels at a ratio of 1.5 give 16.
    const int side = qRound(len / ratio);
    SharedImage made = g->weakMap->insert(key, ImageCreationData{pm, QSize(side, side)});
    g->cache.insert(key, made, 1);
    return made;
}

static int offsetOfShape(Orvo::Type t)
{
    // Shape numbers start at 1, so number 1 uses offsets[0]. Callers treat -1 as no such shape.
    if (!g || !g->info || t < 1 || t > g->info->count)
        return -1;
    return g->info->offsets[t - 1];
}

IconEngine::~IconEngine() = default;

void IconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State)
{
    if (!g)
        return;
    const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The rectangle is in logical units: 16 by 20 at a ratio of 2 gives 32 pixels. The shorter
    // side counts, and the square is drawn at the top left without centring.
    const int len = int(qMin(rect.width(), rect.height()) * ratio);
    const int i = modeIndex(mode);
    m_image = getIconSharedImage(m_shapeOffset, len, ratio, g->rgbas[i], g->brushes[i]);
    painter->drawPixmap(rect.topLeft(), m_image.pixmap());
}

QPixmap IconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State)
{
    if (!g)
        return QPixmap();
    const int i = modeIndex(mode);
    // Takes the size as plain pixels with a ratio of 1; requests that carry a scale come through
    // virtual_hook.
    m_image = getIconSharedImage(m_shapeOffset, qMin(size.width(), size.height()), 1.0, g->rgbas[i], g->brushes[i]);
    return m_image.pixmap();
}

QIconEngine* IconEngine::clone() const
{
    return new IconEngine(m_shapeOffset, m_image);
}

void IconEngine::virtual_hook(int id, void* data)
{
    if (id != QIconEngine::ScaledPixmapHook || !g)
        return;
    auto* arg = static_cast<QIconEngine::ScaledPixmapArgument*>(data);
    const int i = modeIndex(arg->mode);
    // The size is already in pixels here and is not multiplied by the scale, which only marks the
    // pixmap's ratio.
    const int len = qMin(arg->size.width(), arg->size.height());
    m_image = getIconSharedImage(m_shapeOffset, len, arg->scale, g->rgbas[i], g->brushes[i]);
    arg->pixmap = m_image.pixmap();
}

}

namespace MoxGuiIcons {

void initGlobalData()
{
    MoxGuiIconsImpl::initGlobal();
}

void deinitGlobalData()
{
    MoxGuiIconsImpl::deinitGlobal();
}

int shapeCount()
{
    const auto* info = MoxGuiIconsImpl::resourceInfo();
    return info ? info->count : 0;
}

QIcon qiconOfShape(Orvo::Type t)
{
    const int off = MoxGuiIconsImpl::offsetOfShape(t);
    if (off < 0)
        return QIcon();
    // The QIcon takes ownership of the engine and deletes it with its last copy.
    return QIcon(new MoxGuiIconsImpl::IconEngine(off));
}

SharedImage imageOfShapeColorLength(Orvo::Type t, const QColor& c, int length)
{
    const int off = MoxGuiIconsImpl::offsetOfShape(t);
    if (off < 0)
        return SharedImage();
    const double ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const QRgb rgba = c.rgba();
    // Keep the alpha: a translucent colour draws translucent.
    return MoxGuiIconsImpl::getIconSharedImage(off, int(length * ratio), ratio, rgba, QBrush(QColor::fromRgba(rgba)));
}

SharedImage imageOfShapeModeLength(Orvo::Type t, QIcon::Mode mode, int length)
{
    const int off = MoxGuiIconsImpl::offsetOfShape(t);
    if (off < 0)
        return SharedImage();
    const double ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // Uses the same theme colours as the icon engine, so both share one image when length and
    // ratio agree. A valid offset implies that g is set, so no further check is needed.
    const int i = MoxGuiIconsImpl::modeIndex(mode);
    return MoxGuiIconsImpl::getIconSharedImage(off, int(length * ratio), ratio, MoxGuiIconsImpl::g->rgbas[i],
        MoxGuiIconsImpl::g->brushes[i]);
}

QColor normalIconColor()
{
    return MoxGuiIconsImpl::g ? QColor::fromRgba(MoxGuiIconsImpl::g->rgbas[0]) : QColor();
}

}

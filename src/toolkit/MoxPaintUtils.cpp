/*
 * Paints rectangle borders and number badges, keeping the costly badge parts for reuse.
 * paintNumberBadge asks badgeMiniTextOf for the laid-out number, sizes the bubble around it, gets
 * the picture from badgeBubbleImage and draws the text on top. Both lookups hash their inputs to a
 * key, try a small cache, then a map, and build the part only when both miss. The caches hang off
 * g, so initGlobalData must run before a badge is painted, and as nothing here locks, calls must
 * stay on one thread.
 */
#include "toolkit/MoxPaintUtils.h"

#include "core/gui/MoxAppTheme.h"
#include "core/MoxKVCache.h"

#include <QtCore/QDataStream>
#include <QtCore/QVector>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

void MoxPaintUtils::fillBorderRect(QPainter* p, const QRect& r, const QMargins& m, const QBrush& brush)
{
    // QRect corners are inclusive, hence the -1 and +1 terms. For a 10x10 rect at 0,0 with margins
    // of 2, the top band covers rows 0 to 1, the sides rows 2 to 7 and the bottom rows 8 to 9. The
    // sides leave out the corners so that a translucent brush is not applied twice there. A zero
    // margin gives an empty band.
    const auto band = [&](int l, int t, int rr, int b) { p->fillRect(QRect(QPoint(l, t), QPoint(rr, b)), brush); };
    band(r.left(), r.top(), r.right(), r.top() + m.top() - 1);
    band(r.left(), r.top() + m.top(), r.left() + m.left() - 1, r.bottom() - m.bottom());
    band(r.right() + 1 - m.right(), r.top() + m.top(), r.right(), r.bottom() - m.bottom());
    band(r.left(), r.bottom() + 1 - m.bottom(), r.right(), r.bottom());
}

namespace MoxBadgePaint {
namespace {

using TextWeakMap =
    Util::SharedPointerWeakMap<Util::WeakMapAssocListTraits<BadgeMiniTextKey, BadgeMiniTextData, QVector>>;

// Members are destroyed in reverse order, so each cache releases its entries before the map
// declared above it goes.
struct Globals {
    QSharedPointer<SharedImageWeakMap<BadgeBubImgKey>> bubbleMap;
    MoxKVCache<BadgeBubImgKey, SharedImage> bubbleCache;
    QSharedPointer<TextWeakMap> textMap;
    MoxKVCache<BadgeMiniTextKey, QSharedPointer<BadgeMiniTextData>> textCache;
    QByteArray scratch;
};
Globals* g = nullptr;

constexpr quint64 kMul = 0xc6a4a7935bd1e995ULL;

// Each result feeds the next call, so the order of the values counts. The types must stay
// unsigned, because the multiplications are meant to wrap.
quint64 mix64(quint64 h, quint64 v)
{
    quint64 k = v * kMul;
    k ^= k >> 47;
    k *= kMul;
    h ^= k;
    h *= kMul;
    h += 0xe6546b64;
    return h;
}

quint32 combine32(quint32 s, quint32 v)
{
    return s ^ (v + 0x9e3779b9u + (s << 6) + (s >> 2));
}

}

BadgeMiniTextData::BadgeMiniTextData(const QString& text, const QFont& font, double h, QPaintDevice* device)
    : layout(text, font, device)
{
    QTextOption opt = layout.textOption();
    opt.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(opt);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setNumColumns(text.size());
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    // Moves the line so that its baseline meets the bottom of the digit box. With h 10 and an
    // ascent of 12 the shift is -2; draw() in an 18 high rect at 0 then starts the line at 4 - 2 =
    // 2, and the baseline lands at 14, the bottom of a centred 10 high box.
    baselineShift = h - (line.isValid() ? line.ascent() : 0);
    width = line.isValid() ? line.horizontalAdvance() : 0;
    height = h;
}

QSize BadgeMiniText::size() const
{
    if (!m_d)
        return QSize(-1, -1);
    return QSize(qRound(m_d->width), qRound(m_d->height));
}

void BadgeMiniText::draw(QPainter* p, const QRect& r) const
{
    if (!m_d)
        return;
    const double x = r.left() + (r.width() - m_d->width) * 0.5;
    const double y = r.top() + (r.height() - m_d->height) * 0.5 + m_d->baselineShift;
    m_d->layout.draw(p, QPointF(x, y));
}

void setColorsFromGlobalTheme(BadgePaintColors* colors)
{
    const MoxAppTheme::ThemeColors& theme = MoxAppTheme::getGlobalThemeColors();
    colors->fill = QBrush(theme.unread_badge);
    colors->textPen = QPen(theme.unread_badge_text);
    QColor shadow(0, 0, 0, theme.window.lightness() > 127 ? 40 : 35);
    colors->shadow = QBrush(shadow);
}

void deriveFontDataFromLargerFont(BadgeFontData* out, const QFont& base)
{
    QFont font = base;
    // The cast rounds down: 12 points give int(9.6) = 9.
    if (base.pointSizeF() > 0)
        font.setPointSize(int(base.pointSizeF() * 0.8));
    else if (base.pixelSize() > 0) // a pixel-sized font has no point size to scale
        font.setPixelSize(int(base.pixelSize() * 0.8));
    font.setWeight(75);
    const QRect box = QFontMetrics(font).boundingRect(QLatin1Char('0'));
    out->font = font;
    out->digitHeight = box.height();
    // A digit box 6 wide and 10 high gives a badge height of 10 + 2 * 4 = 18 and, below, a side
    // margin of int(4.2) = 4.
    out->height = box.height() + 2 * int(box.height() * 0.4);
    out->sideMargin = int(box.width() * 0.7);
}

// Keys are compared by this hash alone, so whatever changes the layout has to be mixed in.
BadgeMiniTextKey miniTextKey(double ratio, int number, bool plus, const QFont& font)
{
    quint64 h = quint64(::qHash(ratio, 0));
    h = mix64(h, quint32(number));
    h = mix64(h, plus ? 1 : 0);
    QByteArray local;
    // The local buffer lets keys be computed while the globals do not exist.
    QByteArray& bytes = g ? g->scratch : local;
    {
        QDataStream ds(&bytes, QIODevice::WriteOnly);
        ds.setByteOrder(QDataStream::LittleEndian);
        ds << font;
    }
    if (!bytes.isEmpty())
        h = mix64(h, qHashBits(bytes.constData(), size_t(bytes.size()), 0));
    bytes.resize(0); // keeps the capacity for the next call
    return BadgeMiniTextKey{h};
}

BadgeBubImgKey bubbleKey(double ratio, QSize size, int shadowOffset, BubbleShape shape, const QBrush& fill,
    const QBrush& shadow)
{
    quint32 a = 0;
    a = combine32(a, ::qHash(ratio, 0));
    a = combine32(a, quint32(shape));
    a = combine32(a, quint32(size.width()));
    a = combine32(a, quint32(size.height()));
    a = combine32(a, quint32(shadowOffset));
    quint32 b = 0;
    // Brushes count by their colour alone, so they are expected to be solid.
    b = combine32(b, fill.color().rgba());
    b = combine32(b, shadow.color().rgba());
    return BadgeBubImgKey{a, b};
}

BadgeMiniText badgeMiniTextOf(QPaintDevice* device, const BadgeFontData& fd, int number, bool plus)
{
    Q_ASSERT(g);
    const double ratio = device ? device->devicePixelRatioF() : 1.0;
    // digitHeight is not part of the key, so a given font must always come with the same
    // digitHeight.
    const BadgeMiniTextKey key = miniTextKey(ratio, number, plus, fd.font);
    if (QSharedPointer<BadgeMiniTextData>* hit = g->textCache.object(key))
        return BadgeMiniText(*hit);
    if (QSharedPointer<BadgeMiniTextData> live = g->textMap->get(key)) {
        g->textCache.insert(key, live, 1);
        return BadgeMiniText(live);
    }
    QString text = QString::number(number);
    if (plus)
        text += QLatin1Char('+');
    QSharedPointer<BadgeMiniTextData> made = g->textMap->insert(key,
        new BadgeMiniTextData(text, fd.font, fd.digitHeight, device));
    g->textCache.insert(key, made, 1);
    return BadgeMiniText(made);
}

static SharedImage drawBubble(double ratio, QSize size, int shadowOffset, BubbleShape shape, const QBrush& fill,
    const QBrush& shadow, const BadgeBubImgKey& key)
{
    // Works in device pixels. At ratio 1.5 a 20x18 pill with shadow offset 2 gives dw 30, dh 27,
    // ds 3 and radius 13, so the pixmap is 30x30 and its layout size 20x20, the shadow strip
    // included.
    const int dw = qRound(size.width() * ratio);
    const int dh = qRound(size.height() * ratio);
    const int ds = int(shadowOffset * ratio);
    int radius = 0;
    if (shape == BubblePill)
        radius = dh / 2;
    else if (shape == BubbleSmallRadius)
        radius = qMin(dh / 2, int(2 * ratio));

    // A painter cannot begin on a null pixmap, hence the minimum of 1x1.
    QPixmap pm(qMax(dw, 1), qMax(dh + ds, 1));
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        if (ds > 0 && shadow.color().isValid()) {
            p.setBrush(shadow);
            p.drawRoundedRect(QRectF(0, ds, dw, dh), radius, radius);
        }
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(0, 0, dw, dh), radius, radius);
    }
    // Set only after painting, since a painter on a pixmap with a ratio would scale the device
    // coordinates used above a second time.
    pm.setDevicePixelRatio(ratio);
    const QSize layout(qRound(dw / ratio), qRound((dh + ds) / ratio));
    return g->bubbleMap->insert(key, ImageCreationData{pm, layout});
}

SharedImage badgeBubbleImage(double ratio, QSize size, int shadowOffset, BubbleShape shape, const QBrush& fill,
    const QBrush& shadow)
{
    Q_ASSERT(g);
    const BadgeBubImgKey key = bubbleKey(ratio, size, shadowOffset, shape, fill, shadow);
    if (SharedImage* hit = g->bubbleCache.object(key))
        return *hit;
    if (SharedImage live = g->bubbleMap->get(key)) {
        g->bubbleCache.insert(key, live, 1);
        return live;
    }
    SharedImage made = drawBubble(ratio, size, shadowOffset, shape, fill, shadow, key);
    g->bubbleCache.insert(key, made, 1);
    return made;
}

void paintNumberBadge(const BadgeFontData* fd, const BadgePaintColors* colors, QPainter* p, const QRect& r,
    Qt::Alignment align, int number, bool plus, BubbleShape shape)
{
    const BadgeMiniText text = badgeMiniTextOf(p->device(), *fd, number, plus);
    const int textWidth = text.isNull() ? -1 : qRound(text.data()->width);
    int w = textWidth + 2 * fd->sideMargin;
    // Never narrower than high, so a single digit in a pill sits in a circle: text 7 wide with
    // margins of 4 needs 15 and is widened to 18.
    if (w < fd->height)
        w = fd->height;
    const int h = fd->height;
    int x;
    // Keeps the left, right and centre bits, so vertical flags do not disturb the comparisons; no
    // bit or a mix of them centres the badge.
    const int hbits = int(align) & 7;
    if (hbits == Qt::AlignRight)
        x = r.right() + 1 - w;
    else if (hbits == Qt::AlignLeft)
        x = r.left();
    else
        x = r.left() - w / 2 + r.width() / 2;
    // Centres the bubble without its shadow, which hangs 2 below.
    const int y = r.top() + (r.height() - h) / 2;
    const double ratio = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    const SharedImage bubble = badgeBubbleImage(ratio, QSize(w, h), 2, shape, colors->fill, colors->shadow);

    p->save();
    p->drawPixmap(QPoint(x, y), bubble.pixmap());
    p->setPen(colors->textPen);
    p->setBrush(Qt::NoBrush);
    text.draw(p, QRect(x, y, w, h));
    p->restore();
}

void initGlobalData()
{
    // A repeated call keeps the existing caches.
    if (g)
        return;
    g = new Globals;
    g->bubbleMap = SharedImageWeakMap<BadgeBubImgKey>::create();
    g->bubbleCache.setMax(8);
    g->textMap = TextWeakMap::create();
    g->textCache.setMax(50);
}

void deinitGlobalData()
{
    delete g;
    // The null pointer lets initGlobalData build the globals afresh.
    g = nullptr;
}

}

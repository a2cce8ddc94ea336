/*
 * Turns a QPalette into the colours a widget style paints with, and supplies drawing helpers that
 * use them. getCachedSwatchOfQPalette() tries a cheap key, then a hash over a small cache ordered
 * by last use, and on a miss has loadFromQPalette() derive a full set of colours, pens and
 * brushes. The Nimbral helpers take that swatch with a colour index, where None paints nothing.
 * Several of them leave the painter's pen, brush or antialiasing changed, and PSave keeps the old
 * values for callers that need them back.
 */
#include "toolkit/nimbralstyle.h"

#include "core/gui/MoxAppTheme.h"
#include "toolkit/MoxPngIcon.h"
#include "toolkit/nimbralstyle_p.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <atomic>
#include <cmath>

Q_GUI_EXPORT int qt_defaultDpiX();

using namespace SwatchColors;

// ---------------------------------------------------------------- DPI scale

namespace {
std::atomic<double> s_dpiFactorOverride{0.0};

double dpiFactor()
{
    // The initialiser runs once, on the first call, so an override stored later has no effect. At
    // 120 dpi the factor is 120 / 96 = 1.25, and dpiScaled(14) gives 17.5.
    static const double factor = [] {
        const double o = s_dpiFactorOverride.load();
        return o > 0.0 ? o : qt_defaultDpiX() / 96.0;
    }();
    return factor;
}
} // namespace

double Nimbral::dpiScaled(double x)
{
    return x * dpiFactor();
}

void Nimbral::overrideDpiFactorForTests(double factor)
{
    s_dpiFactorOverride.store(factor);
}

// ------------------------------------------------------------ Derivations

QColor DeriveColors::adjustLightness(const QColor& c, double step)
{
    // The same lightness step the theme module uses for its derived colours.
    return MoxColor::adjustLightness(c, step);
}

QColor DeriveColors::indicatorColorOf(const QPalette& pal, QPalette::ColorGroup group)
{
    return Nimbral::hsluvMix(pal.color(group, QPalette::WindowText), pal.color(group, QPalette::Button), 0.45);
}

void NbSwatch::loadFromQPalette(const QPalette& pal)
{
    using DeriveColors::adjustLightness;
    const QPalette::ColorGroup g = pal.currentColorGroup();
    const QColor window = pal.color(g, QPalette::Window);
    const QColor button = pal.color(g, QPalette::Button);
    const QColor base = pal.color(g, QPalette::Base);
    const QColor windowText = pal.color(g, QPalette::WindowText);
    const QColor highlight = pal.color(g, QPalette::Highlight);

    // Later entries build on earlier ones, such as c[ButtonPressedSpecular] on c[ButtonPressed]
    // and that on c[Button], so the order of these assignments matters.
    QColor c[Count];
    c[Window] = window;
    // A button colour equal to the window's would make faces vanish into the background, so it
    // moves by one small step. The pressed and specular shades follow, since they start from
    // c[Button].
    c[Button] = button == window ? adjustLightness(button, 0.01) : button;
    c[Base] = base;
    c[Text] = windowText;
    c[WindowText] = windowText;
    c[Highlight] = highlight;
    c[HighlightedText] = pal.color(g, QPalette::HighlightedText);
    c[Gutter] = adjustLightness(window, -0.03);
    c[Outline] = adjustLightness(window, -0.10);
    c[WindowSpecular] = adjustLightness(window, 0.03);
    c[SoftOutline] = adjustLightness(window, -0.05);
    c[WindowLighter] = adjustLightness(window, 0.07);
    c[WindowDarker] = adjustLightness(window, -0.07);
    c[ButtonSpecular] = adjustLightness(c[Button], 0.03);
    c[ButtonPressed] = adjustLightness(c[Button], -0.02);
    c[ButtonPressedSpecular] = adjustLightness(c[ButtonPressed], 0.03);
    c[BaseDarker] = adjustLightness(base, -0.05);
    c[GridLine] = adjustLightness(base, -0.05);
    c[DisabledText] = pal.color(QPalette::Disabled, QPalette::WindowText);
    c[FocusOutline] = adjustLightness(highlight, -0.05);
    c[HighlightSpecular] = adjustLightness(highlight, 0.03);
    const Nimbral::Hsl windowHsl = Nimbral::hsl_of_qcolor(window);
    const Nimbral::Hsl highlightHsl = Nimbral::hsl_of_qcolor(highlight);
    {
        // Aims 0.1 below the window's lightness or 0.2 below the highlight's, whichever is darker.
        // A window at 0.94 and a highlight at 0.50 give min(0.84, 0.30) = 0.30. For a window at
        // 0.05 the difference is negative, and the clamp makes it 0.
        const double l = std::clamp(std::min(windowHsl.l - 0.1, highlightHsl.l - 0.2), 0.0, 1.0);
        c[HighlightOutline] = Nimbral::qcolor_of_hsl(highlightHsl.h, highlightHsl.s, l);
    }
    c[TabInactiveFramed] = adjustLightness(window, -0.025);
    c[TabInactiveFrameless] = adjustLightness(window, -0.025);
    c[TabInactiveFramedSpecular] = adjustLightness(c[TabInactiveFramed], 0.03);
    c[TabInactiveFramelessSpecular] = adjustLightness(c[TabInactiveFrameless], 0.03);
    c[Indicator] = DeriveColors::indicatorColorOf(pal, g);
    c[IndicatorDisabled] = DeriveColors::indicatorColorOf(pal, QPalette::Disabled);
    c[SelectionFocusOutline] = adjustLightness(highlight, -0.15);
    if (windowHsl.l > Nimbral::hsl_of_qcolor(windowText).l)
        c[HeaderSelectedMark] = adjustLightness(highlight, -0.05);
    else
        c[HeaderSelectedMark] = Nimbral::hsluvMix(windowText, window, 0.5);
    c[GutterDisabled] = window;

    // None has no colour at all.
    brushes[None] = QBrush(QColor(), Qt::NoBrush);
    pens[None] = QPen(Qt::NoPen);
    // Entry 0 is None, set just above, so the loop starts at 1. A default QPen is solid and one
    // pixel wide; only its brush changes, so brushes[i] and pens[i] share a colour.
    for (int i = 1; i < Count; ++i) {
        brushes[i] = QBrush(c[i], Qt::SolidPattern);
        pens[i] = QPen();
        pens[i].setBrush(brushes[i]);
    }

    // The mix weights are 0, 1/3 and 2/3. In a scroll bar, index 0 is the outermost ring of the
    // groove and the shadow line nearest the slider.
    const QColor shadow = adjustLightness(c[Gutter], -0.01);
    for (int k = 0; k < 3; ++k)
        gutterShadows[k] = Nimbral::hsluvMix(shadow, c[Gutter], k / 3.0);
}

// ------------------------------------------------------------ Swatch cache

quint32 swatchHashOfQPalette(const QPalette& pal)
{
    const QPalette::ColorGroup g = pal.currentColorGroup();
    // A role that loadFromQPalette() starts to read from the current group belongs in this list
    // too; otherwise two palettes that differ only in that role would share one swatch.
    static constexpr QPalette::ColorRole roles[] = {QPalette::Window, QPalette::Button, QPalette::Base, QPalette::Text,
        QPalette::WindowText, QPalette::Highlight, QPalette::HighlightedText};
    quint32 h = static_cast<quint32>(g);
    for (QPalette::ColorRole role : roles) {
        const quint32 rgb = pal.color(g, role).rgb();
        h ^= rgb + 0x9E3779B9u + (h << 6) + (h >> 2);
    }
    return h;
}

// Keeps the cache ordered by last use: a hit moves to the front, a miss is inserted there, and a
// full cache first gives up its last entry. count must be the cache's current size.
NbSwatchPtr deep_getCachedSwatchOfQPalette(SwatchCache* cache, int count, const QPalette& pal)
{
    const quint32 h = swatchHashOfQPalette(pal);
    for (int i = 0; i < count; ++i) {
        if ((*cache)[i].first != h)
            continue;
        // Shifts the entries before the hit back by one place: a hit at index 2 of [A, B, C]
        // leaves [C, A, B]. The hit is moved out first because the loop overwrites its slot.
        if (i > 0) {
            SwatchCacheEntry found = std::move((*cache)[i]);
            for (int j = i; j > 0; --j)
                (*cache)[j] = std::move((*cache)[j - 1]);
            (*cache)[0] = std::move(found);
        }
        return (*cache)[0].second;
    }

    NbSwatchPtr swatch;
    if (count >= kSwatchCacheSize) {
        // Taking the pointer out first keeps the swatch alive when its entry is removed. If a
        // painter still holds it, a new swatch is made and that painter's colours stay as they
        // were.
        NbSwatchPtr evicted = std::move((*cache)[count - 1].second);
        cache->removeLast();
        // Reuse the evicted object in place only when no painter still holds it.
        if (evicted && evicted->ref.loadRelaxed() == 1)
            swatch = std::move(evicted);
    }
    if (!swatch)
        swatch = NbSwatchPtr(new NbSwatch);
    swatch->loadFromQPalette(pal);
    cache->insert(0, SwatchCacheEntry(h, swatch));
    return swatch;
}

NbSwatchPtr getCachedSwatchOfQPalette(SwatchCache* cache, quint64* fastKey, const QPalette& pal)
{
    // Palettes that share their data can differ in current group, which cacheKey() does not
    // reflect, so the group is mixed into the key's top three bits.
    const quint64 key = static_cast<quint64>(pal.cacheKey()) ^ (static_cast<quint64>(pal.currentColorGroup()) << 61);
    // Remembering one key is enough, because the deep lookup leaves its result at the front on a
    // hit and on a miss. The key means nothing while the cache is empty, hence the first test.
    if (!cache->isEmpty() && key == *fastKey)
        return cache->first().second;
    *fastKey = key;
    return deep_getCachedSwatchOfQPalette(cache, cache->size(), pal);
}

// ---------------------------------------------------------------- PSave

PSave::PSave(QPainter* painter)
    : m_painter(painter),
      m_pen(painter ? painter->pen() : QPen()),
      m_brush(painter ? painter->brush() : QBrush()),
      m_antialiased(painter && painter->testRenderHint(QPainter::Antialiasing))
{
}

void PSave::restore()
{
    // Clearing m_painter below makes a second call do nothing, and a null painter given to the
    // constructor ends here too. Of the render hints only antialiasing is put back; clip and
    // transform are not covered.
    if (!m_painter)
        return;
    m_painter->setPen(m_pen);
    m_painter->setBrush(m_brush);
    if (m_painter->testRenderHint(QPainter::Antialiasing) != m_antialiased)
        m_painter->setRenderHint(QPainter::Antialiasing, m_antialiased);
    m_painter = nullptr;
    m_pen = QPen();
    m_brush = QBrush();
    m_antialiased = false;
}

// -------------------------------------------------------- Painting helpers

namespace Nimbral {

namespace {
void setAntialiasing(QPainter* p, bool on)
{
    if (p->testRenderHint(QPainter::Antialiasing) != on)
        p->setRenderHint(QPainter::Antialiasing, on);
}

void fillBand(QPainter* p, const QRect& r, int x1, int y1, int x2, int y2, const QColor& color)
{
    // The corners are inclusive, so a margin of 0 arrives as an empty band, such as x2 = x1 - 1,
    // and is skipped. Clipping to r stops a margin thicker than the rect from spilling out.
    const QRect band = QRect(QPoint(x1, y1), QPoint(x2, y2)).intersected(r);
    if (band.isValid())
        p->fillRect(band, color);
}
} // namespace

// Rounded corners use an antialiased pen and brush, square ones plain pixel fills. The first path
// leaves pen, brush and antialiasing changed and the second leaves antialiasing off, so callers
// save what they still need.
void paintBorderedRoundRect(QPainter* p, QRect r, double radius, const NbSwatch& swatch, SwatchColor outline,
    SwatchColor fill)
{
    if (r.width() < 1 || r.height() < 1)
        return;
    if (outline == None && fill == None)
        return;
    if (radius > 0.5) {
        setAntialiasing(p, true);
        p->setPen(swatch.pens[outline]);
        p->setBrush(swatch.brushes[fill]);
        // Half a pixel inward centres the one-pixel pen on whole pixels: a 10 by 10 rect at 0
        // becomes 9 by 9 at 0.5, and the stroke covers exactly 0 to 10.
        p->drawRoundedRect(QRectF(r.x() + 0.5, r.y() + 0.5, r.width() - 1, r.height() - 1), radius, radius,
            Qt::AbsoluteSize);
        return;
    }
    setAntialiasing(p, false);
    if (outline != None)
        fillRectOutline(p, r, QMargins(1, 1, 1, 1), swatch.color(outline));
    if (fill != None) {
        // The fill stays one pixel inside even when outline is None, which leaves the border for a
        // caller to draw later. A rect two pixels wide has no inside and gets no fill.
        const QRect inner(QPoint(r.left() + 1, r.top() + 1), QPoint(r.right() - 1, r.bottom() - 1));
        if (inner.isValid())
            p->fillRect(inner, swatch.color(fill));
    }
}

void paintSolidRoundRect(QPainter* p, QRect r, double radius, const NbSwatch& swatch, SwatchColor fill)
{
    if (fill == None)
        return;
    if (radius <= 0.5) {
        setAntialiasing(p, false);
        p->fillRect(r, swatch.color(fill));
        return;
    }
    // Without a pen nothing is added around the shape, so it can use the whole rect and needs no
    // half-pixel inset.
    setAntialiasing(p, true);
    p->setPen(swatch.pens[None]);
    p->setBrush(swatch.brushes[fill]);
    p->drawRoundedRect(QRectF(r.x(), r.y(), r.width(), r.height()), radius, radius, Qt::AbsoluteSize);
}

void fillRectOutline(QPainter* p, QRect r, QMargins m, const QColor& color)
{
    // The sides take only the rows between top and bottom, so corners are not painted twice. A 10
    // by 10 rect with margins of 1 gets rows 0 and 9, then columns 0 and 9 over rows 1 to 8.
    const int x1 = r.left(), y1 = r.top(), x2 = r.right(), y2 = r.bottom();
    fillBand(p, r, x1, y1, x2, y1 + m.top() - 1, color);
    fillBand(p, r, x1, y1 + m.top(), x1 + m.left() - 1, y2 - m.bottom(), color);
    fillBand(p, r, x2 - m.right() + 1, y1 + m.top(), x2, y2 - m.bottom(), color);
    fillBand(p, r, x1, y2 - m.bottom() + 1, x2, y2, color);
}

void fillRectEdges(QPainter* p, QRect r, Qt::Edges edges, QMargins m, const QColor& color)
{
    const int x1 = r.left(), y1 = r.top(), x2 = r.right(), y2 = r.bottom();
    if (edges & Qt::LeftEdge)
        fillBand(p, r, x1, y1, x1 + m.left() - 1, y2, color);
    if (edges & Qt::TopEdge)
        fillBand(p, r, x1, y1, x2, y1 + m.top() - 1, color);
    if (edges & Qt::RightEdge)
        fillBand(p, r, x2 - m.right() + 1, y1, x2, y2, color);
    if (edges & Qt::BottomEdge)
        fillBand(p, r, x1, y2 - m.bottom() + 1, x2, y2, color);
}

void drawArrow(QPainter* p, QRect r, Qt::ArrowType type, const QBrush& brush)
{
    if (r.width() < 1 || r.height() < 1)
        return;
    const bool sideways = type == Qt::LeftArrow || type == Qt::RightArrow;
    const double pw = sideways ? 0.7 : 1.0;
    const double ph = sideways ? 1.0 : 0.7;
    // The arrow's box has the ratio 1 to 0.7 and takes the largest size that fits, centred. A down
    // arrow in a 10 by 10 rect at the origin is 10 wide and 7 high, starting at y = 1.5.
    const double scale = std::min(r.width() / pw, r.height() / ph);
    const double sw = pw * scale;
    const double sh = ph * scale;
    const double x = r.x() + (r.width() - sw) / 2.0;
    const double y = r.y() + (r.height() - sh) / 2.0;

    QPointF pts[3];
    switch (type) {
    case Qt::RightArrow: {
        // In each direction only the flat side is rounded to a whole pixel, which keeps it sharp
        // under antialiasing. In the 10 by 10 example it moves from 1.5 to 2 while the tip stays
        // at 8.5.
        const double X = std::round(x);
        pts[0] = {X, y};
        pts[1] = {X, y + sh};
        pts[2] = {x + sw, y + sh / 2.0};
        break;
    }
    case Qt::LeftArrow: {
        const double X = std::round(x + sw);
        pts[0] = {X, y};
        pts[1] = {X, y + sh};
        pts[2] = {x, y + sh / 2.0};
        break;
    }
    case Qt::DownArrow: {
        const double Y = std::round(y);
        pts[0] = {x, Y};
        pts[1] = {x + sw, Y};
        pts[2] = {x + sw / 2.0, y + sh};
        break;
    }
    default: {
        const double Y = std::round(y + sh);
        pts[0] = {x, Y};
        pts[1] = {x + sw, Y};
        pts[2] = {x + sw / 2.0, y};
        break;
    }
    }

    // Painter state is put back at the end, so callers may draw an arrow between other steps
    // without a PSave.
    const QPen oldPen = p->pen();
    const QBrush oldBrush = p->brush();
    const bool wasAntialiased = p->testRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setPen(Qt::NoPen);
    p->setBrush(brush);
    p->drawConvexPolygon(pts, 3);
    p->setPen(oldPen);
    p->setBrush(oldBrush);
    if (!wasAntialiased)
        p->setRenderHint(QPainter::Antialiasing, false);
}

void drawArrow(QPainter* p, QRect r, Qt::ArrowType type, const NbSwatch& swatch, bool enabled)
{
    if (!r.isValid())
        return;
    drawArrow(p, r, type, swatch.brushes[enabled ? Indicator : IndicatorDisabled]);
}

namespace {
bool preparePenForMark(QPen& pen, const QRectF& r, const NbSwatch& swatch, SwatchColor color, double* x0, double* y0,
    double* iw, double* ih)
{
    // The stroke is a quarter of the shorter side, and the path is inset by half a stroke all
    // round so that the round caps stay inside r. A 12 by 12 rect gives a stroke of 3 and a 9 by 9
    // area starting at 1.5.
    const double m = std::min(r.width(), r.height());
    const double w = 0.25 * m;
    *iw = r.width() - w;
    *ih = r.height() - w;
    // The negated test also rejects NaN sizes. The pen is then untouched and the caller draws
    // nothing.
    if (!(*iw >= 0.5 && *ih >= 0.5))
        return false;
    *x0 = r.x() + w / 2.0;
    *y0 = r.y() + w / 2.0;
    pen.setBrush(swatch.brushes[color]);
    pen.setCapStyle(Qt::RoundCap);
    pen.setWidthF(w);
    return true;
}
} // namespace

void drawCheck(QPainter* p, QPen& scratch, const QRectF& r, const NbSwatch& swatch, SwatchColor color)
{
    double x0, y0, iw, ih;
    if (!preparePenForMark(scratch, r, swatch, color, &x0, &y0, &iw, &ih))
        return;
    scratch.setJoinStyle(Qt::RoundJoin);
    PSave save(p);
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setBrush(Qt::NoBrush);
    p->setPen(scratch);
    // In a 12 by 12 rect at the origin the stroke runs from (1.5, 6.45) down to (5.1, 10.5) and up
    // to (10.5, 1.5).
    const QPointF pts[3] = {{x0, y0 + 0.55 * ih}, {x0 + 0.4 * iw, y0 + ih}, {x0 + iw, y0}};
    p->drawPolyline(pts, 3);
}

void drawHyphen(QPainter* p, QPen& scratch, const QRectF& r, const NbSwatch& swatch, SwatchColor color)
{
    double x0, y0, iw, ih;
    if (!preparePenForMark(scratch, r, swatch, color, &x0, &y0, &iw, &ih))
        return;
    PSave save(p);
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setBrush(Qt::NoBrush);
    p->setPen(scratch);
    p->drawLine(QPointF(x0, y0 + 0.5 * ih), QPointF(x0 + iw, y0 + 0.5 * ih));
}

} // namespace Nimbral

// ---------------------------------------------------------------- The style

NimbralStyle::NimbralStyle() : m_priv(new NimbralStylePrivate)
{
    setObjectName(QStringLiteral("Nimbral"));
}

NimbralStyle::~NimbralStyle()
{
    m_priv->swatchCache.clear();
    delete m_priv;
}

void NimbralStyle::polish(QWidget* widget)
{
    QCommonStyle::polish(widget);
}
void NimbralStyle::unpolish(QWidget* widget)
{
    QCommonStyle::unpolish(widget);
}
void NimbralStyle::polish(QApplication* app)
{
    QCommonStyle::polish(app);
}
void NimbralStyle::unpolish(QApplication* app)
{
    QCommonStyle::unpolish(app);
}
void NimbralStyle::polish(QPalette& pal)
{
    QCommonStyle::polish(pal);
}

QRect NimbralStyle::itemPixmapRect(const QRect& r, int flags, const QPixmap& pixmap) const
{
    return QStyle::itemPixmapRect(r, flags, pixmap);
}

void NimbralStyle::drawItemPixmap(QPainter* painter, const QRect& rect, int alignment, const QPixmap& pixmap) const
{
    QStyle::drawItemPixmap(painter, rect, alignment, pixmap);
}

QPalette NimbralStyle::standardPalette() const
{
    return QStyle::standardPalette();
}

QStyle::SubControl NimbralStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
    const QPoint& pos, const QWidget* widget) const
{
    return QCommonStyle::hitTestComplexControl(control, option, pos, widget);
}

// Qt's own pictures for the extension buttons (every menu bar makes one), read
// with their format given: the common style's way of reading them loads every
// image-format plug-in first.
QIcon NimbralStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const
{
    const auto qtPictures = [](const char* stem, std::initializer_list<int> sizes) {
        QStringList paths;
        for (const int size : sizes)
            paths.append(QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1-%2.png")
                             .arg(QLatin1String(stem))
                             .arg(size));
        return MoxPngIcon::fromPngFiles(paths);
    };
    switch (standardIcon) {
    case SP_ToolBarHorizontalExtensionButton: {
        // The option's direction wins over the application's, so one right-to-left tool bar in a
        // left-to-right program gets the mirrored picture.
        const bool rtl = option ? option->direction == Qt::RightToLeft : QGuiApplication::isRightToLeft();
        return qtPictures(rtl ? "toolbar-ext-h-rtl" : "toolbar-ext-h", {8, 16, 32});
    }
    case SP_ToolBarVerticalExtensionButton:
        return qtPictures("toolbar-ext-v", {5, 10, 20});
    default:
        return QCommonStyle::standardIcon(standardIcon, option, widget);
    }
}

QPixmap NimbralStyle::generatedIconPixmap(QIcon::Mode iconMode, const QPixmap& pixmap, const QStyleOption* option) const
{
    return QCommonStyle::generatedIconPixmap(iconMode, pixmap, option);
}

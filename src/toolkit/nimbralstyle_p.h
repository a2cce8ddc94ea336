#pragma once

// Internals shared by the style's painting files (and its tests).

#include <QBrush>
#include <QExplicitlySharedDataPointer>
#include <QMargins>
#include <QPair>
#include <QPalette>
#include <QPen>
#include <QSharedData>
#include <QStyleOption>
#include <QVarLengthArray>

#include "toolkit/nimbralstyle.h"

class QPainter;

namespace SwatchColors {
enum SwatchColor {
    None = 0,
    Window,
    Button,
    Base,
    Text,
    WindowText,
    Highlight,
    HighlightedText,
    Gutter,
    Outline,
    WindowSpecular,
    SoftOutline,
    WindowLighter,
    WindowDarker,
    ButtonSpecular,
    ButtonPressed,
    ButtonPressedSpecular,
    BaseDarker,
    GridLine,
    DisabledText,
    FocusOutline,
    HighlightSpecular,
    HighlightOutline,
    TabInactiveFramed,
    TabInactiveFrameless,
    TabInactiveFramedSpecular,
    TabInactiveFramelessSpecular,
    Indicator,
    IndicatorDisabled,
    SelectionFocusOutline,
    HeaderSelectedMark,
    GutterDisabled,
};
constexpr int Count = 32;
} // namespace SwatchColors

using SwatchColors::SwatchColor;

// 32 palette-derived colours with ready brushes and pens. Immutable once
// handed out; held through QExplicitlySharedDataPointer.
struct NbSwatch : public QSharedData {
    QBrush brushes[SwatchColors::Count];
    QPen pens[SwatchColors::Count];
    QColor gutterShadows[3];

    void loadFromQPalette(const QPalette& pal);

    const QColor& color(SwatchColor c) const { return brushes[c].color(); }
    const QBrush& brush(SwatchColor c) const { return brushes[c]; }
    const QPen& pen(SwatchColor c) const { return pens[c]; }
};

using NbSwatchPtr = QExplicitlySharedDataPointer<NbSwatch>;

namespace DeriveColors {
QColor adjustLightness(const QColor& c, double step);
QColor indicatorColorOf(const QPalette& pal, QPalette::ColorGroup group);
} // namespace DeriveColors

constexpr int kSwatchCacheSize = 10;
using SwatchCacheEntry = QPair<quint32, NbSwatchPtr>;
// Inline room for every entry: the cache never allocates.
using SwatchCache = QVarLengthArray<SwatchCacheEntry, kSwatchCacheSize>;

NbSwatchPtr getCachedSwatchOfQPalette(SwatchCache* cache, quint64* fastKey, const QPalette& pal);
NbSwatchPtr deep_getCachedSwatchOfQPalette(SwatchCache* cache, int count, const QPalette& pal);
// The hash the deep lookup keys on (current group and seven roles).
quint32 swatchHashOfQPalette(const QPalette& pal);

class NimbralStylePrivate {
public:
    quint64 swatchCacheFastKey = 0;
    SwatchCache swatchCache;
    QPen checkBoxPenScratch;

    NbSwatchPtr swatchFor(const QPalette& pal)
    {
        return getCachedSwatchOfQPalette(&swatchCache, &swatchCacheFastKey, pal);
    }
};

// Saves pen, brush and antialiasing; restores them once.
class PSave {
public:
    explicit PSave(QPainter* painter);
    ~PSave() { restore(); }
    PSave(const PSave&) = delete;
    PSave& operator=(const PSave&) = delete;
    void restore();

private:
    QPainter* m_painter;
    QPen m_pen;
    QBrush m_brush;
    bool m_antialiased;
};

namespace Nimbral {

// A one-pixel margin on every side.
inline const QMargins kOne(1, 1, 1, 1);

// A metric truncated towards zero to whole pixels.
inline int truncPx(double x)
{
    return static_cast<int>(x);
}

// dpiScaled truncated to whole pixels.
inline int D(double x)
{
    return static_cast<int>(dpiScaled(x));
}

// A rectangle from its inclusive corner coordinates.
inline QRect rectOf(int x1, int y1, int x2, int y2)
{
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

// The focus outline only when focus came from the keyboard.
inline SwatchColor focusOutlineRule(const QStyleOption* o)
{
    return ((o->state & QStyle::State_HasFocus) && (o->state & QStyle::State_KeyboardFocusChange))
        ? SwatchColors::FocusOutline
        : SwatchColors::Outline;
}

void paintBorderedRoundRect(QPainter* p, QRect r, double radius, const NbSwatch& swatch, SwatchColor outline,
    SwatchColor fill);
void paintSolidRoundRect(QPainter* p, QRect r, double radius, const NbSwatch& swatch, SwatchColor fill);
void fillRectOutline(QPainter* p, QRect r, QMargins m, const QColor& color);
void fillRectEdges(QPainter* p, QRect r, Qt::Edges edges, QMargins m, const QColor& color);
inline void fillRectOutline(QPainter* p, QRect r, const QColor& color)
{
    fillRectOutline(p, r, QMargins(1, 1, 1, 1), color);
}
inline void fillRectEdges(QPainter* p, QRect r, Qt::Edges edges, const QColor& color)
{
    fillRectEdges(p, r, edges, QMargins(1, 1, 1, 1), color);
}
void drawArrow(QPainter* p, QRect r, Qt::ArrowType type, const QBrush& brush);
void drawArrow(QPainter* p, QRect r, Qt::ArrowType type, const NbSwatch& swatch, bool enabled);
void drawCheck(QPainter* p, QPen& scratch, const QRectF& r, const NbSwatch& swatch, SwatchColor color);
void drawHyphen(QPainter* p, QPen& scratch, const QRectF& r, const NbSwatch& swatch, SwatchColor color);

} // namespace Nimbral

/*
 * Gives painting tests a common palette and ways to turn a style's drawing into values they can
 * check. An option filled by prepare() is drawn by primitive(), control() or complexControl() on a
 * transparent image, whose pixels the small image helpers then read, while expected colours come
 * from a swatch loaded from the same palette. ExposedStyle adds the base style's sizes and
 * rectangles for comparison, and LineRecorder keeps lines instead of painting them.
 */
#pragma once

// Fixtures shared by the style's painting tests: one fixed palette, its
// swatch, and small image helpers for checking painted pixels.

#include <QCommonStyle>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPalette>
#include <QStyleOption>

#include "support/TextRecorder.h"
#include "toolkit/nimbralstyle.h"
#include "toolkit/nimbralstyle_p.h"

namespace NimbralTest {

// Light palette; the disabled window text differs so that enabled and
// disabled indicator colours can be told apart.
inline QPalette testPalette()
{
    QPalette pal;
    for (auto g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(g, QPalette::Window, QColor(0xe0, 0xe0, 0xe0));
        pal.setColor(g, QPalette::Button, QColor(0xd0, 0xd0, 0xd0));
        pal.setColor(g, QPalette::Base, Qt::white);
        pal.setColor(g, QPalette::Text, QColor(0x20, 0x20, 0x20));
        pal.setColor(g, QPalette::WindowText, QColor(0x10, 0x10, 0x10));
        pal.setColor(g, QPalette::ButtonText, QColor(0x10, 0x10, 0x10));
        pal.setColor(g, QPalette::Highlight, QColor(0x30, 0x70, 0xc0));
        pal.setColor(g, QPalette::HighlightedText, Qt::white);
    }
    // Has to follow the loop, which sets this entry to 0x10 grey for all three groups.
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x90, 0x90, 0x90));
    return pal;
}

inline const NbSwatch& testSwatch()
{
    // Loaded on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const NbSwatch sw = [] {
        NbSwatch s;
        s.loadFromQPalette(testPalette());
        return s;
    }();
    return sw;
}

inline QColor sc(SwatchColor c)
{
    return testSwatch().color(c);
}

// Both corners belong to the rectangle: rectOf(2, 3, 5, 3) is 4 pixels wide and 1 high.
inline QRect rectOf(int x1, int y1, int x2, int y2)
{
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

inline QImage blank(QSize size)
{
    // A new QImage holds uninitialised memory, so without the fill the alpha tests in
    // paintedBounds() would see pixels nobody painted.
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

inline QColor at(const QImage& img, int x, int y)
{
    // fromRgba() keeps the alpha; the QColor constructor that takes a QRgb ignores it.
    return QColor::fromRgba(img.pixel(x, y));
}

// Alpha is part of the comparison, so an edge pixel blended from the same colour does not count.
inline int countColor(const QImage& img, const QColor& c)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixel(x, y) == c.rgba();
    return n;
}

// The union with a null rectangle is the other rectangle, so the first painted pixel starts the
// result and later ones stretch it. Pixels at (1, 1) and (4, 2) give a 4 by 2 rectangle at (1, 1);
// an image with nothing painted gives a null one.
inline QRect paintedBounds(const QImage& img)
{
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) != 0)
                r |= QRect(x, y, 1, 1);
    return r;
}

inline bool anyPainted(const QImage& img)
{
    return !paintedBounds(img).isNull();
}

// Sets just the fields that option types share; those of the specific type stay as the caller left
// them.
template <typename Opt>
void prepare(Opt& opt, QRect rect, QStyle::State state = QStyle::State_Enabled)
{
    opt.rect = rect;
    opt.palette = testPalette();
    opt.state = state;
    opt.direction = Qt::LeftToRight;
}

inline QImage primitive(QStyle& style, QStyle::PrimitiveElement pe, const QStyleOption& opt,
    const QWidget* widget = nullptr)
{
    // The image also covers the space left of and above the rectangle, so a 10 by 8 rectangle at
    // (3, 2) gets a 13 by 10 image and is drawn at its own position.
    QImage img = blank(opt.rect.size() + QSize(opt.rect.x(), opt.rect.y()));
    QPainter p(&img);
    style.drawPrimitive(pe, &opt, &p, widget);
    return img;
}

inline QImage control(QStyle& style, QStyle::ControlElement ce, const QStyleOption& opt, QSize size,
    const QWidget* widget = nullptr)
{
    QImage img = blank(size);
    QPainter p(&img);
    style.drawControl(ce, &opt, &p, widget);
    return img;
}

inline QImage complexControl(QStyle& style, QStyle::ComplexControl cc, const QStyleOptionComplex& opt, QSize size)
{
    QImage img = blank(size);
    QPainter p(&img);
    style.drawComplexControl(cc, &opt, &p);
    return img;
}

// Reaches the common style's answers for the same style object.
class ExposedStyle : public NimbralStyle {
public:
    // Naming the base class switches off virtual dispatch for this call, though virtual calls made
    // inside QCommonStyle still reach NimbralStyle.
    QSize commonSize(ContentsType t, const QStyleOption* o, const QSize& s, const QWidget* w = nullptr) const
    {
        return QCommonStyle::sizeFromContents(t, o, s, w);
    }
    QRect commonRect(SubElement e, const QStyleOption* o) const { return QCommonStyle::subElementRect(e, o, nullptr); }
    QRect commonRect(ComplexControl cc, const QStyleOptionComplex* o, SubControl s) const
    {
        return QCommonStyle::subControlRect(cc, o, s, nullptr);
    }
};

// A paint device that keeps the lines drawn on it, for counting strokes
// that would land on the same pixels.
class LineRecorder : public FixedSizePaintDevice {
public:
    explicit LineRecorder(QSize size) : FixedSizePaintDevice(size), m_engine(this) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    const QVector<QLineF>& lines() const { return m_engine.lines; }

private:
    struct Engine : QPaintEngine {
        // With AllFeatures the painter leaves transforms to the engine. As updateState() ignores
        // them, lines are kept in the coordinates they were drawn with, before any translation.
        explicit Engine(LineRecorder*) : QPaintEngine(AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawLines(const QLineF* l, int n) override
        {
            for (int i = 0; i < n; ++i)
                lines << l[i];
        }
        // Integer lines are converted and go into the same list, so a count covers both overloads
        // in drawing order.
        void drawLines(const QLine* l, int n) override
        {
            for (int i = 0; i < n; ++i)
                lines << QLineF(l[i]);
        }
        Type type() const override { return User; }
        QVector<QLineF> lines;
    };
    // Mutable because paintEngine() is const but has to hand out an engine that painting changes.
    mutable Engine m_engine;
};

} // namespace NimbralTest

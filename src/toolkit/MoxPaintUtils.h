/*
 * Offers border filling and number badges made of two reusable parts, a laid-out number and a
 * bubble image. A caller derives BadgeFontData from a base font and BadgePaintColors from the
 * theme, then hands both to paintNumberBadge. The key structs identify the cached parts. Badge
 * painting has to happen between initGlobalData and deinitGlobalData.
 */
#pragma once

#include "core/gui/SharedImage.h"

#include <QtCore/QMargins>
#include <QtCore/QRect>
#include <QtCore/QSharedPointer>
#include <QtGui/QBrush>
#include <QtGui/QFont>
#include <QtGui/QPen>
#include <QtGui/QTextLayout>

class QPainter;
class QPaintDevice;

namespace MoxPaintUtils {
// Fills the four bands of r inside the margins m (top, left, right, bottom).
void fillBorderRect(QPainter* p, const QRect& r, const QMargins& m, const QBrush& brush);
}

namespace MoxBadgePaint {

struct BadgeFontData {
    // Height of the bounding box of "0" in font, not the font's line height.
    double digitHeight = 0;
    QFont font;
    int sideMargin = 0;
    // Height of the whole bubble without its shadow; also its minimum width.
    int height = 0;
};

struct BadgePaintColors {
    QBrush fill;
    QPen textPen;
    QBrush shadow;
};

enum BubbleShape : qint32 {
    BubblePill = 0,
    // Corner radius of 2 logical pixels, capped at half the height.
    BubbleSmallRadius = 1,
    BubbleSquare = 2,
};

struct BadgeMiniTextData {
    BadgeMiniTextData(const QString& text, const QFont& font, double height, QPaintDevice* device);

    // Added to the top of the centred digit box to get the y at which the layout is drawn.
    double baselineShift = 0;
    QTextLayout layout;
    double width = 0;
    double height = 0;
};

// A handle whose copies share one layout. A null handle draws nothing and reports a size of -1 by
// -1.
class BadgeMiniText {
public:
    BadgeMiniText() = default;
    explicit BadgeMiniText(QSharedPointer<BadgeMiniTextData> d) : m_d(std::move(d)) {}

    bool isNull() const { return !m_d; }
    QSize size() const;
    void draw(QPainter* p, const QRect& r) const;
    const QSharedPointer<BadgeMiniTextData>& data() const { return m_d; }

private:
    QSharedPointer<BadgeMiniTextData> m_d;
};

struct BadgeMiniTextKey {
    quint64 fingerprint = 0;
    bool operator==(const BadgeMiniTextKey& o) const { return fingerprint == o.fingerprint; }
};
inline uint qHash(const BadgeMiniTextKey& k, uint seed = 0)
{
    return ::qHash(k.fingerprint, seed);
}

struct BadgeBubImgKey {
    quint32 geometry = 0;
    quint32 colors = 0;
    bool operator==(const BadgeBubImgKey& o) const { return geometry == o.geometry && colors == o.colors; }
};
inline uint qHash(const BadgeBubImgKey& k, uint seed = 0)
{
    // Multiplying one half keeps equal halves from cancelling: a plain XOR would hash 5 and 5 to
    // 0.
    return ::qHash(k.geometry, seed) ^ (::qHash(k.colors, seed) * 0x9e3779b9u);
}

void setColorsFromGlobalTheme(BadgePaintColors* colors);
void deriveFontDataFromLargerFont(BadgeFontData* out, const QFont& base);
void paintNumberBadge(const BadgeFontData* fd, const BadgePaintColors* colors, QPainter* p, const QRect& r,
    Qt::Alignment align, int number, bool plus, BubbleShape shape = BubblePill);
BadgeMiniText badgeMiniTextOf(QPaintDevice* device, const BadgeFontData& fd, int number, bool plus);
SharedImage badgeBubbleImage(double ratio, QSize size, int shadowOffset, BubbleShape shape, const QBrush& fill,
    const QBrush& shadow);

// Exposed for tests: the cache fingerprints.
BadgeMiniTextKey miniTextKey(double ratio, int number, bool plus, const QFont& font);
BadgeBubImgKey bubbleKey(double ratio, QSize size, int shadowOffset, BubbleShape shape, const QBrush& fill,
    const QBrush& shadow);

void initGlobalData();
void deinitGlobalData();
}

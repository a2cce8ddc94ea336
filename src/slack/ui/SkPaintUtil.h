#pragma once

// Painting shared by the Slack views: presence dots beside user names and the
// checkerboard of a preview that is still loading, and one-line text layouts.
// GUI thread only.

#include "slack/session/SkKinds.h"

#include <QtCore/QRect>

class QColor;
class QString;
class QTextLayout;
class QPainter;
class QPalette;

namespace SkPaintUtil {

// Nothing for presence 0, a filled dot for 1 (active), a ring otherwise,
// centred in `rect`. Each look is drawn once and kept in QPixmapCache.
void drawUserPresCircle(QPainter* painter, const QColor& fill, const QColor& ring, const QRect& rect,
    Sk::MaybePresType pres);
// Fill is the palette's active highlight, the ring its disabled text colour.
void drawUserPresCircle(QPainter* painter, const QPalette& palette, const QRect& rect, Sk::MaybePresType pres);

// 12-pixel squares from the area's top-left corner, that one in `second`,
// painted only where the area meets `exposed`.
void paintLoadingPattern(QPainter* painter, QRect area, QRect exposed, const QColor& first, const QColor& second);

// Lays `text` out as one unwrapped, cached line at (0, 0); its advance.
qreal layOutSingleLine(QTextLayout& layout, const QString& text);

} // namespace SkPaintUtil

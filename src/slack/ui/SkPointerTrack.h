#pragma once

// Pointer tracking of the small custom-painted Slack widgets: the hand
// cursor over links, kept right without a mouse move when the content moves
// under a resting pointer. A position of (0, 0) stands for no position.

#include <QtCore/QPoint>

class QWidget;

namespace Sk::PointerTrack {

// A widget position relative to the contents rectangle; (0, 0) when there
// is none or it falls outside the widget.
QPoint contentPos(const QWidget* w, const QPoint& widgetPos);
// Where the cursor rests in the widget; (0, 0) when outside.
QPoint restingPos(const QWidget* w);
// Sets or clears the hand cursor; `handSet` remembers that it was set here.
void showHand(QWidget* w, bool* handSet, bool onLink);
// The hand over a link at a widget position; `isLink(q)` hit-tests a
// position relative to the contents rectangle.
template <typename F>
void follow(QWidget* w, bool* handSet, const QPoint& widgetPos, F isLink)
{
    const QPoint q = contentPos(w, widgetPos);
    showHand(w, handSet, !q.isNull() && isLink(q));
}

} // namespace Sk::PointerTrack

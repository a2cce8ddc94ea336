/*
 * Maps pointer positions into a widget and switches its hand cursor; the header's follow() chains
 * contentPos, the caller's link test and showHand.
 */
#include "slack/ui/SkPointerTrack.h"

#include <QtGui/QCursor>
#include <QtWidgets/QWidget>

namespace Sk::PointerTrack {

QPoint contentPos(const QWidget* w, const QPoint& widgetPos)
{
    if (widgetPos.isNull())
        return QPoint();
    const QPoint q = widgetPos - w->contentsRect().topLeft();
    return w->rect().contains(q) ? q : QPoint();
}

QPoint restingPos(const QWidget* w)
{
    const QPoint p = w->mapFromGlobal(QCursor::pos());
    return w->rect().contains(p) ? p : QPoint();
}

void showHand(QWidget* w, bool* handSet, bool onLink)
{
    if (onLink) {
        if (w->cursor().shape() != Qt::PointingHandCursor)
            w->setCursor(Qt::PointingHandCursor);
        *handSet = true;
        return;
    }
    // Without handSet the cursor is left alone, so a shape given elsewhere survives moves off
    // links.
    if (*handSet)
        w->unsetCursor();
    *handSet = false;
}

} // namespace Sk::PointerTrack

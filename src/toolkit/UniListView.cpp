/*
 * Scrolls and lays out a list whose rows all have the same height, so positions follow from
 * multiplication and division. The scroll bar value is the pixel offset of the viewport's top edge
 * within the list. Changes of row height, viewport height or scroll position mark the visible rows
 * dirty and have them laid out or remade, once the listing is known. Viewport events are passed to
 * the row painting and mouse handlers.
 */
#include "toolkit/UniListView.h"

UniListViewBase::UniListViewBase(QWidget* parent) : QAbstractScrollArea(parent)
{
}

UniListViewBase::~UniListViewBase() = default;

void UniListViewBase::setRowHeight(int h)
{
    if (h != _rowHeight) {
        _rowHeight = h;
        if (_listingKnown) {
            _visibleDirty = true;
            _relayoutRows();
            viewport()->update();
        }
    }
    verticalScrollBar()->setSingleStep(_rowHeight);
}

// Leaves a fully visible row alone. Otherwise fraction 0 puts the row at the top of the viewport,
// 1 at the bottom and 0.5 in the middle. With height 20, row 50 and a viewport of 200, 0.5 gives
// 1000 * 0.5 + 820 * 0.5 = 910, so the row starts at y 90.
void UniListViewBase::ensureRowVisible(int row, double fraction)
{
    const int h = _rowHeight;
    if (h <= 0)
        return;
    const int top = row * h;
    const int bottom = top + h;
    const int v = verticalScrollBar()->value();
    const int H = viewport()->height();
    if (top >= v && bottom <= v + H)
        return;
    const double f = qBound(0.0, fraction, 1.0);
    verticalScrollBar()->setValue(qRound(top * (1.0 - f) + (bottom - H) * f));
}

void UniListViewBase::ensureRowVisibleWithMinimumScrolling(int row)
{
    const int h = _rowHeight;
    if (h <= 0)
        return;
    const int v = verticalScrollBar()->value();
    const int H = viewport()->height();
    if (row * h < v)
        verticalScrollBar()->setValue(row * h);
    else if ((row + 1) * h > v + H)
        verticalScrollBar()->setValue((row + 1) * h - H);
}

void UniListViewBase::updateScrollBar(int count)
{
    QScrollBar* sb = verticalScrollBar();
    const int H = viewport()->height();
    sb->setPageStep(H);
    if (_rowHeight >= 1) {
        // In 64 bits: a huge list must not wrap into a negative range.
        const qint64 max = qint64(std::max(count, 0)) * _rowHeight - H;
        // 100 rows of 20 in a viewport of 300 give a maximum of 1700. For a list shorter than the
        // viewport max is negative, and Qt raises it to the minimum, 0.
        sb->setRange(0, int(std::min<qint64>(max, std::numeric_limits<int>::max())));
    } else {
        sb->setRange(0, 0);
    }
}

// Takes y in viewport coordinates. The result is not limited to the number of rows, so below the
// last row it is an index past the end.
int UniListViewBase::rowAt(int y) const
{
    if (_rowHeight <= 0)
        return -1;
    return (verticalScrollBar()->value() + y) / _rowHeight;
}

// The index counts from the row at _firstRowY, not from the start of the list.
QRect UniListViewBase::_rowRect(int index) const
{
    return QRect(0, _firstRowY + index * _rowHeight, viewport()->width(), _rowHeight);
}

bool UniListViewBase::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Paint:
        _paintRows(static_cast<QPaintEvent*>(event)->region());
        break;
    case QEvent::Resize: {
        auto* re = static_cast<QResizeEvent*>(event);
        _visibleDirty = true;
        if (re->size().width() != re->oldSize().width())
            viewport()->update();
        // A new height changes how many rows fit; a new width only needs the repaint above.
        if (_listingKnown && re->size().height() != re->oldSize().height())
            _relayoutRows();
        break;
    }
    case QEvent::MouseButtonPress:
        _mousePress(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::MouseButtonRelease:
        _mouseRelease(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::MouseMove:
        _mouseMove(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::ContextMenu:
        if (_contextMenu(static_cast<QContextMenuEvent*>(event)))
            return true;
        break;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void UniListViewBase::scrollContentsBy(int dx, int dy)
{
    viewport()->scroll(dx, dy);
    if (dy != 0 && _listingKnown) {
        // Qt passes a negative dy when scrolling down: moving the value from 0 to 40 gives -40.
        // This has to precede the remake, which works from the new position.
        _firstRowY += dy; // the kept rows were blitted there
        _visibleDirty = true;
        _remakeVisibleRows();
    }
}

/*
 * Stacks real item widgets vertically around a pivot, asking the source for neighbours until the
 * height is covered or it has no more. adaptOffset does this work, and adaptPivot only turns two
 * fractions into the pixel offset it needs. Widgets, offsets and heights sit in parallel lists,
 * ordered top to bottom. A pass keeps the widgets that still overlap the view, scrolls the pixels
 * they share and hands the rest back to the source. A gate raised by the pass and lowered by a
 * queued call gathers the layout requests arriving meanwhile into one layoutChanged.
 */
#include "toolkit/DuzView.h"

#include "core/MoxClock.h"

#include <QtGui/QResizeEvent>
#include <QtWidgets/QLayout>

DuzSource::~DuzSource() = default;

namespace {

// Distinct displacements in order of first appearance, without allocating.
class DisplacementTally {
public:
    void add(int v)
    {
        for (int i = 0; i < m_n; ++i) {
            if (m_values[i] == v) {
                ++m_counts[i];
                return;
            }
        }
        // Once 128 distinct values are held, a new one is dropped, while repeats of known ones
        // still count.
        if (m_n < kMax) {
            m_values[m_n] = v;
            m_counts[m_n] = 1;
            ++m_n;
        }
    }
    // Highest count wins; a tie goes to the first seen.
    int winner() const
    {
        // Displacements of -20, -20 and 5 give -20; an empty tally gives 0, which the caller
        // treats as no scroll.
        int best = -1;
        for (int i = 0; i < m_n; ++i)
            if (best < 0 || m_counts[i] > m_counts[best])
                best = i;
        return best < 0 ? 0 : m_values[best];
    }

private:
    static constexpr int kMax = 128;
    int m_values[kMax];
    int m_counts[kMax];
    int m_n = 0;
};

// Layouts a widget's contents asked for (new text, a new width) change its
// height: they run before it is measured, the innermost first.
void settleLayouts(QWidget* w)
{
    const QList<QWidget*> inner = w->findChildren<QWidget*>();
    // findChildren lists a parent before its own children, so walking backwards reaches nested
    // layouts before those around them.
    for (int i = inner.size() - 1; i >= 0; --i) {
        if (QLayout* l = inner[i]->layout())
            l->activate();
    }
}

int heightOf(QWidget* w)
{
    QLayout* l = w->layout();
    if (!l)
        return w->height();
    int h = l->sizeHint().height();
    // Activating layouts can change the hint, so it is read again until two readings agree, at
    // most three times.
    for (int i = 0; i < 3; ++i) {
        settleLayouts(w);
        l->activate();
        const int again = l->sizeHint().height();
        if (again == h)
            break;
        h = again;
    }
    return h;
}

qint64 nowMs()
{
    return MoxClock::wallMs();
}

}

DuzView::DuzView(DuzSource* source, QWidget* parent) : QWidget(parent), m_source(source)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

// Nothing is handed back to the source here: widgets still in the window are children, so Qt
// deletes them with the view.
DuzView::~DuzView() = default;

QWidget* DuzView::origin() const
{
    return m_widgets.isEmpty() ? nullptr : m_widgets.first();
}

int DuzView::offset() const
{
    return m_offsets.isEmpty() ? 0 : m_offsets.first();
}

int DuzView::count() const
{
    return m_widgets.size();
}

DuzViewItem DuzView::itemAt(int n) const
{
    return DuzViewItem{m_widgets.at(n), m_offsets.at(n), m_heights.at(n)};
}

void DuzView::items(QVector<DuzViewItem>& out) const
{
    out.reserve(out.size() + m_widgets.size());
    for (int i = 0; i < m_widgets.size(); ++i)
        out.append(itemAt(i));
}

int DuzView::takeIn(QWidget* w, const QList<QWidget*>& old, int width)
{
    // The width comes first, because the height of wrapped content depends on it.
    w->setFixedWidth(width);
    if (!old.contains(w)) {
        // Measure off screen so no half-laid-out frame is ever shown.
        w->setAttribute(Qt::WA_DontShowOnScreen);
        w->setParent(this);
        w->show();
        if (QLayout* l = w->layout())
            l->activate();
    }
    return heightOf(w);
}

void DuzView::adaptOffset(QWidget* pivot, int offset)
{
    // Counts passes whose queued allowLayouts has not run yet; the early return queues none, so it
    // lowers the gate itself.
    ++m_layoutGate;
    if (!pivot) {
        clear();
        --m_layoutGate;
        return;
    }
    const int W = width();
    const int H = height();
    QList<QWidget*> old = m_widgets;
    const QList<int> oldOffsets = m_offsets;
    // Heights are rebuilt in place while m_widgets and m_offsets still describe the previous pass,
    // so the three lists match again only at the end.
    m_heights.clear();
    QList<QWidget*> widgets;
    QList<int> offsets;

    // Downwards from the pivot; the pivot itself is always taken in.
    int y = offset;
    for (QWidget* w = pivot; w;) {
        const int h = takeIn(w, old, W);
        widgets.append(w);
        offsets.append(y);
        m_heights.append(h);
        y += h;
        if (y >= H)
            break;
        w = m_source->later(w);
    }
    // Upwards, only when the pivot leaves room above it.
    if (offset > 0) {
        // With offset 100 and earlier widgets 60 high, the tops become 40 and then -20, which ends
        // the loop.
        int top = offset;
        QWidget* w = widgets.first();
        do {
            w = m_source->earlier(w);
            if (!w)
                break;
            const int h = takeIn(w, old, W);
            widgets.prepend(w);
            m_heights.prepend(h);
            top -= h;
            offsets.prepend(top);
        } while (top > 0);
    }

    // Keep what overlaps the view; count how far kept widgets moved.
    DisplacementTally tally;
    {
        QList<QWidget*> keptW;
        QList<int> keptO, keptH;
        int yy = offsets.first();
        for (int i = 0; i < widgets.size(); ++i) {
            QWidget* w = widgets[i];
            const int h = m_heights[i];
            const int bottom = yy + h;
            const int oldIndex = old.indexOf(w);
            // A widget ending exactly at 0 is kept, and a pivot placed wholly outside the view is
            // dropped like the others.
            if (yy < H && bottom >= 0) {
                keptW.append(w);
                keptO.append(yy);
                keptH.append(h);
                if (oldIndex >= 0 && oldIndex < oldOffsets.size())
                    tally.add(yy - oldOffsets[oldIndex]);
            } else if (oldIndex < 0) {
                old.append(w); // released below
            }
            yy = bottom;
        }
        widgets = keptW;
        offsets = keptO;
        m_heights = keptH;
    }

    // Most kept widgets move together: one pixel blit instead of repaints.
    const int d = tally.winner();
    // QWidget::scroll moves the children too, so widgets displaced by exactly d are already in
    // place when setGeometry runs below.
    if (d != 0)
        scroll(0, d);

    for (int i = 0; i < widgets.size(); ++i) {
        QWidget* w = widgets[i];
        const int oldIndex = old.indexOf(w);
        if (oldIndex >= 0) {
            // What remains in old after this loop is no longer shown and goes back to the source.
            old.removeAt(oldIndex);
        } else {
            w->setAttribute(Qt::WA_DontShowOnScreen, false);
            w->update();
        }
        w->setGeometry(0, offsets[i], W, m_heights[i]);
    }

    for (QWidget* w : qAsConst(old)) {
        w->setParent(nullptr);
        m_source->released(w);
    }

    m_widgets = widgets;
    m_offsets = offsets;
    // Queued, so that layout requests already posted by this pass arrive while the gate is still
    // raised.
    QMetaObject::invokeMethod(this, "allowLayouts", Qt::QueuedConnection);
}

void DuzView::adaptPivot(QWidget* pivot, double viewFraction, double pivotFraction)
{
    if (!pivot) {
        clear();
        return;
    }
    pivot->setFixedWidth(width());
    const bool inWindow = m_widgets.contains(pivot);
    if (!inWindow) {
        pivot->setAttribute(Qt::WA_DontShowOnScreen);
        pivot->setParent(this);
        pivot->show();
    }
    const int h = heightOf(pivot);
    // In a view 600 high, fractions of 0.5 and a pivot 100 high give 300 - 50 = 250, which centres
    // it.
    const int offset = qRound(height() * viewFraction - h * pivotFraction);
    // The pivot is not in m_widgets, so takeIn will parent and show it again as a new widget.
    if (!inWindow)
        pivot->setParent(nullptr);
    adaptOffset(pivot, offset);
}

void DuzView::clear()
{
    // The lists are emptied before the callbacks, so a source that queries the view from
    // released() finds it empty.
    const QList<QWidget*> widgets = m_widgets;
    m_widgets.clear();
    m_offsets.clear();
    m_heights.clear();
    for (QWidget* w : widgets) {
        w->setParent(nullptr);
        m_source->released(w);
    }
}

void DuzView::emitLayoutChanged()
{
    m_lastLayoutMs = nowMs();
    emit layoutChanged();
}

void DuzView::allowLayouts()
{
    --m_layoutGate;
    if (m_layoutGate == 0 && m_deferredLayouts != 0) {
        m_deferredLayouts = 0;
        emitLayoutChanged();
    }
}

bool DuzView::event(QEvent* e)
{
    if (e->type() == QEvent::LayoutRequest) {
        // Requests caused by an adapt pass are folded into one notification.
        if (m_layoutGate == 0)
            emitLayoutChanged();
        else
            ++m_deferredLayouts;
        e->accept();
        return true;
    }
    return QWidget::event(e);
}

void DuzView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // Within 51 ms of the last notification a resize during a pass is only counted, and
    // allowLayouts reports it later.
    if (m_layoutGate > 0 && nowMs() - m_lastLayoutMs < 51) {
        ++m_deferredLayouts;
        return;
    }
    // The signal sent now stands for one deferred request; if that was the only one, allowLayouts
    // stays silent.
    if (m_layoutGate > 0 && m_deferredLayouts > 0)
        --m_deferredLayouts;
    emitLayoutChanged();
}

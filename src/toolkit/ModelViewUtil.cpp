/*
 * Backs custom drawing in item views. The iterator probes for a first item when built, then
 * follows the view's own order from row to row. The cleaner keeps one connection to the current
 * selection model and turns an emptied selection into a repaint of a single rectangle.
 */
#include "toolkit/ModelViewUtil.h"

#include <QtCore/QItemSelectionModel>
#include <QtWidgets/QTreeView>

ModelViewUtil::TreeViewItemIter::TreeViewItemIter(const QTreeView* view) : m_view(view)
{
    if (!view)
        return;
    m_viewportHeight = view->viewport()->height();
    // Probes down the diagonal because the corner point may hit no item. If nothing is found by
    // 500 or the viewport height, the index stays invalid and step returns false at once.
    for (int i = 0;; ++i) {
        m_current = view->indexAt(QPoint(i, i));
        if (m_current.isValid() || i >= 500 || i >= m_viewportHeight)
            break;
    }
}

bool ModelViewUtil::TreeViewItemIter::step(QRect* rect, QModelIndex* index)
{
    if (!m_view || !m_current.isValid())
        return false;
    const QRect r = m_view->visualRect(m_current);
    // A row is judged by its top edge: in a 300-pixel viewport a top of 299 still counts, 300 ends
    // the walk.
    if (!r.isValid() || r.top() >= m_viewportHeight)
        return false;
    *rect = r;
    *index = m_current;
    m_current = m_view->indexBelow(m_current);
    return true;
}

MoxItemViewFocusRectCleaner::MoxItemViewFocusRectCleaner(QObject* parent) : QObject(parent)
{
}

QAbstractItemView* MoxItemViewFocusRectCleaner::itemView() const
{
    return m_view;
}

void MoxItemViewFocusRectCleaner::setItemView(QAbstractItemView* view)
{
    m_view = view;
    resetSelectionModel();
}

void MoxItemViewFocusRectCleaner::resetSelectionModel()
{
    // Without this, a repeated call would connect twice and a previous view's model would keep
    // calling in.
    QObject::disconnect(m_connection);
    m_connection = QMetaObject::Connection();
    if (m_view && m_view->selectionModel())
        m_connection = connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MoxItemViewFocusRectCleaner::onSelectionChanged);
}

void MoxItemViewFocusRectCleaner::onSelectionChanged()
{
    if (!m_view || !m_view->selectionModel() || m_view->selectionModel()->hasSelection())
        return;
    const QModelIndex current = m_view->currentIndex();
    QWidget* viewport = m_view->viewport();
    if (!current.isValid() || !viewport || !viewport->isVisible())
        return;
    const QRect r = m_view->visualRect(current);
    if (r.isValid() && r.intersects(viewport->rect()))
        viewport->update(r);
}

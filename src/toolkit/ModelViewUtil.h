#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/QModelIndex>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>

class QAbstractItemView;
class QTreeView;

namespace ModelViewUtil {

// Walks the rows of a tree view that are visible in its viewport, top to
// bottom, with each row's rectangle.
class TreeViewItemIter {
public:
    explicit TreeViewItemIter(const QTreeView* view);
    bool step(QRect* rect, QModelIndex* index);

private:
    const QTreeView* m_view;
    QModelIndex m_current;
    int m_viewportHeight = 0;
};

}

// Repaints an item view's current item when its selection becomes empty, so
// no stale selection or focus drawing stays behind. Call setItemView (or
// resetSelectionModel) again after the view's selection model changes.
class MoxItemViewFocusRectCleaner : public QObject {
public:
    explicit MoxItemViewFocusRectCleaner(QObject* parent);

    QAbstractItemView* itemView() const;
    void setItemView(QAbstractItemView* view);
    void resetSelectionModel();
    void onSelectionChanged();

private:
    QPointer<QAbstractItemView> m_view;
    QMetaObject::Connection m_connection;
};

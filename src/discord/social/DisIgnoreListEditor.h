#pragma once

// The window listing the ignored Discord users, with a name filter and
// "Remove Ignore".

#include "core/FlakeId.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QVector>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QWidget>

#include <memory>

class QAbstractItemView;

class DisUserRowAvatars;

namespace DisIgnoreListEditorImpl {
struct Priv;
}

class DisIgnoreListEditorModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit DisIgnoreListEditorModel(QObject* parent = nullptr);
    ~DisIgnoreListEditorModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Follows the manager's set: removed rows leave one by one, added users
    // are appended in one insertion.
    void ignoredUsersChanged(const QSet<FlakeId>& added, const QSet<FlakeId>& removed);

private:
    QVector<FlakeId> m_users;
};

class DisIgnoreListFilterProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};

class DisIgnoreListEditorDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit DisIgnoreListEditorDelegate(QAbstractItemView* view);
    ~DisIgnoreListEditorDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Users whose listeners are kept, for tests.
    int visCount() const;

private:
    // Its "pruneTimer" drops the listeners of rows no longer in view.
    DisUserRowAvatars* m_avatars;
};

class DisIgnoreListEditor : public QWidget {
    Q_OBJECT
public:
    explicit DisIgnoreListEditor(QWidget* parent);
    ~DisIgnoreListEditor() override;

private:
    void updateAction();
    void removeSelected();

    std::unique_ptr<DisIgnoreListEditorImpl::Priv> d;
};

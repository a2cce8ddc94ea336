/*
 * Declares three cooperating classes: a table model over one user's guilds, a delegate that paints
 * its cells, and a widget that exposes both the model and the table view. The model ties its row
 * objects to the user id in m_user. A drag carries row numbers under the mime type below, which is
 * what the model's drop overrides are handed back. The delegate keeps a set of guild ids beside a
 * weak pointer to the view and a prune timer.
 */
#pragma once

// The "Discord Servers" window: the account's guilds in its own order, whether
// each is synchronised, and reordering by dragging.

#include "core/FlakeId.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QSharedPointer>
#include <QtCore/QVector>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QWidget>

#include <memory>

class DisGuildListener;
class QTableView;
class QTimer;
struct DisChanges;

namespace DisUserGuildsTableModelImpl {
struct TableRow;

// Row numbers travel in the payload, not guild ids, so it makes sense only against the row order
// it was taken from.
constexpr const char* RowListMimeType = "application/x-itemmodelrowlist";
// The row numbers of a drag payload; false when it is malformed, including a
// count larger than the bytes present.
bool readRowList(const QByteArray& payload, QVector<int>* rows);
}

namespace DisUserGuildListImpl {
struct Priv;
}

class DisUserGuildsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DisUserGuildsTableModel(QObject* parent = nullptr);
    ~DisUserGuildsTableModel() override;

    FlakeId userId() const { return m_user; }
    void setUserId(FlakeId user);
    void reloadRows();

    FlakeId guildIdForRow(int row) const;
    int rowForGuildId(FlakeId guild) const;
    // The listener of a row, for the delegate; null outside the rows.
    DisGuildListener* listenerForRow(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
        const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
        const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void disChanges(const DisChanges& changes);
    void userGuildSyncsChanged(const FlakeId& user, const QVector<FlakeId>& added, const QVector<FlakeId>& removed);
    void refreshSynchronized();
    void setSynchronized(int row, bool synchronized);
    QSharedPointer<DisUserGuildsTableModelImpl::TableRow> makeRow(FlakeId guild);

    FlakeId m_user;
    // TableRow is only declared here. QSharedPointer allows that, because it fixes the deleter
    // when the pointer is created.
    QVector<QSharedPointer<DisUserGuildsTableModelImpl::TableRow>> m_rows;
};

class DisUserGuildsTableItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit DisUserGuildsTableItemDelegate(QObject* parent = nullptr);
    ~DisUserGuildsTableItemDelegate() override;

    void setView(QTableView* view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Returns the set by value, so the caller holds a snapshot that later painting or pruning does
    // not change.
    QSet<FlakeId> iconGuilds() const { return m_iconGuilds; }

private:
    void startPrune() const;
    void prune();

    // Turns null by itself when the view is destroyed, so the delegate may outlive it.
    QPointer<QTableView> m_view;
    // Mutable so that const members such as paint() can change it.
    mutable QSet<FlakeId> m_iconGuilds;
    QTimer* m_pruneTimer;
};

class DisUserGuildList : public QWidget {
    Q_OBJECT
public:
    explicit DisUserGuildList(QWidget* parent);
    // Has to be defined where Priv is complete, since unique_ptr needs the full type to delete it.
    ~DisUserGuildList() override;

    FlakeId ownUserId() const;
    void setOwnUserId(FlakeId user);

    DisUserGuildsTableModel* model() const;
    QTableView* view() const;

    static DisUserGuildList* openUserGuildListEditorWindow(QWidget* w);

private:
    std::unique_ptr<DisUserGuildListImpl::Priv> d;
};

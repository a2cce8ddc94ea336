#pragma once

#include "core/FlakeId.h"

#include <memory>
#include <QtCore/QAbstractListModel>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QStyledItemDelegate>

class DisUserCompletionModelImpl;
class DisUserCompletionItemDelegatePriv;
struct DisChanges;

// The users that can be mentioned in a guild channel, for the '@' pop-up of
// the chat input. The model filters itself: candidates are fetched with SQL
// on the global thread pool over a connection of its own, one fetch at a
// time, and each result replaces the whole list. A private channel has no
// guild and so no rows.
class DisUserCompletionModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit DisUserCompletionModel(QObject* parent = nullptr);
    ~DisUserCompletionModel() override;

    void setParams(FlakeId ownUserId, FlakeId channelId);
    // Skipped when nothing is being fetched, the list is empty and the text
    // only extends the current filter: a longer filter cannot find more.
    void trySetFilterString(const QString& text);

    QString filterString() const;
    FlakeId ownUserId() const;
    FlakeId channelId() const;
    int filterSetSize() const;
    QCompleter::ModelSorting modelSorting() const { return QCompleter::UnsortedModel; }

    FlakeId userIdForRow(int row) const;
    FlakeId userIdForModelIndex(const QModelIndex& index) const;
    int rowForUserId(FlakeId user) const;
    QModelIndex modelIndexForUserId(FlakeId user) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // EditRole: "name#discrim"; UserRole: the user id; UserRole + 1: the guild id.
    QVariant data(const QModelIndex& index, int role) const override;

Q_SIGNALS:
    // A new set of rows is installed.
    void dataModified();

private:
    friend class DisUserCompletionModelImpl;
    std::unique_ptr<DisUserCompletionModelImpl> d;
};

// One row of the user pop-up: avatar, status circle, the name in the
// member's role colour and the discriminator.
class DisUserCompletionItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit DisUserCompletionItemDelegate(QWidget* parent = nullptr);
    ~DisUserCompletionItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

Q_SIGNALS:
    // Presence or an avatar of a painted row changed; repaint the pop-up.
    void wantsRefresh();

private:
    std::unique_ptr<DisUserCompletionItemDelegatePriv> d;
};

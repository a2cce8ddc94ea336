#pragma once

#include "core/FlakeId.h"
#include "core/MoxSql.h"
#include "discord/social/DisUserRowAvatars.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtCore/QTimer>
#include <QtCore/QVector>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QDialog>
#include <QtWidgets/QStyledItemDelegate>

class QDialogButtonBox;
class QLabel;
class QListView;
class QPushButton;
struct DisChanges;

namespace DisFriendsPickerImpl {
// Members in all, those already in the channel included.
constexpr int GroupLimit = 10;

struct FriendRow {
    FlakeId userId;
    // Not yet in the channel.
    bool selectable = true;
};

}

// The own user's friends, those already in the channel not selectable. The
// user id of a row is its Qt::UserRole.
class DisFriendsPickerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit DisFriendsPickerListModel(QObject* parent);
    ~DisFriendsPickerListModel() override;

    void setParams(FlakeId ownUser, FlakeId channel);
    FlakeId ownUserId() const { return m_own; }
    FlakeId channelId() const { return m_channel; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // Moves, inserts and removes rows one at a time so views keep their selection.
    void refresh();
    void disChanges(const DisChanges& changes);
    bool isMember(FlakeId user);

    FlakeId m_own;
    FlakeId m_channel;
    MoxStmt m_friendsStmt;
    MoxStmt m_memberStmt;
    QVector<DisFriendsPickerImpl::FriendRow> m_rows;
};

// Paints a friend with the avatar on the left, half transparent for one who
// is already a member.
class DisFriendsPickerItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit DisFriendsPickerItemDelegate(QObject* parent);
    ~DisFriendsPickerItemDelegate() override;

    void setView(QAbstractItemView* view) { m_avatars->setView(view); }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Users whose listeners are kept, for tests.
    QList<FlakeId> listenedUsers() const { return m_avatars->users(); }

private:
    // Its "pruneTimer" drops the listeners of rows no longer in view.
    DisUserRowAvatars* m_avatars;
};

// "Add Friends": picks friends of the own user to add to a group direct message.
class DisFriendsPicker : public QDialog {
    Q_OBJECT
public:
    explicit DisFriendsPicker(QWidget* parent = nullptr);
    ~DisFriendsPicker() override;

    void setAsPickerForGroupChannel(FlakeId ownUser, FlakeId channel);
    void clear();
    FlakeId ownUserId() const { return m_own; }
    FlakeId channelId() const { return m_channel; }

    DisFriendsPickerListModel* model() const { return m_model; }
    QListView* listView() const { return m_list; }
    DisFriendsPickerItemDelegate* delegate() const { return m_delegate; }
    QLabel* countLabel() const { return m_countLabel; }
    QPushButton* addButton() const { return m_add; }

private:
    void updateCountLabel();
    void disChanges(const DisChanges& changes);
    void addPicked();

    FlakeId m_own;
    FlakeId m_channel;
    MoxStmt m_countStmt;
    DisFriendsPickerListModel* m_model = nullptr;
    QListView* m_list = nullptr;
    DisFriendsPickerItemDelegate* m_delegate = nullptr;
    QLabel* m_instruction = nullptr;
    QLabel* m_countLabel = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QPushButton* m_add = nullptr;
};

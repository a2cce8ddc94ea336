#pragma once

// A guild's members, filtered by user name, with avatar, role colour,
// nickname and status per row. The Members page shows it beside the roles
// of the selected member; other dialogs use it to pick a member.

#include "core/FlakeId.h"
#include "core/gui/SharedImage.h"
#include "toolkit/UniListView.h"

#include <QtCore/QSharedPointer>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <memory>

struct DisChanges;
class QLineEdit;

namespace DisGuildMembersImpl {

constexpr int RowHeight = 32;
constexpr int FilterMs = 20;

// One visible row.
struct Vis {
    FlakeId userId;
    QString name;
    QString nick;
    QString discrim; // with its "#"
    QString statusText;
    QColor statusColor;
    QColor roleColor; // invalid: none
    SharedImage avatar;
};

struct ListPriv;

} // namespace DisGuildMembersImpl

class DisGuildMembersUniList : public UniListView<FlakeId, QSharedPointer<DisGuildMembersImpl::Vis>> {
    Q_OBJECT
public:
    DisGuildMembersUniList(DisGuildMembersImpl::ListPriv* d, QWidget* parent);
    ~DisGuildMembersUniList() override;

    // Reads the row's data from the store again.
    void reread(const FlakeId& user, DisGuildMembersImpl::Vis* vis);

protected:
    void keysList(const FlakeId** keys, int* count) override;
    void paintItem(QPainter* painter, const QRegion& exposed, const QRect& rowRect, const FlakeId& user,
        const QSharedPointer<DisGuildMembersImpl::Vis>& vis) override;
    QSharedPointer<DisGuildMembersImpl::Vis> mapItem(const FlakeId& user) override;
    void unmapItem(const FlakeId& user, const QSharedPointer<DisGuildMembersImpl::Vis>& vis) override;
    bool itemContextMenuEvent(const FlakeId& user, QContextMenuEvent* event) override;

private:
    DisGuildMembersImpl::ListPriv* d;
};

class DisGuildMembersList : public QWidget {
    Q_OBJECT
public:
    explicit DisGuildMembersList(QWidget* parent);
    ~DisGuildMembersList() override;

    FlakeId guildId() const;
    void setGuildId(FlakeId guild);
    FlakeId ownUserId() const;
    void setOwnUserId(FlakeId own);
    // The selected member when exactly one is selected, else null.
    FlakeId selectedUserId() const;

    // The member ids in list order.
    const QVector<FlakeId>& userIds() const;
    DisGuildMembersUniList* listView() const;
    QLineEdit* filterEdit() const;

Q_SIGNALS:
    void selectionChanged();

private:
    void reload();
    void disChanges(const DisChanges& changes);

    std::unique_ptr<DisGuildMembersImpl::ListPriv> d;
};

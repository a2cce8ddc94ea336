#pragma once

// A channel's permission overwrites: the roles and members that have one,
// and for the one selected, a deny/neutral/allow toggle per channel flag.
// Edits stay pending until applied and the server echoes them; changes from
// the server reach the flags the user has not touched.

#include "core/FlakeId.h"

#include <QtWidgets/QWidget>

#include <memory>

class DisAllowDenyControl;
class DisChannelPermsList;
class QAction;
class QToolButton;
struct DisChanges;

namespace DisGuildChannelPermsImpl {

struct ToggleItem {
    DisAllowDenyControl* toggle = nullptr;
    quint32 flag = 0;
};

// The label of a flag on this page; three read differently for a channel.
QString specializedFlagName(quint32 flag);

struct Priv;

} // namespace DisGuildChannelPermsImpl

class DisGuildChannelPerms : public QWidget {
    Q_OBJECT
public:
    explicit DisGuildChannelPerms(QWidget* parent);
    ~DisGuildChannelPerms() override;

    FlakeId ownUserId() const;
    void setOwnUserId(FlakeId user);
    FlakeId channelId() const;
    void setChannelId(FlakeId channel);

    bool hasModifications() const;
    bool canApply() const;
    void apply();
    void revert();

    QSize sizeHint() const override;

    // For the owner's tests and screenshots.
    DisChannelPermsList* targetList() const;
    const QVector<DisGuildChannelPermsImpl::ToggleItem>& toggles() const;
    QWidget* togglesPanel() const;
    QToolButton* addButton() const;
    QToolButton* deleteButton() const;
    // Role, user, delete.
    QAction* createRoleAction() const;
    QAction* createUserAction() const;
    QAction* deleteAction() const;
    // Stored allow, stored deny, edited allow, edited deny.
    quint32 storedAllow() const;
    quint32 storedDeny() const;
    quint32 editedAllow() const;
    quint32 editedDeny() const;

Q_SIGNALS:
    void hasModificationsChanged();

private:
    void refresh();
    void refreshActions();
    void selectionChanged();
    void setPrimaryTarget(FlakeId target);
    void toggleEdited(int index, int state);
    void showMasks();
    void merge();
    void create(int type);
    void deleteSelected();
    void disChanges(const DisChanges& changes);

    std::unique_ptr<DisGuildChannelPermsImpl::Priv> d;
};

#pragma once

// The Roles page of the server settings window: the guild's roles as a list
// beside a role form (Single) or as a grid of every field and flag (Matrix).
// Edits stay local until applied; create, delete and reorder go out at once.

#include "core/FlakeId.h"

#include <QtWidgets/QWidget>

#include <memory>

class DisGuildRoleForm;
class DisGuildRolesTableModel;
class QTableView;

namespace DisGuildRolesImpl {
struct Priv;
}

class DisGuildRoles : public QWidget {
    Q_OBJECT
public:
    enum DisplayMode { Matrix = 0, Single = 1 };

    explicit DisGuildRoles(QWidget* parent);
    ~DisGuildRoles() override;

    FlakeId ownUserId() const;
    void setOwnUserId(FlakeId user);
    FlakeId guildId() const;
    void setGuildId(FlakeId guild);
    DisplayMode displayMode() const;
    void setDisplayMode(DisplayMode mode);

    DisGuildRolesTableModel* model() const;
    QTableView* tableView() const;
    // Null in Matrix mode.
    DisGuildRoleForm* form() const;

private:
    friend class DisGuildRoleForm;
    std::unique_ptr<DisGuildRolesImpl::Priv> d;
};

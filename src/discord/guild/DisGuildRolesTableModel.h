#pragma once

// A guild's roles for the roles page: per row the stored copy and the user's
// edited copy, shown as a list of names or as a matrix of every field and
// permission flag. Rows the own user may not manage are locked; drops become
// new role positions. Nothing here talks to the server.

#include "core/FlakeId.h"
#include "discord/guild/DisRoles.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QPair>
#include <QtCore/QVector>
#include <QtGui/QFont>

namespace RolesImpl {

struct RoleEditPair {
    DisRoles::Role stored;
    DisRoles::Role edited;
    DisRoles::RoleDiff diff = 0;
};

} // namespace RolesImpl

class DisGuildRolesTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum ColumnMode { Matrix = 0, Single = 1 };
    static constexpr int MatrixColumns = 33;
    static constexpr int FirstFlagColumn = 4;

    explicit DisGuildRolesTableModel(QObject* parent);
    ~DisGuildRolesTableModel() override;

    FlakeId guildId() const { return m_guildId; }
    void setGuildId(FlakeId guild);
    ColumnMode columnMode() const { return m_columnMode; }
    void setColumnMode(ColumnMode mode);

    // Merges the store's roles: rows follow the server, and what the user
    // changed (field by field, flag by flag) survives the merge.
    void readFromDatabase();

    FlakeId roleIdAtIndex(const QModelIndex& index) const;
    bool getModelRoleData(FlakeId role, DisRoles::Role* stored, DisRoles::Role* edited) const;
    void applyRoleEditFromOtherWidget(const DisRoles::Role& role);
    bool roleIsManageable(FlakeId role) const;

    DisPerms::Flag userPermissions() const { return m_permissions; }
    int userHighestRolePos() const { return m_highestPos; }
    bool isOwner() const { return m_owner; }
    void setUserPermissionsAndHighestRolePos(DisPerms::Flag permissions, int highest, bool owner);

    void clearModifications();
    QVector<DisRoles::Role> modifiedRoles() const { return m_modified; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
        const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
        const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    void modifiedRolesChanged();
    void rolesDraggedToNewPositions(const QVector<QPair<FlakeId, int>>& positions);

private:
    bool rowIsManageable(int row) const;
    bool rowIsEveryone(int row) const;
    int rowOf(FlakeId role) const;
    void rowEdited(int row, int firstColumn, int lastColumn);
    void reevaluateModified();

    FlakeId m_guildId;
    QVector<RolesImpl::RoleEditPair> m_rows;
    QVector<DisRoles::Role> m_modified;
    ColumnMode m_columnMode = Matrix;
    QFont m_normalFont;
    QFont m_modifiedFont;
    DisPerms::Flag m_permissions = DisPerms::Flag(0);
    int m_highestPos = -1;
    bool m_owner = false;
};

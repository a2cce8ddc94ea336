#pragma once

// A guild's roles as a list of colour swatches and names, to pick one role
// from. Follows the store: roles created, recoloured, renamed or deleted
// elsewhere show at once.

#include "core/FlakeId.h"
#include "core/MoxSql.h"
#include "toolkit/UniListView.h"

#include <QtCore/QSharedPointer>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <memory>

struct DisChanges;

namespace DisGuildRolesListImpl {

// One visible row.
struct Vis {
    QString name;
    QColor color; // invalid: none
};

struct Priv;

class ListView : public UniListView<FlakeId, QSharedPointer<Vis>> {
    Q_OBJECT
public:
    ListView(Priv* d, QWidget* parent);

    // Reads the role's name and colour again; true when either changed.
    bool reread(const FlakeId& role, Vis* vis);

protected:
    void keysList(const FlakeId** keys, int* count) override;
    void paintItem(QPainter* painter, const QRegion& exposed, const QRect& rowRect, const FlakeId& role,
        const QSharedPointer<Vis>& vis) override;
    QSharedPointer<Vis> mapItem(const FlakeId& role) override;
    void unmapItem(const FlakeId& role, const QSharedPointer<Vis>& vis) override;

private:
    Priv* d;
};

struct Priv {
    FlakeId guildId;
    QVector<FlakeId> roleIds;
    ListView* view = nullptr;
    MoxStmt roleStmt;
};

} // namespace DisGuildRolesListImpl

class DisGuildRolesList : public QWidget {
    Q_OBJECT
public:
    explicit DisGuildRolesList(QWidget* parent);
    ~DisGuildRolesList() override;

    FlakeId guildId() const;
    void setGuildId(FlakeId guild);
    // The selected role when exactly one is selected, else null.
    FlakeId selectedRole() const;

    DisGuildRolesListImpl::ListView* listView() const;

Q_SIGNALS:
    void selectionChanged();

private:
    void reload();
    void disChanges(const DisChanges& changes);

    std::unique_ptr<DisGuildRolesListImpl::Priv> d;
};

#pragma once

// The roles of a guild with a box per role saying whether one member has it.
// A click sends the change at once and shows it as a prediction until the
// store confirms it or the prediction timer runs out.

#include "core/FlakeId.h"

#include <QtCore/QAbstractListModel>
#include <QtWidgets/QListView>

#include <memory>

namespace DisGuildMemberRoleListImpl {
struct Priv;
constexpr int PredictionMs = 1000;
}

class DisGuildMemberRoleListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit DisGuildMemberRoleListModel(QObject* parent);
    ~DisGuildMemberRoleListModel() override;

    FlakeId ownUserId() const;
    FlakeId guildId() const;
    FlakeId targetUserId() const;
    void setParameters(FlakeId own, FlakeId guild, FlakeId target);
    void setGuildAndTargetUserId(FlakeId guild, FlakeId target);
    // Stored only: the rights follow at the next reload.
    void setOwnUserId(FlakeId own);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void reload();

    std::unique_ptr<DisGuildMemberRoleListImpl::Priv> d;
};

class DisGuildMemberRoleListView : public QListView {
    Q_OBJECT
public:
    explicit DisGuildMemberRoleListView(QWidget* parent);
    ~DisGuildMemberRoleListView() override;

    FlakeId ownUserId() const;
    FlakeId guildId() const;
    FlakeId targetUserId() const;
    void setOwnUserId(FlakeId own);
    void setGuildId(FlakeId guild);
    void setTargetUserId(FlakeId target);
    void setGuildAndTargetUserId(FlakeId guild, FlakeId target);

    DisGuildMemberRoleListModel* roleModel() const { return m_model; }

private:
    DisGuildMemberRoleListModel* m_model;
};

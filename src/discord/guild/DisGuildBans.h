#pragma once

// The Bans page of the server settings window: the guild's banned users with
// the reason of each ban, fetched from the service once per guild and again
// on demand after new bans arrive, and lifting a ban.

#include "core/FlakeId.h"
#include "core/MoxSql.h"
#include "toolkit/UniListView.h"

#include <QtCore/QSharedPointer>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

#include <memory>

class DisUserListener;

namespace DisGuildBansImpl {

struct CommonData {
    // Ascending: bans arriving in change sets are inserted at their place.
    QVector<FlakeId> userIds;
    FlakeId guildId;
};

// One visible row.
struct Vis {
    Vis();
    ~Vis();
    std::unique_ptr<DisUserListener> listener;
    QString reason;
};

struct Priv;

} // namespace DisGuildBansImpl

class DisGuildBansListView : public UniListView<FlakeId, QSharedPointer<DisGuildBansImpl::Vis>> {
    Q_OBJECT
public:
    DisGuildBansListView(DisGuildBansImpl::CommonData* common, QWidget* parent);
    ~DisGuildBansListView() override;

    // Reads the reasons of the rows in view again.
    void reloadReasons();

protected:
    void keysList(const FlakeId** keys, int* count) override;
    void paintItem(QPainter* painter, const QRegion& exposed, const QRect& rowRect, const FlakeId& user,
        const QSharedPointer<DisGuildBansImpl::Vis>& vis) override;
    QSharedPointer<DisGuildBansImpl::Vis> mapItem(const FlakeId& user) override;
    void unmapItem(const FlakeId& user, const QSharedPointer<DisGuildBansImpl::Vis>& vis) override;

private:
    QString readReason(FlakeId user);

    DisGuildBansImpl::CommonData* m_common;
    MoxStmt m_reasonStmt;
};

class DisGuildBans : public QWidget {
    Q_OBJECT
public:
    explicit DisGuildBans(QWidget* parent);
    ~DisGuildBans() override;

    FlakeId ownUserId() const;
    void setOwnUserId(FlakeId user);
    FlakeId guildId() const;
    void setGuildId(FlakeId guild);

private:
    std::unique_ptr<DisGuildBansImpl::Priv> d;
};

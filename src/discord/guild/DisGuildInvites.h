#pragma once

// The Invites page of the server settings window: the guild's active
// invites, fetched from the service, refreshed on demand at most every three
// seconds, and revoked one at a time. A revoked invite stays listed, greyed,
// until a later fetch shows the service no longer has it.

#include "core/FlakeId.h"
#include "discord/client/Dread.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

#include <memory>

namespace DisGuildInvitesImpl {

struct Row {
    QString code;
    QString inviterText;
    FlakeId inviterId;
    QDateTime created;
    QDateTime expires; // invalid: never
    int uses = 0;
    bool pendingDeletion = false;
};

class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TableModel(QObject* parent);
    ~TableModel() override;

    // Replaces the rows; codes in `pending` are shown as deletions in flight.
    void loadFetchedData(const Dread::Ctx* ctx, Dread::VList list, const QSet<QString>& pending = {});
    QString inviteCodeAtRow(int row) const;
    void removeRowForCode(const QString& code);
    void setPendingDeletion(const QString& code);
    const QVector<Row>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QVector<Row> m_rows;
};

struct Priv;

} // namespace DisGuildInvitesImpl

class QTableView;

class DisGuildInvites : public QWidget {
    Q_OBJECT
public:
    explicit DisGuildInvites(QWidget* parent);
    ~DisGuildInvites() override;

    FlakeId ownUserId() const;
    void setOwnUserId(FlakeId user);
    FlakeId guildId() const;
    void setGuildId(FlakeId guild);

    DisGuildInvitesImpl::TableModel* model() const;
    QTableView* tableView() const;

private:
    std::unique_ptr<DisGuildInvitesImpl::Priv> d;
};

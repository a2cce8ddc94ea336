#pragma once

// The Audit Log page of the server settings window: up to 100 entries of the
// guild's audit log, fetched once per user and guild, with the changes and
// options of the selected entry beside them. Read-only.

#include "core/FlakeId.h"
#include "core/MoxKVCache.h"
#include "discord/client/DisClientOps.h"
#include "discord/client/Dread.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtCore/QVariant>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

#include <memory>

namespace DisGuildAuditLogUtil {
QVariant dreadValueToQVariant(const Dread::Ctx* ctx, Dread::Val value);
}

namespace DisGuildAuditLogTableModelImpl {

enum NewOrOldValueType { NewValue, OldValue };

// The member `field` ("old_value" or "new_value") of the first change whose
// "key" is `key`, when it has the wanted kind.
bool findEntryChangeValue(const Dread::Ctx* ctx, Dread::VList changes, const char* key, const char* field,
    Dread::VString* out);
bool findEntryChangeValue(const Dread::Ctx* ctx, Dread::VList changes, const char* key, const char* field, int* out);

// "#name" for a text channel, "name" for others; empty without both
// "name" and "type".
QString findChannelNameFromChanges(const Dread::Ctx* ctx, Dread::VList changes, NewOrOldValueType which);

} // namespace DisGuildAuditLogTableModelImpl

class DisGuildAuditLogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using Data = QSharedPointer<const DisAuditLog::AuditLogFetchData>;

    explicit DisGuildAuditLogTableModel(QObject* parent);
    ~DisGuildAuditLogTableModel() override;

    void setParams(FlakeId ownUserId, FlakeId guildId);
    void clear();
    QString cachedUserName(FlakeId user);

    Data fetchedData() const { return m_data; }
    // Shows `data` in one model reset; the fetch's end comes through here.
    void loadFetchedData(const Data& data);
    // Null for a row out of range.
    const DisAuditLog::Entry* entryAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void fetchFinished();
    QVariant target(const DisAuditLog::Entry& entry) const;

    Data m_empty;
    Data m_data;
    QPointer<DisClientAuditLogFetchOp> m_fetch;
    FlakeId m_ownUserId;
    FlakeId m_guildId;
    // Filled while painting, hence mutable.
    mutable MoxKVCache<FlakeId, QString> m_names;
};

namespace DisAuditChangesModelImpl {
struct ChangeRow {
    QString key;
    QVariant oldValue;
    QVariant newValue;
};
}

class DisAuditChangesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DisAuditChangesModel(QObject* parent);
    ~DisAuditChangesModel() override;

    void setEntry(const QSharedPointer<const DisAuditLog::AuditLogFetchData>& data, const DisAuditLog::Entry& entry);
    void clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QVector<DisAuditChangesModelImpl::ChangeRow> m_rows;
};

namespace DisAuditOptionsModelImpl {
struct OptionRow {
    QString key;
    QVariant value;
};
}

class DisAuditOptionsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DisAuditOptionsModel(QObject* parent);
    ~DisAuditOptionsModel() override;

    void setOptions(const Dread::Ctx* ctx, Dread::VMap options);
    void clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QVector<DisAuditOptionsModelImpl::OptionRow> m_rows;
};

class QTableView;

namespace DisGuildAuditLogImpl {
struct Priv;
}

class DisGuildAuditLog : public QWidget {
    Q_OBJECT
public:
    explicit DisGuildAuditLog(QWidget* parent);
    ~DisGuildAuditLog() override;

    FlakeId ownUserId() const;
    void setOwnUserId(FlakeId user);
    FlakeId guildId() const;
    void setGuildId(FlakeId guild);
    void clear();

    QSize minimumSizeHint() const override;

    DisGuildAuditLogTableModel* entriesModel() const;
    DisAuditChangesModel* changesModel() const;
    DisAuditOptionsModel* optionsModel() const;
    QTableView* entriesView() const;

private:
    std::unique_ptr<DisGuildAuditLogImpl::Priv> d;
};

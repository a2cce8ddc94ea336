#pragma once

// Fetch operations: one REST GET whose JSON reply a caller waits for. The
// operation is a QObject owned by the caller's parent; it emits finished()
// exactly once and then offers an error code and the fetched tree. GUI thread.

#include "core/FlakeId.h"
#include "discord/client/Dread.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtCore/QVector>

class DisSession;
class QNetworkReply;

namespace DisClientOp {

// The reply body and the tree parsed from it; the tree's strings point into
// the body, so the two live and die together.
struct DreadFetchData {
    QByteArray json;
    Dread::Ctx ctx;
    Dread::Val root;

    explicit DreadFetchData(unsigned int arenaCapacity);
    ~DreadFetchData();
    DreadFetchData(const DreadFetchData&) = delete;
    DreadFetchData& operator=(const DreadFetchData&) = delete;
};

// Error codes of every fetch operation.
enum FetchError : int {
    FetchOk = 0,
    FetchGone = 1, // the session or the network reply went away first
    FetchNetworkError = 2,
    FetchParseError = 3, // the body is not JSON
    FetchBadShape = 4,   // audit log only: no "audit_log_entries" list
};

constexpr unsigned int FetchArenaBytes = 16384;

}

namespace DisAuditLog {

// One audit-log entry; changes and options point into the data's tree.
struct Entry {
    FlakeId id;
    FlakeId userId;
    FlakeId targetId;
    int actionType = 0;
    Dread::VList changes;
    Dread::VMap options;
};

struct AuditLogFetchData {
    QByteArray json;
    Dread::Ctx ctx;
    QVector<Entry> entries;

    explicit AuditLogFetchData(unsigned int arenaCapacity);
    ~AuditLogFetchData();
    AuditLogFetchData(const AuditLogFetchData&) = delete;
    AuditLogFetchData& operator=(const AuditLogFetchData&) = delete;
};

// The entries of a parsed audit-log root in list order; false when the root
// is not a non-empty map holding an "audit_log_entries" list. Entries without
// an "id" or a usable "action_type" are left out.
bool readEntries(const Dread::Ctx* ctx, Dread::Val root, QVector<Entry>* out);

}

struct DisClientMentionsFetchParams {
    FlakeId ownUserId;
    FlakeId guildId; // null: all guilds
    int limit = 100;
    bool includeRoles : 1;
    bool includeEveryone : 1;

    DisClientMentionsFetchParams() : includeRoles(true), includeEveryone(true) {}
};

struct DisClientAuditLogFetchParams {
    FlakeId ownUserId;
    FlakeId guildId;
    FlakeId userId;
    FlakeId before;
    int actionType; // -1: unset
    int limit;      // -1: unset

    // Every byte 0xFF: all ids null, both numbers -1.
    DisClientAuditLogFetchParams() : actionType(-1), limit(-1) {}
};

// What every fetch operation shares: the session it runs on, its reply, and
// the outcome. The operations differ only by the data they fetch.
class DisClientFetchOp : public QObject {
    Q_OBJECT
public:
    DisClientFetchOp(DisSession* session, QObject* parent);
    ~DisClientFetchOp() override;

    int error() const { return m_error; }

    // Emits finished() with `error`, once; later calls do nothing.
    void finish(int error);
    bool isFinished() const { return m_finished; }

    QPointer<DisSession> m_session;
    QPointer<QNetworkReply> m_reply;
    // The reply's completion was seen; its later deletion means nothing.
    bool m_replyHandled = false;

Q_SIGNALS:
    void finished();

private:
    int m_error = 0;
    bool m_finished = false;
};

class DisDreadFetchOp : public DisClientFetchOp {
    Q_OBJECT
public:
    using DisClientFetchOp::DisClientFetchOp;

    QSharedPointer<DisClientOp::DreadFetchData> fetchedData() const { return m_data; }

    QSharedPointer<DisClientOp::DreadFetchData> m_data;
};

class DisClientAuditLogFetchOp : public DisClientFetchOp {
    Q_OBJECT
public:
    using DisClientFetchOp::DisClientFetchOp;

    QSharedPointer<DisAuditLog::AuditLogFetchData> fetchedData() const { return m_data; }

    QSharedPointer<DisAuditLog::AuditLogFetchData> m_data;
};

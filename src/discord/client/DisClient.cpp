#include "discord/client/DisClient.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisDbPrepared.h"
#include "discord/client/DisDbStretch.h"
#include "discord/client/DisMessageSend.h"
#include "discord/client/DisPendingSends.h"
#include "discord/client/DisSession.h"

#include "core/EvLogCore.h"
#include "core/MoxDataPaths.h"
#include "core/MoxSql.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <sqlite3.h>

DisClient* g_disClient = nullptr;

QString DisClientImpl::getClientDbFilePath()
{
    return MoxDataPaths::appDataPathCreated() + QDir::separator() + QLatin1String(DisDb::FileName);
}

DisSession* DisClientImpl::routeToSession(const QVector<DisSession*>& sessions, FlakeId ownUserId)
{
    if (ownUserId.isNull())
        return nullptr;
    for (DisSession* s : sessions) {
        if (s->userId == ownUserId)
            return s;
    }
    return nullptr;
}

DisClient::DisClient(QObject* parent) : QObject(parent), d(new DisClientPriv)
{
    // Removes any store (with its write-ahead files) left by an earlier run,
    // then opens a fresh one with the schema; failures end the program.
    db = DisDb::createFreshStore(dbPath());
    d->inviteCache.setMaxAndReserveCount(50);
    prepared = new DisDbPrepared();
    initializeDbPrepStmts(prepared, db);
}

DisClient::~DisClient()
{
    d->sessions.clear();
    QVector<QPointer<DisSession>> children;
    for (QObject* child : QObject::children()) {
        if (auto* s = qobject_cast<DisSession*>(child))
            children.append(s);
    }
    for (const QPointer<DisSession>& s : children) {
        if (s)
            delete s.data();
    }
    delete prepared;
    prepared = nullptr;
    MoxSql::closeDb(db);
    db = nullptr;
    delete d;
    d = nullptr;
    DisDb::removeStoreFiles(dbPath());
}

QString DisClient::dbPath() const
{
    return DisClientImpl::getClientDbFilePath();
}

const QMap<FlakeId, DisPendingMsg>& DisClient::pendingMessages() const
{
    return d->pendingMessages;
}

QSet<FlakeId> DisClient::channelsWithFetchedHistory() const
{
    return d->fetchedHistoryChannels;
}

QSet<FlakeId> DisClient::channelsWithOldestMessageFetched() const
{
    // Read from the stretches: a mark never outlives a reset of the store.
    return DisStretch::channelsAtBeginning(db);
}

QSet<FlakeId> DisClient::channelsWithFetchedPinnedMessages() const
{
    return d->fetchedPinsChannels;
}

void DisClient::addSessionWithAuthToken(QString authToken, QString gatewayUrl)
{
    auto* session = new DisSession(std::move(authToken), std::move(gatewayUrl), dbPath(), this);
    d->sessions.append(session);
    connect(session, &DisSession::stateTypeChanged, this,
        [this, session](DisSessionStateType t) { sessionStateChanged(session, t); });
    session->startConnection();
    Q_EMIT sessionsChanged();
}

void DisClient::sessionStateChanged(DisSession* session, DisSessionStateType newType)
{
    // What a failed copy offers follows its account's connection.
    DisPendingSends::tellFailedOf(this, session->userId);
    if (newType != DisSessionState_Disconnected) {
        Q_EMIT sessionsChanged();
        return;
    }
    d->sessions.removeOne(session);
    session->deleteLater();
    d->fetchedHistoryChannels.clear();
    DisPendingSends::sessionEnded(this, session);
    Q_EMIT sessionsChanged();
}

void DisClient::disconnectSession(DisSession* session)
{
    if (session)
        session->closeConnection();
}

void DisClient::disconnectAllSessions()
{
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
        QCoreApplication::translate("DisClient", "Disconnecting all Discord sessions"));
    const QVector<DisSession*> copy = d->sessions;
    for (DisSession* s : copy) {
        if (s->stateType >= DisSessionState_Connecting)
            s->closeConnection();
    }
}

QVector<DisSession*> DisClient::sessions() const
{
    return d->sessions;
}

DisSession* DisClient::findSessionForOwnUserId(FlakeId ownUserId) const
{
    return DisClientImpl::routeToSession(d->sessions, ownUserId);
}

bool DisClient::hasSessionForOwnUserId(FlakeId ownUserId) const
{
    return findSessionForOwnUserId(ownUserId) != nullptr;
}

FlakeId DisClient::hack_getDefaultUserId() const
{
    for (DisSession* s : d->sessions) {
        if (!s->userId.isNull())
            return s->userId;
    }
    return FlakeId();
}

bool DisClient::anySessionsWithVoiceLine() const
{
    for (DisSession* s : d->sessions) {
        if (s->voiceLine)
            return true;
    }
    return false;
}

void DisClient::hack_setUserNameOverride(FlakeId userId, const QString& name)
{
    {
        MoxStmt stmt(db, "\n        update user set name = ? where id = ?\n    ");
        stmt.bind(1, name);
        stmt.bind(2, userId);
        stmt.step();
        stmt.reset();
    }
    QTimer::singleShot(0, this, [this, userId] {
        DisChanges changes;
        DisChange::addChange(&changes, DisChange::UserChanged)->id0 = userId;
        Q_EMIT disChanges(changes);
    });
}

void DisClient::hack_clearAllClientData()
{
    d->fetchedHistoryChannels.clear();
    d->fetchedPinsChannels.clear();
    // Every session's pages: queued, waiting or on their way. An answer that
    // still comes is not stored (the generation moved).
    for (DisSession* s : qAsConst(d->sessions))
        s->dropHistoryRequests();
    QStringList names;
    {
        MoxStmt list(db,
            "\n        select name from sqlite_master\n        where type = \"table\"\n"
            "        and name not like 'sqlite_%'\n    ");
        while (list.step())
            names.append(list.colString(0));
    }
    // One transaction, the generation moved with the deletes: a page a worker
    // writes sees the store either whole or emptied, and knows which.
    DisPendingSends::noteSeenBeforeReset(this);
    MoxSql::beginImmediateTransaction(db);
    for (QString name : qAsConst(names)) {
        // Deleted ids outlive the wipe: ids are never reused, and a worker
        // still behind on its old connection may write a late copy of one.
        if (name == QLatin1String("store_generation") || name == QLatin1String("deleted_message"))
            continue;
        // Names come from the file, so quote them as identifiers.
        name.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        const QByteArray sql = "delete from \"" + name.toUtf8() + '"';
        MoxStmt del(db, sql.constData());
        del.step();
        del.reset();
    }
    sqlite3_exec(db, "update store_generation set n = n + 1", nullptr, nullptr, nullptr);
    MoxSql::endTransaction(db);
    ++d->storeGeneration;
    sqlite3_exec(db, "vacuum", nullptr, nullptr, nullptr);
    DisChanges all;
    all.typeMask = DisChange::AllChangedMask;
    Q_EMIT disChanges(all);
    DisPendingSends::afterStoreReset(this);
}

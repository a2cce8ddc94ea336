// Fetch operations (guild emoji, invites, mentions, audit log) and the stored
// guild ban list.

#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisClientOps.h"
#include "discord/client/DisDbMessage.h"
#include "discord/client/DisDbPrepared.h"
#include "discord/client/DisPageWriter.h"
#include "discord/client/DisRequest.h"
#include "discord/client/DisSession.h"
#include "discord/client/DisSessionProtocol.h"
#include "discord/client/DreadJson.h"

#include "core/EvLogCore.h"
#include "core/MoxClock.h"
#include "core/MoxInvoke.h"
#include "core/MoxSql.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkReply>

#include <memory>

using DisClientOp::DreadFetchData;

namespace {

// Translates in the "DisSession" context, so this free function uses the same catalogue entries as
// that class.
QString tr(const char* text)
{
    return QCoreApplication::translate("DisSession", text);
}

// Returns the reply while it is still running. The caller connects to finished and sees to
// deleteLater.
QNetworkReply* sendFetchGet(DisSession* s, const QUrl& url)
{
    return RestHelpers::send(s->restTarget(), "GET", url, RestHelpers::AuthAlways, false, nullptr);
}

// Plain concatenation, so path must begin with a slash. Callers with parameters attach them
// afterwards through setQuery.
QUrl apiUrl(const QString& path)
{
    return QUrl(DisClientConstants::baseUrl + path);
}

// A reply deleted before it finished (its session's network manager went
// away) still finishes the operation.
void watchReply(DisClientFetchOp* op, QNetworkReply* reply)
{
    // takeFinishedReply reads the reply back from here, so this must be set before control returns
    // to the event loop.
    op->m_reply = reply;
    // With op as the context object the connection ends when op is destroyed, so the lambda cannot
    // run on a dead operation.
    QObject::connect(reply, &QObject::destroyed, op, [op] {
        // Normal handling also ends in the reply's deletion. The flag tells that from an early
        // loss; without it a handled operation would be finished a second time, as FetchGone.
        if (!op->m_replyHandled)
            op->finish(DisClientOp::FetchGone);
    });
}

// The reply that just finished, or null when it or the session is gone.
QNetworkReply* takeFinishedReply(DisClientFetchOp* op)
{
    // Set before the reply can be released, so the destroyed handler in watchReply stays quiet
    // from here on.
    op->m_replyHandled = true;
    QNetworkReply* reply = op->m_reply.data();
    // A non-null result promises a live session as well, which receiveMentionsReply relies on when
    // it dereferences m_session. The caller then owes both deleteLater and finish; after null it
    // owes neither, because both were dealt with here.
    if (reply && op->m_session)
        return reply;
    if (reply)
        reply->deleteLater();
    op->finish(DisClientOp::FetchGone);
    return nullptr;
}

void logRequestFailed(QNetworkReply* reply)
{
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn, tr("HTTP request failed: %1").arg(reply->errorString()));
}

// Body, context and root sit in one shared object, so whoever holds the pointer keeps all three
// alive together, across threads too. The result is non-null even when parsing fails; root is
// assigned only on success, so callers must test *ok first.
QSharedPointer<DreadFetchData> parseInto(QNetworkReply* reply, bool* ok)
{
    QSharedPointer<DreadFetchData> data(new DreadFetchData(DisClientOp::FetchArenaBytes));
    data->json = RestHelpers::takeBody(reply);
    const DreadJson::Result parsed = DreadJson::jsonToDread(&data->ctx, &data->json);
    *ok = !parsed.failed;
    if (*ok)
        data->root = parsed.root;
    return data;
}

// Finishes a mentions operation once the worker has stored the page, through
// the session's inbox. If the worker never runs the hop, the operation still
// finishes, with error 1.
struct MentionsDelivery {
    // Guarded, because the operation may be deleted while the worker is busy. It is tested only
    // inside calls posted to the application's thread.
    QPointer<DisDreadFetchOp> op;
    QSharedPointer<DreadFetchData> data;
    // Set by the worker once it has dealt with the page; the destructor's fallback then does
    // nothing.
    bool handedOver = false;

    // Runs when the last holder of the shared delivery lets go, which may be on the worker thread,
    // so it posts the finish instead of calling it.
    ~MentionsDelivery()
    {
        if (handedOver)
            return;
        // A copy for the lambda, since this object is gone by the time the posted call runs.
        QPointer<DisDreadFetchOp> target = op;
        Utils::invokeOnThread(QCoreApplication::instance(), [target] {
            if (target)
                target->finish(DisClientOp::FetchGone);
        });
    }
};

// `askedMs`: when the request was sent (monotonic); what live events
// changed since then stays.
void receiveMentionsReply(DisDreadFetchOp* op, FlakeId ownUser, qint64 askedMs)
{
    // On null the operation has already been finished, so returning is enough.
    QNetworkReply* reply = takeFinishedReply(op);
    if (!reply)
        return;
    if (RestHelpers::failed(reply)) {
        logRequestFailed(reply);
        reply->deleteLater();
        op->finish(DisClientOp::FetchNetworkError);
        return;
    }
    bool ok = false;
    QSharedPointer<DreadFetchData> data = parseInto(reply, &ok);
    reply->deleteLater();
    if (!ok) {
        op->finish(DisClientOp::FetchParseError);
        return;
    }
    // Shared, so that copies of the worker's lambda refer to one delivery and its fallback can
    // fire only once.
    auto delivery = std::make_shared<MentionsDelivery>();
    delivery->op = op;
    delivery->data = data;
    // Session members are read here, while the session is known to exist; the worker's lambda
    // never goes through op to reach them.
    DisSessionWorker* w = op->m_session->worker;
    DisClient* client = op->m_session->client();
    Utils::invokeOnThread(w, [w, delivery, ownUser, client, askedMs] {
        const DreadFetchData* d = delivery->data.data();
        // A root that is not a list only skips the storing. The operation still finishes with
        // FetchOk and hands the parsed root over.
        Dread::VList list;
        QVector<FlakeId> channels;
        if (Dread::as(&d->root, &list)) {
            // Rows only, written as pinned messages are.
            DisPageWriter::writeMessagePage(w, ownUser, &d->ctx, list, askedMs);
            // Gathers each channel once, in order of first appearance: messages from channels 7, 7
            // and 9 give [7, 9], hence two signals below, not three. Items without a readable
            // channel_id are passed over.
            for (quint32 i = 0; i < list.count; ++i) {
                Dread::VMap message;
                FlakeId channel;
                if (Dread::as(Dread::listItem(&d->ctx, list, i), &message)
                    && Dread::find(&d->ctx, message, "channel_id", &channel) && !channels.contains(channel))
                    channels.append(channel);
            }
        }
        // From here the completion posted below is what finishes the operation.
        delivery->handedOver = true;
        // Rows stored without an announcement each: every log of a touched
        // channel reads the store afresh.
        if (client && !channels.isEmpty()) {
            // Pending messages are retired once for the whole page, before the first channel is
            // announced.
            DisClientImpl::postFromWorker(w->session, client, [client, channels] {
                client->retireStoredPendingMessages();
                for (const FlakeId& channel : channels)
                    Q_EMIT client->channelMessagesStored(channel);
            });
        }
        DisClientImpl::postFromWorker(w->session, QCoreApplication::instance(),
            [target = delivery->op, fetched = delivery->data] {
                if (!target)
                    return;
                // Assigned before finish, so whoever reacts to the completion finds the data in
                // place.
                target->m_data = fetched;
                target->finish(DisClientOp::FetchOk);
            });
    });
}

// Decodes on the thread that received the reply and writes nothing to the database. Each way out
// finishes the operation exactly once, counting the finish inside takeFinishedReply.
void receiveAuditLogReply(DisClientAuditLogFetchOp* op)
{
    QNetworkReply* reply = takeFinishedReply(op);
    if (!reply)
        return;
    if (RestHelpers::failed(reply)) {
        reply->deleteLater();
        op->finish(DisClientOp::FetchNetworkError);
        return;
    }
    QSharedPointer<DisAuditLog::AuditLogFetchData> data(
        new DisAuditLog::AuditLogFetchData(DisClientOp::FetchArenaBytes));
    // Attached before parsing, so the operation holds this object after a parse or shape error
    // too. Its entries count only when the result is FetchOk.
    op->m_data = data;
    data->json = RestHelpers::takeBody(reply);
    reply->deleteLater();
    const DreadJson::Result parsed = DreadJson::jsonToDread(&data->ctx, &data->json);
    if (parsed.failed) {
        op->finish(DisClientOp::FetchParseError);
        return;
    }
    // Separates JSON that parsed but has another structure (FetchBadShape) from text that did not
    // parse (FetchParseError).
    if (!DisAuditLog::readEntries(&data->ctx, parsed.root, &data->entries)) {
        op->finish(DisClientOp::FetchBadShape);
        return;
    }
    op->finish(DisClientOp::FetchOk);
}

// Worker thread: the guild's ban list replaces its stored one.
void storeGuildBans(DisSessionWorker* w, FlakeId guild, const Dread::Ctx* ctx, Dread::VList list)
{
    // Delete and inserts share one transaction, so another connection sees either the old list or
    // the new one, never the gap between. Immediate takes SQLite's write lock at the start instead
    // of at the first write.
    MoxSql::beginImmediateTransaction(w->db);
    {
        // Runs even for an empty list, which therefore leaves the guild without stored bans.
        MoxStmt clear(w->db, "delete from guild_ban where guild_id = ?");
        clear.bind(1, guild);
        clear.step();
    }
    MoxStmt ban(w->db, "replace into guild_ban (guild_id, user_id, reason) values (:guild_id, :user_id, :reason)");
    for (quint32 i = 0; i < list.count; ++i) {
        Dread::VMap item;
        Dread::VMap user;
        FlakeId userId;
        // An entry lacking a user or an id is skipped alone; the rest of the list is still stored.
        if (!Dread::as(Dread::listItem(ctx, list, i), &item) || !Dread::find(ctx, item, "user", &user)
            || !Dread::find(ctx, user, "id", &userId))
            continue;
        // The user's row is written inside the same transaction, so it is committed together with
        // the ban that refers to it.
        w->prepared->createOrUpdateUser(ctx, user);
        ban.bind(1, guild);
        ban.bind(2, userId);
        Dread::VString reason;
        // A missing reason and an empty one are both stored as null, so readers have one case to
        // test.
        if (Dread::find(ctx, item, "reason", &reason) && reason.length > 0)
            Dread::bind(ban, 3, reason);
        else
            ban.bindNull(3);
        ban.step();
        // SQLite refuses new bindings on a stepped statement until it is reset, so the next round
        // depends on this.
        ban.reset();
    }
    MoxSql::endTransaction(w->db);
}

} // namespace

// Returns the operation at once; its outcome arrives later through finish. The parsed JSON goes to
// the operation only, not to the store.
DisDreadFetchOp* DisClientImpl::genericFetchOpByUrlGet(DisSession* session, const QUrl& url, QObject* parent)
{
    auto* op = new DisDreadFetchOp(session, parent);
    QNetworkReply* reply = sendFetchGet(session, url);
    watchReply(op, reply);
    QObject::connect(reply, &QNetworkReply::finished, op, [op] {
        QNetworkReply* r = takeFinishedReply(op);
        if (!r)
            return;
        // m_data stays untouched after a network error but is set after a parse error, so the
        // error code, not the pointer, tells whether the root is usable.
        int error = DisClientOp::FetchOk;
        if (RestHelpers::failed(r)) {
            logRequestFailed(r);
            error = DisClientOp::FetchNetworkError;
        } else {
            bool ok = false;
            op->m_data = parseInto(r, &ok);
            if (!ok)
                error = DisClientOp::FetchParseError;
        }
        r->deleteLater();
        // Kept last: a listener may react by disposing of the operation, and nothing here touches
        // it afterwards.
        op->finish(error);
    });
    return op;
}

DisDreadFetchOp* DisSession::fetchGuildEmoji(FlakeId guild, QObject* parent)
{
    return DisClientImpl::genericFetchOpByUrlGet(this,
        apiUrl(QStringLiteral("/guilds/") + guild.toString() + QStringLiteral("/emojis")), parent);
}

DisDreadFetchOp* DisSession::fetchGuildInvites(FlakeId guild, QObject* parent)
{
    return DisClientImpl::genericFetchOpByUrlGet(this,
        apiUrl(QStringLiteral("/guilds/") + guild.toString() + QStringLiteral("/invites")), parent);
}

// Both flags are always sent, while a null guild drops guild_id. Limit 25, no guild, roles on and
// everyone off give limit=25&roles=true&everyone=false. The limit is passed on unchecked.
DisDreadFetchOp* DisSession::fetchMentions(FlakeId guild, int limit, bool roles, bool everyone, QObject* parent)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
    if (!guild.isNull())
        query.addQueryItem(QStringLiteral("guild_id"), guild.toString());
    query.addQueryItem(QStringLiteral("roles"), roles ? QStringLiteral("true") : QStringLiteral("false"));
    query.addQueryItem(QStringLiteral("everyone"), everyone ? QStringLiteral("true") : QStringLiteral("false"));
    QUrl url = apiUrl(QStringLiteral("/users/@me/mentions"));
    url.setQuery(query);

    auto* op = new DisDreadFetchOp(this, parent);
    // Taken before sending, so a live event that arrives while the request is under way counts as
    // newer than the page.
    const qint64 askedMs = MoxClock::monotonicMs();
    QNetworkReply* reply = sendFetchGet(this, url);
    watchReply(op, reply);
    // Copied now, so the page is written for the account that asked.
    const FlakeId ownUser = userId;
    connect(reply, &QNetworkReply::finished, op,
        [op, ownUser, askedMs] { receiveMentionsReply(op, ownUser, askedMs); });
    return op;
}

// Filters left unset are omitted: null ids, a negative action type, a limit below 1. Action type 0
// is a real value and is sent. With only actionType 22 and limit 50 the query is
// action_type=22&limit=50.
DisClientAuditLogFetchOp* DisSession::fetchAuditLog(const DisClientAuditLogFetchParams& params, QObject* parent)
{
    QUrlQuery query;
    if (!params.before.isNull())
        query.addQueryItem(QStringLiteral("before"), params.before.toString());
    if (params.actionType >= 0)
        query.addQueryItem(QStringLiteral("action_type"), QString::number(params.actionType));
    if (!params.userId.isNull())
        query.addQueryItem(QStringLiteral("user_id"), params.userId.toString());
    if (params.limit >= 1)
        query.addQueryItem(QStringLiteral("limit"), QString::number(params.limit));
    QUrl url = apiUrl(QStringLiteral("/guilds/") + params.guildId.toString() + QStringLiteral("/audit-logs"));
    if (!query.isEmpty())
        url.setQuery(query);

    auto* op = new DisClientAuditLogFetchOp(this, parent);
    QNetworkReply* reply = sendFetchGet(this, url);
    watchReply(op, reply);
    connect(reply, &QNetworkReply::finished, op, [op] { receiveAuditLogReply(op); });
    return op;
}

// Has no operation object: success is told by the client's guildBansFetched signal, while failures
// are only logged. The session is the connection's context, so the handler does not run once the
// session is destroyed.
void DisSession::fetchGuildBans(FlakeId guild)
{
    QNetworkReply* reply = sendFetchGet(this,
        apiUrl(QStringLiteral("/guilds/") + guild.toString() + QStringLiteral("/bans")));
    connect(reply, &QNetworkReply::finished, this, [this, reply, guild] {
        if (RestHelpers::failed(reply)) {
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
                tr("Guild bans fetch error: %1 --- %2").arg(RestHelpers::bodyForLog(reply), reply->errorString()));
            reply->deleteLater();
            return;
        }
        // The shared task carries body and context to the worker and keeps them alive while the
        // list is read there.
        QSharedPointer<DisClientImpl::JsonToDreadTaskData> task = DisClientImpl::createJsonToDreadTaskData();
        task->json = RestHelpers::takeBody(reply);
        reply->deleteLater();
        DisSessionWorker* w = worker;
        Utils::invokeOnThread(w, [w, task, guild] {
            const DreadJson::Result parsed = DreadJson::jsonToDread(&task->ctx, &task->json);
            Dread::VList list;
            // Returns before storeGuildBans, so an unusable answer leaves the stored list as it
            // was instead of clearing it.
            if (parsed.failed || !Dread::as(&parsed.root, &list)) {
                qWarning("Did not get a Dread::List from JSON-to-Dread conversion when receiving guild bans list");
                return;
            }
            storeGuildBans(w, guild, &task->ctx, list);
            DisSession* owner = w->session;
            // Posted after the transaction has ended, so a listener that reads the table finds the
            // new list.
            DisClientImpl::postFromWorker(owner, [owner, guild] {
                if (DisClient* c = owner->client())
                    Q_EMIT c->guildBansFetched(guild);
            });
        });
    });
}

// ---------------------------------------------------------------------------
// Client

DisDreadFetchOp* DisClient::fetchGuildEmoji(FlakeId ownUser, FlakeId guild, QObject* parent)
{
    // Null when no session belongs to this account, so callers must check before connecting to the
    // operation. The other fetches here that return an operation do the same.
    DisSession* s = findSessionForOwnUserId(ownUser);
    return s ? s->fetchGuildEmoji(guild, parent) : nullptr;
}

DisDreadFetchOp* DisClient::fetchGuildInvites(FlakeId ownUser, FlakeId guild, QObject* parent)
{
    DisSession* s = findSessionForOwnUserId(ownUser);
    return s ? s->fetchGuildInvites(guild, parent) : nullptr;
}

DisDreadFetchOp* DisClient::fetchMentions(const DisClientMentionsFetchParams& params, QObject* parent)
{
    DisSession* s = findSessionForOwnUserId(params.ownUserId);
    return s ? s->fetchMentions(params.guildId, params.limit, params.includeRoles, params.includeEveryone, parent)
             : nullptr;
}

DisClientAuditLogFetchOp* DisClient::fetchAuditLog(const DisClientAuditLogFetchParams& params, QObject* parent)
{
    DisSession* s = findSessionForOwnUserId(params.ownUserId);
    return s ? s->fetchAuditLog(params, parent) : nullptr;
}

void DisClient::fetchGuildBans(FlakeId ownUser, FlakeId guild)
{
    // An account without a session is ignored silently, and no signal follows.
    if (DisSession* s = findSessionForOwnUserId(ownUser))
        s->fetchGuildBans(guild);
}

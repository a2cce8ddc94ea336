// Channel history pages and pinned messages: requested on the GUI thread,
// decoded off it, written by the session's gateway worker in one transaction
// per page, announced by the client.

#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisDbMessage.h"
#include "discord/client/DisDbPrepared.h"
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
#include <QtCore/QThreadPool>
#include <QtNetwork/QNetworkReply>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DisSession", text);
}

const char* const kNotAListWarning =
    "Did not get a Dread::List from JSON-to-Dread conversion when receiving channel history JSON";

using TaskPtr = QSharedPointer<DisClientImpl::JsonToDreadTaskData>;

// Worker thread: every map of the list through the message writer, in one
// transaction. Returns how many were written; `oldest`, when given, gets the
// lowest message id among them.
int writeMessagePage(DisSessionWorker* w, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VList list,
    FlakeId* oldest = nullptr)
{
    int written = 0;
    MoxSql::beginImmediateTransaction(w->db);
    for (quint32 i = 0; i < list.count; ++i) {
        Dread::VMap message;
        if (!Dread::as(Dread::listItem(ctx, list, i), &message))
            continue;
        updateAllChannelMessageStuff(*w->prepared, ownUser, ctx, message);
        ++written;
        FlakeId id;
        if (oldest && Dread::find(ctx, message, "id", &id) && (oldest->isNull() || id.value() < oldest->value()))
            *oldest = id;
    }
    MoxSql::endTransaction(w->db);
    return written;
}

void historyPageStored(DisSession* s, FlakeId channel, int count)
{
    DisClient* c = s->client();
    if (!c)
        return;
    if (count < DisClientImpl::HistoryPageSize) {
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
            tr("Fetched oldest message for channel %1").arg(channel.toString()));
        c->d->oldestMessageFetchedChannels.insert(channel);
    }
    c->retireStoredPendingMessages();
    Q_EMIT c->channelHistoryFetched(channel);
}

// GUI thread, once the pool has decoded a page: on to the worker while the
// session lives. The pool never addresses the session itself, which the GUI
// thread may be deleting at that moment.
void enqueueHistory(DisSession* s, const DisQueuedChanFetch& fetch);

void storeHistoryPage(const QPointer<DisSession>& guard, const TaskPtr& task, Dread::VList list,
    const DisQueuedChanFetch& fetch)
{
    DisSession* s = guard.data();
    if (!s)
        return;
    DisSessionWorker* w = s->worker;
    const FlakeId ownUser = s->userId;
    Utils::invokeOnThread(w, [w, task, list, fetch, ownUser] {
        FlakeId oldest;
        const int count = writeMessagePage(w, ownUser, &task->ctx, list, &oldest);
        DisSession* owner = w->session;
        const FlakeId channel = fetch.channel;
        // More was posted than a page holds while the channel was not
        // followed: the page before, until what was stored is reached. Queued
        // before the page is announced, so no one sees the channel settled.
        if (!fetch.refillDownTo.isNull() && count >= DisClientImpl::HistoryPageSize && !oldest.isNull()
            && oldest.value() > fetch.refillDownTo.value()) {
            DisQueuedChanFetch next = DisQueuedChanFetch::MakeEarlierThan(channel, oldest);
            next.refillDownTo = fetch.refillDownTo;
            DisClientImpl::postFromWorker(owner, [owner, next] { enqueueHistory(owner, next); });
        }
        DisClientImpl::postFromWorker(owner, [owner, channel, count] { historyPageStored(owner, channel, count); });
    });
}

// The reply's body in a fresh decoding task; null after logging `errorText`
// for a failed reply. Releases the reply either way.
TaskPtr takeReplyForDecoding(QNetworkReply* reply, const char* errorText)
{
    if (RestHelpers::failed(reply)) {
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
            tr(errorText).arg(RestHelpers::bodyForLog(reply), reply->errorString()));
        reply->deleteLater();
        return TaskPtr();
    }
    TaskPtr task = DisClientImpl::createJsonToDreadTaskData();
    task->json = RestHelpers::takeBody(reply);
    reply->deleteLater();
    return task;
}

// GUI thread: a most-recent page that brought nothing leaves its channel
// unmarked, so opening the channel again asks again.
void forgetFailedRecentPage(const QPointer<DisSession>& guard, FlakeId channel)
{
    DisSession* s = guard.data();
    if (DisClient* c = s ? s->client() : nullptr)
        c->d->fetchedHistoryChannels.remove(channel);
}

void receiveHistoryReply(DisSession* s, QNetworkReply* reply, const DisQueuedChanFetch& fetch)
{
    const FlakeId channel = fetch.channel;
    const bool mostRecent = fetch.kind == DisQueuedChanFetch::MostRecent;
    QPointer<DisSession> guard(s);
    const TaskPtr task = takeReplyForDecoding(reply,
        QT_TRANSLATE_NOOP("DisSession", "Channel history fetch error: %1 --- %2"));
    if (!task) {
        if (mostRecent)
            forgetFailedRecentPage(guard, channel);
        return;
    }
    QThreadPool::globalInstance()->start([task, guard, channel, mostRecent, fetch] {
        const DreadJson::Result parsed = DreadJson::jsonToDread(&task->ctx, &task->json);
        Dread::VList list;
        if (parsed.failed || !Dread::as(&parsed.root, &list)) {
            qWarning("%s", kNotAListWarning);
            if (mostRecent)
                Utils::invokeOnThread(QCoreApplication::instance(),
                    [guard, channel] { forgetFailedRecentPage(guard, channel); });
            return;
        }
        Utils::invokeOnThread(QCoreApplication::instance(),
            [task, guard, list, fetch] { storeHistoryPage(guard, task, list, fetch); });
    });
}

void receivePinsReply(DisSession* s, QNetworkReply* reply, FlakeId channel)
{
    const TaskPtr task = takeReplyForDecoding(reply,
        QT_TRANSLATE_NOOP("DisSession", "Pinned messages fetch error: %1 --- %2"));
    if (!task)
        return;
    DisSessionWorker* w = s->worker;
    const FlakeId ownUser = s->userId;
    // The completion goes to the client: the session may be gone by then.
    DisClient* client = s->client();
    Utils::invokeOnThread(w, [w, task, channel, ownUser, client] {
        const DreadJson::Result parsed = DreadJson::jsonToDread(&task->ctx, &task->json);
        Dread::VList list;
        if (parsed.failed || !Dread::as(&parsed.root, &list)) {
            qWarning("%s", kNotAListWarning);
            return;
        }
        writeMessagePage(w, ownUser, &task->ctx, list);
        DisClientImpl::postFromWorker(w->session, client, [client, channel] {
            client->retireStoredPendingMessages();
            Q_EMIT client->channelPinnedMessagesFetched(channel);
        });
    });
}

void enqueueHistory(DisSession* s, const DisQueuedChanFetch& fetch)
{
    for (const DisQueuedChanFetch& waiting : qAsConst(s->historyQueue)) {
        if (waiting.sameRequest(fetch))
            return;
    }
    s->historyQueue.append(fetch);
    if (!s->historyTimer->isActive())
        s->fetchRecentChannelHistoryTimeout();
}

} // namespace

void DisSession::queueFetchRecentChannelHistory(FlakeId channel)
{
    enqueueHistory(this, DisQueuedChanFetch::MakeMostRecent(channel));
}

void DisSession::queueFetchChannelHistoryEarlierThanMessage(FlakeId channel, FlakeId message)
{
    enqueueHistory(this, DisQueuedChanFetch::MakeEarlierThan(channel, message));
}

void DisSession::fetchRecentChannelHistoryTimeout()
{
    if (historyQueue.isEmpty())
        return;
    const qint64 now = MoxClock::monotonicMs();
    if (historySentOnce) {
        const qint64 since = now - lastHistorySentMs;
        if (since >= 0 && since < DisClientImpl::HistoryIntervalMs) {
            historyTimer->start(int(DisClientImpl::HistoryIntervalMs - since));
            return;
        }
    }
    DisQueuedChanFetch fetch = historyQueue.takeFirst();
    DisClient* c = client();
    if (c && fetch.kind == DisQueuedChanFetch::MostRecent) {
        c->d->fetchedHistoryChannels.insert(fetch.channel);
        fetch.refillDownTo = c->d->historyRefills.take(fetch.channel);
    }

    QString path = QStringLiteral("/channels/") + fetch.channel.toString() + QStringLiteral("/messages?limit=100");
    if (fetch.kind == DisQueuedChanFetch::EarlierThan)
        path += QStringLiteral("&before=") + fetch.message.toString();
    const DisRestTarget t = restTarget();
    QNetworkReply* reply = RestHelpers::send(t, "GET", t.url(path), RestHelpers::AuthWhenToken, true, nullptr);
    connect(reply, &QNetworkReply::finished, this, [this, reply, fetch] { receiveHistoryReply(this, reply, fetch); });

    if (c) {
        MoxStmt guild(c->db, "select guild_id from guild_channel where id = ?");
        guild.bind(1, fetch.channel);
        if (guild.step() && guild.colIsNotNull(0))
            includeGuildsForSynchronization({guild.colFlake(0)});
    }

    lastHistorySentMs = now;
    historySentOnce = true;
    historyTimer->start(DisClientImpl::HistoryIntervalMs);
}

void DisSession::fetchPinnedMessages(FlakeId channel)
{
    if (channel.isNull())
        return;
    const DisRestTarget t = restTarget();
    const QUrl url = t.url(QStringLiteral("/channels/") + channel.toString() + QStringLiteral("/pins"));
    QNetworkReply* reply = RestHelpers::send(t, "GET", url, RestHelpers::AuthWhenToken, true, nullptr);
    connect(reply, &QNetworkReply::finished, this, [this, reply, channel] { receivePinsReply(this, reply, channel); });
}

// ---------------------------------------------------------------------------
// Client

DisSession* DisClient::historySessionForChannel(FlakeId channel) const
{
    if (d->sessions.isEmpty())
        return nullptr;
    // With several accounts, a channel only one of them can read must be
    // fetched with that account's token.
    QVector<FlakeId> own;
    for (DisSession* s : qAsConst(d->sessions)) {
        if (!s->userId.isNull() && !own.contains(s->userId))
            own.append(s->userId);
    }
    if (d->sessions.size() > 1 && !own.isEmpty()) {
        QByteArray marks;
        for (int i = 0; i < own.size(); ++i)
            marks += i ? ", ?" : "?";
        const QByteArray sql = "select user_id from guild_member where guild_id = "
                               "(select guild_id from guild_channel where id = ?) and user_id in ("
            + marks + ") union select user_id from private_channel_participant where channel_id = ? and user_id in ("
            + marks + ")";
        MoxStmt q(db, sql.constData());
        int at = 1;
        q.bind(at++, channel);
        for (FlakeId id : qAsConst(own))
            q.bind(at++, id);
        q.bind(at++, channel);
        for (FlakeId id : qAsConst(own))
            q.bind(at++, id);
        QSet<FlakeId> members;
        while (q.step())
            members.insert(q.colFlake(0));
        for (DisSession* s : qAsConst(d->sessions)) {
            if (!s->userId.isNull() && members.contains(s->userId))
                return s;
        }
    }
    return d->sessions.first();
}

void DisClient::fetchRecentHistoryForChannel(FlakeId channel)
{
    if (DisSession* s = historySessionForChannel(channel))
        s->queueFetchRecentChannelHistory(channel);
}

void DisClient::fetchChannelHistoryEarlierThanMessage(FlakeId channel, FlakeId message)
{
    if (DisSession* s = historySessionForChannel(channel))
        s->queueFetchChannelHistoryEarlierThanMessage(channel, message);
}

void DisClient::fetchChannelPinnedMessages(FlakeId ownUser, FlakeId channel)
{
    if (d->fetchedPinsChannels.contains(channel))
        return;
    DisSession* s = findSessionForOwnUserId(ownUser);
    if (!s)
        return;
    d->fetchedPinsChannels.insert(channel);
    s->fetchPinnedMessages(channel);
}

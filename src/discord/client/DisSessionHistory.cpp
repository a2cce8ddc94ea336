// Channel history pages and pinned messages: requested on the GUI thread,
// decoded off it, written by the session's gateway worker in one transaction
// per page, announced by the client.

#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisDbMessage.h"
#include "discord/client/DisDbPrepared.h"
#include "discord/client/DisDbStretch.h"
#include "discord/client/DisMessageSend.h"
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

#include <limits>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DisSession", text);
}

const char* const kNotAListWarning =
    "Did not get a Dread::List from JSON-to-Dread conversion when receiving channel history JSON";

using TaskPtr = QSharedPointer<DisClientImpl::JsonToDreadTaskData>;

// Worker thread: every map of the list through the message writer, in the
// caller's transaction. Returns how many were written.
int writeMessages(DisSessionWorker* w, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VList list)
{
    int written = 0;
    for (quint32 i = 0; i < list.count; ++i) {
        Dread::VMap message;
        if (!Dread::as(Dread::listItem(ctx, list, i), &message))
            continue;
        updateAllChannelMessageStuff(*w->prepared, ownUser, ctx, message);
        ++written;
    }
    return written;
}

int writeMessagePage(DisSessionWorker* w, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VList list)
{
    MoxSql::beginImmediateTransaction(w->db);
    const int written = writeMessages(w, ownUser, ctx, list);
    MoxSql::endTransaction(w->db);
    return written;
}

// What a history page tells of the asked channel: only its own messages count.
struct PageBounds {
    qint64 oldest = -1;
    qint64 newest = -1;
    qint64 oldestBelowAnchor = -1;
};

PageBounds pageBounds(const Dread::Ctx* ctx, Dread::VList list, const DisQueuedChanFetch& fetch)
{
    PageBounds b;
    for (quint32 i = 0; i < list.count; ++i) {
        Dread::VMap message;
        FlakeId id, channel;
        if (!Dread::as(Dread::listItem(ctx, list, i), &message) || !Dread::find(ctx, message, "id", &id)
            || !Dread::find(ctx, message, "channel_id", &channel) || channel != fetch.channel || id.isNull())
            continue;
        const qint64 v = qint64(id.value());
        if (b.oldest < 0 || v < b.oldest)
            b.oldest = v;
        if (v > b.newest)
            b.newest = v;
        if (fetch.kind == DisQueuedChanFetch::EarlierThan && v < qint64(fetch.message.value())
            && (b.oldestBelowAnchor < 0 || v < b.oldestBelowAnchor))
            b.oldestBelowAnchor = v;
    }
    return b;
}

// Worker thread, in the page's transaction: the stretch the page shows to be
// held whole. True when it reaches the channel's beginning.
bool recordPageStretch(DisSessionWorker* w, const DisQueuedChanFetch& fetch, const PageBounds& b, quint32 count)
{
    const bool shortPage = count < quint32(DisClientImpl::HistoryPageSize);
    if (fetch.kind == DisQueuedChanFetch::MostRecent) {
        // Within one gateway session, all posted after the page's snapshot
        // came live: the page joins the stretch live for this account.
        const bool oneSession = !w->gatewaySessionId.isEmpty() && fetch.sessionSerial != 0
            && fetch.sessionSerial == w->gatewaySessionSerial && !w->userId.isNull();
        const FlakeId live = oneSession ? w->userId : FlakeId();
        if (b.newest < 0) {
            if (!oneSession || count != 0)
                return false;
            const DisStretch::Stretch s = DisStretch::liveFor(w->db, fetch.channel, live);
            DisStretch::add(w->db, fetch.channel, 0, qMax<qint64>(0, s.hi), live, true);
            return true;
        }
        qint64 hi = b.newest;
        if (oneSession)
            hi = qMax(hi, DisStretch::liveFor(w->db, fetch.channel, live).hi);
        const qint64 lo = shortPage ? 0 : b.oldest;
        DisStretch::add(w->db, fetch.channel, lo, hi, live, true);
        return lo == 0;
    }
    const qint64 anchor = qint64(fetch.message.value());
    if (anchor <= 0)
        return false;
    qint64 lo = b.oldestBelowAnchor;
    if (shortPage) {
        lo = 0;
    } else if (lo < 0) {
        // A service or a cache that ignores `before` would be asked the same
        // page for ever: the walk ends here.
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
            tr("Channel %1: a history page before %2 brought nothing older; taking it as the channel's beginning")
                .arg(fetch.channel.toString(), fetch.message.toString()));
        lo = 0;
    }
    DisStretch::add(w->db, fetch.channel, lo, anchor - 1, FlakeId(), false);
    return lo == 0;
}

// GUI thread: the fetch is done, stored or failed.
void forgetInFlight(DisSession* s, const DisQueuedChanFetch& fetch)
{
    for (int i = 0; i < s->historyInFlight.size(); ++i) {
        if (s->historyInFlight[i].sameRequest(fetch) && s->historyInFlight[i].sessionSerial == fetch.sessionSerial) {
            s->historyInFlight.removeAt(i);
            return;
        }
    }
}

void historyPageStored(DisSession* s, const DisQueuedChanFetch& fetch, bool beginning)
{
    forgetInFlight(s, fetch);
    s->historyFailures.remove(fetch.channel);
    DisClient* c = s->client();
    if (!c)
        return;
    if (beginning) {
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
            tr("Fetched oldest message for channel %1").arg(fetch.channel.toString()));
    }
    c->retireStoredPendingMessages();
    if (fetch.kind == DisQueuedChanFetch::MostRecent)
        DisClientImpl::newestPageEnded(c, fetch.channel, fetch.pageSerial, true);
    Q_EMIT c->channelHistoryFetched(fetch.channel);
}

void enqueueHistory(DisSession* s, const DisQueuedChanFetch& fetch);

// GUI thread, once the pool has decoded a page: on to the worker while the
// session lives. The pool never addresses the session itself, which the GUI
// thread may be deleting at that moment.
void storeHistoryPage(const QPointer<DisSession>& guard, const TaskPtr& task, Dread::VList list,
    const DisQueuedChanFetch& fetch)
{
    DisSession* s = guard.data();
    if (!s)
        return;
    DisSessionWorker* w = s->worker;
    const FlakeId ownUser = s->userId;
    Utils::invokeOnThread(w, [w, task, list, fetch, ownUser] {
        const PageBounds bounds = pageBounds(&task->ctx, list, fetch);
        // The rows and the stretch they make whole in one transaction: no
        // reader sees one without the other.
        MoxSql::beginImmediateTransaction(w->db);
        writeMessages(w, ownUser, &task->ctx, list);
        const bool beginning = recordPageStretch(w, fetch, bounds, list.count);
        // A hole between this page's stretch and one held below it (what was
        // stored before a fresh READY) is filled page by page, each anchored
        // at the stretch's lower end as stored.
        const qint64 point = fetch.kind == DisQueuedChanFetch::EarlierThan ? qint64(fetch.message.value()) - 1
                                                                           : bounds.newest;
        const qint64 hole = point > 0 ? DisStretch::holeBelow(w->db, fetch.channel, point) : -1;
        MoxSql::endTransaction(w->db);
        DisSession* owner = w->session;
        // Queued before the page is announced, so no one sees the channel settled.
        if (hole > 0) {
            const DisQueuedChanFetch next = DisQueuedChanFetch::MakeEarlierThan(fetch.channel, FlakeId(quint64(hole)));
            DisClientImpl::postFromWorker(owner, [owner, next] { enqueueHistory(owner, next); });
        }
        DisClientImpl::postFromWorker(owner, [owner, fetch, beginning] { historyPageStored(owner, fetch, beginning); });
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

// GUI thread: a page that brought nothing. A refusal stands until the channel
// is opened again; anything else is asked again after a wait that doubles
// with each failure in a row and is at least what a 429 asks for.
void historyPageFailed(const QPointer<DisSession>& guard, const DisQueuedChanFetch& fetch, int status, int retryAfter)
{
    DisSession* s = guard.data();
    if (!s)
        return;
    forgetInFlight(s, fetch);
    DisClient* c = s->client();
    // A newest page that brought nothing leaves its channel unmarked, so
    // opening the channel again asks again.
    if (c && fetch.kind == DisQueuedChanFetch::MostRecent) {
        c->d->fetchedHistoryChannels.remove(fetch.channel);
        DisClientImpl::newestPageEnded(c, fetch.channel, fetch.pageSerial, false);
    }
    if (status == 403 || status == 404) {
        if (c)
            c->d->refusedHistoryChannels.insert(fetch.channel);
        return;
    }
    const int failures = ++s->historyFailures[fetch.channel];
    qint64 waitMs = DisClientImpl::HistoryRetryFirstMs;
    for (int i = 1; i < failures && waitMs < DisClientImpl::HistoryRetryMostMs; ++i)
        waitMs *= 2;
    waitMs = qMin<qint64>(waitMs, DisClientImpl::HistoryRetryMostMs);
    waitMs = qMax<qint64>(waitMs, retryAfter);
    DisSession::HistoryRetry retry;
    retry.fetch = fetch;
    retry.dueMs = MoxClock::monotonicMs() + waitMs;
    s->historyRetries.append(retry);
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
        tr("Asking again for a history page of channel %1 in %2 ms").arg(fetch.channel.toString()).arg(waitMs));
    s->historyRetryTimeout();
}

void receiveHistoryReply(DisSession* s, QNetworkReply* reply, const DisQueuedChanFetch& fetch)
{
    QPointer<DisSession> guard(s);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const int retryAfter = DisClientImpl::retryAfterMs(reply);
    const TaskPtr task = takeReplyForDecoding(reply,
        QT_TRANSLATE_NOOP("DisSession", "Channel history fetch error: %1 --- %2"));
    if (!task) {
        historyPageFailed(guard, fetch, status, retryAfter);
        return;
    }
    QThreadPool::globalInstance()->start([task, guard, fetch] {
        const DreadJson::Result parsed = DreadJson::jsonToDread(&task->ctx, &task->json);
        Dread::VList list;
        if (parsed.failed || !Dread::as(&parsed.root, &list)) {
            qWarning("%s", kNotAListWarning);
            Utils::invokeOnThread(QCoreApplication::instance(),
                [guard, fetch] { historyPageFailed(guard, fetch, 0, -1); });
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
        // Rows only: pinned messages say nothing of what lies between them.
        writeMessagePage(w, ownUser, &task->ctx, list);
        DisClientImpl::postFromWorker(w->session, client, [client, channel] {
            client->retireStoredPendingMessages();
            Q_EMIT client->channelPinnedMessagesFetched(channel);
        });
    });
}

void enqueueHistory(DisSession* s, const DisQueuedChanFetch& fetch)
{
    DisClient* c = s->client();
    if (c && c->d->refusedHistoryChannels.contains(fetch.channel))
        return;
    // One request of a kind at a time: waiting, on its way or waiting to be
    // asked again.
    for (const DisQueuedChanFetch& waiting : qAsConst(s->historyQueue)) {
        if (waiting.sameRequest(fetch))
            return;
    }
    // A newest page sent before the current gateway session came up says
    // nothing of what it delivers: it does not stand for one asked now.
    for (const DisQueuedChanFetch& sent : qAsConst(s->historyInFlight)) {
        if (sent.sameRequest(fetch)
            && (fetch.kind != DisQueuedChanFetch::MostRecent || sent.sessionSerial == s->gatewaySessionSerial))
            return;
    }
    for (const DisSession::HistoryRetry& r : qAsConst(s->historyRetries)) {
        if (r.fetch.sameRequest(fetch))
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
        fetch.pageSerial = ++c->d->newestPagesSent;
    }
    fetch.sessionSerial = gatewaySessionSerial;
    historyInFlight.append(fetch);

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

void DisSession::historyRetryTimeout()
{
    const qint64 now = MoxClock::monotonicMs();
    qint64 next = -1;
    for (int i = 0; i < historyRetries.size();) {
        if (historyRetries[i].dueMs <= now) {
            const DisQueuedChanFetch fetch = historyRetries.takeAt(i).fetch;
            enqueueHistory(this, fetch);
            continue;
        }
        if (next < 0 || historyRetries[i].dueMs < next)
            next = historyRetries[i].dueMs;
        ++i;
    }
    if (next < 0)
        historyRetryTimer->stop();
    else
        historyRetryTimer->start(int(qMin<qint64>(next - now, std::numeric_limits<int>::max())));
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

// Channel history pages and pinned messages: requested, routed, retried and
// told where they stand on the GUI thread, decoded off it, written by the
// session's gateway worker (DisPageWriter), announced by the client.

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisDbEvents.h"
#include "discord/client/DisMessageSend.h"
#include "discord/client/DisPageWriter.h"
#include "discord/client/DisPendingSends.h"
#include "discord/client/DisPermissions.h"
#include "discord/client/DisRequest.h"
#include "discord/client/DisSession.h"
#include "discord/client/DisSessionProtocol.h"
#include "discord/client/DisSessionStoreEvents.h"
#include "discord/client/DreadJson.h"

#include "core/EvLogCore.h"
#include "core/MoxClock.h"
#include "core/MoxDueTimer.h"
#include "core/MoxInvoke.h"
#include "core/MoxSql.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkReply>

#include <algorithm>
#include <limits>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DisSession", text);
}

const char* const kNotAListWarning =
    "Did not get a Dread::List from JSON-to-Dread conversion when receiving channel history JSON";

using TaskPtr = QSharedPointer<DisClientImpl::JsonToDreadTaskData>;
using DisPageWriter::PageOutcome;

// GUI thread: whether the account may receive the channel now, as its
// worker last told: not a channel of a guild away, nor, while some guild is
// away, a channel the store does not know (it may be one of theirs).
enum class Heard { Receives, NotNow, Unknown };

Heard sessionHears(DisSession* s, DisClient* c, FlakeId channel)
{
    if (s->awayGuilds.isEmpty() || !c)
        return Heard::Receives;
    MoxStmt q(c->db,
        "select (select guild_id from guild_channel where id = ?1), exists (select 1 from private_channel where id = ?1)");
    q.bind(1, channel);
    if (!q.step())
        return Heard::Unknown;
    if (q.colIsNotNull(0))
        return s->awayGuilds.contains(q.colFlake(0)) ? Heard::NotNow : Heard::Receives;
    return q.colBool(1) ? Heard::Receives : Heard::Unknown;
}

// GUI thread: whether the account receives the channel now, on the evidence
// its worker last handed over (as reception tells it on the worker, access
// aside: a change of access is a break).
bool receivedNow(DisSession* s, DisClient* c, FlakeId channel)
{
    if (!c || s->userId.isNull())
        return false;
    MoxStmt q(c->db, "select guild_id from guild_channel where id = ?");
    q.bind(1, channel);
    if (q.step() && q.colIsNotNull(0)) {
        const FlakeId guild = q.colFlake(0);
        return s->presentGuilds.contains(guild) && !s->awayGuilds.contains(guild);
    }
    return DisCache::ChannelAccessQuery(c->db).participates(s->userId, channel);
}

// GUI thread: on leaving the scope, the views hear that where the channel's
// pages stand may have changed.
void announcePages(DisClient* c, FlakeId channel)
{
    if (c)
        Q_EMIT c->historyPagesChanged(channel);
}
struct AnnouncePages {
    DisClient* c;
    FlakeId channel;
    ~AnnouncePages() { announcePages(c, channel); }
};

// GUI thread: a newest page not asked now: held and marked, so changes do not
// ask it again; a channel held as unknown is let go once it is known.
void holdNewest(DisSession* s, DisClient* c, FlakeId channel, Heard heard)
{
    const AnnouncePages announce{c, channel};
    s->historyOnHold.insert(channel);
    if (heard == Heard::Unknown)
        s->unknownOnHold.insert(channel);
    if (c)
        c->d->fetchedHistoryChannels.insert(channel);
}

// GUI thread: the fetch is done, stored or failed.
void forgetInFlight(DisSession* s, const DisQueuedChanFetch& fetch)
{
    for (int i = 0; i < s->historyInFlight.size(); ++i) {
        const DisQueuedChanFetch& sent = s->historyInFlight[i].fetch;
        if (sent.sameRequest(fetch) && sent.breaks == fetch.breaks && sent.sentMs == fetch.sentMs
            && sent.generation == fetch.generation) {
            s->historyInFlight.removeAt(i);
            return;
        }
    }
}

// GUI thread: whether a failed newest page of the channel is asked again:
// while a view shows the channel, or a copy's check waits on its pages.
bool newestRetryWanted(const DisClient* c, FlakeId channel)
{
    return !c || c->isChannelShown(channel) || DisPendingSends::checksChannel(c, channel);
}

// GUI thread: a shown channel with no newest page standing (neither sent
// nor held since it was unmarked) is asked, through whichever account may
// read it now.
void askShownNewest(DisClient* c, FlakeId channel)
{
    if (c && c->isChannelShown(channel))
        c->askHistoryPage(DisHistoryAsk::Retry, DisQueuedChanFetch::MakeMostRecent(channel));
}

// GUI thread: the channel's newest page once more when `fetch`'s allowance
// for a lagging read has passed (at once if that is already so), or, for a
// follow-up that failed, after `waitMs`. One waits per channel, in any
// session: asked at the later time, it settles what both left open, and it
// keeps the longer wait of a follow-up failing again.
void followUpLater(DisSession* s, const DisQueuedChanFetch& fetch, qint64 waitMs = -1)
{
    const qint64 dueMs = waitMs < 0 ? fetch.sentMs + DisClientImpl::FollowUpAfterMs : MoxClock::monotonicMs() + waitMs;
    const qint32 followUp = fetch.followUp + 1;
    DisClient* c = s->client();
    for (DisSession* other : c ? c->sessions() : QVector<DisSession*>{s}) {
        for (DisSession::HistoryFollowUp& waiting : other->historyFollowUps) {
            if (waiting.fetch.channel != fetch.channel)
                continue;
            waiting.dueMs = qMax(waiting.dueMs, dueMs);
            waiting.fetch.followUp = qMax(waiting.fetch.followUp, followUp);
            other->historyFollowUpTimeout();
            return;
        }
    }
    DisSession::HistoryFollowUp f;
    f.fetch = DisQueuedChanFetch::MakeMostRecent(fetch.channel);
    f.fetch.followUp = followUp;
    f.dueMs = dueMs;
    s->historyFollowUps.append(f);
    s->historyFollowUpTimeout();
}

// GUI thread: a follow-up given up. What it was to settle is left to the
// next opening of the channel, which asks the newest page once: unmarked,
// as a failed newest page's channel is.
void letFollowUpGo(DisClient* c, FlakeId channel)
{
    if (c)
        c->d->fetchedHistoryChannels.remove(channel);
}

void historyPageStored(DisSession* s, const DisQueuedChanFetch& fetch, const PageOutcome& outcome)
{
    forgetInFlight(s, fetch);
    DisClient* c = s->client();
    const AnnouncePages announce{c, fetch.channel};
    if (outcome.discarded && fetch.kind == DisQueuedChanFetch::MostRecent)
        askShownNewest(c, fetch.channel);
    if (outcome.discarded || !c)
        return;
    qint64& landed = c->d->pageAskLanded[fetch.channel];
    const bool late = fetch.sentMs < landed;
    landed = qMax(landed, fetch.sentMs);
    s->historyFailures.remove(fetch.channel);
    if (outcome.held) {
        // Asked again when the user opens the channel or the account's
        // access changes, not on every change.
        holdNewest(s, c, fetch.channel, Heard::NotNow);
        if (fetch.kind == DisQueuedChanFetch::EarlierThan)
            s->earlierOnHold.insert(fetch.channel);
    } else if (outcome.overtaken) {
        c->askHistoryPage(DisHistoryAsk::Return, DisQueuedChanFetch::MakeMostRecent(fetch.channel));
    }
    if (outcome.withdrawn) {
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
            tr("Channel %1: a page listed messages below its claimed beginning; its older pages are asked again")
                .arg(fetch.channel.toString()));
    }
    if (outcome.beginning) {
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
            tr("Fetched oldest message for channel %1").arg(fetch.channel.toString()));
    }
    c->retireStoredPendingMessages();
    // A short page not taken as the channel's beginning reaches down to its
    // oldest row only, as a full one does.
    const int reach = outcome.count < DisClientImpl::HistoryPageSize && !outcome.beginning
        ? DisClientImpl::HistoryPageSize
        : outcome.count;
    const bool retired = DisPendingSends::pageLanded(c, fetch, outcome.oldest, reach, outcome.provenLo,
        outcome.provenHi);
    // What this newest page left open, a page asked later settles: a delete
    // it inferred or a recent row it left out (its read may have lagged), a
    // row a page asked after it listed that it could not heal, a copy it
    // retired as deleted unheard. One follow-up, which asks none itself.
    if (fetch.kind == DisQueuedChanFetch::MostRecent && !fetch.followUp && (outcome.judged || late || retired))
        followUpLater(s, fetch);
    Q_EMIT c->channelHistoryFetched(fetch.channel);
}

// Every ask ends here, with its reason. A Check asks a newest page also
// where the channel is held for the views after an empty page.
void enqueueHistory(DisSession* s, const DisQueuedChanFetch& fetch, DisHistoryAsk why);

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
        DisPageWriter::WrittenPage page = DisPageWriter::writeHistoryPage(w, ownUser, &task->ctx, list, fetch);
        const PageOutcome outcome = page.outcome;
        const qint64 hole = page.hole;
        DisClientImpl::postStoreAnnouncement(w, std::move(page.deletes));
        DisSession* owner = w->session;
        // Queued before the page is announced, so no one sees the channel
        // settled; routed like any request, and dropped after a reset.
        if (hole > 0) {
            const FlakeId channel = fetch.channel;
            const quint64 generation = fetch.generation;
            DisClientImpl::postFromWorker(owner, [owner, channel, hole, generation] {
                DisClient* c = owner->client();
                if (c && c->d->storeGeneration == generation)
                    c->askHistoryPage(DisHistoryAsk::Return,
                        DisQueuedChanFetch::MakeEarlierThan(channel, FlakeId(quint64(hole))));
            });
        }
        DisClientImpl::postFromWorker(owner, [owner, fetch, outcome] { historyPageStored(owner, fetch, outcome); });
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

// GUI thread: a page that brought nothing. A refusal stands for the account
// refused until the channel is opened again or its access changes; anything
// else is asked again after a wait that doubles with each failure in a row
// and is at least what a 429 asks for.
void historyPageFailed(const QPointer<DisSession>& guard, const DisQueuedChanFetch& fetch, int status, int retryAfter)
{
    DisSession* s = guard.data();
    if (!s)
        return;
    forgetInFlight(s, fetch);
    DisClient* c = s->client();
    const AnnouncePages announce{c, fetch.channel};
    // Asked before the store was emptied: nothing of it holds.
    if (c && c->d->storeGeneration != fetch.generation) {
        if (fetch.kind == DisQueuedChanFetch::MostRecent)
            askShownNewest(c, fetch.channel);
        return;
    }
    // A follow-up that failed is no failure of the channel's: asked again
    // after a wait while a view shows the channel, else let go.
    if (c && fetch.followUp && status != 403 && status != 404) {
        if (!c->isChannelShown(fetch.channel)) {
            letFollowUpGo(c, fetch.channel);
            return;
        }
        qint64 waitMs = DisClientImpl::HistoryRetryFirstMs;
        for (int i = 1; i < fetch.followUp && waitMs < DisClientImpl::HistoryRetryMostMs; ++i)
            waitMs *= 2;
        waitMs = qMax<qint64>(qMin<qint64>(waitMs, DisClientImpl::HistoryRetryMostMs), retryAfter);
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
            tr("Asking again for a history page of channel %1 in %2 ms").arg(fetch.channel.toString()).arg(waitMs));
        followUpLater(s, fetch, waitMs);
        return;
    }
    // A newest page that brought nothing (a follow-up refused among them)
    // leaves its channel unmarked, so opening the channel again asks again.
    if (c && fetch.kind == DisQueuedChanFetch::MostRecent)
        c->d->fetchedHistoryChannels.remove(fetch.channel);
    if (status == 403 || status == 404) {
        // Sent before the account's last break (a change of its access among
        // them): the refusal may be older than the access told since, which
        // found nothing refused to lift. It does not stand; the page is asked
        // again of whichever account may read the channel now.
        if (c && fetch.breaks != s->deliveryBreaks) {
            c->askHistoryPage(DisHistoryAsk::Retry,
                fetch.kind == DisQueuedChanFetch::MostRecent
                    ? DisQueuedChanFetch::MakeMostRecent(fetch.channel)
                    : DisQueuedChanFetch::MakeEarlierThan(fetch.channel, fetch.message));
            return;
        }
        s->refusedHistory.insert(fetch.channel);
        if (c)
            DisPendingSends::pageRefused(c, s, fetch);
        return;
    }
    // The reader's own ask failing before the page was due stretches
    // nothing: the page keeps the wait it had, so a reader who keeps trying
    // never waits longer than one who holds still. Failing once it was due,
    // it stands for the page's own ask.
    const qint64 now = MoxClock::monotonicMs();
    const bool readers = fetch.byReader && fetch.ownDueMs > now;
    const int failures = readers ? s->historyFailures.value(fetch.channel) : ++s->historyFailures[fetch.channel];
    // No view shows the channel and no check waits on it: left unmarked,
    // asked when next opened.
    if (fetch.kind == DisQueuedChanFetch::MostRecent && !newestRetryWanted(c, fetch.channel))
        return;
    qint64 waitMs = DisClientImpl::HistoryRetryFirstMs;
    for (int i = 1; i < failures && waitMs < DisClientImpl::HistoryRetryMostMs; ++i)
        waitMs *= 2;
    waitMs = qMin<qint64>(waitMs, DisClientImpl::HistoryRetryMostMs);
    if (readers)
        waitMs = fetch.ownDueMs - now;
    waitMs = qMax<qint64>(waitMs, retryAfter);
    DisSession::HistoryRetry retry;
    retry.fetch = fetch;
    retry.dueMs = now + waitMs;
    retry.serviceDueMs = retryAfter > 0 ? now + retryAfter : 0;
    retry.readerDueMs = fetch.readerAskedMs > 0 ? fetch.readerAskedMs + DisClientImpl::HistoryReaderGapMs : 0;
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

void receivePinsReply(DisSession* s, QNetworkReply* reply, FlakeId channel, qint64 askedMs)
{
    const TaskPtr task = takeReplyForDecoding(reply,
        QT_TRANSLATE_NOOP("DisSession", "Pinned messages fetch error: %1 --- %2"));
    if (!task)
        return;
    DisSessionWorker* w = s->worker;
    const FlakeId ownUser = s->userId;
    // The completion goes to the client: the session may be gone by then.
    DisClient* client = s->client();
    Utils::invokeOnThread(w, [w, task, channel, ownUser, client, askedMs] {
        const DreadJson::Result parsed = DreadJson::jsonToDread(&task->ctx, &task->json);
        Dread::VList list;
        if (parsed.failed || !Dread::as(&parsed.root, &list)) {
            qWarning("%s", kNotAListWarning);
            return;
        }
        // Rows only: pinned messages say nothing of what lies between them.
        DisPageWriter::writeMessagePage(w, ownUser, &task->ctx, list, askedMs);
        DisClientImpl::postFromWorker(w->session, client, [client, channel] {
            client->retireStoredPendingMessages();
            Q_EMIT client->channelPinnedMessagesFetched(channel);
        });
    });
}

// The one rule for asking a page.
// - Not asked for an account refused the channel or holding it (a page that
//   claimed nothing, or a newest page while the account does not receive the
//   channel, or, while a guild is away, of a channel the store does not know:
//   held and marked, so changes do not ask it again).
// - Not asked while the same page stands for it in any session of the
//   client: queued, waiting out a failure, or on its way. A page on its way
//   stands only when sent since the last store reset and, for a newest
//   page, after its account's last break; when the user reopens the channel
//   one sent more than HistoryStaleMs ago is aborted and asked anew (see
//   DisClient::channelOpened).
// - The views ask the newest page of a shown channel that is not marked, on
//   opening it and on every change set. A channel is marked by
//   fetchRecentChannelHistoryTimeout (the page sent) and holdNewest (held,
//   from enqueueHistory, fetchRecentChannelHistoryTimeout and
//   historyPageStored); it is unmarked by historyPageFailed (a newest page,
//   a follow-up let go), followUpDue (a follow-up let go),
//   DisClient::channelOpened (a hold or refusal ended),
//   DisClient::historyAccessChanged, DisClient::historyGuildReturned,
//   DisClient::historyChannelJoined, DisClient::historyChannelsKnown,
//   announceStoreChange (a live stretch
//   closed), DisSessionWorker::noteDeliveryBreak (a break of every channel,
//   READY's included), DisClient::sessionStateChanged (a session ended) and
//   DisClient::hack_clearAllClientData.
// - A shown channel's failed newest page is asked again after its wait,
//   through the client, until a page lands, it is refused or no view shows
//   the channel (DisClient::channelShown, retryDue); a failure or a page
//   from before the last store reset asks it at once when nothing stands.
bool pageStands(const DisSession* owner, const DisQueuedChanFetch& sent, quint64 generation)
{
    return sent.generation == generation
        && (sent.kind != DisQueuedChanFetch::MostRecent || sent.breaks == owner->deliveryBreaks);
}

const char* askWord(DisHistoryAsk why)
{
    switch (why) {
    case DisHistoryAsk::View:
        return "view";
    case DisHistoryAsk::Check:
        return "check";
    case DisHistoryAsk::Retry:
        return "retry";
    case DisHistoryAsk::Return:
        return "return";
    case DisHistoryAsk::FollowUp:
        return "follow-up";
    }
    return "";
}

void enqueueHistory(DisSession* s, const DisQueuedChanFetch& fetch, DisHistoryAsk why)
{
    const bool throughHold = why == DisHistoryAsk::Check;
    DisClient* c = s->client();
    if (s->refusedHistory.contains(fetch.channel))
        return;
    if (fetch.kind == DisQueuedChanFetch::EarlierThan && s->earlierOnHold.contains(fetch.channel))
        return;
    if (fetch.kind == DisQueuedChanFetch::MostRecent) {
        const Heard heard = s->historyOnHold.contains(fetch.channel) && !throughHold
            ? Heard::NotNow
            : sessionHears(s, c, fetch.channel);
        if (heard != Heard::Receives) {
            holdNewest(s, c, fetch.channel, heard);
            return;
        }
    }
    const QVector<DisSession*> all = c ? c->sessions() : QVector<DisSession*>{s};
    const quint64 generation = c ? c->d->storeGeneration : 0;
    for (DisSession* other : all) {
        for (const DisQueuedChanFetch& waiting : qAsConst(other->historyQueue)) {
            if (waiting.sameRequest(fetch))
                return;
        }
        for (const DisSession::HistorySent& sent : qAsConst(other->historyInFlight)) {
            if (sent.fetch.sameRequest(fetch) && pageStands(other, sent.fetch, generation))
                return;
        }
        for (const DisSession::HistoryRetry& r : qAsConst(other->historyRetries)) {
            if (r.fetch.sameRequest(fetch))
                return;
        }
    }
    s->historyQueue.append(fetch);
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
        fetch.kind == DisQueuedChanFetch::MostRecent
            ? tr("Asking the newest messages of channel %1 (%2)").arg(fetch.channel.toString(), askWord(why))
            : tr("Asking the messages of channel %1 before %2 (%3)")
                  .arg(fetch.channel.toString(), fetch.message.toString(), askWord(why)));
    const AnnouncePages announce{c, fetch.channel};
    if (!s->historyTimer->isActive())
        s->fetchRecentChannelHistoryTimeout();
}

// GUI thread: a failed page's wait is over. A shown channel's newest page
// goes through whichever account may read the channel now, not
// necessarily the one that failed.
void retryDue(DisSession* s, const DisQueuedChanFetch& fetch)
{
    DisClient* c = s->client();
    if (c && fetch.kind == DisQueuedChanFetch::MostRecent && c->isChannelShown(fetch.channel))
        askShownNewest(c, fetch.channel);
    else if (c)
        c->askHistoryPage(DisHistoryAsk::Retry, fetch, s);
    else
        enqueueHistory(s, fetch, DisHistoryAsk::Retry);
}

// GUI thread: a follow-up's time has come. Asked while some account hears
// the channel, through the account its pages go through (the first that may
// read its history), unless that one was refused it; one asked again after
// a failure only while a view shows the channel. Else let go.
void followUpDue(DisSession* s, const DisQueuedChanFetch& fetch)
{
    DisClient* c = s->client();
    if (!c)
        return;
    const QVector<DisSession*> all = c->sessions();
    DisSession* through = nullptr;
    if ((fetch.followUp <= 1 || c->isChannelShown(fetch.channel))
        && std::any_of(all.cbegin(), all.cend(), [&](DisSession* o) { return receivedNow(o, c, fetch.channel); }))
        through = c->historySessionForChannel(fetch.channel);
    if (!through || through->refusedHistory.contains(fetch.channel)) {
        const AnnouncePages announce{c, fetch.channel};
        letFollowUpGo(c, fetch.channel);
        return;
    }
    c->askHistoryPage(DisHistoryAsk::FollowUp, fetch, through);
}

// GUI thread: a page given up without counting as a failure.
void abortSent(DisSession* s, int index)
{
    const QPointer<QNetworkReply> reply = s->historyInFlight.takeAt(index).reply;
    if (!reply)
        return;
    QObject::disconnect(reply.data(), &QNetworkReply::finished, s, nullptr);
    reply->abort();
    reply->deleteLater();
}

} // namespace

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
    DisClient* c = client();
    DisQueuedChanFetch fetch = historyQueue.takeFirst();
    // Queued before its guild went away: held like a fresh ask would be.
    for (Heard heard; fetch.kind == DisQueuedChanFetch::MostRecent
         && (heard = sessionHears(this, c, fetch.channel)) != Heard::Receives;) {
        holdNewest(this, c, fetch.channel, heard);
        if (historyQueue.isEmpty())
            return;
        fetch = historyQueue.takeFirst();
    }
    if (c && fetch.kind == DisQueuedChanFetch::MostRecent) {
        c->d->fetchedHistoryChannels.insert(fetch.channel);
        fetch.pageSerial = ++c->d->newestPagesSent;
        fetch.receivedAtSend = receivedNow(this, c, fetch.channel);
    }
    fetch.breaks = deliveryBreaks;
    fetch.generation = c ? c->d->storeGeneration : 0;
    fetch.sentMs = now;

    QString path = QStringLiteral("/channels/") + fetch.channel.toString() + QStringLiteral("/messages?limit=100");
    if (fetch.kind == DisQueuedChanFetch::EarlierThan)
        path += QStringLiteral("&before=") + fetch.message.toString();
    const DisRestTarget t = restTarget();
    QNetworkReply* reply = RestHelpers::send(t, "GET", t.url(path), RestHelpers::AuthWhenToken, true, nullptr);
    connect(reply, &QNetworkReply::finished, this, [this, reply, fetch] { receiveHistoryReply(this, reply, fetch); });
    historyInFlight.append({fetch, reply});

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
    MoxDue::takeDue(&historyRetries, historyRetryTimer, [this](HistoryRetry retry) {
        // Asked by itself: a failure counts and doubles the wait.
        retry.fetch.byReader = false;
        retry.fetch.ownDueMs = 0;
        retryDue(this, retry.fetch);
    });
}

void DisSession::historyFollowUpTimeout()
{
    MoxDue::takeDue(&historyFollowUps, historyFollowUpTimer,
        [this](const HistoryFollowUp& followUp) { followUpDue(this, followUp.fetch); });
}

void DisSession::dropHistoryRequests()
{
    historyFollowUps.clear();
    historyFollowUpTimer->stop();
    historyQueue.clear();
    historyTimer->stop();
    historyRetries.clear();
    historyRetryTimer->stop();
    historyFailures.clear();
    while (!historyInFlight.isEmpty())
        abortSent(this, 0);
    refusedHistory.clear();
    historyOnHold.clear();
    unknownOnHold.clear();
    earlierOnHold.clear();
}

void DisSession::fetchPinnedMessages(FlakeId channel)
{
    if (channel.isNull())
        return;
    const DisRestTarget t = restTarget();
    const QUrl url = t.url(QStringLiteral("/channels/") + channel.toString() + QStringLiteral("/pins"));
    QNetworkReply* reply = RestHelpers::send(t, "GET", url, RestHelpers::AuthWhenToken, true, nullptr);
    const qint64 askedMs = MoxClock::monotonicMs();
    connect(reply, &QNetworkReply::finished, this,
        [this, reply, channel, askedMs] { receivePinsReply(this, reply, channel, askedMs); });
}

// ---------------------------------------------------------------------------
// Client

namespace {

// How well an account serves the channel's pages, best first.
enum class HistoryRank {
    Reads,    // may read the history
    Held,     // holds the channel: a page of it claimed nothing, and the ask
              // holds again rather than ask another that may only view it
    Views,    // may view the channel only: its pages come back empty
    Out,      // a member the ask only holds for (away, no access)
    Refused,  // refused the channel
    NotMember // neither member nor participant
};

// GUI thread: the account's rank for the channel. `membership` is 1 for a
// member of the channel's guild, 0 for a participant, -1 for neither.
HistoryRank historyRank(const DisSession* s, FlakeId channel, int membership, DisCache::ChannelAccessQuery& access,
    FlakeId guild)
{
    if (s->userId.isNull() || membership < 0)
        return HistoryRank::NotMember;
    if (s->refusedHistory.contains(channel))
        return HistoryRank::Refused;
    if (s->historyOnHold.contains(channel) || s->earlierOnHold.contains(channel))
        return HistoryRank::Held;
    if (membership == 0)
        return HistoryRank::Reads;
    if (s->awayGuilds.contains(guild))
        return HistoryRank::Out;
    const quint32 caps = access.caps(s->userId, channel);
    if (!(caps & DisPerms::CapAccess))
        return HistoryRank::Out;
    return (caps & DisPerms::CapReadHistory) ? HistoryRank::Reads : HistoryRank::Views;
}

// GUI thread: 1 when `user` is a member of the channel's guild, 0 when a
// participant of the private channel, else -1; `guild` the channel's guild.
int membershipOf(sqlite3* db, FlakeId channel, FlakeId user, FlakeId* guild)
{
    MoxStmt q(db,
        "select (select guild_id from guild_channel where id = ?1), exists (select 1 from guild_member where "
        "user_id = ?2 and guild_id = (select guild_id from guild_channel where id = ?1)), "
        "exists (select 1 from private_channel_participant where channel_id = ?1 and user_id = ?2)");
    q.bind(1, channel);
    q.bind(2, user);
    if (!q.step())
        return -1;
    if (q.colIsNotNull(0)) {
        *guild = q.colFlake(0);
        return q.colBool(1) ? 1 : -1;
    }
    return q.colBool(2) ? 0 : -1;
}

// GUI thread: the failed pages waiting in `s` that `pick` chooses, taken
// out; the retry timer then runs for those that stay.
template <class Pick>
QVector<DisQueuedChanFetch> takeRetries(DisSession* s, Pick pick)
{
    QVector<DisQueuedChanFetch> taken;
    for (int i = 0; i < s->historyRetries.size();) {
        if (pick(s->historyRetries[i])) {
            taken.append(s->historyRetries.takeAt(i).fetch);
            continue;
        }
        ++i;
    }
    if (!taken.isEmpty())
        s->historyRetryTimeout();
    return taken;
}

} // namespace

DisSession* DisClient::historySessionForChannel(FlakeId channel) const
{
    if (d->sessions.isEmpty())
        return nullptr;
    if (d->sessions.size() == 1)
        return d->sessions.first();
    // With several accounts, each page goes through the first that may read
    // the channel's history. Else an account that holds the channel keeps
    // holding it: the empty page of one that may only view it claimed
    // nothing, and asking another such account would only bring the same;
    // else one that may only view it is asked, its empty page holding the
    // channel for that account alone; else a member the ask holds for (a
    // guild away, no access), so it is asked once that ends. A channel the
    // store knows to no account goes through the first session, which holds
    // it while it is unknown.
    DisCache::ChannelAccessQuery access(db);
    DisSession* best = nullptr;
    HistoryRank bestRank = HistoryRank::NotMember;
    bool anyMember = false;
    for (DisSession* s : qAsConst(d->sessions)) {
        if (s->userId.isNull())
            continue;
        FlakeId guild;
        const int membership = membershipOf(db, channel, s->userId, &guild);
        const HistoryRank rank = historyRank(s, channel, membership, access, guild);
        anyMember = anyMember || rank != HistoryRank::NotMember;
        if (rank == HistoryRank::Reads)
            return s;
        if (rank < HistoryRank::Refused && (!best || rank < bestRank)) {
            best = s;
            bestRank = rank;
        }
    }
    if (best)
        return best;
    // Every member refused: none is asked.
    return anyMember ? nullptr : d->sessions.first();
}

bool DisClient::mayReadHistory(const DisSession* s, FlakeId channel) const
{
    if (!s || s->userId.isNull() || s->refusedHistory.contains(channel))
        return false;
    FlakeId guild;
    const int membership = membershipOf(db, channel, s->userId, &guild);
    if (membership < 0)
        return false;
    if (membership == 0)
        return true;
    if (s->awayGuilds.contains(guild))
        return false;
    DisCache::ChannelAccessQuery access(db);
    return access.canReadHistory(s->userId, channel);
}

void DisClient::channelOpened(FlakeId channel)
{
    // Opened by the user: asked at once. A refusal or a hold ends, a failed
    // page's wait is cut (the doubling kept for the next failure; a wait the
    // service asked for holds), and a page on its way for more than
    // HistoryStaleMs is aborted, counting as no failure, and asked anew.
    const qint64 now = MoxClock::monotonicMs();
    bool askAgain = false;
    for (DisSession* s : qAsConst(d->sessions)) {
        askAgain = s->refusedHistory.remove(channel) || askAgain;
        askAgain = s->historyOnHold.remove(channel) || askAgain;
        s->unknownOnHold.remove(channel);
        s->earlierOnHold.remove(channel);
        QVector<DisQueuedChanFetch> again = takeRetries(s,
            [&](const DisSession::HistoryRetry& r) { return r.fetch.channel == channel && r.serviceDueMs <= now; });
        for (int i = 0; i < s->historyInFlight.size();) {
            const DisQueuedChanFetch sent = s->historyInFlight[i].fetch;
            if (sent.channel == channel && now - sent.sentMs > DisClientImpl::HistoryStaleMs) {
                abortSent(s, i);
                again.append(sent);
                continue;
            }
            ++i;
        }
        for (const DisQueuedChanFetch& f : qAsConst(again)) {
            if (f.kind == DisQueuedChanFetch::MostRecent)
                askAgain = true;
            else
                askHistoryPage(DisHistoryAsk::Retry, DisQueuedChanFetch::MakeEarlierThan(channel, f.message));
        }
    }
    // The view asks the newest page of an unmarked channel.
    if (askAgain)
        d->fetchedHistoryChannels.remove(channel);
    Q_EMIT historyPagesChanged(channel);
    DisPendingSends::askAgain(this);
}

void DisClient::channelShown(FlakeId channel)
{
    ++d->shownChannels[channel];
}

void DisClient::channelHidden(FlakeId channel)
{
    auto it = d->shownChannels.find(channel);
    if (it == d->shownChannels.end())
        return;
    if (--*it > 0)
        return;
    d->shownChannels.erase(it);
    // No view shows it: its failed newest page waits no more, unless a
    // copy's check still needs it. Left unmarked, so opening it asks again.
    if (DisPendingSends::checksChannel(this, channel))
        return;
    for (DisSession* s : qAsConst(d->sessions)) {
        takeRetries(s, [channel](const DisSession::HistoryRetry& r) {
            return r.fetch.kind == DisQueuedChanFetch::MostRecent && r.fetch.channel == channel;
        });
    }
}

bool DisClient::isChannelShown(FlakeId channel) const
{
    return d->shownChannels.contains(channel);
}

void DisClient::historyAccessChanged(DisSession* s, FlakeId guild)
{
    // The account's access changed: what it was refused or held in the
    // guild's channels is asked again when next shown.
    QSet<FlakeId> held = s->refusedHistory + s->historyOnHold + s->earlierOnHold;
    if (held.isEmpty())
        return;
    MoxStmt q(db, "select id from guild_channel where guild_id = ?");
    q.bind(1, guild);
    while (q.step()) {
        const FlakeId channel = q.colFlake(0);
        if (!held.contains(channel))
            continue;
        s->refusedHistory.remove(channel);
        s->historyOnHold.remove(channel);
        s->earlierOnHold.remove(channel);
        d->fetchedHistoryChannels.remove(channel);
        Q_EMIT historyPagesChanged(channel);
    }
    // Checks of lost answers held there go on.
    DisPendingSends::askAgain(this);
}

namespace {

// GUI thread: the account's refusals and holds of the channel end.
void releaseChannelFor(DisSession* s, FlakeId channel)
{
    const bool held = s->refusedHistory.remove(channel) | s->historyOnHold.remove(channel)
        | s->earlierOnHold.remove(channel);
    s->unknownOnHold.remove(channel);
    if (held)
        announcePages(s->client(), channel);
}

} // namespace

void DisClient::historyGuildReturned(DisSession* s, FlakeId guild)
{
    // Received again after an outage, a kick or a join: every channel of the
    // guild is asked again when next shown, so what was posted while the
    // account was out is fetched, and what it was refused or held while out
    // is asked again.
    MoxStmt q(db, "select id from guild_channel where guild_id = ?");
    q.bind(1, guild);
    while (q.step()) {
        const FlakeId channel = q.colFlake(0);
        releaseChannelFor(s, channel);
        d->fetchedHistoryChannels.remove(channel);
    }
    DisPendingSends::askAgain(this);
}

void DisClient::historyChannelJoined(DisSession* s, FlakeId channel)
{
    releaseChannelFor(s, channel);
    d->fetchedHistoryChannels.remove(channel);
    DisPendingSends::askAgain(this);
}

void DisClient::historyChannelsKnown(DisSession* s)
{
    // Held while a guild was away and the store did not know them: asked
    // when next shown once they are known, or once no guild is away.
    bool released = false;
    for (auto it = s->unknownOnHold.begin(); it != s->unknownOnHold.end();) {
        const FlakeId channel = *it;
        bool release = !s->historyOnHold.contains(channel);
        if (!release && !s->awayGuilds.isEmpty()) {
            MoxStmt q(db,
                "select exists (select 1 from guild_channel where id = ?1) or exists (select 1 from private_channel "
                "where id = ?1)");
            q.bind(1, channel);
            release = q.step() && q.colBool(0);
        } else {
            release = true;
        }
        if (!release) {
            ++it;
            continue;
        }
        if (s->historyOnHold.remove(channel))
            d->fetchedHistoryChannels.remove(channel);
        it = s->unknownOnHold.erase(it);
        released = true;
    }
    // Checks of lost answers held there go on.
    if (released)
        DisPendingSends::askAgain(this);
}

void DisClient::askHistoryPage(DisHistoryAsk why, const DisQueuedChanFetch& page, DisSession* through)
{
    if (!through && (why == DisHistoryAsk::View || why == DisHistoryAsk::Retry)
        && page.kind == DisQueuedChanFetch::MostRecent && d->fetchedHistoryChannels.contains(page.channel))
        return;
    if (DisSession* s = through ? through : historySessionForChannel(page.channel))
        enqueueHistory(s, page, why);
}

void DisClient::fetchRecentHistoryForChannel(FlakeId channel)
{
    askHistoryPage(DisHistoryAsk::Return, DisQueuedChanFetch::MakeMostRecent(channel));
}

void DisClient::fetchChannelHistoryEarlierThanMessage(FlakeId channel, FlakeId message)
{
    askHistoryPage(DisHistoryAsk::View, DisQueuedChanFetch::MakeEarlierThan(channel, message));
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

namespace {

// Where the pages `match` picks stand in the sessions' queues and waits;
// *dueMs, when given, the earliest a failed one is asked again (-1 none).
template <class Match>
DisHistoryPageState pageStateWhere(const QVector<DisSession*>& sessions, quint64 generation, Match match, qint64* dueMs)
{
    const qint64 now = MoxClock::monotonicMs();
    DisHistoryPageState failed = DisHistoryPageState::NotAsked;
    qint64 due = -1;
    for (const DisSession* s : sessions) {
        for (const DisQueuedChanFetch& waiting : s->historyQueue) {
            if (match(waiting))
                return DisHistoryPageState::Asked;
        }
        for (const DisSession::HistorySent& sent : s->historyInFlight) {
            if (match(sent.fetch) && pageStands(s, sent.fetch, generation))
                return DisHistoryPageState::Asked;
        }
        for (const DisSession::HistoryRetry& r : s->historyRetries) {
            if (!match(r.fetch))
                continue;
            // The reader may cut it unless the service asked for the wait or
            // the reader asked it less than HistoryReaderGapMs ago.
            if (r.serviceDueMs <= now && r.readerDueMs <= now)
                failed = DisHistoryPageState::Failed;
            else if (failed == DisHistoryPageState::NotAsked)
                failed = DisHistoryPageState::Waiting;
            due = due < 0 ? r.dueMs : qMin(due, r.dueMs);
        }
    }
    if (dueMs)
        *dueMs = due;
    return failed;
}

} // namespace

DisHistoryPageState DisClient::historyPageState(FlakeId channel, FlakeId below, qint64* dueMs) const
{
    const DisQueuedChanFetch page = below.isNull() ? DisQueuedChanFetch::MakeMostRecent(channel)
                                                   : DisQueuedChanFetch::MakeEarlierThan(channel, below);
    if (dueMs)
        *dueMs = -1;
    if (d->sessions.isEmpty())
        return DisHistoryPageState::NotAsked;
    const DisHistoryPageState st = pageStateWhere(
        d->sessions, d->storeGeneration, [&page](const DisQueuedChanFetch& f) { return f.sameRequest(page); }, dueMs);
    return st != DisHistoryPageState::NotAsked ? st : heldPageState(channel, below.isNull());
}

DisHistoryPageState DisClient::historyPageStateWithin(FlakeId channel, FlakeId above, FlakeId upTo, qint64* dueMs) const
{
    if (dueMs)
        *dueMs = -1;
    if (d->sessions.isEmpty())
        return DisHistoryPageState::NotAsked;
    const DisHistoryPageState st = pageStateWhere(
        d->sessions, d->storeGeneration,
        [&](const DisQueuedChanFetch& f) {
            return f.kind == DisQueuedChanFetch::EarlierThan && f.channel == channel && above < f.message
                && !(upTo < f.message);
        },
        dueMs);
    return st != DisHistoryPageState::NotAsked ? st : heldPageState(channel, false);
}

// Asked now, a page would go nowhere or be held: why, in the reader's words.
// A newest page held after an empty answer through an account that may
// read the channel proves nothing but tells of no messages; one held while
// the channel's server is away says so.
DisHistoryPageState DisClient::heldPageState(FlakeId channel, bool newest) const
{
    const DisSession* s = historySessionForChannel(channel);
    if (!s || s->refusedHistory.contains(channel))
        return DisHistoryPageState::Unavailable;
    if (!(newest ? s->historyOnHold.contains(channel) : s->earlierOnHold.contains(channel)))
        return DisHistoryPageState::NotAsked;
    if (newest && !s->userId.isNull()) {
        FlakeId guild;
        membershipOf(db, channel, s->userId, &guild);
        if (!guild.isNull() && s->awayGuilds.contains(guild))
            return DisHistoryPageState::ServerAway;
        if (mayReadHistory(s, channel))
            return DisHistoryPageState::Empty;
    }
    return DisHistoryPageState::Unavailable;
}

void DisClient::askHistoryPageAgain(FlakeId channel, FlakeId below)
{
    DisQueuedChanFetch page = below.isNull() ? DisQueuedChanFetch::MakeMostRecent(channel)
                                             : DisQueuedChanFetch::MakeEarlierThan(channel, below);
    const qint64 now = MoxClock::monotonicMs();
    const auto cuttable = [&page, now](const DisSession::HistoryRetry& r) {
        return r.fetch.sameRequest(page) && r.serviceDueMs <= now && r.readerDueMs <= now;
    };
    qint64 ownDue = -1;
    for (DisSession* s : qAsConst(d->sessions)) {
        for (const DisSession::HistoryRetry& r : qAsConst(s->historyRetries)) {
            if (cuttable(r))
                ownDue = ownDue < 0 ? r.dueMs : qMin(ownDue, r.dueMs);
        }
        takeRetries(s, cuttable);
    }
    if (ownDue < 0)
        return;
    // Should this ask fail too, the page keeps its own wait, and the reader
    // asks again no sooner than HistoryReaderGapMs from now.
    page.byReader = true;
    page.ownDueMs = qMax<qint64>(ownDue, 1);
    page.readerAskedMs = now;
    if (DisSession* s = historySessionForChannel(channel))
        askHistoryPage(DisHistoryAsk::Retry, page, s);
}

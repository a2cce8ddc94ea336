#include "discord/client/DisSendLine.h"

#include "discord/client/DisClient.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisDbEvents.h"
#include "discord/client/DisMessageSend.h"
#include "discord/client/DisPendingSends.h"
#include "discord/client/DisRequest.h"
#include "discord/client/DisRestQueue.h"
#include "discord/client/DisSession.h"

#include "core/EvLogCore.h"
#include "core/MoxClock.h"
#include "core/MoxDueTimer.h"
#include "core/MoxSql.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkReply>

#include <utility>

namespace {

QString lineTr(const char* text)
{
    return QCoreApplication::translate("DisSession", text);
}

using DisPendingSends::copyOf;

void pumpLine(DisClient* c, FlakeId channel, FlakeId untold = FlakeId());

void leaveLine(DisClient* c, FlakeId channel, FlakeId nonce)
{
    auto line = c->d->sendLines.find(channel);
    if (line == c->d->sendLines.end() || !line->removeOne(nonce))
        return;
    if (line->isEmpty())
        c->d->sendLines.erase(line);
    pumpLine(c, channel);
    Q_EMIT c->sendsProgressed();
}

// How long a text whose body went out whole holds its channel's line
// without an answer; the copy keeps waiting for it.
constexpr int TextLineHoldMs = 10000;

// A text whose body went out whole and still has no answer: the channel's
// next send may leave. Its copy keeps waiting for its answer.
void releaseLine(DisClient* c, FlakeId nonce)
{
    const auto run = c->d->sendReplies.find(nonce);
    const DisPendingMsg* m = copyOf(c, nonce);
    if (run == c->d->sendReplies.end() || run->released || !m || !m->answerAwaited())
        return;
    run->released = true;
    // Its copy says so: the sends typed after it may show before it.
    DisPendingMsg* copy = copyOf(c, nonce);
    copy->linePassed = true;
    DisChanges changes;
    disAddChange(&changes, DisChange::MessageChanged, nonce, copy->channelId, copy->userId);
    Q_EMIT c->disChanges(changes);
    leaveLine(c, run->channel, nonce);
}

// At a quit, how long after a text's body counts as written the next send
// of its channel may leave without its answer: Qt tells of a body written
// while its bytes may still wait in a buffer, and the next send may go on
// another connection.
constexpr int QuitTextGapMs = 200;

// At a quit: the channel's head, a text written whole and unanswered, lets
// the next send leave once the gap after its writing has passed.
void releaseAfterGap(DisClient* c, FlakeId nonce)
{
    const auto run = c->d->sendReplies.constFind(nonce);
    if (run == c->d->sendReplies.constEnd() || !run->reply || run->multipart || !run->written)
        return;
    const qint64 at = run->writtenAtMs + QuitTextGapMs;
    if (MoxClock::monotonicMs() >= at) {
        releaseLine(c, nonce);
        return;
    }
    QTimer* gap = run->reply->findChild<QTimer*>(QStringLiteral("disSendQuitGapTimer"));
    if (!gap) {
        gap = new QTimer(run->reply);
        gap->setObjectName(QStringLiteral("disSendQuitGapTimer"));
        gap->setSingleShot(true);
        QPointer<DisClient> guard(c);
        QObject::connect(gap, &QTimer::timeout, run->reply, [guard, nonce] {
            if (guard)
                releaseAfterGap(guard, nonce);
        });
    }
    if (!gap->isActive())
        MoxDue::startUntil(gap, at);
}

// The copy's request was written whole, or ended: a quit may go. At a quit
// a text's next send leaves soon after.
void noteWritten(DisClient* c, FlakeId nonce)
{
    const auto run = c->d->sendReplies.find(nonce);
    if (run == c->d->sendReplies.end() || run->written)
        return;
    run->written = true;
    run->writtenAtMs = MoxClock::monotonicMs();
    const bool text = !run->multipart;
    if (c->d->rushing && text)
        releaseAfterGap(c, nonce);
    Q_EMIT c->sendsProgressed();
}

// Where the log names a channel: its name, a group's name, the other
// participants of a direct message; its id when the store knows none.
QString channelForLog(DisClient* c, FlakeId channel, FlakeId own)
{
    MoxStmt names(c->db,
        "select (select name from guild_channel where id = ?1), (select name from private_channel where id = ?1)");
    names.bind(1, channel);
    if (names.step()) {
        if (!names.colString(0).isEmpty())
            return QLatin1Char('#') + names.colString(0);
        if (!names.colString(1).isEmpty())
            return names.colString(1);
    }
    MoxStmt others(c->db,
        "select u.name from private_channel_participant p join user u on u.id = p.user_id"
        " where p.channel_id = ?1 and p.user_id != ?2 order by u.name limit 5");
    others.bind(1, channel);
    others.bind(2, own);
    QStringList who;
    while (others.step())
        who << others.colString(0);
    if (!who.isEmpty())
        return lineTr("the direct message with %1").arg(who.join(QStringLiteral(", ")));
    return lineTr("channel %1").arg(channel.toString());
}

// A send the quit leaves behind, named in the event log: its text or its
// file, its channel, and `note`: why, as far as the client knows. Once.
void logNotSent(DisClient* c, DisPendingMsg* m, const QString& note)
{
    if (m->namedAtQuit)
        return;
    m->namedAtQuit = true;
    QString text = m->content.simplified();
    if (text.size() > 40)
        text = text.left(40) + QStringLiteral("…");
    const QString what = m->isUpload() ? lineTr("the file \"%1\"").arg(m->uploadName)
                                       : lineTr("the message \"%1\"").arg(text);
    const QString line =
        lineTr("Not sent before quitting: %1 to %2").arg(what, channelForLog(c, m->channelId, m->userId));
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn, line + note);
}

QString waitNote(int waitS)
{
    return QCoreApplication::translate("DisSession", "; the service asked to wait %n s", nullptr, waitS);
}

// Why a copy not known to be posted is left at a quit. `written`: its
// request went out whole and no answer came.
QString quitNote(const DisPendingMsg& m, bool written)
{
    if (m.state == DisPendingMsg::Failed) {
        const QString why = disPendingWhy(m);
        if (m.failedBeforeQuit)
            return why.isEmpty() ? lineTr("; it failed before quitting")
                                 : lineTr("; it failed before quitting: %1").arg(why);
        if (m.refusedStatus)
            return lineTr("; the service refused it: %1").arg(why);
        return why.isEmpty() ? QString() : QStringLiteral("; ") + why;
    }
    if (m.namedWait)
        return waitNote(m.retryAfterS);
    if (m.state == DisPendingMsg::Checking || (written && m.state == DisPendingMsg::Sent))
        return lineTr("; no answer came, it may have been posted");
    return lineTr("; never written");
}

// At a quit the channel's head waits out a wait the service named past the
// quit's bound: posted now it would be refused again and lost. It and the
// sends behind it are not sent, and the log names each.
void strandLine(DisClient* c, FlakeId channel)
{
    const QList<FlakeId> line = c->d->sendLines.take(channel);
    const DisPendingMsg* head = line.isEmpty() ? nullptr : copyOf(c, line.first());
    const int waitS = head ? head->retryAfterS : 0;
    for (FlakeId nonce : line) {
        c->d->sendReplies.remove(nonce);
        DisPendingMsg* m = copyOf(c, nonce);
        if (!m)
            continue;
        logNotSent(c, m, waitNote(waitS));
        if (nonce != line.first()) {
            m->failKind = DisPendingMsg::FailedUnknown;
            m->failReason = lineTr("the program quit while the service asked to wait");
        }
        m->namedWait = false;
        DisPendingSends::move(c, nonce, DisPendingMsg::Failed);
    }
    Q_EMIT c->sendsProgressed();
}

// The channel's line goes on once the wait its head was named is over. One
// timer a channel; a wake-up before the time waits again for the rest.
void armNamedWait(DisClient* c, FlakeId channel, qint64 retryAtMs)
{
    QTimer* timer = nullptr;
    const auto timers = c->findChildren<QTimer*>(QStringLiteral("disSendRetryTimer"), Qt::FindDirectChildrenOnly);
    for (QTimer* t : timers) {
        if (t->property("channel").toULongLong() == channel.value())
            timer = t;
    }
    if (!timer) {
        timer = new QTimer(c);
        timer->setObjectName(QStringLiteral("disSendRetryTimer"));
        timer->setProperty("channel", qulonglong(channel.value()));
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, c, [c, channel, timer] {
            pumpLine(c, channel);
            // Not armed again: done. Unnamed first, so that no later wait
            // of the channel starts it on its way out.
            if (!timer->isActive()) {
                timer->setObjectName(QString());
                timer->deleteLater();
            }
        });
    }
    MoxDue::startUntil(timer, retryAtMs);
}

// The copy, refused with a wait after its line went on without it, waits
// again among the sends of its channel not on the wire, in the order typed.
void rejoinLine(DisClient* c, FlakeId channel, FlakeId nonce)
{
    QList<FlakeId>& line = c->d->sendLines[channel];
    if (line.contains(nonce))
        return;
    int at = 0;
    for (; at < line.size(); ++at) {
        const auto run = c->d->sendReplies.constFind(line.at(at));
        const bool onTheWire = run != c->d->sendReplies.constEnd() && run->reply;
        if (!onTheWire && line.at(at).value() > nonce.value())
            break;
    }
    line.insert(at, nonce);
}

// The copy's request is on its way (`reply`): watched until it ends, then
// the channel's next send may leave. A copy not told yet takes its state
// without a move.
void watchReply(DisClient* c, FlakeId nonce, QNetworkReply* reply, bool untold)
{
    QPointer<DisClient> guard(c);
    DisClientPriv::SendRun& run = c->d->sendReplies[nonce];
    run.reply = reply;
    run.written = false;
    const bool multipart = run.multipart;
    const char* errorText = run.errorText;
    run.watch = QObject::connect(reply, &QNetworkReply::finished, reply, [reply, errorText, guard, nonce] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool answered = status >= 200 && status < 300 && !RestHelpers::failed(reply);
        const QByteArray body = RestHelpers::takeBody(reply);
        const int retryAfter = DisClientImpl::retryAfterMs(reply);
        if (!guard)
            return;
        DisClientPriv::SendRun ended = guard->d->sendReplies.take(nonce);
        const FlakeId channel = ended.channel;
        DisPendingSends::replyEnded(guard, nonce, status, answered, body, reply->error(), retryAfter, ended.released);
        DisPendingMsg* m = copyOf(guard, nonce);
        if (m && m->namedWait && !ended.again) {
            // Nothing to post again with.
            m->namedWait = false;
            DisPendingSends::failUnlaunched(guard, nonce, false);
        }
        if (m && m->namedWait) {
            // Still the head of its line: the same request again once the
            // wait is over.
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
                lineTr("Message send rate limited; posting it again in %1 ms").arg(retryAfter));
            ended.reply = nullptr;
            ended.watch = QMetaObject::Connection();
            ended.launch = ended.again;
            ended.written = false;
            // At a quit one its line went on without was not posted: back
            // among the sends still waiting, in the order typed.
            if (std::exchange(ended.released, false))
                rejoinLine(guard, channel, nonce);
            guard->d->sendReplies.insert(nonce, ended);
            // Waits out its time, or at a quit may be left behind.
            pumpLine(guard, channel);
            Q_EMIT guard->sendsProgressed();
            return;
        }
        if (!answered) {
            // A refusal is told as the copy keeps it.
            const QString why = m && m->state == DisPendingMsg::Failed && m->refusedStatus
                ? disPendingWhy(*m)
                : QString::fromUtf8(body.left(RestHelpers::LogExcerptBytes));
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn, lineTr(errorText).arg(why, reply->errorString()));
            // At a quit it is lost: named at once, as the quit names what
            // it leaves.
            if (guard->d->quitting && !guard->d->quitLogged && m && m->state == DisPendingMsg::Failed)
                logNotSent(guard, m, quitNote(*m, true));
        }
        if (guard) {
            leaveLine(guard, channel, nonce);
            Q_EMIT guard->sendsProgressed();
        }
    });
    DisPendingMsg* m = copyOf(c, nonce);
    if (!m)
        return;
    // Where the request starts: waiting in the host's queue, sending a
    // multipart body, or on its way as a whole.
    auto* waiting = qobject_cast<DisQueuedReply*>(reply);
    const DisPendingMsg::State at = waiting && waiting->isWaiting() ? DisPendingMsg::Waiting
        : multipart                                                 ? DisPendingMsg::Uploading
                                                                    : DisPendingMsg::Sent;
    if (untold)
        m->state = at;
    else if (at != DisPendingMsg::Waiting)
        DisPendingSends::move(c, nonce, at);
    if (at == DisPendingMsg::Waiting) {
        QObject::connect(waiting, &DisQueuedReply::handedOver, reply, [guard, nonce, multipart] {
            const DisPendingMsg* p = guard ? copyOf(guard, nonce) : nullptr;
            if (p && p->state == DisPendingMsg::Waiting)
                DisPendingSends::move(guard, nonce, multipart ? DisPendingMsg::Uploading : DisPendingMsg::Sent);
        });
    }
    // Written whole. An upload holds its line until its answer or its
    // time-outs: its bytes may sit in socket buffers long after they count
    // as sent, and a caption must not overtake its image. A text lets the
    // next send of its channel leave once it has had its time to answer.
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
        [guard, nonce, multipart, reply](qint64 sent, qint64 total) {
            if (!guard || total <= 0 || sent < total)
                return;
            const DisPendingMsg* p = copyOf(guard, nonce);
            if (multipart && p && p->state == DisPendingMsg::Uploading)
                DisPendingSends::move(guard, nonce, DisPendingMsg::Sent);
            const auto run = guard->d->sendReplies.constFind(nonce);
            if (run == guard->d->sendReplies.constEnd() || run->reply != reply || run->written)
                return;
            noteWritten(guard, nonce);
            if (multipart || reply->findChild<QTimer*>(QStringLiteral("disSendReleaseTimer")))
                return;
            auto* hold = new QTimer(reply);
            hold->setObjectName(QStringLiteral("disSendReleaseTimer"));
            hold->setSingleShot(true);
            QObject::connect(hold, &QTimer::timeout, reply, [guard, nonce] {
                if (guard)
                    releaseLine(guard, nonce);
            });
            hold->start(TextLineHoldMs);
        });
}

// The copy's request, made now; false when it cannot be made (its session
// or its file gone).

// The copy's request, made now; false when it cannot be made (its session
// or its file gone).
bool launchRun(DisClient* c, FlakeId nonce, bool untold)
{
    const auto run = c->d->sendReplies.find(nonce);
    if (!copyOf(c, nonce) || run == c->d->sendReplies.end() || !run->launch)
        return false;
    const std::function<QNetworkReply*()> launch = std::move(run->launch);
    run->launch = nullptr;
    run->again = launch;
    QNetworkReply* reply = launch();
    if (!reply)
        return false;
    watchReply(c, nonce, reply, untold);
    return true;
}

// The first send of the channel's line leaves unless it is on its way, or
// waits out a wait the service named; one whose request cannot be made
// (its session or its file gone) fails, and the next goes. At a quit a
// text on its way whose body is written lets the next go soon. `untold`: a
// copy whose making is not told yet.
void pumpLine(DisClient* c, FlakeId channel, FlakeId untold)
{
    for (;;) {
        const auto line = c->d->sendLines.constFind(channel);
        if (line == c->d->sendLines.constEnd() || line->isEmpty())
            return;
        const FlakeId head = line->first();
        const auto run = c->d->sendReplies.find(head);
        DisPendingMsg* m = copyOf(c, head);
        if (run != c->d->sendReplies.end() && run->reply) {
            // At a quit a text written whole lets the next go soon.
            if (c->d->rushing && m && m->answerAwaited())
                releaseAfterGap(c, head);
            return;
        }
        if (m && m->namedWait) {
            if (m->retryAtMs > MoxClock::monotonicMs()) {
                if (c->d->rushing && m->retryAtMs > c->d->rushEndsMs)
                    strandLine(c, channel);
                else
                    armNamedWait(c, channel, m->retryAtMs);
                return;
            }
            // Posted again: what the refusal said is past.
            m->namedWait = false;
            m->refusedStatus = 0;
            m->refusedCode = 0;
            m->refusedMessage.clear();
            m->retryAfterS = 0;
            m->failKind = DisPendingMsg::FailedUnknown;
        }
        if (!launchRun(c, head, head == untold)) {
            c->d->sendReplies.remove(head);
            c->d->sendLines[channel].removeFirst();
            if (c->d->sendLines[channel].isEmpty())
                c->d->sendLines.remove(channel);
            DisPendingSends::failUnlaunched(c, head, head == untold);
            continue;
        }
        return;
    }
}

} // namespace

void DisSendLine::enqueue(DisClient* c, DisSession* s, FlakeId nonce, std::function<QNetworkReply*()> launch,
    bool multipart, const char* errorText)
{
    DisPendingMsg* m = copyOf(c, nonce);
    if (!m)
        return;
    m->state = DisPendingMsg::Waiting;
    DisClientPriv::SendRun& run = c->d->sendReplies[nonce];
    run.channel = m->channelId;
    run.session = s;
    run.launch = std::move(launch);
    run.multipart = multipart;
    run.errorText = errorText;
    c->d->sendLines[m->channelId].append(nonce);
    // Not told yet: where it starts is no move.
    pumpLine(c, m->channelId, nonce);
}

void DisSendLine::leave(DisClient* c, FlakeId channel, FlakeId nonce)
{
    leaveLine(c, channel, nonce);
}

void DisSendLine::pump(DisClient* c, FlakeId channel)
{
    pumpLine(c, channel);
}

QPointer<QNetworkReply> DisSendLine::takeRun(DisClient* c, FlakeId nonce)
{
    return c->d->sendReplies.take(nonce).reply;
}

QVector<FlakeId> DisSendLine::dropSession(DisClient* c, DisSession* s, QVector<FlakeId>* channels)
{
    QVector<FlakeId> mine;
    for (auto it = c->d->sendReplies.begin(); it != c->d->sendReplies.end();) {
        if (it->session && it->session != s) {
            ++it;
            continue;
        }
        // Its reply goes with the session, without a word: decided by the
        // caller. One still waiting must not leave before the session is gone.
        QObject::disconnect(it->watch);
        const DisPendingMsg* m = copyOf(c, it.key());
        if (m && m->state == DisPendingMsg::Waiting && it->reply)
            it->reply->abort();
        mine.append(it.key());
        if (!channels->contains(it->channel))
            channels->append(it->channel);
        auto line = c->d->sendLines.find(it->channel);
        if (line != c->d->sendLines.end()) {
            line->removeOne(it.key());
            if (line->isEmpty())
                c->d->sendLines.erase(line);
        }
        it = c->d->sendReplies.erase(it);
    }
    return mine;
}

void DisSendLine::pumpChannels(DisClient* c, const QVector<FlakeId>& channels)
{
    for (FlakeId channel : channels)
        pumpLine(c, channel);
    Q_EMIT c->sendsProgressed();
}

int DisClient::sendsInLines() const
{
    int n = 0;
    for (const QList<FlakeId>& line : qAsConst(d->sendLines))
        n += line.size();
    return n;
}

int DisClient::sendsUnwritten() const
{
    int n = 0;
    for (auto it = d->sendReplies.constBegin(); it != d->sendReplies.constEnd(); ++it) {
        if (!it->written && d->pendingMessages.contains(it.key()))
            ++n;
    }
    return n;
}

int DisClient::sendsUnanswered() const
{
    // In a line, or on the wire after its line went on without it.
    QSet<FlakeId> open;
    for (const QList<FlakeId>& line : qAsConst(d->sendLines)) {
        for (FlakeId nonce : line)
            open.insert(nonce);
    }
    for (auto it = d->sendReplies.constBegin(); it != d->sendReplies.constEnd(); ++it)
        open.insert(it.key());
    int n = 0;
    for (FlakeId nonce : qAsConst(open)) {
        if (d->pendingMessages.contains(nonce))
            ++n;
    }
    return n;
}

void DisClient::beginQuitting()
{
    if (d->quitting)
        return;
    d->quitting = true;
    for (DisPendingMsg& m : d->pendingMessages) {
        if (m.state == DisPendingMsg::Failed)
            m.failedBeforeQuit = true;
    }
}

void DisClient::sendAllNow(int boundMs)
{
    beginQuitting();
    d->rushing = true;
    d->rushEndsMs = MoxClock::monotonicMs() + boundMs;
    const QList<FlakeId> channels = d->sendLines.keys();
    for (FlakeId channel : channels)
        pumpLine(this, channel);
    Q_EMIT sendsProgressed();
}

void DisClient::logSendsNotPosted()
{
    d->quitLogged = true;
    // In the order typed: nonces grow. A copy the service named is posted.
    const QList<FlakeId> nonces = d->pendingMessages.keys();
    for (FlakeId nonce : nonces) {
        DisPendingMsg* m = copyOf(this, nonce);
        if (!m || m->namedAtQuit || m->state == DisPendingMsg::Answered)
            continue;
        const auto run = d->sendReplies.constFind(nonce);
        const bool written = run != d->sendReplies.constEnd() ? run->written : m->state == DisPendingMsg::Sent;
        logNotSent(this, m, quitNote(*m, written));
    }
}

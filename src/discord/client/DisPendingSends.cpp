#include "discord/client/DisPendingSends.h"

#include "discord/client/DisClient.h"
#include "discord/client/DisClientHistory.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisDbEvents.h"
#include "discord/client/DisMessageSend.h"
#include "discord/client/DisRequest.h"
#include "discord/client/DisRestQueue.h"
#include "discord/client/DisSession.h"

#include "core/EvLogCore.h"
#include "core/MoxSql.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkReply>

namespace {

QString sessionTr(const char* text)
{
    return QCoreApplication::translate("DisSession", text);
}

DisPendingMsg* copyOf(DisClient* c, FlakeId nonce)
{
    auto it = c->d->pendingMessages.find(nonce);
    return it == c->d->pendingMessages.end() ? nullptr : &*it;
}

bool sessionLive(const DisSession* s)
{
    return s && s->stateType != DisSessionState_Disconnected && s->stateType != DisSessionState_Disconnecting;
}

// Who asks a copy's pages: the sending account while it is connected, else
// another that may read the channel's history; null until one
// is there. Another account's refusal says nothing of the message.
DisSession* checkSession(DisClient* c, const DisPendingMsg& m)
{
    DisSession* own = c->findSessionForOwnUserId(m.userId);
    if (sessionLive(own))
        return own;
    for (DisSession* s : c->sessions()) {
        if (sessionLive(s) && c->mayReadHistory(s, m.channelId))
            return s;
    }
    return nullptr;
}

// A copy that a stored row may still retire: its answer never came.
bool matchable(const DisPendingMsg& m)
{
    return m.answerLost && (m.state == DisPendingMsg::Checking || m.state == DisPendingMsg::Failed);
}

// Whether a row of `b` could be taken for `a`.
bool alike(const DisPendingMsg& a, const DisPendingMsg& b)
{
    if (a.channelId != b.channelId || a.userId != b.userId || a.content.trimmed() != b.content.trimmed()
        || a.isUpload() != b.isUpload() || a.embed != b.embed)
        return false;
    if (!a.isUpload())
        return true;
    return a.uploadSize == b.uploadSize
        || (a.imageWidth > 0 && a.imageWidth == b.imageWidth && a.imageHeight == b.imageHeight);
}

// A like copy's answer may still come: its row may be the one found, so the
// lost copy waits for it.
bool likeAwaited(DisClient* c, FlakeId nonce, const DisPendingMsg& m)
{
    for (auto it = c->d->pendingMessages.constBegin(); it != c->d->pendingMessages.constEnd(); ++it) {
        if (it.key() != nonce && it->answerAwaited() && alike(*it, m))
            return true;
    }
    return false;
}

// Whether the stored message carries the upload: a file of its size, or an
// image of its width and height; the name only for an image the client
// could not measure. The service may rename a file.
bool carriesUpload(sqlite3* db, FlakeId message, const DisPendingMsg& m)
{
    MoxStmt files(db, "select filesize from message_file_attachment where message_id = ?");
    files.bind(1, message);
    while (files.step()) {
        if (m.uploadSize >= 0 && files.colInt64(0) == m.uploadSize)
            return true;
    }
    MoxStmt images(db, "select url, width, height from message_image_attachment where message_id = ?");
    images.bind(1, message);
    const QString tail = QLatin1Char('/') + m.uploadName;
    while (images.step()) {
        if (m.imageWidth > 0) {
            if (images.colInt(1) == m.imageWidth && images.colInt(2) == m.imageHeight)
                return true;
        } else if (QUrl(images.colString(0)).path().endsWith(tail)) {
            return true;
        }
    }
    return false;
}

// The copies whose answer never came, each with the stored row that is its
// message: by the sending account, in its channel, newer than its lower
// bound, with its text (and its upload). One row for one copy, oldest copy
// first; rows that retired a copy already, or that an answer named, belong
// to theirs. A copy waits while a like copy's answer may still come. With
// `onlyRow`, that row alone is tried.
QVector<std::pair<FlakeId, FlakeId>> matchLostCopies(DisClient* c, FlakeId onlyRow = FlakeId())
{
    QVector<std::pair<FlakeId, FlakeId>> out;
    const auto& pending = c->d->pendingMessages;
    QSet<FlakeId> taken = c->d->claimedRows;
    bool any = false;
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
        if (it->state == DisPendingMsg::Answered)
            taken.insert(it->messageId);
        any = any || matchable(*it);
    }
    if (!any)
        return out;
    MoxStmt rows(c->db,
        "select id, content from message where channel_id = ?1 and author_id = ?2 and id > ?3"
        " and (?4 = 0 or id = ?4) order by id");
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
        if (!matchable(*it) || likeAwaited(c, it.key(), *it))
            continue;
        rows.bind(1, it->channelId);
        rows.bind(2, it->userId);
        rows.bind(3, qint64(it->lowerBound.isNull() ? 0 : it->lowerBound.value()));
        rows.bind(4, qint64(onlyRow.isNull() ? 0 : onlyRow.value()));
        while (rows.step()) {
            const FlakeId row = rows.colFlake(0);
            if (taken.contains(row) || rows.colString(1).trimmed() != it->content.trimmed())
                continue;
            if (it->isUpload() && !carriesUpload(c->db, row, *it))
                continue;
            taken.insert(row);
            out.append({it.key(), row});
            break;
        }
        rows.reset();
    }
    return out;
}

// Told as the gateway's echo is: the copy first goes, then the row comes.
void announceRetired(DisClient* c, FlakeId nonce, FlakeId row, FlakeId channel)
{
    MoxStmt author(c->db, "select author_id from message where id = ?");
    author.bind(1, row);
    const FlakeId authorId = author.step() ? author.colFlake(0) : FlakeId();
    Q_EMIT c->messageCreated(row, channel, authorId, nonce);
    DisChanges changes;
    disAddChange(&changes, DisChange::MessageCreated, row, channel, authorId);
    Q_EMIT c->disChanges(changes);
}

// The copy's next page, through the account that may ask it. A refusal of
// the sending account ends the check; nothing else does.
void askCheckPage(DisClient* c, FlakeId nonce)
{
    DisPendingMsg* m = copyOf(c, nonce);
    if (!m || (m->state != DisPendingMsg::Checking && m->state != DisPendingMsg::Answered))
        return;
    DisSession* s = checkSession(c, *m);
    if (!s)
        return;
    const FlakeId channel = m->channelId;
    if (s->refusedHistory.contains(channel)) {
        if (s->userId == m->userId)
            DisPendingSends::move(c, nonce, DisPendingMsg::Failed);
        return;
    }
    if (m->state == DisPendingMsg::Checking && m->checkFloor > 0)
        s->queueFetchChannelHistoryEarlierThanMessage(channel, FlakeId(quint64(m->checkFloor)));
    else
        s->queueFetchRecentChannelHistory(channel);
}

// The answer never came: the message may have been posted.
void answerLost(DisClient* c, FlakeId nonce)
{
    DisPendingMsg* m = copyOf(c, nonce);
    if (!m)
        return;
    m->answerLost = true;
    m->checkAfterPage = c->d->newestPagesSent;
    m->checkFloor = -1;
    if (DisPendingSends::move(c, nonce, DisPendingMsg::Checking))
        askCheckPage(c, nonce);
}

// An error without an answer from the service: whether the request surely
// never reached it.
bool neverReachedTheService(QNetworkReply::NetworkError e)
{
    return e == QNetworkReply::ConnectionRefusedError || e == QNetworkReply::HostNotFoundError;
}

// A successful answer names the message; a gateway that gave up on the
// service, a time-out or a connection lost on the way may have posted it;
// anything else the service refused.
void replyEnded(DisClient* c, FlakeId nonce, int status, bool answered, const QByteArray& body,
    QNetworkReply::NetworkError error)
{
    DisPendingMsg* m = copyOf(c, nonce);
    // Cancelled, or its row came first.
    if (!m)
        return;
    const bool neverLeft = m->state == DisPendingMsg::Waiting;
    if (answered) {
        const FlakeId id = disSentMessageId(body);
        // The new message is newer than anything seen when it was sent; an
        // older id is some other message (a cached answer).
        if (!id.isNull() && (m->lowerBound.isNull() || id.value() > m->lowerBound.value())) {
            if (DisPendingSends::move(c, nonce, DisPendingMsg::Answered, id))
                DisPendingSends::retireStored(c);
            return;
        }
        if (!id.isNull()) {
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
                sessionTr("Message send answered with an older message %1; waiting for the message itself")
                    .arg(id.toString()));
        }
        answerLost(c, nonce);
        return;
    }
    const bool lost = status == 502 || status == 504 || (status == 0 && !neverLeft && !neverReachedTheService(error));
    if (lost)
        answerLost(c, nonce);
    else
        DisPendingSends::move(c, nonce, DisPendingMsg::Failed);
}

// Another copy's answer is known now: lost copies like it that waited for
// it are checked afresh.
void likeAnswerKnown(DisClient* c, FlakeId nonce)
{
    const DisPendingMsg* known = copyOf(c, nonce);
    if (!known)
        return;
    QVector<FlakeId> waiting;
    for (auto it = c->d->pendingMessages.begin(); it != c->d->pendingMessages.end(); ++it) {
        if (it.key() != nonce && it->state == DisPendingMsg::Checking && alike(*it, *known)) {
            it->checkAfterPage = c->d->newestPagesSent;
            it->checkFloor = -1;
            waiting.append(it.key());
        }
    }
    for (FlakeId w : qAsConst(waiting))
        askCheckPage(c, w);
}

qint64 coveredDownTo(qint64 oldest, int count)
{
    return count < DisClientImpl::HistoryPageSize || oldest <= 0 ? 0 : oldest;
}

} // namespace

bool DisPendingSends::move(DisClient* c, FlakeId nonce, DisPendingMsg::State to, FlakeId messageId)
{
    DisPendingMsg* m = copyOf(c, nonce);
    if (!m)
        return false;
    const bool wasAwaited = m->answerAwaited();
    if (!disPendingMove(m, to, messageId))
        return false;
    const bool answerKnown = wasAwaited && !m->answerAwaited();
    DisChanges changes;
    disAddChange(&changes, DisChange::MessageChanged, nonce, m->channelId, m->userId);
    Q_EMIT c->disChanges(changes);
    if (answerKnown)
        likeAnswerKnown(c, nonce);
    return true;
}

FlakeId DisPendingSends::lowerBoundNow(DisClient* c)
{
    quint64 newest = c->d->newestSeenBeforeReset;
    for (const char* sql : {"select max(id) from message", "select max(last_message_id) from guild_channel",
             "select max(last_message_id) from private_channel"}) {
        MoxStmt q(c->db, sql);
        if (q.step() && q.colIsNotNull(0) && !q.colFlake(0).isNull())
            newest = qMax(newest, q.colFlake(0).value());
    }
    return newest ? FlakeId(newest) : FlakeId();
}

void DisPendingSends::noteSeenBeforeReset(DisClient* c)
{
    const FlakeId seen = lowerBoundNow(c);
    if (!seen.isNull())
        c->d->newestSeenBeforeReset = seen.value();
}

void DisPendingSends::watchSend(DisClient* c, DisSession* s, FlakeId nonce, QNetworkReply* reply, bool multipart,
    const char* errorText)
{
    DisPendingMsg* m = copyOf(c, nonce);
    QPointer<DisClient> guard(c);
    DisClientPriv::SendRun& run = c->d->sendReplies[nonce];
    run.reply = reply;
    run.session = s;
    run.watch = QObject::connect(reply, &QNetworkReply::finished, reply, [reply, errorText, guard, nonce] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool answered = status >= 200 && status < 300 && !RestHelpers::failed(reply);
        QByteArray body;
        if (answered) {
            body = RestHelpers::takeBody(reply);
        } else {
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
                sessionTr(errorText).arg(RestHelpers::bodyForLog(reply), reply->errorString()));
        }
        if (!guard)
            return;
        guard->d->sendReplies.remove(nonce);
        replyEnded(guard, nonce, status, answered, body, reply->error());
    });
    if (!m)
        return;
    // Where the request starts: waiting in the host's queue, sending a
    // multipart body, or on its way as a whole. Set before the copy is
    // first told, so it is no move.
    auto* waiting = qobject_cast<DisQueuedReply*>(reply);
    m->state = waiting && waiting->isWaiting() ? DisPendingMsg::Waiting
        : multipart                            ? DisPendingMsg::Uploading
                                               : DisPendingMsg::Sent;
    if (m->state == DisPendingMsg::Waiting) {
        QObject::connect(waiting, &DisQueuedReply::handedOver, reply, [guard, nonce, multipart] {
            const DisPendingMsg* p = guard ? copyOf(guard, nonce) : nullptr;
            if (p && p->state == DisPendingMsg::Waiting)
                move(guard, nonce, multipart ? DisPendingMsg::Uploading : DisPendingMsg::Sent);
        });
    }
    if (!multipart)
        return;
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [guard, nonce](qint64 sent, qint64 total) {
        const DisPendingMsg* p = guard ? copyOf(guard, nonce) : nullptr;
        if (p && p->state == DisPendingMsg::Uploading && total > 0 && sent >= total)
            move(guard, nonce, DisPendingMsg::Sent);
    });
}

void DisPendingSends::retireStored(DisClient* c)
{
    QVector<std::pair<FlakeId, DisPendingMsg>> named;
    for (auto it = c->d->pendingMessages.constBegin(); it != c->d->pendingMessages.constEnd(); ++it) {
        if (it->state == DisPendingMsg::Answered)
            named.append({it.key(), *it});
    }
    MoxStmt row(c->db, "select 1 from message where id = :id and channel_id = :channel_id");
    for (const auto& p : qAsConst(named)) {
        row.bind(1, p.second.messageId);
        row.bind(2, p.second.channelId);
        const bool stored = row.step();
        row.reset();
        if (!stored || !c->d->pendingMessages.contains(p.first))
            continue;
        c->d->pendingMessages.remove(p.first);
        c->d->claimedRows.insert(p.second.messageId);
        announceRetired(c, p.first, p.second.messageId, p.second.channelId);
    }
    for (const auto& m : matchLostCopies(c)) {
        const auto it = c->d->pendingMessages.find(m.first);
        if (it == c->d->pendingMessages.end())
            continue;
        const FlakeId channel = it->channelId;
        c->d->pendingMessages.erase(it);
        c->d->claimedRows.insert(m.second);
        announceRetired(c, m.first, m.second, channel);
    }
}

FlakeId DisPendingSends::retireLostCopyByRow(DisClient* c, FlakeId row)
{
    const auto matched = matchLostCopies(c, row);
    if (matched.isEmpty())
        return FlakeId();
    c->d->pendingMessages.remove(matched.first().first);
    c->d->claimedRows.insert(row);
    return matched.first().first;
}

QVector<FlakeId> DisPendingSends::retireOfDeletedRows(DisClient* c, const DisChanges& changes, DisChanges* gone)
{
    QVector<FlakeId> nonces;
    for (const DisChange::Item& item : changes.items) {
        if (item.type != DisChange::MessageDeleted)
            continue;
        const FlakeId nonce = disRetirePendingById(&c->d->pendingMessages, item.id0, item.id1);
        if (nonce.isNull())
            continue;
        c->d->claimedRows.insert(item.id0);
        disAddChange(gone, DisChange::MessageDeleted, nonce, item.id1);
        nonces.append(nonce);
    }
    return nonces;
}

void DisPendingSends::pageLanded(DisClient* c, const DisQueuedChanFetch& fetch, qint64 oldest, int count)
{
    QVector<FlakeId> ask;
    QVector<FlakeId> failed;
    QVector<std::pair<FlakeId, FlakeId>> named;
    for (auto it = c->d->pendingMessages.begin(); it != c->d->pendingMessages.end(); ++it) {
        if (it->channelId != fetch.channel)
            continue;
        // Named by its answer, older than the newest page reaches: the page
        // that ends with it brings its row.
        if (it->state == DisPendingMsg::Answered && fetch.kind == DisQueuedChanFetch::MostRecent && oldest > 0
            && qint64(it->messageId.value()) < oldest)
            named.append({it.key(), it->messageId});
        if (it->state != DisPendingMsg::Checking)
            continue;
        if (fetch.kind == DisQueuedChanFetch::MostRecent) {
            // A page asked before the answer was given up says nothing of it.
            if (fetch.pageSerial <= it->checkAfterPage) {
                ask.append(it.key());
                continue;
            }
            it->checkFloor = coveredDownTo(oldest, count);
        } else if (it->checkFloor > 0 && fetch.message == FlakeId(quint64(it->checkFloor))) {
            it->checkFloor = coveredDownTo(oldest, count);
        } else {
            continue;
        }
        // Rows were matched as the page was stored. A like copy's row may
        // still be what was found: wait for its answer.
        if (likeAwaited(c, it.key(), *it))
            continue;
        const qint64 bound = it->lowerBound.isNull() ? 0 : qint64(it->lowerBound.value());
        if (it->checkFloor <= bound + 1)
            failed.append(it.key());
        else
            ask.append(it.key());
    }
    for (FlakeId n : qAsConst(failed))
        move(c, n, DisPendingMsg::Failed);
    for (FlakeId n : qAsConst(ask))
        askCheckPage(c, n);
    for (const auto& n : qAsConst(named)) {
        const DisPendingMsg* m = copyOf(c, n.first);
        if (DisSession* s = m ? checkSession(c, *m) : nullptr)
            s->queueFetchChannelHistoryEarlierThanMessage(fetch.channel, FlakeId(n.second.value() + 1));
    }
}

void DisPendingSends::pageRefused(DisClient* c, DisSession* s, const DisQueuedChanFetch& fetch)
{
    // Only a refusal through the sending account ends a check.
    QVector<FlakeId> failed;
    for (auto it = c->d->pendingMessages.constBegin(); it != c->d->pendingMessages.constEnd(); ++it) {
        if (it->state == DisPendingMsg::Checking && it->channelId == fetch.channel && it->userId == s->userId)
            failed.append(it.key());
    }
    for (FlakeId n : qAsConst(failed))
        move(c, n, DisPendingMsg::Failed);
    // Another account was refused: the check goes on through one that may.
    askAgain(c);
}

void DisPendingSends::afterStoreReset(DisClient* c)
{
    for (auto it = c->d->pendingMessages.begin(); it != c->d->pendingMessages.end(); ++it) {
        if (it->state == DisPendingMsg::Checking) {
            it->checkAfterPage = c->d->newestPagesSent;
            it->checkFloor = -1;
        }
    }
    askAgain(c);
}

void DisPendingSends::sessionEnded(DisClient* c, DisSession* s)
{
    QVector<FlakeId> mine;
    for (auto it = c->d->sendReplies.begin(); it != c->d->sendReplies.end();) {
        if (it->session && it->session != s) {
            ++it;
            continue;
        }
        // Its reply goes with the session, without a word: decided here. One
        // still waiting must not leave before the session is gone.
        QObject::disconnect(it->watch);
        const DisPendingMsg* m = copyOf(c, it.key());
        if (m && m->state == DisPendingMsg::Waiting && it->reply)
            it->reply->abort();
        mine.append(it.key());
        it = c->d->sendReplies.erase(it);
    }
    for (FlakeId nonce : qAsConst(mine)) {
        const DisPendingMsg* m = copyOf(c, nonce);
        if (!m)
            continue;
        if (m->state == DisPendingMsg::Waiting)
            move(c, nonce, DisPendingMsg::Failed);
        else if (m->answerAwaited())
            answerLost(c, nonce);
    }
    askAgain(c);
}

void DisPendingSends::askAgain(DisClient* c)
{
    // Copies named by an answer wait for their row: its echo may have come
    // while no session of the account was there, so the newest page asks.
    QVector<FlakeId> open;
    for (auto it = c->d->pendingMessages.constBegin(); it != c->d->pendingMessages.constEnd(); ++it) {
        if (it->state == DisPendingMsg::Checking || it->state == DisPendingMsg::Answered)
            open.append(it.key());
    }
    for (FlakeId n : qAsConst(open))
        askCheckPage(c, n);
}

void DisClient::retireStoredPendingMessages()
{
    DisPendingSends::retireStored(this);
}

bool DisClient::cancelPendingMessage(FlakeId nonce)
{
    const auto it = d->pendingMessages.find(nonce);
    if (it == d->pendingMessages.end() || !disPendingMayCancel(*it))
        return false;
    const FlakeId channel = it->channelId;
    d->pendingMessages.erase(it);
    // Nothing reached the service whole: it creates nothing.
    if (QNetworkReply* reply = d->sendReplies.take(nonce).reply.data())
        reply->abort();
    DisChanges changes;
    disAddChange(&changes, DisChange::MessageDeleted, nonce, channel);
    Q_EMIT disChanges(changes);
    return true;
}

FlakeId DisClient::resendPendingMessage(FlakeId nonce, QString* problem)
{
    const auto it = d->pendingMessages.find(nonce);
    if (it == d->pendingMessages.end() || !disPendingMayResend(*it))
        return FlakeId();
    const DisPendingMsg gone = *it;
    if (!findSessionForOwnUserId(gone.userId)) {
        if (problem)
            *problem = tr("The account that sent it is not connected.");
        return FlakeId();
    }
    if (!gone.uploadPath.isEmpty()) {
        QFile file(gone.uploadPath);
        if (!file.open(QIODevice::ReadOnly)) {
            if (problem)
                *problem = tr("The file %1 can no longer be read.").arg(gone.uploadPath);
            return FlakeId();
        }
    }
    d->pendingMessages.erase(it);
    DisChanges changes;
    disAddChange(&changes, DisChange::MessageDeleted, nonce, gone.channelId);
    Q_EMIT disChanges(changes);
    if (!gone.uploadPath.isEmpty())
        return sendMessageAndFileAsUser(gone.userId, gone.channelId, gone.content, gone.uploadPath);
    if (gone.isUpload()) {
        // The session added the suffix to the name it was given.
        QString name = gone.uploadName;
        name.chop(4);
        return sendMessageAndImageAsUser(gone.userId, gone.channelId, gone.content, name, gone.uploadBytes);
    }
    return sendMessageAsUser(gone.userId, gone.channelId, gone.content);
}

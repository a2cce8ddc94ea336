#include "discord/client/DisClient.h"
#include "discord/client/DisClientEmbed.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisDbEvents.h"
#include "discord/client/DisMessageSend.h"
#include "discord/client/DisRequest.h"
#include "discord/client/DisRestQueue.h"
#include "discord/client/DisSession.h"

#include "core/EvLogCore.h"
#include "core/MoxCappedBody.h"
#include "core/MoxSql.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DisSession", text);
}

QUrl messagesUrl(const DisRestTarget& t, FlakeId channelId)
{
    return t.url(QStringLiteral("/channels/%1/messages").arg(channelId.toString()));
}

// The newest message id the store holds for the channel: its newest row, or
// the newest id its channel row names, whichever is greater.
FlakeId storeNewestOf(DisClient* c, FlakeId channelId)
{
    quint64 newest = 0;
    for (const char* sql :
        {"select max(id) from message where channel_id = ?", "select last_message_id from guild_channel where id = ?",
            "select last_message_id from private_channel where id = ?"}) {
        MoxStmt q(c->db, sql);
        q.bind(1, channelId);
        if (q.step() && q.colIsNotNull(0) && !q.colFlake(0).isNull())
            newest = qMax(newest, q.colFlake(0).value());
    }
    return newest ? FlakeId(newest) : FlakeId();
}

// The answer never came: the message may have been posted. The channel's
// newest page, asked from now on, decides; until it has landed the copy
// offers nothing.
void checkLostSend(DisClient* c, FlakeId nonce)
{
    auto it = c->d->pendingMessages.find(nonce);
    if (it == c->d->pendingMessages.end())
        return;
    it->answerLost = true;
    it->checkAfterPage = c->d->newestPagesSent;
    const FlakeId channel = it->channelId;
    it->stage = DisPendingMsg::Checking;
    c->fetchRecentHistoryForChannel(channel);
    // Refused the channel, or holding it: no page comes to decide.
    const DisSession* s = c->historySessionForChannel(channel);
    if (s && !s->refusedHistory.contains(channel) && !s->historyOnHold.contains(channel))
        return;
    it = c->d->pendingMessages.find(nonce);
    if (it == c->d->pendingMessages.end())
        return;
    it->stage = DisPendingMsg::OnItsWay;
    it->failed = true;
}

// An error without an answer from the service: whether the request surely
// never reached it.
bool neverReachedTheService(QNetworkReply::NetworkError e)
{
    return e == QNetworkReply::ConnectionRefusedError || e == QNetworkReply::HostNotFoundError;
}

// Failed sends are logged. A refusal or a failure the service answered
// marks the pending entry failed, for the views' Cancel and Resend; an
// answer that never came is checked against the channel's newest page. A
// successful answer names the message: the entry keeps its id and goes once
// a row with that id is stored, by whichever path (the gateway's echo
// belongs to a session that may have ended meanwhile).
void watchSendReply(QNetworkReply* reply, const char* text, DisClient* client, FlakeId nonce)
{
    QPointer<DisClient> guard(client);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, text, guard, nonce] {
        reply->deleteLater();
        if (guard)
            guard->d->sendReplies.remove(nonce);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool answered = status >= 200 && status < 300;
        QByteArray body;
        if (answered && !RestHelpers::failed(reply)) {
            body = RestHelpers::takeBody(reply);
        } else {
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
                tr(text).arg(RestHelpers::bodyForLog(reply), reply->errorString()));
        }
        if (!guard)
            return;
        auto& pending = guard->pendingMessages_hack();
        auto it = pending.find(nonce);
        // Cancelled, or its row came first.
        if (it == pending.end())
            return;
        const bool neverLeft = it->stage == DisPendingMsg::Waiting;
        it->stage = DisPendingMsg::OnItsWay;
        if (answered) {
            const FlakeId id = disSentMessageId(body);
            // The new message is newer than anything stored when it was
            // sent; an older id is some other message (a cached answer).
            if (!id.isNull() && (it->storeNewest.isNull() || id.value() > it->storeNewest.value())) {
                it->messageId = id;
                guard->retireStoredPendingMessages();
                return;
            }
            if (!id.isNull()) {
                EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
                    tr("Message send answered with an older message %1; waiting for the message itself")
                        .arg(id.toString()));
            }
            checkLostSend(guard, nonce);
            return;
        }
        // A gateway that gave up on the service, a time-out or a connection
        // lost on the way: the service may have posted it.
        const bool lost = status == 502 || status == 504
            || (status == 0 && !neverLeft && !neverReachedTheService(reply->error()));
        if (lost) {
            checkLostSend(guard, nonce);
            return;
        }
        it->failed = true;
    });
}

// Where the request is: waiting in the host's queue, sending an upload's
// body, or on its way as a whole.
void trackSend(DisClient* c, FlakeId nonce, QNetworkReply* reply, bool upload)
{
    auto it = c->d->pendingMessages.find(nonce);
    if (it == c->d->pendingMessages.end())
        return;
    c->d->sendReplies.insert(nonce, reply);
    QPointer<DisClient> guard(c);
    const auto stageOf = [guard, nonce]() -> DisPendingMsg* {
        if (!guard)
            return nullptr;
        auto found = guard->d->pendingMessages.find(nonce);
        return found == guard->d->pendingMessages.end() ? nullptr : &*found;
    };
    auto* waiting = qobject_cast<DisQueuedReply*>(reply);
    it->stage = waiting && waiting->isWaiting() ? DisPendingMsg::Waiting
        : upload                                ? DisPendingMsg::Uploading
                                                : DisPendingMsg::OnItsWay;
    if (it->stage == DisPendingMsg::Waiting) {
        QObject::connect(waiting, &DisQueuedReply::handedOver, reply, [stageOf, upload] {
            DisPendingMsg* p = stageOf();
            if (p && p->stage == DisPendingMsg::Waiting)
                p->stage = upload ? DisPendingMsg::Uploading : DisPendingMsg::OnItsWay;
        });
    }
    if (!upload)
        return;
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [stageOf](qint64 sent, qint64 total) {
        DisPendingMsg* p = stageOf();
        if (p && p->stage == DisPendingMsg::Uploading && total > 0 && sent >= total)
            p->stage = DisPendingMsg::OnItsWay;
    });
}

// The pending entry under the nonce and the change that shows it at once.
qint64 recordPending(DisSession* s, DisClient* client, FlakeId nonce, FlakeId channelId, const QString& text,
    QNetworkReply* reply, const DisPendingMsg& extra = DisPendingMsg())
{
    const FlakeId newest = storeNewestOf(client, channelId);
    const DisChanges changes = disRecordPendingSend(&client->pendingMessages_hack(), nonce, s->userId, channelId,
        QDateTime::currentMSecsSinceEpoch(), text);
    DisPendingMsg& entry = client->d->pendingMessages[nonce];
    entry.storeNewest = newest;
    entry.uploadPath = extra.uploadPath;
    entry.uploadBytes = extra.uploadBytes;
    entry.uploadName = extra.uploadName;
    entry.embed = extra.embed;
    // An embed is a multipart body too, with its images.
    trackSend(client, nonce, reply, entry.isUpload() || entry.embed);
    Q_EMIT client->disChanges(changes);
    return qint64(nonce.value());
}

// `body` is the file's bytes, or null with `device` an open file to stream.
qint64 sendWithFile(DisSession* s, FlakeId channelId, const QString& text, const QString& fileName,
    const QByteArray& contentType, const QByteArray& bytes, QIODevice* device, const QString& filePath)
{
    DisClient* client = s->client();
    if (!client) {
        delete device;
        return qint64(FlakeId().value());
    }
    const FlakeId nonce = disMakeNonce(QDateTime::currentMSecsSinceEpoch(), &client->d->lastNonceMs);
    QHttpMultiPart* multi = device ? disMessageMultipart(text, nonce, fileName, contentType, device)
                                   : disMessageMultipart(text, nonce, fileName, contentType, bytes);
    const DisRestTarget t = s->restTarget();
    const QUrl url = messagesUrl(t, channelId);
    QNetworkRequest req(url);
    // Uploads always carry the header, an empty one for an empty token.
    // A null value would drop the header.
    req.setRawHeader("Authorization", t.token.isEmpty() ? QByteArray("") : t.token.toUtf8());
    req.setRawHeader("User-Agent", RestHelpers::userAgent());
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
        QCoreApplication::translate("DisClient", "%1 to Discord API at %2")
            .arg(QStringLiteral("POST"), url.toString()));
    MoxCappedBody::prepare(&req);
    QNetworkReply* reply = RestHelpers::watch(t.nam->post(req, multi));
    multi->setParent(reply);
    watchSendReply(reply, QT_TRANSLATE_NOOP("DisSession", "File upload error: %1 --- %2"), client, nonce);
    // Kept so that Resend sends the same upload again.
    DisPendingMsg upload;
    upload.uploadPath = filePath;
    upload.uploadBytes = device ? QByteArray() : bytes;
    upload.uploadName = fileName;
    return recordPending(s, client, nonce, channelId, text, reply, upload);
}

}

void DisSession::createDirectMessage(FlakeId recipientId)
{
    // The path names the own user; before READY there is none to name.
    if (userId.isNull())
        return;
    QJsonObject body;
    body.insert(QStringLiteral("recipient_id"), recipientId.toString());
    const DisRestTarget t = restTarget();
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
        tr("Creating DM channel for user %1").arg(recipientId.toString()));
    RestHelpers::postJson_andForget(t, t.url(QStringLiteral("/users/%1/channels").arg(userId.toString())), body);
}

qint64 DisSession::sendChannelMessage(FlakeId channelId, const QString& text)
{
    DisClient* c = client();
    if (!c)
        return qint64(FlakeId().value());
    if (typingTimer && typingTimer->isActive())
        typingTimer->stop();
    const FlakeId nonce = disMakeNonce(QDateTime::currentMSecsSinceEpoch(), &c->d->lastNonceMs);
    const QByteArray body = disMessageJsonBody(text, nonce);
    const DisRestTarget t = restTarget();
    const QUrl url = messagesUrl(t, channelId);
    QNetworkRequest req = RestHelpers::makeRequest(url, t.token, true);
    req.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    RestHelpers::logRequest("POST", url);
    auto* device = new DisSendOnceBody(body);
    QNetworkReply* reply = RestHelpers::watch(t.nam->post(req, device));
    device->setParent(reply);
    watchSendReply(reply, QT_TRANSLATE_NOOP("DisSession", "Message send error: %1 --- %2"), c, nonce);
    return recordPending(this, c, nonce, channelId, text, reply);
}

qint64 DisSession::sendChannelMessageAndFile(FlakeId channelId, const QString& text, const QString& filePath)
{
    // Streamed from the open file while the request is written: a large
    // upload is never held in memory nor read on the GUI thread at once.
    auto* file = new QFile(filePath);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return qint64(FlakeId().value());
    }
    const QString fileName = QFileInfo(filePath).fileName();
    const QByteArray contentType = disUploadContentType(fileName);
    return sendWithFile(this, channelId, text, fileName, contentType, QByteArray(), file, filePath);
}

qint64 DisSession::sendChannelMessageAndImage(FlakeId channelId, const QString& text, const QByteArray& png,
    const QString& name)
{
    if (png.isEmpty())
        return qint64(FlakeId().value());
    return sendWithFile(this, channelId, text, name + QStringLiteral(".png"), QByteArrayLiteral("image/png"), png,
        nullptr, QString());
}

FlakeId DisSession::sendEmbedMessage(FlakeId channelId, QString content, const DisEmbedCreation& embed)
{
    DisClient* c = client();
    if (!c)
        return FlakeId();
    const FlakeId nonce = disMakeNonce(QDateTime::currentMSecsSinceEpoch(), &c->d->lastNonceMs);
    QNetworkReply* reply = DisEmbedOps::postEmbedMessage(restTarget(), channelId, nonce, content, embed);
    watchSendReply(reply, QT_TRANSLATE_NOOP("DisSession", "Embed create error: %1 --- %2"), c, nonce);
    DisPendingMsg extra;
    extra.embed = true;
    recordPending(this, c, nonce, channelId, tr("[message embed...]"), reply, extra);
    return nonce;
}

void DisClient::createPrivateMessage(FlakeId ownUserId, FlakeId recipientId)
{
    if (DisSession* s = findSessionForOwnUserId(ownUserId))
        s->createDirectMessage(recipientId);
}

FlakeId DisClient::sendMessageAsUser(FlakeId userId, FlakeId channelId, const QString& text)
{
    DisSession* s = findSessionForOwnUserId(userId);
    return s ? FlakeId(quint64(s->sendChannelMessage(channelId, text))) : FlakeId();
}

FlakeId DisClient::sendMessageAndFileAsUser(FlakeId userId, FlakeId channelId, const QString& text,
    const QString& filePath)
{
    DisSession* s = findSessionForOwnUserId(userId);
    return s ? FlakeId(quint64(s->sendChannelMessageAndFile(channelId, text, filePath))) : FlakeId();
}

FlakeId DisClient::sendMessageAndImageAsUser(FlakeId userId, FlakeId channelId, const QString& text,
    const QString& name, const QByteArray& png)
{
    DisSession* s = findSessionForOwnUserId(userId);
    return s ? FlakeId(quint64(s->sendChannelMessageAndImage(channelId, text, png, name))) : FlakeId();
}

namespace {

// Whether the stored message carries an attachment of that file name.
bool hasAttachmentNamed(sqlite3* db, FlakeId message, const QString& name)
{
    MoxStmt files(db, "select filename from message_file_attachment where message_id = ?");
    files.bind(1, message);
    while (files.step()) {
        if (files.colString(0) == name)
            return true;
    }
    // Images keep their address only, which ends in the file name.
    MoxStmt images(db, "select url from message_image_attachment where message_id = ?");
    images.bind(1, message);
    const QString tail = QLatin1Char('/') + name;
    while (images.step()) {
        if (QUrl(images.colString(0)).path().endsWith(tail))
            return true;
    }
    return false;
}

// The copies whose answer never came, each with the stored row that is its
// message: by the sending account, in its channel, newer than what the store
// held when it was made, with its text (and its file, for an upload). One row
// for one copy, oldest copy first; rows that retired a copy already, or that
// an answer named, belong to theirs. With `onlyRow`, that row alone is tried.
QVector<std::pair<FlakeId, FlakeId>> matchLostCopies(DisClient* c, FlakeId onlyRow = FlakeId())
{
    QVector<std::pair<FlakeId, FlakeId>> out;
    const auto& pending = c->d->pendingMessages;
    QSet<FlakeId> taken = c->d->claimedRows;
    bool any = false;
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
        if (!it->messageId.isNull())
            taken.insert(it->messageId);
        any = any || (it->answerLost && it->messageId.isNull());
    }
    if (!any)
        return out;
    MoxStmt rows(c->db,
        "select id, content from message where channel_id = ?1 and author_id = ?2 and id > ?3"
        " and (?4 = 0 or id = ?4) order by id");
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
        if (!it->answerLost || !it->messageId.isNull())
            continue;
        rows.bind(1, it->channelId);
        rows.bind(2, it->userId);
        rows.bind(3, qint64(it->storeNewest.isNull() ? 0 : it->storeNewest.value()));
        rows.bind(4, qint64(onlyRow.isNull() ? 0 : onlyRow.value()));
        while (rows.step()) {
            const FlakeId row = rows.colFlake(0);
            if (taken.contains(row) || rows.colString(1).trimmed() != it->content.trimmed())
                continue;
            if (it->isUpload() && !hasAttachmentNamed(c->db, row, it->uploadName))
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

}

void DisClient::retireStoredPendingMessages()
{
    QVector<std::pair<FlakeId, DisPendingMsg>> named;
    for (auto it = d->pendingMessages.constBegin(); it != d->pendingMessages.constEnd(); ++it) {
        if (!it->messageId.isNull())
            named.append({it.key(), *it});
    }
    MoxStmt row(db, "select 1 from message where id = :id and channel_id = :channel_id");
    for (const auto& p : qAsConst(named)) {
        row.bind(1, p.second.messageId);
        row.bind(2, p.second.channelId);
        const bool stored = row.step();
        row.reset();
        if (!stored || !d->pendingMessages.contains(p.first))
            continue;
        d->pendingMessages.remove(p.first);
        d->claimedRows.insert(p.second.messageId);
        announceRetired(this, p.first, p.second.messageId, p.second.channelId);
    }
    for (const auto& m : matchLostCopies(this)) {
        const auto it = d->pendingMessages.find(m.first);
        if (it == d->pendingMessages.end())
            continue;
        const FlakeId channel = it->channelId;
        d->pendingMessages.erase(it);
        d->claimedRows.insert(m.second);
        announceRetired(this, m.first, m.second, channel);
    }
}

FlakeId DisClientImpl::retireLostCopyByRow(DisClient* c, FlakeId row)
{
    const auto matched = matchLostCopies(c, row);
    if (matched.isEmpty())
        return FlakeId();
    c->d->pendingMessages.remove(matched.first().first);
    c->d->claimedRows.insert(row);
    return matched.first().first;
}

void DisClientImpl::newestPageEnded(DisClient* c, FlakeId channel, quint64 pageSerial, bool stored)
{
    bool askAgain = false;
    for (auto it = c->d->pendingMessages.begin(); it != c->d->pendingMessages.end(); ++it) {
        if (it->stage != DisPendingMsg::Checking || it->channelId != channel)
            continue;
        // A page asked before the answer was given up says nothing of it.
        if (stored && pageSerial <= it->checkAfterPage) {
            askAgain = true;
            continue;
        }
        // Stored rows were matched as the page was announced: none is its
        // message, or the page failed. Only now may it be sent again.
        it->stage = DisPendingMsg::OnItsWay;
        it->failed = true;
    }
    if (askAgain)
        c->fetchRecentHistoryForChannel(channel);
}

void DisClientImpl::pendingAfterStoreReset(DisClient* c)
{
    QSet<FlakeId> channels;
    for (auto it = c->d->pendingMessages.begin(); it != c->d->pendingMessages.end(); ++it) {
        if (it->stage == DisPendingMsg::Checking) {
            it->checkAfterPage = c->d->newestPagesSent;
            channels.insert(it->channelId);
        }
    }
    for (FlakeId channel : qAsConst(channels))
        c->fetchRecentHistoryForChannel(channel);
}

QVector<FlakeId> DisClientImpl::retirePendingOfDeletedRows(DisClient* c, const DisChanges& changes, DisChanges* gone)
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

bool DisClient::cancelPendingMessage(FlakeId nonce)
{
    const auto it = d->pendingMessages.find(nonce);
    if (it == d->pendingMessages.end() || !disPendingMayCancel(*it))
        return false;
    const FlakeId channel = it->channelId;
    d->pendingMessages.erase(it);
    // Nothing reached the service whole: it creates nothing.
    if (QNetworkReply* reply = d->sendReplies.take(nonce).data())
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

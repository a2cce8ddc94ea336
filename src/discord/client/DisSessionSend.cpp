#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisDbEvents.h"
#include "discord/client/DisMessageSend.h"
#include "discord/client/DisRequest.h"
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

// Failed sends are logged; the pending entry stays, marked failed, for the
// views' Cancel and Resend. A successful answer names the message: the entry
// keeps its id and goes once a row with that id is stored, by whichever path
// (the gateway's echo belongs to a session that may have ended meanwhile).
void watchSendReply(QNetworkReply* reply, const char* text, DisClient* client, FlakeId nonce)
{
    QPointer<DisClient> guard(client);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, text, guard, nonce] {
        if (RestHelpers::failed(reply)) {
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
                tr(text).arg(RestHelpers::bodyForLog(reply), reply->errorString()));
            if (guard) {
                auto& pending = guard->pendingMessages_hack();
                auto it = pending.find(nonce);
                if (it != pending.end())
                    it->failed = true;
            }
        } else if (guard) {
            const FlakeId id = disSentMessageId(RestHelpers::takeBody(reply));
            auto& pending = guard->pendingMessages_hack();
            auto it = pending.find(nonce);
            if (it != pending.end() && !id.isNull()) {
                it->messageId = id;
                guard->retireStoredPendingMessages();
            }
        }
        reply->deleteLater();
    });
}

// The pending entry under the nonce and the change that shows it at once.
qint64 recordPending(DisSession* s, DisClient* client, FlakeId nonce, FlakeId channelId, const QString& text)
{
    const DisChanges changes = disRecordPendingSend(&client->pendingMessages_hack(), nonce, s->userId, channelId,
        QDateTime::currentMSecsSinceEpoch(), text);
    Q_EMIT client->disChanges(changes);
    return qint64(nonce.value());
}

// `body` is the file's bytes, or null with `device` an open file to stream.
qint64 sendWithFile(DisSession* s, FlakeId channelId, const QString& text, const QString& fileName,
    const QByteArray& contentType, const QByteArray& bytes, QIODevice* device = nullptr)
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
    return recordPending(s, client, nonce, channelId, text);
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
    QNetworkReply* reply = RestHelpers::send(t, "POST", messagesUrl(t, channelId), RestHelpers::AuthWhenToken, true,
        &body);
    watchSendReply(reply, QT_TRANSLATE_NOOP("DisSession", "Message send error: %1 --- %2"), c, nonce);
    return recordPending(this, c, nonce, channelId, text);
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
    return sendWithFile(this, channelId, text, fileName, contentType, QByteArray(), file);
}

qint64 DisSession::sendChannelMessageAndImage(FlakeId channelId, const QString& text, const QByteArray& png,
    const QString& name)
{
    if (png.isEmpty())
        return qint64(FlakeId().value());
    return sendWithFile(this, channelId, text, name + QStringLiteral(".png"), QByteArrayLiteral("image/png"), png);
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

void DisClient::retireStoredPendingMessages()
{
    QVector<std::pair<FlakeId, DisPendingMsg>> named;
    for (auto it = d->pendingMessages.constBegin(); it != d->pendingMessages.constEnd(); ++it) {
        if (!it->messageId.isNull())
            named.append({it.key(), *it});
    }
    if (named.isEmpty())
        return;
    MoxStmt row(db, "select author_id from message where id = :id and channel_id = :channel_id");
    for (const auto& p : qAsConst(named)) {
        row.bind(1, p.second.messageId);
        row.bind(2, p.second.channelId);
        const bool stored = row.step();
        const FlakeId author = stored ? row.colFlake(0) : FlakeId();
        row.reset();
        if (!stored || !d->pendingMessages.contains(p.first))
            continue;
        // Told as the gateway's echo is: the copy first goes, then the row comes.
        d->pendingMessages.remove(p.first);
        Q_EMIT messageCreated(p.second.messageId, p.second.channelId, author, p.first);
        DisChanges changes;
        disAddChange(&changes, DisChange::MessageCreated, p.second.messageId, p.second.channelId, author);
        Q_EMIT disChanges(changes);
    }
}

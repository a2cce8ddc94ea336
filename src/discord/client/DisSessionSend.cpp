/*
 * Sends a session's messages, uploads and embeds, and asks for new direct-message channels. Each
 * send makes a nonce, wraps its HTTP request in a launch closure and gives both to recordPending,
 * which stores the waiting copy and queues the closure. The request itself is therefore built only
 * when the send line launches it, and the closures hold the session weakly because it may be gone
 * by then. The DisClient methods at the end find the session by its own user id and forward to it.
 * A null id, or its value as a qint64, means that nothing was queued.
 */
#include "discord/client/DisClient.h"
#include "discord/client/DisClientEmbed.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisDbEvents.h"
#include "discord/client/DisMessageSend.h"
#include "discord/client/DisPendingSends.h"
#include "discord/client/DisRequest.h"
#include "discord/client/DisRestQueue.h"
#include "discord/client/DisSendLine.h"
#include "discord/client/DisSession.h"

#include "core/EvLogCore.h"
#include "core/MoxCappedBody.h"
#include "core/MoxSql.h"

#include <QtCore/QBuffer>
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

QUrl messagesUrl(const DisRestTarget& t, FlakeId channelId)
{
    return t.url(QStringLiteral("/channels/%1/messages").arg(channelId.toString()));
}

// The copy under the nonce, shown at once as waiting, and its request in
// the channel's line: `launch` makes it once the sends before it are
// answered.
qint64 recordPending(DisSession* s, DisClient* client, FlakeId nonce, FlakeId channelId, const QString& text,
    std::function<QNetworkReply*()> launch, const char* errorText, const DisPendingMsg& extra = DisPendingMsg())
{
    // The caller's extra brings what differs between kinds of send, such as the upload's bytes and
    // size or the embed flag. The fields set below are common to them all and overwrite whatever
    // extra held there.
    DisPendingMsg entry = extra;
    entry.userId = s->userId;
    entry.channelId = channelId;
    entry.created = QDateTime::currentMSecsSinceEpoch();
    entry.content = text;
    // This takes the entry by pointer, so it has to run before record is given the entry.
    DisPendingSends::noteLowerBound(client, &entry);
    const DisChanges changes = DisPendingSends::record(client, nonce, entry);
    // An embed is a multipart body too, with its images.
    DisSendLine::enqueue(client, s, nonce, std::move(launch), entry.isUpload() || entry.embed, errorText);
    // Emitted last, so a listener that reacts at once finds the copy recorded and its request
    // already in the line.
    Q_EMIT client->disChanges(changes);
    // The cast to signed keeps all 64 bits; the AsUser methods cast back to quint64 and get the
    // same nonce.
    return qint64(nonce.value());
}

// The upload's request: `bytes`, or the file at `filePath` streamed from
// disk while the request is written, so that a large upload is never held
// in memory nor read on the GUI thread at once. Null when the session or the
// file is gone.
QNetworkReply* postWithFile(DisSession* s, FlakeId channelId, const QString& text, FlakeId nonce,
    const QString& fileName, const QByteArray& contentType, const QByteArray& bytes, const QString& filePath)
{
    if (!s)
        return nullptr;
    QHttpMultiPart* multi = nullptr;
    if (!filePath.isEmpty()) {
        // On the heap because the request reads from the file long after this function has
        // returned. If opening fails nothing else owns it yet, so it is deleted by hand.
        auto* file = new QFile(filePath);
        if (!file->open(QIODevice::ReadOnly)) {
            delete file;
            return nullptr;
        }
        multi = disMessageMultipart(text, nonce, fileName, contentType, file);
    } else {
        multi = disMessageMultipart(text, nonce, fileName, contentType, bytes);
    }
    // Asked for at launch and not when the send was queued, so a send that waited in the line uses
    // the target the session has now.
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
    // Has to come before the post, which works from the request as it stands at that moment.
    MoxCappedBody::prepare(&req);
    QNetworkReply* reply = RestHelpers::watch(t.nam->post(req, multi));
    // The multipart must live as long as the reply reads from it, and post does not take it over.
    // As the reply's child it is deleted along with it.
    multi->setParent(reply);
    return reply;
}

// `bytes` is the image's bytes, or null with `filePath` a readable file.
qint64 sendWithFile(DisSession* s, FlakeId channelId, const QString& text, const QString& fileName,
    const QByteArray& contentType, const QByteArray& bytes, const QString& filePath)
{
    DisClient* client = s->client();
    if (!client)
        return qint64(FlakeId().value());
    // Kept so that Resend sends the same upload again, and so that a stored
    // row can be told to carry it whatever name the service gave it.
    DisPendingMsg upload;
    upload.uploadPath = filePath;
    // Only one source is kept. A file send keeps its path and no bytes, and an image send keeps
    // its bytes and an empty path; postWithFile picks its branch by whether the path is empty.
    upload.uploadBytes = filePath.isEmpty() ? bytes : QByteArray();
    upload.uploadName = fileName;
    if (!filePath.isEmpty()) {
        // Opened here only to measure it, and closed at the end of this block. An unreadable file
        // ends the send before a nonce or a waiting copy exists. postWithFile opens the path again
        // at launch, so a file removed in between fails there instead.
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly))
            return qint64(FlakeId().value());
        upload.uploadSize = file.size();
        disImageSize(&file, &upload.imageWidth, &upload.imageHeight);
    } else {
        upload.uploadSize = bytes.size();
        // The buffer lets disImageSize read the bytes through the same device interface as a file.
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        disImageSize(&buffer, &upload.imageWidth, &upload.imageHeight);
    }
    // The last nonce's time is kept in the client, not in the session, so sends from different
    // sessions of one client share it.
    const FlakeId nonce = disMakeNonce(QDateTime::currentMSecsSinceEpoch(), &client->d->lastNonceMs);
    // The closure can outlive the session. The QPointer turns null when the session is destroyed,
    // and postWithFile then returns null instead of using a dangling pointer.
    QPointer<DisSession> session(s);
    auto launch = [session, channelId, text, nonce, fileName, contentType, bytes = upload.uploadBytes, filePath] {
        return postWithFile(session, channelId, text, nonce, fileName, contentType, bytes, filePath);
    };
    // The macro only marks the text for translation and passes the literal on, so the pointer
    // stays valid however long the send waits.
    return recordPending(s, client, nonce, channelId, text, launch,
        QT_TRANSLATE_NOOP("DisSession", "File upload error: %1 --- %2"), upload);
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
    // Unlike a message, this request gets no nonce, no waiting copy and no place in the send line,
    // and its answer is not used here.
    RestHelpers::postJson_andForget(t, t.url(QStringLiteral("/users/%1/channels").arg(userId.toString())), body);
}

qint64 DisSession::sendChannelMessage(FlakeId channelId, const QString& text)
{
    DisClient* c = client();
    if (!c)
        return qint64(FlakeId().value());
    // Stopped before the message is queued, so a running typing timer does not fire for text that
    // is already being sent.
    if (typingTimer && typingTimer->isActive())
        typingTimer->stop();
    const FlakeId nonce = disMakeNonce(QDateTime::currentMSecsSinceEpoch(), &c->d->lastNonceMs);
    // Built once, with the nonce inside, so what is launched later is exactly the text and nonce
    // recorded now.
    const QByteArray body = disMessageJsonBody(text, nonce);
    QPointer<DisSession> session(this);
    auto launch = [session, channelId, body]() -> QNetworkReply* {
        if (!session)
            return nullptr;
        const DisRestTarget t = session->restTarget();
        const QUrl url = messagesUrl(t, channelId);
        QNetworkRequest req = RestHelpers::makeRequest(url, t.token, true);
        // The body is handed over as a device, so its length is stated from the bytes it was made
        // from.
        req.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        RestHelpers::logRequest("POST", url);
        auto* device = new DisSendOnceBody(body);
        QNetworkReply* reply = RestHelpers::watch(t.nam->post(req, device));
        // The device has to stay alive while the request reads it; as the reply's child it goes
        // when the reply goes.
        device->setParent(reply);
        return reply;
    };
    return recordPending(this, c, nonce, channelId, text, launch,
        QT_TRANSLATE_NOOP("DisSession", "Message send error: %1 --- %2"));
}

qint64 DisSession::sendChannelMessageAndFile(FlakeId channelId, const QString& text, const QString& filePath)
{
    const QString fileName = QFileInfo(filePath).fileName();
    // The type is chosen from the file name alone; the file's content is not looked at here.
    const QByteArray contentType = disUploadContentType(fileName);
    return sendWithFile(this, channelId, text, fileName, contentType, QByteArray(), filePath);
}

qint64 DisSession::sendChannelMessageAndImage(FlakeId channelId, const QString& text, const QByteArray& png,
    const QString& name)
{
    // This path has no file to fall back on, and sendWithFile needs either bytes or a path, so an
    // empty image stops here.
    if (png.isEmpty())
        return qint64(FlakeId().value());
    // The suffix is added whatever the name holds: "cat" is sent as "cat.png".
    return sendWithFile(this, channelId, text, name + QStringLiteral(".png"), QByteArrayLiteral("image/png"), png,
        QString());
}

FlakeId DisSession::sendEmbedMessage(FlakeId channelId, QString content, const DisEmbedCreation& embed)
{
    DisClient* c = client();
    if (!c)
        return FlakeId();
    const FlakeId nonce = disMakeNonce(QDateTime::currentMSecsSinceEpoch(), &c->d->lastNonceMs);
    QPointer<DisSession> session(this);
    auto launch = [session, channelId, nonce, content, embed]() -> QNetworkReply* {
        return session ? DisEmbedOps::postEmbedMessage(session->restTarget(), channelId, nonce, content, embed)
                       : nullptr;
    };
    DisPendingMsg extra;
    // With this flag recordPending queues the send as a multipart body although there is no upload
    // in the entry.
    extra.embed = true;
    // The waiting copy shows a placeholder, while the real content and embed travel in the
    // closure. The returned number is dropped because the nonce is at hand in its own type.
    recordPending(this, c, nonce, channelId, tr("[message embed...]"), launch,
        QT_TRANSLATE_NOOP("DisSession", "Embed create error: %1 --- %2"), extra);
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
    // A send that failed early returns the null id's value, which converts back to a null id, so
    // callers see the same result as when no session matches.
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

#include "discord/client/DisClientMsgOps.h"

#include "core/EvLogCore.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtNetwork/QNetworkReply>

using namespace RestHelpers;

namespace {

QString msgPath(FlakeId channelId, FlakeId messageId)
{
    return QStringLiteral("/channels/%1/messages/%2").arg(channelId.toString(), messageId.toString());
}

QUrl reactionUrl(const DisRestTarget& t, FlakeId channelId, FlakeId messageId, FlakeId emojiId, const QString& name)
{
    return t.url(msgPath(channelId, messageId) + QStringLiteral("/reactions/")
        + DisMsgOps::reactionSegment(emojiId, name) + QStringLiteral("/@me"));
}

void logFailure(QNetworkReply* r, const char* text)
{
    if (r->error() == QNetworkReply::NoError)
        return;
    const QString body = bodyForLog(r);
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
        QCoreApplication::translate("DisClient", text).arg(body, r->errorString()));
}

} // namespace

namespace DisMsgOps {

QString reactionSegment(FlakeId emojiId, const QString& emojiName)
{
    const QString name = pathSegment(emojiName);
    if (emojiId.isNull())
        return name;
    return name + QStringLiteral("%3A") + emojiId.toString();
}

void editMessage(const DisRestTarget& t, FlakeId channelId, FlakeId messageId, const QString& text)
{
    QJsonObject o;
    o.insert(QStringLiteral("content"), text);
    patchJson_crap(t, t.url(msgPath(channelId, messageId)), o);
}

void deleteMessage(const DisRestTarget& t, FlakeId channelId, FlakeId messageId)
{
    QNetworkReply* r = send(t, "DELETE", t.url(msgPath(channelId, messageId)), AuthAlways, false, nullptr);
    QObject::connect(r, &QNetworkReply::finished, r, [r] {
        logFailure(r, QT_TRANSLATE_NOOP("DisClient", "Message delete error: %1 --- %2"));
        r->deleteLater();
    });
}

void addEmojiReaction(const DisRestTarget& t, FlakeId channelId, FlakeId messageId, FlakeId emojiId,
    const QString& emojiName)
{
    const QByteArray empty;
    releaseWhenFinished(
        send(t, "PUT", reactionUrl(t, channelId, messageId, emojiId, emojiName), AuthWhenToken, true, &empty));
}

void deleteEmojiReaction(const DisRestTarget& t, FlakeId channelId, FlakeId messageId, FlakeId emojiId,
    const QString& emojiName)
{
    releaseWhenFinished(
        send(t, "DELETE", reactionUrl(t, channelId, messageId, emojiId, emojiName), AuthWhenToken, true, nullptr));
}

void addPinnedMessage(const DisRestTarget& t, FlakeId channelId, FlakeId messageId)
{
    putNothing_andForget(t,
        t.url(QStringLiteral("/channels/%1/pins/%2").arg(channelId.toString(), messageId.toString())));
}

void removePinnedMessage(const DisRestTarget& t, FlakeId channelId, FlakeId messageId)
{
    deleteAtUrl_andForget(t,
        t.url(QStringLiteral("/channels/%1/pins/%2").arg(channelId.toString(), messageId.toString())));
}

void sendGuildReadAck(const DisRestTarget& t, FlakeId guildId)
{
    const QUrl url = t.url(QStringLiteral("/guilds/%1/ack").arg(guildId.toString()));
    QNetworkRequest req = makeRequest(url, t.token, false, AuthAlways);
    req.setRawHeader("content-length", "0");
    logRequest("POST", url);
    QNetworkReply* r = watch(t.nam->sendCustomRequest(req, "POST"));
    QObject::connect(r, &QNetworkReply::finished, r, [r] {
        logFailure(r, QT_TRANSLATE_NOOP("DisClient", "Guild ack error: %1 --- %2"));
        r->deleteLater();
    });
}

} // namespace DisMsgOps

namespace DisMsgOps {

bool trySendMessageReadAck(QObject* context, const DisRestTarget& t, QString* readAckToken, quint32* readAckPending,
    FlakeId channelId, FlakeId messageId, const std::function<bool()>& isDisconnected)
{
    if (*readAckPending != ReadAckIdle)
        return false;
    *readAckPending = ReadAckInFlight;
    QByteArray body;
    if (!readAckToken->isEmpty()) {
        QJsonObject o;
        o.insert(QStringLiteral("token"), *readAckToken);
        body = compact(o);
    } else {
        body = QByteArrayLiteral("{\"token\": null}");
    }
    QNetworkReply* r = send(t, "POST",
        t.url(QStringLiteral("/channels/%1/messages/%2/ack").arg(channelId.toString(), messageId.toString())),
        AuthAlways, true, &body);
    QObject::connect(r, &QNetworkReply::finished, context, [readAckToken, readAckPending, r, isDisconnected] {
        if (!failed(r)) {
            const QJsonValue token = QJsonDocument::fromJson(takeBody(r)).object().value(QStringLiteral("token"));
            if (token.isString()) {
                *readAckToken = token.toString();
                *readAckPending = ReadAckIdle;
                EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
                    QCoreApplication::translate("DisClient", "Received next message ack token: %1...")
                        .arg(readAckToken->left(6)));
            } else {
                // The server answered; a missing token only means the next
                // acknowledgement starts a new series.
                EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
                    QCoreApplication::translate("DisClient", "Failed to get new message ack token from response"));
                readAckToken->clear();
                *readAckPending = ReadAckIdle;
            }
        } else {
            const QString body = bodyForLog(r);
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
                QCoreApplication::translate("DisClient", "Message ack error: %1 --- %2").arg(body, r->errorString()));
            if (!isDisconnected())
                *readAckPending = ReadAckBlocked;
        }
        r->deleteLater();
    });
    return true;
}

} // namespace DisMsgOps

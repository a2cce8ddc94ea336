/*
 * Sends the requests that act on messages: edits, deletions, reactions, pins and read
 * acknowledgements. Apart from channel acknowledgements, these are sent once and return nothing to
 * the caller. Channel acknowledgements form a series in which each answer brings the token for the
 * next, so one at a time may be in flight. Their token, state and hold time live with the caller
 * and are updated through pointers when the reply finishes.
 */
#include "discord/client/DisClientMsgOps.h"

#include "core/EvLogCore.h"
#include "core/MoxClock.h"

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

// The path ends in "/@me", so both adding and deleting concern the acting user's own reaction.
QUrl reactionUrl(const DisRestTarget& t, FlakeId channelId, FlakeId messageId, FlakeId emojiId, const QString& name)
{
    return t.url(msgPath(channelId, messageId) + QStringLiteral("/reactions/")
        + DisMsgOps::reactionSegment(emojiId, name) + QStringLiteral("/@me"));
}

// The text must be marked with QT_TRANSLATE_NOOP in the "DisClient" context and hold %1 for the
// body and %2 for the error. It does nothing after a success and leaves releasing the reply to the
// caller.
void logFailure(QNetworkReply* r, const char* text)
{
    if (r->error() == QNetworkReply::NoError)
        return;
    const QString body = bodyForLog(r);
    // Both values go into one arg call, so a "%2" that happens to stand in the server's body is
    // not replaced by the error text.
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
        QCoreApplication::translate("DisClient", text).arg(body, r->errorString()));
}

} // namespace

namespace DisMsgOps {

// A custom emoji named "wave" with id 42 gives "wave%3A42", where %3A is an encoded colon; with a
// null id the encoded name stands alone. The name is encoded before the separator is added, since
// encoding the joined text would turn "%3A" into "%253A".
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
    // The PUT is given an empty body, while the DELETE below is given none.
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

// The request is put together here instead of through send, so logRequest and watch are called by
// hand. Unlike a channel acknowledgement it carries no token, and a failure is logged without
// another try.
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

// Turns a failed acknowledgement into three decisions for trySendMessageReadAck: block the
// session's acknowledgements, offer this one for sending again, and how long to hold the next.
ReadAckFailure judgeReadAckFailure(QNetworkReply* reply)
{
    ReadAckFailure f;
    // Without an HTTP answer the attribute is missing and reads as 0, so a dropped connection
    // passes the checks below and is offered again.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 401) {
        // The caller turns this into ReadAckBlocked. The message is still offered again, but
        // trySendMessageReadAck refuses it until the state is set back to idle elsewhere.
        f.blocks = true;
        f.sendAgain = true;
        return f;
    }
    // Returns with no flag set: the same acknowledgement is not offered again after these answers.
    if (status == 400 || status == 403 || status == 404)
        return f;
    f.sendAgain = true;
    if (status == 429 || status == 503) {
        bool ok = false;
        // Fractions are accepted: "1.5" gives 1500 ms. The date form of the header does not parse
        // as a number and leaves holdMs as it was.
        const double seconds = QString::fromLatin1(reply->rawHeader("Retry-After")).trimmed().toDouble(&ok);
        // A longer ask waits an hour, as a send's does.
        constexpr double MostHoldMs = 3600 * 1000;
        // An ask of 7200 seconds is 7200000 ms and is cut to 3600000. The limit is applied before
        // the conversion, so the result fits an int.
        if (ok && seconds >= 0)
            f.holdMs = int(qMin(seconds * 1000, MostHoldMs));
    }
    return f;
}

// Returns false without sending while another acknowledgement is in flight, the series is blocked
// or a hold is running; the caller then still has the message to acknowledge. The three pointers
// are written when the reply finishes, so their targets must live as long as `context`.
bool trySendMessageReadAck(QObject* context, const DisRestTarget& t, QString* readAckToken, quint32* readAckPending,
    qint64* readAckHeldUntilMs, FlakeId channelId, FlakeId messageId, const std::function<bool()>& isDisconnected,
    const std::function<void(FlakeId channelId, FlakeId messageId)>& sendAgain)
{
    if (*readAckPending != ReadAckIdle)
        return false;
    // Zero means no hold. A hold that has run out needs no clearing, because the clock has passed
    // it.
    if (*readAckHeldUntilMs > 0 && MoxClock::monotonicMs() < *readAckHeldUntilMs)
        return false;
    *readAckPending = ReadAckInFlight;
    QByteArray body;
    if (!readAckToken->isEmpty()) {
        QJsonObject o;
        o.insert(QStringLiteral("token"), *readAckToken);
        body = compact(o);
    } else {
        // The first acknowledgement of a series has no token yet and says so with an explicit
        // null.
        body = QByteArrayLiteral("{\"token\": null}");
    }
    QNetworkReply* r = send(t, "POST",
        t.url(QStringLiteral("/channels/%1/messages/%2/ack").arg(channelId.toString(), messageId.toString())),
        AuthAlways, true, &body);
    QObject::connect(r, &QNetworkReply::finished, context,
        [readAckToken, readAckPending, readAckHeldUntilMs, r, isDisconnected, sendAgain, channelId, messageId] {
            if (!failed(r)) {
                // A body that is not a JSON object yields an undefined value here, so it takes the
                // same branch as a missing token.
                const QJsonValue token = QJsonDocument::fromJson(takeBody(r)).object().value(QStringLiteral("token"));
                if (token.isString()) {
                    *readAckToken = token.toString();
                    *readAckPending = ReadAckIdle;
                    // Only the first six characters are logged, which keeps the whole token out of
                    // the log.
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
                r->deleteLater();
                return;
            }
            const QString body = bodyForLog(r);
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
                QCoreApplication::translate("DisClient", "Message ack error: %1 --- %2").arg(body, r->errorString()));
            const ReadAckFailure f = judgeReadAckFailure(r);
            r->deleteLater();
            // Once Disconnected the state change has set the session idle.
            if (!isDisconnected()) {
                *readAckPending = f.blocks ? ReadAckBlocked : ReadAckIdle;
                // A hold is never shortened: with one running until 10000, a 3000 ms ask at 5000
                // would end at 8000, so 10000 stays.
                if (f.holdMs >= 0)
                    *readAckHeldUntilMs = qMax(*readAckHeldUntilMs, MoxClock::monotonicMs() + f.holdMs);
            }
            // Last: the caller may send the next one from here.
            if (f.sendAgain && sendAgain)
                sendAgain(channelId, messageId);
        });
    // True means the request was sent, not that the server accepted it; a failure shows up later
    // through `sendAgain`, if at all.
    return true;
}

} // namespace DisMsgOps

/*
 * Builds HTTP requests, sends them through a network access manager and supervises the replies.
 * The helpers funnel into send(), while the PATCH path calls makeRequest() and watch() itself;
 * watch() hangs a capped body reader on the reply and then two timers owned by it. Reader and
 * timers work through the reply's signals, so an expired clock reaches the caller as an ordinary
 * finished(), after which failed(), timedOut() and takeBody() tell what happened. Handlers of
 * finished() belong after watch(), because slots run in connection order and the body has to be
 * complete first.
 */
#include "discord/client/DisRequest.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisRestQueue.h"

#include "core/EvLogCore.h"
#include "core/MoxCappedBody.h"
#include "core/MoxClock.h"

#include <algorithm>
#include <memory>
#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSharedPointer>
#include <QtCore/QTimer>

namespace {
const QByteArray kJsonType = QByteArrayLiteral("application/json");
// Dynamic property on the reply itself: giveUp() sets it and timedOut() reads it, so a time-out
// can be told from other aborts without a table of replies.
const char* const kTimedOutProperty = "disRestTimedOut";

QString tr(const char* text)
{
    return QCoreApplication::translate("RestHelpers", text);
}

// The reply is given up once nothing moved for the whole time-out, counted
// from when the request went to Qt (a request the session's manager keeps
// waiting for a connection has no clock yet). Once the request's body went
// out whole, the answer may take longer to begin: the service may be at work
// on what it got. An answer is given the overall limit from its headers to
// its end, so that a trickle cannot hold it open. The timers may fire early
// (they are not restarted on every packet); they then wait out the rest.
struct ReplyClock {
    // Monotonic milliseconds, like answerStartMs, so changes to the wall clock do not disturb the
    // limits.
    qint64 lastProgressMs = 0;
    // Stays -1 until the first metadata arrives; while it is negative the longer answer wait can
    // apply.
    qint64 answerStartMs = -1;
    bool bodySent = false;
};

void giveUp(QNetworkReply* reply, const QString& line)
{
    // Set before abort(), which makes the reply emit finished(): handlers run by that signal may
    // already ask timedOut().
    reply->setProperty(kTimedOutProperty, true);
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn, line);
    reply->abort();
}

// Must run once per reply, when the request goes to Qt. The lambdas share one ReplyClock, which
// lives as long as any of their connections.
void startClocks(QNetworkReply* reply, QTimer* quiet, QTimer* overall)
{
    const int timeoutMs = DisClientImpl::restTransferTimeoutMs();
    // Never shorter than the plain time-out, so finishing the upload cannot tighten the limit.
    const int answerWaitMs = std::max(timeoutMs, DisClientImpl::restAnswerWaitMs());
    const int overallMs = DisClientImpl::jsonAnswerTimeLimitMs();
    auto clock = std::make_shared<ReplyClock>();
    clock->lastProgressMs = MoxClock::monotonicMs();
    const auto progressed = [clock] { clock->lastProgressMs = MoxClock::monotonicMs(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, quiet, [clock, overall, overallMs] {
        clock->lastProgressMs = MoxClock::monotonicMs();
        // Metadata may change more than once for a reply; only the first change starts the overall
        // limit, or later ones would keep extending it.
        if (clock->answerStartMs >= 0)
            return;
        clock->answerStartMs = clock->lastProgressMs;
        overall->start(overallMs);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, quiet, progressed);
    QObject::connect(reply, &QNetworkReply::downloadProgress, quiet, progressed);
    QObject::connect(reply, &QNetworkReply::uploadProgress, quiet, [clock](qint64 sent, qint64 total) {
        clock->lastProgressMs = MoxClock::monotonicMs();
        // Qt reports a total of -1 when the size is unknown; such an upload never counts as sent
        // and keeps the plain time-out.
        if (total > 0 && sent >= total)
            clock->bodySent = true;
    });
    QObject::connect(reply, &QNetworkReply::finished, quiet, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::finished, overall, &QTimer::stop);
    QObject::connect(quiet, &QTimer::timeout, reply, [reply, quiet, clock, timeoutMs, answerWaitMs] {
        if (reply->isFinished())
            return;
        // With a time-out of 20000 ms and an answer wait of 60000 ms, a reply whose body is out
        // but which has no headers yet gets 60000; once headers arrive it is back to 20000.
        const int limitMs = clock->bodySent && clock->answerStartMs < 0 ? answerWaitMs : timeoutMs;
        const qint64 quietMs = MoxClock::monotonicMs() - clock->lastProgressMs;
        // Progress only moves the timestamp, so the timer is set again for the rest: with a limit
        // of 20000 ms and the last progress 12000 ms ago, it runs 8000 ms more. The rest lies
        // between 1 and limitMs, so it fits an int.
        if (quietMs >= 0 && quietMs < limitMs) {
            quiet->start(int(limitMs - quietMs));
            return;
        }
        giveUp(reply,
            tr("Discord API request timed out after %1 ms without progress: %2")
                .arg(limitMs)
                .arg(reply->url().toString()));
    });
    QObject::connect(overall, &QTimer::timeout, reply, [reply, overall, clock, overallMs] {
        if (reply->isFinished())
            return;
        const qint64 tookMs = MoxClock::monotonicMs() - clock->answerStartMs;
        if (tookMs >= 0 && tookMs < overallMs) {
            overall->start(int(overallMs - tookMs));
            return;
        }
        giveUp(reply, tr("Discord API answer took longer than %1 ms: %2").arg(overallMs).arg(reply->url().toString()));
    });
    // The first shot comes after the plain time-out even if the longer wait applies by then; the
    // handler above then adds the difference.
    quiet->start(timeoutMs);
}

// The timers are children of the reply and go away with it. A reply still waiting in the queue
// gets them unstarted, and handedOver() starts the clocks later; if it is aborted while waiting,
// they never run.
void watchProgress(QNetworkReply* reply)
{
    auto* quiet = new QTimer(reply);
    quiet->setObjectName(QStringLiteral("disRestTransferTimeout"));
    quiet->setSingleShot(true);
    auto* overall = new QTimer(reply);
    overall->setObjectName(QStringLiteral("disRestAnswerTimeLimit"));
    overall->setSingleShot(true);
    auto* waiting = qobject_cast<DisQueuedReply*>(reply);
    if (waiting && waiting->isWaiting()) {
        QObject::connect(waiting, &DisQueuedReply::handedOver, quiet,
            [reply, quiet, overall] { startClocks(reply, quiet, overall); });
        return;
    }
    startClocks(reply, quiet, overall);
}

QString verbText(const char* verb)
{
    // Listed whole so that translators see every line.
    const QByteArray v(verb);
    if (v == "GET")
        return QCoreApplication::translate("RestHelpers", "GET to Discord API at %1");
    if (v == "POST")
        return QCoreApplication::translate("RestHelpers", "POST to Discord API at %1");
    if (v == "PUT")
        return QCoreApplication::translate("RestHelpers", "PUT to Discord API at %1");
    if (v == "PATCH")
        return QCoreApplication::translate("RestHelpers", "PATCH to Discord API at %1");
    // Any verb not matched above ends up with the DELETE text, so a new verb needs its own line.
    return QCoreApplication::translate("RestHelpers", "DELETE to Discord API at %1");
}
}

QUrl DisRestTarget::url(const QString& path) const
{
    // Plain concatenation: no slash is added, so a base ending in "/api" needs a path such as
    // "/users".
    return QUrl(baseUrl + path);
}

// The token goes into the header exactly as given, with no scheme word put before it.
QNetworkRequest RestHelpers::makeRequest(const QUrl& url, const QString& token, bool json, AuthMode auth)
{
    QNetworkRequest req(url);
    if (auth == AuthAlways || !token.isEmpty())
        req.setRawHeader(QByteArrayLiteral("Authorization"), token.toUtf8());
    req.setRawHeader(QByteArrayLiteral("User-Agent"), userAgent());
    if (json)
        req.setRawHeader(QByteArrayLiteral("content-type"), kJsonType);
    MoxCappedBody::prepare(&req);
    return req;
}

void RestHelpers::logRequest(const char* verb, const QUrl& url)
{
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug, verbText(verb).arg(url.toString()));
}

// The verb picks the Qt call. GET and DELETE ignore `body`; POST and PUT turn a null one into an
// empty body; other verbs send none when it is null. The bytes are handed over as a QByteArray, so
// the caller's array need not outlive this call.
QNetworkReply* RestHelpers::send(QNetworkAccessManager* nam, const QByteArray& verb, const QUrl& url,
    const QString& token, AuthMode auth, bool jsonContentType, const QByteArray* body, qint64 maxBodyBytes)
{
    const QNetworkRequest req = makeRequest(url, token, jsonContentType, auth);
    // Logged when the request is made, which for a queued one is before it goes to Qt.
    logRequest(verb.constData(), url);
    QNetworkReply* reply;
    if (verb == "GET")
        reply = nam->get(req);
    else if (verb == "DELETE")
        reply = nam->deleteResource(req);
    else if (verb == "POST")
        reply = nam->post(req, body ? *body : QByteArray());
    else if (verb == "PUT")
        reply = nam->put(req, body ? *body : QByteArray());
    else if (body)
        reply = nam->sendCustomRequest(req, verb, *body);
    else
        reply = nam->sendCustomRequest(req, verb);
    return watch(reply, maxBodyBytes);
}

// Call it right after the request is created, before control returns to the event loop: signals
// emitted earlier would be missed.
QNetworkReply* RestHelpers::watch(QNetworkReply* reply, qint64 maxBodyBytes)
{
    MoxCappedBody* body = MoxCappedBody::attach(reply,
        maxBodyBytes > 0 ? maxBodyBytes : DisClientImpl::jsonReplyMaxBytes());
    // Before the first byte of the body: the headers come first.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, body, [reply, body] {
        // A missing status converts to 0 and leaves the limit alone; 399 does too, while 400
        // lowers it.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400)
            body->lowerLimit(ErrorReplyMaxBytes);
    });
    // Connected before any handler of the caller's, so those find the body
    // read to its end.
    QObject::connect(reply, &QNetworkReply::finished, body, [reply, body] {
        body->finish();
        if (!body->failed())
            return;
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
            (body->tooLarge() ? tr("Discord API answer refused: too large once decoded: %1")
                              : tr("Discord API answer refused: its content coding could not be read: %1"))
                .arg(reply->url().toString()));
    });
    watchProgress(reply);
    return reply;
}

QByteArray RestHelpers::takeBody(QNetworkReply* reply)
{
    MoxCappedBody* body = MoxCappedBody::of(reply);
    return body ? body->takeBody() : QByteArray();
}

bool RestHelpers::timedOut(const QNetworkReply* reply)
{
    return reply->property(kTimedOutProperty).toBool();
}

bool RestHelpers::bodyRefused(QNetworkReply* reply)
{
    MoxCappedBody* body = MoxCappedBody::of(reply);
    if (!body)
        return false;
    // The finished handler set in watch() has usually run finish() already, so that call has to
    // tolerate being repeated.
    body->finish();
    return body->failed();
}

bool RestHelpers::failed(QNetworkReply* reply)
{
    return reply->error() != QNetworkReply::NoError || bodyRefused(reply);
}

void RestHelpers::releaseWhenFinished(QNetworkReply* reply)
{
    // Deferred deletion, since the reply is still emitting the signal and other handlers may yet
    // use it.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

// A body with a zero byte at 20 gives 20 bytes and no size. One of 2000 bytes without a zero byte
// is cut to 500 and followed by its full size, 2000.
QString RestHelpers::bodyForLog(QNetworkReply* reply)
{
    const QByteArray all = takeBody(reply);
    const int nul = all.indexOf('\0');
    QByteArray head = nul < 0 ? all : all.left(nul);
    if (head.size() <= LogExcerptBytes)
        return QString::fromUtf8(head);
    head.truncate(LogExcerptBytes);
    // The cut may split a character: its remains are dropped.
    QString text = QString::fromUtf8(head);
    // If byte 500 is the first half of a two-byte character, decoding leaves a replacement
    // character at the end, which is removed here.
    while (text.endsWith(QChar::ReplacementCharacter))
        text.chop(1);
    // One substitution: the excerpt may hold "%2" of its own (a percent-encoded URL).
    return tr("%1 [... %2 bytes in all]").arg(text, QString::number(all.size()));
}

QByteArray RestHelpers::compact(const QJsonValue& value)
{
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

QString RestHelpers::pathSegment(const QString& s)
{
    // The encoded form is pure ASCII, so Latin-1 loses nothing. "a/b" becomes "a%2Fb" and cannot
    // split into two segments.
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

QByteArray RestHelpers::userAgent()
{
    return DisClientConstants::userAgent.toUtf8();
}

// The outcome is not reported to the caller; only time-outs and refused bodies leave a warning,
// through watch().
void RestHelpers::postJson_andForget(QNetworkAccessManager* nam, const QUrl& url, const QString& token,
    const QJsonObject& body)
{
    const QByteArray bytes = compact(body);
    releaseWhenFinished(send(nam, "POST", url, token, AuthWhenToken, true, &bytes));
}

void RestHelpers::putJson_andForget(QNetworkAccessManager* nam, const QUrl& url, const QString& token,
    const QJsonObject& body)
{
    const QByteArray bytes = compact(body);
    releaseWhenFinished(send(nam, "PUT", url, token, AuthWhenToken, true, &bytes));
}

void RestHelpers::putNothing_andForget(QNetworkAccessManager* nam, const QUrl& url, const QString& token)
{
    const QByteArray empty;
    releaseWhenFinished(send(nam, "PUT", url, token, AuthWhenToken, true, &empty));
}

void RestHelpers::deleteAtUrl_andForget(QNetworkAccessManager* nam, const QUrl& url, const QString& token)
{
    // No content type here, unlike the other helpers, as a DELETE carries no body.
    releaseWhenFinished(send(nam, "DELETE", url, token, AuthWhenToken, false, nullptr));
}

void RestHelpers::patchJson_crap(QNetworkAccessManager* nam, const QUrl& url, const QString& token,
    const QJsonValue& body)
{
    QJsonDocument doc;
    if (body.isObject())
        doc = QJsonDocument(body.toObject());
    else if (body.isArray())
        doc = QJsonDocument(body.toArray());
    else
        return;
    const QNetworkRequest req = makeRequest(url, token, true);
    logRequest("PATCH", url);
    // Qt reads the body from this device while sending, and a queued request touches it only once
    // its turn comes. The finished handler below holds the shared pointer and so keeps the buffer
    // alive until then.
    QSharedPointer<QBuffer> buffer(new QBuffer);
    buffer->open(QIODevice::ReadWrite);
    buffer->write(doc.toJson(QJsonDocument::Compact));
    // Writing left the position at the end; Qt would read nothing from there.
    buffer->seek(0);
    QNetworkReply* reply = watch(nam->sendCustomRequest(req, QByteArrayLiteral("PATCH"), buffer.data()));
    QObject::connect(reply, &QNetworkReply::finished, nam, [reply, buffer] {
        if (reply->error() != QNetworkReply::NoError) {
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
                QCoreApplication::translate("RestHelpers", "PATCH to Discord API failed: %1 -- %2")
                    .arg(reply->errorString(), bodyForLog(reply)));
        }
        reply->deleteLater();
    });
}

QNetworkReply* RestHelpers::sendGet(QNetworkAccessManager* nam, const QUrl& url, const QString& token,
    qint64 maxBodyBytes)
{
    // The JSON content type is set even though a GET has no body; a `maxBodyBytes` of 0 selects
    // the JSON limit in watch().
    return send(nam, "GET", url, token, AuthWhenToken, true, nullptr, maxBodyBytes);
}

#pragma once

// REST requests to the Discord API: the standard headers, the log line and the
// fire-and-forget helpers. GUI thread only.

#include <functional>
#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

// Base of request objects a caller owns and the client completes later.
class DisRequest : public QObject {
    Q_OBJECT
public:
    explicit DisRequest(QObject* parent) : QObject(parent) {}
};

// Where one request goes and as whom: the acting session's network access
// manager, its token and the API base endpoint.
struct DisRestTarget {
    QNetworkAccessManager* nam = nullptr;
    QString token;
    QString baseUrl;

    QUrl url(const QString& path) const;
};

// Looks the acting session up again; false drops the request. Paced series
// call it once per batch, so a session that went away ends the series.
using DisRestRoute = std::function<bool(DisRestTarget*)>;

namespace RestHelpers {

enum AuthMode { AuthWhenToken, AuthAlways };

// The most the body of the gateway lookup (parsed on the GUI thread) and the
// body of an answer with an error status (read only for a log line) may
// decode to. JSON answers are held to DisClientImpl::jsonReplyMaxBytes().
constexpr qint64 GatewayReplyMaxBytes = 64 * 1024;
constexpr qint64 ErrorReplyMaxBytes = 64 * 1024;

// The request with "Authorization" (per `auth`; by default only for a
// non-empty token), "User-Agent" and, when `json`, "content-type:
// application/json". It asks for the content codings watch() reads.
QNetworkRequest makeRequest(const QUrl& url, const QString& token, bool json, AuthMode auth = AuthWhenToken);
// "<VERB> to Discord API at <url>"; the token never appears in it.
void logRequest(const char* verb, const QUrl& url);

// Every reply of the client is watched from the moment it is sent: its body
// is read as it arrives and decoded here, and refused (the reply aborted)
// once it decodes past `maxBodyBytes` (0: the JSON limit) or, for an error
// status, past ErrorReplyMaxBytes; a reply that makes no progress for the
// transfer time-out (the answer wait once its body went out), or whose
// answer takes longer than the JSON answer limit, is aborted too. Either is
// logged, and the reply's handlers then see a failed reply. The clocks start
// when the request goes to Qt. The request must come from makeRequest.
QNetworkReply* watch(QNetworkReply* reply, qint64 maxBodyBytes = 0);
// The finished reply's decoded body; empty when it was refused.
QByteArray takeBody(QNetworkReply* reply);
// A finished reply that brought no usable answer: a network or HTTP error,
// a time-out, or a body that was refused.
bool failed(QNetworkReply* reply);
bool timedOut(const QNetworkReply* reply);
bool bodyRefused(QNetworkReply* reply);

// One request in the usual shape, logged, then sent with `verb` and `body`
// (null: no body at all) and watched. Every request of the client goes
// through here or through makeRequest and watch.
QNetworkReply* send(QNetworkAccessManager* nam, const QByteArray& verb, const QUrl& url, const QString& token,
    AuthMode auth, bool jsonContentType, const QByteArray* body, qint64 maxBodyBytes = 0);
inline QNetworkReply* send(const DisRestTarget& t, const QByteArray& verb, const QUrl& url, AuthMode auth,
    bool jsonContentType, const QByteArray* body)
{
    return send(t.nam, verb, url, t.token, auth, jsonContentType, body);
}

// Replies of fire-and-forget requests are only released.
void releaseWhenFinished(QNetworkReply* reply);
// The most of a body a log line shows.
constexpr int LogExcerptBytes = 500;
// The start of the reply body as UTF-8, up to its first zero byte and at
// most LogExcerptBytes (then with the whole size), for failure log lines.
QString bodyForLog(QNetworkReply* reply);
// Objects and arrays, compact; anything else as an empty object.
QByteArray compact(const QJsonValue& value);
// One path segment: everything but unreserved characters percent-encoded.
QString pathSegment(const QString& s);
QByteArray userAgent();

void postJson_andForget(QNetworkAccessManager* nam, const QUrl& url, const QString& token, const QJsonObject& body);
void putJson_andForget(QNetworkAccessManager* nam, const QUrl& url, const QString& token, const QJsonObject& body);
void putNothing_andForget(QNetworkAccessManager* nam, const QUrl& url, const QString& token);
void deleteAtUrl_andForget(QNetworkAccessManager* nam, const QUrl& url, const QString& token);
// An object or an array; anything else is dropped without a trace.
void patchJson_crap(QNetworkAccessManager* nam, const QUrl& url, const QString& token, const QJsonValue& body);

// The same, as the session of `t`.
inline void postJson_andForget(const DisRestTarget& t, const QUrl& url, const QJsonObject& body)
{
    postJson_andForget(t.nam, url, t.token, body);
}
inline void putJson_andForget(const DisRestTarget& t, const QUrl& url, const QJsonObject& body)
{
    putJson_andForget(t.nam, url, t.token, body);
}
inline void putNothing_andForget(const DisRestTarget& t, const QUrl& url)
{
    putNothing_andForget(t.nam, url, t.token);
}
inline void deleteAtUrl_andForget(const DisRestTarget& t, const QUrl& url)
{
    deleteAtUrl_andForget(t.nam, url, t.token);
}
inline void patchJson_crap(const DisRestTarget& t, const QUrl& url, const QJsonValue& body)
{
    patchJson_crap(t.nam, url, t.token, body);
}

QNetworkReply* sendGet(QNetworkAccessManager* nam, const QUrl& url, const QString& token, qint64 maxBodyBytes = 0);

// The receiver's slot reads the finished reply (its sender) and deletes it.
// For the gateway lookup: the body is held to GatewayReplyMaxBytes.
template <typename Receiver, typename Slot>
QMetaObject::Connection getString(QNetworkAccessManager* nam, const QUrl& url, const QString& token, Receiver* receiver,
    Slot slot)
{
    QNetworkReply* reply = sendGet(nam, url, token, GatewayReplyMaxBytes);
    return QObject::connect(reply, &QNetworkReply::finished, receiver, slot);
}
}

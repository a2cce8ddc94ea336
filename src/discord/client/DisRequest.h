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

// The request with "Authorization" (per `auth`; by default only for a
// non-empty token), "User-Agent" and, when `json`, "content-type:
// application/json".
QNetworkRequest makeRequest(const QUrl& url, const QString& token, bool json, AuthMode auth = AuthWhenToken);
// "<VERB> to Discord API at <url>"; the token never appears in it.
void logRequest(const char* verb, const QUrl& url);

// One request in the usual shape, logged, then sent with `verb` and `body`
// (null: no body at all). Every request of the client goes through here.
QNetworkReply* send(QNetworkAccessManager* nam, const QByteArray& verb, const QUrl& url, const QString& token,
    AuthMode auth, bool jsonContentType, const QByteArray* body);
inline QNetworkReply* send(const DisRestTarget& t, const QByteArray& verb, const QUrl& url, AuthMode auth,
    bool jsonContentType, const QByteArray* body)
{
    return send(t.nam, verb, url, t.token, auth, jsonContentType, body);
}

// Replies of fire-and-forget requests are only released.
void releaseWhenFinished(QNetworkReply* reply);
// The reply body as UTF-8 up to its first zero byte, for failure log lines.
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

QNetworkReply* sendGet(QNetworkAccessManager* nam, const QUrl& url, const QString& token);

// The receiver's slot reads the finished reply (its sender) and deletes it.
template <typename Receiver, typename Slot>
QMetaObject::Connection getString(QNetworkAccessManager* nam, const QUrl& url, const QString& token, Receiver* receiver,
    Slot slot)
{
    QNetworkReply* reply = sendGet(nam, url, token);
    return QObject::connect(reply, &QNetworkReply::finished, receiver, slot);
}
}

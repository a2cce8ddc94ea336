#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

// Where one administration or message request goes and as whom: the acting
// session's network access manager, its token and the API base endpoint.
struct DisRestTarget {
    QNetworkAccessManager* nam = nullptr;
    QString token;
    QString baseUrl;

    QUrl url(const QString& path) const;
};

// Looks the acting session up again; false drops the request. Paced series
// call it once per batch, so a session that went away ends the series.
using DisRestRoute = std::function<bool(DisRestTarget*)>;

namespace DisOpsRest {

enum AuthMode { AuthWhenToken, AuthAlways };

// One request in the usual shape: "Authorization" (per `auth`), "User-Agent",
// "content-type" "application/json" when `jsonContentType`, the log line
// "<verb> to Discord API at <url>", then the body (null `body`: none at all).
QNetworkReply* send(const DisRestTarget& t, const QByteArray& verb, const QUrl& url, AuthMode auth,
                    bool jsonContentType, const QByteArray* body);

// Replies of fire-and-forget requests are only released.
void releaseWhenFinished(QNetworkReply* reply);

// The reply body as UTF-8 up to its first zero byte, for failure log lines.
QString bodyForLog(QNetworkReply* reply);

QByteArray compact(const QJsonValue& value);

// The shapes of the shared helpers, for requests that are not built in place.
void postJson(const DisRestTarget& t, const QUrl& url, const QJsonObject& o);
void putJson(const DisRestTarget& t, const QUrl& url, const QJsonObject& o);
void putNothing(const DisRestTarget& t, const QUrl& url);
void deleteAt(const DisRestTarget& t, const QUrl& url);
// Objects and arrays only; a failed reply logs "PATCH to Discord API failed: ...".
void patchJson(const DisRestTarget& t, const QUrl& url, const QJsonValue& value);

// One path segment: everything but unreserved characters percent-encoded.
QString pathSegment(const QString& s);

// User agent sent with every request.
QByteArray userAgent();

} // namespace DisOpsRest

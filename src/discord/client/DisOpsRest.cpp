/*
 * Sends REST requests for an acting session. The helpers serialize their JSON and call send(),
 * which sets the headers, logs the request and picks the network manager's call for the verb. Each
 * helper then ties the reply's release to its finished signal, and only the PATCH helper looks at
 * the outcome, to log a failure. A direct caller of send() has to release the reply itself.
 */
#include "discord/client/DisOpsRest.h"

#include "core/EvLogCore.h"
#include "discord/client/DisClientMisc.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

QUrl DisRestTarget::url(const QString& path) const
{
    // Joined without a separator, so the slash between base and path must come from one of the
    // two.
    return QUrl(baseUrl + path);
}

namespace DisOpsRest {

QByteArray userAgent()
{
    return DisClientConstants::userAgent.toUtf8();
}

QNetworkReply* send(const DisRestTarget& t, const QByteArray& verb, const QUrl& url, AuthMode auth,
                    bool jsonContentType, const QByteArray* body)
{
    QNetworkRequest req(url);
    // AuthAlways sends the header even with an empty token; AuthWhenToken leaves it out then.
    if (auth == AuthAlways || !t.token.isEmpty())
        req.setRawHeader("Authorization", t.token.toUtf8());
    req.setRawHeader("User-Agent", userAgent());
    if (jsonContentType)
        req.setRawHeader("content-type", "application/json");
    // Both values go into one arg() call. Chained calls would take an escape such as "%20" in the
    // URL for a placeholder.
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
                             QCoreApplication::translate("DisClient", "%1 to Discord API at %2")
                                 .arg(QString::fromLatin1(verb), url.toString()));
    if (verb == "GET")
        return t.nam->get(req);
    if (verb == "DELETE")
        return t.nam->deleteResource(req);
    if (verb == "POST")
        return t.nam->post(req, body ? *body : QByteArray());
    if (verb == "PUT")
        return t.nam->put(req, body ? *body : QByteArray());
    // PATCH and other verbs end here, where a null body differs from an empty one; POST and PUT
    // above send empty bytes for null.
    if (body)
        return t.nam->sendCustomRequest(req, verb, *body);
    return t.nam->sendCustomRequest(req, verb);
}

void releaseWhenFinished(QNetworkReply* reply)
{
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

QString bodyForLog(QNetworkReply* reply)
{
    const QByteArray all = reply->readAll();
    const int nul = all.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? all : all.left(nul));
}

QByteArray compact(const QJsonValue& value)
{
    // Any value that is neither array nor object comes out as "{}", which is why patchJson filters
    // before calling this.
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

void postJson(const DisRestTarget& t, const QUrl& url, const QJsonObject& o)
{
    const QByteArray body = compact(o);
    releaseWhenFinished(send(t, "POST", url, AuthWhenToken, true, &body));
}

void putJson(const DisRestTarget& t, const QUrl& url, const QJsonObject& o)
{
    const QByteArray body = compact(o);
    releaseWhenFinished(send(t, "PUT", url, AuthWhenToken, true, &body));
}

void putNothing(const DisRestTarget& t, const QUrl& url)
{
    const QByteArray body;
    releaseWhenFinished(send(t, "PUT", url, AuthWhenToken, true, &body));
}

void deleteAt(const DisRestTarget& t, const QUrl& url)
{
    releaseWhenFinished(send(t, "DELETE", url, AuthWhenToken, false, nullptr));
}

void patchJson(const DisRestTarget& t, const QUrl& url, const QJsonValue& value)
{
    if (!value.isObject() && !value.isArray())
        return;
    const QByteArray body = compact(value);
    QNetworkReply* reply = send(t, "PATCH", url, AuthWhenToken, true, &body);
    // The reply is also the context object, so the handler can't run after the reply is gone.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        if (reply->error() != QNetworkReply::NoError) {
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
                                     QCoreApplication::translate("DisClient", "PATCH to Discord API failed: %1 -- %2")
                                         .arg(reply->errorString(), bodyForLog(reply)));
        }
        // Deferred, because the reply is still emitting finished.
        reply->deleteLater();
    });
}

QString pathSegment(const QString& s)
{
    // A slash is encoded too, so "a/b" becomes "a%2Fb" and stays one segment. The encoded result
    // is plain ASCII, so Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

} // namespace DisOpsRest

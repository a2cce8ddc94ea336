#include "discord/client/DisRequest.h"
#include "discord/client/DisClientMisc.h"

#include "core/EvLogCore.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSharedPointer>

namespace {
const QByteArray kJsonType = QByteArrayLiteral("application/json");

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
    return QCoreApplication::translate("RestHelpers", "DELETE to Discord API at %1");
}
}

QUrl DisRestTarget::url(const QString& path) const
{
    return QUrl(baseUrl + path);
}

QNetworkRequest RestHelpers::makeRequest(const QUrl& url, const QString& token, bool json, AuthMode auth)
{
    QNetworkRequest req(url);
    if (auth == AuthAlways || !token.isEmpty())
        req.setRawHeader(QByteArrayLiteral("Authorization"), token.toUtf8());
    req.setRawHeader(QByteArrayLiteral("User-Agent"), userAgent());
    if (json)
        req.setRawHeader(QByteArrayLiteral("content-type"), kJsonType);
    return req;
}

void RestHelpers::logRequest(const char* verb, const QUrl& url)
{
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug, verbText(verb).arg(url.toString()));
}

QNetworkReply* RestHelpers::send(QNetworkAccessManager* nam, const QByteArray& verb, const QUrl& url,
    const QString& token, AuthMode auth, bool jsonContentType, const QByteArray* body)
{
    const QNetworkRequest req = makeRequest(url, token, jsonContentType, auth);
    logRequest(verb.constData(), url);
    if (verb == "GET")
        return nam->get(req);
    if (verb == "DELETE")
        return nam->deleteResource(req);
    if (verb == "POST")
        return nam->post(req, body ? *body : QByteArray());
    if (verb == "PUT")
        return nam->put(req, body ? *body : QByteArray());
    if (body)
        return nam->sendCustomRequest(req, verb, *body);
    return nam->sendCustomRequest(req, verb);
}

void RestHelpers::releaseWhenFinished(QNetworkReply* reply)
{
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

QString RestHelpers::bodyForLog(QNetworkReply* reply)
{
    const QByteArray all = reply->readAll();
    const int nul = all.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? all : all.left(nul));
}

QByteArray RestHelpers::compact(const QJsonValue& value)
{
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

QString RestHelpers::pathSegment(const QString& s)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

QByteArray RestHelpers::userAgent()
{
    return DisClientConstants::userAgent.toUtf8();
}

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
    QSharedPointer<QBuffer> buffer(new QBuffer);
    buffer->open(QIODevice::ReadWrite);
    buffer->write(doc.toJson(QJsonDocument::Compact));
    buffer->seek(0);
    QNetworkReply* reply = nam->sendCustomRequest(req, QByteArrayLiteral("PATCH"), buffer.data());
    QObject::connect(reply, &QNetworkReply::finished, nam, [reply, buffer] {
        if (reply->error() != QNetworkReply::NoError) {
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
                QCoreApplication::translate("RestHelpers", "PATCH to Discord API failed: %1 -- %2")
                    .arg(reply->errorString(), bodyForLog(reply)));
        }
        reply->deleteLater();
    });
}

QNetworkReply* RestHelpers::sendGet(QNetworkAccessManager* nam, const QUrl& url, const QString& token)
{
    return send(nam, "GET", url, token, AuthWhenToken, true, nullptr);
}

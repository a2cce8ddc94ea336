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

void forget(QNetworkReply* reply)
{
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}
}

QNetworkRequest RestHelpers::makeRequest(const QUrl& url, const QString& token, bool json)
{
    QNetworkRequest req(url);
    if (!token.isEmpty())
        req.setRawHeader(QByteArrayLiteral("Authorization"), token.toUtf8());
    req.setRawHeader(QByteArrayLiteral("User-Agent"), DisClientConstants::userAgent.toUtf8());
    if (json)
        req.setRawHeader(QByteArrayLiteral("content-type"), kJsonType);
    return req;
}

void RestHelpers::logRequest(const char* verb, const QUrl& url)
{
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug, verbText(verb).arg(url.toString()));
}

void RestHelpers::postJson_andForget(QNetworkAccessManager* nam, const QUrl& url, const QString& token,
                                     const QJsonObject& body)
{
    const QNetworkRequest req = makeRequest(url, token, true);
    logRequest("POST", url);
    forget(nam->post(req, QJsonDocument(body).toJson(QJsonDocument::Compact)));
}

void RestHelpers::putJson_andForget(QNetworkAccessManager* nam, const QUrl& url, const QString& token,
                                    const QJsonObject& body)
{
    const QNetworkRequest req = makeRequest(url, token, true);
    logRequest("PUT", url);
    forget(nam->put(req, QJsonDocument(body).toJson(QJsonDocument::Compact)));
}

void RestHelpers::putNothing_andForget(QNetworkAccessManager* nam, const QUrl& url, const QString& token)
{
    const QNetworkRequest req = makeRequest(url, token, true);
    logRequest("PUT", url);
    forget(nam->put(req, QByteArray()));
}

void RestHelpers::deleteAtUrl_andForget(QNetworkAccessManager* nam, const QUrl& url, const QString& token)
{
    const QNetworkRequest req = makeRequest(url, token, false);
    logRequest("DELETE", url);
    forget(nam->deleteResource(req));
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
            const QByteArray raw = reply->readAll();
            const int zero = raw.indexOf('\0');
            const QString text = QString::fromUtf8(zero < 0 ? raw : raw.left(zero));
            EvLogGlobal::addLogEvent(
                EvLog::Networking, EvLog::Warn,
                QCoreApplication::translate("RestHelpers", "PATCH to Discord API failed: %1 -- %2")
                    .arg(reply->errorString(), text));
        }
        reply->deleteLater();
    });
}

QNetworkReply* RestHelpers::sendGet(QNetworkAccessManager* nam, const QUrl& url, const QString& token)
{
    const QNetworkRequest req = makeRequest(url, token, true);
    logRequest("GET", url);
    return nam->get(req);
}

#pragma once

// REST requests to the Discord API: the standard headers, the log line and the
// fire-and-forget helpers. GUI thread only.

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QObject>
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

namespace RestHelpers {
// The request with "Authorization" (only for a non-empty token), "User-Agent"
// and, when `json`, "content-type: application/json".
QNetworkRequest makeRequest(const QUrl& url, const QString& token, bool json);
// "<VERB> to Discord API at <url>"; the token never appears in it.
void logRequest(const char* verb, const QUrl& url);

void postJson_andForget(QNetworkAccessManager* nam, const QUrl& url, const QString& token, const QJsonObject& body);
void putJson_andForget(QNetworkAccessManager* nam, const QUrl& url, const QString& token, const QJsonObject& body);
void putNothing_andForget(QNetworkAccessManager* nam, const QUrl& url, const QString& token);
void deleteAtUrl_andForget(QNetworkAccessManager* nam, const QUrl& url, const QString& token);
// An object or an array; anything else is dropped without a trace.
void patchJson_crap(QNetworkAccessManager* nam, const QUrl& url, const QString& token, const QJsonValue& body);

QNetworkReply* sendGet(QNetworkAccessManager* nam, const QUrl& url, const QString& token);

// The receiver's slot reads the finished reply (its sender) and deletes it.
template <typename Receiver, typename Slot>
QMetaObject::Connection getString(QNetworkAccessManager* nam, const QUrl& url, const QString& token,
                                  Receiver* receiver, Slot slot)
{
    QNetworkReply* reply = sendGet(nam, url, token);
    return QObject::connect(reply, &QNetworkReply::finished, receiver, slot);
}
}

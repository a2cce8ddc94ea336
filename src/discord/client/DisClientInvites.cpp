/*
 * Looks up, accepts and creates invites over REST. A lookup starts from the client's cache, and a
 * code not found there goes out as a request whose readable answer is put in the cache before the
 * presenter sees it. The cache and the set of pending codes belong to the caller and are reached
 * through pointers, so both must outlive the reply handler.
 */
#include "discord/client/DisClientInvites.h"

#include "discord/client/DisClientGuildOps.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkReply>

using namespace RestHelpers;

namespace DisInviteOps {

bool tryGetCachedInviteInfo(MoxKVCache<QString, DisInviteInfo>* cache, const QString& code, DisInviteInfo* out)
{
    const DisInviteInfo* hit = cache->object(code);
    if (!hit)
        return false;
    *out = *hit;
    return true;
}

void requestInviteInfo(QObject* context, const DisRestRoute& route, MoxKVCache<QString, DisInviteInfo>* cache,
    QSet<QString>* pendingCodes, const QString& code, const Presenter& presented)
{
    // A repeated code returns here without its presenter being called; the request already under
    // way reports to its own presenter.
    if (pendingCodes->contains(code))
        return;
    DisRestTarget t;
    if (!route(&t))
        return;
    if (!DisGuildOps::isAcceptableInviteCode(code)) {
        QTimer::singleShot(0, context, [code, presented] {
            DisInviteInfo info;
            presented(code, false, info);
        });
        return;
    }
    // The code is marked before the send and unmarked first thing in the handler, so a presenter
    // may ask for the same code again.
    pendingCodes->insert(code);
    QNetworkReply* reply = send(t, "GET", t.url(QStringLiteral("/invite/") + pathSegment(code)), AuthWhenToken, true,
        nullptr);
    // The cache and the set live as long as `context`, which ends this connection.
    QObject::connect(reply, &QNetworkReply::finished, context, [cache, pendingCodes, reply, code, presented] {
        pendingCodes->remove(code);
        const QJsonDocument doc = QJsonDocument::fromJson(takeBody(reply));
        reply->deleteLater();
        DisInviteInfo info;
        // Success depends on whether the body reads as an invite. A failed lookup is not cached,
        // so a later call asks the server again.
        const bool ok = readInviteInfoJsonDoc(doc, &info);
        if (ok)
            cache->insert(code, info, 1);
        presented(code, ok, info);
    });
}

void acceptInvite(const DisRestTarget& t, const QString& code)
{
    if (!DisGuildOps::isAcceptableInviteCode(code))
        return;
    const QByteArray empty;
    releaseWhenFinished(
        send(t, "POST", t.url(QStringLiteral("/invite/") + pathSegment(code)), AuthAlways, false, &empty));
}

// The request object is the context of both the timer and the reply handler, so deleting it early
// means no completion is emitted.
void createGuildChannelInvite(const DisRestTarget* t, DisInviteCreationRequest* request)
{
    if (!t) {
        QTimer::singleShot(0, request, [request] { emit request->completed(DisInviteCreationResult::failed()); });
        return;
    }
    QJsonObject o;
    o.insert(QStringLiteral("max_age"), QStringLiteral("86400"));
    o.insert(QStringLiteral("validate"), QJsonValue(QJsonValue::Null));
    const QByteArray body = compact(o);
    QNetworkReply* reply = send(*t, "POST",
        t->url(QStringLiteral("/channels/%1/invites").arg(request->channelId.toString())), AuthAlways, true, &body);
    // Deleting the request aborts and deletes the reply with it.
    reply->setParent(request);
    QObject::connect(reply, &QNetworkReply::finished, request, [request, reply] {
        const QJsonDocument doc = QJsonDocument::fromJson(takeBody(reply));
        DisInviteInfo info;
        const bool ok = readInviteInfoJsonDoc(doc, &info);
        reply->deleteLater();
        emit request->completed(ok ? DisInviteCreationResult::succeeded(info) : DisInviteCreationResult::failed());
    });
}

} // namespace DisInviteOps

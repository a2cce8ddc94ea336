#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisOpsRest.h"
#include "discord/client/DisSession.h"

#include "core/EvLogCore.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonObject>

namespace {

DisRestTarget restTarget(const DisSession* s)
{
    DisRestTarget t;
    t.nam = s->network;
    t.token = s->authToken;
    t.baseUrl = DisClientConstants::baseUrl;
    return t;
}

}

void DisSession::createDirectMessage(FlakeId recipientId)
{
    // The path names the own user; before READY there is none to name.
    if (userId.isNull())
        return;
    QJsonObject body;
    body.insert(QStringLiteral("recipient_id"), recipientId.toString());
    const DisRestTarget t = restTarget(this);
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
                             QCoreApplication::translate("DisSession", "Creating DM channel for user %1")
                                 .arg(recipientId.toString()));
    DisOpsRest::postJson(t, t.url(QStringLiteral("/users/%1/channels").arg(userId.toString())), body);
}

void DisClient::createPrivateMessage(FlakeId ownUserId, FlakeId recipientId)
{
    if (DisSession* s = findSessionForOwnUserId(ownUserId))
        s->createDirectMessage(recipientId);
}

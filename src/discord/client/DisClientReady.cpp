#include "discord/client/DisClient.h"
#include "discord/client/DisSession.h"
#include "discord/client/DisSessionProtocol.h"

#include "core/EvLogCore.h"
#include "core/MoxInvoke.h"

#include <QtCore/QCoreApplication>

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("DisClientReady", text);
}
}

void DisClientImpl::handleReady(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d)
{
    Dread::VString sessionId;
    if (Dread::find(ctx, d, "session_id", &sessionId)) {
        w->gatewaySessionId = Dread::toQString(sessionId);
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
                                 tr("Acquired Discord session ID %1[...]").arg(w->gatewaySessionId.left(6)));
    }
    Dread::VMap user;
    FlakeId ownUserId;
    if (!Dread::find(ctx, d, "user", &user) || !Dread::find(ctx, user, "id", &ownUserId)) {
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Error,
                                 tr("Discord ready event is missing required user or id fields"));
        return;
    }
    w->userId = ownUserId;
    DisSession* s = w->session;
    Utils::invokeOnThread(s, [s, ownUserId] { s->userId = ownUserId; });
}

void DisClientImpl::handleResumed(DisSessionWorker*, const Dread::Ctx*, Dread::VMap)
{
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info, tr("Finished resuming with Discord gateway"));
}

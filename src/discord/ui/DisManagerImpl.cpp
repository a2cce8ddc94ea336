#include "discord/ui/DisManagerImpl.h"

DisAccountConnectionState DisManagerImpl::accountStateForSessionState(int sessionState)
{
    switch (sessionState) {
    case 1:
        return DisAccountConnectionState_Disconnecting;
    case 2:
        return DisAccountConnectionState_Connecting;
    case 3:
    case 4:
        return DisAccountConnectionState_Online;
    default:
        return DisAccountConnectionState_Offline;
    }
}

MoxGenericConnStatus DisManagerImpl::connStatusForSessionState(int largestSessionState)
{
    switch (largestSessionState) {
    case 1:
        return MoxGenericConnStatus::Disconnecting;
    case 2:
        return MoxGenericConnStatus::Connecting;
    case 3:
        return MoxGenericConnStatus::Reconnecting;
    case 4:
        return MoxGenericConnStatus::Connected;
    default:
        return MoxGenericConnStatus::Disconnected;
    }
}

bool DisManagerImpl::anyConnectedForSessionState(int largestSessionState, bool previous)
{
    switch (largestSessionState) {
    case 2:
    case 4:
        return true;
    case 1:
    case 3:
        return previous;
    default:
        return false;
    }
}

bool DisManagerImpl::isIdle(bool automaticDetection, int thresholdMinutes, int msecsIdle)
{
    if (!automaticDetection)
        return false;
    const qint64 threshold = qint64(qBound(MinIdleThresholdMinutes, thresholdMinutes, MaxIdleThresholdMinutes)) * 60000;
    return threshold < msecsIdle;
}

DisUserStatusCode DisManagerImpl::presenceStatus(DisUserStatusCode preferred, bool idle)
{
    return idle && preferred == DisUserStatusCode::Online ? DisUserStatusCode::Idle : preferred;
}

bool DisManagerImpl::isBotToken(const QString& token)
{
    return token.startsWith(QLatin1String("Bot "), Qt::CaseSensitive);
}

void DisManagerImpl::markRecentlyUsed(QVector<FlakeId>* list, FlakeId channel)
{
    if (!list->removeOne(channel) && list->size() >= MaxRecentlyUsedChannels)
        list->removeLast();
    list->prepend(channel);
}

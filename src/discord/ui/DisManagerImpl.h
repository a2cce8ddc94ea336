#pragma once

#include "core/FlakeId.h"
#include "core/MoxGlobalEvents.h"
#include "discord/client/DisDb.h"
#include "discord/ui/DisStoredAccount.h"

#include <QtCore/QString>
#include <QtCore/QVector>

// The manager's rules that need no client, kept apart so they can be checked
// on their own. Session states are the client's (0 disconnected,
// 1 disconnecting, 2 connecting, 3 reconnecting, 4 connected).
namespace DisManagerImpl {

constexpr int MaxRecentlyUsedChannels = 30;
constexpr int MinIdleThresholdMinutes = 3;
constexpr int MaxIdleThresholdMinutes = 240;

DisAccountConnectionState accountStateForSessionState(int sessionState);
MoxGenericConnStatus connStatusForSessionState(int largestSessionState);
// The any-accounts-connected flag after a session change; disconnecting and
// reconnecting keep the previous value.
bool anyConnectedForSessionState(int largestSessionState, bool previous);

// Idle when detection is on and the idle time is strictly above the
// threshold, which is clamped to 3..240 minutes.
bool isIdle(bool automaticDetection, int thresholdMinutes, int msecsIdle);
// Online reads as idle while idle; every other choice goes out unchanged.
DisUserStatusCode presenceStatus(DisUserStatusCode preferred, bool idle);

// Bot tokens carry this marker in front (compared case-sensitively).
bool isBotToken(const QString& token);

// Moves (or puts) the channel to the front, keeping at most 30.
void markRecentlyUsed(QVector<FlakeId>* list, FlakeId channel);

}

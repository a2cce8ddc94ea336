#pragma once

// The client's private data, for the client's own units and its tests.

#include "core/MoxKVCache.h"
#include "discord/client/DisClient.h"

struct DisClientPriv {
    QVector<DisSession*> sessions;
    QSet<FlakeId> fetchedHistoryChannels;
    QSet<FlakeId> fetchedPinsChannels;
    // Channels whose history the service refused (403, 404): not asked
    // again until the channel is opened again.
    QSet<FlakeId> refusedHistoryChannels;
    QMap<FlakeId, DisPendingMsg> pendingMessages;
    MoxKVCache<QString, DisInviteInfo> inviteCache;
    QSet<QString> pendingInviteCodes;
    // Last nonce time (ms since the Discord epoch); nonces strictly increase.
    qint64 lastNonceMs = 0;
};

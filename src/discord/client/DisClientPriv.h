#pragma once

// The client's private data, for the client's own units and its tests.

#include "core/MoxKVCache.h"
#include "discord/client/DisClient.h"

struct DisClientPriv {
    QVector<DisSession*> sessions;
    QSet<FlakeId> fetchedHistoryChannels;
    QSet<FlakeId> fetchedPinsChannels;
    // What store_generation holds: moved by every wipe.
    quint64 storeGeneration = 0;
    QMap<FlakeId, DisPendingMsg> pendingMessages;
    MoxKVCache<QString, DisInviteInfo> inviteCache;
    QSet<QString> pendingInviteCodes;
    // Last nonce time (ms since the Discord epoch); nonces strictly increase.
    qint64 lastNonceMs = 0;
};

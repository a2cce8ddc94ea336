#pragma once

// The client's private data, for the client's own units and its tests.

#include "core/MoxKVCache.h"
#include "discord/client/DisClient.h"

struct DisClientPriv {
    QVector<DisSession*> sessions;
    QSet<FlakeId> fetchedHistoryChannels;
    QSet<FlakeId> oldestMessageFetchedChannels;
    QSet<FlakeId> fetchedPinsChannels;
    // Channels marked fetched when a fresh READY came, each with the newest
    // message it had stored then (DisQueuedChanFetch::refillDownTo).
    QHash<FlakeId, FlakeId> historyRefills;
    QMap<FlakeId, DisPendingMsg> pendingMessages;
    MoxKVCache<QString, DisInviteInfo> inviteCache;
    QSet<QString> pendingInviteCodes;
    // Last nonce time (ms since the Discord epoch); nonces strictly increase.
    qint64 lastNonceMs = 0;
};

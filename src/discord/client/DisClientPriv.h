#pragma once

// The client's private data, for the client's own units and its tests.

#include "core/MoxKVCache.h"
#include "discord/client/DisClient.h"

#include <QtCore/QPointer>
#include <QtNetwork/QNetworkReply>

struct DisClientPriv {
    QVector<DisSession*> sessions;
    QSet<FlakeId> fetchedHistoryChannels;
    QSet<FlakeId> fetchedPinsChannels;
    // What store_generation holds: moved by every wipe.
    quint64 storeGeneration = 0;
    QMap<FlakeId, DisPendingMsg> pendingMessages;
    // The request of each pending send, while it runs: Cancel aborts it.
    QHash<FlakeId, QPointer<QNetworkReply>> sendReplies;
    // Rows that retired a pending copy: no other copy is retired by them.
    QSet<FlakeId> claimedRows;
    // Newest history pages sent so far, counted.
    quint64 newestPagesSent = 0;
    MoxKVCache<QString, DisInviteInfo> inviteCache;
    QSet<QString> pendingInviteCodes;
    // Last nonce time (ms since the Discord epoch); nonces strictly increase.
    qint64 lastNonceMs = 0;
};

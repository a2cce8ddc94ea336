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
    // The request of each pending send while it runs, and the session it
    // went through: Cancel aborts it; the session's end settles it.
    struct SendRun {
        QPointer<QNetworkReply> reply;
        QPointer<DisSession> session;
        QMetaObject::Connection watch;
    };
    QHash<FlakeId, SendRun> sendReplies;
    // Rows that retired a pending copy: no other copy is retired by them.
    QSet<FlakeId> claimedRows;
    // Newest history pages sent so far, counted.
    quint64 newestPagesSent = 0;
    // The newest message id the client saw before the store was last
    // emptied: a new message is newer than anything seen before its send.
    quint64 newestSeenBeforeReset = 0;
    MoxKVCache<QString, DisInviteInfo> inviteCache;
    QSet<QString> pendingInviteCodes;
    // Last nonce time (ms since the Discord epoch); nonces strictly increase.
    qint64 lastNonceMs = 0;
};

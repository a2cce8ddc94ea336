#pragma once

// The client's private data, for the client's own units and its tests.

#include "core/MoxKVCache.h"
#include "discord/client/DisClient.h"

#include <QtCore/QPointer>
#include <QtNetwork/QNetworkReply>

#include <functional>

struct DisClientPriv {
    QVector<DisSession*> sessions;
    QSet<FlakeId> fetchedHistoryChannels;
    // Channels some view shows, with how many views.
    QHash<FlakeId, int> shownChannels;
    QSet<FlakeId> fetchedPinsChannels;
    // What store_generation holds: moved by every wipe.
    quint64 storeGeneration = 0;
    QMap<FlakeId, DisPendingMsg> pendingMessages;
    // Each pending send from its making until its answer ends it: how its
    // request is made once its turn comes, then the request while it runs,
    // and the session it goes through. Cancel aborts it; the session's end
    // settles it.
    struct SendRun {
        FlakeId channel;
        QPointer<QNetworkReply> reply;
        QPointer<DisSession> session;
        QMetaObject::Connection watch;
        std::function<QNetworkReply*()> launch;
        // The same request again, for a wait the service named.
        std::function<QNetworkReply*()> again;
        bool multipart = false;
        const char* errorText = nullptr;
        // Its channel's line went on without it: a text whose body went out
        // whole long ago, or a send made at once for a quit.
        bool released = false;
        // Its request was written whole (or ended), and when (monotonic ms).
        bool written = false;
        qint64 writtenAtMs = -1;
    };
    QHash<FlakeId, SendRun> sendReplies;
    // Per channel, its sends in the order they were made: only the first
    // is on the wire, so the service creates them in that order.
    QHash<FlakeId, QList<FlakeId>> sendLines;
    // The program quits: each line drains without its holds until
    // rushEndsMs (monotonic ms).
    bool rushing = false;
    qint64 rushEndsMs = 0;
    // A quit is under way (beginQuitting): a send it loses is named at
    // once; quitLogged once the event log has named what is left.
    bool quitting = false;
    bool quitLogged = false;
    // Rows that retired a pending copy: no other copy is retired by them.
    QSet<FlakeId> claimedRows;
    // Per channel, the latest ask time (MoxClock) of its history pages that
    // landed: a page asked before it that lands now landed late.
    QHash<FlakeId, qint64> pageAskLanded;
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

#pragma once

// One queued history page request of a session.

#include "core/FlakeId.h"

#include <QtCore/QtGlobal>

struct DisQueuedChanFetch {
    enum Kind : qint32 {
        MostRecent = 0,
        EarlierThan = 1,
    };
    qint32 kind = MostRecent;
    FlakeId channel;
    FlakeId message; // null for the most recent page
    // When the page was sent: the account's count of delivery breaks as its
    // session knew it, the store's generation, and the monotonic clock.
    quint64 breaks = 0;
    quint64 generation = 0;
    qint64 sentMs = 0;

    static DisQueuedChanFetch MakeMostRecent(FlakeId channel)
    {
        DisQueuedChanFetch f;
        f.channel = channel;
        return f;
    }
    static DisQueuedChanFetch MakeEarlierThan(FlakeId channel, FlakeId message)
    {
        DisQueuedChanFetch f;
        f.kind = EarlierThan;
        f.channel = channel;
        f.message = message;
        return f;
    }
    // Equal requests are sent once while one waits in the queue.
    bool sameRequest(const DisQueuedChanFetch& o) const
    {
        return kind == o.kind && channel == o.channel && (kind == MostRecent || message == o.message);
    }
};
Q_DECLARE_TYPEINFO(DisQueuedChanFetch, Q_PRIMITIVE_TYPE);

namespace DisClientImpl {
constexpr int HistoryIntervalMs = 1000;
constexpr int HistoryPageSize = 100;
// A failed page waits this long before it is asked again, doubling with
// every failure in a row up to the most.
constexpr int HistoryRetryFirstMs = 2000;
constexpr int HistoryRetryMostMs = 256000;
// A page still unanswered more than this long after it was sent is aborted
// and asked anew when the user opens its channel again.
constexpr qint64 HistoryStaleMs = 30000;
}

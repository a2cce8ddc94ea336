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
    // A newest page sent while its session held the account to receive the
    // channel (see receivedNow): only such a page may join a live stretch.
    bool receivedAtSend = false;
    // Which of the client's newest pages it is, counted as they are sent.
    quint64 pageSerial = 0;
    // Brought forward by the reader (DisClient::askHistoryPageAgain): if it
    // fails, it counts no failure and the page keeps the wait it had
    // (ownDueMs, when it would have been asked by itself).
    bool byReader = false;
    qint64 ownDueMs = 0;
    // When the reader last brought this page forward (0: never); kept across
    // its own asks, so the reader asks at most once per HistoryReaderGapMs.
    qint64 readerAskedMs = 0;
    // A newest page asked once more to settle what a page left open
    // (DisHistoryAsk::FollowUp): 0 none, else which ask of it this is. It
    // asks no follow-up of its own.
    qint32 followUp = 0;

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

// Every kind of event after which some of an account's messages may have gone
// undelivered: a break. Each is noted, with its kind, by
// DisSessionWorker::noteDeliveryBreak, which moves the account's count of
// breaks, so no newest page sent before it joins a stretch kept live. A
// gateway event that ends or interrupts delivery belongs here; the store side
// names it in DisStoreAnnouncement::deliveryBreak.
enum class DisBreak : qint32 {
    None = 0,
    // Every channel at once: each live stretch of the account closes and every
    // channel is unmarked.
    // - READY: a new gateway session delivers nothing posted before it.
    NewSession,
    // - READY without a readable user: a new gateway session whatever follows.
    UnreadableReady,
    // - A frame that could not be read: whatever it held is lost.
    UnreadableFrame,
    // Some channels: the store side closes their live stretches itself.
    // - GUILD_DELETE: the guild unavailable, or left.
    GuildAway,
    // - GUILD_MEMBER_REMOVE of the own user.
    RemovedFromGuild,
    // - CHANNEL_DELETE of a guild channel.
    ChannelDeleted,
    // - CHANNEL_DELETE of a group, CHANNEL_RECIPIENT_REMOVE of the own user.
    LeftGroup,
    // - The account's access in a guild may have changed (see
    //   DisStoreAnnouncement::altersAccessOf): GUILD_UPDATE, GUILD_ROLE_*,
    //   GUILD_MEMBER_UPDATE, CHANNEL_CREATE and CHANNEL_UPDATE of a guild channel.
    AccessChanged,
};
// The kind's name, for the log.
const char* disBreakName(DisBreak kind);
// Whether the break may have cost every channel of the account.
inline bool disBreakTakesAll(DisBreak kind)
{
    return kind == DisBreak::NewSession || kind == DisBreak::UnreadableReady || kind == DisBreak::UnreadableFrame;
}

namespace DisClientImpl {
constexpr int HistoryIntervalMs = 1000;
constexpr int HistoryPageSize = 100;
// A failed page waits this long before it is asked again, doubling with
// every failure in a row up to the most.
constexpr int HistoryRetryFirstMs = 2000;
constexpr int HistoryRetryMostMs = 256000;
// A reader who keeps coming back to a failing page asks it again at most
// this often, whatever its own wait.
constexpr int HistoryReaderGapMs = 30000;
// A page still unanswered more than this long after it was sent is aborted
// and asked anew when the user opens its channel again.
constexpr qint64 HistoryStaleMs = 30000;
// A read may lag: a page does not speak for a message heard of less than
// this long before it was asked.
constexpr qint64 PageLagMs = 10000;
// A newest page that left a judgement open is followed by another this long
// after it was asked: past the lag it allowed for.
constexpr qint64 FollowUpAfterMs = PageLagMs + 1000;
}

#pragma once

// The stretches of a channel's history the store holds whole (the tables
// history_stretch and history_stretch_live). Written by a gateway worker
// inside the transaction that writes the rows they describe.

#include "core/FlakeId.h"

#include <QtCore/QSet>

struct sqlite3;

namespace DisStretch {

struct Stretch {
    qint64 lo = -1; // -1: none
    qint64 hi = -1;
    bool exists() const { return lo >= 0; }
    bool reachesBeginning() const { return lo == 0; }
    bool contains(FlakeId id) const { return exists() && qint64(id.value()) >= lo && qint64(id.value()) <= hi; }
};

// [lo, hi] is held whole: joined with every stretch it meets or overlaps.
// `liveUser` (null for none) joins the result's live set; `newestPage`
// marks it joined by a channel's newest page.
void add(sqlite3* db, FlakeId channel, qint64 lo, qint64 hi, FlakeId liveUser, bool newestPage);

// The stretch of the channel live for the account; none when it has none.
Stretch liveFor(sqlite3* db, FlakeId channel, FlakeId user);

// A message delivered by the account's session: it extends the stretch live
// for that account, or starts one at the message unless a stored stretch
// reaches above it.
void arrival(sqlite3* db, FlakeId channel, FlakeId message, FlakeId user);

// The account's session may no longer deliver these messages: it leaves
// the live sets (of every channel, of one channel, of a guild's channels).
void dropAccount(sqlite3* db, FlakeId user);
void dropAccountForChannel(sqlite3* db, FlakeId user, FlakeId channel);
void dropAccountForGuild(sqlite3* db, FlakeId user, FlakeId guild);

// The lower end of the stretch holding `point` when another stretch lies
// below it (a hole between what is held); -1 otherwise.
qint64 holeBelow(sqlite3* db, FlakeId channel, qint64 point);

// The channel's beginning is claimed on an empty answer whose evidence
// reaches down from `floor`.
void claimBeginning(sqlite3* db, FlakeId channel, qint64 floor);

// Rows of the channel were stored from `lowest` up: one not told deleted
// below a claimed beginning's floor withdraws the claim. The stretch from
// the beginning then starts at the oldest row a channel page listed in it,
// or at the floor. True when the claim was withdrawn.
bool withdrawBeginningBelow(sqlite3* db, FlakeId channel, qint64 lowest);

// The channel's newest stretch; none when it has none.
Stretch newest(sqlite3* db, FlakeId channel);

// The channels whose beginning is held: their oldest stretch reaches it.
// Their log lists every stored row, with the holes above it marked.
QSet<FlakeId> channelsAtBeginning(sqlite3* db);

} // namespace DisStretch

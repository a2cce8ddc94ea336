/*
 * Keeps, for each channel, the ranges of message ids whose history is held, as inclusive stretches
 * from lo to hi, where lo = 0 means the range reaches the channel's beginning. add is the one way
 * ranges grow, and it merges those that overlap or touch, so a channel's stretches stay apart. A
 * second table ties an account to the one stretch per channel that its live messages extend:
 * arrival moves it upward and the drop functions untie it. Nothing here opens a transaction,
 * though add and withdrawBeginningBelow run several statements that depend on each other.
 */
#include "discord/client/DisDbStretch.h"

#include "core/MoxSql.h"

#include <QtCore/QVector>
#include <sqlite3.h>

namespace DisStretch {

// Widens the range to cover every stored stretch it meets, keeps the first of those rows and folds
// the others into it. With 10-20 and 31-40 stored, adding 21-30 touches both and leaves 10-40; a
// stretch at 32-40 would have stayed apart. One search is enough although the range grows while
// reading, because stored stretches do not touch each other. A null channel, a negative lo or a hi
// below lo changes nothing.
void add(sqlite3* db, FlakeId channel, qint64 lo, qint64 hi, FlakeId liveUser, bool newestPage)
{
    if (channel.isNull() || lo < 0 || hi < lo)
        return;
    // Every stretch that meets or overlaps [lo, hi] is one with it.
    QVector<qint64> merged;
    {
        MoxStmt q(db,
            "select id, lo, hi, newest_page from history_stretch where channel_id = ?1 and lo <= ?3 + 1 "
            "and hi + 1 >= ?2");
        q.bind(1, channel);
        q.bind(2, (long long)lo);
        q.bind(3, (long long)hi);
        while (q.step()) {
            merged.append(q.colInt64(0));
            lo = qMin(lo, q.colInt64(1));
            hi = qMax(hi, q.colInt64(2));
            // The mark is sticky: one merged stretch that has it is enough for the result to carry
            // it.
            newestPage = newestPage || q.colBool(3);
        }
    }
    qint64 keep;
    if (merged.isEmpty()) {
        MoxStmt ins(db, "insert into history_stretch (channel_id, lo, hi, newest_page) values (?, ?, ?, ?)");
        ins.bind(1, channel);
        ins.bind(2, (long long)lo);
        ins.bind(3, (long long)hi);
        ins.bind(4, newestPage);
        ins.step();
        // Read at once, since the next insert on this connection, such as the live row below, can
        // replace this value.
        keep = sqlite3_last_insert_rowid(db);
    } else {
        keep = merged.first();
        MoxStmt up(db, "update history_stretch set lo = ?, hi = ?, newest_page = ? where id = ?");
        up.bind(1, (long long)lo);
        up.bind(2, (long long)hi);
        up.bind(3, newestPage);
        up.bind(4, (long long)keep);
        up.step();
        for (int i = 1; i < merged.size(); ++i) {
            // The live sets join; an account in both keeps one row.
            MoxStmt move(db, "update or ignore history_stretch_live set stretch_id = ? where stretch_id = ?");
            move.bind(1, (long long)keep);
            move.bind(2, (long long)merged[i]);
            move.step();
            // Removes the rows the update ignored because their account already belongs to the
            // kept stretch. The stretch itself goes last, so no live row is left pointing to a
            // missing one.
            MoxStmt left(db, "delete from history_stretch_live where stretch_id = ?");
            left.bind(1, (long long)merged[i]);
            left.step();
            MoxStmt del(db, "delete from history_stretch where id = ?");
            del.bind(1, (long long)merged[i]);
            del.step();
        }
    }
    // With a null liveUser only the range is stored. Accounts that were live in a merged stretch
    // stay live in the result.
    if (!liveUser.isNull()) {
        // One live stretch per account and channel: the account leaves any other.
        MoxStmt drop(db, "delete from history_stretch_live where channel_id = ? and user_id = ? and stretch_id != ?");
        drop.bind(1, channel);
        drop.bind(2, liveUser);
        drop.bind(3, (long long)keep);
        drop.step();
        MoxStmt live(db,
            "insert or ignore into history_stretch_live (stretch_id, channel_id, user_id) values (?, ?, ?)");
        live.bind(1, (long long)keep);
        live.bind(2, channel);
        live.bind(3, liveUser);
        live.step();
    }
}

// Records the lowest floor claimed so far: 500, then 300, then 400 leaves 300. The insert covers
// the first claim and the update lowers a later one. Only the floor is written here; the stretch
// that starts at 0 has to come from add.
void claimBeginning(sqlite3* db, FlakeId channel, qint64 floor)
{
    MoxStmt ins(db, "insert or ignore into history_beginning (channel_id, floor) values (?, ?)");
    ins.bind(1, channel);
    ins.bind(2, (long long)floor);
    ins.step();
    MoxStmt low(db, "update history_beginning set floor = min(floor, ?2) where channel_id = ?1");
    low.bind(1, channel);
    low.bind(2, (long long)floor);
    low.step();
}

// Takes back the claim that the channel's beginning is known, once a message below the floor
// proves it wrong, and returns whether it did. With floor 500, stretch 0-900 and a stored message
// 480, the claim goes and the stretch becomes 500-900, or 480-900 if 480 came from a channel page.
bool withdrawBeginningBelow(sqlite3* db, FlakeId channel, qint64 lowest)
{
    qint64 floor = -1;
    {
        MoxStmt q(db, "select floor from history_beginning where channel_id = ?");
        q.bind(1, channel);
        if (!q.step())
            return false;
        floor = q.colInt64(0);
    }
    if (lowest >= floor)
        return false;
    {
        // Nothing of the channel was stored below the floor when it was
        // claimed: only the rows just written lie there.
        MoxStmt q(db,
            "select exists (select 1 from message m where m.channel_id = ?1 and m.id >= ?2 and m.id < ?3 and not "
            "exists (select 1 from deleted_message d where d.id = m.id and d.channel_id = ?1 and d.inferred_ms is "
            "null))");
        q.bind(1, channel);
        q.bind(2, (long long)lowest);
        q.bind(3, (long long)floor);
        if (!q.step() || !q.colBool(0))
            return false;
    }
    MoxStmt drop(db, "delete from history_beginning where channel_id = ?");
    drop.bind(1, channel);
    drop.step();
    MoxStmt st(db, "select id, hi from history_stretch where channel_id = ? and lo = 0");
    st.bind(1, channel);
    // The claim can exist without a stretch at 0; then there is nothing to shorten, but the
    // withdrawal still counts.
    if (!st.step())
        return true;
    const qint64 stretch = st.colInt64(0);
    const qint64 hi = st.colInt64(1);
    qint64 lo = floor;
    {
        // A lone row written by anything but a channel page stretches nothing.
        MoxStmt paged(db, "select min(id) from message where channel_id = ? and id <= ? and paged_ms >= 0");
        paged.bind(1, channel);
        paged.bind(2, (long long)hi);
        // min() over no rows still yields one row holding NULL, so a successful step alone does
        // not mean a message was found.
        if (paged.step() && paged.colIsNotNull(0))
            lo = qMin(lo, paged.colInt64(0));
    }
    // Happens when the whole stretch lies below the floor and holds no paged message: hi 300 with
    // floor 500 leaves nothing to keep. The live rows go before the stretch they refer to.
    if (lo > hi) {
        MoxStmt left(db, "delete from history_stretch_live where stretch_id = ?");
        left.bind(1, (long long)stretch);
        left.step();
        MoxStmt del(db, "delete from history_stretch where id = ?");
        del.bind(1, (long long)stretch);
        del.step();
        return true;
    }
    MoxStmt up(db, "update history_stretch set lo = ? where id = ?");
    up.bind(1, (long long)lo);
    up.bind(2, (long long)stretch);
    up.step();
    return true;
}

// At most one row is expected, because add unties the account from other stretches of the channel.
// Without one the result is a default Stretch.
Stretch liveFor(sqlite3* db, FlakeId channel, FlakeId user)
{
    Stretch s;
    MoxStmt q(db,
        "select s.lo, s.hi from history_stretch_live l join history_stretch s on s.id = l.stretch_id "
        "where l.user_id = ? and l.channel_id = ?");
    q.bind(1, user);
    q.bind(2, channel);
    if (q.step()) {
        s.lo = q.colInt64(0);
        s.hi = q.colInt64(1);
    }
    return s;
}

// Carries an account's live stretch up to a new message, or starts one at that message. With
// 100-120 live, message 135 gives 100-135: the ids between count as covered because the account
// was live throughout. Message 110 changes nothing.
void arrival(sqlite3* db, FlakeId channel, FlakeId message, FlakeId user)
{
    if (channel.isNull() || message.isNull() || user.isNull())
        return;
    const qint64 id = qint64(message.value());
    // The common case in one statement: the live stretch already reaches
    // the message or lies just below it, and nothing else stands in between.
    {
        MoxStmt q(db,
            "select s.id, s.lo, s.hi from history_stretch_live l join history_stretch s on s.id = l.stretch_id "
            "where l.user_id = ? and l.channel_id = ?");
        q.bind(1, user);
        q.bind(2, channel);
        if (q.step()) {
            const qint64 lo = q.colInt64(1);
            const qint64 hi = q.colInt64(2);
            if (id <= hi)
                return;
            add(db, channel, lo, id, user, false);
            return;
        }
    }
    // Below what is stored already, it would join an old closed stretch to
    // the live front: it starts nothing.
    {
        MoxStmt top(db, "select max(hi) from history_stretch where channel_id = ?");
        top.bind(1, channel);
        // The comparison is strict, so a message equal to the highest hi passes. That lets a
        // second account receiving the same message become live in the stretch the first one has
        // just extended.
        if (top.step() && top.colIsNotNull(0) && id < top.colInt64(0))
            return;
    }
    add(db, channel, id, id, user, false);
}

// Only the live ties go; the stretches stay as stored history. The next arrival for this account
// finds no live stretch and must start again, so ids missed meanwhile are not counted as covered.
void dropAccount(sqlite3* db, FlakeId user)
{
    MoxStmt q(db, "delete from history_stretch_live where user_id = ?");
    q.bind(1, user);
    q.step();
}

void dropAccountForChannel(sqlite3* db, FlakeId user, FlakeId channel)
{
    MoxStmt q(db, "delete from history_stretch_live where user_id = ? and channel_id = ?");
    q.bind(1, user);
    q.bind(2, channel);
    q.step();
}

// Finds the channels through guild_channel, so it has to run while the guild's channel rows still
// exist.
void dropAccountForGuild(sqlite3* db, FlakeId user, FlakeId guild)
{
    MoxStmt q(db,
        "delete from history_stretch_live where user_id = ? and channel_id in "
        "(select id from guild_channel where guild_id = ?)");
    q.bind(1, user);
    q.bind(2, guild);
    q.step();
}

// Returns the lo of the stretch holding the point when an older stretch lies below it, which means
// ids are missing in between; otherwise -1. With 10-20 and 50-90 stored, point 60 gives 50, while
// 15 has nothing older below it and 30 is in no stretch, so both give -1.
qint64 holeBelow(sqlite3* db, FlakeId channel, qint64 point)
{
    MoxStmt q(db,
        "select s.lo from history_stretch s where s.channel_id = ?1 and s.lo <= ?2 and s.hi >= ?2 and s.lo > 0 "
        "and exists (select 1 from history_stretch b where b.channel_id = ?1 and b.hi < s.lo)");
    q.bind(1, channel);
    q.bind(2, (long long)point);
    return q.step() ? q.colInt64(0) : -1;
}

Stretch newest(sqlite3* db, FlakeId channel)
{
    Stretch s;
    // As stretches of a channel do not overlap, the one with the highest hi also has the highest
    // lo.
    MoxStmt q(db, "select lo, hi from history_stretch where channel_id = ? order by hi desc limit 1");
    q.bind(1, channel);
    if (q.step()) {
        s.lo = q.colInt64(0);
        s.hi = q.colInt64(1);
    }
    return s;
}

QSet<FlakeId> channelsAtBeginning(sqlite3* db)
{
    QSet<FlakeId> out;
    // Goes by the stretches, not by history_beginning: a claimed floor without a stretch from 0
    // does not list the channel.
    MoxStmt q(db, "select distinct channel_id from history_stretch where lo = 0");
    while (q.step())
        out.insert(q.colFlake(0));
    return out;
}

} // namespace DisStretch

#pragma once

#include "core/FlakeId.h"

#include <QtCore/QVector>

#include <functional>
#include <map>

// Where each stored message of a channel stands in its author's run of
// close messages (the run's oldest has place 0), and which shown message
// comes just before which, for the messages the log has looked at.
//
// What it knows stays true while every message added to the store is
// reported through noteArrival and the holes between the rows it holds stay
// as they were; anything else (a page of history, a change to the ignore
// list, a hole filled between rows it holds) must clear it. A row by an
// ignored author gets no place and no neighbour, and is no one's neighbour.
// Runs never join across a hole: ids between two rows that no stretch of
// the store holds.
// Places are learned by walking the store backwards from a message to its
// run's start or to a known place, at most a given number of rows per call:
// a long run, or a long stretch of rows by ignored authors, is walked over
// several calls, never again from the start.
class DisRunPlaces {
public:
    struct Row {
        FlakeId id;
        FlakeId author;
    };

    // Stored rows older than a given one, newest first.
    class Reader {
    public:
        virtual ~Reader();
        virtual void begin(FlakeId before) = 0;
        virtual bool next(Row* row) = 0;
        virtual void end() = 0;
    };

    // Whether an author's rows are hidden.
    using Ignored = std::function<bool(FlakeId author)>;
    // Whether some id strictly between two rows (older first) lies in no
    // stretch of the store.
    using Hole = std::function<bool(FlakeId older, FlakeId newer)>;

    DisRunPlaces(qint64 gapMs, Ignored ignored, Hole hole = Hole())
        : m_gapMs(gapMs), m_ignored(std::move(ignored)), m_hole(std::move(hole))
    {
    }

    bool close(const Row& a, const Row& b) const;

    const int* place(FlakeId id) const;
    // False, remembering nothing, for a row it does not hold.
    bool remember(const Row& row, int place);
    int placeCount() const { return int(m_places.size()); }

    // Two shown messages with nothing shown between them (`older` may be
    // FlakeId(0): nothing shown before `newer`). False, linking nothing,
    // when it does not hold either.
    bool link(const Row& older, const Row& newer);
    bool knownBefore(FlakeId id, Row* out) const;
    bool knownAfter(FlakeId id, Row* out) const;

    // Walks towards `target`'s place, reading at most *budget rows (the
    // budget is spent by what was read). True once the place is known, or
    // at once for a row it does not hold, which has none.
    bool resolve(const Row& target, int* budget, Reader& reader);

    // The newest shown row, read backwards from `newest` (the newest stored
    // row) over rows by ignored authors, at most *budget rows. True once
    // known; `out->id` is FlakeId(0) when nothing is shown. What was read is
    // kept, so a long stretch of ignored rows is read once, over calls.
    bool newestShown(const Row& newest, int* budget, Reader& reader, Row* out);
    // Links `row` to the shown row before it, read over rows by ignored
    // authors, at most *budget rows; what was read is kept. True once linked
    // (at once for a row it does not hold, which is linked to nothing).
    bool linkPrevious(const Row& row, int* budget, Reader& reader);

    // Whether newestShown found `id` and nothing shown came after it since.
    bool knownNewest(FlakeId id) const { return m_tail.done && m_tail.found.id == id && !m_fringe.active; }
    // The newest shown row as newestShown last found it over rows by ignored
    // authors (`out->id` FlakeId(0): nothing shown), while nothing shown
    // came after it since.
    bool knownLastShown(Row* out) const
    {
        if (!m_tail.done || m_fringe.active)
            return false;
        *out = m_tail.found;
        return true;
    }

    // The newest stored row is `newest`: rows stored above the ignored ones
    // read from the newest before (stored ahead of being told) may be
    // shown, so what was read there no longer ends what is shown.
    void storedUpTo(FlakeId newest);

    // Whether it knows anything of a row at or above `id`: what it knows
    // there no longer holds once a hole there was filled or opened.
    bool holdsFrom(FlakeId id) const;

    // A stored row was added (or changed) by an author shown or not.
    void noteArrival(const Row& row, bool ignoredAuthor);

    void clear();

private:
    struct Placed {
        int place;
        FlakeId author;
    };
    // A walk back from `chain[0]`, not yet at its run's start; `cursor` is
    // the oldest row read so far.
    struct Walk {
        QVector<Row> chain;
        FlakeId cursor;
        bool active() const { return !chain.isEmpty(); }
        bool covers(FlakeId id) const;
    };

    // Rows in (cursor, top] are all by ignored authors; once `done`,
    // `found` is the shown row below them (cursor is its id, or 0).
    struct Tail {
        bool active = false;
        bool done = false;
        FlakeId top;
        FlakeId cursor;
        Row found;
    };
    bool ignored(FlakeId author) const { return m_ignored && m_ignored(author); }
    bool holds(const Row& row) const { return !ignored(row.author); }
    void eraseLinksAcross(FlakeId id);
    void eraseRunFrom(std::map<FlakeId, Placed>::iterator it, const Row& arrival);

    qint64 m_gapMs;
    Ignored m_ignored;
    Hole m_hole;
    std::map<FlakeId, Placed> m_places;
    std::map<FlakeId, Row> m_before; // newer -> older
    std::map<FlakeId, Row> m_after;  // older -> newer
    Walk m_walk;
    Walk m_joinable; // an unfinished walk from an older target
    Tail m_tail;
    Tail m_fringe; // rows that came above m_tail.top, read down towards it
    // linkPrevious walks under way, by row: from `found`, read down to `cursor`
    std::map<FlakeId, Tail> m_back;
};

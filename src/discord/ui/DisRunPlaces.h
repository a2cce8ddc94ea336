#pragma once

#include "core/FlakeId.h"

#include <QtCore/QVector>

#include <map>

// Where each stored message of a channel stands in its author's run of
// close messages (the run's oldest has place 0), and which shown message
// comes just before which, for the messages the log has looked at.
//
// What it knows stays true while every message added to the store is
// reported through noteArrival; anything else (a page of history, a change
// to the ignore list) must clear it. Places are learned by walking the store
// backwards from a message to its run's start or to a known place, at most a
// given number of rows per call: a long run, or a long stretch of rows by
// ignored authors, is walked over several calls, never again from the start.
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
        virtual bool ignored(FlakeId author) const = 0;
    };

    explicit DisRunPlaces(qint64 gapMs) : m_gapMs(gapMs) {}

    bool close(const Row& a, const Row& b) const;

    const int* place(FlakeId id) const;
    void remember(const Row& row, int place);
    int placeCount() const { return int(m_places.size()); }

    // Two shown messages with nothing shown between them (`older` may be
    // FlakeId(0): nothing shown before `newer`).
    void link(const Row& older, const Row& newer);
    bool knownBefore(FlakeId id, Row* out) const;
    bool knownAfter(FlakeId id, Row* out) const;

    // Walks towards `target`'s place, reading at most *budget rows (the
    // budget is spent by what was read). True once the place is known.
    bool resolve(const Row& target, int* budget, Reader& reader);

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

    void eraseLinksAcross(FlakeId id);
    void eraseRunFrom(std::map<FlakeId, Placed>::iterator it, const Row& arrival);

    qint64 m_gapMs;
    std::map<FlakeId, Placed> m_places;
    std::map<FlakeId, Row> m_before; // newer -> older
    std::map<FlakeId, Row> m_after;  // older -> newer
    Walk m_walk;
    Walk m_joinable; // an unfinished walk from an older target
};

/*
 * Learns, by reading the store backwards in budgeted steps, each looked-at row's place in its
 * author's run and the shown row just before or after it. The results sit in ordered maps by id.
 * Unfinished reads are kept in the walk and tail members, so a call that returns false can be
 * repeated with a fresh budget and goes on from the saved cursor. Arrivals must come in through
 * noteArrival, which drops just the results and half-done reads that the new row can make untrue.
 */
#include "discord/ui/DisRunPlaces.h"

#include <algorithm>

DisRunPlaces::Reader::~Reader() = default;

namespace {
qint64 timeOfId(FlakeId id)
{
    return qint64(id.toMSecsSinceEpoch_Discord());
}
}

// The gap is measured between two neighbours, not from the run's start, so a run may last far
// longer than m_gapMs. The order of the arguments does not matter: the hole test swaps them to
// pass the older id first. Without a hole callback, the store counts as unbroken.
bool DisRunPlaces::close(const Row& a, const Row& b) const
{
    if (a.id.isNull() || b.id.isNull() || a.author != b.author || qAbs(timeOfId(a.id) - timeOfId(b.id)) > m_gapMs)
        return false;
    // Never across a hole.
    return !m_hole || (a.id < b.id ? !m_hole(a.id, b.id) : !m_hole(b.id, a.id));
}

// The pointer leads into the map and lasts until that row's entry is erased, so read it before
// calling anything that may drop places.
const int* DisRunPlaces::place(FlakeId id) const
{
    const auto it = m_places.find(id);
    return it == m_places.end() ? nullptr : &it->second.place;
}

bool DisRunPlaces::remember(const Row& row, int place)
{
    if (!holds(row))
        return false;
    m_places[row.id] = Placed{place, row.author};
    return true;
}

bool DisRunPlaces::link(const Row& older, const Row& newer)
{
    // With nothing shown before `newer` there is no older row to file the link under, so just
    // m_before gets an entry. That entry still tells "known to be first" apart from "not looked up
    // yet".
    const bool first = older.id == FlakeId(0);
    if (!holds(newer) || (!first && !holds(older)))
        return false;
    m_before[newer.id] = older;
    if (!first)
        m_after[older.id] = newer;
    return true;
}

bool DisRunPlaces::knownBefore(FlakeId id, Row* out) const
{
    const auto it = m_before.find(id);
    if (it == m_before.end())
        return false;
    *out = it->second;
    return true;
}

bool DisRunPlaces::knownAfter(FlakeId id, Row* out) const
{
    const auto it = m_after.find(id);
    if (it == m_after.end())
        return false;
    *out = it->second;
    return true;
}

bool DisRunPlaces::Walk::covers(FlakeId id) const
{
    // The chain runs newest first, so its first row is the top of the range that was read and the
    // cursor is the bottom, both included.
    return active() && cursor <= id && id <= chain.first().id;
}

bool DisRunPlaces::resolve(const Row& target, int* budget, Reader& reader)
{
    // A row by an ignored author also gives true, so true does not promise that place() is
    // non-null.
    if (place(target.id) || !holds(target))
        return true;
    // A repeated call for the same target skips this and carries on from the saved cursor. An
    // unfinished walk from an older target is set aside for joining, while one from a newer target
    // is dropped.
    if (!m_walk.active() || m_walk.chain.first().id != target.id) {
        // A newer target of the same run meets the older walk on its way.
        if (m_walk.active() && m_walk.chain.first().id < target.id)
            m_joinable = m_walk;
        m_walk.chain = {target};
        m_walk.cursor = target.id;
    }
    if (m_joinable.active() && !(m_joinable.chain.first().id < target.id))
        m_joinable = Walk();
    Row tail = m_walk.chain.last();
    bool done = false;
    int start = 0;
    reader.begin(m_walk.cursor);
    while (*budget > 0) {
        --*budget;
        Row r;
        if (!reader.next(&r)) {
            link(Row{FlakeId(0), FlakeId()}, tail);
            done = true;
            break;
        }
        // The cursor moves before the ignored check, so hidden rows read in this call are not read
        // again in the next.
        m_walk.cursor = r.id;
        if (ignored(r.author))
            continue;
        // Linked before the run test: the row just before `tail` is its shown neighbour even when
        // it belongs to another run.
        link(r, tail);
        if (!close(tail, r)) {
            done = true;
            break;
        }
        if (const int* known = place(r.id)) {
            // The known row is in the same run, since it passed close() against `tail`. With a
            // known place of 4 and three rows in the chain, the oldest gets 5 and the newest 7.
            start = *known + 1;
            done = true;
            break;
        }
        // This walk has reached the older walk's target, so it takes over the rows already
        // collected there and restarts the reader at that walk's cursor instead of reading them
        // twice.
        if (m_joinable.active() && r.id == m_joinable.chain.first().id) {
            m_walk.chain += m_joinable.chain;
            m_walk.cursor = m_joinable.cursor;
            m_joinable = Walk();
            tail = m_walk.chain.last();
            reader.end();
            reader.begin(m_walk.cursor);
            continue;
        }
        // Reading went below the older walk's target without meeting it, so the two can no longer
        // be joined.
        if (m_joinable.active() && r.id < m_joinable.chain.first().id)
            m_joinable = Walk();
        m_walk.chain.append(r);
        tail = r;
    }
    reader.end();
    if (!done)
        return false;
    const int n = m_walk.chain.size();
    // The chain is newest first while places count up from the oldest, hence the reversed index.
    for (int i = 0; i < n; ++i)
        remember(m_walk.chain[n - 1 - i], start + i);
    m_walk = Walk();
    return true;
}

bool DisRunPlaces::newestShown(const Row& newest, int* budget, Reader& reader, Row* out)
{
    if (!ignored(newest.author)) {
        *out = newest;
        return true;
    }
    // The newest stored row now lies below the stretch that was read, so that stretch no longer
    // describes the store's end.
    if (m_tail.active && newest.id < m_tail.top)
        m_tail = Tail();
    if (!m_tail.active) {
        m_tail = Tail{true, false, newest.id, newest.id, Row{}};
        m_fringe = Tail();
    }
    // Rows came in above the stretch already read. They are read down to its top first. With a top
    // of 100, a cursor of 40 and a new newest row 120, the fringe covers 120 down to 101, then the
    // top becomes 120 and reading resumes at 40.
    if (m_tail.top < newest.id) {
        if (!m_fringe.active || m_fringe.top != newest.id)
            m_fringe = Tail{true, false, newest.id, newest.id, Row{}};
        bool met = false;
        reader.begin(m_fringe.cursor);
        while (*budget > 0) {
            --*budget;
            Row r;
            if (!reader.next(&r) || !(m_tail.top < r.id)) {
                met = true;
                break;
            }
            m_fringe.cursor = r.id;
            // A shown row above the old stretch is the newest shown one, so it replaces whatever
            // the older tail had found or was still looking for.
            if (!ignored(r.author)) {
                reader.end();
                m_tail = Tail{true, true, m_fringe.top, r.id, r};
                m_fringe = Tail();
                *out = r;
                return true;
            }
        }
        reader.end();
        if (!met)
            return false;
        m_tail.top = m_fringe.top;
        m_fringe = Tail();
    }
    if (!m_tail.done) {
        reader.begin(m_tail.cursor);
        while (*budget > 0) {
            --*budget;
            Row r;
            if (!reader.next(&r)) {
                // The store ended without a shown row. Id 0 records that as a finished answer, so
                // later calls do not read the stretch again.
                m_tail.found = Row{FlakeId(0), FlakeId()};
                m_tail.cursor = FlakeId(0);
                m_tail.done = true;
                break;
            }
            m_tail.cursor = r.id;
            if (!ignored(r.author)) {
                m_tail.found = r;
                m_tail.done = true;
                break;
            }
        }
        reader.end();
        if (!m_tail.done)
            return false;
    }
    *out = m_tail.found;
    return true;
}

bool DisRunPlaces::linkPrevious(const Row& row, int* budget, Reader& reader)
{
    Row known;
    if (!holds(row) || knownBefore(row.id, &known))
        return true;
    // Each row's walk is kept apart: walks for several rows may take turns.
    Tail& back = m_back[row.id];
    // A fresh entry starts at the row itself and `found` keeps that row. The reference stays good
    // through the loop because link() does not touch m_back, and it is gone after the erase below.
    if (!back.active)
        back = Tail{true, false, row.id, row.id, row};
    bool done = false;
    reader.begin(back.cursor);
    while (*budget > 0) {
        --*budget;
        Row r;
        if (!reader.next(&r)) {
            link(Row{FlakeId(0), FlakeId()}, row);
            done = true;
            break;
        }
        back.cursor = r.id;
        if (!ignored(r.author)) {
            link(r, row);
            done = true;
            break;
        }
    }
    reader.end();
    if (done)
        m_back.erase(row.id);
    return done;
}

void DisRunPlaces::eraseLinksAcross(FlakeId id)
{
    // Looks for a link whose ends lie on either side of `id`. With 10 linked to 30, an arrival at
    // 20 finds 30 here and removes both directions. The strict comparisons keep links that end at
    // `id` itself.
    const auto newer = m_before.upper_bound(id);
    if (newer != m_before.end() && newer->second.id < id) {
        m_after.erase(newer->second.id);
        m_before.erase(newer);
    }
    // The same search from the older side. link() may overwrite one direction alone, so the two
    // maps need not mirror each other.
    auto older = m_after.lower_bound(id);
    if (older != m_after.begin()) {
        --older;
        if (id < older->second.id) {
            m_before.erase(older->second.id);
            m_after.erase(older);
        }
    }
}

// The places above an arrival that may have moved: the run it lands in or
// splits, and the run just above it when it joins that one's front.
void DisRunPlaces::eraseRunFrom(std::map<FlakeId, Placed>::iterator it, const Row& arrival)
{
    // A run start that is not close to the arrival keeps its place, and so do the rows after it.
    // If it is close, the arrival now stands before it in the same run and its 0 is out of date.
    if (it != m_places.end() && it->second.place == 0) {
        if (!close(arrival, Row{it->first, it->second.author}))
            return;
        it = m_places.erase(it);
    }
    // Stops at the next place 0, where another run begins. With rows 10, 20, 30 and 40 at places 0
    // to 3, an arrival at 25 drops 30 and 40 and leaves 10 and 20.
    while (it != m_places.end() && it->second.place > 0)
        it = m_places.erase(it);
}

void DisRunPlaces::noteArrival(const Row& row, bool ignoredAuthor)
{
    // Rows of ignored authors move no place and part no shown neighbours.
    if (ignoredAuthor || !holds(row))
        return;
    // A shown row among the ignored ones read from the newest, or above
    // them: the newest shown row is another.
    for (Tail* t : {&m_tail, &m_fringe}) {
        if (t->active && t->cursor < row.id)
            *t = Tail();
    }
    // A shown row strictly inside a stretch read for linkPrevious is a nearer neighbour than
    // whatever that walk would find, so the walk starts over.
    for (auto it = m_back.begin(); it != m_back.end();) {
        if (it->second.cursor < row.id && row.id < it->second.top)
            it = m_back.erase(it);
        else
            ++it;
    }
    for (Walk* w : {&m_walk, &m_joinable}) {
        if (!w->covers(row.id))
            continue;
        // Read by the walk unless it came after the walk passed its place.
        const auto found = std::lower_bound(w->chain.cbegin(), w->chain.cend(), row.id,
            [](const Row& r, FlakeId id) { return id < r.id; });
        if (found == w->chain.cend() || found->id != row.id)
            *w = Walk();
    }
    eraseLinksAcross(row.id);
    const auto self = m_places.find(row.id);
    const auto above = m_places.upper_bound(row.id);
    if (self != m_places.end()) {
        // Placed already: counted with it in the store, unless the place
        // above it was counted before it came.
        if (above == m_places.end())
            return;
        const Row x{self->first, self->second.author};
        const Row y{above->first, above->second.author};
        // With rows 10 and 30 at places 0 and 1, a row 20 resolved to 1 before it was reported
        // leaves 30 also at 1 where 2 is expected, so both 20 and the run above are dropped and
        // learned again.
        if (close(x, y) ? above->second.place == self->second.place + 1 : above->second.place == 0)
            return;
        m_places.erase(self);
    }
    eraseRunFrom(above, row);
}

void DisRunPlaces::storedUpTo(FlakeId newest)
{
    for (Tail* t : {&m_tail, &m_fringe}) {
        if (t->active && t->top < newest)
            *t = Tail();
    }
}

bool DisRunPlaces::holdsFrom(FlakeId id) const
{
    // A link from below to a row at or above it is kept under that row.
    if (m_places.lower_bound(id) != m_places.end() || m_before.lower_bound(id) != m_before.end()
        || m_back.lower_bound(id) != m_back.end())
        return true;
    // Checking the top of each stretch is enough, as the rest of it lies below.
    for (const Tail* t : {&m_tail, &m_fringe}) {
        if (t->active && !(t->top < id))
            return true;
    }
    for (const Walk* w : {&m_walk, &m_joinable}) {
        if (w->active() && !(w->chain.first().id < id))
            return true;
    }
    return false;
}

void DisRunPlaces::clear()
{
    m_places.clear();
    m_before.clear();
    m_after.clear();
    m_walk = Walk();
    m_joinable = Walk();
    m_tail = Tail();
    m_fringe = Tail();
    m_back.clear();
}

/*
 * Finds places among the sorted free ranges by binary search. Taking an id shortens the first
 * range; giving ids back widens a neighbour, joins two or inserts a new range. One range always
 * remains, even when exhausted, because the searches start from m_count - 1 and CreateID reads
 * entry 0 unchecked.
 */
#include "core/MakeID.h"

#include <QtCore/QtGlobal>

#include <cstdlib>
#include <cstring>

MakeID::MakeID(uint32_t maxId) : MakeID(0, maxId)
{
}

MakeID::MakeID(uint32_t first, uint32_t last)
    : m_ranges(static_cast<Range*>(std::malloc(sizeof(Range)))), m_count(1), m_capacity(1)
{
    Q_CHECK_PTR(m_ranges);
    m_ranges[0] = Range{first, last};
}

MakeID::~MakeID()
{
    std::free(m_ranges);
}

bool MakeID::CreateID(uint32_t& id)
{
    Range& r = m_ranges[0];
    if (r.first > r.last)
        return false;
    id = r.first;
    // With 0..1 free, two calls give 0 and 1 and leave the range 2..1, which the next call
    // refuses.
    if (r.first == r.last && m_count > 1)
        removeRange(0);
    else
        ++r.first; // a lone range may become the exhausted one (first > last)
    return true;
}

bool MakeID::DestroyRangeID(uint32_t id, uint32_t count)
{
    // One past the last returned id. With 0..2 and 6..9 free, returning 3..5 joins everything into
    // 0..9, while returning 4 alone touches neither and gets its own range between them.
    const uint32_t end = id + count;
    uint32_t lo = 0;
    uint32_t hi = m_count - 1;
    for (;;) {
        const uint32_t mid = (lo + hi) / 2;
        Range& r = m_ranges[mid];
        if (r.first <= id) {
            if (r.last >= id)
                return false;
            if (r.last + 1 == id) {
                // Looking no further than hi is enough: a range above it was already found to
                // start beyond end.
                if (mid < hi && end == m_ranges[mid + 1].first) {
                    r.last = m_ranges[mid + 1].last;
                    removeRange(mid + 1);
                } else {
                    r.last = end - 1;
                }
                return true;
            }
            if (mid == hi)
                return insertRange(mid + 1, id, end - 1);
            lo = mid + 1;
        } else {
            if (end > r.first)
                return false;
            if (end == r.first) {
                if (mid > lo && m_ranges[mid - 1].last + 1 == id) {
                    m_ranges[mid - 1].last = r.last;
                    removeRange(mid);
                } else {
                    r.first = id;
                }
                return true;
            }
            if (mid == lo)
                return insertRange(lo, id, end - 1);
            hi = mid - 1;
        }
    }
}

// Searches as DestroyRangeID does; when no half is left to try, no free range holds the id. An id
// outside the constructor's range therefore counts as in use too.
bool MakeID::IsID(uint32_t id) const
{
    uint32_t lo = 0;
    uint32_t hi = m_count - 1;
    for (;;) {
        const uint32_t mid = (lo + hi) / 2;
        const Range& r = m_ranges[mid];
        if (r.first <= id) {
            if (r.last >= id)
                return false;
            if (mid == hi)
                return true;
            lo = mid + 1;
        } else {
            if (mid == lo)
                return true;
            hi = mid - 1;
        }
    }
}

bool MakeID::insertRange(uint32_t at, uint32_t first, uint32_t last)
{
    if (m_count == m_capacity) {
        // Fail the free rather than abort when the range array cannot grow.
        if (m_capacity > UINT32_MAX / 2 / sizeof(Range))
            return false;
        const uint32_t cap = m_capacity * 2;
        auto* grown = static_cast<Range*>(std::realloc(m_ranges, sizeof(Range) * cap));
        // A failed realloc leaves the old array valid, so nothing has changed for the caller.
        if (!grown)
            return false;
        m_ranges = grown;
        m_capacity = cap;
    }
    std::memmove(m_ranges + at + 1, m_ranges + at, sizeof(Range) * (m_count - at));
    m_ranges[at] = Range{first, last};
    ++m_count;
    return true;
}

void MakeID::removeRange(uint32_t at)
{
    std::memmove(m_ranges + at, m_ranges + at + 1, sizeof(Range) * (m_count - at - 1));
    --m_count;
}

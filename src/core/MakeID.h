#pragma once

#include <cstdint>

// Hands out unsigned 32-bit ids, always the lowest free one, so the ids in use
// stay dense and can index plain arrays. Only the free ids are stored, as a
// sorted array of disjoint, non-adjacent ranges. One owner, one thread.
class MakeID {
public:
    struct Range {
        uint32_t first;
        uint32_t last;
    };

    // One free range 0..maxId.
    explicit MakeID(uint32_t maxId);
    // One free range first..last (e.g. 1..max when 0 must stay a null id).
    MakeID(uint32_t first, uint32_t last);
    ~MakeID();
    MakeID(const MakeID&) = delete;
    MakeID& operator=(const MakeID&) = delete;

    // Takes the lowest free id; false when none is left.
    bool CreateID(uint32_t& id);
    // Returns id..id+count-1 to the free ranges. False when id is already
    // free or the range overlaps the free range found next to it.
    bool DestroyRangeID(uint32_t id, uint32_t count);
    // Whether the id is in use (lies in no free range).
    bool IsID(uint32_t id) const;

    uint32_t rangeCount() const { return m_count; }
    uint32_t rangeCapacity() const { return m_capacity; }
    const Range& range(uint32_t i) const { return m_ranges[i]; }

private:
    bool insertRange(uint32_t at, uint32_t first, uint32_t last);
    void removeRange(uint32_t at);

    Range* m_ranges;
    uint32_t m_count;
    uint32_t m_capacity;
};

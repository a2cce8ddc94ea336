#pragma once

// Sets of closed ranges kept sorted and disjoint in an indexable container
// (QVector, QVarLengthArray, std::vector) of values with `first` and `last`.

#include <algorithm>

namespace RangeUtil {

// The index of the first range whose `last` is not before `v`.
template <class Ranges, class V>
int firstEndingAtOrAfter(const Ranges& ranges, const V& v, int from = 0)
{
    const auto it = std::lower_bound(ranges.begin() + from, ranges.end(), v,
        [](const auto& range, const V& x) { return range.last < x; });
    return int(it - ranges.begin());
}

// Merges `r` into the set: ranges that overlap it or share an end point with
// it become one; otherwise it is inserted in order.
template <class Ranges, class Range>
void union_range(Ranges& ranges, const Range& r)
{
    const int n = int(ranges.size());
    const int i = firstEndingAtOrAfter(ranges, r.first);
    if (i == n || r.last < ranges[i].first) {
        ranges.insert(ranges.begin() + i, r);
        return;
    }
    if (r.first < ranges[i].first)
        ranges[i].first = r.first;
    const int j = firstEndingAtOrAfter(ranges, r.last, i);
    int lastAbsorbed;
    if (j < n && !(r.last < ranges[j].first)) {
        ranges[i].last = ranges[j].last;
        lastAbsorbed = j;
    } else {
        if (ranges[i].last < r.last)
            ranges[i].last = r.last;
        lastAbsorbed = j - 1;
    }
    if (lastAbsorbed > i)
        ranges.erase(ranges.begin() + i + 1, ranges.begin() + lastAbsorbed + 1);
}

// Whether one stored range covers all of `r`.
template <class Ranges, class Range>
bool contains_range(const Ranges& ranges, const Range& r)
{
    const int i = firstEndingAtOrAfter(ranges, r.first);
    return i < int(ranges.size()) && !(r.first < ranges[i].first) && !(ranges[i].last < r.last);
}

} // namespace RangeUtil

#pragma once

#include <QtCore/QtGlobal>
#include <QtCore/QVarLengthArray>

#include <absl/container/btree_set.h>

#include <type_traits>
#include <utility>
#include <vector>

// Registration stores for observer handles. A registration is named by
// (key, slot); removing it bumps the slot's generation, so a (slot, generation)
// pair taken for a dispatch no longer matches once the registration is gone,
// even if the slot has been reused since. GUI thread only, no locks.
namespace RelayUtil {

// Keys whose stores answer "nothing registered here" without searching the
// index: a 64-bit hash of the key (collisions only cost the search). Stores
// of keys without it always search.
template <typename K>
struct KeyHash {
    static constexpr bool enabled = false;
    static quint64 of(const K&) noexcept { return 0; }
};

template <typename K, typename V>
class MapGenStore {
    static_assert(std::is_trivially_copyable<V>::value && std::is_trivially_default_constructible<V>::value,
        "slot values share storage with the free list");

public:
    static constexpr quint32 EndOfFreeList = 0xFFFFFFFFu;
    static constexpr quint32 InitialCapacity = 16;

    using IndexEntry = std::pair<K, quint32>;
    using Index = absl::btree_set<IndexEntry>;
    using const_iterator = typename Index::const_iterator;

    struct Slot {
        union {
            V value;
            quint32 nextFree; // while the slot is free
        };
        quint16 generation;
    };

    // A dispatch snapshot entry.
    struct SlotGen {
        quint32 slot;
        quint16 generation;
    };
    using Snapshot = QVarLengthArray<SlotGen, 16>;

    MapGenStore() : m_slots(InitialCapacity)
    {
        m_slots[0].nextFree = EndOfFreeList;
        m_slots[0].generation = 0;
    }
    MapGenStore(const MapGenStore&) = delete;
    MapGenStore& operator=(const MapGenStore&) = delete;

    quint32 insert(const K& key, const V& value)
    {
        const quint32 s = m_freeHead;
        quint32 next = m_slots[s].nextFree;
        if (next == EndOfFreeList) {
            // Never used: the list continues with the next fresh slot.
            next = s + 1;
            if (next == m_slots.size()) {
                quint32 cap = 1;
                while (cap <= next)
                    cap <<= 1;
                m_slots.resize(cap);
            }
            m_slots[next].nextFree = EndOfFreeList;
            m_slots[next].generation = 0;
        }
        m_freeHead = next;
        m_slots[s].value = value;
        m_index.insert(IndexEntry(key, s));
        if constexpr (KeyHash<K>::enabled)
            countKey(key, +1);
        return s;
    }

    void remove(const K& key, quint32 slot)
    {
        if (m_index.erase(IndexEntry(key, slot))) {
            if constexpr (KeyHash<K>::enabled)
                countKey(key, -1);
        }
        Slot& sl = m_slots[slot];
        sl.nextFree = m_freeHead;
        sl.generation = quint16(sl.generation + 1);
        m_freeHead = slot;
    }

    // False only when nothing is registered under key; cheaper than a search
    // in a large store.
    bool mayContain(const K& key) const
    {
        if (m_index.empty())
            return false;
        if constexpr (KeyHash<K>::enabled) {
            return m_keys[cellOf(hashOf(key))].hash != 0;
        } else {
            return true;
        }
    }

    const_iterator lower_bound(const K& key) const { return m_index.lower_bound(IndexEntry(key, 0)); }
    const_iterator upper_bound(const K& key) const { return m_index.upper_bound(IndexEntry(key, EndOfFreeList)); }
    const_iterator begin() const { return m_index.begin(); }
    const_iterator end() const { return m_index.end(); }
    const Index& index() const { return m_index; }
    size_t size() const { return m_index.size(); }

    // Valid only for a registered slot; do not keep the reference across an insert.
    const V& valueAt(quint32 slot) const { return m_slots[slot].value; }
    // A registered slot takes a new value (a moved handle's address); its
    // generation stays, so snapshots taken before still reach it.
    void replaceValue(quint32 slot, const V& value) { m_slots[slot].value = value; }
    quint16 generationAt(quint32 slot) const { return m_slots[slot].generation; }
    quint32 capacity() const { return quint32(m_slots.size()); }

    // (slot, generation) of every registration under key, in slot order.
    Snapshot snapshot(const K& key) const
    {
        Snapshot out;
        for (auto it = lower_bound(key), e = upper_bound(key); it != e; ++it)
            out.append(SlotGen{it->second, m_slots[it->second].generation});
        return out;
    }

    // True while the registration seen in a snapshot is still in place.
    bool stillCurrent(const SlotGen& sg) const
    {
        return sg.slot < m_slots.size() && m_slots[sg.slot].generation == sg.generation;
    }

    // Calls fn(value) for every registration under key that is still in place
    // when its turn comes; fn may insert and remove registrations.
    template <typename F>
    void dispatch(const K& key, F&& fn)
    {
        const Snapshot snap = snapshot(key);
        for (const SlotGen& sg : snap) {
            if (stillCurrent(sg))
                fn(V(m_slots[sg.slot].value));
        }
    }

private:
    std::vector<Slot> m_slots;
    quint32 m_freeHead = 0;
    Index m_index;
    // The registered keys' hashes with their registration counts, in an
    // open-addressing table at most half full (hash 0 marks a free cell).
    struct KeyCount {
        quint64 hash;
        quint32 count;
    };
    std::vector<KeyCount> m_keys;
    size_t m_keysUsed = 0;
    int m_keyBits = 0;

    static quint64 hashOf(const K& key)
    {
        const quint64 h = KeyHash<K>::of(key);
        return h ? h : 1;
    }
    size_t home(quint64 h) const { return size_t((h * 0x9E3779B97F4A7C15ull) >> (64 - m_keyBits)); }
    // The cell holding h, or the free cell where it would go.
    size_t cellOf(quint64 h) const
    {
        const KeyCount* cells = m_keys.data();
        const size_t mask = m_keys.size() - 1;
        size_t i = home(h);
        while (cells[i].hash != 0 && cells[i].hash != h)
            i = (i + 1) & mask;
        return i;
    }
    void countKey(const K& key, int delta)
    {
        const quint64 h = hashOf(key);
        if (delta > 0) {
            if ((m_keysUsed + 1) * 2 > m_keys.size()) {
                std::vector<KeyCount> old;
                old.swap(m_keys);
                m_keyBits = m_keyBits ? m_keyBits + 1 : 4;
                m_keys.assign(size_t(1) << m_keyBits, KeyCount{0, 0});
                for (const KeyCount& kc : old) {
                    if (kc.hash)
                        m_keys[cellOf(kc.hash)] = kc;
                }
            }
            KeyCount& kc = m_keys[cellOf(h)];
            if (kc.hash == 0) {
                kc.hash = h;
                ++m_keysUsed;
            }
            ++kc.count;
            return;
        }
        size_t i = cellOf(h);
        if (m_keys[i].hash == 0 || --m_keys[i].count != 0)
            return;
        // Backward-shift deletion keeps every probe run unbroken.
        const size_t mask = m_keys.size() - 1;
        for (size_t j = (i + 1) & mask; m_keys[j].hash != 0; j = (j + 1) & mask) {
            const size_t k = home(m_keys[j].hash);
            const bool movable = i <= j ? (k <= i || k > j) : (k <= i && k > j);
            if (movable) {
                m_keys[i] = m_keys[j];
                i = j;
            }
        }
        m_keys[i] = KeyCount{0, 0};
        --m_keysUsed;
    }
};

template <typename... Args>
struct RelayCbElem {
    void (*fn)(void* context, Args... args);
    void* context;
};

// A store of plain callbacks with their context pointers.
template <typename K, typename... Args>
class RelayCbMap : public MapGenStore<K, RelayCbElem<Args...>> {
public:
    using Elem = RelayCbElem<Args...>;
    using MapGenStore<K, Elem>::insert;

    quint32 insert(const K& key, void (*fn)(void*, Args...), void* context)
    {
        return MapGenStore<K, Elem>::insert(key, Elem{fn, context});
    }

    void call(const K& key, Args... args)
    {
        this->dispatch(key, [&](const Elem& e) {
            if (e.fn)
                e.fn(e.context, args...);
        });
    }
};

}

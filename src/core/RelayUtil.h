#pragma once

#include <QtCore/QVarLengthArray>
#include <QtCore/QtGlobal>

#include <absl/container/btree_set.h>

#include <type_traits>
#include <utility>
#include <vector>

// Registration stores for observer handles. A registration is named by
// (key, slot); removing it bumps the slot's generation, so a (slot, generation)
// pair taken for a dispatch no longer matches once the registration is gone,
// even if the slot has been reused since. GUI thread only, no locks.
namespace RelayUtil {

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
            quint32 nextFree;  // while the slot is free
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
        return s;
    }

    void remove(const K& key, quint32 slot)
    {
        m_index.erase(IndexEntry(key, slot));
        Slot& sl = m_slots[slot];
        sl.nextFree = m_freeHead;
        sl.generation = quint16(sl.generation + 1);
        m_freeHead = slot;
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

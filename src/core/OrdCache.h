#pragma once

#include "core/HandlesList.h"

#include <map>
#include <utility>
#include <vector>

// A least-recently-used cache with a fixed number of entries whose keys are
// kept in order, so a whole key range (say, every entry of one guild) can be
// dropped at once. Entries live in an array indexed by handle; the handle list
// keeps their recency.
template <typename K, typename V>
class OrdCache {
public:
    struct Entry {
        K key{};
        V value{};
    };
    using Map = std::map<K, unsigned short>;
    using iterator = typename Map::iterator;

    OrdCache() = default;
    explicit OrdCache(unsigned short capacity) { setCapacity(capacity); }
    OrdCache(const OrdCache&) = delete;
    OrdCache& operator=(const OrdCache&) = delete;

    // Forgets every entry.
    void setCapacity(unsigned short capacity)
    {
        m_map.clear();
        m_handles.setCapacity(capacity);
        m_handles.allocLinks();
        m_entries.assign(capacity, Entry{});
    }

    unsigned short capacity() const { return m_handles.capacity(); }
    int size() const { return int(m_map.size()); }
    bool isEmpty() const { return m_map.empty(); }

    void clear()
    {
        m_map.clear();
        m_handles.clear();
    }

    // A hit becomes the most recently used entry.
    V* find(const K& key)
    {
        auto it = m_map.find(key);
        if (it == m_map.end())
            return nullptr;
        m_handles.touchId(it->second);
        return &m_entries[it->second].value;
    }

    // Does not change recency.
    const V* peek(const K& key) const
    {
        auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : &m_entries[it->second].value;
    }

    // Frees a handle for a new key, evicting the least recently used entry
    // when all are in use. None when the cache has no room at all.
    unsigned short makeRoom()
    {
        if (m_handles.isFull()) {
            const unsigned short lru = m_handles.tail;
            if (lru == HandlesList::None)
                return HandlesList::None;
            m_map.erase(m_entries[lru].key);
            m_handles.freeId(lru);
        }
        return m_handles.takeId();
    }

    // Stores the value under the key as the most recently used entry. Null
    // when the cache has no capacity.
    V* insert(const K& key, V value)
    {
        auto it = m_map.find(key);
        if (it != m_map.end()) {
            m_handles.touchId(it->second);
            m_entries[it->second].value = std::move(value);
            return &m_entries[it->second].value;
        }
        const unsigned short h = makeRoom();
        if (h == HandlesList::None)
            return nullptr;
        m_entries[h] = Entry{key, std::move(value)};
        m_map.emplace(key, h);
        return &m_entries[h].value;
    }

    bool remove(const K& key)
    {
        auto it = m_map.find(key);
        if (it == m_map.end())
            return false;
        erase(it, std::next(it));
        return true;
    }

    // Frees the handles of [first, last) and drops those keys.
    iterator erase(iterator first, iterator last)
    {
        if (first == m_map.begin() && last == m_map.end()) {
            clear();
            return m_map.end();
        }
        for (auto it = first; it != last; ++it)
            m_handles.freeId(it->second);
        return m_map.erase(first, last);
    }

    iterator lower_bound(const K& key) { return m_map.lower_bound(key); }
    iterator begin() { return m_map.begin(); }
    iterator end() { return m_map.end(); }

    // Keys from the most to the least recently used.
    std::vector<K> recentKeys() const
    {
        std::vector<K> out;
        if (!m_handles.m_links)
            return out;
        for (unsigned short h = m_handles.head; h != HandlesList::None; h = m_handles.m_links[h].next)
            out.push_back(m_entries[h].key);
        return out;
    }

private:
    HandlesList m_handles;
    std::vector<Entry> m_entries;
    Map m_map;
};

#pragma once

#include <QHash>
#include <utility>
#include <vector>

// A least-recently-used cache from key to value, bounded by a total cost.
// Values are stored in place; a returned pointer stays valid until the next
// insert, remove or eviction. Single-threaded: the owner serialises access.
template <typename K, typename V>
class MoxKVCache {
public:
    struct Node {
        Node() = default;
        template <typename V2>
        Node(V2&& v, int c) : value(std::forward<V2>(v)), cost(c)
        {
        }

        const K* keyPtr = nullptr;
        V value{};
        int cost = 0;
        Node* prev = nullptr; // towards first
        Node* next = nullptr; // towards last
    };

    MoxKVCache() = default;
    ~MoxKVCache() = default;
    // Nodes link to each other by address; copying would leave dangling links.
    MoxKVCache(const MoxKVCache&) = delete;
    MoxKVCache& operator=(const MoxKVCache&) = delete;

    template <typename V2>
    V* insert(const K& key, V2&& value, int cost)
    {
        auto existing = m_hash.find(key);
        if (existing != m_hash.end())
            unlink(*existing);
        if (cost > m_max)
            return nullptr;
        while (m_last && m_total > m_max - cost)
            unlink(*m_last);

        auto it = m_hash.insert(key, Node(std::forward<V2>(value), cost));
        Node& n = *it;
        n.keyPtr = &it.key();
        m_total += cost;
        n.prev = nullptr;
        n.next = m_first;
        if (m_first)
            m_first->prev = &n;
        m_first = &n;
        if (!m_last)
            m_last = &n;
        return &n.value;
    }

    V* object(const K& key)
    {
        auto it = m_hash.find(key);
        if (it == m_hash.end())
            return nullptr;
        Node& n = *it;
        if (m_first != &n) {
            // Detach: n has a prev because it is not first.
            n.prev->next = n.next;
            if (n.next)
                n.next->prev = n.prev;
            if (m_last == &n)
                m_last = n.prev;
            n.prev = nullptr;
            n.next = m_first;
            m_first->prev = &n;
            m_first = &n;
        }
        return &n.value;
    }

    bool remove(const K& key)
    {
        auto it = m_hash.find(key);
        if (it == m_hash.end())
            return false;
        unlink(*it);
        return true;
    }

    void unlink(Node& n)
    {
        if (n.prev)
            n.prev->next = n.next;
        if (n.next)
            n.next->prev = n.prev;
        if (m_first == &n)
            m_first = n.next;
        if (m_last == &n)
            m_last = n.prev;
        m_total -= n.cost;
        // Copy the key first: erasing destroys the stored key it points to.
        const K key = *n.keyPtr;
        m_hash.remove(key);
    }

    // Drops every entry for which pred(key, value) holds; recency of the
    // others is kept. Returns how many were dropped.
    template <typename Pred>
    int removeIf(Pred pred)
    {
        int dropped = 0;
        for (Node* p = m_first; p;) {
            Node* next = p->next;
            if (pred(*p->keyPtr, p->value)) {
                unlink(*p);
                ++dropped;
            }
            p = next;
        }
        return dropped;
    }

    void setMaxAndReserveCount(int n)
    {
        setMax(n);
        m_hash.reserve(n < 1 ? 1 : n);
    }

    void setMax(int n)
    {
        m_max = n;
        while (m_last && m_total > n)
            unlink(*m_last);
    }

    void clear()
    {
        m_hash.clear();
        m_first = nullptr;
        m_last = nullptr;
        m_total = 0;
    }

    std::vector<K> recentKeys(int count) const
    {
        const int n = count < 0 ? m_hash.size() : qMin(count, m_hash.size());
        std::vector<K> out;
        out.reserve(size_t(n < 0 ? 0 : n));
        for (const Node* p = m_first; p && int(out.size()) < n; p = p->next)
            out.push_back(*p->keyPtr);
        return out;
    }

    // A lookup that leaves recency alone.
    V* peek(const K& key)
    {
        auto it = m_hash.find(key);
        return it == m_hash.end() ? nullptr : &it->value;
    }

    // Visits every entry as f(key, value&), recency untouched.
    template <typename F>
    void forEach(F f)
    {
        for (Node* p = m_first; p; p = p->next)
            f(*p->keyPtr, p->value);
    }

    // Membership without touching recency.
    bool contains(const K& key) const { return m_hash.contains(key); }

    int maxCost() const { return m_max; }
    int totalCost() const { return m_total; }
    int size() const { return m_hash.size(); }
    bool isEmpty() const { return m_hash.isEmpty(); }

private:
    Node* m_first = nullptr;
    Node* m_last = nullptr;
    QHash<K, Node> m_hash;
    int m_max = 100;
    int m_total = 0;
};

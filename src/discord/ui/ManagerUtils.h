#pragma once

#include <absl/container/btree_set.h>
#include <functional>
#include <utility>

namespace Util {

// A non-owning pointer used as an index value, ordered by address.
template <typename T>
struct PtrKey {
    T* ptr = nullptr;

    PtrKey() = default;
    PtrKey(T* p) : ptr(p) {}
    T* get() const { return ptr; }
    T* operator->() const { return ptr; }

    friend bool operator<(PtrKey a, PtrKey b) { return std::less<T*>()(a.ptr, b.ptr); }
    friend bool operator==(PtrKey a, PtrKey b) { return a.ptr == b.ptr; }
    friend bool operator!=(PtrKey a, PtrKey b) { return a.ptr != b.ptr; }
};

}

namespace ManagerUtils {

// A many-to-many index kept as two ordered sets in step: (a, b) pairs for
// "every b of one a" and (b, a) pairs for "every a of one b".
template <typename A, typename B>
class BiSet {
    template <typename K>
    struct FirstOnly {
        const K& key;
    };
    template <typename X, typename Y>
    struct FirstLess {
        using is_transparent = void;
        bool operator()(const std::pair<X, Y>& l, const std::pair<X, Y>& r) const { return l < r; }
        bool operator()(const std::pair<X, Y>& l, FirstOnly<X> r) const { return l.first < r.key; }
        bool operator()(FirstOnly<X> l, const std::pair<X, Y>& r) const { return l.key < r.first; }
    };

public:
    using AB = absl::btree_set<std::pair<A, B>, FirstLess<A, B>>;
    using BA = absl::btree_set<std::pair<B, A>, FirstLess<B, A>>;

    void insert(const A& a, const B& b)
    {
        m_ab.insert({a, b});
        m_ba.insert({b, a});
    }

    void erase(const A& a, const B& b)
    {
        m_ab.erase(std::pair<A, B>(a, b));
        m_ba.erase(std::pair<B, A>(b, a));
    }

    // Removes every pair of b.
    void removeB(const B& b)
    {
        const auto first = m_ba.lower_bound(FirstOnly<B>{b});
        const auto last = m_ba.upper_bound(FirstOnly<B>{b});
        for (auto it = first; it != last; ++it)
            m_ab.erase(std::pair<A, B>(it->second, b));
        m_ba.erase(first, last);
    }

    // Removes every pair of a.
    void removeA(const A& a)
    {
        const auto first = m_ab.lower_bound(FirstOnly<A>{a});
        const auto last = m_ab.upper_bound(FirstOnly<A>{a});
        for (auto it = first; it != last; ++it)
            m_ba.erase(std::pair<B, A>(it->second, a));
        m_ab.erase(first, last);
    }

    bool contains(const A& a, const B& b) const { return m_ab.contains(std::pair<A, B>(a, b)); }
    bool containsA(const A& a) const
    {
        const auto it = m_ab.lower_bound(FirstOnly<A>{a});
        return it != m_ab.end() && !(a < it->first);
    }
    bool empty() const { return m_ab.empty(); }
    size_t size() const { return m_ab.size(); }
    void clear()
    {
        m_ab.clear();
        m_ba.clear();
    }

    // Calls fn(b) for every b of a, in b order. fn must not change the set.
    template <typename Fn>
    void forEachB(const A& a, Fn&& fn) const
    {
        const auto last = m_ab.upper_bound(FirstOnly<A>{a});
        for (auto it = m_ab.lower_bound(FirstOnly<A>{a}); it != last; ++it)
            fn(it->second);
    }

    // Calls fn(a) for every a of b, in a order. fn must not change the set.
    template <typename Fn>
    void forEachA(const B& b, Fn&& fn) const
    {
        const auto last = m_ba.upper_bound(FirstOnly<B>{b});
        for (auto it = m_ba.lower_bound(FirstOnly<B>{b}); it != last; ++it)
            fn(it->second);
    }

    // Calls fn(b) for every b of every a in [lo, hi], in (a, b) order. fn must
    // not change the set.
    template <typename Fn>
    void forEachBInRange(const A& lo, const A& hi, Fn&& fn) const
    {
        const auto last = m_ab.upper_bound(FirstOnly<A>{hi});
        for (auto it = m_ab.lower_bound(FirstOnly<A>{lo}); it != last; ++it)
            fn(it->second);
    }

    // Calls fn(b, a) for every pair in (b, a) order. fn must not change the set.
    template <typename Fn>
    void forEachPair(Fn&& fn) const
    {
        for (const auto& p : m_ba)
            fn(p.first, p.second);
    }

private:
    AB m_ab;
    BA m_ba;
};

}

#pragma once

#include "core/SharedImage.h"

#include <algorithm>
#include <QtCore/QHash>
#include <QtCore/QMetaType>
#include <QtCore/QReadWriteLock>
#include <QtCore/QSharedData>
#include <QtCore/QSharedPointer>
#include <QtCore/QSize>
#include <QtGui/QPixmap>
#include <utility>

// Pixels of a shared image; the handle and its widget-free base are in the
// core base.
class SharedPixmapData : public SharedImageData {
public:
    SharedPixmapData(const QPixmap& pixmap, const QSize& layoutSize) : SharedImageData(layoutSize), m_pixmap(pixmap) {}
    ~SharedPixmapData() override;
    const QPixmap* pixmapOrNull() const override { return &m_pixmap; }

    const QPixmap m_pixmap;
};

struct ImageCreationData {
    QPixmap pixmap;
    QSize layoutSize;
};

template <typename Key>
class SharedImageWeakMap;

template <typename Key>
class WeakMapSharedImageData final : public SharedPixmapData {
public:
    WeakMapSharedImageData(const ImageCreationData& c, const QWeakPointer<SharedImageWeakMap<Key>>& map, const Key& key)
        : SharedPixmapData(c.pixmap, c.layoutSize), m_map(map), m_key(key)
    {
    }
    ~WeakMapSharedImageData() override
    {
        if (QSharedPointer<SharedImageWeakMap<Key>> map = m_map.toStrongRef())
            map->removeIfCurrent(m_key, this);
    }

private:
    QWeakPointer<SharedImageWeakMap<Key>> m_map;
    const Key m_key;
};

// A thread-safe cache that does not keep its images alive: an entry goes when
// the last handle to its image is released. Always owned by a QSharedPointer
// (use create()). Key needs operator== and qHash.
template <typename Key>
class SharedImageWeakMap {
public:
    static QSharedPointer<SharedImageWeakMap> create()
    {
        QSharedPointer<SharedImageWeakMap> map(new SharedImageWeakMap);
        map->m_self = map;
        return map;
    }

    SharedImage get(const Key& key) const
    {
        QReadLocker lock(&m_lock);
        const auto it = m_hash.constFind(key);
        if (it == m_hash.constEnd())
            return SharedImage();
        return SharedImage::tryAcquire(it.value());
    }

    SharedImage insert(const Key& key, const ImageCreationData& creation)
    {
        auto* data = new WeakMapSharedImageData<Key>(creation, m_self, key);
        SharedImage image(data);
        QWriteLocker lock(&m_lock);
        m_hash.insert(key, data);
        return image;
    }

    int size() const
    {
        QReadLocker lock(&m_lock);
        return m_hash.size();
    }

private:
    friend class WeakMapSharedImageData<Key>;
    SharedImageWeakMap() = default;

    void removeIfCurrent(const Key& key, const SharedImageData* data)
    {
        QWriteLocker lock(&m_lock);
        const auto it = m_hash.find(key);
        // A later insert under the same key may have replaced this entry.
        if (it != m_hash.end() && it.value() == data)
            m_hash.erase(it);
    }

    QWeakPointer<SharedImageWeakMap> m_self;
    mutable QReadWriteLock m_lock;
    QHash<Key, SharedImageData*> m_hash;
};

namespace Util {

template <typename K, typename V, template <typename...> class Container>
struct WeakMapAssocListTraits {
    using Key = K;
    using Value = V;
    using Pair = std::pair<K, QWeakPointer<V>>;
    using List = Container<Pair>;
    using Iterator = typename List::iterator;

    static Iterator find(List& list, const Key& key)
    {
        return std::find_if(list.begin(), list.end(), [&](const Pair& p) { return p.first == key; });
    }
    // Order is not kept.
    static void erase(List& list, Iterator position)
    {
        if (position != list.end() - 1)
            *position = std::move(list.back());
        list.pop_back();
    }
};

// A weak cache of objects held by QSharedPointer, for one thread; no lock.
template <typename Traits>
class SharedPointerWeakMap {
public:
    using Key = typename Traits::Key;
    using Value = typename Traits::Value;

    static QSharedPointer<SharedPointerWeakMap> create()
    {
        QSharedPointer<SharedPointerWeakMap> map(new SharedPointerWeakMap);
        map->m_self = map;
        return map;
    }

    QSharedPointer<Value> get(const Key& key) const
    {
        // Skip expired pairs: an object inserted again under a key whose
        // earlier pair has not been erased yet must still be found.
        for (const auto& p : m_list) {
            if (p.first == key) {
                if (QSharedPointer<Value> strong = p.second.toStrongRef())
                    return strong;
            }
        }
        return QSharedPointer<Value>();
    }

    QSharedPointer<Value> insert(const Key& key, Value* object)
    {
        QWeakPointer<SharedPointerWeakMap> weakMap = m_self;
        QSharedPointer<Value> strong(object, [weakMap, key](Value* v) {
            if (QSharedPointer<SharedPointerWeakMap> map = weakMap.toStrongRef())
                map->eraseExpired(key);
            delete v;
        });
        m_list.push_back(typename Traits::Pair(key, strong.toWeakRef()));
        return strong;
    }

    int size() const { return int(m_list.size()); }

private:
    SharedPointerWeakMap() = default;

    void eraseExpired(const Key& key)
    {
        // Each object owns one pair, so erasing one expired pair of the key
        // keeps the list exact even with several objects under one key.
        for (auto it = m_list.begin(); it != m_list.end(); ++it) {
            if (it->first == key && it->second.isNull()) {
                Traits::erase(m_list, it);
                return;
            }
        }
    }

    QWeakPointer<SharedPointerWeakMap> m_self;
    typename Traits::List m_list;
};

}

#pragma once

#include <QtCore/QHash>
#include <QtCore/QMetaType>
#include <QtCore/QReadWriteLock>
#include <QtCore/QSharedData>
#include <QtCore/QSharedPointer>
#include <QtCore/QSize>
#include <QtGui/QPixmap>
#include <algorithm>
#include <utility>

// An immutable pixmap and the logical size it is laid out at. Deleted through
// the virtual destructor so cached data can unregister itself.
class SharedImageData : public QSharedData {
public:
    SharedImageData(const QPixmap& pixmap, const QSize& layoutSize) : m_pixmap(pixmap), m_layoutSize(layoutSize) {}
    virtual ~SharedImageData();

    const QPixmap m_pixmap;
    const QSize m_layoutSize;
};

struct ImageCreationData {
    QPixmap pixmap;
    QSize layoutSize;
};

// A copyable handle holding one reference to shared image data; usable and
// releasable on any thread.
class SharedImage {
public:
    SharedImage() noexcept = default;
    explicit SharedImage(SharedImageData* data) noexcept : d(data)
    {
        if (d)
            d->ref.ref();
    }
    SharedImage(const SharedImage& other) noexcept : SharedImage(other.d) {}
    SharedImage(SharedImage&& other) noexcept : d(other.d) { other.d = nullptr; }
    SharedImage& operator=(const SharedImage& other) noexcept
    {
        if (other.d != d) {
            if (other.d)
                other.d->ref.ref();
            release(std::exchange(d, other.d));
        }
        return *this;
    }
    SharedImage& operator=(SharedImage&& other) noexcept
    {
        std::swap(d, other.d);
        return *this;
    }
    ~SharedImage() { release(d); }

    void clear() noexcept { release(std::exchange(d, nullptr)); }
    void reset() noexcept { clear(); }

    bool isNull() const noexcept { return d == nullptr; }
    explicit operator bool() const noexcept { return d != nullptr; }
    // Same data, not equal pixels.
    bool operator==(const SharedImage& o) const noexcept { return d == o.d; }
    bool operator!=(const SharedImage& o) const noexcept { return d != o.d; }

    const QPixmap& pixmap() const;
    QSize layoutSize() const { return d ? d->m_layoutSize : QSize(-1, -1); }
    quint32 bytesSize() const;
    const SharedImageData* data() const noexcept { return d; }

    static SharedImage createPlain(const QPixmap& pixmap, const QSize& layoutSize);

    // Takes a reference only while the count is above zero, so data that is
    // already being destroyed is never handed out again.
    static SharedImage tryAcquire(SharedImageData* data) noexcept
    {
        SharedImage result;
        if (!data)
            return result;
        int count = data->ref.loadAcquire();
        while (count > 0) {
            if (data->ref.testAndSetOrdered(count, count + 1, count)) {
                result.d = data;
                break;
            }
        }
        return result;
    }

private:
    static void release(SharedImageData* data) noexcept
    {
        if (data && !data->ref.deref())
            delete data;
    }

    SharedImageData* d = nullptr;
};
Q_DECLARE_METATYPE(SharedImage)

template <typename Key> class SharedImageWeakMap;

template <typename Key>
class WeakMapSharedImageData final : public SharedImageData {
public:
    WeakMapSharedImageData(const ImageCreationData& c, const QWeakPointer<SharedImageWeakMap<Key>>& map, const Key& key)
        : SharedImageData(c.pixmap, c.layoutSize), m_map(map), m_key(key)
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

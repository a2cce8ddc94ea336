#pragma once

#include <QtCore/QMetaType>
#include <QtCore/QSharedData>
#include <QtCore/QSize>
#include <utility>

class QPixmap;

// The shared part of an immutable image: the logical size it is laid out at.
// Deleted through the virtual destructor so cached data can unregister
// itself. The pixels live in core's GUI part (SharedPixmapData), so
// widget-free layers can hold and pass images without reading them.
class SharedImageData : public QSharedData {
public:
    explicit SharedImageData(const QSize& layoutSize) : m_layoutSize(layoutSize) {}
    virtual ~SharedImageData();
    // Null for data without pixels.
    virtual const QPixmap* pixmapOrNull() const { return nullptr; }

    const QSize m_layoutSize;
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

    QSize layoutSize() const { return d ? d->m_layoutSize : QSize(-1, -1); }
    const SharedImageData* data() const noexcept { return d; }

    // Pixels and their factory: defined in core's GUI part, which every
    // caller of these links.
    const QPixmap& pixmap() const;
    quint32 bytesSize() const;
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

#pragma once

// Intrusive counted pointers for GUI-thread records: the count is a plain
// `qint32 refCount` inside the object, so holding one costs a pointer and
// copying one an increment. Not thread-safe.

#include <QtCore/QtGlobal>
#include <utility>

namespace Util {

// T has a `qint32 refCount` starting at 0; the last release deletes the
// object (through T's destructor, virtual where T is a base).
template <typename T>
class RefCounted {
public:
    RefCounted() noexcept = default;
    explicit RefCounted(T* object) noexcept : p(object) { retain(); }
    RefCounted(const RefCounted& o) noexcept : p(o.p) { retain(); }
    RefCounted(RefCounted&& o) noexcept : p(o.p) { o.p = nullptr; }
    template <typename U>
    RefCounted(const RefCounted<U>& o) noexcept : p(o.get())
    {
        retain();
    }
    ~RefCounted() { release(); }

    RefCounted& operator=(const RefCounted& o) noexcept
    {
        RefCounted(o).swap(*this);
        return *this;
    }
    RefCounted& operator=(RefCounted&& o) noexcept
    {
        RefCounted(std::move(o)).swap(*this);
        return *this;
    }

    template <typename... Args>
    static RefCounted make(Args&&... args)
    {
        return RefCounted(new T(std::forward<Args>(args)...));
    }

    void reset() noexcept { RefCounted().swap(*this); }
    void swap(RefCounted& o) noexcept { std::swap(p, o.p); }

    T* get() const noexcept { return p; }
    T* operator->() const noexcept { return p; }
    T& operator*() const noexcept { return *p; }
    explicit operator bool() const noexcept { return p != nullptr; }
    bool operator==(const RefCounted& o) const noexcept { return p == o.p; }
    bool operator!=(const RefCounted& o) const noexcept { return p != o.p; }

private:
    void retain() noexcept
    {
        if (p)
            ++p->refCount;
    }
    void release() noexcept
    {
        if (p && --p->refCount == 0)
            delete p;
        p = nullptr;
    }

    T* p = nullptr;
};

// A counted box of a T that has no count of its own.
template <typename T>
class BoxRefCounted {
public:
    struct Box {
        template <typename... Args>
        explicit Box(Args&&... args) : value(std::forward<Args>(args)...)
        {
        }
        qint32 refCount = 0;
        T value;
    };

    BoxRefCounted() noexcept = default;

    template <typename... Args>
    static BoxRefCounted make(Args&&... args)
    {
        BoxRefCounted b;
        b.box = RefCounted<Box>::make(std::forward<Args>(args)...);
        return b;
    }

    void reset() noexcept { box.reset(); }
    T* get() const noexcept { return box ? &box->value : nullptr; }
    T* operator->() const noexcept { return &box->value; }
    T& operator*() const noexcept { return box->value; }
    explicit operator bool() const noexcept { return bool(box); }
    bool operator==(const BoxRefCounted& o) const noexcept { return box == o.box; }
    bool operator!=(const BoxRefCounted& o) const noexcept { return box != o.box; }
    qint32 useCount() const noexcept { return box ? box->refCount : 0; }

private:
    RefCounted<Box> box;
};

} // namespace Util

#pragma once

// What every custom-painted piece of a Slack message shares, so that an owner
// treats them alike and one can embed another:
//
// - a style handle: one counted pointer to data that does not change after
//   its static create(); copies share it, a default handle is null;
// - a plain object kept by value in its owner: setters only store and mark,
//   runLayout() works while isLayoutDirty(), size() is the last layout's,
//   paint(painter, topLeft, clip) skips what misses the clip, hit tests take
//   points relative to the top-left corner;
// - setCallbacks(table) keeps a pointer to a static table of the owner.
//   A renderer reports only what changed inside it on its own (an image
//   arrived, an observed record changed): layInvld once on the change from
//   clean to dirty, paintInvld with a rectangle of the last layout only
//   while clean, since a layout is followed by a full repaint anyway.
//
// GUI thread only; counts are plain.

#include "core/RefCounted.h"

#include <QtCore/QPoint>
#include <QtCore/QRect>

namespace Sk {

template <typename R>
struct RendererCallbacks {
    void (*layInvld)(R*);
    void (*paintInvld)(R*, const QRect&);
};

template <typename Data>
class StyleHandle {
public:
    explicit operator bool() const { return bool(d); }
    const Data* data() const { return d.get(); }
    bool operator==(const StyleHandle& o) const { return d == o.d; }
    bool operator!=(const StyleHandle& o) const { return d != o.d; }

protected:
    Util::RefCounted<Data> d;
};

// The owner's table and the layout-dirty mark of one renderer, with the
// rules of reporting in one place.
template <typename R>
class RendererMarks {
public:
    using Callbacks = RendererCallbacks<R>;

    explicit RendererMarks(bool dirty = false) : m_dirty(dirty) {}

    void setCallbacks(const Callbacks* cbs) { m_cbs = cbs; }
    const Callbacks* callbacks() const { return m_cbs; }
    bool isDirty() const { return m_dirty; }
    // For setters: the owner asked for the change and knows.
    void markDirty() { m_dirty = true; }
    // For runLayout().
    void clean() { m_dirty = false; }

    // An inner change that needs a new layout.
    void invalidateLayout(R* r)
    {
        if (m_dirty)
            return;
        m_dirty = true;
        if (m_cbs && m_cbs->layInvld)
            m_cbs->layInvld(r);
    }
    // An inner change that only needs `rect` (renderer coordinates) painted again.
    void invalidatePaint(R* r, const QRect& rect) const
    {
        if (!m_dirty && m_cbs && m_cbs->paintInvld)
            m_cbs->paintInvld(r, rect);
    }
    // An embedded child at `childPos` reported a rectangle of its own.
    void forwardChildPaint(R* r, const QRect& childRect, const QPoint& childPos) const
    {
        invalidatePaint(r, childRect.translated(childPos));
    }

private:
    const Callbacks* m_cbs = nullptr;
    bool m_dirty;
};

} // namespace Sk

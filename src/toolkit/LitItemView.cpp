/*
 * Shows a tree of items as nested vertical bands in a scroll area, where a band holds its item's
 * header followed by the bands of its children. Edits go to the Lit store and, if they touch the
 * tree under the root item, lead through refresh to refreshNow, which relists the on-screen items,
 * resets the scroll range and asks for a repaint. Scrolling, resizing and showing rebuild the same
 * list. Painting and hit tests don't read that list but walk the store from the root. Both the
 * list and these walks place bands from m_contentTop, the viewport y of the root's top.
 */
#include "toolkit/LitItemView.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QScrollBar>

#include <cstdlib>
#include <cstring>

// ---- LitPath ----

LitPath::LitPath(const LitPath& o)
{
    *this = o;
}

// Entries are copied one by one because m_data may point into the object's own m_inline; copying
// the pointer would tie this path to the storage of o. A heap block already held is kept and
// reused.
LitPath& LitPath::operator=(const LitPath& o)
{
    // Without this check, clearing m_size would empty the source before the loop reads it.
    if (this == &o)
        return *this;
    m_size = 0;
    for (const Entry& e : o)
        append(e.item, e.rect);
    return *this;
}

LitPath::~LitPath()
{
    if (m_data != m_inline)
        delete[] m_data;
}

void LitPath::append(uint32_t item, const QRect& rect)
{
    if (m_size == m_capacity) {
        const int cap = m_capacity * 2;
        auto* grown = new Entry[cap];
        std::copy(m_data, m_data + m_size, grown);
        // The first growth, from 8 to 16 entries, leaves m_inline, which is part of the object and
        // must not be deleted.
        if (m_data != m_inline)
            delete[] m_data;
        m_data = grown;
        m_capacity = cap;
    }
    m_data[m_size++] = Entry{item, rect};
}

LitPath::Entry* LitPath::find(uint32_t item)
{
    return const_cast<Entry*>(static_cast<const LitPath*>(this)->find(item));
}

const LitPath::Entry* LitPath::find(uint32_t item) const
{
    for (const Entry& e : *this) {
        if (e.item == item)
            return &e;
    }
    // A miss yields end(), not null; contains and indexOf compare against it.
    return end();
}

int LitPath::indexOf(uint32_t item) const
{
    const Entry* e = find(item);
    return e == end() ? -1 : int(e - begin());
}

// ---- layout helpers ----

namespace LitItemViewUtils {

// Lists on-screen items in pre-order, parents before children. y grows by one header per listed
// item, which is enough because a length is the header plus the children's lengths: a parent at 0
// with header 20 and two childless children of header 10 puts them at 20 and 30, and the walk then
// stands at 40, the parent's end. This needs cached lengths that match the current headers.
void buildVisibleItems(QVector<LitVisibleItem>* out, const Lit::Ctx* ctx, uint32_t root, int top, const QSize& viewport)
{
    const int h = viewport.height();
    const int w = viewport.width();
    // This raw pointer holds only while no item is created, since growing the node array may move
    // it.
    const Lit::Node* nodes = ctx->nodes.data();
    const int rootLen = int(nodes[root].length);
    if (h < top || top + rootLen < 0)
        return;
    out->append(LitVisibleItem{root, QRect(0, top, w, rootLen)});
    int y = top + int(Lit::headerOf(ctx, nodes[root].style));
    uint32_t item = nodes[root].firstChild;
    if (item == Lit::None)
        return;
    // Top-level bands above the viewport are skipped whole, by their lengths.
    item = Lit::skipSiblingsAbove(ctx, item, &y, 0);
    if (item == Lit::None || y > h)
        return;
    for (;;) {
        const int len = int(nodes[item].length);
        if (y + len < 0) {
            // Bands wholly above the viewport are skipped with their subtrees,
            // a run of siblings at once, so a step costs the rows on screen
            // and not the rows scrolled past.
            const uint32_t parent = nodes[item].parent;
            item = Lit::skipSiblingsAbove(ctx, item, &y, 0);
            if (item == Lit::None) {
                // The run ended without a hit, and y now stands at the end of the last sibling's
                // band. Starting from the deepest last item makes nextDescendant climb to the next
                // branch; starting from lastSibling could lead into children just skipped.
                const uint32_t lastSibling = nodes[parent].lastChild;
                const uint32_t last = Lit::lastDescendant(ctx, lastSibling);
                item = Lit::nextDescendant(ctx, root, last == Lit::None ? lastSibling : last);
            }
            if (item == Lit::None || y > h)
                return;
            continue;
        }
        out->append(LitVisibleItem{item, QRect(0, y, w, len)});
        const int header = int(Lit::headerOf(ctx, nodes[item].style));
        item = Lit::nextDescendant(ctx, root, item);
        // y + header is the top of the next item in the walk, be it a child or a later branch. A
        // top exactly at h is still listed.
        if (item == Lit::None || y + header > h)
            return;
        y += header;
    }
}

// Paints a parent before its children, so they draw over its band. Siblings ending above the
// exposed area are skipped by length and the loop stops at the first one below it.
void drawDescending(LitItemView* view, QPainter* painter, const Lit::Ctx* ctx, uint32_t item, int top, int width,
    const QRect& exposed, const QRegion& region)
{
    // n is read again after paintItem, so an override must not create items: that may move the
    // node array.
    const Lit::Node& n = ctx->nodes[item];
    const int len = int(n.length);
    // An empty band isn't painted, but its children are still visited. save and restore keep
    // painter changes made for one item from reaching the next.
    if (width >= 1 && len >= 1) {
        painter->save();
        view->paintItem(painter, item, QRect(0, top, width, len), exposed, region);
        painter->restore();
    }
    int y = top + int(Lit::headerOf(ctx, n.style));
    uint32_t c = n.firstChild;
    if (c != Lit::None)
        c = Lit::skipSiblingsAbove(ctx, c, &y, exposed.top());
    while (c != Lit::None && y <= exposed.bottom()) {
        drawDescending(view, painter, ctx, c, y, width, exposed, region);
        y += int(ctx->nodes[c].length);
        c = ctx->nodes[c].nextSibling;
    }
}

// Follows y down one child per level, adding each band it enters. With an item at 100, header 20
// and children of length 30, y = 110 stops at the item because its first child starts at 120,
// while y = 140 goes on into that child, which ends at 150.
void findPathAtPointDescending(LitPath* out, const Lit::Ctx* ctx, uint32_t root, int top, int y, int width)
{
    if (top > y)
        return;
    uint32_t item = root;
    int t = top;
    for (;;) {
        const Lit::Node& n = ctx->nodes[item];
        if (t + int(n.length) < y)
            return;
        out->append(item, QRect(0, t, width, int(n.length)));
        uint32_t c = n.firstChild;
        if (c == Lit::None)
            return;
        int ct = t + int(Lit::headerOf(ctx, n.style));
        c = Lit::skipSiblingsAbove(ctx, c, &ct, y);
        if (c == Lit::None || ct > y)
            return;
        item = c;
        t = ct;
    }
}

} // namespace LitItemViewUtils

// ---- LitItemView ----

LitItemView::LitItemView(QWidget* parent)
    : QAbstractScrollArea(parent), m_ctx(new Lit::Ctx), m_rootItem(Lit::createItem(m_ctx))
{
    viewport()->setAttribute(Qt::WA_MouseTracking);
    updateScrollBar();
}

LitItemView::~LitItemView()
{
    delete m_ctx;
}

bool LitItemView::isAttached(uint32_t item) const
{
    return item == m_rootItem || Lit::isDescendantOf(m_ctx, m_rootItem, item);
}

void LitItemView::refresh(bool attached)
{
    // A detached change can't alter the screen, and once a refresh is pending, endEdit will cover
    // later changes too.
    if (m_rebuildPending || !attached)
        return;
    if (m_editDepth > 0) {
        m_rebuildPending = true;
        return;
    }
    refreshNow();
}

void LitItemView::refreshNow()
{
    rebuildVisibleItems();
    // Shrinking the range can move the scroll value, which re-enters scrollContentsBy. With a
    // viewport of 200 at value 300, content cut from 500 to 400 clamps the value to 200, and
    // m_contentTop goes from -300 to -200.
    updateScrollBar();
    viewport()->update();
}

uint32_t LitItemView::createItem()
{
    return Lit::createItem(m_ctx);
}

// Store edits of one item; only a change to the attached tree refreshes.
void LitItemView::editItem(void (*op)(Lit::Ctx*, uint32_t), uint32_t item)
{
    // Asked before op runs, because deleting or detaching cuts the parent links that isAttached
    // climbs.
    const bool attached = isAttached(item);
    op(m_ctx, item);
    refresh(attached);
}

// Moves of an item next to or under another; either being attached refreshes.
void LitItemView::moveItem(void (*op)(Lit::Ctx*, uint32_t, uint32_t), uint32_t target, uint32_t item)
{
    // Also asked before the move: an item leaving the attached tree for a detached one still
    // changes the screen.
    const bool attached = isAttached(target) || isAttached(item);
    op(m_ctx, target, item);
    refresh(attached);
}

void LitItemView::deleteItem(uint32_t item)
{
    editItem(&Lit::deleteItem, item);
}
void LitItemView::detach(uint32_t item)
{
    editItem(&Lit::detach, item);
}
void LitItemView::rebuildLengths(uint32_t item)
{
    editItem(&Lit::rebuildLengths, item);
}
void LitItemView::prependChild(uint32_t parent, uint32_t item)
{
    moveItem(&Lit::prependChild, parent, item);
}
void LitItemView::appendChild(uint32_t parent, uint32_t item)
{
    moveItem(&Lit::appendChild, parent, item);
}
void LitItemView::insertBefore(uint32_t sibling, uint32_t item)
{
    moveItem(&Lit::insertBefore, sibling, item);
}
void LitItemView::insertAfter(uint32_t sibling, uint32_t item)
{
    moveItem(&Lit::insertAfter, sibling, item);
}

void LitItemView::setItemStyle(uint32_t item, uint32_t style)
{
    const bool attached = isAttached(item);
    Lit::setItemStyle(m_ctx, item, style);
    refresh(attached);
}

void LitItemView::rebuildAllLengths()
{
    Lit::rebuildAllLengths(m_ctx);
    refresh(true);
}

uint32_t LitItemView::createStyle(int header, int unused)
{
    return Lit::createStyle(m_ctx, header, unused);
}

void LitItemView::deleteStyle(uint32_t style)
{
    Lit::deleteStyle(m_ctx, style);
}

void LitItemView::setStyleHeader(uint32_t style, int header)
{
    // Cached lengths keep the old header until rebuildLengths or rebuildAllLengths runs, and
    // nothing is refreshed here.
    Lit::setStyleHeader(m_ctx, style, header);
}

void LitItemView::beginEdit()
{
    ++m_editDepth;
}

void LitItemView::endEdit()
{
    // The test sees the depth before the decrement: 2 returns and leaves 1, while 1 goes on to the
    // refresh.
    if (m_editDepth-- > 1)
        return;
    // Outermost block (or an unmatched call).
    m_editDepth = 0;
    if (m_rebuildPending) {
        // Cleared first, since visibleItemsChanged may edit the tree, and refresh would drop that
        // change while the flag is set.
        m_rebuildPending = false;
        refreshNow();
    }
}

static inline int asInt(uint32_t v)
{
    return v == Lit::None ? -1 : int(v);
}

int LitItemView::itemStyle(uint32_t item) const
{
    return asInt(m_ctx->nodes[item].style);
}

int LitItemView::styleHeader(uint32_t style) const
{
    return int(Lit::headerOf(m_ctx, style));
}

bool LitItemView::itemExists(uint32_t item) const
{
    return m_ctx->itemIds.IsID(item);
}

int LitItemView::parent(uint32_t item) const
{
    return asInt(m_ctx->nodes[item].parent);
}
int LitItemView::nextSibling(uint32_t item) const
{
    return asInt(m_ctx->nodes[item].nextSibling);
}
int LitItemView::prevSibling(uint32_t item) const
{
    return asInt(m_ctx->nodes[item].prevSibling);
}
int LitItemView::firstChild(uint32_t item) const
{
    return asInt(m_ctx->nodes[item].firstChild);
}
int LitItemView::lastChild(uint32_t item) const
{
    return asInt(m_ctx->nodes[item].lastChild);
}
int LitItemView::lastDescendant(uint32_t item) const
{
    return asInt(Lit::lastDescendant(m_ctx, item));
}
int LitItemView::nextLinearly(uint32_t item) const
{
    return asInt(Lit::nextLinearly(m_ctx, item));
}
int LitItemView::prevLinearly(uint32_t item) const
{
    return asInt(Lit::prevLinearly(m_ctx, item));
}

int LitItemView::nextDescendant(uint32_t root, uint32_t item) const
{
    return asInt(Lit::nextDescendant(m_ctx, root, item));
}

int LitItemView::prevDescendant(uint32_t root, uint32_t item) const
{
    return asInt(Lit::prevDescendant(m_ctx, root, item));
}

bool LitItemView::isDescendantOf(uint32_t ancestor, uint32_t item) const
{
    return Lit::isDescendantOf(m_ctx, ancestor, item);
}

int LitItemView::rootLength() const
{
    return int(m_ctx->nodes[m_rootItem].length);
}

const LitVisibleItem* LitItemView::findVisible(uint32_t item) const
{
    for (const LitVisibleItem& v : m_visibleItems) {
        if (v.item == item)
            return &v;
    }
    return nullptr;
}

QRect LitItemView::rectForVisibleItem(uint32_t item) const
{
    const LitVisibleItem* v = findVisible(item);
    return v ? v->rect : QRect();
}

bool LitItemView::itemIsVisible(uint32_t item) const
{
    return findVisible(item) != nullptr;
}

QRect LitItemView::rectForItem(uint32_t item) const
{
    const QRect listed = rectForVisibleItem(item);
    if (!listed.isNull())
        return listed;
    // Off-screen items are located by summing up the ancestor chain. The offset counts from the
    // topmost ancestor, so the result fits the viewport only for attached items: m_contentTop -100
    // and offset 340 give y 240.
    const uint64_t span = Lit::itemSpan(m_ctx, item);
    const int offset = int(uint32_t(span));
    const int length = int(uint32_t(span >> 32));
    return QRect(0, m_contentTop + offset, viewport()->width(), length);
}

LitPath LitItemView::pathAtPoint(const QPoint& pos) const
{
    LitPath path;
    LitItemViewUtils::findPathAtPointDescending(&path, m_ctx, m_rootItem, m_contentTop, pos.y(), viewport()->width());
    return path;
}

void LitItemView::ensureItemVisibleWithMinimumScrolling(uint32_t item)
{
    const QRect r = rectForItem(item);
    if (r.isNull())
        return;
    QScrollBar* sb = verticalScrollBar();
    const int v = sb->value();
    const int h = viewport()->height();
    // QRect::bottom() is top + height - 1, hence the + 1. In a viewport of 200, an item at 190
    // with height 20 ends at 210, so the value rises by 10. An item starting above the viewport is
    // aligned to the top instead.
    if (r.top() >= 0) {
        if (r.bottom() + 1 <= h)
            return;
        sb->setValue(v + (r.bottom() + 1 - h));
    } else {
        sb->setValue(v + r.top());
    }
}

void LitItemView::invalidate()
{
    viewport()->update();
}

void LitItemView::invalidate(const QRect& rect)
{
    viewport()->update(rect);
}

void LitItemView::invalidate(const QRegion& region)
{
    viewport()->update(region);
}

void LitItemView::updateScrollBar()
{
    QScrollBar* sb = verticalScrollBar();
    const int h = viewport()->height();
    sb->setPageStep(h);
    // Content of 500 in a viewport of 200 scrolls from 0 to 300. For content shorter than the
    // viewport the maximum is negative, and Qt then makes 0 the only value.
    sb->setRange(0, rootLength() - h);
}

void LitItemView::rebuildVisibleItems()
{
    m_visibleItems.resize(0); // keeps the storage
    // Until the first build, a hidden viewport leaves the list empty and visibleItemsChanged
    // uncalled; the Show event builds it. After that, rebuilds run even while hidden.
    if (!viewport()->isVisible() && !m_builtOnce)
        return;
    m_builtOnce = true;
    LitItemViewUtils::buildVisibleItems(&m_visibleItems, m_ctx, m_rootItem, m_contentTop, viewport()->size());
    visibleItemsChanged();
}

void LitItemView::paintItem(QPainter*, uint32_t, const QRect&, const QRect&, const QRegion&)
{
}
void LitItemView::visibleItemsChanged()
{
}
void LitItemView::viewportMouseEnterEvent(QEvent*)
{
}
void LitItemView::viewportMousePositionEvent(const QPoint&)
{
}
void LitItemView::viewportMouseLeaveEvent(QEvent*)
{
}

void LitItemView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    // The rectangle bounds the region and decides which bands are visited; the region lets
    // overrides clip more finely.
    LitItemViewUtils::drawDescending(this, &painter, m_ctx, m_rootItem, m_contentTop, viewport()->width(),
        event->rect(), event->region());
}

bool LitItemView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        m_mousePos = static_cast<QMouseEvent*>(event)->localPos().toPoint();
        viewportMousePositionEvent(m_mousePos);
        break;
    case QEvent::Enter:
        viewportMouseEnterEvent(event);
        break;
    case QEvent::Leave:
        // (-1, -1) marks the pointer as outside, which stops resizing and scrolling from reporting
        // a stale position.
        m_mousePos = QPoint(-1, -1);
        viewportMouseLeaveEvent(event);
        break;
    case QEvent::Resize:
        rebuildVisibleItems();
        updateScrollBar();
        // The item under a resting pointer may have changed, so its position is reported again,
        // after the list is rebuilt.
        if (m_mousePos != QPoint(-1, -1))
            viewportMousePositionEvent(m_mousePos);
        break;
    case QEvent::Show:
        rebuildVisibleItems();
        updateScrollBar();
        break;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void LitItemView::scrollContentsBy(int dx, int dy)
{
    // Qt passes old value minus new, so scrolling from 0 to 30 gives dy = -30 and m_contentTop
    // stays the negated scroll value. It must change before the rebuild, which lays out from it.
    m_contentTop += dy;
    if (dx || dy)
        rebuildVisibleItems();
    // Shifts the pixels already drawn, so that only the uncovered strip needs painting.
    viewport()->scroll(0, dy);
    if (m_mousePos != QPoint(-1, -1))
        viewportMousePositionEvent(m_mousePos);
}

#include "toolkit/LitContext.h"

#include <QtCore/QDebug>

#include <algorithm>
#include <cstdio>

namespace Lit {

namespace {

constexpr uint32_t MaxId = 0xFFFFFFFE;

// Grows an id-indexed array so that id is a valid index: to the smallest
// power of two above id. Fails when that size needs more than 32 bits.
template <typename T>
bool growFor(std::vector<T>& v, uint32_t id)
{
    if (id < v.size())
        return true;
    if (id >= 0x80000000u)
        return false;
    uint32_t size = 1;
    while (size <= id)
        size <<= 1;
    v.resize(size, T{}); // value-initialised: zero-filled
    return true;
}

inline Node& N(Ctx* ctx, uint32_t id)
{
    return ctx->nodes[id];
}
inline const Node& N(const Ctx* ctx, uint32_t id)
{
    return ctx->nodes[id];
}

// Sibling walks longer than this go through the parent's index.
constexpr int LinearSteps = 32;

void dropIndex(Ctx* ctx, uint32_t parent)
{
    if (parent != None && !ctx->childIndex.empty())
        ctx->childIndex.erase(parent);
}

const ChildIndex& indexFor(const Ctx* ctx, uint32_t parent)
{
    auto made = ctx->childIndex.try_emplace(parent);
    ChildIndex& ix = made.first->second;
    if (made.second) {
        if (ctx->indexPos.size() < ctx->nodes.size())
            ctx->indexPos.resize(ctx->nodes.size());
        int64_t end = 0;
        for (uint32_t c = N(ctx, parent).firstChild; c != None; c = N(ctx, c).nextSibling) {
            ctx->indexPos[c] = uint32_t(ix.children.size());
            ix.children.push_back(c);
            end += N(ctx, c).length;
            ix.ends.push_back(end);
        }
    }
    return ix;
}

// Sum of the lengths of the siblings before item.
uint32_t lengthBefore(const Ctx* ctx, uint32_t item)
{
    const uint32_t p = N(ctx, item).parent;
    uint32_t sum = 0;
    int steps = 0;
    for (uint32_t s = N(ctx, item).prevSibling; s != None; s = N(ctx, s).prevSibling) {
        if (++steps > LinearSteps && p != None) {
            const ChildIndex& ix = indexFor(ctx, p);
            const uint32_t pos = ctx->indexPos[item];
            return pos ? uint32_t(ix.ends[pos - 1]) : 0;
        }
        sum += N(ctx, s).length;
    }
    return sum;
}

void propagate(Ctx* ctx, uint32_t item, uint32_t amount)
{
    if (amount == 0)
        return;
    while (item != None) {
        Node& n = N(ctx, item);
        n.length += amount;
        dropIndex(ctx, n.parent);
        item = n.parent;
    }
}

// Takes the item out of its sibling chain and its parent's child list. The
// item's own parent and sibling links are left for the caller to set.
void unlink(Ctx* ctx, uint32_t item, bool adjustLengths)
{
    Node& n = N(ctx, item);
    if (n.prevSibling != None)
        N(ctx, n.prevSibling).nextSibling = n.nextSibling;
    if (n.nextSibling != None)
        N(ctx, n.nextSibling).prevSibling = n.prevSibling;
    if (n.parent != None) {
        dropIndex(ctx, n.parent);
        Node& p = N(ctx, n.parent);
        if (p.firstChild == item)
            p.firstChild = n.nextSibling;
        if (p.lastChild == item)
            p.lastChild = n.prevSibling;
        if (adjustLengths)
            propagate(ctx, n.parent, 0u - n.length);
    }
}

void freeSubtree(Ctx* ctx, uint32_t item)
{
    // Depth-first, without recursion: the tree may be deep.
    std::vector<uint32_t> stack{item};
    while (!stack.empty()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        ctx->itemIds.DestroyRangeID(id, 1);
        dropIndex(ctx, id);
        // Push children in reverse so they are freed first to last.
        for (uint32_t c = N(ctx, id).lastChild; c != None; c = N(ctx, c).prevSibling)
            stack.push_back(c);
    }
}

// Post-order length rebuild of item's subtree. With a dirty set, children
// whose bit is clear are taken as already right and not descended into.
void rebuildSubtree(Ctx* ctx, uint32_t root, std::vector<bool>* dirty)
{
    auto needs = [dirty](uint32_t id) { return !dirty || (id < dirty->size() && (*dirty)[id]); };
    auto firstNeeding = [&](uint32_t c) {
        while (c != None && !needs(c))
            c = N(ctx, c).nextSibling;
        return c;
    };
    uint32_t u = root;
    for (;;) {
        const uint32_t c = firstNeeding(N(ctx, u).firstChild);
        if (c != None) {
            u = c;
            continue;
        }
        for (;;) {
            Node& n = N(ctx, u);
            uint32_t len = headerOf(ctx, n.style);
            for (uint32_t k = n.firstChild; k != None; k = N(ctx, k).nextSibling)
                len += N(ctx, k).length;
            if (n.length != len)
                dropIndex(ctx, n.parent);
            n.length = len;
            if (dirty && u < dirty->size())
                (*dirty)[u] = false;
            if (u == root)
                return;
            const uint32_t s = firstNeeding(n.nextSibling);
            if (s != None) {
                u = s;
                break;
            }
            u = n.parent;
        }
    }
}

void linkAsOnlyChild(Ctx* ctx, uint32_t parent, uint32_t item)
{
    unlink(ctx, item, true);
    dropIndex(ctx, parent);
    Node& n = N(ctx, item);
    n.prevSibling = None;
    n.nextSibling = None;
    n.parent = parent;
    Node& p = N(ctx, parent);
    p.firstChild = item;
    p.lastChild = item;
    propagate(ctx, parent, n.length);
}

// Visits every allocated id in ascending order by walking the gaps between
// the allocator's free ranges; stops past the end of the last one.
template <typename F>
void forEachAllocated(const MakeID& ids, F&& visit)
{
    const uint32_t nranges = ids.rangeCount();
    const uint32_t stop = ids.range(nranges - 1).last + 1;
    uint32_t next = 0; // the next free range ahead of the walk
    uint32_t id = 0;
    while (id != stop) {
        if (next < nranges && id == ids.range(next).first) {
            id = ids.range(next).last + 1;
            ++next;
            continue;
        }
        visit(id);
        ++id;
    }
}

} // namespace

Ctx::Ctx() : itemIds(MaxId), styleIds(MaxId)
{
}

uint32_t headerOf(const Ctx* ctx, uint32_t style)
{
    return style == None ? 0 : ctx->styles[style].header;
}

uint32_t createItem(Ctx* ctx)
{
    uint32_t id;
    if (!ctx->itemIds.CreateID(id))
        return None;
    if (!growFor(ctx->nodes, id))
        return None;
    ctx->nodes[id] = Node{None, None, None, None, None, None, 0};
    return id;
}

void deleteItem(Ctx* ctx, uint32_t item)
{
    unlink(ctx, item, true);
    freeSubtree(ctx, item);
}

void detach(Ctx* ctx, uint32_t item)
{
    unlink(ctx, item, true);
    Node& n = N(ctx, item);
    n.parent = None;
    n.prevSibling = None;
    n.nextSibling = None;
}

void prependChild(Ctx* ctx, uint32_t parent, uint32_t item)
{
    const uint32_t first = N(ctx, parent).firstChild;
    if (first != None)
        insertBefore(ctx, first, item);
    else
        linkAsOnlyChild(ctx, parent, item);
}

void appendChild(Ctx* ctx, uint32_t parent, uint32_t item)
{
    if (N(ctx, parent).firstChild != None)
        insertAfter(ctx, N(ctx, parent).lastChild, item);
    else
        linkAsOnlyChild(ctx, parent, item);
}

namespace {

// Links item directly beside sibling. `toward` is the sibling link on the side
// the item goes to (prevSibling for before), `away` the opposite one, and
// `endChild` the parent's child at that end (firstChild for before).
void insertBeside(Ctx* ctx, uint32_t sibling, uint32_t item, uint32_t Node::*toward, uint32_t Node::*away,
    uint32_t Node::*endChild)
{
    // Inserting an item next to itself (prepending the first child,
    // appending the last) is a no-op.
    if (sibling == item)
        return;
    const uint32_t p = N(ctx, sibling).parent;
    if (p == None) {
        // A parentless chain: no lengths change beyond the unlinking.
        unlink(ctx, item, true);
        Node& n = N(ctx, item);
        Node& s = N(ctx, sibling);
        n.*toward = s.*toward;
        if (n.*toward != None)
            N(ctx, n.*toward).*away = item;
        n.*away = sibling;
        s.*toward = item;
        n.parent = None;
        return;
    }
    // A move within the same parent changes no length.
    const bool sameParent = N(ctx, item).parent == p;
    unlink(ctx, item, !sameParent);
    dropIndex(ctx, p);
    Node& n = N(ctx, item);
    Node& s = N(ctx, sibling);
    Node& pn = N(ctx, p);
    if (pn.*endChild == sibling) {
        pn.*endChild = item;
        n.*toward = None;
    } else {
        n.*toward = s.*toward;
        N(ctx, n.*toward).*away = item;
    }
    s.*toward = item;
    n.*away = sibling;
    n.parent = p;
    if (!sameParent)
        propagate(ctx, p, n.length);
}

} // namespace

void insertBefore(Ctx* ctx, uint32_t sibling, uint32_t item)
{
    insertBeside(ctx, sibling, item, &Node::prevSibling, &Node::nextSibling, &Node::firstChild);
}

void insertAfter(Ctx* ctx, uint32_t sibling, uint32_t item)
{
    insertBeside(ctx, sibling, item, &Node::nextSibling, &Node::prevSibling, &Node::lastChild);
}

uint32_t createStyle(Ctx* ctx, int header, int)
{
    uint32_t id;
    if (!ctx->styleIds.CreateID(id))
        return None;
    if (!growFor(ctx->styles, id))
        return None;
    ctx->styles[id].header = uint32_t(header);
    return id;
}

void deleteStyle(Ctx* ctx, uint32_t style)
{
    ctx->styleIds.DestroyRangeID(style, 1);
}

void setStyleHeader(Ctx* ctx, uint32_t style, int header)
{
    ctx->styles[style].header = uint32_t(header);
}

void setItemStyle(Ctx* ctx, uint32_t item, uint32_t style)
{
    Node& n = N(ctx, item);
    if (n.style == style)
        return;
    const uint32_t d = headerOf(ctx, style) - headerOf(ctx, n.style);
    n.style = style;
    propagate(ctx, item, d);
}

void rebuildLengths(Ctx* ctx, uint32_t item)
{
    rebuildSubtree(ctx, item, nullptr);
}

void rebuildAllLengths(Ctx* ctx)
{
    const MakeID& ids = ctx->itemIds;
    // Every allocated id lies below the start of the last free range.
    std::vector<bool> dirty(ids.range(ids.rangeCount() - 1).first, true);
    forEachAllocated(ids, [&](uint32_t id) {
        if (dirty[id])
            rebuildSubtree(ctx, id, &dirty);
    });
}

uint32_t nextLinearly(const Ctx* ctx, uint32_t item)
{
    const Node& n = N(ctx, item);
    if (n.firstChild != None)
        return n.firstChild;
    for (uint32_t u = item; u != None; u = N(ctx, u).parent) {
        if (N(ctx, u).nextSibling != None)
            return N(ctx, u).nextSibling;
    }
    return None;
}

uint32_t prevLinearly(const Ctx* ctx, uint32_t item)
{
    const Node& n = N(ctx, item);
    if (n.prevSibling == None)
        return n.parent;
    uint32_t u = n.prevSibling;
    while (N(ctx, u).lastChild != None)
        u = N(ctx, u).lastChild;
    return u;
}

uint32_t lastDescendant(const Ctx* ctx, uint32_t item)
{
    uint32_t u = N(ctx, item).lastChild;
    if (u == None)
        return None;
    while (N(ctx, u).lastChild != None)
        u = N(ctx, u).lastChild;
    return u;
}

uint32_t nextDescendant(const Ctx* ctx, uint32_t root, uint32_t item)
{
    const Node& n = N(ctx, item);
    if (n.firstChild != None)
        return n.firstChild;
    for (uint32_t u = item; u != None && u != root; u = N(ctx, u).parent) {
        if (N(ctx, u).nextSibling != None)
            return N(ctx, u).nextSibling;
    }
    return None;
}

uint32_t prevDescendant(const Ctx* ctx, uint32_t root, uint32_t item)
{
    const Node& n = N(ctx, item);
    if (n.prevSibling == None && n.parent == root)
        return None;
    return prevLinearly(ctx, item);
}

bool isDescendantOf(const Ctx* ctx, uint32_t ancestor, uint32_t item)
{
    for (uint32_t u = N(ctx, item).parent; u != None; u = N(ctx, u).parent) {
        if (u == ancestor)
            return true;
    }
    return false;
}

uint64_t itemSpan(const Ctx* ctx, uint32_t item)
{
    uint32_t offset = 0;
    for (uint32_t u = item; u != None;) {
        const Node& n = N(ctx, u);
        offset += lengthBefore(ctx, u);
        if (n.parent != None)
            offset += headerOf(ctx, N(ctx, n.parent).style);
        u = n.parent;
    }
    return (uint64_t(N(ctx, item).length) << 32) | offset;
}

uint32_t skipSiblingsAbove(const Ctx* ctx, uint32_t item, int* y, int limit)
{
    int at = *y;
    for (int steps = 0; item != None; ++steps) {
        const int len = int(N(ctx, item).length);
        if (at + len >= limit)
            break;
        const uint32_t p = N(ctx, item).parent;
        if (steps == LinearSteps && p != None) {
            // A long run: binary search the band ends from here on.
            const ChildIndex& ix = indexFor(ctx, p);
            const uint32_t pos = ctx->indexPos[item];
            const int64_t base = pos ? ix.ends[pos - 1] : 0;
            const auto hit = std::lower_bound(ix.ends.begin() + pos, ix.ends.end(), int64_t(limit) - at + base);
            const size_t j = size_t(hit - ix.ends.begin());
            *y = int(at + ((j ? ix.ends[j - 1] : 0) - base));
            return j < ix.children.size() ? ix.children[j] : None;
        }
        at += len;
        item = N(ctx, item).nextSibling;
    }
    *y = at;
    return item;
}

namespace {

QByteArray rangeText(const MakeID::Range& r)
{
    if (r.first < r.last)
        return QByteArray::number(r.first) + '-' + QByteArray::number(r.last);
    if (r.first == r.last)
        return QByteArray::number(r.first);
    return QByteArrayLiteral("-");
}

} // namespace

void printDebugInfo(const Ctx* ctx)
{
    const MakeID& ids = ctx->itemIds;
    for (uint32_t i = 0; i < ids.rangeCount(); ++i)
        qDebug("%s", rangeText(ids.range(i)).constData());
}

void printIterDebug(const Ctx* ctx)
{
    const MakeID& ids = ctx->itemIds;
    QByteArray line;
    for (uint32_t i = 0; i < ids.rangeCount(); ++i) {
        if (i)
            line += ", ";
        line += rangeText(ids.range(i));
    }
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
    qDebug("Ids start");
    forEachAllocated(ids, [](uint32_t id) { qDebug("%u", id); });
    qDebug("Ids end");
}

} // namespace Lit

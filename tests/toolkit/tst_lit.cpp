/*
 * Tests the Lit item store, a forest of items addressed by integer ids whose length is their
 * style's header plus the lengths of their children. Small tests with hand-computed numbers cover
 * id reuse, length updates, navigation, parentless chains and debug output. The randomized tests
 * apply each edit both to a Lit::Ctx and to a plain Model that stores no lengths or offsets, then
 * compare the two, so an edit made on one side must be mirrored on the other before the
 * comparison. One compares the whole structure through check(), the other compares visible items,
 * hit paths and offsets with straightforward walks over the model.
 */
#include "toolkit/LitContext.h"
#include "toolkit/LitItemView.h"

#include <QtCore/QRandomGenerator>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <algorithm>
#include <map>
#include <vector>

namespace tst_lit {
namespace {

using Lit::None;

namespace {

uint32_t len(const Lit::Ctx& c, uint32_t id)
{
    return c.nodes[id].length;
}
uint32_t offsetOf(const Lit::Ctx& c, uint32_t id)
{
    // itemSpan packs two values into 64 bits, the length in the upper half and the offset from the
    // root in the lower. The cast keeps the lower half.
    return uint32_t(Lit::itemSpan(&c, id));
}

// Follows the forward links only, so a broken prevSibling or lastChild goes unnoticed here;
// check() walks the list backwards for that.
std::vector<uint32_t> childrenOf(const Lit::Ctx& c, uint32_t id)
{
    std::vector<uint32_t> out;
    for (uint32_t k = c.nodes[id].firstChild; k != None; k = c.nodes[k].nextSibling)
        out.push_back(k);
    return out;
}

// Independent model of the forest: parent and ordered children per item.
struct Model {
    struct Item {
        // None marks a root. Otherwise this id must also appear exactly once in the parent's
        // children, and the methods below keep both sides in step.
        uint32_t parent = None;
        std::vector<uint32_t> children;
        uint32_t style = None;
    };
    // Ordered by id, which makes picking the n-th item repeatable for a given seed. Map references
    // also stay valid while other items are added or removed.
    std::map<uint32_t, Item> items;
    // Header per style id, read whenever a length is computed. A changed header therefore shows in
    // the model at once, while the store needs a rebuild first.
    std::map<uint32_t, uint32_t> headers;

    uint32_t header(uint32_t style) const { return style == None ? 0 : headers.at(style); }
    // Recomputed recursively on every call, so there is no cached value that could go stale. A
    // header of 10 over children of 40 and 10 gives 60.
    uint32_t length(uint32_t id) const
    {
        uint32_t l = header(items.at(id).style);
        for (uint32_t c : items.at(id).children)
            l += length(c);
        return l;
    }
    // Takes the item out of its parent's list but leaves its own children attached, so the whole
    // subtree moves with it. For a root this changes nothing.
    void unlink(uint32_t id)
    {
        Item& it = items[id];
        if (it.parent != None) {
            auto& sib = items[it.parent].children;
            sib.erase(std::find(sib.begin(), sib.end(), id));
        }
        it.parent = None;
    }
    void insertAt(uint32_t parent, size_t pos, uint32_t id)
    {
        // Unlinking comes first, so pos counts positions in the list without the item. A caller
        // may still pass a size taken before the move: for A, B, C, moving A to 3 is clamped to 2
        // and gives B, C, A.
        unlink(id);
        auto& sib = items[parent].children;
        sib.insert(sib.begin() + long(std::min(pos, sib.size())), id);
        items[id].parent = parent;
    }
    // The item must have a parent; for a root the lookup of None throws.
    size_t indexIn(uint32_t id) const
    {
        const auto& sib = items.at(items.at(id).parent).children;
        return size_t(std::find(sib.begin(), sib.end(), id) - sib.begin());
    }
    // Strict: the walk starts at the parent, so an item is not its own ancestor.
    bool isAncestor(uint32_t a, uint32_t id) const
    {
        for (uint32_t p = items.at(id).parent; p != None; p = items.at(p).parent)
            if (p == a)
                return true;
        return false;
    }
    void erase(uint32_t id)
    {
        // Cuts the subtree's root off first, so the surviving parent does not keep an id that is
        // about to vanish.
        unlink(id);
        std::vector<uint32_t> stack{id};
        while (!stack.empty()) {
            const uint32_t x = stack.back();
            stack.pop_back();
            // The children have to be collected before the entry that lists them is erased.
            for (uint32_t c : items[x].children)
                stack.push_back(c);
            items.erase(x);
        }
    }
    void preorder(uint32_t id, std::vector<uint32_t>& out) const
    {
        out.push_back(id);
        for (uint32_t c : items.at(id).children)
            preorder(c, out);
    }
    // Climbs to the root and adds, at each level, the parent's header and the lengths of the
    // siblings in front. With a root header of 10 and a first child of 40, the second child starts
    // at 50; a root is at 0.
    uint32_t offset(uint32_t id) const
    {
        uint32_t off = 0;
        for (uint32_t x = id; items.at(x).parent != None; x = items.at(x).parent) {
            const uint32_t p = items.at(x).parent;
            off += header(items.at(p).style);
            for (uint32_t s : items.at(p).children) {
                if (s == x)
                    break;
                off += length(s);
            }
        }
        return off;
    }
};

// Checks the store against the model, recomputing everything from scratch.
QString check(const Lit::Ctx& c, const Model& m)
{
    // Covers free ids as well as used ones, so an id leaked by a deletion is caught and not just a
    // missing one.
    for (uint32_t id = 0; id < 300; ++id) {
        if (c.itemIds.IsID(id) != (m.items.count(id) == 1))
            return QStringLiteral("allocation of %1").arg(id);
    }
    for (const auto& [id, it] : m.items) {
        const Lit::Node& n = c.nodes[id];
        if (n.parent != it.parent)
            return QStringLiteral("parent of %1").arg(id);
        // Parentless sibling chains have no counterpart in the model, so here a root must stand
        // alone.
        if (it.parent == None && (n.prevSibling != None || n.nextSibling != None))
            return QStringLiteral("siblings of detached %1").arg(id);
        if (n.style != it.style)
            return QStringLiteral("style of %1").arg(id);
        // Forward and backward walks must both give the model's children.
        if (childrenOf(c, id) != it.children)
            return QStringLiteral("children of %1").arg(id);
        std::vector<uint32_t> back;
        for (uint32_t k = n.lastChild; k != None; k = c.nodes[k].prevSibling)
            back.insert(back.begin(), k);
        if (back != it.children)
            return QStringLiteral("reverse children of %1").arg(id);
        // The stored length is kept up to date by the edits, and this compares it with a full
        // recomputation.
        if (n.length != m.length(id))
            return QStringLiteral("length of %1: %2 != %3").arg(id).arg(n.length).arg(m.length(id));
        if (offsetOf(c, id) != m.offset(id) || Lit::itemSpan(&c, id) >> 32 != n.length)
            return QStringLiteral("span of %1").arg(id);
        // Traversals are checked once per tree, from its root, against the model's preorder.
        if (it.parent == None) {
            std::vector<uint32_t> order;
            m.preorder(id, order);
            std::vector<uint32_t> walked{id};
            // Passing the root as the current item starts the walk; it ends with None once the
            // subtree is used up.
            for (uint32_t x = Lit::nextDescendant(&c, id, id); x != None; x = Lit::nextDescendant(&c, id, x))
                walked.push_back(x);
            if (walked != order)
                return QStringLiteral("nextDescendant under %1").arg(id);
            std::vector<uint32_t> linear{id};
            // This walk is given no bound. It stops at the end of the tree because the root has no
            // next sibling.
            for (uint32_t x = Lit::nextLinearly(&c, id); x != None; x = Lit::nextLinearly(&c, x))
                linear.push_back(x);
            if (linear != order)
                return QStringLiteral("nextLinearly from %1").arg(id);
            // Backwards: prevDescendant never reaches the root, prevLinearly does.
            std::vector<uint32_t> rev;
            const uint32_t last = order.back();
            // A tree of one item has no last descendant, so that case expects None instead of a
            // backward walk.
            if (last != id) {
                if (Lit::lastDescendant(&c, id) != last)
                    return QStringLiteral("lastDescendant of %1").arg(id);
                for (uint32_t x = last; x != None; x = Lit::prevDescendant(&c, id, x))
                    rev.insert(rev.begin(), x);
                // The backward walk ends before the root, so the root is added by hand to make the
                // lists comparable.
                rev.insert(rev.begin(), id);
                if (rev != order)
                    return QStringLiteral("prevDescendant under %1").arg(id);
                uint32_t x = last;
                // A tree of n items takes n - 1 steps back from the last one to the root, so three
                // items take two. One more step must give None.
                for (size_t i = order.size() - 1; i > 0; --i)
                    x = Lit::prevLinearly(&c, x);
                if (x != id || Lit::prevLinearly(&c, x) != None)
                    return QStringLiteral("prevLinearly under %1").arg(id);
            } else if (Lit::lastDescendant(&c, id) != None) {
                return QStringLiteral("lastDescendant of leaf %1").arg(id);
            }
        }
    }
    return QString();
}

// Linear reference walks over the model, laid out from top.
QVector<LitVisibleItem> modelVisible(const Model& m, uint32_t root, int top, const QSize& vp)
{
    QVector<LitVisibleItem> out;
    std::vector<std::pair<uint32_t, int>> stack{{root, top}};
    while (!stack.empty()) {
        const auto [id, t] = stack.back();
        stack.pop_back();
        const int l = int(m.length(id));
        // Both edges count as visible: an item that ends exactly at 0 or starts exactly at the
        // viewport height is included, and so is one of zero length within that range.
        if (t + l >= 0 && t <= vp.height())
            out.append(LitVisibleItem{id, QRect(0, t, vp.width(), l)});
        const auto& kids = m.items.at(id).children;
        // Children are stacked below the header. With t at -5 and a header of 20, the first child
        // starts at 15.
        int ct = t + int(m.header(m.items.at(id).style));
        std::vector<std::pair<uint32_t, int>> laid;
        for (uint32_t k : kids) {
            laid.emplace_back(k, ct);
            ct += int(m.length(k));
        }
        // Pushed in reverse so that the first child is on top of the stack and comes out first,
        // together with its descendants.
        stack.insert(stack.end(), laid.rbegin(), laid.rend());
    }
    return out;
}

// Lists the items under y from the root down to the deepest one. The path is empty if y lies
// outside the root's range.
std::vector<uint32_t> modelPath(const Model& m, uint32_t root, int top, int y)
{
    std::vector<uint32_t> out;
    uint32_t id = root;
    int t = top;
    while (t <= y && t + int(m.length(id)) >= y) {
        out.push_back(id);
        int ct = t + int(m.header(m.items.at(id).style));
        uint32_t next = None;
        for (uint32_t k : m.items.at(id).children) {
            // The first child whose end reaches y wins, so on a shared border the earlier sibling
            // is taken: with children at 0 to 10 and 10 to 20, y = 10 selects the first.
            if (ct + int(m.length(k)) >= y) {
                next = k;
                break;
            }
            ct += int(m.length(k));
        }
        if (next == None)
            break;
        id = next;
        // The chosen child may start below y when y falls in the header. With a header of 20 from
        // 0 and y = 5 the child starts at 20, the loop condition fails, and the path ends at the
        // parent.
        t = ct;
    }
    return out;
}

} // namespace

class TestLit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void idsAndGrowth()
    {
        Lit::Ctx c;
        QCOMPARE(c.nodes.size(), size_t(0));
        QCOMPARE(Lit::createItem(&c), 0u);
        QCOMPARE(c.nodes.size(), size_t(1));
        QCOMPARE(Lit::createItem(&c), 1u);
        QCOMPARE(c.nodes.size(), size_t(2));
        // Id 0 is freed while 1 is in use, so the next item must fill the gap rather than extend
        // the array.
        Lit::deleteItem(&c, 0);
        QCOMPARE(Lit::createItem(&c), 0u);
        for (uint32_t want = 2; want <= 8; ++want) {
            QCOMPARE(Lit::createItem(&c), want);
            // The array doubles when it is full: ids 2 and 3 fit in 4 slots, 4 to 7 in 8, and id 8
            // brings it to 16.
            const size_t expectSize = want < 4 ? 4 : want < 8 ? 8 : 16;
            QCOMPARE(c.nodes.size(), expectSize);
        }
        const Lit::Node& n = c.nodes[8];
        QVERIFY(n.parent == None && n.prevSibling == None && n.nextSibling == None && n.firstChild == None
            && n.lastChild == None && n.style == None && n.length == 0);
        QCOMPARE(c.nodes[12].length, 0u); // zero-filled
        // Two styles with equal headers still get separate ids, and a differing last argument
        // leaves the header as given.
        QCOMPARE(Lit::createStyle(&c, 16, 99), 0u);
        QCOMPARE(Lit::createStyle(&c, 16, 0), 1u);
        QCOMPARE(c.styles[0].header, c.styles[1].header);
        Lit::deleteStyle(&c, 0);
        QCOMPARE(Lit::createStyle(&c, 4, 0), 0u);
    }

    // Deleting a subtree frees every id in it; the lowest free ids come back
    // in ascending order.
    void deleteSubtreeFreesIds()
    {
        Lit::Ctx c;
        const uint32_t root = Lit::createItem(&c);
        const uint32_t a = Lit::createItem(&c);
        const uint32_t b = Lit::createItem(&c);
        const uint32_t d = Lit::createItem(&c);
        const uint32_t keep = Lit::createItem(&c);
        const uint32_t s = Lit::createStyle(&c, 10, 0);
        for (uint32_t x : {root, a, b, d, keep})
            Lit::setItemStyle(&c, x, s);
        Lit::appendChild(&c, root, a);
        Lit::appendChild(&c, root, keep);
        Lit::appendChild(&c, a, b);
        Lit::appendChild(&c, a, d);
        // Five items with a header of 10 each. Deleting a takes b and d along, 30 in all, and
        // leaves 20.
        QCOMPARE(len(c, root), 50u);
        Lit::deleteItem(&c, a);
        QCOMPARE(len(c, root), 20u);
        QCOMPARE(childrenOf(c, root), std::vector<uint32_t>{keep});
        QVERIFY(!c.itemIds.IsID(a) && !c.itemIds.IsID(b) && !c.itemIds.IsID(d));
        QCOMPARE(Lit::createItem(&c), a);
        QCOMPARE(Lit::createItem(&c), b);
        QCOMPARE(Lit::createItem(&c), d);
        // Ids 1 to 3 have been handed out again and 4 still belongs to keep, so the next free one
        // is 5.
        QCOMPARE(Lit::createItem(&c), 5u);
    }

    // Lengths along the ancestor chain for moves, detaches and style changes.
    void lengthPropagation()
    {
        Lit::Ctx c;
        const uint32_t s10 = Lit::createStyle(&c, 10, 0);
        const uint32_t s20 = Lit::createStyle(&c, 20, 0);
        const uint32_t s12 = Lit::createStyle(&c, 12, 0);
        const uint32_t s30 = Lit::createStyle(&c, 30, 0);
        uint32_t chain[3];
        for (uint32_t& x : chain) {
            x = Lit::createItem(&c);
            Lit::setItemStyle(&c, x, s10);
        }
        Lit::appendChild(&c, chain[0], chain[1]);
        Lit::appendChild(&c, chain[1], chain[2]);
        const uint32_t leaf = Lit::createItem(&c);
        Lit::setItemStyle(&c, leaf, s30);
        Lit::appendChild(&c, chain[2], leaf);
        // The leaf's 30 is carried up the chain: 10 + 30 = 40, then 50, then 60.
        QCOMPARE(len(c, chain[0]), 60u);
        QCOMPARE(len(c, chain[1]), 50u);
        QCOMPARE(len(c, chain[2]), 40u);
        Lit::detach(&c, leaf);
        QCOMPARE(len(c, chain[0]), 30u);
        QCOMPARE(len(c, chain[2]), 10u);
        QCOMPARE(c.nodes[leaf].parent, None);

        // Move between parents: both chains change; within one parent: none.
        const uint32_t other = Lit::createItem(&c);
        Lit::appendChild(&c, chain[2], leaf);
        // An item without a style has length 0, so it adds a child without changing any length
        // above it.
        Lit::prependChild(&c, chain[2], Lit::createItem(&c));
        Lit::insertAfter(&c, chain[1], other); // sibling under chain[0]
        QCOMPARE(len(c, chain[0]), 60u);
        // The leaf's 30 leaves chain[2] and chain[1] and arrives in other. Both paths meet in
        // chain[0], whose length stays at 60.
        Lit::appendChild(&c, other, leaf);
        QCOMPARE(len(c, other), 30u);
        QCOMPARE(len(c, chain[2]), 10u);
        QCOMPARE(len(c, chain[0]), 60u);
        Lit::insertBefore(&c, chain[1], other);
        QCOMPARE(len(c, chain[0]), 60u);
        QCOMPARE(childrenOf(c, chain[0]), (std::vector<uint32_t>{other, chain[1]}));

        // Style change by the header difference; same style again: nothing.
        Lit::setItemStyle(&c, chain[2], s20);
        QCOMPARE(len(c, chain[0]), 70u);
        // From 20 to 12 the chain loses 8, which turns the 70 at the top into 62.
        Lit::setItemStyle(&c, chain[2], s12);
        QCOMPARE(len(c, chain[2]), 12u);
        QCOMPARE(len(c, chain[1]), 22u);
        QCOMPARE(len(c, chain[0]), 62u);
        Lit::setItemStyle(&c, chain[2], s12);
        QCOMPARE(len(c, chain[0]), 62u);
        // Removing the style counts as a header of 0, so the remaining 12 goes too: 62 - 12 = 50.
        Lit::setItemStyle(&c, chain[2], None);
        QCOMPARE(len(c, chain[0]), 50u);

        // A header change is stale until a rebuild; a full rebuild also
        // fixes detached items.
        const uint32_t loose = Lit::createItem(&c);
        Lit::setItemStyle(&c, loose, s10);
        // chain[0], chain[1] and loose share this style, yet their stored lengths still contain
        // the old 10.
        Lit::setStyleHeader(&c, s10, 15);
        QCOMPARE(len(c, chain[0]), 50u);
        Lit::rebuildLengths(&c, chain[1]);
        QCOMPARE(len(c, chain[1]), 15u); // chain[2] has no style and one empty child
        QCOMPARE(len(c, chain[0]), 50u); // ancestors untouched
        Lit::rebuildAllLengths(&c);
        // The header of chain[0], then other with its leaf of 30, then chain[1] at 15.
        QCOMPARE(len(c, chain[0]), 15u + 30u + 15u);
        QCOMPARE(len(c, loose), 15u);
    }

    void navigationAndSpan()
    {
        Lit::Ctx c;
        const uint32_t s10 = Lit::createStyle(&c, 10, 0);
        const uint32_t s40 = Lit::createStyle(&c, 40, 0);
        const uint32_t root = Lit::createItem(&c);
        Lit::setItemStyle(&c, root, s10);
        const uint32_t a = Lit::createItem(&c);
        const uint32_t b = Lit::createItem(&c);
        const uint32_t b1 = Lit::createItem(&c);
        Lit::setItemStyle(&c, a, s40);
        Lit::setItemStyle(&c, b1, s10);
        Lit::appendChild(&c, root, a);
        Lit::appendChild(&c, root, b);
        Lit::appendChild(&c, b, b1);
        // b has no header, so it shares its start and length with its only child b1: both begin
        // after the root's 10 and a's 40, and are 10 long.
        QCOMPARE(Lit::itemSpan(&c, b), (uint64_t(10) << 32) | 50u);
        QCOMPARE(Lit::itemSpan(&c, b1), (uint64_t(10) << 32) | 50u);
        QCOMPARE(Lit::itemSpan(&c, root), uint64_t(60) << 32);
        // An item does not count as its own descendant.
        QVERIFY(!Lit::isDescendantOf(&c, a, a));
        QVERIFY(Lit::isDescendantOf(&c, root, b1));
        QVERIFY(!Lit::isDescendantOf(&c, b1, root));
        QCOMPARE(Lit::lastDescendant(&c, a), None);
        QCOMPARE(Lit::lastDescendant(&c, root), b1);
        // a is the root's first child. The bounded walk ends here, while prevLinearly goes on to
        // the root itself.
        QCOMPARE(Lit::prevDescendant(&c, root, a), None);
        QCOMPARE(Lit::prevLinearly(&c, a), root);
        QCOMPARE(Lit::nextDescendant(&c, root, b1), None);
        // Bounded by b, the walk ends after its last child, just as it does when bounded by the
        // root.
        QCOMPARE(Lit::nextDescendant(&c, b, b1), None);
        QCOMPARE(Lit::nextLinearly(&c, b1), None);
        const uint32_t lone = Lit::createItem(&c);
        QCOMPARE(Lit::nextDescendant(&c, lone, lone), None);
    }

    // Parentless chains made with a detached reference sibling.
    void parentlessChain()
    {
        Lit::Ctx c;
        const uint32_t s = Lit::createStyle(&c, 7, 0);
        const uint32_t x = Lit::createItem(&c);
        const uint32_t y = Lit::createItem(&c);
        const uint32_t z = Lit::createItem(&c);
        for (uint32_t i : {x, y, z})
            Lit::setItemStyle(&c, i, s);
        // The reference comes first and the item to place second: z goes after x, then y before z,
        // which gives x, y, z.
        Lit::insertAfter(&c, x, z);
        Lit::insertBefore(&c, z, y);
        QCOMPARE(c.nodes[x].nextSibling, y);
        QCOMPARE(c.nodes[y].nextSibling, z);
        QCOMPARE(c.nodes[z].prevSibling, y);
        QCOMPARE(c.nodes[y].prevSibling, x);
        QCOMPARE(c.nodes[y].parent, None);
        // Without a parent the offset still counts the earlier members of the chain, here x and y
        // at 7 each.
        QCOMPARE(Lit::itemSpan(&c, z), (uint64_t(7) << 32) | 14u);
        QCOMPARE(Lit::nextLinearly(&c, x), y);
        QCOMPARE(len(c, x), 7u); // no length change beyond unlinking
        // After a member that has a next sibling: linked in between.
        const uint32_t w = Lit::createItem(&c);
        Lit::insertAfter(&c, x, w);
        QCOMPARE(c.nodes[x].nextSibling, w);
        QCOMPARE(c.nodes[w].prevSibling, x);
        QCOMPARE(c.nodes[w].nextSibling, y);
        QCOMPARE(c.nodes[y].prevSibling, w);
        // Detaching has to join the two neighbours again, in both directions.
        Lit::detach(&c, w);
        QCOMPARE(c.nodes[x].nextSibling, y);
        QCOMPARE(c.nodes[y].prevSibling, x);
        // Moving a chain member under a parent takes it out of the chain.
        const uint32_t p = Lit::createItem(&c);
        Lit::appendChild(&c, p, y);
        QCOMPARE(c.nodes[x].nextSibling, z);
        QCOMPARE(c.nodes[z].prevSibling, x);
        // p has no style, so its length is just that of y.
        QCOMPARE(len(c, p), 7u);
    }

    // Inserting an item next to itself (prepending the first child,
    // appending the last) leaves the tree as it was.
    void selfInsertIsNoop()
    {
        Lit::Ctx c;
        const uint32_t s = Lit::createStyle(&c, 5, 0);
        const uint32_t p = Lit::createItem(&c);
        const uint32_t a = Lit::createItem(&c);
        const uint32_t b = Lit::createItem(&c);
        Lit::setItemStyle(&c, a, s);
        Lit::setItemStyle(&c, b, s);
        Lit::appendChild(&c, p, a);
        Lit::appendChild(&c, p, b);
        // a is already the first child, so it would be placed before itself. Unlinking it first
        // would lose the reference point.
        Lit::prependChild(&c, p, a);
        Lit::appendChild(&c, p, b);
        QCOMPARE(childrenOf(c, p), (std::vector<uint32_t>{a, b}));
        QCOMPARE(len(c, p), 10u);
        // A real move for contrast: b goes to the front, and lastChild has to follow to a.
        Lit::prependChild(&c, p, b);
        QCOMPARE(childrenOf(c, p), (std::vector<uint32_t>{b, a}));
        QCOMPARE(c.nodes[p].lastChild, a);
        QCOMPARE(len(c, p), 10u);
    }

    // A seeded random sequence of edits, checked after every step against a
    // model that recomputes links, order, lengths and offsets from scratch.
    void randomEdits_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 7u, 42u, 2026u})
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }
    void randomEdits()
    {
        QFETCH(quint32, seed);
        // A fixed seed gives the same edits on each run, so a failing step can be reproduced.
        QRandomGenerator rng(seed);
        Lit::Ctx c;
        Model m;
        std::vector<uint32_t> styles;
        // Needs at least one item in the model. The step loop ensures this by only creating items
        // while there are fewer than three.
        auto pickItem = [&]() {
            auto it = m.items.begin();
            std::advance(it, rng.bounded(int(m.items.size())));
            return it->first;
        };
        for (int step = 0; step < 3000; ++step) {
            const int op = m.items.size() < 3 ? 0 : rng.bounded(12);
            QString what;
            // Op 1 creates below 60 items and deletes from 60 up, so the forest first grows and is
            // then held back.
            if (op == 0 || (op == 1 && m.items.size() < 60)) {
                const uint32_t id = Lit::createItem(&c);
                // The store must hand out the lowest free id, found here by counting up from 0.
                uint32_t expect = 0;
                while (m.items.count(expect))
                    ++expect;
                QCOMPARE(id, expect);
                m.items[id] = Model::Item{};
                what = "create";
            } else if (op == 1 || op == 2) {
                const uint32_t id = pickItem();
                Lit::deleteItem(&c, id);
                m.erase(id);
                what = QStringLiteral("delete %1").arg(id);
            } else if (op == 3) {
                const uint32_t id = pickItem();
                Lit::detach(&c, id);
                m.unlink(id);
                what = QStringLiteral("detach %1").arg(id);
            } else if (op <= 7) {
                // A move whose target is not inside the item's own subtree.
                const uint32_t id = pickItem();
                const uint32_t ref = pickItem();
                // Moving an item next to itself or into its own subtree would create a cycle.
                // Nothing has been changed yet, so the step can be skipped without a check.
                if (ref == id || m.isAncestor(id, ref))
                    continue;
                const auto& refItem = m.items[ref];
                if (op == 4) {
                    Lit::prependChild(&c, ref, id);
                    // If the item is already the first child, the store leaves the tree alone, and
                    // so does the model.
                    if (refItem.children.empty() || refItem.children.front() != id)
                        m.insertAt(ref, 0, id);
                    what = QStringLiteral("prepend %1 to %2").arg(id).arg(ref);
                } else if (op == 5) {
                    Lit::appendChild(&c, ref, id);
                    // The size may still count the item itself when it moves within one parent;
                    // insertAt clamps the position.
                    if (refItem.children.empty() || refItem.children.back() != id)
                        m.insertAt(ref, refItem.children.size(), id);
                    what = QStringLiteral("append %1 to %2").arg(id).arg(ref);
                } else {
                    // Siblings under a parent only; chains have their own test.
                    if (refItem.parent == None)
                        continue;
                    const uint32_t p = refItem.parent;
                    if (op == 6)
                        Lit::insertBefore(&c, ref, id);
                    else
                        Lit::insertAfter(&c, ref, id);
                    // Unlinked first so that the index of ref is read from the shortened list.
                    // Moving A before C in A, B, C gives index 1 and B, A, C; the old index 2
                    // would put A behind C.
                    m.unlink(id);
                    m.insertAt(p, m.indexIn(ref) + (op == 7 ? 1 : 0), id);
                    what = QStringLiteral("insert %1 %2 %3").arg(id).arg(op == 6 ? "before" : "after").arg(ref);
                }
            } else if (op == 8) {
                const int header = int(rng.bounded(40));
                const uint32_t s = Lit::createStyle(&c, header, 0);
                // No style is deleted in this test, so ids are handed out in sequence and equal
                // the number created so far.
                QCOMPARE(s, uint32_t(styles.size()));
                styles.push_back(s);
                m.headers[s] = uint32_t(header);
                what = "style";
            } else if (op == 9) {
                const uint32_t id = pickItem();
                // About one pick in five clears the style. With no styles yet the check
                // short-circuits, so no index is drawn from an empty list.
                const uint32_t s = styles.empty() || rng.bounded(5) == 0 ? None
                                                                         : styles[rng.bounded(int(styles.size()))];
                Lit::setItemStyle(&c, id, s);
                m.items[id].style = s;
                what = QStringLiteral("set style of %1").arg(id);
            } else if (op == 10 && !styles.empty()) {
                const uint32_t s = styles[rng.bounded(int(styles.size()))];
                const int header = int(rng.bounded(40));
                Lit::setStyleHeader(&c, s, header);
                m.headers[s] = uint32_t(header);
                // The style may be in use in any tree, so all lengths are rebuilt before the
                // comparison.
                Lit::rebuildAllLengths(&c);
                what = "header + rebuild all";
            } else if (op == 11 && !styles.empty()) {
                // Changing a header used only in one detached subtree, then
                // rebuilding that subtree, must be enough.
                const uint32_t id = pickItem();
                if (m.items[id].parent != None)
                    continue;
                const int header = int(rng.bounded(40));
                // A fresh style is used by this root alone. A root has no ancestors that could go
                // stale either, so rebuilding its own subtree is enough.
                const uint32_t s = Lit::createStyle(&c, 0, 0);
                styles.push_back(s);
                m.headers[s] = 0;
                Lit::setItemStyle(&c, id, s);
                m.items[id].style = s;
                Lit::setStyleHeader(&c, s, header);
                m.headers[s] = uint32_t(header);
                Lit::rebuildLengths(&c, id);
                what = "header + rebuild one";
            } else {
                // Reached when a header change is drawn before any style exists. Nothing was
                // edited, so there is nothing to check.
                continue;
            }
            const QString err = check(c, m);
            if (!err.isEmpty())
                QFAIL(qPrintable(QStringLiteral("step %1 (%2): %3").arg(step).arg(what, err)));
        }
    }

    // A long sibling list is searched through a cached index: every kind of
    // edit between lookups must leave visible sets, hit tests and offsets as
    // a plain walk over the model finds them.
    void longListLookups_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {3u, 99u})
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }
    void longListLookups()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        Lit::Ctx c;
        Model m;
        std::vector<uint32_t> styles;
        // The header of 0 puts items of zero length into the list, which share their start with
        // the next sibling.
        for (int h : {0, 12, 20, 33}) {
            styles.push_back(Lit::createStyle(&c, h, 0));
            m.headers[styles.back()] = uint32_t(h);
        }
        auto randomStyle = [&] { return styles[rng.bounded(int(styles.size()))]; };
        // Creates a styled item in both the store and the model but leaves it detached; the caller
        // links it on both sides.
        auto make = [&] {
            const uint32_t id = Lit::createItem(&c);
            m.items[id] = Model::Item{};
            const uint32_t s = randomStyle();
            Lit::setItemStyle(&c, id, s);
            m.items[id].style = s;
            return id;
        };
        const uint32_t root = make();
        for (int i = 0; i < 150; ++i) {
            const uint32_t id = make();
            Lit::appendChild(&c, root, id);
            m.insertAt(root, m.items[root].children.size(), id);
        }
        // The list is never empty, since a child is deleted only while there are more than 60.
        auto randomChild = [&] {
            const auto& kids = m.items[root].children;
            return kids[rng.bounded(int(kids.size()))];
        };
        const QSize vp(100, 70);
        for (int step = 0; step < 120; ++step) {
            const int op = rng.bounded(7);
            const uint32_t a = randomChild();
            if (op == 0) {
                const uint32_t id = make();
                const bool before = rng.bounded(2);
                if (before)
                    Lit::insertBefore(&c, a, id);
                else
                    Lit::insertAfter(&c, a, id);
                // The new item is not in the list yet, so the index of a needs no correction.
                m.insertAt(root, m.indexIn(a) + (before ? 0 : 1), id);
            } else if (op == 1 && m.items[root].children.size() > 60) {
                Lit::deleteItem(&c, a);
                m.erase(a);
            } else if (op == 2) {
                const uint32_t b = randomChild();
                if (a != b) {
                    Lit::insertAfter(&c, b, a);
                    // As in the other random test, the item is unlinked before the index of b is
                    // read, because its removal may shift b.
                    m.unlink(a);
                    m.insertAt(root, m.indexIn(b) + 1, a);
                }
            } else if (op == 3) {
                const uint32_t s = randomStyle();
                Lit::setItemStyle(&c, a, s);
                m.items[a].style = s;
            } else if (op == 4) {
                // A child grows by a grandchild.
                const uint32_t id = make();
                // Makes a longer by the new item's header, which shifts each sibling behind it
                // although the list itself keeps its members.
                Lit::appendChild(&c, a, id);
                m.insertAt(a, m.items[a].children.size(), id);
            } else if (op == 5) {
                const uint32_t s = randomStyle();
                const int h = int(rng.bounded(30));
                Lit::setStyleHeader(&c, s, h);
                m.headers[s] = uint32_t(h);
                // One rebuild from the root suffices because all items hang under it.
                Lit::rebuildLengths(&c, root);
            } else {
                // Out of the tree and back in at the end.
                Lit::detach(&c, a);
                Lit::appendChild(&c, root, a);
                // insertAt unlinks the child itself and clamps the old size: with 150 children,
                // position 150 becomes 149, the end of the remaining list.
                m.insertAt(root, m.items[root].children.size(), a);
            }
            const int total = int(m.length(root));
            // Nothing is edited between the three probes, so the later ones query the list as the
            // first one left it.
            for (int probe = 0; probe < 3; ++probe) {
                // Ranges from 20 down to -(total + 19). That covers a list starting inside the
                // viewport, one scrolled to any point, and one entirely above it.
                const int top = -int(rng.bounded(total + 40)) + 20;
                QVector<LitVisibleItem> seen;
                LitItemViewUtils::buildVisibleItems(&seen, &c, root, top, vp);
                const QVector<LitVisibleItem> want = modelVisible(m, root, top, vp);
                // Compared first, since the loop below indexes both lists with the same counter.
                QVERIFY2(seen.size() == want.size(), qPrintable(QStringLiteral("step %1 top %2").arg(step).arg(top)));
                for (int i = 0; i < seen.size(); ++i) {
                    QCOMPARE(seen[i].item, want[i].item);
                    QCOMPARE(seen[i].rect, want[i].rect);
                }
                const int y = int(rng.bounded(vp.height()));
                LitPath path;
                LitItemViewUtils::findPathAtPointDescending(&path, &c, root, top, y, vp.width());
                std::vector<uint32_t> got;
                for (const LitPath::Entry& e : path)
                    got.push_back(e.item);
                QCOMPARE(got, modelPath(m, root, top, y));
                const uint32_t id = randomChild();
                // Looks up the offset of a random child, so positions far outside the visible part
                // are tested too.
                QCOMPARE(offsetOf(c, id), m.offset(id));
            }
        }
    }

    void debugDumps()
    {
        Lit::Ctx c;
        for (int i = 0; i < 5; ++i)
            Lit::createItem(&c);
        Lit::deleteItem(&c, 1);
        Lit::deleteItem(&c, 3);
        // ignoreMessage also acts as an expectation: the test fails if a message never arrives.
        // With 1 and 3 deleted from 0 to 4, the free ids are 1, 3 and everything from 5 up, with
        // single ids printed without a range.
        QTest::ignoreMessage(QtDebugMsg, "1");
        QTest::ignoreMessage(QtDebugMsg, "3");
        QTest::ignoreMessage(QtDebugMsg, "5-4294967294");
        Lit::printDebugInfo(&c);
        QTest::ignoreMessage(QtDebugMsg, "Ids start");
        // The iteration prints the ids in use, between its start and end markers.
        for (const char* id : {"0", "2", "4"})
            QTest::ignoreMessage(QtDebugMsg, id);
        QTest::ignoreMessage(QtDebugMsg, "Ids end");
        Lit::printIterDebug(&c);
    }
};

MOX_TEST_APPLESS_MAIN(TestLit)

} // namespace
} // namespace tst_lit

#include "tst_lit.moc"

/*
 * Exercises a scrolling view of a tree of items stacked as vertical bands, where an item's length
 * is its style's header plus its children's lengths. A test builds a tree through the view's own
 * calls, shows the view, waits for exposure and reads back geometry, hit paths, scroll values or
 * pixels. A recording subclass counts refreshes and keeps what was painted and reported, so the
 * number of rebuilds is checked as well as their result. Geometry is compared as text of the form
 * id@top+height in viewport coordinates. The root has id 0 and new items count up from 1, which
 * the expected strings rely on.
 */
#include "toolkit/LitItemView.h"

#include "support/TestMain.h"
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

namespace tst_lititemview {
namespace {

// 37 shares no factor with 360, so ids 0 to 359 get different hues: item 1 gives 37, item 10 gives
// 370 % 360 = 10. Consecutive ids lie 37 degrees apart, so a misplaced band shows up in the pixel
// comparison.
QColor colorFor(uint32_t item)
{
    return QColor::fromHsv(int(item * 37 % 360), 200, 200);
}

// Records the hooks and paints each item's header band in a colour of its own.
class RecView : public LitItemView {
public:
    explicit RecView(QWidget* parent = nullptr) : LitItemView(parent)
    {
        // Without a frame or visible scroll bars the viewport is as large as the widget, so
        // resize(100, 50) gives a 100 by 50 viewport. The hidden vertical bar still carries a
        // range and a value.
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    // Showing the view adds to this too, so tests that count edits take a copy first and compare
    // differences.
    int changes = 0;
    QVector<QPoint> positions;
    QVector<uint32_t> painted;

protected:
    void paintItem(QPainter* p, uint32_t item, const QRect& band, const QRect&, const QRegion&) override
    {
        painted << item;
        // The band also covers the children, so just the header is filled and the rest is left to
        // them.
        const int header = styleHeader(uint32_t(itemStyle(item)));
        p->fillRect(QRect(band.left(), band.top(), band.width(), header), colorFor(item));
    }
    void visibleItemsChanged() override { ++changes; }
    void viewportMousePositionEvent(const QPoint& pos) override { positions << pos; }
};

QString pathText(const LitPath& path)
{
    QStringList parts;
    for (const LitPath::Entry& e : path)
        parts << QStringLiteral("%1@%2+%3").arg(e.item).arg(e.rect.top()).arg(e.rect.height());
    return parts.join(' ');
}

QString visibleText(const QVector<LitVisibleItem>& items)
{
    QStringList parts;
    for (const LitVisibleItem& v : items)
        parts << QStringLiteral("%1@%2+%3").arg(v.item).arg(v.rect.top()).arg(v.rect.height());
    return parts.join(' ');
}

// Every attached item whose band reaches the viewport, in depth-first order,
// found by brute force.
QString expectedVisible(const RecView& v, int top, int h)
{
    QStringList parts;
    const uint32_t root = v.rootItem();
    for (int x = int(root); x >= 0; x = v.nextDescendant(root, uint32_t(x))) {
        // The low 32 bits of the span are the offset from the root's top, the high 32 bits the
        // length.
        const uint64_t span = Lit::itemSpan(v.ctx(), uint32_t(x));
        const int t = top + int(uint32_t(span));
        const int len = int(span >> 32);
        // Both edges are inclusive: with h = 100 a band starting at 100 or ending at 0 counts, and
        // so does a zero-length item in between.
        if (t <= h && t + len >= 0)
            parts << QStringLiteral("%1@%2+%3").arg(x).arg(t).arg(len);
    }
    return parts.join(' ');
}

class TestLitItemView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void newViewShowsEmptyRoot()
    {
        RecView v;
        QCOMPARE(v.rootItem(), 0u);
        QCOMPARE(v.rootLength(), 0);
        QVERIFY(v.visibleItems().isEmpty());
        // RecView has no Q_OBJECT, so it reports the meta object of its base class.
        QCOMPARE(QByteArray(v.metaObject()->className()), QByteArray("LitItemView"));
        v.resize(100, 50);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        QCOMPARE(visibleText(v.visibleItems()), QStringLiteral("0@0+0"));
        QCOMPARE(v.verticalScrollBar()->maximum(), 0);
        QVERIFY(v.changes >= 1);
    }

    // A burst of edits inside a block rebuilds once, at the outermost end;
    // edits to detached subtrees never rebuild.
    void editBlocks()
    {
        RecView v;
        v.resize(100, 50);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        const uint32_t s = v.createStyle(20);
        const int before = v.changes;
        v.beginEdit();
        for (int i = 0; i < 10; ++i) {
            const uint32_t it = v.createItem();
            v.setItemStyle(it, s);
            v.appendChild(v.rootItem(), it);
        }
        QCOMPARE(v.changes, before);
        QCOMPARE(v.verticalScrollBar()->maximum(), 0);
        v.endEdit();
        QCOMPARE(v.changes, before + 1);
        QCOMPARE(v.verticalScrollBar()->maximum(), 200 - 50);

        // The inner endEdit lowers the depth from 2 to 1 and must not rebuild; the outer one
        // rebuilds once.
        v.beginEdit();
        v.beginEdit();
        v.deleteItem(uint32_t(v.firstChild(v.rootItem())));
        v.endEdit();
        QCOMPARE(v.changes, before + 1);
        v.endEdit();
        QCOMPARE(v.changes, before + 2);

        // An unmatched endEdit leaves the depth at 0: edits refresh at once.
        v.endEdit();
        v.deleteItem(uint32_t(v.firstChild(v.rootItem())));
        QCOMPARE(v.changes, before + 3);

        const uint32_t loose = v.createItem();
        const uint32_t child = v.createItem();
        v.setItemStyle(loose, s);
        v.appendChild(loose, child);
        v.setItemStyle(child, s);
        QCOMPARE(v.changes, before + 3);
        // Attaching a subtree of two costs one refresh. Eight remaining items of 20 plus 40 for
        // loose and its child make 200.
        v.appendChild(v.rootItem(), loose);
        QCOMPARE(v.changes, before + 4);
        QCOMPARE(v.rootLength(), 8 * 20 + 40);
        v.detach(loose);
        QCOMPARE(v.changes, before + 5);

        // A header change shows only after the lengths are rebuilt.
        v.setStyleHeader(s, 10);
        QCOMPARE(v.changes, before + 5);
        QCOMPARE(v.rootLength(), 160);
        v.rebuildAllLengths();
        QCOMPARE(v.changes, before + 6);
        // Eight items with a header of 10 give 80, and 80 - 50 leaves a scroll range of 30.
        QCOMPARE(v.rootLength(), 80);
        QCOMPARE(v.verticalScrollBar()->maximum(), 30);
    }

    // Each forwarded move lands where its name says and refreshes once.
    void forwardedMoves()
    {
        RecView v;
        v.resize(100, 50);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        const uint32_t root = v.rootItem();
        const uint32_t a = v.createItem(), b = v.createItem(), c = v.createItem(), d = v.createItem();
        auto order = [&] {
            QStringList ids;
            for (int x = v.firstChild(root); x >= 0; x = v.nextSibling(uint32_t(x)))
                ids << QString::number(x);
            return ids.join(',');
        };
        const int before = v.changes;
        v.appendChild(root, a);
        v.prependChild(root, b);
        v.insertAfter(b, c);
        v.insertBefore(b, d);
        // The order grows as a; b,a; b,c,a; d,b,c,a. insertAfter and insertBefore take the
        // existing sibling first and the moved item second.
        QCOMPARE(order(), QStringLiteral("%1,%2,%3,%4").arg(d).arg(b).arg(c).arg(a));
        QCOMPARE(v.lastChild(root), int(a));
        QCOMPARE(v.prevSibling(b), int(d));
        QCOMPARE(v.changes, before + 4);
        const uint32_t s = v.createStyle(10);
        v.setItemStyle(c, s);
        v.setStyleHeader(s, 30);
        // setItemStyle has refreshed at once and setStyleHeader has not, so this call makes the
        // sixth refresh. Just c has a style, hence a root length of 30.
        v.rebuildLengths(root);
        QCOMPARE(v.rootLength(), 30);
        QCOMPARE(v.changes, before + 6);
    }

    void hitTest_data()
    {
        QTest::addColumn<int>("scroll");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QString>("path");
        // root (no header) > A (header 8) > A1 (12); B (20); C (20); D (20)
        QTest::newRow("A header") << 0 << QPoint(5, 7) << "0@0+80 1@0+20";
        // Where a header meets the first child the child wins, but where two siblings meet the
        // upper one does: y 8 reaches A1, and y 20 stays in A1 although B starts there.
        QTest::newRow("A1 top edge") << 0 << QPoint(5, 8) << "0@0+80 1@0+20 2@8+12";
        QTest::newRow("y 19") << 0 << QPoint(5, 19) << "0@0+80 1@0+20 2@8+12";
        QTest::newRow("boundary goes up") << 0 << QPoint(5, 20) << "0@0+80 1@0+20 2@8+12";
        QTest::newRow("y 21") << 0 << QPoint(5, 21) << "0@0+80 3@20+20";
        QTest::newRow("x ignored") << 0 << QPoint(-500, 21) << "0@0+80 3@20+20";
        QTest::newRow("root bottom") << 0 << QPoint(5, 80) << "0@0+80 5@60+20";
        QTest::newRow("below root") << 0 << QPoint(5, 81) << "";
        QTest::newRow("above root") << 0 << QPoint(5, -1) << "";
        // Points are in viewport coordinates. Scrolled by 25, y 0 is 25 in the root, inside B at
        // 20 to 40, so B's top reads 20 - 25 = -5.
        QTest::newRow("scrolled") << 25 << QPoint(5, 0) << "0@-25+80 3@-5+20";
        QTest::newRow("scrolled above") << 25 << QPoint(5, -26) << "";
        QTest::newRow("scrolled root top") << 25 << QPoint(5, -25) << "0@-25+80 1@-25+20";
    }
    void hitTest()
    {
        QFETCH(int, scroll);
        QFETCH(QPoint, pos);
        QFETCH(QString, path);
        RecView v;
        v.resize(100, 50);
        const uint32_t s8 = v.createStyle(8), s12 = v.createStyle(12), s20 = v.createStyle(20);
        const uint32_t a = v.createItem(), a1 = v.createItem();
        v.setItemStyle(a, s8);
        v.setItemStyle(a1, s12);
        v.appendChild(a, a1);
        v.appendChild(v.rootItem(), a);
        for (int i = 0; i < 3; ++i) {
            const uint32_t x = v.createItem();
            v.setItemStyle(x, s20);
            v.appendChild(v.rootItem(), x);
        }
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        // The root is 80 high and the viewport 50, so the range ends at 30 and a value of 25 is
        // not clamped.
        v.verticalScrollBar()->setValue(scroll);
        const LitPath p = v.pathAtPoint(pos);
        QCOMPARE(pathText(p), path);
        if (!p.isEmpty()) {
            QCOMPARE(p.indexOf(p.last().item), p.size() - 1);
            QVERIFY(p.contains(0));
            QVERIFY(!p.contains(77));
            QCOMPARE(p.indexOf(77), -1);
        }
    }

    // Paths deeper than the inline capacity move to the heap intact.
    void deepPath()
    {
        RecView v;
        v.resize(100, 50);
        const uint32_t s = v.createStyle(2);
        uint32_t parent = v.rootItem();
        for (int i = 0; i < 20; ++i) {
            const uint32_t x = v.createItem();
            v.setItemStyle(x, s);
            v.appendChild(parent, x);
            parent = x;
        }
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        // Twenty nested headers of 2 put item 20 at 38 to 40, so y 39 reaches the innermost item:
        // 20 levels plus the root make 21 entries.
        LitPath p = v.pathAtPoint(QPoint(0, 39));
        QCOMPARE(p.size(), 21);
        const LitPath copy = p;
        QCOMPARE(pathText(copy), pathText(p));
        QCOMPARE(copy[20].item, 20u);
        QCOMPARE(copy[20].rect, QRect(0, 38, 100, 2));
        QCOMPARE(copy.indexOf(13), 13);
    }

    void ensureVisible_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("value");
        // Viewport 90 high; items 1..10 of 20 each, item 11 is 120 high.
        QTest::newRow("10 below bottom") << 0 << 5 << 10; // 80..100
        // An item starting above the viewport is aligned by its top, here to 20; one ending below
        // it is aligned by its bottom, as in 200 - 90 = 110 for item 10.
        QTest::newRow("5 above top") << 25 << 2 << 20;    // 20..40 at -5
        QTest::newRow("fully visible") << 25 << 3 << 25;
        QTest::newRow("exactly fits bottom") << 10 << 5 << 10;
        QTest::newRow("far below") << 0 << 10 << 110; // 180..200
        QTest::newRow("far above") << 150 << 1 << 0;
        // An item too tall to fit follows the same rules. From 150 its top is at 50 and its bottom
        // below the viewport, so the bottom is aligned: 320 - 90 = 230. From 230 its top is at
        // -30, so the top is aligned to 200.
        QTest::newRow("taller, starts inside") << 150 << 11 << 230; // 200..320
        QTest::newRow("taller, starts above") << 230 << 11 << 200;
    }
    void ensureVisible()
    {
        QFETCH(int, start);
        QFETCH(int, item);
        QFETCH(int, value);
        RecView v;
        v.resize(100, 90);
        const uint32_t s20 = v.createStyle(20), s120 = v.createStyle(120);
        v.beginEdit();
        for (int i = 1; i <= 11; ++i) {
            const uint32_t x = v.createItem();
            v.setItemStyle(x, i == 11 ? s120 : s20);
            v.appendChild(v.rootItem(), x);
        }
        v.endEdit();
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        QCOMPARE(v.viewport()->height(), 90);
        v.verticalScrollBar()->setValue(start);
        QCOMPARE(v.verticalScrollBar()->value(), start);
        v.ensureItemVisibleWithMinimumScrolling(uint32_t(item));
        QCOMPARE(v.verticalScrollBar()->value(), value);
        const QRect r = v.rectForItem(uint32_t(item));
        QCOMPARE(r.top(), item * 20 - 20 - value);
    }

    // The visible list equals a brute-force scan at every scroll position,
    // and the painted pixels sit where the list says.
    void visibleListAndPainting()
    {
        RecView v;
        v.resize(120, 100);
        const uint32_t s6 = v.createStyle(6), s10 = v.createStyle(10), s0 = v.createStyle(0);
        v.beginEdit();
        // Groups hold 0 to 3 children; the second has no height and the third has a child of its
        // own. Their lengths are 10, 16, 16 and 28, so three rounds of 70 give 210 and a scroll
        // range of 110.
        for (int g = 0; g < 12; ++g) {
            const uint32_t grp = v.createItem();
            v.setItemStyle(grp, s10);
            v.appendChild(v.rootItem(), grp);
            for (int i = 0; i < g % 4; ++i) {
                const uint32_t x = v.createItem();
                v.setItemStyle(x, i == 1 ? s0 : s6);
                v.appendChild(grp, x);
                if (i == 2) {
                    const uint32_t y = v.createItem();
                    v.setItemStyle(y, s6);
                    v.appendChild(x, y);
                }
            }
        }
        v.endEdit();
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        QVERIFY(v.rootLength() > 100);
        const int max = v.verticalScrollBar()->maximum();
        QCOMPARE(max, v.rootLength() - 100);
        // Stepping by single pixels covers the positions where a band just touches an edge.
        for (int value = 0; value <= max; ++value) {
            v.verticalScrollBar()->setValue(value);
            QCOMPARE(visibleText(v.visibleItems()), expectedVisible(v, -value, 100));
        }
        v.verticalScrollBar()->setValue(37);
        v.painted.clear();
        const QImage img = v.viewport()->grab().toImage();
        const QVector<LitVisibleItem> vis = v.visibleItems();
        for (const LitVisibleItem& e : vis) {
            const int header = v.styleHeader(uint32_t(v.itemStyle(e.item)));
            if (e.item == v.rootItem() || header == 0 || e.rect.top() < 0 || e.rect.top() + header > 100)
                continue;
            // The mask drops the alpha byte, which is not part of the comparison.
            QCOMPARE(img.pixel(60, e.rect.top() + header / 2) & 0xFFFFFFu, colorFor(e.item).rgb() & 0xFFFFFFu);
            QVERIFY(v.painted.contains(e.item));
        }
        // Items whose band misses the viewport are not painted.
        for (uint32_t item : v.painted)
            QVERIFY(item == v.rootItem() || v.itemIsVisible(item));
        // Item 1 spans -37 to -27 and is not listed, so the visible lookup gives a null rectangle
        // while rectForItem still computes one.
        QVERIFY(v.rectForVisibleItem(1).isNull());
        QCOMPARE(v.rectForItem(1), QRect(0, -37, 120, 10));
    }

    void mousePositionFollowsScrolling()
    {
        RecView v;
        v.resize(100, 50);
        const uint32_t s = v.createStyle(40);
        for (int i = 0; i < 4; ++i) {
            const uint32_t x = v.createItem();
            v.setItemStyle(x, s);
            v.appendChild(v.rootItem(), x);
        }
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        QMouseEvent move(QEvent::MouseMove, QPointF(10.6, 20.4), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(v.viewport(), &move);
        QCOMPARE(v.positions, QVector<QPoint>{QPoint(11, 20)});
        // Four items of 40 give a range of 110, so both values really scroll. Each scroll reports
        // the last position again, because other content now lies under the resting pointer.
        v.verticalScrollBar()->setValue(10);
        v.verticalScrollBar()->setValue(30);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(v.positions, (QVector<QPoint>{QPoint(11, 20), QPoint(11, 20), QPoint(11, 20)}));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(v.viewport(), &leave);
        // Leave makes the view forget the position, so this scroll has nothing to report.
        v.verticalScrollBar()->setValue(0);
        QCOMPARE(v.positions.size(), 3);
    }
};

MOX_TEST_MAIN(TestLitItemView)

} // namespace
} // namespace tst_lititemview

#include "tst_lititemview.moc"

/*
 * Drives UniListView through its virtual hooks and through widget events, then checks what it
 * maps, unmaps and paints, where it scrolls and which signals it emits. IntList supplies the keys
 * and records the hook calls, and Fixture puts it in a parent window of known size. A test edits
 * the keys and then calls listingChanged(), since the edit alone tells the view nothing. takeLog()
 * empties the log and paintedAfterEvents() delivers pending paints, so a call whose result is
 * ignored clears old records before the step under test.
 */
#include "toolkit/UniListView.h"

#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

#include "support/TestMain.h"
#include <algorithm>
#include <memory>
#include <vector>

namespace tst_unilistview {
namespace {

// Carries its key so that paintItem() and unmapItem() can check that the view hands back the
// object made for that very row.
struct Vis {
    int key;
};
using VisPtr = QSharedPointer<Vis>;

// A list over integer keys that records every call the view makes.
class IntList : public UniListView<int, VisPtr> {
public:
    explicit IntList(QStringList* log, QWidget* parent = nullptr) : UniListView(parent), m_log(log)
    {
        // Without a frame or visible scroll bars the viewport is as big as the widget, so
        // rectangles and ranges follow from the sizes a test sets. The hidden vertical bar still
        // holds the scroll value and range.
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setRowHeight(20);
    }

    std::vector<int> keys;
    QVector<int> painted;
    // Counts keysList() calls; 0 shows that the view has not looked at the list yet.
    int keysAsked = 0;
    bool consumeKeys = false;
    QVector<int> menuKeys;

    // Replaces the keys with 0, step, 2 * step and so on. With step 10, row 6 has key 60.
    void setKeys(int n, int step = 1)
    {
        keys.clear();
        for (int i = 0; i < n; ++i)
            keys.push_back(i * step);
    }
    using UniListView::_currentKey;
    using UniListView::_hasCurrent;

protected:
    // Lends the vector's own storage, so the pointer is good only while keys is left alone.
    void keysList(const int** k, int* count) override
    {
        ++keysAsked;
        *k = keys.data();
        *count = int(keys.size());
    }
    void paintItem(QPainter*, const QRegion&, const QRect& rowRect, const int& key, const VisPtr& vis) override
    {
        // QVERIFY and QCOMPARE return from this function when they fail, so painted holds only
        // rows that came with the right object and rectangle.
        QVERIFY(vis && vis->key == key);
        QCOMPARE(rowRect, visibleItemRect(key));
        painted << key;
    }
    VisPtr mapItem(const int& key) override
    {
        *m_log << QStringLiteral("map %1").arg(key);
        return VisPtr::create(Vis{key});
    }
    void unmapItem(const int& key, const VisPtr& vis) override
    {
        QCOMPARE(vis->key, key);
        *m_log << QStringLiteral("unmap %1").arg(key);
    }
    bool itemKeyPressEvent(const int&, QKeyEvent*) override { return consumeKeys; }
    // Accepts the event for whichever row it is given, so an unchanged menuKeys means that the
    // view found no row under the pointer.
    bool itemContextMenuEvent(const int& key, QContextMenuEvent*) override
    {
        menuKeys << key;
        return true;
    }

private:
    // Belongs to the test and outlives the view, so it can still be read after the view is
    // destroyed.
    QStringList* m_log;
};

QString visibleKeys(const IntList& v)
{
    QStringList out;
    for (const auto& e : v.visibleItems())
        out << QString::number(e.first);
    return out.join(',');
}

// QSet has no fixed order, so the keys are sorted by number before they are joined. visibleKeys()
// keeps the view's own order and so checks that as well.
QString sortedText(QSet<int> set)
{
    QList<int> l = set.values();
    std::sort(l.begin(), l.end());
    QStringList out;
    for (int k : l)
        out << QString::number(k);
    return out.join(',');
}

// The order of the members matters, as they are destroyed from last to first. The view leaves its
// parent before the parent deletes its children, so the widget is not deleted twice, and log is
// still there while the view goes away.
struct Fixture {
    QStringList log;
    QWidget parent;
    std::unique_ptr<IntList> view;

    // The default height of 100 shows five whole rows. listingChanged() is left to the test, so
    // the state before the first listing can be tested too.
    explicit Fixture(int keys, int height = 100, int step = 1)
    {
        view = std::make_unique<IntList>(&log, &parent);
        view->setKeys(keys, step);
        parent.resize(300, height);
        view->setGeometry(0, 0, 300, height);
    }
    bool show()
    {
        parent.show();
        // The paint checks need real paint events, and those come once the window is exposed.
        return QTest::qWaitForWindowExposed(&parent);
    }
    QStringList takeLog()
    {
        QStringList out = log;
        log.clear();
        return out;
    }
    // Processes events so that pending updates become paints, and returns the painted keys in
    // ascending order, whatever order the rows were drawn in.
    QVector<int> paintedAfterEvents()
    {
        view->painted.clear();
        QCoreApplication::processEvents();
        QVector<int> out = view->painted;
        std::sort(out.begin(), out.end());
        return out;
    }
};

void sendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, int y, Qt::KeyboardModifiers mods)
{
    // The buttons still held after the event: none for a release. A move is sent with NoButton, so
    // it reports none either, and a drag can go on only from what the view remembered at the
    // press.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent ev(type, QPointF(30, y), w->mapToGlobal(QPoint(30, y)), button == Qt::NoButton ? Qt::NoButton : button,
        buttons, mods);
    QApplication::sendEvent(w, &ev);
}

class TestUniListView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Scroll 45 with rows of 20: first row 2 at y -5; maps come before unmaps.
    void layoutAndScrolling()
    {
        Fixture f(100);
        QVERIFY(f.show());
        QCOMPARE(f.view->keysAsked, 0);
        f.view->listingChanged();
        QCOMPARE(visibleKeys(*f.view), QStringLiteral("0,1,2,3,4"));
        QCOMPARE(f.view->verticalScrollBar()->maximum(), 100 * 20 - 100);
        QCOMPARE(f.view->verticalScrollBar()->singleStep(), 20);
        f.takeLog();
        f.paintedAfterEvents();

        // The view now spans 45 to 145 of the content. Row 7 starts at 140, so its top 5 pixels
        // show at y 95. Rows 2 to 4 were visible before and keep their objects.
        f.view->verticalScrollBar()->setValue(45);
        QCOMPARE(f.view->_firstRowY, -5);
        QCOMPARE(visibleKeys(*f.view), QStringLiteral("2,3,4,5,6,7"));
        QCOMPARE(f.view->visibleItemRect(2), QRect(0, -5, 300, 20));
        QCOMPARE(f.view->visibleItemRect(7), QRect(0, 95, 300, 20));
        QCOMPARE(f.takeLog(), (QStringList{"map 5", "map 6", "map 7", "unmap 0", "unmap 1"}));
        VisPtr vis;
        // A key that is not visible gives false and leaves the pointer null.
        QVERIFY(!f.view->itemVis(0, &vis));
        QVERIFY(!vis);
        QVERIFY(f.view->itemVis(7, &vis));
        QCOMPARE(vis->key, 7);
        QVERIFY(f.view->visibleItemRect(1).isNull());
        f.paintedAfterEvents();

        // One row down: one unmap, one map, and only rows meeting the band
        // uncovered at the bottom are painted.
        f.view->verticalScrollBar()->setValue(65);
        QCOMPARE(f.takeLog(), (QStringList{"map 8", "unmap 2"}));
        // The band is y 80 to 100. Row 7 lies at 75 to 95 and row 8 at 95 to 115, so both meet it.
        QCOMPARE(f.paintedAfterEvents(), (QVector<int>{7, 8}));
        QCOMPARE(f.view->rowAt(0), 3);
        // At scroll 65, y -66 is content position -1, which integer division by 20 takes to row 0;
        // y -85 is position -20 and gives -1.
        QCOMPARE(f.view->rowAt(-66), 0);
        QCOMPARE(f.view->rowAt(-85), -1);
    }

    void listingChanges()
    {
        Fixture f(10);
        QVERIFY(f.show());
        f.view->listingChanged();
        f.takeLog();
        f.paintedAfterEvents();

        // Removing a visible key: the newly visible key is mapped first; rows
        // that shifted up are repainted, rows that stayed are not.
        f.view->keys.erase(f.view->keys.begin() + 2);
        f.view->listingChanged();
        QCOMPARE(f.takeLog(), (QStringList{"map 5", "unmap 2"}));
        QCOMPARE(visibleKeys(*f.view), QStringLiteral("0,1,3,4,5"));
        // Keys 3 and 4 moved up one row and key 5 came in at the bottom, while 0 and 1 stayed put.
        QCOMPARE(f.paintedAfterEvents(), (QVector<int>{3, 4, 5}));

        // Emptying the list unmaps every row and empties the scroll range.
        f.view->keys.clear();
        f.view->listingChanged();
        QCOMPARE(f.takeLog(), (QStringList{"unmap 0", "unmap 1", "unmap 3", "unmap 4", "unmap 5"}));
        QCOMPARE(f.view->verticalScrollBar()->maximum(), 0);
        QVERIFY(f.view->visibleItems().isEmpty());

        // A list scrolled to its end that shrinks is clamped and rebuilt once.
        f.view->setKeys(50);
        f.view->listingChanged();
        f.view->verticalScrollBar()->setValue(900);
        f.takeLog();
        // Six rows are 120 high, so the range ends at 20 and the old value of 900 falls back to
        // that. Row 1 then starts exactly at the top.
        f.view->setKeys(6);
        f.view->listingChanged();
        QCOMPARE(f.view->verticalScrollBar()->value(), 20);
        QCOMPARE(visibleKeys(*f.view), QStringLiteral("1,2,3,4,5"));
        QCOMPARE(f.view->_firstRowY, 0);
    }

    void resizing()
    {
        Fixture f(20);
        QVERIFY(f.show());
        f.view->listingChanged();
        f.takeLog();
        f.paintedAfterEvents();
        f.view->resize(200, 100);
        // A new width repaints the visible rows but keeps their objects, so nothing is mapped or
        // unmapped.
        QCOMPARE(f.paintedAfterEvents(), (QVector<int>{0, 1, 2, 3, 4}));
        QVERIFY(f.takeLog().isEmpty());
        // A height of 140 holds seven rows, which brings in 5 and 6.
        f.view->resize(200, 140);
        QCoreApplication::processEvents();
        QCOMPARE(f.takeLog(), (QStringList{"map 5", "map 6"}));
        QCOMPARE(f.view->verticalScrollBar()->maximum(), 400 - 140);
    }

    void beforeFirstListing()
    {
        Fixture f(20);
        QVERIFY(f.show());
        // None of these steps may make the view ask for keys before it was told of a listing. The
        // selection mode is stored all the same.
        f.view->resize(300, 60);
        f.view->verticalScrollBar()->setValue(10);
        QTest::keyClick(f.view.get(), Qt::Key_Down);
        f.view->setSelectionMode(UniListViewBase::MultiSelection);
        QCoreApplication::processEvents();
        QCOMPARE(f.view->keysAsked, 0);
        QVERIFY(f.log.isEmpty());
        QCOMPARE(f.view->_selectionMode, UniListViewBase::MultiSelection);
    }

    void markDirtyAndDestroy()
    {
        Fixture f(20);
        QVERIFY(f.show());
        f.view->listingChanged();
        f.paintedAfterEvents();
        f.takeLog();
        // Out of order and with 17 off screen: the visible rows 1 and 3 are repainted, and 17 is
        // skipped without being mapped.
        const int keys[] = {3, 17, 1};
        f.view->markKeysDirty(keys, 3);
        QCOMPARE(f.paintedAfterEvents(), (QVector<int>{1, 3}));
        f.view->markKeyDirty(17);
        QCOMPARE(f.paintedAfterEvents(), QVector<int>{});
        f.view->markKeysDirty(keys, 0);
        QCOMPARE(f.paintedAfterEvents(), QVector<int>{});
        QVERIFY(f.takeLog().isEmpty());
        // The base class destructor runs after the IntList part is gone, so it can't reach the
        // unmapItem() override any more. Cleanup can't rely on that hook here.
        f.view.reset();
        QVERIFY(f.log.isEmpty()); // no unmap on destruction
    }

    void ensureRowVisible_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("row");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("minimal"); // value after the minimum-scrolling variant
        QTest::addColumn<int>("value");
        // Viewport 100 high, rows of 20, 50 rows.
        QTest::newRow("visible") << 40 << 3 << 0.5 << 40 << 40;
        // The row's top is placed fraction * (100 - 20) below the top of the viewport. Row 10
        // starts at 200, so 0.5 gives 200 - 40 = 160 and 1.0 gives 120, the same as minimum
        // scrolling.
        QTest::newRow("below, centred") << 0 << 10 << 0.5 << 120 << 160;
        QTest::newRow("below, top") << 0 << 10 << 0.0 << 120 << 200;
        QTest::newRow("below, bottom") << 0 << 10 << 1.0 << 120 << 120;
        QTest::newRow("fraction clamped") << 0 << 10 << 7.0 << 120 << 120;
        // Row 2 starts at 40. Minimum scrolling stops there, and centring takes off another 40.
        QTest::newRow("above, centred") << 300 << 2 << 0.5 << 40 << 0;
        QTest::newRow("partly above") << 45 << 2 << 0.0 << 40 << 40;
        // This fraction is exact in binary, so the offset is precisely 2.5 and the half is a true
        // tie.
        QTest::newRow("rounds half up") << 0 << 10 << 0.03125 << 120 << 198; // 197.5
    }
    void ensureRowVisible()
    {
        QFETCH(int, start);
        QFETCH(int, row);
        QFETCH(double, fraction);
        QFETCH(int, minimal);
        QFETCH(int, value);
        Fixture f(50);
        QVERIFY(f.show());
        f.view->listingChanged();
        f.view->verticalScrollBar()->setValue(start);
        f.view->ensureRowVisibleWithMinimumScrolling(row);
        QCOMPARE(f.view->verticalScrollBar()->value(), minimal);
        // Put back first, because row 10 is already visible after the minimum scrolling and
        // ensureRowVisible() would then leave the value alone.
        f.view->verticalScrollBar()->setValue(start);
        f.view->ensureRowVisible(row, fraction);
        QCOMPARE(f.view->verticalScrollBar()->value(), value);
    }

    void policies_data()
    {
        // Policy 1 gives up a removed key as selected or as current, and policy 0 keeps it
        // although it is no longer in the list. When both change, the selection signal comes
        // before the current one.
        QTest::addColumn<int>("selectionPolicy");
        QTest::addColumn<int>("currentPolicy");
        QTest::addColumn<QVector<int>>("remove");
        QTest::addColumn<QString>("sigs");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("hasCurrent");
        // Rows 2 and 5 selected, row 5 current.
        QTest::newRow("policy 0 keeps all") << 0 << 0 << QVector<int>{5} << ""
                                            << "2,5" << true;
        QTest::newRow("selected removed") << 1 << 0 << QVector<int>{2} << "S"
                                          << "5" << true;
        QTest::newRow("unselected removed") << 1 << 1 << QVector<int>{3, 7} << ""
                                            << "2,5" << true;
        QTest::newRow("current removed") << 0 << 1 << QVector<int>{5} << "C"
                                         << "2,5" << false;
        QTest::newRow("both removed") << 1 << 1 << QVector<int>{5} << "SC"
                                      << "2" << false;
        QTest::newRow("all removed") << 1 << 1 << QVector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << "SC"
                                     << "" << false;
    }
    void policies()
    {
        QFETCH(int, selectionPolicy);
        QFETCH(int, currentPolicy);
        QFETCH(QVector<int>, remove);
        QFETCH(QString, sigs);
        QFETCH(QString, selected);
        QFETCH(bool, hasCurrent);
        Fixture f(10);
        f.view->setSelectionMode(UniListViewBase::MultiSelection);
        f.view->_selectionPolicy = selectionPolicy;
        f.view->_currentPolicy = currentPolicy;
        QVERIFY(f.show());
        f.view->listingChanged();
        sendMouse(f.view->viewport(), QEvent::MouseButtonPress, Qt::LeftButton, 50, Qt::NoModifier);
        sendMouse(f.view->viewport(), QEvent::MouseButtonRelease, Qt::LeftButton, 50, Qt::NoModifier);
        // y 110 is row 5, which lies below the 100 pixel viewport. The event is sent straight to
        // the widget, so it arrives all the same, and the view works out the row from y.
        sendMouse(f.view->viewport(), QEvent::MouseButtonPress, Qt::LeftButton, 110, Qt::ControlModifier);
        sendMouse(f.view->viewport(), QEvent::MouseButtonRelease, Qt::LeftButton, 110, Qt::ControlModifier);
        QCOMPARE(sortedText(f.view->selectedKeys()), QStringLiteral("2,5"));
        QString sig;
        // Connected after the clicks, so sig holds only what the removal emits.
        connect(f.view.get(), &UniListViewBase::selectionChanged, [&] { sig += 'S'; });
        connect(f.view.get(), &UniListViewBase::currentChanged, [&] { sig += 'C'; });
        for (int k : remove)
            f.view->keys.erase(std::find(f.view->keys.begin(), f.view->keys.end(), k));
        // One call for all the removed keys, so even removing ten of them gives a single S and a
        // single C.
        f.view->listingChanged();
        QCOMPARE(sig, sigs);
        QCOMPARE(sortedText(f.view->selectedKeys()), selected);
        QCOMPARE(f.view->_hasCurrent, hasCurrent);
    }

    // The selection scenarios: each action's signals, in order, separated by
    // '|'. Keys are ten times their row so a key/row mix-up shows.
    void selection_data()
    {
        QTest::addColumn<int>("mode");
        // Actions are split by spaces and carry a row number: c click, sc shift click, cc ctrl
        // click, p press, m move, r release. D, U and sp are keys, with c for Ctrl and s for Shift
        // in front. pb clicks below the last row.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("sigs");
        QTest::addColumn<QString>("selected"); // rows
        QTest::addColumn<int>("current");      // row, -1 for none
        const int N = UniListViewBase::NoSelection, S = UniListViewBase::SingleSelection,
                  M = UniListViewBase::MultiSelection;
        // The range starts at row 3 both times, so the second shift click drops 4 to 6.
        QTest::newRow("multi shift ranges") << M << "c3 sc6 sc1"
                                            << "SC|SC|SC"
                                            << "1,2,3" << 1;
        // Ctrl+Down goes to row 7 and leaves 3 to 6 selected, yet it makes 7 the new start of the
        // range, so the last Shift+Down gives 7 and 8. The S after Ctrl+Down comes although the
        // selection is unchanged.
        QTest::newRow("multi shift arrows, ctrl arrow, shift arrow") << M << "c3 sD sD sD cD sD"
                                                                     << "SC|SCS|SCS|SCS|CS|SCS"
                                                                     << "7,8" << 8;
        QTest::newRow("multi ctrl click deselects") << M << "c3 sc5 cc4"
                                                    << "SC|SC|SC"
                                                    << "3,5" << 4;
        // The plain click on the current row emits nothing and even leaves row 2 selected. After a
        // shift click it does reduce the selection, as a case further down shows.
        QTest::newRow("multi click on current after ctrl click") << M << "c2 cc6 c6"
                                                                 << "SC|SC|"
                                                                 << "2,6" << 6;
        // Going back from 5 to 3 gives up 4 and 5. After the release a move has no effect.
        QTest::newRow("multi drag and back") << M << "p2 m5 m3 r3 m7"
                                             << "SC|SC|SC||"
                                             << "2,3" << 3;
        // The press deselects row 3, so the drag deselects too. At row 1 it covers 1 to 3; back at
        // row 2 it covers 2 and 3, and row 1 gets back the state it had at the press.
        QTest::newRow("multi deselecting drag") << M << "c0 sc5 cp3 m1 m2 r2"
                                                << "SC|SC|SC|SC|SC|"
                                                << "0,1,4,5" << 2;
        // Space selects, so it does nothing on a selected row, while Ctrl+Space toggles.
        QTest::newRow("multi space") << M << "D sp csp csp"
                                     << "SCS||S|S"
                                     << "0" << 0;
        QTest::newRow("multi ctrl arrows keep selection") << M << "c1 cc3 cD cU cU"
                                                          << "SC|SC|CS|CS|CS"
                                                          << "1,3" << 2;
        // With no current row the first shift click acts like a plain one and starts the range.
        QTest::newRow("multi shift click without current") << M << "sc3 sc5"
                                                           << "SC|SC"
                                                           << "3,4,5" << 5;
        // Up with no current row goes to row 0. The last Up is already at the top and emits
        // nothing.
        QTest::newRow("arrow edges") << M << "U D U U"
                                     << "SCS|SCS|SCS|"
                                     << "0" << 0;
        QTest::newRow("last row down") << M << "c8 D"
                                       << "SC|"
                                       << "8" << 8;
        // The range started at 2, so the click on 3 still has row 2 to deselect. The current row
        // stays, hence S alone.
        QTest::newRow("click on current inside a shift range") << M << "c2 sc3 c3"
                                                               << "SC|SC|S"
                                                               << "3" << 3;
        // A click on empty space clears the selection but leaves row 4 current.
        QTest::newRow("press below empties selection") << M << "c2 sc4 pb"
                                                       << "SC|SC|S"
                                                       << "" << 4;
        // A release outside the rows must end the drag as well, or the move to row 5 would extend
        // the selection.
        QTest::newRow("press on row, release below") << M << "p1 ry190 m5"
                                                     << "SC||"
                                                     << "1" << 1;
        QTest::newRow("below after deselecting current") << M << "c2 cc2 pb"
                                                         << "SC|S|"
                                                         << "" << 2;
        QTest::newRow("right press selects, no drag") << M << "c1 rp5 m7"
                                                      << "SC|SC|"
                                                      << "5" << 5;
        // y -30 divides to row -1 and is ignored, while y -5 truncates to row 0 and extends the
        // range to it. The release at row 2 does not shrink it again.
        QTest::newRow("drag above the top") << M << "p2 my-30 my-5 r2"
                                            << "SC||SC|"
                                            << "0,1,2" << 0;
        QTest::newRow("clear current and selection") << M << "c2 sc4 clear"
                                                     << "SC|SC|SC"
                                                     << "" << -1;
        // Setting the key that is already current and the only one selected emits nothing.
        QTest::newRow("set current key") << M << "c2 sc4 set6 set6"
                                         << "SC|SC|SC|"
                                         << "6" << 6;
        QTest::newRow("mode to single keeps current selected") << M << "c2 sc4 modeS"
                                                               << "SC|SC|S"
                                                               << "4" << 4;
        QTest::newRow("single arrows and ctrl space") << S << "D D csp csp sp"
                                                      << "SCS|SCS|S|S|"
                                                      << "1" << 1;
        QTest::newRow("single ctrl clicks toggle") << S << "c4 cc4 cc4 c2"
                                                   << "SC|S|S|SC"
                                                   << "2" << 2;
        QTest::newRow("single drag follows pointer") << S << "p1 m4 r4"
                                                     << "SC|SC|"
                                                     << "4" << 4;
        // S is emitted here although the selection stays empty, so a receiver can't take the
        // signal as proof of a change.
        QTest::newRow("none moves current only") << N << "c3 D sp"
                                                 << "SC|CS|"
                                                 << "" << 4;
    }
    void selection()
    {
        QFETCH(int, mode);
        QFETCH(QString, script);
        QFETCH(QString, sigs);
        QFETCH(QString, selected);
        QFETCH(int, current);
        // Nine rows take 180 of the 200 pixels, which leaves y 190 as empty space for pb and
        // ry190.
        Fixture f(9, 200, 10);
        f.view->setSelectionMode(UniListViewBase::SelectionMode(mode));
        QVERIFY(f.show());
        f.view->listingChanged();
        QString sig;
        connect(f.view.get(), &UniListViewBase::selectionChanged, [&] { sig += 'S'; });
        connect(f.view.get(), &UniListViewBase::currentChanged, [&] { sig += 'C'; });
        QWidget* vp = f.view->viewport();
        QStringList perAction;
        for (const QString& a : script.split(' ')) {
            sig.clear();
            // Reads the number after the prefix with its sign, so my-30 gives -30. In the chain
            // below a longer prefix has to be tried before its first letter alone: my before m, cc
            // before c.
            auto num = [&](int prefix) { return a.mid(prefix).toInt(); };
            auto click = [&](Qt::MouseButton b, int y, Qt::KeyboardModifiers m) {
                sendMouse(vp, QEvent::MouseButtonPress, b, y, m);
                sendMouse(vp, QEvent::MouseButtonRelease, b, y, m);
            };
            // Looked up before the mouse actions, because cD and csp would otherwise match the
            // test for a leading c.
            static const QStringList keyTokens{"D", "U", "sD", "sU", "cD", "cU", "csD", "sp", "csp"};
            if (keyTokens.contains(a)) {
                Qt::KeyboardModifiers m;
                QString k = a;
                if (k.startsWith('c')) {
                    m |= Qt::ControlModifier;
                    k = k.mid(1);
                }
                // The leading s of sp is part of the name and does not mean Shift. csp has lost
                // its c by now and is caught here too.
                if (k.startsWith('s') && k != "sp") {
                    m |= Qt::ShiftModifier;
                    k = k.mid(1);
                }
                const int key = k == "D" ? Qt::Key_Down : k == "U" ? Qt::Key_Up : Qt::Key_Space;
                QTest::keyClick(f.view.get(), Qt::Key(key), m);
            } else if (a.startsWith("my"))
                sendMouse(vp, QEvent::MouseMove, Qt::NoButton, num(2), Qt::NoModifier);
            else if (a.startsWith("ry"))
                sendMouse(vp, QEvent::MouseButtonRelease, Qt::LeftButton, num(2), Qt::NoModifier);
            else if (a == "pb")
                click(Qt::LeftButton, 190, Qt::NoModifier);
            else if (a.startsWith("sc"))
                click(Qt::LeftButton, num(2) * 20 + 10, Qt::ShiftModifier);
            else if (a.startsWith("cc"))
                click(Qt::LeftButton, num(2) * 20 + 10, Qt::ControlModifier);
            else if (a.startsWith("cp"))
                sendMouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, num(2) * 20 + 10, Qt::ControlModifier);
            else if (a.startsWith("rp"))
                click(Qt::RightButton, num(2) * 20 + 10, Qt::NoModifier);
            else if (a.startsWith("clear"))
                f.view->clearCurrentAndSelection();
            else if (a.startsWith("set"))
                f.view->setCurrentKey(num(3) * 10);
            else if (a == "modeS")
                f.view->setSelectionMode(UniListViewBase::SingleSelection);
            else if (a.startsWith("c"))
                click(Qt::LeftButton, num(1) * 20 + 10, Qt::NoModifier);
            else if (a.startsWith("p"))
                sendMouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, num(1) * 20 + 10, Qt::NoModifier);
            else if (a.startsWith("m"))
                sendMouse(vp, QEvent::MouseMove, Qt::NoButton, num(1) * 20 + 10, Qt::NoModifier);
            else if (a.startsWith("r"))
                sendMouse(vp, QEvent::MouseButtonRelease, Qt::LeftButton, num(1) * 20 + 10, Qt::NoModifier);
            else
                QFAIL(qPrintable("unknown action " + a));
            perAction << sig;
        }
        // An action without signals leaves an empty field, so signals can't slip unnoticed from
        // one action to the next.
        QCOMPARE(perAction.join(QLatin1Char('|')), sigs);
        QSet<int> rows;
        // Only true keys divide back to the expected rows: a row number 6 stored by mistake would
        // give 0.
        for (int k : f.view->selectedKeys())
            rows.insert(k / 10);
        QCOMPARE(sortedText(rows), selected);
        QCOMPARE(f.view->_hasCurrent ? f.view->_currentKey / 10 : -1, current);
    }

    // A selection change repaints only rows whose state changed plus the old
    // and new current rows.
    void selectionRepaints()
    {
        Fixture f(9, 200);
        f.view->setSelectionMode(UniListViewBase::MultiSelection);
        QVERIFY(f.show());
        f.view->listingChanged();
        QWidget* vp = f.view->viewport();
        sendMouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, 30, Qt::NoModifier);
        sendMouse(vp, QEvent::MouseButtonRelease, Qt::LeftButton, 30, Qt::NoModifier);
        f.paintedAfterEvents();
        sendMouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, 130, Qt::ShiftModifier);
        sendMouse(vp, QEvent::MouseButtonRelease, Qt::LeftButton, 130, Qt::ShiftModifier);
        // Row 1 stays selected but is no longer current, 2 to 6 become selected, and 6 is also the
        // new current row.
        QCOMPARE(f.paintedAfterEvents(), (QVector<int>{1, 2, 3, 4, 5, 6}));
        sendMouse(vp, QEvent::MouseButtonPress, Qt::LeftButton, 70, Qt::ControlModifier);
        sendMouse(vp, QEvent::MouseButtonRelease, Qt::LeftButton, 70, Qt::ControlModifier);
        // Row 3 is deselected and becomes current, and row 6 stops being current.
        QCOMPARE(f.paintedAfterEvents(), (QVector<int>{3, 6}));
        f.view->clearCurrentAndSelection();
        // Row 3 was current without being selected, so it is repainted along with the selected
        // rows.
        QCOMPARE(f.paintedAfterEvents(), (QVector<int>{1, 2, 3, 4, 5, 6}));
    }

    void keyAndMenuRouting()
    {
        // A key press that the view does not accept goes on to its parent widget, where this
        // records it.
        struct KeySink : QWidget {
            QVector<int> keys;
            void keyPressEvent(QKeyEvent* e) override { keys << e->key(); }
        };
        QStringList log;
        KeySink sink;
        // Owned by sink as its parent. log is declared before sink, so it is still there when sink
        // deletes the view.
        auto* v = new IntList(&log, &sink);
        v->setKeys(5);
        v->resize(300, 100);
        sink.resize(300, 100);
        sink.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sink));
        QString sig;
        connect(v, &UniListViewBase::selectionChanged, [&] { sig += 'S'; });
        connect(v, &UniListViewBase::currentChanged, [&] { sig += 'C'; });

        // Before the first listing every key goes to the default handling.
        QTest::keyClick(v, Qt::Key_A);
        QCOMPARE(sink.keys, QVector<int>{Qt::Key_A});
        v->listingChanged();
        // NoSelection: Space reaches the parent; arrows stay in the view.
        QTest::keyClick(v, Qt::Key_Down);
        QTest::keyClick(v, Qt::Key_Space);
        QCOMPARE(sink.keys, (QVector<int>{Qt::Key_A, Qt::Key_Space}));
        QCOMPARE(sig, QStringLiteral("CS"));
        v->setSelectionMode(UniListViewBase::SingleSelection);
        // Drops anything the mode change emitted, so the next check covers the two key presses
        // alone.
        sig.clear();
        // An item handler that consumes keys stops arrows and Space.
        v->consumeKeys = true;
        QTest::keyClick(v, Qt::Key_Down);
        QTest::keyClick(v, Qt::Key_Space);
        QCOMPARE(sig, QString());
        QCOMPARE(v->_currentKey, 0);

        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 45), v->viewport()->mapToGlobal(QPoint(10, 45)));
        QApplication::sendEvent(v->viewport(), &menu);
        // y 45 falls in row 2, which spans 40 to 60.
        QCOMPARE(v->menuKeys, QVector<int>{2});
        QCOMPARE(v->_currentKey, 0); // the menu event itself changes nothing
        QContextMenuEvent below(QContextMenuEvent::Mouse, QPoint(10, 99), v->viewport()->mapToGlobal(QPoint(10, 99)));
        // With five rows y 99 is row 4. Cutting the list to three ends the rows at 60, so the
        // event now meets empty space and the item handler is not asked.
        v->keys.resize(3);
        v->listingChanged();
        QApplication::sendEvent(v->viewport(), &below);
        QCOMPARE(v->menuKeys, QVector<int>{2});
    }
};

MOX_TEST_MAIN(TestUniListView)

} // namespace
} // namespace tst_unilistview

#include "tst_unilistview.moc"

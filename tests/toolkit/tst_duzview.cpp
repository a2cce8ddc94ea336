/*
 * Checks how a DuzView covers its height with a vertical run of widgets, which it asks for one at
 * a time from a DuzSource. A test gives the view a pivot widget and a position, and the view fills
 * up and down from there. The tests then compare the resulting window, the widgets handed back
 * through released() and the layoutChanged signals with expected values. A pass stays open until
 * its queued close is handled, so the places where a test runs the event loop decide what is
 * counted.
 */
#include "toolkit/DuzView.h"

#include "support/FakeClock.h"
#include "support/TestMain.h"
#include <QtTest/QtTest>
#include <QtWidgets/QVBoxLayout>

namespace tst_duzview {
namespace {

// Items 0..n-1, one widget each (100 pixels high unless changed), made on
// demand and kept; every call is logged.
class FakeSource : public DuzSource {
public:
    explicit FakeSource(int n) : m_items(n) {}
    ~FakeSource() override
    {
        // A QPointer turns null when its widget is deleted elsewhere, for instance by a parent, so
        // such an entry ends in a delete of null, which does nothing.
        for (const QPointer<QWidget>& w : m_items)
            delete w.data();
    }

    QWidget* item(int i)
    {
        // Null tells the view that there are no more items: index -1 comes from earlier() on item
        // 0, index n from later() on the last item.
        if (i < 0 || i >= m_items.size())
            return nullptr;
        if (!m_items[i]) {
            auto* w = new QWidget;
            w->setObjectName(QString::number(i));
            w->setFixedHeight(100);
            m_items[i] = w;
        }
        return m_items[i];
    }
    static int indexOf(QWidget* w) { return w->objectName().toInt(); }

    QWidget* earlier(QWidget* w) override
    {
        ++earlierCalls;
        return item(indexOf(w) - 1);
    }
    QWidget* later(QWidget* w) override
    {
        ++laterCalls;
        return item(indexOf(w) + 1);
    }
    void released(QWidget* w) override
    {
        QVERIFY(!w->parent());
        releasedLog << indexOf(w);
    }

    QVector<QPointer<QWidget>> m_items;
    int earlierCalls = 0;
    int laterCalls = 0;
    QList<int> releasedLog;
};

// "index@offset" for every item in the window, top to bottom.
QString windowOf(const DuzView& v)
{
    QStringList out;
    QVector<DuzViewItem> items;
    v.items(items);
    for (const DuzViewItem& it : items)
        out << QStringLiteral("%1@%2").arg(FakeSource::indexOf(it.widget)).arg(it.offset);
    return out.join(' ');
}

QString listOf(const QList<int>& l)
{
    QStringList out;
    for (int i : l)
        out << QString::number(i);
    return out.join(' ');
}

// 600 pixels of text wrapped at its width, 15 pixels a line.
class WrappedText : public QWidget {
public:
    // Integer division rounded up: at width 300 it is (600 + 299) / 300 = 2 lines or 30 pixels, at
    // width 600 one line or 15 pixels. qMax keeps a width of 0 from dividing by zero.
    static int heightAt(int width) { return 15 * ((600 + qMax(1, width) - 1) / qMax(1, width)); }
    QSize sizeHint() const override { return QSize(10, heightAt(width())); }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QWidget::resizeEvent(e);
        // The size hint depends on the width alone, so a change of height needs no new layout.
        // After a change of width, updateGeometry() makes the parent's layout ask for the hint
        // again.
        if (e->oldSize().width() != width())
            updateGeometry();
    }
};

class MoveCounter : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Move)
            ++moves[o];
        return false;
    }
    QHash<QObject*, int> moves;
};

class TestDuzView : public QObject {
    Q_OBJECT

private slots:
    // Every row starts from an empty view 250 pixels high with items of 100. The first two columns
    // are the arguments of the call, the third is the length of the source, and the rest is what a
    // single pass must give.
    void fill_data()
    {
        QTest::addColumn<int>("pivot");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("itemCount");
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("earlierCalls");
        QTest::addColumn<QString>("released");

        QTest::newRow("pivot at 0") << 0 << 0 << 100 << "0@0 1@100 2@200" << 0 << "";
        QTest::newRow("room above asks earlier once") << 5 << 30 << 100 << "4@-70 5@30 6@130 7@230" << 1 << "";
        QTest::newRow("pivot in the middle") << 5 << 100 << 100 << "4@0 5@100 6@200" << 1 << "";
        // An item whose top is at 250 lies wholly below a view of that height. Filling upwards
        // gives 4 at 150, 3 at 50 and 2 at -50, which takes three calls, and 5 is handed back
        // although it was the pivot.
        QTest::newRow("pivot at the bottom edge is released") << 5 << 250 << 100 << "2@-50 3@50 4@150" << 3 << "5";
        // Item 4 lands at 300 on the way up and is released together with the pivot. Item 1 lands
        // exactly at 0, which ends the walk after four calls.
        QTest::newRow("pivot past the end is released") << 5 << 400 << 100 << "1@0 2@100 3@200" << 4 << "4 5";
        // This row and the next differ by one pixel: a bottom of -100 + 100 = 0 keeps the item, a
        // bottom of -1 releases it and leaves item 6 at the top.
        QTest::newRow("bottom exactly 0 stays") << 5 << -100 << 100 << "5@-100 6@0 7@100 8@200" << 0 << "";
        QTest::newRow("bottom below 0 goes") << 5 << -101 << 100 << "6@-1 7@99 8@199" << 0 << "5";
        QTest::newRow("source runs out below") << 1 << 0 << 3 << "1@0 2@100" << 0 << "";
        QTest::newRow("source runs out above") << 0 << 120 << 3 << "0@120 1@220" << 1 << "";
    }

    void fill()
    {
        QFETCH(int, pivot);
        QFETCH(int, offset);
        QFETCH(int, itemCount);
        QFETCH(QString, window);
        QFETCH(int, earlierCalls);
        QFETCH(QString, released);

        FakeSource src(itemCount);
        DuzView view(&src);
        view.resize(300, 250);
        view.adaptOffset(src.item(pivot), offset);
        QCOMPARE(windowOf(view), window);
        QCOMPARE(src.earlierCalls, earlierCalls);
        QCOMPARE(listOf(src.releasedLog), released);
        for (int i = 0; i < view.count(); ++i) {
            const DuzViewItem it = view.itemAt(i);
            QCOMPARE(it.widget->parentWidget(), &view);
            QCOMPARE(it.widget->geometry(), QRect(0, it.offset, 300, it.height));
            QVERIFY(!it.widget->testAttribute(Qt::WA_DontShowOnScreen));
            if (i > 0)
                QCOMPARE(it.offset, view.itemAt(i - 1).offset + view.itemAt(i - 1).height);
        }
        QCOMPARE(view.origin(), view.count() ? view.itemAt(0).widget : nullptr);
        QCOMPARE(view.offset(), view.count() ? view.itemAt(0).offset : 0);
    }

    // Scrolling keeps widgets by identity, releases the ones that leave.
    void scrolling()
    {
        FakeSource src(100);
        DuzView view(&src);
        view.resize(300, 250);
        view.adaptOffset(src.item(0), 0);
        QWidget* first = src.item(0);
        QWidget* second = src.item(1);
        view.adaptOffset(view.origin(), view.offset() - 10);
        QCOMPARE(windowOf(view), QStringLiteral("0@-10 1@90 2@190"));
        QCOMPARE(view.itemAt(1).widget, second);
        // From -10 by -95 item 0 comes to -105. Its bottom at -5 is above the view, so it is
        // released, and the room at the lower end is filled by item 3 at 195.
        view.adaptOffset(view.origin(), view.offset() - 95);
        QCOMPARE(windowOf(view), QStringLiteral("1@-5 2@95 3@195"));
        QCOMPARE(listOf(src.releasedLog), QStringLiteral("0"));
        QVERIFY(!first->parent());
        // Back up: the released widget is asked for again and reused.
        view.adaptOffset(view.origin(), view.offset() + 50);
        QCOMPARE(windowOf(view), QStringLiteral("0@-55 1@45 2@145 3@245"));
        QCOMPARE(view.origin(), first);
        QCOMPARE(listOf(src.releasedLog), QStringLiteral("0"));
    }

    // Kept widgets that move by the winning displacement are moved once, by
    // the view's pixel scroll; the others are moved again into place.
    void scrollsByCommonDisplacement_data()
    {
        QTest::addColumn<int>("newHeightA");
        QTest::addColumn<int>("newHeightC");
        QTest::addColumn<int>("pivotOffset");
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("moves");
        // Displacements 7, 5, 5, 7: a tie, the first seen (7) wins.
        QTest::newRow("tie goes to the first") << 98 << 102 << 7 << "0@7 1@105 2@205 3@307"
                                               << "1 2 2 1";
        // Displacements 3, 5, 5, 5: the most common wins.
        QTest::newRow("majority wins") << 102 << 100 << 3 << "0@3 1@105 2@205 3@305"
                                       << "2 1 1 1";
        QTest::newRow("no displacement, no scroll") << 100 << 100 << 0 << "0@0 1@100 2@200 3@300"
                                                    << "0 0 0 0";
    }
    // All four items fit into 500 pixels before and after the change, so no widget enters or
    // leaves and the counts show the moves of kept widgets alone.
    void scrollsByCommonDisplacement()
    {
        QFETCH(int, newHeightA);
        QFETCH(int, newHeightC);
        QFETCH(int, pivotOffset);
        QFETCH(QString, window);
        QFETCH(QString, moves);

        FakeSource src(4);
        DuzView view(&src);
        view.resize(300, 500);
        view.show();
        // The widgets must be on screen, since Qt holds back the move events of hidden widgets
        // until they are shown.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.adaptOffset(src.item(0), 0);
        QCOMPARE(windowOf(view), QStringLiteral("0@0 1@100 2@200 3@300"));
        QCoreApplication::processEvents();

        MoveCounter counter;
        for (int i = 0; i < 4; ++i)
            src.item(i)->installEventFilter(&counter);
        // In the tie row the heights become 98, 100, 102 and 100, and with the pivot at 7 the
        // offsets are 7, 105, 205 and 307. The scroll by 7 takes item 1 from 100 to 107, so it
        // needs a second move to 105, while items 0 and 3 are already in place.
        src.item(0)->setFixedHeight(newHeightA);
        src.item(2)->setFixedHeight(newHeightC);
        view.adaptOffset(src.item(0), pivotOffset);
        QCoreApplication::processEvents();
        QCOMPARE(windowOf(view), window);
        QStringList got;
        for (int i = 0; i < 4; ++i)
            got << QString::number(counter.moves.value(src.item(i)));
        QCOMPARE(got.join(' '), moves);
    }

    void clearReleasesTopToBottom()
    {
        FakeSource src(100);
        DuzView view(&src);
        view.resize(300, 250);
        view.adaptOffset(src.item(10), 50);
        QCOMPARE(windowOf(view), QStringLiteral("9@-50 10@50 11@150"));
        view.clear();
        QCOMPARE(listOf(src.releasedLog), QStringLiteral("9 10 11"));
        QCOMPARE(view.count(), 0);
        QCOMPARE(view.origin(), nullptr);
        QCOMPARE(view.offset(), 0);
        for (int i : {9, 10, 11})
            QVERIFY(!src.item(i)->parent());
    }

    void nullPivotEmpties()
    {
        FakeSource src(100);
        DuzView view(&src);
        view.resize(300, 250);
        view.adaptOffset(src.item(0), 0);
        QCoreApplication::processEvents(); // closes the pass's gate
        // Made after the first pass has closed, so that pass's notification is not counted and the
        // single one expected at the end comes from the request sent below.
        QSignalSpy spy(&view, &DuzView::layoutChanged);
        view.adaptOffset(nullptr, 0);
        QCOMPARE(view.count(), 0);
        QCOMPARE(listOf(src.releasedLog), QStringLiteral("0 1 2"));
        // The gate is as it was: a layout request is answered at once.
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(&view, &request);
        QCOMPARE(spy.count(), 1);
    }

    void adaptPivotFractions_data()
    {
        QTest::addColumn<double>("viewFraction");
        QTest::addColumn<double>("pivotFraction");
        QTest::addColumn<QString>("window");
        // The pivot's offset is viewFraction * 250 - pivotFraction * 100, which gives 250 - 100 =
        // 150 here, then 0, then 125 - 50 = 75.
        QTest::newRow("bottom on bottom") << 1.0 << 1.0 << "48@-50 49@50 50@150";
        QTest::newRow("top on top") << 0.0 << 0.0 << "50@0 51@100 52@200";
        QTest::newRow("middle on middle") << 0.5 << 0.5 << "49@-25 50@75 51@175";
    }
    void adaptPivotFractions()
    {
        QFETCH(double, viewFraction);
        QFETCH(double, pivotFraction);
        QFETCH(QString, window);
        FakeSource src(100);
        DuzView view(&src);
        view.resize(300, 250);
        view.adaptPivot(src.item(50), viewFraction, pivotFraction);
        QCOMPARE(windowOf(view), window);
        QVERIFY(src.releasedLog.isEmpty());
    }

    // Layout requests during a pass and before its queued close fold into
    // exactly one notification; a quiet pass emits none.
    void layoutGate()
    {
        FakeSource src(100);
        DuzView view(&src);
        view.resize(300, 250);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCoreApplication::processEvents();
        QSignalSpy spy(&view, &DuzView::layoutChanged);

        // New widgets shown during the pass ask for layouts: one notification.
        view.adaptOffset(src.item(0), 0);
        QCOMPARE(spy.count(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);

        // A pass that only moves kept widgets stays quiet.
        spy.clear();
        // Items 0 to 2 end at 290 here and at 280 in the next pass, still past the lower edge at
        // 250. No widget is added, so none asks for a layout by being shown.
        view.adaptOffset(src.item(0), -10);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);

        view.adaptOffset(src.item(0), -20);
        for (int i = 0; i < 3; ++i) {
            QEvent request(QEvent::LayoutRequest);
            QCoreApplication::sendEvent(&view, &request);
        }
        QCOMPARE(spy.count(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);

        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(&view, &request);
        QCOMPARE(spy.count(), 2);
    }

    // Resizes during a pass are held back for 51 ms after the last
    // notification, as the program's clock counts them.
    void resizeWindow()
    {
        FakeSource src(100);
        QWidget top;
        DuzView view(&src, &top);
        view.resize(300, 250);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        view.adaptOffset(src.item(0), 0);
        QCoreApplication::processEvents();

        // From here time moves by advance() alone. The notification falls at 1000000, the resize
        // at 1000050 is held back and the one at 1000051 goes through. The event loop must not run
        // between the pass and the second resize, as that would close the pass.
        FakeClockScope clock(1000000);
        QSignalSpy spy(&view, &DuzView::layoutChanged);
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(&view, &request);
        QCOMPARE(spy.count(), 1);
        view.adaptOffset(src.item(0), -10);
        MoxClockTest::advance(50);
        view.resize(300, 240);
        QCOMPARE(spy.count(), 1);
        MoxClockTest::advance(1);
        view.resize(300, 230);
        QCOMPARE(spy.count(), 2);
        // The one held back is owed no more.
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 2);
    }

    // A widget on screen that gained rows since it was measured is measured
    // as it will be laid out: a row whose height follows its width (wrapped
    // text) counts at the view's width, not at the width it had before its
    // first layout.
    void refilledWidgetIsMeasuredAfresh()
    {
        QWidget group;
        group.setObjectName(QStringLiteral("0"));
        auto* rowsLayout = new QVBoxLayout(&group);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(0);
        // A widget added to a parent already on screen is still hidden at first, and layouts skip
        // hidden widgets; show() makes the new row count at once.
        auto addRow = [&] {
            auto* row = new QWidget;
            auto* inner = new QVBoxLayout(row);
            inner->setContentsMargins(0, 0, 0, 0);
            inner->addWidget(new WrappedText);
            rowsLayout->addWidget(row);
            if (group.isVisible())
                row->show();
        };
        addRow();
        struct One : DuzSource {
            QWidget* earlier(QWidget*) override { return nullptr; }
            QWidget* later(QWidget*) override { return nullptr; }
            void released(QWidget*) override {}
        } src;
        DuzView view(&src);
        view.resize(300, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.adaptOffset(&group, 0);
        QCoreApplication::processEvents();

        for (int i = 0; i < 4; ++i)
            addRow();
        view.adaptOffset(&group, 0);
        // Taken before the event loop has run, so the new rows have not been laid out by it yet.
        // Five rows at width 300 make 5 * 30 = 150 pixels, whereas a row measured at 600 or wider
        // would add 15.
        const int measured = view.itemAt(0).height;
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(measured, 5 * WrappedText::heightAt(300));
        QCOMPARE(measured, group.layout()->sizeHint().height());
        // The group lives on the stack. Left as a child of the view, it would be deleted by the
        // view's destructor, which runs first.
        group.setParent(nullptr);
    }
};

MOX_TEST_MAIN(TestDuzView)

} // namespace
} // namespace tst_duzview

#include "tst_duzview.moc"

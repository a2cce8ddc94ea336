// The quick switcher: ranking, merging every provider's answers into at most
// 50 rows, the selection, keys and mouse, providers coming and going, and
// the built-in rows.

#include "support/FakeJumpProvider.h"
#include "support/ShellTestGlobals.h"
#include "support/TestFont.h"

#include "shell/MoxChatWindow.h"
#include "shell/MoxJumpView.h"
#include "shell/MoxMainTabs.h"
#include "shell/MoxNotif.h"
#include "shell/MoxTextNotif.h"

#include <QtGui/QPainter>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollBar>

#include "support/TestMain.h"
#include <memory>

namespace tst_jumpview {
namespace {

// "B1 *A1 A2": the rows in list order, named by provider and item, the
// selected one starred. Checks the list's invariants on the way.
QString rowsOf(MoxJumpView* view, const QHash<MoxJumpMatcher*, QString>& names)
{
    // A broken invariant comes back as a sentence in place of the rows. It equals no expected
    // list, so the caller's QCOMPARE fails and prints which row or entry was wrong.
    MoxJumpLitView* l = view->list();
    const QVector<MoxJumpViewImpl::MatchItem>& m = l->matchList();
    QStringList out;
    int i = 0;
    // Walks the real rows of the list and the match entries side by side: the row at position i
    // must belong to entry i. The walk ends when nextSibling returns -1.
    for (int row = l->firstChild(l->rootItem()); row != -1; row = l->nextSibling(uint32_t(row)), ++i) {
        if (i >= m.size() || m[i].row != row)
            return QStringLiteral("row %1 is not entry %1").arg(i);
        // A matcher missing from names gives an empty prefix, so its item 5 prints as a bare "5".
        // The chat window test relies on this for the rows of the fake provider.
        out << (row == l->selection() ? QStringLiteral("*") : QString()) + names.value(m[i].matcher)
                + QString::number(m[i].item);
    }
    // With 63 entries there must be 50 rows, with 3 entries 3 rows. Too few rows is an error just
    // as too many is.
    if (i != qMin(m.size(), 50))
        return QStringLiteral("%1 rows for %2 entries").arg(i).arg(m.size());
    // Entries beyond the last row stay in the match list, where they can move up later, but must
    // carry -1 as their row.
    for (int j = i; j < m.size(); ++j) {
        if (m[j].row != -1)
            return QStringLiteral("entry %1 past the rows has one").arg(j);
    }
    // Keys may stay equal from one entry to the next but must not rise. The order among equal keys
    // is left to the expected strings of the tests.
    for (int j = 1; j < m.size(); ++j) {
        if (m[j - 1].sortKey < m[j].sortKey)
            return QStringLiteral("entry %1 out of key order").arg(j);
    }
    return out.join(QLatin1Char(' '));
}

// "+1=50 +2=40 -3": matches with their keys, and removals.
void parseReport(const QStringList& words, MoxJump::ItemList* removed, MoxJump::MatchList* matches)
{
    for (const QString& w : words) {
        // Only the first character decides, so "+1=-450" is a match with a negative key and not a
        // removal.
        if (w.startsWith(QLatin1Char('-'))) {
            removed->append(w.mid(1).toUInt());
        } else {
            // "+2=40" loses its sign, splits into "2" and "40", and becomes item 2 with sort key
            // 40. A match word must contain '=', or kv[1] would be out of range.
            const QStringList kv = w.mid(1).split(QLatin1Char('='));
            matches->append({kv[0].toUInt(), FakeJumpMatcher::scoreWithKey(kv[1].toInt())});
        }
    }
}

// Consecutive ids with keys falling by one: range(1, 3, 90) gives item 1 key 90, item 2 key 89 and
// item 3 key 88, so the items rank in id order.
MoxJump::MatchList range(MoxJump::ItemId first, int count, qint32 topKey)
{
    MoxJump::MatchList out;
    for (int i = 0; i < count; ++i)
        out.append({first + MoxJump::ItemId(i), FakeJumpMatcher::scoreWithKey(topKey - i)});
    return out;
}

// Column x itself is included. Any difference from the background counts as ink, even a faint
// antialiased pixel. An x at or past the image's width finds nothing and gives false.
bool hasInkRightOf(const QImage& img, int x, const QColor& background)
{
    for (int y = 0; y < img.height(); ++y) {
        for (int i = x; i < img.width(); ++i) {
            if (img.pixelColor(i, y) != background)
                return true;
        }
    }
    return false;
}

class TestJumpView : public QObject {
    Q_OBJECT
private:
    // Owned here. The manager is given the raw pointers, so a provider has to be removed from it
    // before its reset().
    std::unique_ptr<FakeJumpProvider> a;
    std::unique_ptr<FakeJumpProvider> b;
    // Owned through raw pointers. setNotificationCount() deletes them, and cleanup() calls it with
    // 0 so that none reaches the next test.
    QVector<MoxTextNotif*> notes;

    // Starts again from nothing on each call, so n is the total and not an addition. A failing
    // QCOMPARE here leaves only this helper; the calling test runs on, though it is already marked
    // as failed.
    void setNotificationCount(int n)
    {
        qDeleteAll(notes);
        notes.clear();
        for (int i = 0; i < n; ++i) {
            notes.append(new MoxTextNotif);
            notes.last()->setEnabled(true);
        }
        QCOMPARE(MoxNotif::g_moxNotifManager->count(), n);
    }

    // A popup of its own window, shown and active, with providers A and B bound.
    std::unique_ptr<MoxJumpView> shownView(QWidget* context = nullptr)
    {
        std::unique_ptr<MoxJumpView> v(new MoxJumpView(context, nullptr));
        // The fixed size keeps long lists taller than the viewport. The tests on scrolling and on
        // off-screen rows depend on that.
        v->resize(300, 250);
        v->show();
        v->activateWindow();
        // Null tells the caller that the window never became active. QVERIFY can't leave the test
        // from in here, so each caller checks the result itself.
        if (!QTest::qWaitForWindowActive(v.get()))
            return nullptr;
        return v;
    }

    // Built anew on each call because matchers belong to a popup and not to the provider. Call it
    // while the popup under test exists.
    QHash<MoxJumpMatcher*, QString> names() const
    {
        return {{a->matcher(), QStringLiteral("A")}, {b->matcher(), QStringLiteral("B")}};
    }

private slots:
    // Runs once, before the first init(), which already needs the jump manager. cleanupTestCase()
    // takes things down in the reverse order.
    void initTestCase()
    {
        TestFont::useAsApplicationFont();
        ShellTestGlobals::init();
        MoxNotif::createGlobalData();
        MoxJump::g_moxJumpManager = new MoxJumpManager(nullptr);
    }

    void cleanupTestCase()
    {
        delete MoxJump::g_moxJumpManager;
        MoxJump::g_moxJumpManager = nullptr;
        MoxNotif::destroyGlobalData();
        ShellTestGlobals::deinit();
    }

    // A is registered before B, and a provider registered by a test comes after both. New objects
    // also mean empty records of queries, paints and activations.
    void init()
    {
        a.reset(new FakeJumpProvider(Qt::darkCyan));
        b.reset(new FakeJumpProvider(Qt::darkMagenta));
        MoxJump::g_moxJumpManager->addJumpProvider(a.get());
        MoxJump::g_moxJumpManager->addJumpProvider(b.get());
    }

    void cleanup()
    {
        // A test that fails midway returns before deleting its window. Windows go before the
        // providers because their popups hold matchers made by those providers.
        for (MoxChatWindow* w : MoxChatWindow::chatWindows())
            delete w;
        setNotificationCount(0);
        MoxJump::g_moxJumpManager->removeJumpProvider(a.get());
        MoxJump::g_moxJumpManager->removeJumpProvider(b.get());
        a.reset();
        b.reset();
        // Catches a provider that a test registered and left behind, which would add its matcher
        // to the popups of all later tests.
        QCOMPARE(MoxJump::g_moxJumpManager->jumpProviders().size(), 0);
    }

    // A key is the sum of the weighted votes minus the penalty. A vote of 2 is For, 1 is Against,
    // and 0 and 3 count nothing.
    void sortKey_data()
    {
        QTest::addColumn<quint32>("penalty");
        QTest::addColumn<QVector<int>>("votes");
        QTest::addColumn<qint32>("key");
        QTest::newRow("built-in: vote0 For") << 0u << QVector<int>{2, 0, 0, 0, 0} << 100;
        // 50 - 500 = -450, so vote 4 weighs half as much as vote 0.
        QTest::newRow("vote4 For, penalty 500") << 500u << QVector<int>{0, 0, 0, 0, 2} << -450;
        QTest::newRow("a vote of 3 counts nothing") << 0u << QVector<int>{3, 3, 3, 3, 3} << 0;
        // Votes 0 and 4 give 100 + 50, which leaves 130 for the three in the middle together.
        QTest::newRow("all For") << 0u << QVector<int>{2, 2, 2, 2, 2} << 280;
        // The votes give -210 and the penalty takes 1 more. Against is therefore not the mirror
        // image of For, which would be -280.
        QTest::newRow("all Against") << 1u << QVector<int>{1, 1, 1, 1, 1} << -211;
        // 0 - 2^31 modulo 2^32 is 0x80000000, the smallest qint32, so such a score ranks at the
        // very bottom.
        QTest::newRow("penalty past 2^31 is negative")
            << 0x80000000u << QVector<int>{0, 0, 0, 0, 0} << qint32(0x80000000u);
    }

    void sortKey()
    {
        QFETCH(quint32, penalty);
        QFETCH(QVector<int>, votes);
        QFETCH(qint32, key);
        MoxJump::Score s;
        s.penalty = penalty;
        for (int i = 0; i < 5; ++i)
            s.setVote(i, MoxJump::Vote(votes[i]));
        QCOMPARE(sizeof(MoxJump::Score), size_t(8));
        // Five votes of two bits each fill bits 0 to 9. Setting a vote, even to 3, must not spill
        // into the bits above.
        QCOMPARE(s.votes >> 10, 0u);
        QCOMPARE(s.sortKey(), key);
    }

    // The text rectangles are given by two corner points, both inclusive. For ltr they run from x
    // = 24 to 196: the last pixel is 199, less the 1-pixel margin and the 2 kept on the right.
    void rowGeometry_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QRect>("text");
        // A 200 × 20 row: s = 18, inside the 1-pixel margin at the leading edge;
        // the text area keeps 5 pixels on the left and 2 on the right, in screen terms.
        QTest::newRow("ltr") << Qt::LeftToRight << QRect(1, 1, 18, 18) << QRect(QPoint(1 + 18 + 5, 1), QPoint(196, 18));
        // Mirrored, the icon starts at 200 - 1 - 18 = 181. The text starts at 1 + 5 = 6 and ends
        // at 200 - 21 - 1 = 178, two pixels short of the icon's left neighbour at 180.
        QTest::newRow("rtl") << Qt::RightToLeft << QRect(181, 1, 18, 18)
                             << QRect(QPoint(1 + 5, 1), QPoint(200 - (1 + 18 + 2) - 1, 18));
    }

    void rowGeometry()
    {
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(QRect, icon);
        QFETCH(QRect, text);
        QWidget w;
        w.setLayoutDirection(direction);
        MoxJump::Style style = MoxJump::Style::forWidget(&w);
        QCOMPARE(style.layoutDirection, direction);
        // Replaces the height that came from the widget's font, so the expected rectangles hold
        // with any font: s = 20 - 2 = 18.
        style.itemHeight = 20;
        MoxJump::MatcherCtorParams p;
        // The parameters carry a pointer to the style, which is why the style is declared before
        // the matcher and outlives it.
        p.style = &style;
        FakeJumpMatcher m(p, nullptr);
        MoxJump::PaintOptions o;
        o.rect = QRect(0, 0, 200, 20);
        QCOMPARE(m.defaultDecorationSize(), QSize(18, 18));
        QCOMPARE(m.decorationRect(o), icon);
        QCOMPARE(m.contentsRect(o), text);
    }

    // Each step is either "key" with a key name, or a provider's letter followed by its report.
    // The expected rows are those after the last step.
    void merge_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("rows");
        QTest::newRow("providers ranked together") << QStringList{"A +1=10 +2=90", "B +1=50"} << "*A2 B1 A1";
        // A1 ends with key 10, below B1 with 50. Had the first score counted, A1 would lead with
        // 90.
        QTest::newRow("id twice in one list: last score") << QStringList{"B +1=50", "A +1=90 +1=10"} << "*B1 A1";
        QTest::newRow("re-reported: one row, new score") << QStringList{"A +1=10", "B +1=50", "A +1=90"} << "*A1 B1";
        // All keys are 50, so the order is that of first appearance: A1, B1, A2. The later reports
        // with unchanged keys must not move a row to the end of its group.
        QTest::newRow("equal keys keep first-report order")
            << QStringList{"A +1=50", "B +1=50", "A +2=50", "B +1=50", "A +1=50"} << "*A1 B1 A2";
        // Fails if keys are compared as unsigned numbers, where -450 would be huge.
        QTest::newRow("-450 ranks below 0") << QStringList{"A +1=-450 +2=0"} << "*A2 A1";
        // A1 was selected just for being first. A selection on the first row stays with the
        // position, so B1 takes it over.
        QTest::newRow("better match takes the first row's selection")
            << QStringList{"A +1=50 +2=40", "B +1=90"} << "*B1 A1 A2";
        // Once moved off the first row, the selection follows the item. A2 with key 40 drops from
        // second to fourth, below B1 (90), A1 (50) and B2 (45), and keeps its star.
        QTest::newRow("a lower selected row stays selected")
            << QStringList{"A +1=50 +2=40", "key Down", "B +1=90 +2=45"} << "B1 A1 B2 *A2";
        // The selection goes back to the top and not to A2, the neighbour of the removed A3.
        QTest::newRow("removing the selected item selects the first row")
            << QStringList{"A +1=50 +2=40 +3=30", "key Down", "key Down", "A -3"} << "*A1 A2";
        QTest::newRow("removing the selected first row selects the new first")
            << QStringList{"A +1=50 +2=40", "A -1"} << "*A2";
        QTest::newRow("unlisted removals are ignored") << QStringList{"A +1=50", "A -7", "B -1"} << "*A1";
        QTest::newRow("removing everything") << QStringList{"A +1=50 +2=40", "A -1 -2"} << "";
        // Return activates A1 and clears the selection. The empty reports that follow must not
        // bring it back, hence no star in the result.
        QTest::newRow("two empty lists change nothing")
            << QStringList{"A +1=50 +2=40", "key Return", "A", "B"} << "A1 A2";
    }

    void merge()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, rows);
        const std::unique_ptr<MoxJumpView> view = shownView();
        QVERIFY(view);
        const QHash<QString, FakeJumpMatcher*> byName{{"A", a->matcher()}, {"B", b->matcher()}};
        for (const QString& step : steps) {
            QStringList words = step.split(QLatin1Char(' '));
            const QString head = words.takeFirst();
            // "Down" is the one name looked at; any other word sends Return.
            if (head == QLatin1String("key")) {
                QTest::keyClick(view->input(), words[0] == QLatin1String("Down") ? Qt::Key_Down : Qt::Key_Return);
                continue;
            }
            MoxJump::ItemList removed;
            MoxJump::MatchList matches;
            parseReport(words, &removed, &matches);
            // Removals and matches of a step arrive in a single report. A step of just "A" reports
            // two empty lists. The head must be A or B, as any other would look up a null matcher.
            byName.value(head)->report(removed, matches);
        }
        QCOMPARE(rowsOf(view.get(), names()), rows);
    }

    // A's item i has key 200 - i. B1 ties with A5 at 195 and B2 with A40 at 160; reported later,
    // each comes right after its equal. B3 with 100 is below A59 with 141, so it gets no row.
    void fiftyRows()
    {
        const std::unique_ptr<MoxJumpView> view = shownView();
        QVERIFY(view);
        MoxJumpLitView* list = view->list();
        // 60 items of A by falling key, B's 3 in between.
        a->matcher()->report({}, range(0, 60, 200));
        b->matcher()->report({},
            {{1, FakeJumpMatcher::scoreWithKey(195)}, {2, FakeJumpMatcher::scoreWithKey(160)},
                {3, FakeJumpMatcher::scoreWithKey(100)}});
        QCOMPARE(list->matchList().size(), 63);
        QString expected;
        for (int i = 0; i < 60; ++i) {
            expected += QStringLiteral(" A%1").arg(i);
            if (i == 5)
                expected += QStringLiteral(" B1");
            if (i == 40)
                expected += QStringLiteral(" B2");
        }
        // The list holds 62 names, without B3. That is enough: only the first 50 are compared, and
        // 57 are left after the removals below.
        const QStringList all = expected.trimmed().split(QLatin1Char(' '));
        // The last of the 50 rows is A47, since B1 and B2 take two places among A's items.
        QCOMPARE(rowsOf(view.get(), names()), QStringLiteral("*") + all.mid(0, 50).join(QLatin1Char(' ')));

        // Five shown items go: the next five get rows, in order.
        a->matcher()->report({3, 7, 10, 20, 46}, {});
        // All five removed items had rows, so A48 to A52 move up to fill the list to 50 again.
        QStringList left = all;
        for (const char* gone : {"A3", "A7", "A10", "A20", "A46"})
            left.removeOne(QLatin1String(gone));
        QCOMPARE(rowsOf(view.get(), names()), QStringLiteral("*") + left.mid(0, 50).join(QLatin1Char(' ')));

        // Scrolling and a list re-reported in full move no row out of place,
        // and no more than 50 rows ever exist.
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        // Brings back the five removed items too, while the list is scrolled to its end.
        a->matcher()->report({}, range(0, 60, 200));
        // The root's length is in pixels, so 50 row heights stand for 50 rows, although the match
        // list is longer.
        QCOMPARE(list->rootLength(), 50 * view->jumpStyle().itemHeight);
    }

    void keysAndSelection()
    {
        const std::unique_ptr<MoxJumpView> view = shownView();
        QVERIFY(view);
        QLineEdit* input = view->input();
        a->matcher()->report({}, range(1, 3, 90));
        QCOMPARE(rowsOf(view.get(), names()), QStringLiteral("*A1 A2 A3"));
        // Each key in turn, and the selection after it; no wrap at either end.
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers mods;
            const char* rows;
        } steps[] = {
            {Qt::Key_Up, Qt::NoModifier, "*A1 A2 A3"},
            {Qt::Key_Tab, Qt::NoModifier, "A1 *A2 A3"},
            {Qt::Key_Backtab, Qt::ShiftModifier, "*A1 A2 A3"},
            {Qt::Key_J, Qt::ControlModifier, "A1 *A2 A3"},
            {Qt::Key_N, Qt::ControlModifier, "A1 A2 *A3"},
            {Qt::Key_Down, Qt::NoModifier, "A1 A2 *A3"},
            {Qt::Key_P, Qt::ControlModifier, "A1 *A2 A3"},
            {Qt::Key_Down, Qt::NoModifier, "A1 A2 *A3"},
        };
        // Every step starts from the selection the step before it left, so reordering or dropping
        // an entry of the table changes the expected rows after it.
        for (const auto& step : steps) {
            QTest::keyClick(input, step.key, step.mods);
            QCOMPARE(rowsOf(view.get(), names()), QLatin1String(step.rows));
        }
        // Ctrl+K moves up and leaves the text alone, wherever the cursor is.
        QTest::keyClicks(input, QStringLiteral("abc"));
        // QLineEdit itself uses Ctrl+K to delete to the end of the line. With the cursor after "a"
        // that would leave "a", so an unchanged "abc" shows that the popup took the key first.
        input->setCursorPosition(1);
        QTest::keyClick(input, Qt::Key_K, Qt::ControlModifier);
        QCOMPARE(input->text(), QStringLiteral("abc"));
        QCOMPARE(rowsOf(view.get(), names()), QStringLiteral("A1 *A2 A3"));

        // Escape and Ctrl+W only ask to close; nothing is activated.
        QSignalSpy dismissed(view.get(), &MoxJumpView::dismissed);
        QTest::keyClick(input, Qt::Key_Escape);
        QTest::keyClick(input, Qt::Key_W, Qt::ControlModifier);
        // The popup has no chat window here to react to the signal, so it stays open and can be
        // sent further keys.
        QCOMPARE(dismissed.count(), 2);
        QCOMPARE(input->text(), QStringLiteral("abc"));
        QVERIFY(a->matcher()->activations.isEmpty());

        // A single row: both directions do nothing.
        a->matcher()->report({2, 3}, {});
        // Removing items 2 and 3 took the selected A2 away, so A1 is selected before these keys.
        QTest::keyClick(input, Qt::Key_Down);
        QTest::keyClick(input, Qt::Key_Up);
        QCOMPARE(rowsOf(view.get(), names()), QStringLiteral("*A1"));

        // Alt+Return activates once, for a new tab, and asks to close emptied.
        QTest::keyClick(input, Qt::Key_Return, Qt::AltModifier);
        // The true in the pair stands for the new tab. The extra parentheses keep the commas
        // inside the braces from splitting the macro's arguments.
        QCOMPARE(a->matcher()->activations, (QVector<QPair<MoxJump::ItemId, bool>>{{1, true}}));
        QCOMPARE(dismissed.count(), 3);
        QCOMPARE(input->text(), QString());
        // The rows may remain after an activation, but none is selected until a later change
        // selects one.
        QCOMPARE(view->list()->selection(), -1);
    }

    void typingQueriesEveryMatcher()
    {
        const std::unique_ptr<MoxJumpView> view = shownView();
        QVERIFY(view);
        // Each typed character is a query of its own, and asking again with unchanged text is not
        // suppressed, hence "ab" twice. The exact list also shows that opening the empty popup
        // here asked nothing.
        QTest::keyClicks(view->input(), QStringLiteral("ab"));
        view->getNewResultsWithCurrentInput();
        const QStringList expected{"a", "ab", "ab"};
        QCOMPARE(a->matcher()->queries, expected);
        QCOMPARE(b->matcher()->queries, expected);
        // Clearing the text from code queries nobody.
        view->input()->clear();
        QCOMPARE(a->matcher()->queries.size(), 3);

        // A provider added while the popup is open is bound at once and
        // queried first at the next edit.
        FakeJumpProvider c(Qt::darkYellow);
        // The manager now points to a provider on this function's stack, so it must be removed
        // before the test returns.
        MoxJump::g_moxJumpManager->addJumpProvider(&c);
        QVERIFY(c.matcher());
        QCOMPARE(view->matchers().size(), 3);
        QVERIFY(c.matcher()->queries.isEmpty());
        // The text was cleared above, so the query is "x" alone.
        QTest::keyClicks(view->input(), QStringLiteral("x"));
        QCOMPARE(c.matcher()->queries, QStringList{"x"});

        // Removed: its rows go at once, then its matcher.
        c.matcher()->report({}, range(1, 2, 90));
        a->matcher()->report({}, range(1, 1, 50));
        // Two rows of the new provider and one of A. The new provider's item 1 leads with key 90
        // and holds the selection, which must pass to A1 on removal.
        QCOMPARE(view->list()->matchList().size(), 3);
        QPointer<FakeJumpMatcher> cm = c.matcher();
        MoxJump::g_moxJumpManager->removeJumpProvider(&c);
        // Checked without returning to the event loop, so the matcher has to be deleted by the
        // time removeJumpProvider() returns.
        QVERIFY(!cm);
        QCOMPARE(rowsOf(view.get(), names()), QStringLiteral("*A1"));
        QCOMPARE(view->matchers().size(), 2);
    }

    // The window is the popup's context, not its parent. It can therefore be deleted first, and a
    // matcher must then see no context and not a dangling pointer.
    void contextOutlivedByPopup()
    {
        auto* w = new MoxChatWindow(nullptr);
        // Gives the window a location other than None, so that the change after its deletion can
        // be seen.
        w->mainTabs()->openNavLoc(MoxNavLoc::accounts(), MoxTabs::TargetHint::CurrentTab,
            MoxTabs::SubstitueHint::NoSubstitute, MoxTabs::ChangeToHint::ChangeTo);
        MoxJumpView view(w, nullptr);
        // The popup is not shown in this test; constructing it is enough to bind the matchers.
        FakeJumpMatcher* m = a->matcher();
        QCOMPARE(m->contextWidget(), w);
        QVERIFY(m->contextNavLoc() == MoxNavLoc::accounts());
        QCOMPARE(m->parent(), &view);
        delete w;
        QVERIFY(!m->contextWidget());
        QCOMPARE(m->contextNavLoc().type, MoxNav::Type::None);
    }

    void paintingAndDirtying()
    {
        const std::unique_ptr<MoxJumpView> view = shownView();
        QVERIFY(view);
        MoxJumpLitView* list = view->list();
        // A1 with key 90 is row 0. B's items 1 to 40 follow with keys 50 down to 11, so B's item n
        // is row n.
        a->matcher()->report({}, {{1, FakeJumpMatcher::scoreWithKey(90)}});
        b->matcher()->report({}, range(1, 40, 50));
        const int h = view->jumpStyle().itemHeight;
        QCOMPARE(view->jumpStyle().widget, list->viewport());
        // A line of text plus one pixel above and below, the same margin that rowGeometry()
        // checks.
        QCOMPARE(h, QFontMetrics(view->font()).lineSpacing() + 2);

        // Let the pending repaints of the merges happen first.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const QImage img = list->viewport()->grab().toImage();
        // The fakes paint in the colours they were given in init(). Each sample is taken at half a
        // row's height, away from the row's edges.
        QCOMPARE(img.pixelColor(20, h / 2), QColor(Qt::darkCyan));
        QCOMPARE(img.pixelColor(20, h + h / 2), QColor(Qt::darkMagenta));
        QCOMPARE(img.pixelColor(20, 2 * h + h / 2), QColor(Qt::darkMagenta));
        // Every row starts with a clean painter; only row 0 is selected.
        for (const FakeJumpMatcher::Paint& p : a->matcher()->paints + b->matcher()->paints) {
            QCOMPARE(p.offsetOnEntry, QPointF(0, 0));
            QCOMPARE(p.rect.height(), h);
        }
        QVERIFY(a->matcher()->paints.last().selected);
        QVERIFY(!b->matcher()->paints.last().selected);

        // A dirtied row repaints alone; a row off screen not at all.
        a->matcher()->paints.clear();
        b->matcher()->paints.clear();
        // Item 2 is in view. Item 39 is row 39, far below the visible part, and 77 was not
        // reported at all, so these two requests must cause no painting.
        b->matcher()->dirty(2, QRect(0, 3, 10, 2));
        b->matcher()->dirty(39, QRect());
        a->matcher()->dirty(77, QRect());
        QTRY_VERIFY(!b->matcher()->paints.isEmpty());
        // One more round gives an unwanted second repaint the chance to show up before the paints
        // are counted.
        QCoreApplication::processEvents();
        QCOMPARE(b->matcher()->paints.size(), 1);
        QCOMPARE(b->matcher()->paints[0].item, 2u);
        QVERIFY(a->matcher()->paints.isEmpty());
    }

    void visibleItems()
    {
        const std::unique_ptr<MoxJumpView> view = shownView();
        QVERIFY(view);
        MoxJumpLitView* list = view->list();
        // A has the even keys, B the odd ones: the rows alternate A0 B0 A1 B1 ...
        MoxJump::MatchList forA;
        MoxJump::MatchList forB;
        // Row 2i is A's item i and row 2i + 1 is B's: 200, 199, 198, 197 and so on. The parity of
        // a row thus tells its provider and half its number tells its item.
        for (int i = 0; i < 30; ++i) {
            forA.append({MoxJump::ItemId(i), FakeJumpMatcher::scoreWithKey(200 - 2 * i)});
            forB.append({MoxJump::ItemId(i), FakeJumpMatcher::scoreWithKey(199 - 2 * i)});
        }
        a->matcher()->report({}, forA);
        b->matcher()->report({}, forB);

        const int h = view->jumpStyle().itemHeight;
        QCOMPARE(list->verticalScrollBar()->singleStep(), h);
        // Row 5 partly scrolled away: rows 5 up to the one reaching the bottom edge show.
        const int scroll = 5 * h + h / 2;
        list->verticalScrollBar()->setValue(scroll);
        const int firstRow = 5;
        // With rows of 16 pixels and a viewport of 240, scroll is 88 and 328 / 16 gives row 20 as
        // the last one.
        const int lastRow = (scroll + list->viewport()->height()) / h;
        QVector<unsigned> wantA;
        QVector<unsigned> wantB;
        // For rows 5 to 20, A is expected to report items 3 to 10 and B items 2 to 9. Both lists
        // are in row order.
        for (int row = firstRow; row <= lastRow; ++row)
            (row % 2 ? wantB : wantA).append(unsigned(row / 2));
        // A report is the full list of visible items and replaces the one before, so the last one
        // is enough.
        QCOMPARE(a->matcher()->visibleReports.last(), wantA);
        QCOMPARE(b->matcher()->visibleReports.last(), wantB);

        // Hiding the popup counts as every row going out of view: each matcher is told with an
        // empty list.
        view->hide();
        QCOMPARE(a->matcher()->visibleReports.last(), QVector<unsigned>());
        QCOMPARE(b->matcher()->visibleReports.last(), QVector<unsigned>());
        // While hidden, a merge tells nobody of rows it cannot see.
        const int reports = a->matcher()->visibleReports.size();
        a->matcher()->report({0}, {});
        QCOMPARE(a->matcher()->visibleReports.size(), reports);
        view->show();
        // Showing the popup again must report without waiting for a scroll or a merge.
        QVERIFY(!a->matcher()->visibleReports.last().isEmpty());
    }

    // Item 0 is the notifications row and item 1 the accounts row. "found" lists id=key, and both
    // result columns describe the answer to the last query alone.
    void builtinQueries_data()
    {
        QTest::addColumn<int>("notifications");
        QTest::addColumn<QStringList>("queries");
        QTest::addColumn<QString>("found");
        QTest::addColumn<QString>("removed");
        QTest::newRow("empty, no notifications") << 0 << QStringList{""} << ""
                                                 << "";
        // Pending notifications are what brings their row up for an empty query; the accounts row
        // stays out.
        QTest::newRow("empty, 3 notifications") << 3 << QStringList{""} << "0=100"
                                                << "";
        QTest::newRow("acc") << 0 << QStringList{"acc"} << "1=100"
                             << "";
        // Matching ignores case, and the full name in the row below matches as well.
        QTest::newRow("ACC") << 0 << QStringList{"ACC"} << "1=100"
                             << "";
        QTest::newRow("Accounts") << 0 << QStringList{"Accounts"} << "1=100"
                                  << "";
        // The query must be a prefix of the name. One that goes on past its end fails, and so does
        // "ccount" below, which starts inside it.
        QTest::newRow("accounts view") << 0 << QStringList{"accounts view"} << ""
                                       << "";
        QTest::newRow("ccount") << 0 << QStringList{"ccount"} << ""
                                << "";
        // Typing the name finds the row even when there are no notifications.
        QTest::newRow("n without notifications") << 0 << QStringList{"n"} << "0=100"
                                                 << "";
        // A row that still matches is reported again with every answer, not just when it first
        // appears.
        QTest::newRow("n, no: sent again") << 0 << QStringList{"n", "no"} << "0=100"
                                           << "";
        // "nox" no longer matches, so item 0, reported for "no", is withdrawn. In the row below
        // nothing was reported before, so nothing is withdrawn.
        QTest::newRow("n, no, nox: removed") << 0 << QStringList{"n", "no", "nox"} << ""
                                             << "0";
        QTest::newRow("nox after nothing: no removal") << 0 << QStringList{"nox"} << ""
                                                       << "";
    }

    void builtinQueries()
    {
        QFETCH(int, notifications);
        QFETCH(QStringList, queries);
        QFETCH(QString, found);
        QFETCH(QString, removed);
        setNotificationCount(notifications);
        MoxBuiltinJumpProvider provider;
        MoxJump::Style style = MoxJump::Style::forWidget(nullptr);
        MoxJump::MatcherCtorParams p;
        p.style = &style;
        // The matcher is used directly, without a popup, so this test sees its raw answers before
        // any merging.
        std::unique_ptr<MoxJumpMatcher> m(provider.createJumpMatcher(p));
        QStringList lastFound;
        QStringList lastRemoved;
        int calls = 0;
        connect(m.get(), &MoxJumpMatcher::matchesUpdated, this,
            [&](const MoxJump::ItemList& r, const MoxJump::MatchList& f) {
                ++calls;
                // Cleared on each answer, so what remains at the end belongs to the last query.
                lastFound.clear();
                lastRemoved.clear();
                for (const auto& x : f)
                    lastFound << QStringLiteral("%1=%2").arg(x.first).arg(x.second.sortKey());
                for (MoxJump::ItemId id : r)
                    lastRemoved << QString::number(id);
            });
        for (const QString& q : queries)
            m->setQueryString(q);
        // Every query answers, even with nothing to say.
        QCOMPARE(calls, queries.size());
        QCOMPARE(lastFound.join(QLatin1Char(' ')), found);
        QCOMPARE(lastRemoved.join(QLatin1Char(' ')), removed);
    }

    void builtinBadge()
    {
        MoxBuiltinJumpProvider provider;
        MoxJump::Style style = MoxJump::Style::forWidget(nullptr);
        // Makes the row's background equal to the white the image is filled with, so that only the
        // icon, the text and the badge count as ink.
        style.palette.setColor(QPalette::Base, Qt::white);
        MoxJump::MatcherCtorParams p;
        p.style = &style;
        std::unique_ptr<MoxJumpMatcher> m(provider.createJumpMatcher(p));
        // Sets the notification count first, then paints one row into a fresh image of its own.
        auto paint = [&](MoxJump::ItemId item, int count) {
            setNotificationCount(count);
            QImage img(300, style.itemHeight, QImage::Format_ARGB32);
            img.fill(Qt::white);
            QPainter painter(&img);
            MoxJump::PaintOptions o;
            o.rect = img.rect();
            m->paintItem(&painter, QRegion(img.rect()), item, o);
            return img;
        };
        // The leading margin, the square icon, the 5-pixel gap and the width of the name, as in
        // rowGeometry(). For a height of 20 the name starts at 1 + 18 + 5 = 24.
        const int nameEnd = 1 + (style.itemHeight - 2) + 5
            + style.fontMetrics.horizontalAdvance(QStringLiteral("Notifications"));
        const QImage none = paint(0, 0);
        const QImage three = paint(0, 3);
        const QImage twelve = paint(0, 12);
        // Proves that the name is drawn at all. Without this, the checks for empty space would
        // also pass on a blank row.
        QVERIFY(hasInkRightOf(none, 1 + style.itemHeight, Qt::white));
        // Two pixels of slack allow for a last letter that reaches slightly beyond its advance
        // width.
        QVERIFY(!hasInkRightOf(none, nameEnd + 2, Qt::white));
        QVERIFY(hasInkRightOf(three, nameEnd + 7, Qt::white));
        // The badge sits next to the name and not at the far edge of the row.
        QVERIFY(!hasInkRightOf(three, nameEnd + 60, Qt::white));
        // The badge has to depend on the number, not just on there being any notifications.
        QVERIFY(three != twelve);
        // The accounts row never has a badge; unknown ids paint nothing.
        QVERIFY(!hasInkRightOf(paint(1, 3), nameEnd + 2, Qt::white));
        // Searches from column 0, so not even an icon may appear for an unknown id.
        QVERIFY(!hasInkRightOf(paint(9, 3), 0, Qt::white));
    }

    void keysAndMouseInAChatWindow()
    {
        // Not passed to addJumpProvider() here, yet the popup is expected to have three matchers,
        // the last of them this provider's.
        MoxBuiltinJumpProvider builtin;
        auto* w = new MoxChatWindow(nullptr);
        w->resize(700, 500);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        MoxMainTabs* tabs = w->mainTabs();
        // Starts away from the accounts location, so that opening it from the popup is a visible
        // change.
        tabs->openNavLoc(MoxNavLoc::notifications(), MoxTabs::TargetHint::CurrentTab,
            MoxTabs::SubstitueHint::NoSubstitute, MoxTabs::ChangeToHint::ChangeTo);
        const int count = tabs->count();
        const int current = tabs->currentIndex();

        auto open = [&] {
            // The offscreen platform leaves a closed popup active; X11 gives
            // activation back to the chat window.
            w->activateWindow();
            // The cast gives both returns the same type, which the lambda's deduced return type
            // requires.
            if (!QTest::qWaitForWindowActive(w))
                return static_cast<MoxJumpView*>(nullptr);
            QTest::keyClick(w, Qt::Key_P, Qt::ControlModifier);
            return w->jumpView();
        };
        MoxJumpView* jump = open();
        QVERIFY(jump);
        QVERIFY(jump->isVisible());
        // The popup has no QObject parent, so its deletion along with the window, checked at the
        // end, can't come from Qt's parent and child rule.
        QVERIFY(!jump->parent());
        QCOMPARE(jump->matchers().size(), 3);
        MoxJumpMatcher* builtinMatcher = jump->matchers().last();
        const QHash<MoxJumpMatcher*, QString> named{{builtinMatcher, QStringLiteral("builtin")}};
        QLineEdit* input = jump->input();
        QTRY_VERIFY(input->hasFocus());
        QTest::keyClicks(input, QStringLiteral("acc"));
        QCOMPARE(rowsOf(jump, named), QStringLiteral("*builtin1"));

        // Return: the current tab; the popup closes emptied.
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(!jump->isVisible());
        QCOMPARE(input->text(), QString());
        // Polled, as the tab may reach the new location after the key press has returned.
        QTRY_VERIFY(tabs->navLocAtIndex(current) == MoxNavLoc::accounts());
        QCOMPARE(tabs->count(), count);

        // Alt+Return: a new tab behind the current one.
        QCOMPARE(open(), jump);
        QVERIFY(jump->isVisible());
        QTest::keyClicks(input, QStringLiteral("acc"));
        QTest::keyClick(input, Qt::Key_Return, Qt::AltModifier);
        QVERIFY(!jump->isVisible());
        QCOMPARE(input->text(), QString());
        QTRY_COMPARE(tabs->count(), count + 1);
        QCOMPARE(tabs->currentIndex(), current);
        // There are now count + 1 tabs, so index count is the last one: the new tab was added at
        // the end.
        QVERIFY(tabs->navLocAtIndex(count) == MoxNavLoc::accounts());

        // A middle click does the same and leaves the popup as it was.
        QCOMPARE(open(), jump);
        QVERIFY(jump->isVisible());
        QTest::keyClicks(input, QStringLiteral("acc"));
        // The query "acc" leaves a single row, so the first child is the accounts row.
        const int row = jump->list()->firstChild(jump->list()->rootItem());
        const QPoint middle = jump->list()->rectForItem(uint32_t(row)).center();
        QTest::mouseClick(jump->list()->viewport(), Qt::MiddleButton, Qt::NoModifier, middle);
        QVERIFY(jump->isVisible());
        QCOMPARE(input->text(), QStringLiteral("acc"));
        QCOMPARE(jump->list()->selection(), row);
        QTRY_COMPARE(tabs->count(), count + 2);
        QCOMPARE(tabs->currentIndex(), current);
        // The middle click left the popup open with "acc" in it, so it is closed by hand before
        // the next part.
        QTest::keyClick(input, Qt::Key_Escape);

        // Escape keeps the text, selected and asked again at the next opening.
        QCOMPARE(open(), jump);
        // The "acc" left over is selected on opening, so typing replaces it and the text becomes
        // "no".
        QTest::keyClicks(input, QStringLiteral("no"));
        QTest::keyClick(input, Qt::Key_Escape);
        QVERIFY(!jump->isVisible());
        FakeJumpMatcher* fake = a->matcher();
        const int asked = fake->queries.size();
        QCOMPARE(open(), jump);
        QCOMPARE(input->selectedText(), QStringLiteral("no"));
        // Exactly one query, for the kept text, is sent by the opening itself.
        QCOMPARE(fake->queries.mid(asked), QStringList{"no"});

        // A left click activates in the current tab and closes.
        a->script = [](FakeJumpMatcher* m, const QString&) { m->report({}, range(5, 3, 200)); };
        // Replaces the selected "no". The notifications row goes, as "x" doesn't match it, and the
        // fake's three rows come in.
        QTest::keyClicks(input, QStringLiteral("x"));
        QCOMPARE(rowsOf(jump, named), QStringLiteral("*5 6 7"));
        // Goes through the entry to its row: entry 2 is item 7, with keys 200, 199 and 198 for
        // items 5 to 7.
        const QPoint third = jump->list()->rectForItem(uint32_t(jump->list()->matchList()[2].row)).center();
        QTest::mouseClick(jump->list()->viewport(), Qt::LeftButton, Qt::NoModifier, third);
        // False stands for the current tab. The fake's record held no activation before this one,
        // as the earlier ones went to the built-in matcher.
        QCOMPARE((QVector<QPair<MoxJump::ItemId, bool>>{{7, false}}), fake->activations);
        QVERIFY(!jump->isVisible());
        QCOMPARE(input->text(), QString());

        // Return with no rows closes all the same.
        a->script = [](FakeJumpMatcher* m, const QString&) { m->report({5, 6, 7}, {}); };
        QCOMPARE(open(), jump);
        // The script withdraws the same three items at each keystroke. Removing them again once
        // they are gone is harmless.
        QTest::keyClicks(input, QStringLiteral("zzz"));
        QCOMPARE(jump->list()->matchList().size(), 0);
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(!jump->isVisible());
        // Still the one activation from the click: Return without a selected row must not activate
        // anything.
        QCOMPARE(fake->activations.size(), 1);

        // The popup goes with its window.
        QPointer<MoxJumpView> guard(jump);
        delete w;
        QVERIFY(!guard);
    }
};

MOX_TEST_MAIN(TestJumpView)

} // namespace
} // namespace tst_jumpview

#include "tst_jumpview.moc"

/*
 * Tests a chat input whose minimum height follows its line count from one to five, an iterator
 * over a tree view's visible rows, and a helper that repaints the current item once it is no
 * longer selected. ChatPane wires a splitter, a message view and an input to the handler, and the
 * input tests then change text or width and wait for the height to settle. The waiting comparisons
 * matter there, because the new height need not be in place when the call returns. The view tests
 * need a shown view, since they compare against real row rectangles and paint events.
 */
#include "toolkit/ModelViewUtil.h"
#include "toolkit/VariChatInput.h"

#include "support/TestMain.h"
#include <QtGui/QStandardItemModel>
#include <QtTest/QtTest>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTreeView>

namespace tst_varichatinput {
namespace {

// Collects the region of each paint event it sees. The filter returns false, so the watched
// viewport still paints as usual.
class PaintRecorder : public QObject {
public:
    QList<QRegion> regions;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            regions << static_cast<QPaintEvent*>(e)->region();
        return false;
    }
};

// Members are destroyed in reverse order, so the handler goes before the splitter. After setup the
// splitter owns both widgets through the parent chain, which is why nothing here deletes them.
struct ChatPane {
    QSplitter splitter{Qt::Vertical};
    QPointer<QPlainTextEdit> input = new QPlainTextEdit;
    QWidget* top = new QWidget;
    VariChatInputHandler handler{nullptr};
    int lineHeight = 0;

    explicit ChatPane(int width)
    {
        QFont font = QApplication::font();
        font.setPixelSize(12);
        handler.setup(&splitter, top, input, font);
        // Measured with the same font that setup received, otherwise heightFor would not match the
        // handler's own result.
        lineHeight = QFontMetrics(font).size(Qt::TextSingleLine, QString()).height();
        splitter.resize(width, 400);
        splitter.show();
    }
    // Lines plus a fixed 3 pixels: at a line height of 15, two lines give 33.
    int heightFor(int lines) const { return lines * lineHeight + 3; }
};

class TestVariChatInput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void arrangement()
    {
        ChatPane pane(300);
        QCOMPARE(pane.splitter.count(), 2);
        QCOMPARE(pane.splitter.widget(0), pane.top);
        // The input sits in a container of its own inside the splitter, hence two steps up to
        // reach it.
        QCOMPARE(pane.input->parentWidget()->parentWidget(), &pane.splitter);
        QCOMPARE(pane.input->frameShape(), QFrame::NoFrame);
        QCOMPARE(pane.input->minimumHeight(), pane.heightFor(1));
        // The window's extra height goes to the message view only.
        const int inputPane = pane.splitter.sizes().at(1);
        pane.splitter.resize(300, 600);
        QTRY_COMPARE(pane.splitter.sizes().at(1), inputPane);
    }

    void heightFollowsLines()
    {
        ChatPane pane(300);
        QPlainTextEdit* input = pane.input;
        const auto setLines = [&](int n) {
            QStringList lines;
            for (int i = 0; i < n; ++i)
                lines << QStringLiteral("line %1").arg(i);
            input->setPlainText(lines.join('\n'));
        };
        // Zero lines still count as one, because an empty document keeps one block.
        for (int n = 0; n <= 5; ++n) {
            setLines(n);
            QTRY_COMPARE(input->minimumHeight(), pane.heightFor(qMax(1, n)));
            QCOMPARE(input->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        }
        // Nine lines pass the cap of five, so the height stops there and the scroll bar takes
        // over.
        setLines(9);
        QTRY_COMPARE(input->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(input->minimumHeight(), pane.heightFor(5));

        // Back to five lines: the bar goes, the height stays.
        setLines(6);
        QTRY_COMPARE(input->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QTextCursor c(input->document());
        c.movePosition(QTextCursor::End);
        // Removing the text of the last line leaves an empty sixth block, which still counts. The
        // deletePreviousChar below joins it to the fifth and brings the count to five.
        c.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        c.removeSelectedText();
        c.deletePreviousChar();
        QTRY_COMPARE(input->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(input->minimumHeight(), pane.heightFor(5));

        setLines(4);
        QTRY_COMPARE(input->minimumHeight(), pane.heightFor(4));
        QCOMPARE(input->verticalScrollBar()->value(), 0);
    }

    void wrappedTextCountsAsLines()
    {
        ChatPane pane(150);
        QPlainTextEdit* input = pane.input;
        // One paragraph of 59 characters: it wraps at 150 pixels and fits a single line at 1200,
        // so the height must follow the width with the text unchanged.
        input->setPlainText(QString("word ").repeated(12).trimmed());
        QTRY_VERIFY(input->minimumHeight() >= pane.heightFor(2));
        pane.splitter.resize(1200, 400);
        QTRY_COMPARE(input->minimumHeight(), pane.heightFor(1));
    }

    void inputGoneBeforeHandler()
    {
        ChatPane pane(300);
        // Clears the QPointer while the handler lives on. The two calls and the short wait show
        // that neither direct nor delayed work touches the deleted widget.
        delete pane.input;
        pane.handler.setFont(QFont());
        pane.handler.updateInputHeight();
        QTest::qWait(10);
    }

    void treeIterYieldsVisibleRows()
    {
        QStandardItemModel model;
        for (int i = 0; i < 200; ++i)
            model.appendRow(new QStandardItem(QStringLiteral("row %1").arg(i)));
        QTreeView view;
        view.setModel(&model);
        view.resize(200, 150);
        view.show();
        // Row 50 at the top edge is what makes 50 the first row expected from the iterator.
        view.scrollTo(model.index(50, 0), QAbstractItemView::PositionAtTop);

        ModelViewUtil::TreeViewItemIter it(&view);
        QRect r;
        QModelIndex index;
        QList<int> rows;
        while (it.step(&r, &index)) {
            QVERIFY(r.top() < view.viewport()->height());
            rows << index.row();
        }
        QVERIFY(rows.size() > 3);
        QCOMPARE(rows.first(), 50);
        for (int i = 1; i < rows.size(); ++i)
            QCOMPARE(rows[i], rows[i - 1] + 1);
        // The row after the last one yielded starts at or below the viewport's bottom edge, so the
        // iteration did not stop early.
        QVERIFY(view.visualRect(model.index(rows.last() + 1, 0)).top() >= view.viewport()->height());

        // The end of the model stops it too.
        view.scrollToBottom();
        ModelViewUtil::TreeViewItemIter tail(&view);
        int last = -1;
        while (tail.step(&r, &index))
            last = index.row();
        QCOMPARE(last, 199);

        QStandardItemModel empty;
        view.setModel(&empty);
        ModelViewUtil::TreeViewItemIter none(&view);
        QVERIFY(!none.step(&r, &index));
        ModelViewUtil::TreeViewItemIter null(nullptr);
        QVERIFY(!null.step(&r, &index));
    }

    void focusRectCleanerRepaintsVisibleCurrentItem()
    {
        QStandardItemModel model;
        for (int i = 0; i < 100; ++i)
            model.appendRow(new QStandardItem(QStringLiteral("row %1").arg(i)));
        QTreeView view;
        view.setModel(&model);
        view.resize(200, 150);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        MoxItemViewFocusRectCleaner cleaner(nullptr);
        cleaner.setItemView(&view);
        QCOMPARE(cleaner.itemView(), &view);
        PaintRecorder paints;
        view.viewport()->installEventFilter(&paints);
        // Lets pending paints run and then forgets them, so a region recorded later comes from the
        // call under test.
        const auto settle = [&] {
            QCoreApplication::processEvents();
            paints.regions.clear();
        };

        view.setCurrentIndex(model.index(2, 0));
        settle();
        cleaner.onSelectionChanged(); // still selected: nothing
        QCoreApplication::processEvents();
        QVERIFY(paints.regions.isEmpty());

        // Clears the selection but keeps row 2 as the current index, the state in which the
        // cleaner has to repaint.
        view.selectionModel()->clearSelection();
        settle();
        cleaner.onSelectionChanged();
        QTRY_COMPARE(paints.regions.size(), 1);
        QCOMPARE(paints.regions[0], QRegion(view.visualRect(model.index(2, 0))));

        view.scrollToBottom();
        settle();
        cleaner.onSelectionChanged(); // current item out of sight
        QCoreApplication::processEvents();
        QVERIFY(paints.regions.isEmpty());
    }
};

MOX_TEST_MAIN(TestVariChatInput)

} // namespace
} // namespace tst_varichatinput

#include "tst_varichatinput.moc"

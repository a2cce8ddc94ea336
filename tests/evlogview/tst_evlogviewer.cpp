/*
 * Drives the event log model, view, window and filter pickers against log files the tests write
 * themselves, then against the log of the running process. Entries are serialised by the
 * production writer, put in a file in a temporary directory, and read back through the tail model,
 * so writer and reader are checked together. Tests that load one file look at the model straight
 * after setLogFileName, while later growth of a file is awaited with the QTRY macros. Expected
 * texts, row counts and bit masks are literal, so a change to the log format, default filters or
 * labels shows up here.
 */
#include "core/EvLogData.h"
#include "core/MoxEvLog.h"
#include "evlogview/MoxEvLogView.h"
#include "evlogview/MoxEvLogWindow.h"
#include "toolkit/MoxGuiIcons.h"

#include "support/UrlCatcher.h"
#include <QtGui/QDesktopServices>

#include "support/TestMain.h"
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeView>

namespace tst_evlogviewer {
namespace {

// Serialises one entry with a fixed timestamp, so all entries built here carry the same time and
// differ only in category, severity and message. The bytes end with the newline, which lets
// callers join results by plain concatenation.
QByteArray line(quint32 cat, int sev, const QByteArray& msg)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    EvLogData::writeEvent(&buf, 1700000000000, EvLog::Category(cat), EvLog::Severity(sev), msg.constData(),
        size_t(msg.size()));
    return buf.data();
}

// A failed check here returns from this helper only; the calling test is marked failed but keeps
// running. The file is closed on return, which flushes the added bytes for whoever is tailing it.
void append(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(f.write(data), qint64(data.size()));
}

QStringList messages(const MoxEvLogTailTableModel& model)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out << model.entryAtRow(i)->message;
    return out;
}

// Qt Test runs the slots in declaration order. All of them share one temporary directory, so each
// uses its own file name. Because the Q_OBJECT class lives in a .cpp file, its moc output has to
// be included at the end, after the class is complete.
class TestEvLogViewer : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    // Truncates, so the file holds exactly the given bytes. The QFile is destroyed on return, so
    // the content is flushed before the caller hands the path to a model.
    QString writeFile(const QString& name, const QByteArray& data)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(data);
        return path;
    }

private Q_SLOTS:
    void initTestCase() { MoxGuiIcons::initGlobalData(); }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void tailStartsAfterCutLine_data()
    {
        QTest::addColumn<int>("longLineAt"); // byte offset of a 10000-byte line, or -1
        QTest::newRow("short lines") << -1;
        QTest::newRow("long line across the cut") << 145000;
    }
    // Checks that loading a file larger than the tail limit drops the partial line at the cut and
    // starts with the next whole one. The expectation is computed from the raw bytes,
    // independently of the model.
    void tailStartsAfterCutLine()
    {
        QFETCH(int, longLineAt);
        QByteArray data;
        bool longWritten = false;
        // The dots vary the line length between neighbouring entries, so line ends don't fall at a
        // regular spacing. In the long-line case the first entry starting at or after 145000 gets
        // 10000 extra bytes; it starts before 145100 and ends past 155000, so it spans the cut at
        // 150000.
        for (int i = 0; data.size() < 249000; ++i) {
            QByteArray msg = QByteArray("entry ") + QByteArray::number(i) + QByteArray(i % 37, '.');
            if (longLineAt >= 0 && !longWritten && data.size() >= longLineAt) {
                msg += QByteArray(10000, 'L');
                longWritten = true;
            }
            data += line(EvLog::Application, EvLog::Info, msg);
        }
        // Pad with one last line to exactly 250000 bytes (43 bytes around the message).
        data += line(EvLog::Application, EvLog::Info, "entry last " + QByteArray(250000 - data.size() - 43 - 11, 'z'));
        // The eleven is the length of "entry last ". With 249030 bytes so far, 250000 - 249030 -
        // 43 - 11 gives 916 filler characters, and the last line takes 43 + 11 + 916 = 970 bytes.
        QCOMPARE(data.size(), 250000);

        // Only the last 100000 bytes are expected to be loaded, so the cut is at 150000. Rows
        // begin after the first newline found from there, which for the long line is about 5000
        // bytes further on.
        const int cut = data.size() - 100000;
        const int firstEnd = data.indexOf('\n', cut);
        const QList<QByteArray> after = data.mid(firstEnd + 1).split('\n');

        MoxEvLogTailTableModel model(nullptr);
        model.setLogFileName(writeFile("tail.log", data));
        QCOMPARE(model.fileState(), MoxEvLogFileState::Following);
        // The data ends in a newline, so split() yields one empty trailing piece that is not a
        // row.
        QCOMPARE(model.rowCount(), after.size() - 1);
        EvLogData::EntryReadData e;
        EvLogData::parseLine(&e, after[0].constData(), size_t(after[0].size()));
        QCOMPARE(model.entryAtRow(0)->message, QString::fromLatin1(after[0].mid(int(e.messageStart))));
        QVERIFY(model.entryAtRow(0)->message.startsWith("entry "));
        QVERIFY(!model.entryAtRow(0)->time.isEmpty());
    }

    void filters_data()
    {
        QTest::addColumn<int>("minSeverity");
        QTest::addColumn<quint32>("categories");
        QTest::addColumn<QStringList>("shown");
        // Severity is a lower bound and categories is a bit mask in which one shared bit is
        // enough. Lines without a category, "info-nocat" and the bare "continued", pass whatever
        // the filter: they appear even with mask 0 or a minimum of 4. "crit-multi" has bits 2 and
        // 4 (mask 6), so it matches both mask 2 and mask 4.
        QTest::newRow("default") << 1 << 0xFFFFFFFFu
                                 << QStringList{"info-net", "warn-app", "error-audio", "continued", "info-nocat",
                                        "crit-multi"};
        QTest::newRow("warn") << 2 << 0xFFFFFFFFu
                              << QStringList{"warn-app", "error-audio", "continued", "info-nocat", "crit-multi"};
        QTest::newRow("debug networking")
            << 0 << 2u << QStringList{"info-net", "continued", "info-nocat", "crit-multi"};
        QTest::newRow("none") << 0 << 0u << QStringList{"continued", "info-nocat"};
        QTest::newRow("critical images") << 4 << 4u << QStringList{"continued", "info-nocat", "crit-multi"};
    }
    void filters()
    {
        QFETCH(int, minSeverity);
        QFETCH(quint32, categories);
        QFETCH(QStringList, shown);
        const QString path = writeFile("filters.log",
            line(EvLog::Networking, EvLog::Info, "info-net") + line(EvLog::Application, EvLog::Warn, "warn-app")
                + line(EvLog::Audio, EvLog::Error, "error-audio") + line(EvLog::Images, EvLog::Debug, "debug-images")
                + "continued\n" + line(0, EvLog::Info, "info-nocat")
                + line(EvLog::Networking | EvLog::Images, EvLog::Critical, "crit-multi"));
        MoxEvLogTailTableModel model(nullptr);
        // The file is loaded before the filters are set, so the setters have to refilter rows that
        // are already there. Removed rows serve as the sign of a reload.
        model.setLogFileName(path);
        QSignalSpy resets(&model, &QAbstractItemModel::rowsRemoved);
        model.setMinSeverity(EvLog::Severity(minSeverity));
        model.setCategories(EvLog::Category(categories));
        QCOMPARE(messages(model), shown);
        model.setCategories(EvLog::Category(categories)); // unchanged: no reload
        const int removals = resets.count();
        model.setMinSeverity(EvLog::Severity(minSeverity));
        QCOMPARE(resets.count(), removals);
    }

    void tableCells()
    {
        // Row 0 belongs to two categories, which gives the text "Multiple" and a null icon. Row 1
        // is plain text without a header, so it has a null time, level "Unknown" and type "None".
        MoxEvLogTailTableModel model(nullptr);
        model.setLogFileName(
            writeFile("cells.log", line(EvLog::Networking | EvLog::Images, EvLog::Warn, "multi") + "no time\n"));
        QCOMPARE(model.columnCount(), 4);
        QCOMPARE(model.rowCount(), 2);
        const QStringList headers = {"Time", "Level", "Type", "Message"};
        for (int c = 0; c < 4; ++c)
            QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), headers[c]);
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
        QCOMPARE(model.index(0, 1).data().toString(), QString("Warn"));
        QVERIFY(!model.index(0, 1).data(Qt::DecorationRole).value<QIcon>().isNull());
        QCOMPARE(model.index(0, 2).data().toString(), QString("Multiple"));
        QVERIFY(model.index(0, 2).data(Qt::DecorationRole).value<QIcon>().isNull());
        QCOMPARE(model.index(0, 3).data().toString(), QString("multi"));
        QVERIFY(!model.index(0, 3).data(Qt::DecorationRole).isValid());
        QVERIFY(model.entryAtRow(1)->time.isNull());
        QCOMPARE(model.index(1, 1).data().toString(), QString("Unknown"));
        QCOMPARE(model.index(1, 2).data().toString(), QString("None"));
        QVERIFY(!model.index(1, 0).data(Qt::ToolTipRole).isValid());
        // One past the last row must give a null result, not an out-of-range read.
        QVERIFY(!model.entryAtRow(2));
    }

    void followsOnlyAtBottom()
    {
        QByteArray data;
        for (int i = 0; i < 100; ++i)
            data += line(EvLog::Application, EvLog::Info, "first " + QByteArray::number(i));
        const QString path = writeFile("follow.log", data);
        // The view is shown at a small fixed size so that 100 rows overflow it; without a scroll
        // range, being at the bottom and being scrolled up could not be told apart.
        MoxEvLogView view(nullptr);
        view.resize(500, 200);
        view.show();
        view.setLogFileName(path);
        QScrollBar* bar = view.treeView()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        QTRY_COMPARE(bar->value(), bar->maximum());

        const auto appendLines = [&](const char* tag, int n) {
            QByteArray more;
            for (int i = 0; i < n; ++i)
                more += line(EvLog::Application, EvLog::Info, tag + QByteArray::number(i));
            append(path, more);
        };
        appendLines("second ", 50);
        QTRY_COMPARE(view.model()->rowCount(), 150);
        QTRY_COMPARE(bar->value(), bar->maximum());
        QVERIFY(view.isFollowing());

        // Any position above the bottom stops following. The model must still take in the new
        // rows, going from 150 to 200, while the scroll position stays put.
        bar->setValue(bar->maximum() / 3);
        const int kept = bar->value();
        QVERIFY(!view.isFollowing());
        appendLines("third ", 50);
        QTRY_COMPARE(view.model()->rowCount(), 200);
        // Lets a pending scroll run first, so an unwanted jump to the bottom would be seen by the
        // comparison.
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), kept);

        // Returning to the bottom is enough to resume following; no separate call is needed.
        bar->setValue(bar->maximum());
        QVERIFY(view.isFollowing());
        appendLines("fourth ", 50);
        QTRY_COMPARE(view.model()->rowCount(), 250);
        QTRY_COMPARE(bar->value(), bar->maximum());
    }

    void copiesInSelectionOrder()
    {
        QByteArray data;
        for (int i = 0; i < 5; ++i)
            data += line(EvLog::Application, EvLog::Warn, "row " + QByteArray::number(i));
        data += "bare\n";
        MoxEvLogView view(nullptr);
        view.setLogFileName(writeFile("copy.log", data));
        QVERIFY(!view.copyAction()->isEnabled());
        QItemSelectionModel* sel = view.treeView()->selectionModel();
        const auto pick = [&](int row) {
            sel->select(view.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        };
        // Picked out of row order on purpose: the copied text must follow the order of selection,
        // 3, 1, 5.
        pick(3);
        pick(1);
        pick(5);
        QVERIFY(view.copyAction()->isEnabled());
        const QString time = view.model()->entryAtRow(0)->time;
        // Fields are time, level and message, joined by tabs, with no newline after the last row.
        // Row 5 has no time, so its line starts with a tab. Row 0's time can stand in for rows 3
        // and 1 because they share the fixed timestamp.
        QCOMPARE(view.selectedText(), time + "\tWarn\trow 3\n" + time + "\tWarn\trow 1\n\tUnknown\tbare");
        sel->clearSelection();
        QVERIFY(!view.copyAction()->isEnabled());
        QCOMPARE(view.selectedText(), QString());
    }

    void windowStates()
    {
        UrlCatcher catcher;
        // Catches file URLs so the test can inspect them and no file manager is opened. The
        // handler is removed again further down, while the catcher still exists.
        QDesktopServices::setUrlHandler("file", &catcher, "openUrl");
        MoxEvLogWindow window(nullptr);
        QCOMPARE(window.sizeHint(), QSize(800, 600));
        const QList<QLabel*> labels = window.statusBar()->findChildren<QLabel*>();
        QLabel* state = labels.at(0);
        QLabel* file = labels.at(1);
        QAction* close = nullptr;
        QAction* location = nullptr;
        for (QAction* a : window.menuBar()->actions().at(0)->menu()->actions()) {
            if (a->text() == "Close Log File")
                close = a;
            if (a->text() == "Open Log File Location")
                location = a;
        }
        QVERIFY(close && location);
        QCOMPARE(window.windowTitle(), QString("Event Log")); // no log running
        QCOMPARE(state->text(), QString("No file open"));
        QVERIFY(!close->isEnabled());

        auto* view = window.findChild<MoxEvLogView*>();
        const QString missing = dir.filePath("gone/missing.log");
        // A file that can't be opened still counts as the current file: the title names it, and
        // closing it and opening its location remain possible. The location is the parent
        // directory, "gone", though that doesn't exist either.
        view->setLogFileName(missing);
        QCOMPARE(state->text(), QString("Unable to open file"));
        QCOMPARE(window.windowTitle(), QString("Event Log - missing.log"));
        QCOMPARE(file->text(), file->fontMetrics().elidedText(missing, Qt::ElideMiddle, 400));
        QVERIFY(close->isEnabled());
        QCOMPARE(view->model()->rowCount(), 0);
        location->trigger();
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(dir.filePath("gone"))});
        QDesktopServices::unsetUrlHandler("file");

        // The window's labels are compared at once, without waiting, so they must be updated
        // within the setLogFileName call.
        view->setLogFileName(writeFile("ok.log", line(1, 1, "fine")));
        QCOMPARE(state->text(), QString("Following"));
        QCOMPARE(view->model()->rowCount(), 1);
        close->trigger();
        QCOMPARE(state->text(), QString("No file open"));
        QCOMPARE(window.windowTitle(), QString("Event Log"));
        QCOMPARE(view->model()->rowCount(), 0);
        QVERIFY(!close->isEnabled() && !location->isEnabled());
    }

    void pickers()
    {
        MoxEvLogCategoryPicker cats(nullptr);
        QSignalSpy catSpy(&cats, &MoxEvLogCategoryPicker::changedByInteraction);
        QList<QToolButton*> b = cats.findChildren<QToolButton*>();
        QCOMPARE(b.size(), 7);
        QStringList texts;
        for (auto* button : b)
            texts << button->text();
        QCOMPARE(texts, (QStringList{"None", "All", "Application", "Networking", "Images", "Audio", "Unknown"}));
        // None and All mirror the mask: the one that matches it is checked and disabled, and is
        // enabled again once the mask changes.
        QVERIFY(b[1]->isChecked() && !b[1]->isEnabled());

        b[3]->click(); // Networking off
        // Starting from all bits, Networking clears bit 2, giving 0xFFFFFFFD. Unknown stands for
        // all bits above the four named categories, so turning it off clears 0xFFFFFFF0 and leaves
        // 0xD; turning it on with only Images set gives 0xFFFFFFF4.
        QCOMPARE(cats.categories(), EvLog::Category(0xFFFFFFFDu));
        b[6]->click(); // Unknown off
        QCOMPARE(cats.categories(), EvLog::Category(0xDu));
        b[0]->click(); // None
        QCOMPARE(cats.categories(), EvLog::Category(0));
        QVERIFY(b[0]->isChecked() && !b[0]->isEnabled());
        b[4]->click(); // Images on
        QCOMPARE(cats.categories(), EvLog::Images);
        QVERIFY(!b[0]->isChecked() && b[0]->isEnabled());
        b[6]->click(); // Unknown on
        QCOMPARE(cats.categories(), EvLog::Category(0xFFFFFFF4u));
        b[1]->click(); // All
        QCOMPARE(cats.categories(), EvLog::Category(0xFFFFFFFFu));
        // One signal for each of the six clicks. Setting the mask from code updates the buttons
        // but must not emit.
        QCOMPARE(catSpy.count(), 6);
        cats.setCategories(EvLog::Category(0));
        QCOMPARE(catSpy.count(), 6);
        QVERIFY(b[0]->isChecked() && !b[6]->isChecked());

        MoxEvLogSeverityPicker sev(nullptr);
        QSignalSpy sevSpy(&sev, &MoxEvLogSeverityPicker::changedByInteraction);
        const QList<QAction*> actions = sev.menu()->actions();
        QCOMPARE(actions.size(), 6);
        QCOMPARE(sev.text(), QString("Info"));
        QVERIFY(actions[1]->isChecked() && !actions[1]->isEnabled());
        // The current level's action is checked and disabled, so picking Warn moves that state
        // from index 1 to index 2. As with the categories, only the user's choice emits;
        // setSeverity stays silent.
        actions[2]->trigger();
        QCOMPARE(sev.severity(), EvLog::Warn);
        QCOMPARE(sev.text(), QString("Warn"));
        QCOMPARE(sevSpy.count(), 1);
        QVERIFY(actions[2]->isChecked() && !actions[2]->isEnabled());
        QVERIFY(!actions[1]->isChecked() && actions[1]->isEnabled());
        sev.setSeverity(EvLog::Debug);
        QCOMPARE(sevSpy.count(), 1);
        QCOMPARE(actions[5]->text(), QString("Unknown"));
    }

    void windowTailsRunningLog()
    {
        // The log has to be running before the window is built, since the window picks up the
        // current log file by itself. The inner scope destroys the window before the log is shut
        // down.
        MoxEvLog::init();
        {
            MoxEvLogWindow window(nullptr);
            auto* view = window.findChild<MoxEvLogView*>();
            QCOMPARE(view->logFileName(), MoxEvLog::logFileName());
            QVERIFY(window.windowTitle().startsWith("Event Log - "));
            QTRY_COMPARE(messages(*view->model()), (QStringList{"Logger started", "Started new log file"}));
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn, "socket closed");
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug, "hidden by the default level");
            EvLogGlobal::addLogEvent(EvLog::Images, EvLog::Error, "decode failed");
            // Two startup entries plus Warn and Error make four; the Debug event is below the
            // default level of Info. Finding "decode failed" in row 3 confirms that the event
            // before it was filtered out and not merely late.
            QTRY_COMPARE(view->model()->rowCount(), 4);
            QCOMPARE(view->model()->entryAtRow(3)->message, QString("decode failed"));
        }
        MoxEvLog::deinit();
    }
};

MOX_TEST_MAIN(TestEvLogViewer)

} // namespace
} // namespace tst_evlogviewer

#include "tst_evlogviewer.moc"

/*
 * Exercises the Slack message-summary list and its detail pane as a user would, with clicks, key
 * modifiers, menus and resizes, then checks both the internal state and the painted pixels. Most
 * tests build an Env, whose start() must succeed before rows are set, and feed it summaries made
 * by pith() at times from tsAt(). A click changes the list's selection, which drives the detail
 * pane and the enabled state of the actions; the tests read the outcome from labels, signals, the
 * clipboard, opened tabs or caught URLs. PaintLog watches the viewport when the question is what
 * got repainted.
 */
#include "shell/MoxChatWindow.h"
#include "shell/MoxMainTabs.h"
#include "slack/browse/SkMsgPithWidgetsImpl.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/ui/SkBanner.h"
#include "slack/ui/SkSingleMsgWidget.h"
#include "support/FakeTabPage.h"
#include "support/ModalDriver.h"
#include "support/ShellTestGlobals.h"
#include "support/SkJsonFixtures.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "support/UrlCatcher.h"

#include "support/TestMain.h"
#include <memory>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QAction>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>

namespace tst_sk_msgpiths {
namespace {

using namespace Sk::MsgPithsUniListImpl;
using SkMngImpl::SessTimer;

namespace {

// Times are offsets from one fixed base, so tsAt(7) is second 1700000007 and two calls with the
// same offset give equal timestamps, which the duplicate-key test relies on.
SkTs tsAt(unsigned secs)
{
    return SkTs::fromSecsSinceEpoch(1700000000 + secs, 0);
}

// The sender is U2 in each summary, which is why the banner test can expect that id. A default
// thread means a top-level message, and a default permalink leaves the summary without a link.
Sk::MsgPith pith(const char* chan, SkTs ts, const QString& text, SkTs thread = SkTs(),
    const QString& permalink = QString())
{
    return Sk::MsgPith::make(SkId::literal(chan), ts, thread, SkId::literal("U2"), text, {}, {}, {}, {}, {}, permalink,
        0, 0);
}

// The fixture workspace and a split on it, shown.
struct Env {
    // Declared before split so that it outlives it: members are destroyed in reverse order, and
    // the widget goes away while the test world still exists.
    SkTestWorld tw;
    SkWorld world = 0;
    std::unique_ptr<Sk::MsgPithListDetailSplit> split;
    // Borrowed from the split's list and null until start() has run, so the helpers below that
    // dereference it need a successful start().
    ListView* view = nullptr;

    // Returns false when the world cannot start, when the fixture gives world 0, or when the
    // window is not exposed in time. Waiting for exposure matters because later tests send mouse
    // events and look at paint events.
    bool start(const QSize& size = QSize(900, 400))
    {
        if (!tw.start())
            return false;
        world = tw.addFixtureWorld();
        split = std::make_unique<Sk::MsgPithListDetailSplit>(nullptr);
        view = split->list()->view();
        split->resize(size);
        split->show();
        return world && QTest::qWaitForWindowExposed(split.get());
    }
    void setRows(const QVector<Sk::MsgPith>& rows) { split->setListData(world, rows); }
    // Ignores the scroll position, so it finds the right row only while the list is at its top.
    // With a row height of 70, row 2 gives y = 2 * 70 + 35 = 175.
    QPoint rowCenter(int row) const { return QPoint(20, row * view->_rowHeight + view->_rowHeight / 2); }
    void click(int row, Qt::KeyboardModifiers mods = {})
    {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, rowCenter(row));
    }
    // The index counts visible items, so it equals the row number only while row 0 is the first
    // one visible. The pointer is borrowed from the view.
    Vis* visAt(int row) const { return view->visibleItems().at(row).second.get(); }
    QString header() const { return split->detail()->impl()->headerLabel->text(); }
    // Follows the order of the split's actions: open channel, copy permalink, copy text. The
    // browser action is not among them and is checked separately.
    QVector<bool> enabled() const
    {
        QVector<bool> out;
        for (QAction* a : split->actions())
            out.append(a->isEnabled());
        return out;
    }
};

QColor pixel(QWidget* w, const QPoint& at)
{
    return w->grab().toImage().pixelColor(at);
}

// Records which channel name each row showed when its part of the viewport
// was painted.
class PaintLog : public QObject {
public:
    // The filter sits on the viewport because a scroll area's contents are painted there, not on
    // the view itself.
    PaintLog(ListView* view) : view(view) { view->viewport()->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::Paint)
            return false;
        const QRegion region = static_cast<QPaintEvent*>(e)->region();
        // Accumulates over all paint events since construction, so a test creates the log only
        // after earlier paints are flushed if it wants just the new ones.
        painted += region;
        const QRect row0(0, 0, view->viewport()->width(), view->_rowHeight);
        // Only row 0 is logged, and only when the painted region touches it. The emptiness check
        // keeps at(0) from running on an empty list.
        if (!view->visibleItems().isEmpty() && region.intersects(row0))
            names.append(chanHeaderName(view->visibleItems().at(0).second->chan));
        // Returning false lets the viewport go on to paint; true would swallow the event and leave
        // the area undrawn.
        return false;
    }
    ListView* view;
    QStringList names;
    QRegion painted;
};

} // namespace

// Because the Q_OBJECT class lives in a .cpp file, the generated .moc has to be included at the
// end. Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for
// its namesake.
class TestSkMsgPiths : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The font comes first because row heights, text widths and cuts are all derived from font
        // metrics.
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        ShellTestGlobals::init();
    }
    void cleanupTestCase() { ShellTestGlobals::deinit(); }

    void rowMetrics()
    {
        Sk::MsgPithsUniList list(nullptr);
        ListView* v = list.view();
        const int h = QFontMetrics(list.font()).height();
        QCOMPARE(v->lineHeight, h);
        QCOMPARE(v->hInset, h / 4);
        QCOMPARE(v->gap, h / 5);
        // Each division truncates before it is multiplied, so the order of operations counts. With
        // h = 18 and a user line no taller than that, the gap is 3 and the inset 4, giving 18 + 36
        // + 9 + 8 = 71; the scroll step is then 35 and the hinted height 639.
        QCOMPARE(v->_rowHeight, qMax(h, v->userLineStyle.textHeight()) + 2 * h + 3 * (h / 5) + 2 * (h / 4));
        QCOMPARE(v->verticalScrollBar()->singleStep(), v->_rowHeight / 2);
        QCOMPARE(v->_selectionMode, UniListViewBase::MultiSelection);
        QCOMPARE(v->sizeHint(), QSize(list.fontMetrics().averageCharWidth() * 70, v->_rowHeight * 9));
    }

    // Two summaries of one key are two rows showing the later one, painted
    // selected together.
    void duplicateKeys()
    {
        Env e;
        QVERIFY(e.start());
        // The first and third summaries share channel and timestamp, hence the key, and differ
        // only in text.
        e.setRows({pith("C1", tsAt(1), "first"), pith("C3", tsAt(2), "other"), pith("C1", tsAt(1), "later")});
        QCOMPARE(e.view->keys.size(), 3);
        QCOMPARE(e.view->visibleItems().size(), 3);
        QCOMPARE(e.visAt(0)->fullText, QStringLiteral("later"));
        QCOMPARE(e.visAt(2)->fullText, QStringLiteral("later"));
        QCOMPARE(e.split->list()->items().size(), 3);

        e.click(0);
        // Two rows are highlighted, yet there is still a single selection, because selection goes
        // by key and not by row.
        QCOMPARE(e.split->singleSelection().text(), QStringLiteral("later"));
        const QColor highlight = e.view->palette().color(QPalette::Highlight);
        QWidget* vp = e.view->viewport();
        for (int row : {0, 2})
            QCOMPARE(pixel(vp, QPoint(3, e.rowCenter(row).y())), highlight);
        QVERIFY(pixel(vp, QPoint(3, e.rowCenter(1).y())) != highlight);
    }

    // One row fills the pane and enables the actions; a second Ctrl-clicked
    // row leaves no single summary, an empty pane and nothing enabled.
    void singleSelectionDrivesPaneAndActions()
    {
        Env e;
        QVERIFY(e.start());
        e.setRows({pith("C1", tsAt(1), "hello", SkTs(), "https://acme.example/p1"), pith("C3", tsAt(2), "two")});
        // The spy is created after the rows are set, so signals from the initial listing cannot
        // disturb the count of one for the click.
        QSignalSpy changed(e.split.get(), &Sk::MsgPithListDetailSplit::selectionChanged);
        e.click(0);
        QCOMPARE(changed.size(), 1);
        // Only the prefix is compared, which leaves the members part of the header free to vary.
        QVERIFY2(e.header().startsWith(QStringLiteral("#general - Members: ")), qPrintable(e.header()));
        QCOMPARE(e.split->detail()->impl()->banner->user(), SkId::literal("U2"));
        QCOMPARE(e.split->detail()->impl()->message->msgText(), QStringLiteral("hello"));
        QCOMPARE(e.enabled(), (QVector<bool>{true, true, true}));
        QVERIFY(e.split->listActions()->openInBrowserAction()->isEnabled());

        e.click(1, Qt::ControlModifier);
        QCOMPARE(e.view->selectedKeys().size(), 2);
        QVERIFY(!e.split->singleSelection());
        QCOMPARE(e.header(), QString());
        QCOMPARE(e.enabled(), (QVector<bool>{false, false, false}));
        QVERIFY(!e.split->listActions()->openInBrowserAction()->isEnabled());

        // An empty listing empties the selection with one signal.
        changed.clear();
        e.setRows({});
        QCOMPARE(changed.size(), 1);
        QVERIFY(e.view->selectedKeys().isEmpty());
        QVERIFY(!e.split->detail()->item());
        QCOMPARE(e.header(), QString());
        QCOMPARE(e.split->detail()->impl()->message->msgText(), QString());
    }

    void rowTimes()
    {
        Env e;
        QVERIFY(e.start());
        // The first summary has a null timestamp and must show an empty time, not a formatted
        // epoch date.
        e.setRows({pith("C1", SkTs(), "no time"), pith("C1", tsAt(7), "timed")});
        QCOMPARE(e.visAt(0)->timeText, QString());
        // The expected text is built in local time with the system locale, time before date and
        // two spaces between, so the test holds in any time zone or language.
        const QDateTime at = QDateTime::fromSecsSinceEpoch(tsAt(7).secsSinceEpoch());
        const QLocale loc = QLocale::system();
        QCOMPARE(e.visAt(1)->timeText,
            loc.toString(at.time(), QLocale::ShortFormat) + QStringLiteral("  ")
                + loc.toString(at.date(), QLocale::ShortFormat));

        // A shorter listing paints over the row it dropped.
        QCoreApplication::processEvents();
        // Created after pending events have run, so the paints of the two-row listing are not
        // credited to the shorter one.
        PaintLog log(e.view);
        e.setRows({pith("C1", tsAt(7), "timed")});
        QCoreApplication::processEvents();
        // Subtracting the painted region from the rectangle of row 1 must leave nothing, so a
        // partial repaint of the dropped row fails too.
        QVERIFY(
            (QRegion(0, e.view->_rowHeight, e.view->viewport()->width(), e.view->_rowHeight) - log.painted).isEmpty());
    }

    // A channel the workspace does not know shows the placeholder until the
    // service describes it, and its row is painted again with the name.
    void unknownChannelNameArrives()
    {
        Env e;
        QVERIFY(e.start());
        // The answer is installed before the rows are set, so it is ready by the time the unknown
        // channel is asked about.
        e.tw.rig.slack.setFlannelAnswer("channel_query_request",
            "\"ok\":true,\"results\":[" + skChanJson("C9", "later") + ']');
        e.setRows({pith("C9", tsAt(1), "hi")});
        // This pointer is read again after the name arrives, so the check at the end also expects
        // the same row object to pick up the new name without a new listing.
        Vis* vis = e.visAt(0);
        QCOMPARE(chanHeaderName(vis->chan), Sk::unknownUserName());
        QCOMPARE(e.view->boldFont.weight(), 75);

        PaintLog log(e.view);
        SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(e.world);
        // Showing the unknown channel must already have marked a query as wanted; the timer is
        // then fired by hand so the test need not wait for its interval.
        QVERIFY(s->flag(SkMngImpl::FullSession::ChansQueryWanted));
        fire(s, s->timer(SessTimer::ChansObsQuery).id());
        // Waits for a paint that shows the name, not just for the changed data, so a missing
        // repaint of the row makes the test fail.
        QVERIFY(e.tw.rig.waitUntil([&] { return log.names.contains(QStringLiteral("#later")); }));
        QCOMPARE(chanHeaderName(vis->chan), QStringLiteral("#later"));
    }

    void copyTextResolvesNames()
    {
        Env e;
        QVERIFY(e.start());
        // Used without any list, which shows that the actions need only a world and a summary.
        // Index 2 copies the text with the mention resolved, and index 1 then replaces the
        // clipboard with the permalink.
        Sk::MsgPithListActions actions(nullptr);
        actions.setWorldAndMsgPith(e.world, pith("C1", tsAt(1), "<@U2> ship it", SkTs(), "https://acme.example/p"));
        actions.actions().at(2)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("@Bob ship it"));
        actions.actions().at(1)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://acme.example/p"));
    }

    // A right press selects the row under the pointer; the menu that
    // follows holds the actions and acts on that row.
    void contextMenuActsOnPressedRow()
    {
        Env e;
        QVERIFY(e.start());
        e.setRows({pith("C1", tsAt(1), "first", SkTs(), "https://acme.example/p1"),
            pith("C3", tsAt(2), "second", SkTs(), "https://acme.example/p2")});
        // Row 0 is selected first so that ending up with "second" on the clipboard proves the
        // right press moved the selection.
        e.click(0);
        QTest::mousePress(e.view->viewport(), Qt::RightButton, {}, e.rowCenter(1));
        QTest::mouseRelease(e.view->viewport(), Qt::RightButton, {}, e.rowCenter(1));
        // The driver is told what to pick before the menu event is sent, since the result is
        // checked as soon as sendEvent returns. The event is sent by hand because the simulated
        // right click does not produce one.
        ModalDriver driver;
        driver.triggerAction(QStringLiteral("Copy Text"));
        QContextMenuEvent menu(QContextMenuEvent::Mouse, e.rowCenter(1),
            e.view->viewport()->mapToGlobal(e.rowCenter(1)));
        QCoreApplication::sendEvent(e.view->viewport(), &menu);
        QVERIFY2(driver.answered(), qPrintable(driver.error()));
        QCOMPARE(driver.seen.actions,
            (QStringList{QStringLiteral("Open Channel"), QStringLiteral("Copy Permalink"),
                QStringLiteral("Open in Browser"), QStringLiteral("Copy Text")}));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("second"));
    }

    void openChannelOrThread()
    {
        Env e;
        QVERIFY(e.start());
        // Page types are registered globally, before the window that will open them exists, and
        // are unregistered at the end only after that window is destroyed.
        QVERIFY(MoxTabs::registerPage<FakeTabPage>(MoxNav::Type::Slack, MoxNav::SlackView::Channel));
        QVERIFY(MoxTabs::registerPage<FakeTabPage>(MoxNav::Type::Slack, MoxNav::SlackView::Thread));
        auto window = std::make_unique<MoxChatWindow>();
        window->show();
        MoxMainTabs* tabs = window->mainTabs();
        const auto opened = [tabs](const MoxNavLoc& loc) {
            for (int i = 0; i < tabs->count(); ++i) {
                if (tabs->navLocAtIndex(i) == loc)
                    return true;
            }
            return false;
        };
        const SkId c1 = SkId::literal("C1");
        // The reply's own time is 5 but its thread's is 2, so the expected location shows that the
        // thread timestamp is the one used. The second summary has no thread and leads to the
        // channel.
        e.setRows({pith("C1", tsAt(5), "reply", tsAt(2)), pith("C1", tsAt(6), "top")});
        QAction* open = e.split->actions().at(0);

        e.click(0);
        open->trigger();
        // Retries until a matching tab turns up, so the test does not depend on the tab opening
        // within the trigger call.
        QTRY_VERIFY(opened(MoxNavLoc::slackThread(e.world, c1, tsAt(2))));
        e.click(1);
        open->trigger();
        QTRY_VERIFY(opened(MoxNavLoc::slackChannel(e.world, c1)));

        window.reset();
        MoxTabs::unregisterPage(MoxNav::Type::Slack, MoxNav::SlackView::Channel);
        MoxTabs::unregisterPage(MoxNav::Type::Slack, MoxNav::SlackView::Thread);
    }

    // Offered in the list's menu after "Copy Permalink"; only web links go
    // to the browser, checked again when triggered.
    void openInBrowser_data()
    {
        QTest::addColumn<QString>("permalink");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://acme.example/archives/C1/p1" << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("unknown scheme") << "myapp://x" << false;
        // Parsed as a URL this has an empty scheme, so it must be refused even though it looks
        // like a web address.
        QTest::newRow("no scheme") << "acme.example/p1" << false;
    }
    void openInBrowser()
    {
        QFETCH(QString, permalink);
        QFETCH(bool, opens);
        Env e;
        QVERIFY(e.start());
        Sk::MsgPithListActions* acts = e.split->listActions();
        QAction* browser = acts->openInBrowserAction();
        // The list's menu has four actions with the browser one third, while the split's own set
        // leaves it out.
        QCOMPARE(e.split->list()->actions(),
            (QList<QAction*>{acts->actions()[0], acts->actions()[1], browser, acts->actions()[2]}));
        QCOMPARE(browser->text(), QStringLiteral("Open in Browser"));
        QVERIFY(!e.split->actions().contains(browser));

        UrlCatcher catcher;
        // Registered handlers make QDesktopServices hand these schemes to the catcher instead of a
        // real program, so a link that wrongly gets through is recorded.
        for (const char* scheme : {"https", "javascript", "file", "myapp"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &catcher, "openUrl");
        e.setRows({pith("C1", tsAt(1), "text", SkTs(), permalink)});
        e.click(0);
        // trigger() does nothing on a disabled action, so the step below emits the signal by name
        // to reach the handler's own scheme check.
        QCOMPARE(browser->isEnabled(), opens);
        // A direct call past the enabled state.
        QMetaObject::invokeMethod(browser, "triggered", Q_ARG(bool, false));
        // Unregistered before the URLs are compared, since a failing QCOMPARE returns at once and
        // would skip this loop.
        for (const char* scheme : {"https", "javascript", "file", "myapp"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        QCOMPARE(catcher.urls, opens ? QList<QUrl>{QUrl(permalink)} : QList<QUrl>());
    }

    void anchoredListStaysAtBottom()
    {
        Env e;
        QVERIFY(e.start(QSize(700, 200)));
        // Row i has time i + 1, so a longer listing repeats the keys of a shorter one and adds
        // newer rows at its end.
        const auto rows = [](int n) {
            QVector<Sk::MsgPith> out;
            for (int i = 0; i < n; ++i)
                out.append(pith("C1", tsAt(unsigned(i + 1)), QStringLiteral("row %1").arg(i)));
            return out;
        };
        QScrollBar* bar = e.view->verticalScrollBar();
        e.split->setListAnchorScrollToBottom(true);
        QVERIFY(e.split->listAnchorScrollToBottom());
        e.setRows(rows(20));
        // Makes sure the rows overflow the small window; with a maximum of 0 the bottom check
        // would pass whatever the anchoring did.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        e.setRows(rows(30));
        QCOMPARE(bar->value(), bar->maximum());

        // Scrolled up, a new listing leaves the position alone.
        bar->setValue(bar->maximum() / 2);
        // Read back from the bar, so the comparison uses the position actually taken. The next
        // listing raises the maximum, but this value must stay as it is.
        const int middle = bar->value();
        e.setRows(rows(40));
        QCOMPARE(bar->value(), middle);
    }

    // A long text is laid out only as far as it overflows the row, cut where
    // no markup is split, and fades out at the row's right inset.
    void markupSafeCuts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("minLength");
        QTest::addColumn<int>("cut");
        // A minimum beyond the end returns the whole length, here 3.
        QTest::newRow("short") << "a b" << 5 << 3;
        // The cut is the first space at or after the minimum: the space at 4 is too early, so the
        // one at 9 is taken.
        QTest::newRow("at a space") << "aaaa bbbb cccc" << 5 << 9;
        // The spaces at 23 and 25 lie inside the link's title and are passed over, so the cut
        // falls at 28, just after the closing bracket.
        QTest::newRow("link title") << "aa <https://x.example|a b c> d" << 5 << 28;
        QTest::newRow("mention") << "<@U2> hi there" << 2 << 5;
        QTest::newRow("code span") << "x `a b c` d" << 3 << 9;
        QTest::newRow("code block") << "```a b\nc d``` e" << 2 << 13;
        // A backtick that is never closed protects nothing, so the space at 4 is a valid cut.
        QTest::newRow("open backtick") << "x `a b" << 3 << 4;
        QTest::newRow("plain less-than") << "a < b > c" << 1 << 1;
        // With no space to cut at, the whole text is kept, even though the minimum is only 2.
        QTest::newRow("no space") << "abcdefgh" << 2 << 8;
    }
    void markupSafeCuts()
    {
        QFETCH(QString, text);
        QFETCH(int, minLength);
        QFETCH(int, cut);
        QCOMPARE(markupSafeCut(text, minLength), cut);
    }

    void longTextCutAndFaded()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        const SkWorld world = tw.addFixtureWorld();
        QVERIFY(world);
        Sk::MsgPithsUniList list(nullptr);
        ListView* view = list.view();
        list.resize(700, 300);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QString text;
        // Adds 18 characters a turn and stops at 4104, far more than a 700-pixel row can show.
        while (text.size() < 4096)
            text += QStringLiteral("lorem ipsum dolor ");
        list.setListData(world, {pith("C1", tsAt(1), text)});
        Vis* vis = view->visibleItems().at(0).second.get();
        const QRect rect = view->textRect(view->viewport()->rect());
        const QImage img = view->viewport()->grab().toImage();
        QVERIFY(vis->isCut);
        // Under 400 of the 4104 characters may be laid out, yet the check after it wants the
        // result wider than the row, so the text still reaches the edge where it fades.
        QVERIFY(vis->cutAt < 400);
        QVERIFY(vis->text.size().width() > rect.width());
        // QRect::right() is the last column inside the rectangle; there the fade must have reached
        // the plain background colour.
        QCOMPARE(img.pixelColor(rect.right(), rect.center().y()), view->palette().color(QPalette::Base));

        // Wider than the cut text: more of it is taken, still overflowing.
        list.resize(4000, 300);
        // The image is dropped; the call is there to paint the row at its new width before the
        // text is measured again.
        view->viewport()->grab();
        const QRect wide = view->textRect(view->viewport()->rect());
        // Confirms that the resize took effect, as a window kept narrow would let the last check
        // pass with the old cut.
        QVERIFY(wide.width() > 3000);
        QVERIFY(vis->text.size().width() > wide.width());
    }
};

MOX_TEST_MAIN(TestSkMsgPiths)

} // namespace
} // namespace tst_sk_msgpiths

#include "tst_sk_msgpiths.moc"

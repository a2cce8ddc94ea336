#include "shell/MoxChatWindow.h"
#include "shell/MoxMainTabs.h"
#include "slack/browse/SkThreadsListImpl.h"
#include "slack/model/SkManagerPriv.h"
#include "support/FakeTabPage.h"
#include "support/PaintRecorder.h"
#include "support/ShellTestGlobals.h"
#include "support/SkTestWorld.h"
#include "support/SkThreadsFixture.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"

#include "support/TestMain.h"
#include <memory>
#include <QtGui/QPainter>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QAction>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QScrollBar>

namespace tst_sk_threadslist {
namespace {

using namespace SkThreadsListImpl;
using namespace SkThreadsFixture;
using SkMngImpl::SessTimer;

namespace {

QByteArray stateBytes(qint32 version, qint32 scroll, const Sk::HistKey& current, const QVector<Sk::HistKey>& keys,
    qint32 count = -1)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    s << version << scroll << qint64(current.chan.value()) << qint64(current.thread.value())
      << (count < 0 ? qint32(keys.size()) : count);
    for (const Sk::HistKey& k : keys)
        s << qint64(k.chan.value()) << qint64(k.thread.value());
    return out;
}

// The fixture workspace with its followed threads and a list on it, the
// first refresh done.
struct ListEnv {
    SkTestWorld tw;
    SkWorld world = 0;
    QVector<Thread> threads = standard();
    std::unique_ptr<SkThreadsList> list;
    Priv* d = nullptr;
    SkMngImpl::FullSession* s = nullptr;
    // The refresh waits a millisecond or so: only the test runs it, so it is
    // still waiting when the test looks. Goes before the list.
    std::unique_ptr<TimerHold> refreshHold;

    bool start()
    {
        if (!tw.start())
            return false;
        serve(tw, threads);
        world = tw.addFixtureWorld();
        if (!world || !fetched(tw, world))
            return false;
        s = SkMngImpl::getSessionForWorld(world);
        fire(s, s->timer(SessTimer::SubscrThreads).id());
        list = std::make_unique<SkThreadsList>(nullptr);
        d = list->impl();
        refreshHold = std::make_unique<TimerHold>(d->model, &d->model->refreshTimer);
        new QAbstractItemModelTester(d->model, QAbstractItemModelTester::FailureReportingMode::QtTest, list.get());
        list->resize(640, 300);
        list->setWorld(world);
        return refresh(0);
    }
    // Runs the list's refresh when it waits with the interval `ms`.
    bool refresh(int ms)
    {
        if (!d->model->refreshTimer.isActive() || d->model->refreshMs != ms)
            return false;
        return refreshHold->fire();
    }
    void feed(const QByteArray& event) { tw.feed(world, event); }
    Sk::HistKey key(Which w) const { return threads[w].key(); }
    QVector<Sk::HistKey> rowKeys() const
    {
        QVector<Sk::HistKey> keys;
        for (const RowData& r : d->model->rows())
            keys.append(r.key());
        return keys;
    }
    int row(Which w) const { return keyToRow(d->model, key(w)); }
    QStyleOptionViewItem option(const QRect& rect) const
    {
        QStyleOptionViewItem o;
        o.initFrom(d->view);
        o.state |= QStyle::State_Enabled | QStyle::State_Active;
        o.state &= ~QStyle::State_HasFocus;
        o.rect = rect;
        o.font = d->view->font();
        o.fontMetrics = QFontMetrics(o.font);
        return o;
    }
    // One cell painted alone onto a transparent image.
    QImage paintCell(Which w, int column, const QSize& size) const
    {
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        d->del->paint(&p, option(img.rect()), d->model->index(row(w), column));
        return img;
    }
    const Vis* vis(Which w) const
    {
        const auto it = d->del->visuals().find(key(w));
        return it == d->del->visuals().end() ? nullptr : it->get();
    }
    int calls(const char* method) const { return tw.rig.slack.calls(method).size(); }
    bool waitCalls(const char* method, int n) const
    {
        return tw.rig.waitUntil([&] { return calls(method) >= n; });
    }
};

QSize richTextSize(const QFont& font, const QString& text)
{
    Sk::RichText t;
    t.setStyle(Sk::RichTextStyle::create(font, font));
    t.setMaxWidth(16777215);
    Sk::RichTextParams p;
    p.text = text;
    t.setParams(p);
    t.runLayout();
    return t.size();
}

} // namespace

class TestSkThreadsList : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        ShellTestGlobals::init();
        qRegisterMetaType<Sk::HistKey>();
    }
    void cleanupTestCase() { ShellTestGlobals::deinit(); }

    void rowsFollowReplies()
    {
        ListEnv e;
        QVERIFY(e.start());
        QCOMPARE(e.rowKeys(), (QVector<Sk::HistKey>{e.key(A), e.key(B), e.key(C)}));
        Model* m = e.d->model;
        QCOMPARE(m->index(1, 0).data(ChanRole).value<SkId>(), SkId::literal("C1"));
        QCOMPARE(m->index(1, 0).data(ThreadRole).value<SkTs>(), tsAt(200));
        QCOMPARE(m->index(1, 0).data(LatestReplyRole).value<SkTs>(), tsAt(500));
        QCOMPARE(m->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Latest Reply"));
        QVERIFY(m->dataAvailable());

        setSelectionState(e.list.get(), e.key(A), {e.key(A)});
        QSignalSpy inserted(m, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(m, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(m, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(m, &QAbstractItemModel::dataChanged);

        // A newer reply in A: the list follows by moves alone, the selection with it.
        e.feed(repliedEvent(e.threads[A], 800));
        QVERIFY(e.refresh(1));
        QCOMPARE(e.rowKeys(), (QVector<Sk::HistKey>{e.key(B), e.key(C), e.key(A)}));
        QVERIFY(moved.count() >= 1);
        QCOMPARE(inserted.count() + removed.count(), 0);
        QCOMPARE(e.list->selectedItems(), QVector<Sk::HistKey>{e.key(A)});
        QCOMPARE(e.list->currentItem(), e.key(A));

        // A newer reply in the last row changes its time cell.
        changed.clear();
        e.feed(repliedEvent(e.threads[A], 900));
        QVERIFY(e.refresh(1));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0][0].toModelIndex(), m->index(2, 2));
        QCOMPARE(changed[0][1].toModelIndex(), m->index(2, 2));
        QCOMPARE(m->index(2, 0).data(LatestReplyRole).value<SkTs>(), tsAt(900));

        // Unfollowed elsewhere: the row goes.
        e.feed(subscriptionEvent(e.threads[C], false));
        QVERIFY(e.refresh(1));
        QCOMPARE(e.rowKeys(), (QVector<Sk::HistKey>{e.key(B), e.key(A)}));
        QCOMPARE(removed.count(), 1);

        // No world: the rows go on the slower timer.
        e.list->setWorld(0);
        QVERIFY(e.refresh(10));
        QCOMPARE(m->rowCount(), 0);
    }

    void fetchingIsReported()
    {
        ListEnv e;
        QVERIFY(e.start());
        QSignalSpy fetching(e.list.get(), &SkThreadsList::isFetchingChanged);
        QSignalSpy inserted(e.d->model, &QAbstractItemModel::rowsInserted);
        e.s->setFlag(SkMngImpl::FullSession::OwnThreadsWanted, true);
        QVERIFY(fetched(e.tw, e.world));
        QCOMPARE(fetching.count(), 2); // started, ended
        QVERIFY(!e.list->isFetching());
        // The same view again changes no row.
        QVERIFY(e.refresh(1));
        QCOMPARE(e.rowKeys(), (QVector<Sk::HistKey>{e.key(A), e.key(B), e.key(C)}));
        QCOMPARE(inserted.count(), 0);
    }

    void unfollowedUnseenGoesAtNextFetch()
    {
        ListEnv e;
        QVERIFY(e.start());
        // B was unfollowed while no event could tell us: only the next
        // listing leaves it out.
        QVector<Thread> still = e.threads;
        still.remove(B);
        serve(e.tw, still);
        e.s->setFlag(SkMngImpl::FullSession::OwnThreadsWanted, true);
        QVERIFY(fetched(e.tw, e.world));
        QVERIFY(e.refresh(1));
        QCOMPARE(e.rowKeys(), (QVector<Sk::HistKey>{e.key(A), e.key(C)}));
    }

    void paintsCells()
    {
        ListEnv e;
        QVERIFY(e.start());
        SkTestWorld::setUnread(e.world, e.key(A), 12, true);
        SkTestWorld::setUnread(e.world, e.key(B), 0, true);
        const int h = e.d->del->rowHeight;
        const QSize cell(60, h);

        // The count of A in bold with its mark; B's mention alone draws nothing.
        const QImage a = e.paintCell(A, 1, cell);
        QImage expected(cell, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            QPainter p(&expected);
            p.setFont(e.d->del->boldFont);
            p.setPen(e.d->view->palette().color(QPalette::Active, QPalette::Text));
            p.drawText(expected.rect(), Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("12+"));
        }
        QVERIFY(a != QImage(cell, a.format()));
        QCOMPARE(a, expected);
        QImage blank(cell, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        QCOMPARE(e.paintCell(B, 1, cell), blank);

        // First lines: A is cut at its line break, B's leading break is kept.
        e.paintCell(A, 0, QSize(600, h));
        e.paintCell(B, 0, QSize(600, h));
        const QFont font = e.d->view->font();
        QCOMPARE(e.vis(A)->text.size(), richTextSize(font, QStringLiteral("Release plan")));
        QCOMPARE(e.vis(B)->text.size(), richTextSize(font, QStringLiteral("\nstarts with a break")));
        QVERIFY(e.vis(B)->text.size().height() > e.vis(A)->text.size().height());
    }

    void avatarsInANarrowColumn()
    {
        ListEnv e;
        QVERIFY(e.start());
        const int av = e.d->del->avatarSize;
        QHeaderView* header = e.d->view->header();
        header->setSectionResizeMode(0, QHeaderView::Interactive);
        header->resizeSection(0, 2 + av + av / 2);
        e.list->show();
        QVERIFY(QTest::qWaitForWindowExposed(e.list.get()));
        e.list->viewport()->repaint();

        const Vis* a = e.vis(A);
        QVERIFY(a);
        QCOMPARE(a->users.size(), 3);
        QCOMPARE(a->users[0]->avatarRect, QRect(1, 1, av, av));
        QVERIFY(!a->users[1]->avatarRect.isValid());
        QVERIFY(!a->users[2]->avatarRect.isValid());

        const QRect cellA = rectOfThreadKeyColumnInViewport(e.d->del, e.key(A), 0);
        PaintRecorder rec;
        e.list->viewport()->installEventFilter(&rec);
        QImage red(av, av, QImage::Format_ARGB32_Premultiplied);
        red.fill(Qt::red);
        const SharedImage img = SharedImage::createPlain(QPixmap::fromImage(red), red.size());

        // The first replier's avatar repaints its square only.
        e.tw.deliverAvatar(SkId::literal("U2"), av, img);
        QCoreApplication::processEvents();
        QCOMPARE((rec.region & cellA).boundingRect(), a->users[0]->avatarRect.translated(cellA.topLeft()));
        QCOMPARE(a->users[0]->user.avatar(), img);

        // The second has no square: the whole cell.
        rec.region = QRegion();
        e.tw.deliverAvatar(SkId::literal("U3"), av, img);
        QCoreApplication::processEvents();
        QCOMPARE((rec.region & cellA).boundingRect(), cellA);
        e.list->viewport()->removeEventFilter(&rec);

        // Visuals of rows that went are dropped after painting.
        QVERIFY(e.vis(C));
        e.feed(subscriptionEvent(e.threads[C], false));
        QVERIFY(e.refresh(1));
        e.list->viewport()->repaint();
        QVERIFY(e.d->del->pruneTimer.isActive());
        QVERIFY(fire(e.d->del, e.d->del->pruneTimer.timerId()));
        QVERIFY(!e.vis(C));
        QVERIFY(e.vis(A) == a);
    }

    void selectionStateBytes()
    {
        ListEnv e;
        QVERIFY(e.start());
        SkThreadsList* list = e.list.get();
        const int scroll = e.d->view->verticalScrollBar()->value();

        setSelectionState(list, e.key(B), {e.key(A), e.key(C)});
        QCOMPARE(list->currentItem(), e.key(B));
        const QByteArray saved = list->serializedSelectionState();
        QCOMPARE(saved, stateBytes(1, scroll, e.key(B), {e.key(A), e.key(C)}));

        e.d->view->selectionModel()->clear();
        QCOMPARE(list->serializedSelectionState(), QByteArray());

        // Foreign or broken bytes change nothing.
        QVector<QByteArray> bad{stateBytes(2, 0, e.key(B), {e.key(A)}), stateBytes(1, 0, e.key(B), {}, 1001)};
        for (int n = 0; n < saved.size(); ++n)
            bad.append(saved.left(n));
        for (const QByteArray& b : qAsConst(bad)) {
            list->loadSerializedSelectionState(b);
            QVERIFY2(!list->hasSelection() && !e.d->pending, b.toHex().constData());
        }

        list->loadSerializedSelectionState(saved);
        QCOMPARE(list->currentItem(), e.key(B));
        QCOMPARE(list->selectedItems(), (QVector<Sk::HistKey>{e.key(A), e.key(C)}));
        QCOMPARE(list->serializedSelectionState(), saved);

        // A key that is gone is left out.
        const Sk::HistKey gone{SkId::literal("C1"), tsAt(999)};
        list->loadSerializedSelectionState(stateBytes(1, 0, gone, {e.key(A), gone, e.key(B)}));
        QCOMPARE(list->selectedItems(), (QVector<Sk::HistKey>{e.key(A), e.key(B)}));
    }

    void selectionStateWaitsForRows()
    {
        ListEnv e;
        QVERIFY(e.start());
        SkThreadsList later(nullptr);
        later.resize(300, 60);
        later.show();
        QVERIFY(QTest::qWaitForWindowExposed(&later));
        QSignalSpy available(&later, &SkThreadsList::dataBecameAvailable);
        later.loadSerializedSelectionState(stateBytes(1, 2, e.key(C), {e.key(A), e.key(B)}));
        QVERIFY(later.impl()->pending);
        later.setWorld(e.world);
        Model* m = later.impl()->model;
        QVERIFY(fire(m, m->refreshTimer.timerId()));
        QCOMPARE(available.count(), 1);
        QVERIFY(!later.impl()->pending);
        QCOMPARE(later.currentItem(), e.key(C));
        QCOMPARE(later.selectedItems(), (QVector<Sk::HistKey>{e.key(A), e.key(B)}));
        QScrollBar* bar = later.impl()->view->verticalScrollBar();
        QVERIFY(bar->maximum() > 2);
        QCOMPARE(bar->value(), 2);

        // A scroll beyond the end is clamped.
        later.loadSerializedSelectionState(stateBytes(1, 99999, e.key(C), {}));
        QCOMPARE(bar->value(), bar->maximum());
    }

    void badge_data()
    {
        using R = Sk::Relay::TopLevelUnreads;
        QTest::addColumn<quint32>("packed");
        QTest::addColumn<quint32>("badge");
        QTest::newRow("mention alone") << (R::Valid | R::HasPlus) << 3u;
        QTest::newRow("five") << (R::Valid | 5) << 10u;
        QTest::newRow("five with mention") << (R::Valid | R::HasPlus | 5) << 10u;
        QTest::newRow("not valid") << quint32(R::HasPlus | 5) << 0u;
    }
    void badge()
    {
        QFETCH(quint32, packed);
        QFETCH(quint32, badge);
        QCOMPARE(badgeOfTopLevelThreads(packed), badge);
    }

    void badgeFollowsTheWorld()
    {
        ListEnv e;
        QVERIFY(e.start());
        // A and C have unread replies.
        QCOMPARE(e.list->unreadThreadsBadge(), 4u);
        QSignalSpy spy(e.list.get(), &SkThreadsList::unreadThreadsCountChanged);
        SkTestWorld::setUnread(e.world, e.key(C), 0, false);
        QVERIFY(fire(e.s, e.s->timer(SessTimer::SubscrThreads).id()));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(e.list->unreadThreadsBadge(), 2u);
        SkTestWorld::setUnread(e.world, e.key(B), 0, false);
        QVERIFY(fire(e.s, e.s->timer(SessTimer::SubscrThreads).id()));
        QCOMPARE(spy.count(), 1);
    }

    void actionsReachTheFake()
    {
        ListEnv e;
        QVERIFY(e.start());
        LoopbackHttpServer& web = e.tw.rig.slack.web;
        for (const char* m :
            {"subscriptions.thread.mark", "subscriptions.thread.remove", "subscriptions.thread.clearAll"})
            web.route("POST", QByteArray("/api/") + m, LoopbackSlack::ok());
        SkThreadsList* list = e.list.get();
        // One row: read only when its painted count says so.
        e.paintCell(B, 1, QSize(60, e.d->del->rowHeight));
        setSelectionState(list, e.key(B), {e.key(B)});
        QVERIFY(!list->markAsReadAction()->isEnabled());
        setSelectionState(list, e.key(C), {e.key(C)});
        QVERIFY(list->markAsReadAction()->isEnabled());

        setSelectionState(list, e.key(A), {e.key(A), e.key(C)});
        for (QAction* a :
            {list->openInTabAction(), list->markAsReadAction(), list->markAllAsReadAction(), list->unsubAction()})
            QVERIFY2(a->isEnabled(), qPrintable(a->text()));

        list->markAsReadAction()->trigger();
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(e.s->markConvTimer.intervalMs(), 250);
            QVERIFY(fire(e.s, e.s->markConvTimer.id()));
        }
        QVERIFY(e.waitCalls("subscriptions.thread.mark", 2));
        QStringList marks;
        for (const auto& c : e.tw.rig.slack.calls("subscriptions.thread.mark"))
            marks << QString::fromUtf8(LoopbackSlack::formText(c));
        for (Which w : {A, C}) {
            const QByteArray want = "channel=C1|thread_ts=" + e.key(w).thread.toUtf8()
                + "|ts=" + tsAt(e.threads[w].latestReply).toUtf8();
            QVERIFY2(marks.filter(QString::fromUtf8(want)).size() == 1, qPrintable(marks.join('\n')));
        }

        list->unsubAction()->trigger();
        QVERIFY(e.waitCalls("subscriptions.thread.remove", 2));

        // Up to the newest reply of a followed thread; D is newer but not followed.
        list->markAllAsReadAction()->trigger();
        QVERIFY(e.waitCalls("subscriptions.thread.clearAll", 1));
        QVERIFY(LoopbackSlack::formText(e.tw.rig.slack.calls("subscriptions.thread.clearAll")[0])
                    .contains("max_ts=" + tsAt(600).toUtf8()));
        QVERIFY(SkTestWorld::waitIdle());
    }

    void offlineSendsNothing()
    {
        ListEnv e;
        QVERIFY(e.start());
        SkThreadsList* list = e.list.get();
        setSelectionState(list, e.key(A), {e.key(A), e.key(C)});
        e.tw.manager()->sessCloseConn(e.tw.sessOf(e.world));
        QVERIFY(e.tw.rig.waitUntil([&] { return e.d->worldObs.netState() == 0; }));
        QVERIFY(list->openInTabAction()->isEnabled());
        QVERIFY(e.d->openAct->isEnabled());
        for (QAction* a : {list->markAsReadAction(), list->markAllAsReadAction(), list->unsubAction()}) {
            QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
            a->trigger();
        }
        QCOMPARE(SkTestWorld::takenOpIds(), 0);
        QVERIFY(!e.s->markConvTimer.isActive());
    }

    void enterOpens()
    {
        ListEnv e;
        QVERIFY(e.start());
        QVERIFY(MoxTabs::registerPage<FakeTabPage>(MoxNav::Type::Slack, MoxNav::SlackView::Thread));
        auto window = std::make_unique<MoxChatWindow>();
        window->show();
        MoxMainTabs* tabs = window->mainTabs();
        SkThreadsList* list = e.list.get();
        list->show();
        QVERIFY(QTest::qWaitForWindowExposed(list));
        const auto loc = [&](Which w) { return MoxNavLoc::slackThread(e.world, e.key(w).chan, e.key(w).thread); };

        setSelectionState(list, e.key(B), {e.key(B)});
        QTest::keyClick(e.d->view, Qt::Key_Return);
        QTRY_COMPARE(tabs->count(), 1);
        QVERIFY(tabs->navLocAtIndex(0) == loc(B));

        setSelectionState(list, e.key(A), {e.key(A), e.key(C)});
        QTest::keyClick(e.d->view, Qt::Key_Enter);
        QTRY_COMPARE(tabs->count(), 3);
        QVERIFY(tabs->navLocAtIndex(1) == loc(A));
        QVERIFY(tabs->navLocAtIndex(2) == loc(C));
        QCOMPARE(tabs->currentIndex(), 0);

        // A double click names its row; the back button is left to the tab.
        QSignalSpy dbl(list, &SkThreadsList::doubleClicked);
        const QPoint onB = e.d->view->visualRect(e.d->model->index(e.row(B), 0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onB);
        QMouseEvent dblClick(QEvent::MouseButtonDblClick, onB, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &dblClick);
        QCOMPARE(dbl.count(), 1);
        QCOMPARE(dbl[0][0].value<Sk::HistKey>(), e.key(B));
        const QPoint onC = e.d->view->visualRect(e.d->model->index(e.row(C), 0)).center();
        QTest::mousePress(list->viewport(), Qt::BackButton, {}, onC);
        QCOMPARE(list->currentItem(), e.key(B));

        window.reset();
        MoxTabs::unregisterPage(MoxNav::Type::Slack, MoxNav::SlackView::Thread);
    }

    void sticksToBottom()
    {
        ListEnv e;
        QVERIFY(e.start());
        SkThreadsList* list = e.list.get();
        list->resize(300, 50);
        list->show();
        QVERIFY(QTest::qWaitForWindowExposed(list));
        QScrollBar* bar = e.d->view->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());

        // At the bottom, a new row keeps it there.
        const int before = bar->maximum();
        e.feed(subscriptionEvent(e.threads[D], true));
        QVERIFY(e.refresh(1));
        e.d->view->doItemsLayout(); // what the view's delayed layout does
        QCOMPARE(e.d->model->rowCount(), 4);
        QVERIFY(bar->maximum() > before);
        QCOMPARE(bar->value(), bar->maximum());

        // Scrolled up, it stays put.
        bar->setValue(0);
        QVERIFY(!e.d->stickToBottom);
        e.feed(subscriptionEvent(e.threads[C], false));
        QVERIFY(e.refresh(1));
        e.d->view->doItemsLayout();
        e.feed(subscriptionEvent(e.threads[C], true));
        QVERIFY(e.refresh(1));
        e.d->view->doItemsLayout();
        QCOMPARE(e.d->model->rowCount(), 4);
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
    }
};

MOX_TEST_MAIN(TestSkThreadsList)

} // namespace
} // namespace tst_sk_threadslist

#include "tst_sk_threadslist.moc"

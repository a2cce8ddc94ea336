/*
 * Drives the message log widget through layout, scrolling, grouping, live events and history
 * fetches, and compares the entries it placed. A log is built for one conversation, and its layout
 * timer is fired by hand, so that each pass runs at a known point. Changes reach the log through
 * rows written straight to the database, events fed to the test world, or cue bundles delivered to
 * it, and become visible with the next pass. The tests share one world and one database, so they
 * keep apart by using their own channel ids.
 */
#include "core/gui/MoxSettings.h"
#include "slack/model/SkCache.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/session/SkCue.h"
#include "slack/ui/SkMsgLog.h"
#include "slack/ui/SkPlainString.h"
#include "support/PaintRecorder.h"
#include "support/SkMsgDbFixture.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "toolkit/DuzDragDial.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QScopeGuard>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QPaintEvent>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <sqlite3.h>

namespace tst_sk_msglog {
namespace {

using namespace SkMsgLogImpl;

namespace {

const SkId U1 = SkId::literal("U1"); // the signed-in user
// The first author is the signed-in user, so filled conversations mix own messages with those of
// others.
const SkId Authors[3] = {SkId::literal("U1"), SkId::literal("U2"), SkId::literal("U3")};
constexpr unsigned Base = 1700000000;
constexpr int W = 600;
// The height is also the page size in the scroll calls. QRect counts the bottom row inside, so an
// entry that ends at the lower edge has bottom 399.
constexpr int H = 400;

SkTs ts(unsigned secs)
{
    return SkTs::fromSecsSinceEpoch(secs, 0);
}

MsgKey keyOf(unsigned secs)
{
    return MsgKey(ts(secs).value());
}

// What a pass placed, top down, comparable across passes.
struct Placed {
    int kind;
    qint64 id;
    int top;
    bool operator==(const Placed& o) const { return kind == o.kind && id == o.id && top == o.top; }
};

QVector<Placed> placed(const SkMsgLog& log)
{
    QVector<Placed> out;
    for (const QSharedPointer<Jig>& j : log.priv()->entries) {
        // Entries other than messages and group lines keep id 0 and are told apart by kind and top
        // alone.
        qint64 id = 0;
        if (j->kind == Jig::KindMsg)
            id = static_cast<Msg*>(j.data())->key;
        else if (j->kind == Jig::KindGroupLine)
            id = static_cast<GroupLine*>(j.data())->seconds;
        out.append({j->kind, id, j->rect.top()});
    }
    return out;
}

int countKind(const SkMsgLog& log, int kind)
{
    int n = 0;
    for (const QSharedPointer<Jig>& j : log.priv()->entries)
        n += j->kind == kind;
    return n;
}

// Searches from the bottom up and passes over the given number of messages. The pointer is
// borrowed from the log's entry, so keep the key, not the pointer, across a pass.
Msg* lastMsg(const SkMsgLog& log, int skip = 0)
{
    const auto& e = log.priv()->entries;
    for (int i = e.size() - 1; i >= 0; --i) {
        // The count goes down at messages alone, because && leaves the right side out for other
        // kinds. With skip 1 the lowest message brings it to 0 and the next one up is returned.
        if (e[i]->kind == Jig::KindMsg && skip-- == 0)
            return static_cast<Msg*>(e[i].data());
    }
    return nullptr;
}

Msg* findMsg(const SkMsgLog& log, MsgKey key)
{
    for (const QSharedPointer<Jig>& j : log.priv()->entries) {
        if (j->kind == Jig::KindMsg && static_cast<Msg*>(j.data())->key == key)
            return static_cast<Msg*>(j.data());
    }
    return nullptr;
}

} // namespace

class TestSkMsgLog : public QObject {
    Q_OBJECT

    SkTestWorld m_tw;
    SkWorld m_w = 0;
    Sk::DbConnRef m_write;
    // Numbers the channels of the grouping rows, so that no row finds messages left by the one
    // before it.
    int m_groupChans = 0;

    void insert(SkId chan, unsigned secs, SkId user, int tag = 0, SkTs thread = SkTs())
    {
        SkMsgDbFixture::Row r;
        r.chan = chan;
        r.ts = ts(secs);
        r.user = user;
        r.subtypeTag = tag;
        r.threadTs = thread;
        // A message with a thread is stored as a reply that the channel does not list, so a
        // channel log must leave it out.
        r.listedInChan = thread.isNull();
        r.text = QStringLiteral("message %1 with a few words to wrap").arg(secs);
        SkMsgDbFixture::insertMsg(m_write, r);
    }

    // n messages a minute apart; the author changes every fifth, every 100th
    // is a join and the last but one is a thread reply.
    void fill(SkId chan, int n)
    {
        sqlite3_exec(m_write.conn(), "begin", nullptr, nullptr, nullptr);
        for (int i = 0; i < n; ++i) {
            // With 60 s between messages, a run of five by one author stays under the 300 s at
            // which a new group starts.
            const unsigned secs = Base + unsigned(i) * 60;
            const SkId author = Authors[(i / 5) % 3];
            // For n = 3000 this is message 2998, a reply to the root at 2990. For n below 10 the
            // unsigned arithmetic wraps to a root before Base: n = 3 gives Base - 420, for which
            // fill stores no row.
            if (i == n - 2)
                insert(chan, secs, author, 0, ts(Base + unsigned(n - 10) * 60));
            else
                insert(chan, secs, author, i % 100 == 99 ? 3 : 0);
        }
        sqlite3_exec(m_write.conn(), "commit", nullptr, nullptr, nullptr);
    }

    std::unique_ptr<SkMsgLog> makeLog(SkId chan, bool shown = false)
    {
        auto log = std::make_unique<SkMsgLog>();
        log->resize(W, H);
        log->setStyleInputs(SkMsgLog::NoAvatars, 0, TestFont::font(13));
        log->setParams(m_w, chan, SkTs());
        // Qt holds back resize events of a hidden widget, so tests that resize or paint need the
        // log on screen before its first pass.
        if (shown) {
            log->show();
            QCoreApplication::processEvents();
        }
        pass(*log);
        return log;
    }

    static void pass(SkMsgLog& log)
    {
        // An id of 0 means no pass is due, and the call does nothing. Callers can therefore use it
        // freely, also to show that nothing was scheduled.
        if (log.layoutTimerId())
            QVERIFY(fire(&log, log.layoutTimerId()));
    }

    // A positive dy moves toward older messages, a negative one toward the newest.
    static void scroll(SkMsgLog& log, int dy)
    {
        log.scrollByPixels(dy);
        pass(log);
    }

    // Lets the model send what the logs' history observers wish for now (the
    // pacing between fetches skipped) and tell them what is being fetched.
    void sendHistoryWishes()
    {
        fire(SkMngImpl::g_managerPriv, SkMngImpl::g_managerPriv->histObsTimer.id());
        SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(m_w);
        QVERIFY(s);
        fire(s, s->histObsKickTimer.id());
        // Comes last because isFetching() is asked right after this helper and has to reflect what
        // the session has just sent.
        fire(SkMngImpl::g_managerPriv, SkMngImpl::g_managerPriv->chansFetchingTimer.id());
    }

    static void checkAtNewest(const SkMsgLog& log)
    {
        QVERIFY(log.isAtNewest());
        const auto& e = log.priv()->entries;
        // Guards the e.last() calls below. An empty log counts as at newest too, but has no
        // entries and needs checks of its own.
        QVERIFY(!e.isEmpty());
        QCOMPARE(int(e.last()->kind), int(Jig::KindEndSpacer));
        QCOMPARE(e.last()->rect.bottom(), H - 1);
    }

    // Every shown message as stored: its author, text and edit mark, and the
    // group line it runs under.
    void checkShownAsStored(const SkMsgLog& log, SkId chan)
    {
        Sk::Stmt st(m_write, "select user_id, content, edited_ts from message where channel_id = ? and ts = ?");
        SkId groupAuthor;
        int checked = 0;
        for (const QSharedPointer<Jig>& j : log.priv()->entries) {
            if (j->kind == Jig::KindGroupLine)
                groupAuthor = static_cast<GroupLine*>(j.data())->author;
            if (j->kind != Jig::KindMsg)
                continue;
            const auto* m = static_cast<Msg*>(j.data());
            st.bindAll(chan, SkTs(quint64(m->key)));
            QVERIFY(st.step());
            const SkId user = st.colSkId(0);
            const QString text = st.st.colString(1);
            const bool edited = st.st.colInt64(2) != 0;
            // The statement is reset before it is bound to the next message. The columns have been
            // copied into locals by then.
            st.reset();
            QCOMPARE(m->author, user);
            QCOMPARE(m->text, text);
            QCOMPARE(m->view.isMsgEdited(), edited);
            // Messages above the first group line in the list have their own line scrolled out of
            // sight, so there is nothing to compare them with.
            if (!groupAuthor.isNull())
                QCOMPARE(groupAuthor, user);
            ++checked;
        }
        // Keeps the check from passing on an empty or nearly empty log.
        QVERIFY(checked > 3);
    }

private slots:
    void initTestCase()
    {
        // The font comes first, since text heights and thus the placed positions depend on it.
        // When a check fails here, Qt Test skips the test functions.
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        MoxGuiIcons::initGlobalData();
        QVERIFY(m_tw.start());
        m_w = m_tw.addFixtureWorld();
        QVERIFY(m_w);
        m_write = SkTestWorld::writeConn(m_w);
        QVERIFY(m_write.conn());
    }

    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void longConversation()
    {
        const SkId chan = SkId::literal("CBIG");
        fill(chan, 3000);
        auto log = makeLog(chan);
        checkAtNewest(*log);
        // The kept range is the span of stored keys shown.
        MsgKey lo = 0, hi = 0;
        for (const QSharedPointer<Jig>& j : log->priv()->entries) {
            if (j->kind == Jig::KindMsg) {
                const MsgKey k = static_cast<Msg*>(j.data())->key;
                // 0 stands for no key seen yet. Stored keys are positive, so it cannot be mistaken
                // for one.
                lo = lo ? qMin(lo, k) : k;
                hi = qMax(hi, k);
            }
        }
        QCOMPARE(log->priv()->histObs.tsRange().first, SkTs(quint64(lo)));
        QCOMPARE(log->priv()->histObs.tsRange().last, SkTs(quint64(hi)));
        // Message 2999 is a join, as 2999 % 100 is 99, and it is shown here. The reply at 2998 is
        // not listed.
        QCOMPARE(hi, keyOf(Base + 2999 * 60));

        // Page up and back puts every entry where it was.
        const QVector<Placed> before = placed(*log);
        scroll(*log, H);
        QVERIFY(!log->isAtNewest());
        QVERIFY(placed(*log) != before);
        // The kept range follows the view: once the newest message is scrolled out, the range ends
        // earlier.
        QVERIFY(log->priv()->histObs.tsRange().last.value() < quint64(hi));
        scroll(*log, -H);
        QCOMPARE(placed(*log), before);
        checkAtNewest(*log);
    }

    void topEdge()
    {
        const SkId chan = SkId::literal("CTOP");
        fill(chan, 60);
        auto log = makeLog(chan);
        // Far more than the height of 60 messages. The view has to stop with the first group line
        // at the top edge, and a further page up must not move it.
        scroll(*log, 100000);
        const auto& e = log->priv()->entries;
        QCOMPARE(int(e.first()->kind), int(Jig::KindGroupLine));
        QCOMPARE(e.first()->rect.top(), 0);
        QCOMPARE(static_cast<GroupLine*>(e.first().data())->seconds, Base);
        QVERIFY(!log->isAtNewest());
        const QVector<Placed> top = placed(*log);
        scroll(*log, H);
        QCOMPARE(placed(*log), top);
    }

    void shortAndEmpty()
    {
        const SkId chan = SkId::literal("CSHORT");
        fill(chan, 3);
        auto log = makeLog(chan);
        checkAtNewest(*log);
        // Two of the three messages are listed and do not fill the height. They sit at the lower
        // edge with space above, and with nothing hidden above there is nowhere to scroll.
        QVERIFY(log->priv()->entries.first()->rect.top() > 0);
        const QVector<Placed> before = placed(*log);
        scroll(*log, H);
        QCOMPARE(placed(*log), before);
        checkAtNewest(*log);

        auto empty = makeLog(SkId::literal("CEMPTY"));
        QVERIFY(empty->priv()->entries.isEmpty());
        QVERIFY(empty->isAtNewest());
        QVERIFY(empty->priv()->histObs.tsRange().first.isNull());
        QVERIFY(empty->priv()->histObs.tsRange().last.isNull());
    }

    void grouping_data()
    {
        QTest::addColumn<int>("secondAfter");
        QTest::addColumn<int>("joinBetween");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<int>("groupLines");
        // A gap of 300 s starts a new group, one of 299 s does not.
        QTest::newRow("299 s") << 299 << 0 << false << 1;
        QTest::newRow("300 s") << 300 << 0 << false << 2;
        // The column joinBetween is 0 for no join, 1 for a stored join the filter hides and 2 for
        // one that is shown. A hidden join does not split the group round it. A shown one by
        // another author does, which gives three group lines.
        QTest::newRow("hidden join between") << 120 << 1 << false << 1;
        QTest::newRow("shown join between") << 120 << 2 << false << 3;
        // An unsent message continues the group of the stored message before it when author and
        // gap allow it.
        QTest::newRow("own unsent message") << 200 << 0 << true << 1;
    }
    void grouping()
    {
        QFETCH(int, secondAfter);
        QFETCH(int, joinBetween);
        QFETCH(bool, pending);
        QFETCH(int, groupLines);
        const SkId chan = SkId::literal(("CG" + QByteArray::number(++m_groupChans)).constData());
        insert(chan, Base, U1);
        if (joinBetween)
            insert(chan, Base + 60, Authors[1], 3);
        if (pending)
            QVERIFY(
                SkTestWorld::addPendingMsg(m_w, chan, SkTs(), qint64(Base + secondAfter) * 1000, QStringLiteral("p")));
        else
            insert(chan, Base + unsigned(secondAfter), U1);
        auto log = std::make_unique<SkMsgLog>();
        log->resize(W, H);
        log->setStyleInputs(SkMsgLog::NoAvatars, 0, TestFont::font(13));
        // The reason for not using makeLog: the filter has to be in place before the first pass.
        log->priv()->adj.setFilterFn(joinBetween == 1 ? SkMsgAdj::filterNoJoins : SkMsgAdj::filterAllowAll);
        log->setParams(m_w, chan, SkTs());
        pass(*log);
        QCOMPARE(countKind(*log, Jig::KindGroupLine), groupLines);
        QCOMPARE(countKind(*log, Jig::KindMsg), joinBetween == 2 ? 3 : 2);
    }

    // A copy shown while its send goes on is drawn anew when the send
    // fails: the log is told only that the conversation's copies changed.
    void copyThatFailsShowsNotSent()
    {
        const SkId chan = SkId::literal("CNOTSENT");
        insert(chan, Base, U1);
        const Sk::PendMsgId id = SkTestWorld::addPendingMsg(m_w, chan, SkTs(), qint64(Base + 10) * 1000,
            QStringLiteral("p"));
        QVERIFY(id);
        auto log = makeLog(chan);
        pass(*log);
        Msg* copy = lastMsg(*log);
        QVERIFY(copy && SkMsgLogImpl::isPendingKey(copy->key));
        QCOMPARE(copy->flags & Msg::NotSent, 0);
        const int height = copy->rect.height();

        SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(m_w);
        for (SkMngImpl::PendMsg& p : s->pendMsgs) {
            if (p.id == id)
                p.flags |= SkMngImpl::PendMsg::Failed;
        }
        // Setting the flag tells the log nothing. This notice carries the conversation but not
        // which copy changed or how, so the log has to compare the copies itself.
        SkMngImpl::dispatchPendingMsgsChanged(SkMngImpl::UsesGM(), m_w, chan, SkTs(), false);
        pass(*log);
        copy = lastMsg(*log);
        QVERIFY(copy && SkMsgLogImpl::isPendingKey(copy->key));
        QCOMPARE(copy->flags & Msg::NotSent, int(Msg::NotSent));
        // The failed copy is one text line taller than before.
        QCOMPARE(copy->rect.height(), height + log->priv()->lineHeight);
    }

    void deletedAnchor()
    {
        const SkId chan = SkId::literal("CDEL");
        fill(chan, 300);
        auto log = makeLog(chan);
        scroll(*log, H);
        Msg* anchor = lastMsg(*log);
        Msg* above = lastMsg(*log, 1);
        QVERIFY(anchor && above);
        // Taken as plain values now, because the pass below can release both entries.
        const MsgKey anchorKey = anchor->key;
        const MsgKey aboveKey = above->key;
        const int aboveBottom = above->rect.bottom();
        Sk::Stmt st(m_write, "delete from message where channel_id = ? and ts = ?");
        st.bindAll(chan, SkTs(quint64(anchorKey)));
        st.step();
        // The row was deleted behind the log's back. Without the flush the cache would go on
        // calling the anchor valid and the pass would keep it.
        log->priv()->adj.flushAll();
        log->startLayoutTimer();
        pass(*log);
        QVERIFY(!findMsg(*log, anchorKey));
        // The view must hold on to the message above and leave it where it was, rather than jump
        // to the newest.
        QCOMPARE(findMsg(*log, aboveKey)->rect.bottom(), aboveBottom);
    }

    void widthChange()
    {
        const SkId chan = SkId::literal("CWIDTH");
        fill(chan, 300);
        auto log = makeLog(chan, true);
        scroll(*log, H);
        const MsgKey key = lastMsg(*log)->key;
        const int bottom = lastMsg(*log)->rect.bottom();
        log->resize(W / 2, H);
        // No pass is run between the resize and this check, so the new layout must be done within
        // the resize itself. The lowest message keeps its place while the text above it wraps
        // anew.
        QCOMPARE(lastMsg(*log)->key, key);
        QCOMPARE(lastMsg(*log)->rect.bottom(), bottom);
        const int width = log->viewportRect().width() - 4 - log->priv()->leftIndent;
        for (const QSharedPointer<Jig>& j : log->priv()->entries) {
            if (j->kind == Jig::KindMsg) {
                auto* m = static_cast<Msg*>(j.data());
                QCOMPARE(m->rect.width(), width);
                QVERIFY(!m->view.isLayoutDirty());
                QVERIFY(m->view.size().width() <= width);
            }
        }
    }

    void blitRepaintsOnlyTheNewBand()
    {
        const SkId chan = SkId::literal("CBLIT");
        fill(chan, 300);
        auto log = makeLog(chan, true);
        QVERIFY(QTest::qWaitForWindowExposed(log.get()));
        scroll(*log, H);
        // Lets the paint of the first scroll finish before the recorder is installed, or its full
        // repaint would be counted.
        QCoreApplication::processEvents();
        PaintRecorder rec;
        log->viewport()->installEventFilter(&rec);
        scroll(*log, 40);
        QCoreApplication::processEvents();
        QVERIFY(!rec.region.isEmpty());
        // Scrolling up by 40 moves the old picture down by 40 rows, which leaves rows 0 to 39 to
        // paint. The check before this one makes sure a paint took place.
        QVERIFY2(QRegion(0, 0, W, 40).contains(rec.region.boundingRect()),
            qPrintable(QStringLiteral("%1").arg(rec.region.boundingRect().bottom())));
    }
    void sameParamsKeepPosition()
    {
        const SkId chan = SkId::literal("CSAME");
        fill(chan, 100);
        auto log = makeLog(chan);
        scroll(*log, H);
        const QVector<Placed> up = placed(*log);
        log->setParams(m_w, chan, SkTs());
        // Setting the same conversation again must not even schedule a pass, since starting over
        // would lose the scrolled position.
        QCOMPARE(log->layoutTimerId(), 0);
        QCOMPARE(placed(*log), up);
    }

    void arrivals()
    {
        const SkId chan = SkId::literal("C1");
        fill(chan, 100);
        auto atNewest = makeLog(chan);
        auto up = makeLog(chan);
        scroll(*up, 2 * H);
        const QVector<Placed> upBefore = placed(*up);
        m_tw.feed(m_w, R"({"type":"message","channel":"C1","user":"U2","text":"just now","ts":"1800000000.000100"})");
        QVERIFY(atNewest->layoutTimerId());
        pass(*atNewest);
        // The scrolled log may or may not have a pass due. Either way its entries must stay where
        // they are, while the other log moves on to the new message.
        pass(*up);
        checkAtNewest(*atNewest);
        // The fraction .000100 in the event is 100 microseconds.
        QCOMPARE(lastMsg(*atNewest)->key, MsgKey(SkTs::fromSecsSinceEpoch(1800000000, 100).value()));
        QCOMPARE(placed(*up), upBefore);
    }

    void messageStoredAgainUnderItsTs_data()
    {
        QTest::addColumn<bool>("scrolled");
        QTest::addColumn<QByteArray>("more"); // further members of the event
        QTest::newRow("at newest") << false << QByteArray();
        QTest::newRow("scrolled") << true << QByteArray();
        QTest::newRow("edited") << false << QByteArray(R"(,"edited":{"user":"U3","ts":"1800000000.000001"})");
    }
    void messageStoredAgainUnderItsTs()
    {
        QFETCH(bool, scrolled);
        QFETCH(QByteArray, more);
        // A channel for each data row, since the test rewrites stored messages.
        const SkId chan = SkId::literal(scrolled ? "CAGAIN1" : more.isEmpty() ? "CAGAIN2" : "CAGAIN3");
        fill(chan, 60);
        auto log = makeLog(chan);
        if (scrolled)
            scroll(*log, H);
        // A message inside a run of one author, stored again by another.
        const Msg* target = lastMsg(*log, 3);
        QVERIFY(target);
        const MsgKey key = target->key;
        const SkTs at{quint64(key)};
        const SkId was = target->author;
        const char* other = was == Authors[2] ? "U2" : "U3";
        m_tw.feed(m_w,
            "{\"type\":\"message\",\"channel\":\"" + chan.toUtf8() + "\",\"user\":\"" + other
                + "\",\"text\":\"stored again\",\"ts\":\"" + at.toUtf8() + "\"" + more + "}");
        pass(*log);
        const Msg* shown = findMsg(*log, key);
        QVERIFY(shown);
        QCOMPARE(shown->author, SkId::literal(other));
        QCOMPARE(shown->text, QStringLiteral("stored again"));
        // The new author breaks the old run, so the group lines round the message have to change
        // as well as its text.
        checkShownAsStored(*log, chan);
        // A page of history that stores it once more, by its first author.
        Sk::Stmt del(m_write, "delete from message where channel_id = ? and ts = ?");
        // Written past the session, so no event reaches the log. What tells it is the update mark
        // in the cache together with the bundle below.
        del.bindAll(chan, at);
        del.step();
        SkMsgDbFixture::Row r;
        r.chan = chan;
        r.ts = at;
        r.user = was;
        r.text = QStringLiteral("as first");
        SkMsgDbFixture::insertMsg(m_write, r);
        Sk::Cue::FetchChanHist resp(Sk::Cue::RespError(), Sk::OpId(1));
        const Sk::Cue::HistMsg page[] = {{at, was, 0}};
        resp.msgs = Sk::Slice<Sk::Cue::HistMsg>(page, 1);
        if (const SkCacheRef cache = Sk::getWorldCache(m_w))
            cache->markMsgUpdated(chan, at);
        const Sk::Cue::Resp* resps[] = {&resp};
        Sk::Cue::Bundle bundle;
        bundle.resps = Sk::Slice<const Sk::Cue::Resp*>(resps, 1);
        cueBundle(log.get(), bundle);
        pass(*log);
        QVERIFY(findMsg(*log, key));
        QCOMPARE(findMsg(*log, key)->author, was);
        checkShownAsStored(*log, chan);
    }

    void historyResponseFlushes()
    {
        const SkId chan = SkId::literal("CHIST");
        fill(chan, 10);
        auto log = makeLog(chan);
        // Stored after the first pass without any notice, so the log still takes message 9 for the
        // newest.
        insert(chan, Base + 100000, Authors[2]);
        // A page of another conversation may still have filled this one.
        Sk::Cue::FetchChanHist resp(Sk::Cue::RespError(), Sk::OpId(1));
        const Sk::Cue::Resp* resps[] = {&resp};
        Sk::Cue::Bundle bundle;
        bundle.resps = Sk::Slice<const Sk::Cue::Resp*>(resps, 1);
        // The response names no message at all. It must still make the log read its neighbours
        // again and find the new row.
        cueBundle(log.get(), bundle);
        pass(*log);
        QCOMPARE(lastMsg(*log)->key, keyOf(Base + 100000));
    }

    void pageUpWaitsForThePass()
    {
        const SkId chan = SkId::literal("CPAGE");
        fill(chan, 100);
        auto log = makeLog(chan);
        const QVector<Placed> newest = placed(*log);
        QVERIFY(!log->lockButton()->isEnabled());
        log->scrollEnd();
        // The jump to the end is still waiting for its pass, so this page up is dropped and the
        // view ends at the newest. The same call after the pass does scroll.
        log->scrollPageUp();
        pass(*log);
        QCOMPARE(placed(*log), newest);
        log->scrollPageUp();
        pass(*log);
        QVERIFY(placed(*log) != newest);
        QVERIFY(log->lockButton()->isEnabled());
        // A dial movement scrolls as well; the lock button returns.
        emit log->dial()->movedInt(-10);
        pass(*log);
        QVERIFY(!log->isAtNewest());
        // The button is disabled at the newest messages and enabled once the view has left them. A
        // click brings back the very same placement.
        log->lockButton()->click();
        pass(*log);
        QCOMPARE(placed(*log), newest);
    }

    void preferences()
    {
        const SkId chan = SkId::literal("CPREF");
        insert(chan, Base, U1);
        insert(chan, Base + 60, Authors[1], 3);
        insert(chan, Base + 120, U1);
        MoxPreferences prefs;
        prefs.chat_avatar_mode = 0;
        prefs.join_leave_messages_mode = 1;
        prefs.message_buffer = TestFont::font(13);
        // The log reads its settings through this global pointer, which refers to a local here. It
        // is cleared again after the last pass, before prefs goes away.
        g_preferences = &prefs;
        auto log = makeLog(chan);
        QCOMPARE(countKind(*log, Jig::KindMsg), 3);
        prefs.join_leave_messages_mode = 0;
        log->preferencesChanged();
        pass(*log);
        QCOMPARE(countKind(*log, Jig::KindMsg), 2);
        // With the join hidden, the two messages of U1 are 120 s apart and fall into one group.
        QCOMPARE(countKind(*log, Jig::KindGroupLine), 1);

        prefs.chat_avatar_mode = 2;
        log->preferencesChanged();
        pass(*log);
        g_preferences = nullptr;
        const Priv* d = log->priv();
        QVERIFY(d->leftIndent > 3);
        const GroupLine* g = nullptr;
        const FloatingAvatar* f = nullptr;
        for (const QSharedPointer<Jig>& j : d->entries) {
            if (j->kind == Jig::KindMsg)
                QCOMPARE(j->rect.left(), d->leftIndent);
            else if (j->kind == Jig::KindGroupLine)
                g = static_cast<GroupLine*>(j.data());
            else if (j->kind == Jig::KindFloatingAvatar)
                f = static_cast<FloatingAvatar*>(j.data());
        }
        QVERIFY(g && f);
        // The avatar hangs from its group line: 3 pixels in from the left, and below the padding,
        // the separator and the gap, in that order.
        QCOMPARE(f->rect,
            QRect(g->rect.left() + 3, g->rect.top() + d->topPad + d->sepThickness + d->gap, d->avatarSize,
                d->avatarSize));
    }

    void selectionAndCopy()
    {
        const SkId chan = SkId::literal("CCOPY");
        SkMsgDbFixture::Row r;
        r.chan = chan;
        r.ts = ts(Base);
        r.user = U1;
        r.text = QStringLiteral("see <@U2> &amp; <#C1>");
        SkMsgDbFixture::insertMsg(m_write, r);
        auto log = makeLog(chan);
        QSignalSpy changed(log.get(), &SkMsgLog::selectionChanged);
        log->setSelection(keyToExtKey(keyOf(Base)));
        // The signal waits for the event loop, so it has not arrived yet when setSelection
        // returns.
        QCOMPARE(changed.count(), 0); // queued
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 1);
        log->copySelectionToClipboard();
        const QString plain = QGuiApplication::clipboard()->text();
        // The clipboard gets the text with its references and escapes resolved, not the stored
        // markup.
        QCOMPARE(plain, Sk::resolvePlainStringImmediately(m_w, r.text));
        QVERIFY(!plain.contains(QLatin1Char('<')));
    }

    void scrollingUpAsksForOlderHistory()
    {
        // The fake's C3 has a newest page of 60 messages with more before
        // them, and nothing older.
        QByteArray msgs;
        // Counts down because the page lists the newest message first. The last one written, i =
        // 0, is the oldest, at Base.
        for (int i = 59; i >= 0; --i) {
            msgs += (msgs.isEmpty() ? "" : ",") + QByteArray(R"({"type":"message","user":")")
                + Authors[(i / 5) % 3].toUtf8() + R"(","text":"page message","ts":")"
                + ts(Base + unsigned(i) * 60).toUtf8() + "\"}";
        }
        const auto newest = LoopbackSlack::ok(R"("messages":[)" + msgs + R"(],"pin_count":0,"has_more":true)");
        const auto none = LoopbackSlack::ok(R"("messages":[],"pin_count":0,"has_more":false)");
        LoopbackSlack& slack = m_tw.rig.slack;
        // The closing bar lets the last field be matched like the others, and keeps a search for
        // channel C3 from matching a longer id such as C30.
        const auto fields = [](const LoopbackHttpServer::Request& r) { return LoopbackSlack::formText(r) + '|'; };
        int served = 0;
        slack.web.setFallback([&](const LoopbackHttpServer::Request& r) {
            if (r.path == "/api/conversations.history" && fields(r).contains("channel=C3|"))
                return served++ ? none : newest;
            return LoopbackSlack::ok();
        });
        // Declared after the values the handler captures by reference, so it runs before they are
        // destroyed. The server outlives this test.
        const auto restore = qScopeGuard([&] { slack.web.setFallback(nullptr); });
        const auto c3Calls = [&] {
            QVector<QByteArray> out;
            for (const LoopbackHttpServer::Request& r : slack.calls("conversations.history")) {
                if (fields(r).contains("channel=C3|"))
                    out << fields(r);
            }
            return out;
        };

        auto log = makeLog(SkId::literal("C3"));
        sendHistoryWishes();
        QVERIFY(log->isFetching());
        // The response arrives through the event loop, so the pass is fired on each poll until the
        // messages are shown and the fetch is reported as over.
        QVERIFY(m_tw.rig.waitUntil([&] {
            fire(log.get(), log->layoutTimerId());
            return countKind(*log, Jig::KindMsg) > 0 && !log->isFetching();
        }));
        checkAtNewest(*log);
        QCOMPARE(c3Calls().size(), 1);
        // The first request names no upper bound, which asks for the newest page.
        QVERIFY2(!c3Calls()[0].contains("latest="), c3Calls()[0].constData());

        // At the newest messages nothing older is wanted.
        sendHistoryWishes();
        QVERIFY(!log->isFetching());

        // At the oldest message shown the page before it is asked for.
        scroll(*log, 100000);
        const Msg* oldest = nullptr;
        for (const QSharedPointer<Jig>& j : log->priv()->entries) {
            // The entries run from top to bottom, so the first message met is the oldest one
            // shown.
            if (!oldest && j->kind == Jig::KindMsg)
                oldest = static_cast<Msg*>(j.data());
        }
        QVERIFY(oldest);
        QCOMPARE(oldest->key, keyOf(Base));
        // The pass at the top edge must already have scheduled the new wish. The next call then
        // sends it without the wait.
        QVERIFY(SkMngImpl::g_managerPriv->histObsTimer.isActive());
        sendHistoryWishes();
        QVERIFY(log->isFetching());
        QVERIFY(m_tw.rig.waitUntil([&] { return c3Calls().size() == 2 && !log->isFetching(); }));
        // The bound must be the exact ts of the oldest message shown, so that the page asked for
        // joins on to it without a gap.
        QVERIFY2(c3Calls()[1].contains("latest=" + SkTs(quint64(oldest->key)).toUtf8() + "|"),
            c3Calls()[1].constData());
    }
};

MOX_TEST_MAIN(TestSkMsgLog)

} // namespace
} // namespace tst_sk_msglog

#include "tst_sk_msglog.moc"

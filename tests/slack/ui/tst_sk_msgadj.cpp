/*
 * Checks how the neighbour cache of a message log finds the newest message and steps to earlier
 * and later ones. A test writes rows through the database fixture, hands the cache a read
 * connection, picks a channel or thread with setParams and then walks with newest() and
 * adjacent(). The fixture's count of steps tells whether an answer came from the database or from
 * memory. What the cache has read stays in use until flushAll() or a change of params, so tests
 * that alter data afterwards look at both sides of a flush.
 */
#include "slack/ui/SkMsgAdj.h"
#include "support/SkMsgDbFixture.h"
#include "support/SkTestWorld.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_sk_msgadj {
namespace {

using namespace SkMsgAdj;
using SkMsgLogImpl::MsgKey;

namespace {

const SkId C1 = SkId::literal("C1");
const SkId C2 = SkId::literal("C2");
const SkId U1 = SkId::literal("U1");
const SkId U2 = SkId::literal("U2");

// Subtype tags as stored with a row. The joins test expects filterNoJoins to reject 3 to 6 and to
// let 0 through.
enum Tag { Plain = 0, ChanJoin = 3, ChanLeave = 4, GroupJoin = 5, GroupLeave = 6, Bot = 7 };

SkTs ts(unsigned secs)
{
    return SkTs::fromSecsSinceEpoch(secs, 0);
}

// Key of a stored message, which is the value of its ts. Keys of unsent messages come from
// pendingKey instead and are negative.
MsgKey key(unsigned secs)
{
    return MsgKey(ts(secs).value());
}

// Keys from the newest back to the oldest.
QVector<MsgKey> walkBack(MsgAdjCache& c)
{
    QVector<MsgKey> out;
    MsgInfo at{c.newest(), SkId()};
    // The walk ends at the null result before the oldest row. The guard stops it after 100 keys,
    // so neighbours that form a loop fail the comparison instead of hanging the test.
    for (int guard = 0; !at.isNull() && guard < 100; ++guard) {
        out.append(at.key);
        at = c.adjacent(at, Earlier);
    }
    return out;
}

// Keys from `from` forward to the end.
QVector<MsgKey> walkForward(MsgAdjCache& c, MsgInfo from)
{
    QVector<MsgKey> out;
    for (int guard = 0; !from.isNull() && guard < 100; ++guard) {
        out.append(from.key);
        from = c.adjacent(from, Later);
    }
    return out;
}

} // namespace

} // namespace
} // namespace tst_sk_msgadj

// The macro specialises a Qt template and has to stand at global scope, hence the namespaces
// closed above and opened again below. It must also come before the addColumn and QFETCH calls
// that use the type.
Q_DECLARE_METATYPE(SkMsgAdj::FilterFn)

namespace tst_sk_msgadj {
namespace {

class TestSkMsgAdj : public QObject {
    Q_OBJECT

private slots:
    void msgKeys_data()
    {
        QTest::addColumn<qint64>("createdMs");
        QTest::addColumn<quint32>("upper");
        QTest::addColumn<unsigned>("secs");
        // -1000 ms is second -1. The upper word is expected to be all ones, the same as for a time
        // past the range, and not that of the epoch.
        QTest::newRow("before 1970") << qint64(-1000) << 0xffffffffu << 0x7fffffffu;
        // Division by 1000 truncates toward zero, so -999 ms counts as second 0 and gives just the
        // top bit.
        QTest::newRow("just before 1970") << qint64(-999) << 0x80000000u << 0u;
        QTest::newRow("epoch") << qint64(0) << 0x80000000u << 0u;
        QTest::newRow("ordinary") << qint64(1700000000123) << (0x80000000u | 1700000000u) << 1700000000u;
        // This is second 4294967295, the largest that fits 32 bits. One millisecond more, in the
        // next row, must stay at all ones instead of wrapping round to second 0.
        QTest::newRow("last in range") << 1000 * (qint64(1) << 32) - 1 << 0xffffffffu << 0x7fffffffu;
        QTest::newRow("past the range") << 1000 * (qint64(1) << 32) << 0xffffffffu << 0x7fffffffu;
    }
    void msgKeys()
    {
        QFETCH(qint64, createdMs);
        QFETCH(quint32, upper);
        QFETCH(unsigned, secs);
        const MsgKey k = SkMsgLogImpl::pendingKey(createdMs, 42);
        // The top bit marks an unsent message and makes the signed key negative. The seconds are
        // therefore read from the other 31 bits of the upper word, and the id 42 must come back
        // unchanged.
        QVERIFY(k < 0);
        QCOMPARE(quint32(quint64(k) >> 32), upper);
        QCOMPARE(SkMsgLogImpl::pendIdOfKey(k), Sk::PendMsgId(42));
        QCOMPARE(SkMsgLogImpl::secsOfKey(k), secs);
        // The external form carries the kind beside the value: 2 with the id for an unsent
        // message, 1 with the ts for a stored one. Key 0 maps to the default, empty key.
        QCOMPARE(SkMsgLogImpl::keyToExtKey(k), (Sk::MsgLogKey{2, 42}));

        QCOMPARE(SkMsgLogImpl::secsOfKey(key(1234)), 1234u);
        QCOMPARE(SkMsgLogImpl::keyToExtKey(key(1234)), (Sk::MsgLogKey{1, ts(1234).value()}));
        QCOMPARE(SkMsgLogImpl::keyToExtKey(0), Sk::MsgLogKey());
    }

    // 1 plain, 2 join, 3 plain, 4 leave, 5 group join, 6 group leave, 7 join (newest).
    void joins_data()
    {
        QTest::addColumn<SkMsgAdj::FilterFn>("filter");
        QTest::addColumn<QVector<MsgKey>>("back");
        QTest::addColumn<int>("newestRuns");
        // With joins hidden the search for the newest passes 7, 6, 5 and 4 and stops at 3, which
        // makes 5 steps. With nothing hidden the first row is taken, at 1 step.
        QTest::newRow("joins hidden") << FilterFn(filterNoJoins) << QVector<MsgKey>{key(3), key(1)} << 5;
        QTest::newRow("allow all") << FilterFn(filterAllowAll)
                                   << QVector<MsgKey>{key(7), key(6), key(5), key(4), key(3), key(2), key(1)} << 1;
    }
    void joins()
    {
        QFETCH(SkMsgAdj::FilterFn, filter);
        QFETCH(QVector<MsgKey>, back);
        QFETCH(int, newestRuns);
        SkMsgDbFixture db;
        const int tags[] = {Plain, ChanJoin, Plain, ChanLeave, GroupJoin, GroupLeave, ChanJoin};
        for (unsigned i = 0; i < 7; ++i)
            db.addMsg(C1, ts(i + 1), U1, tags[i]);
        db.addMsg(C2, ts(8), U1, Bot); // another channel
        MsgAdjCache c;
        c.setDbCon(db.readConn());
        c.setParams(0, C1, SkTs());
        c.setFilterFn(filter);
        // Rejected rows cost one step each, skipped from the newest down.
        QCOMPARE(c.newest(), back.first());
        QCOMPARE(db.runs(), newestRuns);
        QCOMPARE(walkBack(c), back);
        std::reverse(back.begin(), back.end());
        // Starts at the oldest key, since back has just been reversed, and must meet the same rows
        // upward, skipping the rejected ones again.
        QCOMPARE(walkForward(c, MsgInfo{back.first(), U1}), back);
    }

    void listing_data()
    {
        QTest::addColumn<SkTs>("thread");
        QTest::addColumn<QVector<MsgKey>>("back");
        QTest::addColumn<QVector<bool>>("valid"); // of ts 10 … 15
        // A reply belongs to the channel when it is also listed there, as 11 and 14 are, whichever
        // thread it is in. 12, 13 and 15 are in their threads alone.
        QTest::newRow("channel") << SkTs() << QVector<MsgKey>{key(14), key(11), key(10)}
                                 << QVector<bool>{true, true, false, false, true, false};
        // The root at 10 is neither walked nor valid in its own thread log, while 11 belongs to
        // both logs.
        QTest::newRow("thread") << ts(10) << QVector<MsgKey>{key(13), key(12), key(11)}
                                << QVector<bool>{false, true, true, true, false, false};
    }
    void listing()
    {
        QFETCH(SkTs, thread);
        QFETCH(QVector<MsgKey>, back);
        QFETCH(QVector<bool>, valid);
        SkMsgDbFixture db;
        db.addMsg(C1, ts(10), U1);                       // thread root, not a reply
        db.addMsg(C1, ts(11), U1, Plain, ts(10), true);  // reply also in the channel
        db.addMsg(C1, ts(12), U2, Plain, ts(10), false); // reply
        db.addMsg(C1, ts(13), U2, Plain, ts(10), false); // reply
        db.addMsg(C1, ts(14), U1, Plain, ts(20), true);  // reply in another thread
        db.addMsg(C1, ts(15), U1, Plain, ts(20), false); // reply in another thread
        MsgAdjCache c;
        c.setDbCon(db.readConn());
        c.setParams(0, C1, thread);
        if (!thread.isNull()) {
            // The other thread's rows are its own log.
            c.setParams(0, C1, ts(20));
            QCOMPARE(walkBack(c), (QVector<MsgKey>{key(15), key(14)}));
            // No flushAll() in between: the change of thread by itself must drop the neighbours
            // read for the other one.
            c.setParams(0, C1, thread);
        }
        QCOMPARE(walkBack(c), back);
        for (unsigned i = 0; i < 6; ++i)
            QVERIFY2(c.isValid(MsgInfo{key(10 + i), U1}) == valid[int(i)], qPrintable(QString::number(10 + i)));
    }

    void validUntilFlush()
    {
        SkMsgDbFixture db;
        db.addMsg(C1, ts(1), U1);
        db.addMsg(C1, ts(2), U1, ChanJoin);
        MsgAdjCache c;
        c.setDbCon(db.readConn());
        c.setParams(0, C1, SkTs());
        c.setFilterFn(filterNoJoins);
        const MsgInfo m{key(2), U1};
        QVERIFY(c.isValid(m)); // the filter does not count
        db.deleteMsg(C1, ts(2));
        db.resetRuns();
        // The row is gone, but the earlier answer still holds and costs no step.
        QVERIFY(c.isValid(m));
        QCOMPARE(db.runs(), 0);
        c.flushAll();
        QVERIFY(!c.isValid(m));
        QVERIFY(!c.isValid(m));
        // Two questions, one step: the answer that a row is missing is remembered as well.
        QCOMPARE(db.runs(), 1);
        // Statements survive the flush; a null connection drops them.
        QVERIFY(c.hasStatements());
        c.setDbCon(Sk::DbConnRef());
        QVERIFY(!c.hasStatements());
    }

    void walkCostsOneStepPerPair()
    {
        SkMsgDbFixture db;
        // One transaction round the 60 inserts saves a commit for each row.
        db.exec("begin");
        for (unsigned i = 1; i <= 60; ++i)
            db.addMsg(C1, ts(i), i % 2 ? U1 : U2);
        db.exec("commit");
        MsgAdjCache c;
        c.setDbCon(db.readConn());
        c.setParams(0, C1, SkTs());
        db.resetRuns();

        QVector<MsgInfo> back{MsgInfo{c.newest(), SkId()}};
        while (back.size() < 50)
            back.append(c.adjacent(back.last(), Earlier));
        // Entry 0 is key 60, so entry 49 is key 11, whose odd number makes U1 its author.
        QCOMPARE(back.last().key, key(11));
        QCOMPARE(back.last().user, U1);
        // One step for newest() and one for each of the 49 moves back.
        QCOMPARE(db.runs(), 1 + 49);
        for (int i = back.size() - 1; i > 0; --i)
            QCOMPARE(c.adjacent(back[i], Later).key, back[i - 1].key);
        // Reading a pair stores the link both ways, so the way forward adds no steps.
        QCOMPARE(db.runs(), 1 + 49);

        db.resetRuns();
        MsgInfo at{c.newest(), SkId()};
        for (int i = 1; i < 50; ++i)
            at = c.adjacent(at, Earlier);
        for (int i = 1; i < 50; ++i)
            at = c.adjacent(at, Later);
        QCOMPARE(at.key, key(60));
        QCOMPARE(db.runs(), 0);
    }

    void pending()
    {
        SkTestWorld tw;
        const SkWorld w = tw.startWithWorld();
        QVERIFY(w);
        SkMsgDbFixture db;
        db.addMsg(C1, ts(1), U2);
        db.addMsg(C1, ts(2), U2, ChanJoin);
        const Sk::PendMsgId p1 = SkTestWorld::addPendingMsg(w, C1, SkTs(), 3000, QStringLiteral("one"));
        SkTestWorld::addPendingMsg(w, C1, ts(9), 3500, QStringLiteral("in a thread"));
        // Created before the first by its clock, yet expected after it: unsent messages keep the
        // order in which they were added, not that of their times.
        const Sk::PendMsgId p2 = SkTestWorld::addPendingMsg(w, C1, SkTs(), -5000, QStringLiteral("two"));
        QVERIFY(p1 && p2);
        const MsgKey k1 = SkMsgLogImpl::pendingKey(3000, p1);
        const MsgKey k2 = SkMsgLogImpl::pendingKey(-5000, p2);

        MsgAdjCache c;
        c.setDbCon(db.readConn());
        c.setParams(w, C1, SkTs());
        c.setFilterFn(filterNoJoins);
        // Unsent messages follow the stored ones although their keys are negative, so comparing
        // two keys does not tell which message is newer.
        QCOMPARE(c.newest(), k2);
        // Leaves the unsent ones out and still applies the filter, which rejects the join at 2.
        QCOMPARE(c.newest_fromDb(), (MsgInfo{key(1), U2}));
        const MsgInfo i1 = c.adjacent(MsgInfo{key(1), U2}, Later);
        QCOMPARE(i1, (MsgInfo{k1, U1}));
        const MsgInfo i2 = c.adjacent(i1, Later);
        QCOMPARE(i2, (MsgInfo{k2, U1}));
        QVERIFY(c.adjacent(i2, Later).isNull());
        QCOMPARE(c.adjacent(i1, Earlier), (MsgInfo{key(1), U2}));
        QCOMPARE(walkBack(c), (QVector<MsgKey>{k2, k1, key(1)}));
        QVERIFY(c.isValid(i2));
        // The key is well formed, but its id 999 is not among the unsent messages. It is not valid
        // and has no neighbour.
        QVERIFY(!c.isValid(MsgInfo{SkMsgLogImpl::pendingKey(3000, 999), U1}));
        QVERIFY(c.adjacent(MsgInfo{SkMsgLogImpl::pendingKey(3000, 999), U1}, Earlier).isNull());

        // Read once per flush.
        const Sk::PendMsgId p3 = SkTestWorld::addPendingMsg(w, C1, SkTs(), 6000, QStringLiteral("three"));
        // The third message is already in the world, but the list read earlier is still in use.
        QCOMPARE(c.newest(), k2);
        QCOMPARE(c.getPendMsgs().size(), 2);
        c.flushAll();
        QCOMPARE(c.newest(), SkMsgLogImpl::pendingKey(6000, p3));
        QCOMPARE(c.getPendMsgs().size(), 3);

        // The new thread makes the cache read the unsent messages again, this time just the one
        // written in that thread.
        c.setParams(w, C1, ts(9));
        QCOMPARE(c.getPendMsgs().size(), 1);
        QCOMPARE(c.getPendMsgs().first().text, QStringLiteral("in a thread"));
    }
};

MOX_TEST_MAIN(TestSkMsgAdj)

} // namespace
} // namespace tst_sk_msgadj

#include "tst_sk_msgadj.moc"

// Member-list segments: the reduction of visible ranges to subscribed chunks,
// the paced op 14 subscriptions, and the decoding of member-list updates from
// the gateway's ETF into packages and change sets.
#include "core/MoxSql.h"
#include "discord/client/DisSeg.h"
#include "discord/client/DreadUtils.h"
#include "discord/client/Erf.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <sqlite3.h>

namespace tst_dis_segs {
namespace {

using Ranges = QVector<QPair<int, int>>;
using Chunks = QVector<int>;
} // namespace
} // namespace tst_dis_segs

// Stands at global scope because the macro specialises a template of Qt's own, which cannot be
// done from inside tst_dis_segs; that is why the namespaces close and open again around it. The
// alias also keeps the comma of QPair<int, int> from splitting the macro's argument in two.
Q_DECLARE_METATYPE(tst_dis_segs::Ranges)

namespace tst_dis_segs {
namespace {

// Keeps the ranges in the order given, so a row can hand normalize() unsorted or overlapping
// input.
DisClientChanSegs segs(quint64 channel, const Ranges& ranges)
{
    DisClientChanSegs s;
    s.channelId = FlakeId(channel);
    for (const auto& r : ranges)
        s.ranges.append(qMakePair(qint32(r.first), qint32(r.second)));
    return s;
}

// A gateway event map decoded from ETF, as the worker sees it. Strings equal
// to a key of `terms` are replaced by that raw ETF term (a byte string, the way
// the gateway sends a list of small integers, or a big integer).
struct EtfEvent {
    // ctx and built.prep are released by hand in the destructor, so an EtfEvent must not be
    // copied: both copies would release them. The tests build each one in place and pass it by
    // reference.
    Dread::Ctx ctx;
    DreadUtils::EtfBuildResult built;
    QByteArray etf;

    EtfEvent(const QByteArray& json, const QHash<QByteArray, QByteArray>& terms = {})
    {
        QString err;
        etf = Erf::toEtf(QJsonDocument::fromJson(json).object(), err);
        // Looks for a key in its encoded form: tag 109 (an ETF binary), a 32-bit big-endian
        // length, then the bytes. "TERM" is sought as 6d 00 00 00 04 54 45 52 4d, so a longer
        // string that merely starts with TERM has another length and stays as it is.
        for (auto it = terms.begin(); it != terms.end(); ++it) {
            QByteArray binary;
            binary.append(char(109));
            const quint32 n = quint32(it.key().size());
            binary.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
            binary.append(it.key());
            // The new term may have another size than the old one. No header around it needs an
            // update, since ETF maps and lists carry a count of elements, not of bytes.
            etf.replace(binary, *it);
        }
        built = DreadUtils::buildFromEtf(&ctx, etf.constData(), etf.size());
    }
    ~EtfEvent()
    {
        if (!built.failed) {
            Dread::destroy(&ctx);
            Erf::destroy(built.prep);
        }
    }
    // Meant for a build that succeeded, which updateTable() verifies before it calls process().
    // The map goes together with ctx, so it is of no use once the EtfEvent is gone.
    Dread::VMap map() const { return built.root.map; }
};

// Writes tag 107, a 16-bit big-endian length and the bytes, which a reader has to take as a list
// of integers from 0 to 255. The bytes 00 63 become 6b 00 02 00 63, that is [0, 99].
QByteArray etfByteString(const QByteArray& bytes)
{
    return QByteArray(1, char(107)) + char(bytes.size() >> 8) + char(bytes.size() & 0xff) + bytes;
}

QByteArray memberItem(const char* userId)
{
    return QByteArray("{\"member\":{\"roles\":[],\"user\":{\"id\":\"") + userId + "\"}}}";
}

class TestDisSegs : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Opened once for the whole run and closed in cleanupTestCase(), before the destructor of dir
    // removes the folder the file lies in.
    sqlite3* db = nullptr;
    QStringList debugLines;
    // Gets a 0 for each call of the member callback, so its size is the number of members written
    // and the values mean nothing.
    QVector<quint64> writtenMembers;

    // qInstallMessageHandler() takes a plain function, which cannot capture the test object;
    // handler() reaches it through this pointer. initTestCase() has to set it before the first
    // process().
    static TestDisSegs* self;
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg) { self->debugLines << msg; }

    // Runs one update with the log captured. debugLines and writtenMembers are emptied first, so
    // after the call they describe this update alone, and a test must read them before it calls
    // process() again.
    DisSeg::UpdateResult process(const EtfEvent& ev)
    {
        debugLines.clear();
        writtenMembers.clear();
        const auto previous = qInstallMessageHandler(handler);
        auto r = DisSeg::processMemberListUpdate(&ev.ctx, ev.map(), db, [this](FlakeId, Dread::VMap member) {
            writtenMembers.append(0);
            Q_UNUSED(member);
        });
        // Put back before the result is looked at, so that later messages of the test do not end
        // up in debugLines.
        qInstallMessageHandler(previous);
        return r;
    }

    // The arguments are JSON text spliced in unquoted, except listId, which gets its quotes here.
    // The defaults give an update that is accepted for guild 7, so a row spells out just the part
    // it is about.
    static QByteArray update(const QByteArray& ops, const QByteArray& groups = "[{\"id\":\"online\",\"count\":1}]",
        const QByteArray& listId = "everyone")
    {
        return "{\"guild_id\":\"7\",\"id\":\"" + listId + "\",\"groups\":" + groups + ",\"ops\":" + ops + "}";
    }

private Q_SLOTS:
    void initTestCase()
    {
        self = this;
        QVERIFY(dir.isValid());
        QCOMPARE(MoxSql::openDb(dir.filePath("t.db").toUtf8().constData(), &db), 0);
    }
    void cleanupTestCase() { MoxSql::closeDb(db); }

    // A chunk is 100 rows: chunk 2 is rows 200 to 299. The expected lists are sorted, free of
    // duplicates, at most three long and begin with chunk 0, even when no range asks for it.
    void reduction_data()
    {
        QTest::addColumn<Ranges>("ranges");
        QTest::addColumn<Chunks>("chunks");
        QTest::newRow("no ranges") << Ranges() << Chunks{0};
        // 250 to 420 touches chunks 2, 3 and 4, and 0 to 30 touches chunk 0. Sorted that is 0, 2,
        // 3, 4, and the cut to three drops chunk 4.
        QTest::newRow("two ranges, cut to three") << Ranges{{250, 420}, {0, 30}} << Chunks{0, 2, 3};
        // Row 2100 is in chunk 21, so the range spans chunks 0 to 21, which is 22 of them. The
        // range is dropped whole rather than shortened; one row less, below, spans 21 and is
        // taken.
        QTest::newRow("22 chunks ignored") << Ranges{{0, 2100}} << Chunks{0};
        QTest::newRow("21 chunks taken then cut") << Ranges{{0, 2099}} << Chunks{0, 1, 2};
        QTest::newRow("first above last ignored") << Ranges{{300, 200}} << Chunks{0};
        QTest::newRow("overlaps once") << Ranges{{150, 160}, {120, 130}} << Chunks{0, 1};
    }
    void reduction()
    {
        QFETCH(Ranges, ranges);
        QFETCH(Chunks, chunks);
        const DisSegsNormalized n = DisSeg::normalize(segs(5, ranges));
        QCOMPARE(n.channelId, FlakeId(5));
        QCOMPARE(Chunks(n.chunks.begin(), n.chunks.end()), chunks);
    }

    void storedListsAndFirstSubscriptions()
    {
        DisSeg::SegState st;
        const FlakeId g(7);
        // Sorted as unsigned: the id with the top bit set goes last.
        const quint64 high = 0x8000000000000001ull;
        // update() tells whether the stored list changed. The same two channels in another order
        // are no change, because the lists are compared after sorting.
        QVERIFY(st.update(g, {segs(high, {}), segs(3, {{100, 120}})}));
        QVERIFY(!st.update(g, {segs(3, {{100, 120}}), segs(high, {})}));
        QCOMPARE(st.dirtyGuilds, QVector<FlakeId>{g});
        QVERIFY(st.update(g, {segs(3, {}), segs(high, {})})); // changed again while queued
        // Still one entry after two changes: a guild waits in the queue once, and what is sent is
        // its newest list. So channel 3 goes out below with chunk 0 only, its range 100 to 120
        // having been replaced.
        QCOMPARE(st.dirtyGuilds, QVector<FlakeId>{g});

        FlakeId got;
        QVector<DisSegsNormalized> list;
        bool first = false;
        QVERIFY(st.takeNext(&got, &list, &first));
        QVERIFY(first);
        const QJsonObject msg = DisSeg::subscriptionMessage(got, list, first);
        QCOMPARE(QJsonDocument(msg).toJson(QJsonDocument::Compact),
            QByteArray("{\"d\":{\"activities\":true,\"channels\":{\"3\":[[0,99]],\"9223372036854775809\":[[0,99]]},"
                       "\"guild_id\":\"7\",\"typing\":true},\"op\":14}"));
        // Checked on the list because the JSON cannot show it: QJsonObject sorts its keys as text.
        // Compared as signed numbers, this id would be negative and come first.
        QCOMPARE(list.last().channelId.value(), high);

        // The new list replaces the old one whole, so the other channel is gone from the next
        // message. 250 to 420 gives chunks 0, 2 and 3, each sent as its first and last row.
        QVERIFY(st.update(g, {segs(3, {{250, 420}})}));
        QVERIFY(st.takeNext(&got, &list, &first));
        QVERIFY(!first);
        QCOMPARE(QJsonDocument(DisSeg::subscriptionMessage(got, list, first)).toJson(QJsonDocument::Compact),
            QByteArray("{\"d\":{\"channels\":{\"3\":[[0,99],[200,299],[300,399]]},\"guild_id\":\"7\"},\"op\":14}"));

        st.clear();
        // Counts as a change although the list is empty, since nothing is stored for the guild
        // after clear(). The same call at the end returns false, because by then the empty list is
        // stored.
        QVERIFY(st.update(g, {}));
        QVERIFY(st.takeNext(&got, &list, &first));
        QVERIFY(first); // after a reset the first subscription carries the flags again
        QCOMPARE(QJsonDocument(DisSeg::subscriptionMessage(got, list, first)).object()["d"].toObject()["channels"],
            QJsonValue(QJsonObject()));
        QVERIFY(!st.update(g, {}));
    }

    void pacing()
    {
        DisSeg::SegState st;
        QTimer timer;
        timer.setSingleShot(true);
        QElapsedTimer clock;
        clock.start();
        QVector<QPair<quint64, qint64>> sent;
        const DisSeg::SubscriptionPost post = [&](FlakeId g, const QVector<DisSegsNormalized>& list, bool) {
            sent.append({g.value(), clock.elapsed()});
            Q_UNUSED(list);
        };
        // The caller has to wire the timer back to tryUpdateDirty(): each timeout sends one
        // waiting guild and arms the timer for the next. Without this connection the second and
        // third guild would stay queued.
        connect(&timer, &QTimer::timeout, this, [&] { DisSeg::tryUpdateDirty(&st, &timer, post); });
        for (quint64 g : {1, 2, 3}) {
            st.update(FlakeId(g), {segs(10 + g, {})});
            DisSeg::tryUpdateDirty(&st, &timer, post);
        }
        QCOMPARE(sent.size(), 1); // the first goes at once
        QTRY_COMPARE(sent.size(), 3);
        QCOMPARE(sent[1].first, 2ull);
        QCOMPARE(sent[2].first, 3ull);
        QVERIFY(sent[1].second - sent[0].second >= 225); // a coarse timer may fire 5% early
        QVERIFY(sent[2].second - sent[1].second >= 225);
        // The interval can still be read after the timer has fired, so the pace is checked exactly
        // here, while the measured gaps above leave room for timer jitter.
        QCOMPARE(timer.interval(), 250);
    }

    void updateTable_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("term");  // raw ETF for the string "TERM"
        QTest::addColumn<QString>("failure");  // empty: accepted
        // For a SYNC the index is the chunk, for the others the row. The types are 0 for SYNC, 1
        // for UPDATE, 2 for INSERT and 3 for DELETE.
        QTest::addColumn<QString>("opsShape"); // type:index per op

        QTest::newRow("sync range string 0-99")
            << update("[{\"op\":\"SYNC\",\"range\":\"TERM\",\"items\":[" + memberItem("5") + "]}]")
            << etfByteString(QByteArray("\x00\x63", 2)) << ""
            << "0:0";
        // 0x64 and 0xc7 are 100 and 199. Both divided by 100 give 1, the index expected.
        QTest::newRow("sync range string 100-199")
            << update("[{\"op\":\"SYNC\",\"range\":\"TERM\",\"items\":[{\"group\":{\"id\":\"offline\",\"count\":3}}]}]")
            << etfByteString(QByteArray("\x64\xc7", 2)) << ""
            << "0:1";
        QTest::newRow("sync range across chunks")
            << update("[{\"op\":\"SYNC\",\"range\":[0,199],\"items\":[{\"group\":{\"id\":\"1\",\"count\":1}}]}]")
            << QByteArray() << "Range is not same chunk index"
            << "";
        QTest::newRow("sync nil items gives no op")
            << update("[{\"op\":\"SYNC\",\"range\":[0,99],\"items\":null}]") << QByteArray() << ""
            << "";
        // The last entry of ops is a string, not a map. It is passed over, and the three ops
        // before it are kept in their order.
        QTest::newRow("insert update delete") << update("[{\"op\":\"INSERT\",\"index\":4,\"item\":" + memberItem("6")
            + "},{\"op\":\"UPDATE\",\"index\":1,\"item\":{\"group\":{\"id\":\"9\",\"count\":2}}},{\"op\":\"DELETE\",\"index\":0},\"skipped\"]")
                                              << QByteArray() << ""
                                              << "2:4 1:1 3:0";
        // The term is a big integer with four little-endian bytes, 0x80000000 or 2147483648, one
        // more than an int32 holds. It is treated like an index that is not there.
        QTest::newRow("index above int32 is missing")
            << update("[{\"op\":\"INSERT\",\"index\":\"TERM\",\"item\":" + memberItem("6") + "}]")
            << QByteArray("\x6e\x04\x00\x00\x00\x00\x80", 7) << "Missing index for Insert op"
            << "";
        // The first op is valid, yet the update as a whole is refused: one bad op leaves no
        // package.
        QTest::newRow("unknown op") << update(
            "[{\"op\":\"INSERT\",\"index\":0,\"item\":" + memberItem("6") + "},{\"op\":\"INVALIDATE\",\"index\":0}]")
                                    << QByteArray() << "Unrecognized op type"
                                    << "";
        QTest::newRow("member without user")
            << update("[{\"op\":\"INSERT\",\"index\":0,\"item\":{\"member\":{\"roles\":[]}}}]") << QByteArray()
            << "Invalid item for Insert opt"
            << "";
        QTest::newRow("bad group decl") << update("[]", "[{\"id\":\"idle\",\"count\":1}]") << QByteArray()
                                        << "Bad group decl in groups"
                                        << "";
        QTest::newRow("range list too long")
            << update("[{\"op\":\"SYNC\",\"range\":[0,1,2],\"items\":[{\"group\":{\"id\":\"1\",\"count\":1}}]}]")
            << QByteArray() << "Sync range list is not count of 2"
            << "";
    }
    void updateTable()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, term);
        QFETCH(QString, failure);
        QFETCH(QString, opsShape);
        QHash<QByteArray, QByteArray> bytes;
        if (!term.isEmpty())
            bytes.insert("TERM", term);
        EtfEvent ev(json, bytes);
        QVERIFY(!ev.built.failed);
        const DisSeg::UpdateResult r = process(ev);
        if (!failure.isEmpty()) {
            QVERIFY(r.package.isNull());
            QVERIFY(r.changes.isNull());
            // The whole log is compared: the specific reason first, then the general line, and
            // nothing else.
            QCOMPARE(debugLines, QStringList({failure, "Discarding weird guild member list update"}));
            return;
        }
        QVERIFY(!r.package.isNull());
        QCOMPARE(debugLines, QStringList());
        QCOMPARE(r.package->id, FlakeId(7));
        QStringList shape;
        for (const DisSeg::SegOp* op : r.package->ops)
            shape << QString("%1:%2").arg(op->type).arg(op->index);
        QCOMPARE(shape.join(' '), opsShape);
    }

    void decodedItemsAndChanges()
    {
        EtfEvent ev(update("[{\"op\":\"SYNC\",\"range\":[0,99],\"items\":[{\"group\":{\"id\":\"online\",\"count\":12}},"
                + memberItem("5") + "]},{\"op\":\"UPDATE\",\"index\":3,\"item\":" + memberItem("6") + "}]",
            "[{\"id\":\"online\",\"count\":12},{\"id\":\"44\",\"count\":2}]"));
        const DisSeg::UpdateResult r = process(ev);
        QVERIFY(!r.package.isNull());
        QCOMPARE(r.package->groups.size(), 2);
        QCOMPARE(r.package->groups[0].kind, 1);
        QCOMPARE(r.package->groups[0].count, 12);
        QVERIFY(r.package->groups[0].roleId.isNull());
        QCOMPARE(r.package->groups[1].kind, 0);
        QCOMPARE(r.package->groups[1].roleId, FlakeId(44));
        const auto* sync = static_cast<const DisSeg::SyncOp*>(r.package->ops[0]);
        QCOMPARE(sync->items.size(), 2);
        // kind is numbered differently in the two places. For an item 0 is a group and 1 a member;
        // for a group declaration 0 is a role and 1 the online group.
        QCOMPARE(sync->items[0].kind, 0);
        QCOMPARE(sync->items[0].group.count, 12);
        QCOMPARE(sync->items[1].kind, 1);
        QCOMPARE(sync->items[1].userId, FlakeId(5));
        QCOMPARE(static_cast<const DisSeg::UpdateOp*>(r.package->ops[1])->item.userId, FlakeId(6));
        // Members 5 and 6, one from the SYNC and one from the UPDATE. The group item writes none,
        // and the change set has one entry for each member as well, with the guild in id0 and the
        // user in id1.
        QCOMPARE(writtenMembers.size(), 2);
        QCOMPARE(r.changes->items.size(), 2);
        QCOMPARE(r.changes->items[0].type, DisChange::GuildMemberUpdated);
        QCOMPARE(r.changes->items[0].id0, FlakeId(7));
        QCOMPARE(r.changes->items[1].id1, FlakeId(6));
    }

    void ignoredAndPartialUpdates()
    {
        // Another list: nothing at all, not even a message.
        EtfEvent other(update("[]", "[{\"id\":\"online\",\"count\":1}]", "123"));
        QVERIFY(process(other).package.isNull());
        QVERIFY(debugLines.isEmpty());
        // Members written by ops before the failing one stay written.
        EtfEvent partial(update("[{\"op\":\"INSERT\",\"index\":0,\"item\":" + memberItem("6")
            + "},{\"op\":\"INSERT\",\"index\":0,\"item\":{\"member\":{\"roles\":[]}}}]"));
        QVERIFY(process(partial).package.isNull());
        // Two, not one: the callback has also run for the member of the failing op, before its
        // missing user makes the update fail.
        QCOMPARE(writtenMembers.size(), 2);
    }
};

TestDisSegs* TestDisSegs::self = nullptr;

MOX_TEST_GUILESS_MAIN(TestDisSegs)

} // namespace
} // namespace tst_dis_segs

#include "tst_dis_segs.moc"

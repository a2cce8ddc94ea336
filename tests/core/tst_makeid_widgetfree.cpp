/*
 * Scripts and random steps drive a MakeID allocator, and both the ids it hands out and the free
 * ranges it keeps are compared with expected values. In the table test, run() plays a script of
 * creates and frees, and rangesText() then turns the remaining free ranges into text. The later
 * tests call the allocator directly to check range merging, array growth, and agreement with a
 * simple set of used ids. Each test builds its own allocator, so no state passes between them.
 */
#include "core/MakeID.h"

#include <QtCore/QRandomGenerator>
#include <QtTest/QtTest>

#include <set>

namespace {

// One below the largest uint32_t, so 0xFFFFFFFF stays outside every range and Max + 1 still fits
// without wrapping to 0.
constexpr uint32_t Max = 0xFFFFFFFE;

QString rangesText(const MakeID& m)
{
    QStringList parts;
    for (uint32_t i = 0; i < m.rangeCount(); ++i) {
        const MakeID::Range& r = m.range(i);
        // A range whose first exceeds its last holds no id. An exhausted allocator still lists
        // one, and "-" makes it visible.
        if (r.first > r.last)
            parts << QStringLiteral("-");
        else if (r.first == r.last)
            parts << QString::number(r.first);
        else
            parts << QStringLiteral("%1-%2").arg(r.first).arg(r.last);
    }
    return parts.join(',');
}

// Runs "c" (create: prints the id or x), "dN" (destroy N: prints t or f).
QString run(MakeID& m, const QString& ops)
{
    QStringList out;
    // Skipping empty parts lets the empty script of the "fresh" row run no operation at all.
    for (const QString& op : ops.split(' ', Qt::SkipEmptyParts)) {
        if (op == QLatin1String("c")) {
            uint32_t id = 0;
            out << (m.CreateID(id) ? QString::number(id) : QStringLiteral("x"));
        } else {
            // Everything but "c" lands here, and toUInt() gives 0 for text that is no number, so a
            // mistyped operation would try to free id 0.
            out << (m.DestroyRangeID(op.mid(1).toUInt(), 1) ? QStringLiteral("t") : QStringLiteral("f"));
        }
    }
    return out.join(' ');
}

} // namespace

class TestMakeId : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sequences_data()
    {
        QTest::addColumn<uint>("first");
        QTest::addColumn<uint>("last");
        QTest::addColumn<QString>("ops");
        QTest::addColumn<QString>("results");
        QTest::addColumn<QString>("ranges");
        const uint max = Max;
        // Ends the last free range of the rows that run up to max, so "3" + tail reads
        // "3-4294967294".
        const QString tail = QStringLiteral("-%1").arg(max);
        QTest::newRow("fresh") << 0u << max << ""
                               << ""
                               << "0" + tail;
        QTest::newRow("lowest first") << 0u << max << "c c c"
                                      << "0 1 2"
                                      << "3" + tail;
        QTest::newRow("free middle splits") << 0u << max << "c c c d1"
                                            << "0 1 2 t"
                                            << "1,3" + tail;
        QTest::newRow("reuse removes range") << 0u << max << "c c c d1 c"
                                             << "0 1 2 t 1"
                                             << "3" + tail;
        // Freed 2 touches the free range from 3 and joins it, while 0 stays alone because 1 is
        // still in use.
        QTest::newRow("free 0 then 2") << 0u << max << "c c c d0 d2"
                                       << "0 1 2 t t"
                                       << "0,2" + tail;
        // Id 1 touches 0 below and 2 above, so two ranges become one.
        QTest::newRow("gap fill joins all") << 0u << max << "c c c d0 d2 d1"
                                            << "0 1 2 t t t"
                                            << "0" + tail;
        QTest::newRow("free below joins down") << 0u << max << "c c c c d3 d2"
                                               << "0 1 2 3 t t"
                                               << "2" + tail;
        // Freed 2 extends range 1 upwards to 1-2; id 3 is still in use and keeps it apart from 4.
        QTest::newRow("free above joins up") << 0u << max << "c c c c d1 d2"
                                             << "0 1 2 3 t t"
                                             << "1-2,4" + tail;
        QTest::newRow("double free") << 0u << max << "c c d1 d1"
                                     << "0 1 t f"
                                     << "1" + tail;
        QTest::newRow("free never taken") << 0u << max << "c d7"
                                          << "0 f"
                                          << "1" + tail;
        QTest::newRow("undo last create") << 0u << max << "c c d1"
                                          << "0 1 t"
                                          << "1" + tail;
        QTest::newRow("exhaust small") << 0u << 2u << "c c c c"
                                       << "0 1 2 x"
                                       << "-";
        QTest::newRow("exhausted then free") << 0u << 2u << "c c c d1 c c"
                                             << "0 1 2 t 1 x"
                                             << "-";
        // The freed top id takes the place of the empty range, so the result is "2" and not "2,-".
        QTest::newRow("exhausted free top") << 0u << 2u << "c c c d2"
                                            << "0 1 2 t"
                                            << "2";
        QTest::newRow("exhausted two frees") << 0u << 2u << "c c c d0 d2"
                                             << "0 1 2 t t"
                                             << "0,2";
        QTest::newRow("one-based") << 1u << max << "c c d1 c"
                                   << "1 2 t 1"
                                   << "3" + tail;
        // Only two ids exist here. The third create must fail at the very top instead of wrapping
        // round to 0.
        QTest::newRow("last id of full range") << max - 1 << max << "c c c d4294967294 c"
                                               << "4294967293 4294967294 x t 4294967294"
                                               << "-";
    }
    void sequences()
    {
        QFETCH(uint, first);
        QFETCH(uint, last);
        QFETCH(QString, ops);
        QFETCH(QString, results);
        QFETCH(QString, ranges);
        MakeID m(first, last);
        QCOMPARE(run(m, ops), results);
        QCOMPARE(rangesText(m), ranges);
    }

    // The single argument is the last id, itself included, and numbering starts at 0.
    void singleArgumentConstructor()
    {
        MakeID m(Max);
        QCOMPARE(rangesText(m), QStringLiteral("0-%1").arg(Max));
        QVERIFY(m.IsID(0xFFFFFFFFu)); // above every range: never free, means none
        QVERIFY(!m.IsID(0));
    }

    // Freeing every other id leaves one range per hole; the array grows by
    // doubling and everything joins back into one range.
    void fragmentation()
    {
        MakeID m(Max);
        uint32_t id;
        for (int i = 0; i < 40; ++i)
            QVERIFY(m.CreateID(id));
        // Records a capacity only when it changes, so the list shows the growth steps.
        QVector<uint32_t> caps;
        for (uint32_t i = 0; i < 40; i += 2) {
            QVERIFY(m.DestroyRangeID(i, 1));
            if (caps.isEmpty() || caps.last() != m.rangeCapacity())
                caps << m.rangeCapacity();
        }
        QCOMPARE(caps, (QVector<uint32_t>{2, 4, 8, 16, 32}));
        // Twenty even ids below 40 are now single holes, and the untouched range from 40 makes 21.
        QCOMPARE(m.rangeCount(), 21u);
        for (uint32_t i = 0; i < 42; ++i)
            QCOMPARE(m.IsID(i), i % 2 == 1 && i < 40);
        // Ids 1, 5, up to 37 each join two holes, such as 0 and 2 into 0-2, so ten frees turn 21
        // ranges into 11.
        for (uint32_t i = 1; i < 40; i += 4)
            QVERIFY(m.DestroyRangeID(i, 1));
        QCOMPARE(m.rangeCount(), 11u);
        for (uint32_t i = 3; i < 40; i += 4)
            QVERIFY(m.DestroyRangeID(i, 1));
        QCOMPARE(rangesText(m), QStringLiteral("0-%1").arg(Max));
        QCOMPARE(m.rangeCapacity(), 32u); // never shrinks
        QVERIFY(m.CreateID(id));
        QCOMPARE(id, 0u);
    }

    // Random creates and frees against a plain set: after every step the
    // ranges must be exactly the sorted, non-adjacent complement of the ids in
    // use, and every create must give the lowest free id.
    void randomAgainstModel()
    {
        // The fixed seed repeats the same steps on every run, so a reported step number can be
        // reproduced.
        QRandomGenerator rng(1234);
        const uint32_t top = 200;
        MakeID m(top - 1);
        std::set<uint32_t> used;
        for (int step = 0; step < 20000; ++step) {
            // A free picks an id at random and may miss, so creates outpace frees and the set
            // fills up. The steps then stay near exhaustion, where the empty range comes and goes.
            const bool create = used.empty() || (used.size() < top && rng.bounded(100) < 55);
            if (create) {
                uint32_t expect = 0;
                while (used.count(expect))
                    ++expect;
                uint32_t id = 0;
                QVERIFY(m.CreateID(id));
                QCOMPARE(id, expect);
                used.insert(id);
            } else {
                // The id may already be free; DestroyRangeID must then return false, and the erase
                // below does nothing.
                const uint32_t id = rng.bounded(top);
                QCOMPARE(m.DestroyRangeID(id, 1), used.count(id) == 1);
                used.erase(id);
            }
            QStringList expect;
            for (uint32_t id = 0; id < top; ++id) {
                if (used.count(id))
                    continue;
                uint32_t end = id;
                while (end + 1 < top && !used.count(end + 1))
                    ++end;
                expect << (end == id ? QString::number(id) : QStringLiteral("%1-%2").arg(id).arg(end));
                // Resumes after this run; the loop's increment moves to end + 1, which is in use
                // or past the top.
                id = end;
            }
            // Taking the top id leaves the exhausted range behind the others.
            if (used.count(top - 1))
                expect << QStringLiteral("-");
            const QString got = rangesText(m);
            if (got != expect.join(','))
                QFAIL(qPrintable(QStringLiteral("step %1: %2 != %3").arg(step).arg(got, expect.join(','))));
            for (uint32_t id = 0; id < top; ++id) {
                if (m.IsID(id) != (used.count(id) == 1))
                    QFAIL(qPrintable(QStringLiteral("step %1: IsID(%2) wrong").arg(step).arg(id)));
            }
        }
    }
};

QTEST_APPLESS_MAIN(TestMakeId)
#include "tst_makeid_widgetfree.moc"

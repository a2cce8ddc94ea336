#include "discord/ui/DisRunPlaces.h"

#include "support/TestMain.h"
#include <QtCore/QRandomGenerator>
#include <QtTest/QtTest>

#include <algorithm>

namespace tst_disrunplaces {
namespace {

constexpr qint64 Gap = 179999;
constexpr FlakeId Ann(11);
constexpr FlakeId Bob(12);
constexpr FlakeId Ign(13);

bool isIgnored(FlakeId author)
{
    return author == Ign;
}

FlakeId idAtMs(qint64 ms, quint32 seq = 0)
{
    return FlakeId((quint64(ms) << 22) | seq);
}

// A channel's rows in memory, read backwards as the store is.
class Rows : public DisRunPlaces::Reader {
public:
    std::map<FlakeId, FlakeId> rows; // id -> author
    qint64 reads = 0;

    void begin(FlakeId before) override { m_at = rows.lower_bound(before); }
    bool next(DisRunPlaces::Row* row) override
    {
        ++reads;
        if (m_at == rows.begin())
            return false;
        --m_at;
        *row = DisRunPlaces::Row{m_at->first, m_at->second};
        return true;
    }
    void end() override {}

    // Every shown row's place, counted from the oldest.
    std::map<FlakeId, int> places() const
    {
        std::map<FlakeId, int> out;
        FlakeId prevId, prevAuthor;
        int place = 0;
        for (const auto& r : rows) {
            if (r.second == Ign)
                continue;
            const bool close = !prevId.isNull() && prevAuthor == r.second
                && qAbs(qint64(r.first.value() >> 22) - qint64(prevId.value() >> 22)) <= Gap;
            place = close ? place + 1 : 0;
            out[r.first] = place;
            prevId = r.first;
            prevAuthor = r.second;
        }
        return out;
    }

private:
    std::map<FlakeId, FlakeId>::iterator m_at;
};

// Resolves with `budget` rows per call, as the log does per turn; the
// number of calls it took, or -1.
int resolveOverCalls(DisRunPlaces& p, Rows& rows, FlakeId id, int budget, int maxCalls = 100)
{
    for (int call = 1; call <= maxCalls; ++call) {
        int b = budget;
        if (p.resolve(DisRunPlaces::Row{id, rows.rows.at(id)}, &b, rows))
            return call;
    }
    return -1;
}

class TestDisRunPlaces : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A long run, and a long stretch by an ignored author, are walked a
    // budget at a time, each call going on where the last stopped.
    void walksGoOnWhereTheyStopped_data()
    {
        QTest::addColumn<int>("annBefore");
        QTest::addColumn<int>("ignored");
        QTest::addColumn<int>("calls");
        QTest::addColumn<int>("place");
        QTest::newRow("a run of 2,500") << 2500 << 0 << 3 << 2500;
        QTest::newRow("2,500 ignored rows, then one close") << 50 << 2500 << 3 << 50;
    }

    void walksGoOnWhereTheyStopped()
    {
        QFETCH(int, annBefore);
        QFETCH(int, ignored);
        QFETCH(int, calls);
        QFETCH(int, place);
        Rows rows;
        qint64 t = 1000000;
        for (int i = 0; i < annBefore; ++i)
            rows.rows[idAtMs(t += 1000)] = Ann;
        for (int i = 0; i < ignored; ++i)
            rows.rows[idAtMs(t, quint32(i + 1))] = Ign;
        const FlakeId last = idAtMs(t += 1000);
        rows.rows[last] = Ann;
        DisRunPlaces p(Gap, isIgnored);
        QCOMPARE(resolveOverCalls(p, rows, last, 1000), calls);
        QVERIFY(rows.reads <= qint64(annBefore + ignored + 2));
        QCOMPARE(*p.place(last), place);
        // The shown neighbour across the ignored rows was learned on the way.
        DisRunPlaces::Row before;
        QVERIFY(p.knownBefore(last, &before));
        QCOMPARE(before.author, Ann);
        DisRunPlaces::Row after;
        QVERIFY(p.knownAfter(before.id, &after));
        QCOMPARE(after.id, last);
    }

    // Random arrivals anywhere (announced one by one, some while a walk is
    // under way) against places counted afresh: whatever is known is right.
    void arrivalsKeepWhatIsKnownRight_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u})
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }

    void arrivalsKeepWhatIsKnownRight()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        Rows rows;
        DisRunPlaces p(Gap, isIgnored);
        const FlakeId authors[] = {Ann, Ann, Ann, Bob, Ign};
        qint64 end = 1000000;
        quint32 seq = 0;
        for (int step = 0; step < 400; ++step) {
            const int what = rng.bounded(10);
            const FlakeId author = authors[rng.bounded(5)];
            FlakeId id;
            if (what < 5 || rows.rows.empty()) {
                end += rng.bounded(1, 200000);
                id = idAtMs(end);
            } else {
                id = idAtMs(1000000 + rng.bounded(int(end - 1000000)), ++seq);
                if (rows.rows.count(id))
                    continue;
            }
            rows.rows[id] = author;
            if (rng.bounded(4) != 0)
                p.noteArrival(DisRunPlaces::Row{id, author}, author == Ign);
            else
                p.clear(); // not told message by message
            const std::map<FlakeId, int> truth = rows.places();
            // Resolve a random row a little; sometimes to the end. A row by
            // an ignored author gets no place.
            auto it = rows.rows.begin();
            std::advance(it, rng.bounded(int(rows.rows.size())));
            const DisRunPlaces::Row row{it->first, it->second};
            int budget = rng.bounded(2) ? 7 : 100000;
            const bool resolved = p.resolve(row, &budget, rows);
            if (row.author == Ign)
                QVERIFY(resolved && !p.place(row.id));
            // Link it to its neighbours as the log does once it walked to
            // them: shown ones are kept, ignored ones refused.
            const auto shown = truth.find(row.id);
            if (shown != truth.end() && rng.bounded(2)) {
                if (shown != truth.begin())
                    QVERIFY(
                        p.link(DisRunPlaces::Row{std::prev(shown)->first, rows.rows.at(std::prev(shown)->first)}, row));
                if (std::next(shown) != truth.end())
                    QVERIFY(
                        p.link(row, DisRunPlaces::Row{std::next(shown)->first, rows.rows.at(std::next(shown)->first)}));
            } else if (shown == truth.end()) {
                const auto near = truth.lower_bound(row.id);
                if (near != truth.end()) {
                    const DisRunPlaces::Row next{near->first, rows.rows.at(near->first)};
                    QVERIFY(!p.link(row, next));
                    QVERIFY(!p.remember(row, 0));
                }
            }
            // The newest shown row, over calls, from the newest stored one.
            const auto newest = std::prev(rows.rows.end());
            DisRunPlaces::Row found;
            budget = rng.bounded(2) ? 5 : 100000;
            if (p.newestShown(DisRunPlaces::Row{newest->first, newest->second}, &budget, rows, &found))
                QCOMPARE(found.id, truth.empty() ? FlakeId(0) : std::prev(truth.end())->first);
            for (const auto& r : truth) {
                const int* known = p.place(r.first);
                if (known && *known != r.second)
                    QFAIL(qPrintable(QStringLiteral("step %1: place %2, not %3").arg(step).arg(*known).arg(r.second)));
                const auto at = truth.find(r.first);
                DisRunPlaces::Row before;
                if (p.knownBefore(r.first, &before)) {
                    const FlakeId want = at == truth.begin() ? FlakeId(0) : std::prev(at)->first;
                    QCOMPARE(before.id, want);
                }
                DisRunPlaces::Row after;
                if (p.knownAfter(r.first, &after)) {
                    QVERIFY(std::next(at) != truth.end());
                    QCOMPARE(after.id, std::next(at)->first);
                }
            }
            // Nothing known of a row by an ignored author.
            for (const auto& r : rows.rows) {
                DisRunPlaces::Row other;
                if (r.second == Ign)
                    QVERIFY(!p.place(r.first) && !p.knownBefore(r.first, &other) && !p.knownAfter(r.first, &other));
            }
        }
    }

    // A hole between two rows (ids no stretch holds) starts a new run above
    // it; the rows on both sides are still neighbours.
    void runsBreakAtHoles()
    {
        Rows rows;
        QVector<FlakeId> ids;
        for (int i = 0; i < 10; ++i) {
            ids << idAtMs(1000 + i * 1000);
            rows.rows[ids.last()] = Ann;
        }
        // Held: the rows 0 to 3 and 4 to 9, with ids missing between 3 and 4.
        const FlakeId holeLo = ids[3], holeHi = ids[4];
        DisRunPlaces p(Gap, isIgnored,
            [&](FlakeId older, FlakeId newer) { return older <= holeLo && holeHi <= newer; });
        QVERIFY(!p.close(DisRunPlaces::Row{ids[3], Ann}, DisRunPlaces::Row{ids[4], Ann}));
        QVERIFY(!p.close(DisRunPlaces::Row{ids[4], Ann}, DisRunPlaces::Row{ids[3], Ann}));
        QVERIFY(p.close(DisRunPlaces::Row{ids[4], Ann}, DisRunPlaces::Row{ids[5], Ann}));
        for (int i = 9; i >= 0; --i)
            QVERIFY(resolveOverCalls(p, rows, ids[i], 2) > 0);
        for (int i = 0; i < 10; ++i) {
            const int* place = p.place(ids[i]);
            QVERIFY(place);
            QCOMPARE(*place, i < 4 ? i : i - 4);
        }
        DisRunPlaces::Row before;
        QVERIFY(p.knownBefore(ids[4], &before));
        QCOMPARE(before.id, ids[3]);
    }
};

MOX_TEST_GUILESS_MAIN(TestDisRunPlaces)

} // namespace
} // namespace tst_disrunplaces

#include "tst_disrunplaces.moc"

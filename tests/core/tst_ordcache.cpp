/*
 * Checks a keyed cache that holds its keys in sorted order and drops the least recently used entry
 * once it is full. The tests fill small caches of int pairs and then look at both orders: the
 * sorted one through lower_bound and iterators, the recency one through recentKeys.
 */
#include "core/OrdCache.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_ordcache {
namespace {

using Key = std::pair<int, int>;

class TestOrdCache : public QObject {
    Q_OBJECT

private slots:
    void evictsLeastRecentlyUsed()
    {
        OrdCache<Key, int> c(3);
        c.insert({1, 1}, 11);
        c.insert({1, 2}, 12);
        c.insert({2, 1}, 21);
        QCOMPARE(*c.find({1, 1}), 11); // now most recent; {1,2} is the oldest
        c.insert({2, 2}, 22);
        QCOMPARE(c.size(), 3);
        QVERIFY(!c.peek({1, 2}));
        // Newest first: {2,2} was just inserted, and the lookup moved {1,1} ahead of {2,1}.
        QCOMPARE((c.recentKeys()), (std::vector<Key>{{2, 2}, {1, 1}, {2, 1}}));
        // Re-inserting a present key updates it in place.
        c.insert({2, 1}, 210);
        QCOMPARE(c.size(), 3);
        QCOMPARE(*c.peek({2, 1}), 210);
    }

    void rangeEraseFreesHandles()
    {
        OrdCache<Key, int> c(4);
        c.insert({1, 1}, 0);
        c.insert({2, 1}, 0);
        c.insert({2, 5}, 0);
        c.insert({3, 1}, 0);
        // Every key of guild 2.
        auto it = c.erase(c.lower_bound({2, 0}), c.lower_bound({3, 0}));
        // The range held {2,1} and {2,5}; erase returns the entry that follows it.
        QCOMPARE(it->first, (Key{3, 1}));
        QCOMPARE(c.size(), 2);
        // The freed handles are usable again without evicting the survivors.
        c.insert({4, 1}, 0);
        c.insert({4, 2}, 0);
        QCOMPARE(c.size(), 4);
        QVERIFY(c.peek({1, 1}) && c.peek({3, 1}));
        QCOMPARE(int(c.recentKeys().size()), 4);

        QVERIFY(c.remove({1, 1}));
        QVERIFY(!c.remove({1, 1}));
        c.erase(c.begin(), c.end());
        QVERIFY(c.isEmpty());
        QVERIFY(c.recentKeys().empty());
        for (int i = 0; i < 5; ++i)
            c.insert({9, i}, i);
        // Five inserts meet four places, so the oldest, {9,0}, is the one dropped.
        QCOMPARE(c.size(), 4);
        QVERIFY(!c.peek({9, 0}));
    }

    void zeroCapacityStoresNothing()
    {
        OrdCache<Key, int> c(0);
        QVERIFY(!c.insert({1, 1}, 1));
        QVERIFY(c.isEmpty());
    }
};

MOX_TEST_GUILESS_MAIN(TestOrdCache)

} // namespace
} // namespace tst_ordcache

#include "tst_ordcache.moc"

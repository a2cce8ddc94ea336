/*
 * Runs short sequences of calls against MoxKVCache and compares the outcome with results worked
 * out by hand. In the table-driven test a row holds a script, the log it should produce, the final
 * keys from most to least recent and the total cost; the runner turns each token into a cache call
 * and gathers the results in one log string. The other tests cover what a script cannot express:
 * limits on recentKeys, the lifetime of stored values, and recency order after thousands of
 * inserts. Each test builds its own cache, so nothing carries over between them or between rows.
 */
#include "core/MoxKVCache.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_kvcache {
namespace {

// The keys are joined without a separator, so the result is unambiguous only while each key is one
// character. "DAC" then means D is the most recent and C the oldest.
QString keysOf(const std::vector<QString>& keys)
{
    QStringList l;
    for (const QString& k : keys)
        l << k;
    return l.join(QString());
}

class TestKVCache : public QObject {
    Q_OBJECT

private slots:
    // A script of operations on a cache of QString -> int. Tokens:
    //   m<n> setMax, M<n> setMaxAndReserveCount, c clear,
    //   i<key><cost> insert (logs + or -), o<key> object (logs + or -),
    //   r<key> remove (logs + or -), p<key> peek (logs + or -),
    //   f forEach (logs every key in recency order).
    // Checks the log, the keys in recency order and the total cost.
    void operations_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("total");

        // At max 3 the order before the lookup is C, B, A. Looking up A makes it A, C, B, so D
        // evicts B even though A was inserted first.
        QTest::newRow("lookup refreshes, oldest evicted") << "m3 iA1 iB1 iC1 oA iD1"
                                                          << "+++++"
                                                          << "DAC" << 3;
        QTest::newRow("object on first keeps order") << "iA1 iB1 oB oZ"
                                                     << "+++-"
                                                     << "BA" << 2;
        QTest::newRow("last looked up moves to front") << "iA1 iB1 iC1 oA oB"
                                                       << "+++++"
                                                       << "BAC" << 3;
        QTest::newRow("reinsert replaces and moves to front") << "iA1 iB1 iA3"
                                                              << "+++"
                                                              << "AB" << 4;
        // The refused insert still removes the entry already stored under A, which leaves B alone
        // at cost 2.
        QTest::newRow("cost over max refuses and drops old") << "m5 iA1 iB2 iA6"
                                                             << "++-"
                                                             << "B" << 2;
        QTest::newRow("cost equal to max evicts all") << "m4 iA1 iB1 iC1 iD4"
                                                      << "++++"
                                                      << "D" << 4;
        // A, B and C use up all 5. D needs 3: dropping A leaves 3, and 3 + 3 is still too much;
        // dropping B leaves 1, and 1 + 3 = 4 fits.
        QTest::newRow("evicts until the new cost fits") << "m5 iA2 iB2 iC1 iD3"
                                                        << "++++"
                                                        << "DC" << 4;
        QTest::newRow("reserve zero empties, then refuses") << "iA1 iB1 M0 iC1"
                                                            << "++-"
                                                            << "" << 0;
        QTest::newRow("lowering max evicts oldest") << "iA1 iB1 iC1 m2"
                                                    << "+++"
                                                    << "CB" << 2;
        QTest::newRow("remove middle keeps links") << "iA1 iB1 iC1 rB rB oA iD1"
                                                   << "++++-++"
                                                   << "DAC" << 3;
        // A is the oldest and C the newest, so both ends of the order are cut and B is left alone.
        // The final lookup then moves the last entry to the front.
        QTest::newRow("remove ends keeps links") << "iA1 iB1 iC1 rA rC iD1 oB"
                                                 << "+++++++"
                                                 << "BD" << 2;
        QTest::newRow("clear keeps max") << "m2 iA1 iB1 c iC1 iD1 iE1"
                                         << "+++++"
                                         << "ED" << 2;
        // The peek at A counts as a hit but leaves A the oldest, so D evicts it. A lookup with o
        // would have kept A and cost B its place.
        QTest::newRow("peek keeps recency") << "m3 iA1 iB1 iC1 pA pZ iD1"
                                            << "++++-+"
                                            << "DCB" << 3;
        QTest::newRow("forEach walks recency order, moves nothing") << "iA1 iB1 oA f iC1"
                                                                    << "+++AB+"
                                                                    << "CAB" << 3;
        // A and B take nothing from the budget, so C brings the total from 0 to the max of 1
        // without evicting either.
        QTest::newRow("zero cost entries") << "m1 iA0 iB0 iC1"
                                           << "+++"
                                           << "CBA" << 1;
    }

    void operations()
    {
        QFETCH(QString, script);
        QFETCH(QString, log);
        QFETCH(QString, keys);
        QFETCH(int, total);

        // Rows without an m or M token run under the default max, which has to admit totals of at
        // least 4 for them to pass.
        MoxKVCache<QString, int> cache;
        QString got;
        int n = 0;
        for (const QString& tok : script.split(' ', Qt::SkipEmptyParts)) {
            const QChar op = tok[0];
            if (op == 'm') {
                cache.setMax(tok.mid(1).toInt());
            } else if (op == 'M') {
                cache.setMaxAndReserveCount(tok.mid(1).toInt());
            } else if (op == 'c') {
                cache.clear();
            } else if (op == 'i') {
                // The key is the one character after i and the rest is the cost, so iA3 stores
                // under A at cost 3. The value is a counter that also advances on refused inserts,
                // which gives each attempt a value of its own.
                int* v = cache.insert(tok.mid(1, 1), ++n, tok.mid(2).toInt());
                got += v ? '+' : '-';
                if (v)
                    QCOMPARE(*v, n);
            } else if (op == 'o') {
                got += cache.object(tok.mid(1)) ? '+' : '-';
            } else if (op == 'r') {
                got += cache.remove(tok.mid(1)) ? '+' : '-';
            } else if (op == 'p') {
                got += cache.peek(tok.mid(1)) ? '+' : '-';
            } else if (op == 'f') {
                cache.forEach([&got](const QString& key, int&) { got += key; });
            }
        }
        QCOMPARE(got, log);
        // A limit of -1 asks for all the keys.
        QCOMPARE(keysOf(cache.recentKeys(-1)), keys);
        QCOMPARE(cache.totalCost(), total);
        // The string length serves as the entry count because each key is one character.
        QCOMPARE(cache.size(), keys.size());
    }

    void recentKeysLimits()
    {
        MoxKVCache<QString, int> cache;
        // Inserted in reverse, so A is the most recent and the expected strings read
        // alphabetically.
        cache.insert(QStringLiteral("C"), 3, 1);
        cache.insert(QStringLiteral("B"), 2, 1);
        cache.insert(QStringLiteral("A"), 1, 1);
        QCOMPARE(keysOf(cache.recentKeys(2)), QStringLiteral("AB"));
        QCOMPARE(keysOf(cache.recentKeys(0)), QString());
        QCOMPARE(keysOf(cache.recentKeys(10)), QStringLiteral("ABC"));
        QCOMPARE(*cache.object(QStringLiteral("B")), 2);
    }

    // Values are destroyed when their entry goes, and only then.
    void valuesReleasedOnEvictionAndClear()
    {
        MoxKVCache<int, QSharedPointer<int>> cache;
        cache.setMax(2);
        // Weak pointers observe the values without keeping them alive.
        QWeakPointer<int> w1, w2, w3;
        {
            // The scope ends the local strong references. After it the cache holds the last ones,
            // so a null weak pointer shows that the entry's value is gone.
            auto a = QSharedPointer<int>::create(1);
            auto b = QSharedPointer<int>::create(2);
            auto c = QSharedPointer<int>::create(3);
            w1 = a;
            w2 = b;
            w3 = c;
            cache.insert(1, a, 1);
            cache.insert(2, b, 1);
            cache.insert(3, c, 1);
        }
        // The third insert at cost 1 exceeds the max of 2 and evicts key 1, the oldest.
        QVERIFY(w1.isNull());
        QVERIFY(!w2.isNull());
        QVERIFY(!w3.isNull());
        // Reusing key 2 must release the value it replaces, not just hide it.
        cache.insert(2, QSharedPointer<int>::create(20), 1);
        QVERIFY(w2.isNull());
        cache.clear();
        QVERIFY(w3.isNull());
        QCOMPARE(cache.totalCost(), 0);
        QVERIFY(cache.insert(4, QSharedPointer<int>::create(4), 1));
        QCOMPARE(cache.size(), 1);
    }

    // Many entries through hash growth: links must survive rehashing.
    void linksSurviveGrowth()
    {
        MoxKVCache<int, int> cache;
        cache.setMax(1000);
        // Keys 0 to 999 are evicted on the way, leaving 1000 to 1999 with 1999 in front.
        for (int i = 0; i < 2000; ++i)
            QVERIFY(cache.insert(i, i, 1));
        // Each lookup moves its key to the front, so the last one, 1509, ends up first and 1500
        // tenth. The former front, 1999, follows them.
        for (int i = 1500; i < 1510; ++i)
            QVERIFY(cache.object(i));
        const std::vector<int> keys = cache.recentKeys(12);
        QCOMPARE(int(keys.size()), 12);
        QCOMPARE(keys[0], 1509);
        QCOMPARE(keys[9], 1500);
        QCOMPARE(keys[10], 1999);
        QCOMPARE(int(cache.recentKeys(-1).size()), 1000);
        QCOMPARE(cache.recentKeys(-1).back(), 1000);
    }
};

MOX_TEST_GUILESS_MAIN(TestKVCache)

} // namespace
} // namespace tst_kvcache

#include "tst_kvcache.moc"

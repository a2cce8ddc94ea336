/*
 * Exercises a store that keeps values in numbered slots under keys, and a callback map with the
 * same kind of registration. insert() returns a slot number, and remove() needs that number
 * together with the key it was inserted under. A freed slot is handed out again with a new
 * generation, which lets a snapshot or a running dispatch tell an old registration from a newer
 * one in the same slot.
 */
#include "core/RelayUtil.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_twemoji_relaystore {
namespace {

using Store = RelayUtil::MapGenStore<int, int*>;

class TestRelayStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void slotsGrowAndAreReused()
    {
        Store store;
        // The addresses serve as distinct values; the ints themselves are not read.
        int values[20];
        QCOMPARE(store.capacity(), 16u);
        QVector<quint32> slotNums;
        // Seventeen inserts go one past the initial 16 slots and force one doubling, and slot
        // numbers handed out before it must still find their values. Keys repeat as 0, 1, 2, so
        // slot 4 is under key 1.
        for (int i = 0; i < 17; ++i)
            slotNums.append(store.insert(i % 3, &values[i]));
        QCOMPARE(store.capacity(), 32u);
        for (int i = 0; i < 17; ++i) {
            QCOMPARE(slotNums[i], quint32(i));
            QCOMPARE(store.valueAt(slotNums[i]), &values[i]);
        }

        // The freed slot is reused first, one generation later.
        store.remove(1, slotNums[4]);
        QCOMPARE(store.generationAt(slotNums[4]), quint16(1));
        QCOMPARE(store.insert(7, &values[18]), slotNums[4]);
        // The generation rose at the removal, and insert() leaves it as it is.
        QCOMPARE(store.generationAt(slotNums[4]), quint16(1));
        QCOMPARE(store.valueAt(slotNums[4]), &values[18]);
        // Two frees come back last-freed first, then fresh slotNums follow.
        store.remove(0, slotNums[0]);
        store.remove(2, slotNums[2]);
        QCOMPARE(store.insert(5, &values[19]), slotNums[2]);
        QCOMPARE(store.insert(5, &values[19]), slotNums[0]);
        // Slots 0 to 16 are all taken again, so the next one is 17.
        QCOMPARE(store.insert(5, &values[19]), 17u);
    }

    void keyRangesInSlotOrder()
    {
        Store store;
        int v[6];
        const quint32 a = store.insert(2, &v[0]);
        store.insert(1, &v[1]);
        const quint32 b = store.insert(2, &v[2]);
        store.insert(3, &v[3]);
        QVector<quint32> seen;
        for (auto it = store.lower_bound(2); it != store.upper_bound(2); ++it)
            seen.append(it->second);
        // Slots 0 and 2 belong to key 2; the insert under key 1 took slot 1 in between and must
        // not show up.
        QCOMPARE(seen, (QVector<quint32>{a, b}));
        QVERIFY(store.lower_bound(9) == store.upper_bound(9));
        QCOMPARE(store.size(), size_t(4));
    }

    void staleSnapshotsAreSkipped()
    {
        Store store;
        int v[3];
        const quint32 a = store.insert(1, &v[0]);
        const quint32 b = store.insert(1, &v[1]);
        const auto snap = store.snapshot(1);
        QCOMPARE(snap.size(), 2);
        // b leaves and a new registration takes its slot before the dispatch.
        store.remove(1, b);
        // Key and slot are the same as in snap[1], so only the generation can give the old
        // registration away.
        QCOMPARE(store.insert(1, &v[2]), b);
        QVERIFY(store.stillCurrent(snap[0]));
        QVERIFY(!store.stillCurrent(snap[1]));

        // A dispatch callback may remove the next receiver.
        QVector<int*> called;
        store.dispatch(1, [&](int* p) {
            called.append(p);
            if (p == &v[0])
                store.remove(1, b);
        });
        QCOMPARE(called, QVector<int*>{&v[0]});
        Q_UNUSED(a);
    }

    void generationWraps()
    {
        Store store;
        int v = 0;
        quint32 slot = store.insert(0, &v);
        // Each round adds 1 to the 16-bit generation, so 65536 rounds bring it back to 0.
        for (int i = 0; i < 65536; ++i) {
            store.remove(0, slot);
            QCOMPARE(store.insert(0, &v), slot);
        }
        QCOMPARE(store.generationAt(slot), quint16(0));
    }

    void callbackMap()
    {
        struct Sink {
            QVector<int> got;
            static void take(void* ctx, int value) { static_cast<Sink*>(ctx)->got.append(value); }
        };
        RelayUtil::RelayCbMap<QString, int> map;
        Sink s1, s2;
        map.insert(QStringLiteral("a"), &Sink::take, &s1);
        const quint32 slot = map.insert(QStringLiteral("a"), &Sink::take, &s2);
        map.insert(QStringLiteral("b"), &Sink::take, &s2);
        // Both sinks under a get 5, and after the removal only s1 gets 6. The registration of s2
        // under b shows that other keys stay silent.
        map.call(QStringLiteral("a"), 5);
        map.remove(QStringLiteral("a"), slot);
        map.call(QStringLiteral("a"), 6);
        QCOMPARE(s1.got, (QVector<int>{5, 6}));
        QCOMPARE(s2.got, QVector<int>{5});
    }

    // A callback that removes the next registration of its key: that one is
    // not called, even when a new registration takes its slot at once.
    void callbackRemovesNext()
    {
        struct Reg {
            RelayUtil::RelayCbMap<int, int>* map;
            quint32 next = 0;
            int calls = 0;
            bool removes = false;
            static void take(void* ctx, int)
            {
                auto* r = static_cast<Reg*>(ctx);
                ++r->calls;
                if (r->removes) {
                    r->map->remove(1, r->next);
                    r->map->insert(1, &Reg::take, r); // reuses the freed slot
                }
            }
        };
        RelayUtil::RelayCbMap<int, int> map;
        Reg first{&map}, second{&map}, third{&map};
        first.removes = true;
        map.insert(1, &Reg::take, &first);
        first.next = map.insert(1, &Reg::take, &second);
        map.insert(1, &Reg::take, &third);
        map.call(1, 0);
        // By now first also holds the slot that second had; a count of 2 would mean that call()
        // ran the new registration too.
        QCOMPARE(first.calls, 1);
        QCOMPARE(second.calls, 0);
        QCOMPARE(third.calls, 1);
    }
};

MOX_TEST_APPLESS_MAIN(TestRelayStore)

} // namespace
} // namespace tst_twemoji_relaystore

#include "tst_twemoji_relaystore.moc"

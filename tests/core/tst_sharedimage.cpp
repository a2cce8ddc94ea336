/*
 * Tests the reference-counted image handles and the weak maps that find objects by key without
 * keeping them alive. Test data adds to an int owned by the test when it is destroyed, so each
 * expected count pins the moment an object dies. Map entries must go when their object does,
 * survive the release of another object under the same key, and cope with the map being destroyed
 * first. One test has two threads look up, insert and release images in the same map.
 */
#include "core/gui/SharedImage.h"

#include "support/TestMain.h"
#include <QtCore/QThread>
#include <QtGui/QBitmap>
#include <QtTest/QtTest>
#include <vector>

namespace tst_sharedimage {
namespace {

struct CountedData : SharedPixmapData {
    // The pixmap is null, so a reported size of 3 by 4 has to come from the layout size and not
    // from the pixmap.
    explicit CountedData(int* deaths) : SharedPixmapData(QPixmap(), QSize(3, 4)), m_deaths(deaths) {}
    ~CountedData() override { ++*m_deaths; }
    int* m_deaths;
};

struct Layout {
    explicit Layout(int* deaths) : m_deaths(deaths) {}
    ~Layout() { ++*m_deaths; }
    int* m_deaths;
};

// Runs the same steps for either list container. A failing QCOMPARE returns from this function
// alone, so the caller must check currentTestFailed() before going on.
template <typename Map>
void exerciseSharedPointerMap()
{
    int deaths = 0;
    auto map = Map::create();
    // The returned pointer owns the new object and the map does not: resetting it is what raises
    // deaths.
    auto a = map->insert(1, new Layout(&deaths));
    QCOMPARE(map->get(1), a);
    QVERIFY(!map->get(2));

    // A second object under a live key; releasing either must leave the other
    // findable and the list without expired pairs.
    auto b = map->insert(1, new Layout(&deaths));
    b.reset();
    QCOMPARE(deaths, 1);
    QCOMPARE(map->get(1), a);
    a.reset();
    QCOMPARE(deaths, 2);
    QVERIFY(!map->get(1));
    QCOMPARE(map->size(), 0);
    // Above, the newer of two objects was released first; here the older one goes first.
    auto c = map->insert(1, new Layout(&deaths));
    auto d = map->insert(1, new Layout(&deaths));
    c.reset();
    QCOMPARE(map->get(1), d);

    // The map may go first; the object still dies exactly once.
    map.reset();
    d.reset();
    // b and a gave the first two deaths, c the third, and d the fourth with the map already gone.
    QCOMPARE(deaths, 4);
}

class TestSharedImage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nullHandle()
    {
        SharedImage n;
        QVERIFY(n.isNull());
        QVERIFY(n.pixmap().isNull());
        QCOMPARE(n.layoutSize(), QSize(-1, -1));
        QCOMPARE(n.bytesSize(), 0u);
        QCOMPARE(n, SharedImage());
    }

    void bytesSize_data()
    {
        QTest::addColumn<QPixmap>("pixmap");
        QTest::addColumn<uint>("bytes");
        QPixmap deep(10, 10);
        QTest::newRow("32-bit") << deep << uint(10 * 10 * (deep.depth() / 8));
        // A bitmap has depth 1, and 1 / 8 is 0 in integer division, so the formula of the row
        // above gives 0 bytes.
        QTest::newRow("1-bit") << QPixmap(QBitmap(10, 10)) << 0u;
    }
    void bytesSize()
    {
        QFETCH(QPixmap, pixmap);
        QFETCH(uint, bytes);
        if (QTest::currentDataTag() == QByteArray("32-bit"))
            QCOMPARE(pixmap.depth(), 32);
        QCOMPARE(SharedImage::createPlain(pixmap, QSize(5, 5)).bytesSize(), bytes);
    }

    void handleCountsReferences()
    {
        int deaths = 0;
        SharedImage a(new CountedData(&deaths));
        QCOMPARE(a.layoutSize(), QSize(3, 4));
        SharedImage b = a;
        QCOMPARE(a, b);
        b = a; // same data: no-op
        SharedImage moved(std::move(b));
        QVERIFY(b.isNull());
        QCOMPARE(moved, a);
        SharedImage other(new CountedData(&deaths));
        QVERIFY(other != a);
        other = a; // the old data loses its last reference
        QCOMPARE(deaths, 1);
        // moved still refers to the first data, so giving up these two handles must not delete it.
        a.clear();
        other.reset();
        QCOMPARE(deaths, 1);
        SharedImage swapped;
        swapped = std::move(moved);
        QVERIFY(moved.isNull());
        swapped = SharedImage();
        QCOMPARE(deaths, 2);
    }

    void weakMapEntriesFollowHandles()
    {
        auto map = SharedImageWeakMap<QString>::create();
        QPixmap pix(4, 4);
        QVERIFY(map->get("k").isNull());
        SharedImage first = map->insert("k", {pix, QSize(2, 2)});
        QCOMPARE(first.layoutSize(), QSize(2, 2));
        QCOMPARE(map->get("k"), first);

        // A second insert replaces the entry; the first's release leaves it.
        SharedImage second = map->insert("k", {pix, QSize(8, 8)});
        QCOMPARE(map->get("k"), second);
        first.reset();
        QCOMPARE(map->get("k"), second);
        second.reset();
        QVERIFY(map->get("k").isNull());
        QCOMPARE(map->size(), 0);

        // Images outliving their map are deleted without touching it.
        SharedImage survivor = map->insert("s", {pix, QSize(1, 1)});
        map.reset();
        QCOMPARE(survivor.layoutSize(), QSize(1, 1));
        survivor.reset();
    }

    // Gets racing the last release must never revive an image whose count
    // already reached zero (a use after free in the sanitizer build).
    void weakMapGetRacesRelease()
    {
        auto map = SharedImageWeakMap<int>::create();
        const ImageCreationData creation{QPixmap(2, 2), QSize(2, 2)};
        auto worker = [&] {
            for (int i = 0; i < 20000; ++i) {
                // i & 1 alternates between keys 0 and 1. img is released at the end of each pass,
                // so counts keep dropping to zero while the other thread may be looking up the
                // same key.
                SharedImage img = map->get(i & 1);
                if (img.isNull())
                    img = map->insert(i & 1, creation);
                // qFatal ends the process from either thread, whereas QCOMPARE would just return
                // from the lambda.
                if (img.layoutSize() != QSize(2, 2))
                    qFatal("handed out a dead image");
            }
        };
        std::unique_ptr<QThread> t1(QThread::create(worker));
        std::unique_ptr<QThread> t2(QThread::create(worker));
        t1->start();
        t2->start();
        QVERIFY(t1->wait(60000));
        QVERIFY(t2->wait(60000));
        QCOMPARE(map->size(), 0);
    }

    void sharedPointerWeakMap()
    {
        using VecTraits = Util::WeakMapAssocListTraits<int, Layout, QVector>;
        using StdTraits = Util::WeakMapAssocListTraits<int, Layout, std::vector>;
        exerciseSharedPointerMap<Util::SharedPointerWeakMap<VecTraits>>();
        if (QTest::currentTestFailed())
            return;
        exerciseSharedPointerMap<Util::SharedPointerWeakMap<StdTraits>>();
    }
};

MOX_TEST_MAIN(TestSharedImage)

} // namespace
} // namespace tst_sharedimage

#include "tst_sharedimage.moc"

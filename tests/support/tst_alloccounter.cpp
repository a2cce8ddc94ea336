/*
 * Checks that AllocCounter counts an allocation however it is made, and that it counts for the
 * thread that started it, between start() and stop(). The first test runs once per data row, and
 * the row's number picks the case of its switch that allocates. What a case needs beforehand is
 * set up ahead of start(), so the count comes from the case itself. Pointers pass through the
 * volatile g_sink, which makes each allocation observable.
 */
#include "support/AllocCounter.h"

#include <QtCore/QByteArray>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <cstdlib>
#include <memory>
#include <thread>

namespace tst_alloccounter {
namespace {

// Keeps the optimiser from pairing an allocation with its release and
// dropping both.
void* volatile g_sink = nullptr;

class TestAllocCounter : public QObject {
    Q_OBJECT

private slots:
    void countsEveryKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("malloc") << 0;
        QTest::newRow("realloc") << 1;
        QTest::newRow("calloc") << 2;
        QTest::newRow("new") << 3;
        QTest::newRow("QByteArray growth") << 4;
        QTest::newRow("aligned new") << 5;
    }

    void countsEveryKind()
    {
        QFETCH(int, kind);
        QVERIFY(AllocCounter::available());
        void* held = std::malloc(16);
        g_sink = held;
        QByteArray bytes(8, 'x');
        AllocCounter::start();
        switch (kind) {
        case 0:
            g_sink = std::malloc(64);
            std::free(g_sink);
            break;
        case 1:
            // The 16 bytes held were allocated before start(), so only this growth to 1 MiB can be
            // counted. realloc may move the block, so held takes the new address for the free()
            // after the switch.
            held = std::realloc(held, 1 << 20);
            g_sink = held;
            break;
        case 2:
            g_sink = std::calloc(4, 64);
            std::free(g_sink);
            break;
        case 3: {
            auto* p = new int[32];
            g_sink = p;
            delete[] p;
            break;
        }
        case 4:
            bytes.append(QByteArray(1 << 16, 'y'));
            break;
        case 5: {
            // An alignment of 256 is above what plain operator new guarantees, so this goes
            // through the aligned overload.
            struct alignas(256) Wide {
                char c[256];
            };
            auto* w = new Wide;
            g_sink = w;
            delete w;
            break;
        }
        }
        // Read before the check below, whose QString would allocate too. The check asks for at
        // least one, since a library call may allocate more than once.
        const int64_t n = AllocCounter::stop();
        std::free(held);
        QVERIFY2(n >= 1, qPrintable(QString::number(n)));
    }

    void countsOnlyTheCallingThreadAndOnlyWhileStarted()
    {
        AllocCounter::start();
        std::thread other([] {
            for (int i = 0; i < 10; ++i) {
                g_sink = std::malloc(32);
                std::free(g_sink);
            }
        });
        // Joined before stop(), so all ten allocations of the other thread fall inside the counted
        // span.
        other.join();
        const int64_t whileJoining = AllocCounter::stop();
        g_sink = std::malloc(32);
        std::free(g_sink);
        // An empty span has to give 0: neither the earlier count nor the malloc made between the
        // spans may carry over.
        AllocCounter::start();
        QCOMPARE(AllocCounter::stop(), int64_t(0));
        // Starting the thread may allocate here, but never the other thread's ten.
        QVERIFY2(whileJoining < 10, qPrintable(QString::number(whileJoining)));
    }
};

MOX_TEST_GUILESS_MAIN(TestAllocCounter)

} // namespace
} // namespace tst_alloccounter

#include "tst_alloccounter.moc"

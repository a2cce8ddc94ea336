/*
 * Checks that calls posted to an object run on its thread in posting order, and that captures are
 * released even if the call never runs. Later tests count Witness destructions for a deleted and a
 * null target.
 */
#include "core/MoxInvoke.h"

#include "support/TestMain.h"
#include <memory>
#include <QtCore/QThread>
#include <QtTest/QtTest>

namespace tst_invoke {
namespace {

// Counts its destructions in an int that must outlive it.
struct Witness {
    explicit Witness(int* d) : destroyed(d) {}
    ~Witness() { ++*destroyed; }
    int* destroyed;
};

class TestInvoke : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runsOnTargetThreadInOrder()
    {
        QThread thread;
        thread.start();
        QObject target;
        target.moveToThread(&thread);
        QVector<int> seen;
        QMutex m;
        QThread* ranOn = nullptr;
        // Captures i by value, as the loop moves on before the call runs.
        for (int i = 0; i < 3; ++i)
            Utils::invokeOnThread(&target, [&, i] {
                QMutexLocker l(&m);
                seen << i;
                ranOn = QThread::currentThread();
            });
        // Size and ranOn change under one lock, so size 3 means ranOn is set too.
        QTRY_COMPARE_WITH_TIMEOUT(([&] {
            QMutexLocker l(&m);
            return seen.size();
        }()),
            3, 5000);
        QCOMPARE(seen, (QVector<int>{0, 1, 2}));
        QCOMPARE(ranOn, &thread);
        thread.quit();
        thread.wait();
        target.moveToThread(QThread::currentThread());
    }
    void deletedTargetSkipsCallButFreesCaptures()
    {
        int destroyed = 0;
        bool called = false;
        auto* target = new QObject;
        auto w = std::make_shared<Witness>(&destroyed);
        Utils::invokeOnThread(target, [w, &called] { called = true; });
        w.reset();
        // Zero shows the pending call still holds the witness.
        QCOMPARE(destroyed, 0);
        delete target;
        QCoreApplication::processEvents();
        QVERIFY(!called);
        QCOMPARE(destroyed, 1);
    }
    void nullTargetFreesCaptures()
    {
        int destroyed = 0;
        bool called = false;
        auto w = std::make_shared<Witness>(&destroyed);
        // No event loop turn follows, so the captures must be freed at once.
        Utils::invokeOnThread(nullptr, [w, &called] { called = true; });
        w.reset();
        QVERIFY(!called);
        QCOMPARE(destroyed, 1);
    }
};

MOX_TEST_GUILESS_MAIN(TestInvoke)

} // namespace
} // namespace tst_invoke

#include "tst_invoke.moc"

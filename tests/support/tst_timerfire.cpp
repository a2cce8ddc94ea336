/*
 * Checks the helpers that run a timer's handler at once instead of waiting for its interval.
 * Ticker holds a QTimer and a QBasicTimer and counts the runs of each handler; the tests find or
 * fire one of them and compare the counts. Both intervals are a minute, so a timeout of their own
 * should not disturb the counts.
 */
#include "support/TimerFire.h"

#include "support/TestMain.h"
#include <QtCore/QBasicTimer>
#include <QtTest/QtTest>

namespace tst_timerfire {
namespace {

// A class with both kinds of timer, each counting its handler's runs.
class Ticker : public QObject {
public:
    Ticker()
    {
        named.setObjectName(QStringLiteral("namedTimer"));
        named.setInterval(60000);
        connect(&named, &QTimer::timeout, this, [this] { ++namedRuns; });
        named.start();
        basic.start(60000, this);
    }

    // The parent makes the timer a child that can be found by its object name. As a member it is
    // destroyed, and leaves the child list, before the QObject base deletes its children.
    QTimer named{this};
    QBasicTimer basic;
    int namedRuns = 0;
    int basicRuns = 0;
    int otherEvents = 0;

protected:
    // The basic timer's events arrive here and are told apart by id; an event with another id
    // lands in otherEvents, which the tests expect to stay 0.
    void timerEvent(QTimerEvent* e) override
    {
        if (e->timerId() == basic.timerId())
            ++basicRuns;
        else
            ++otherEvents;
    }
};

class TestTimerFire : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firesEachHandlerOnce()
    {
        Ticker t;
        QTimer* found = findTimer(&t, "namedTimer");
        QCOMPARE(found, &t.named);
        QCOMPARE(findTimer(&t, "noSuchTimer"), nullptr);

        fire(found);
        QCOMPARE(t.namedRuns, 1);
        QCOMPARE(t.basicRuns, 0);

        QVERIFY(fire(&t, t.basic.timerId()));
        QCOMPARE(t.basicRuns, 1);
        QCOMPARE(t.namedRuns, 1);
        QCOMPARE(t.otherEvents, 0);

        QCOMPARE(timerInterval(&t, t.basic.timerId()), 60000);
        QCOMPARE(timerInterval(&t, t.basic.timerId() + 1000), -1);

        // A stopped timer has no id and nothing is sent.
        t.basic.stop();
        QCOMPARE(timerInterval(&t, t.basic.timerId()), -1);
        QVERIFY(!fire(&t, t.basic.timerId()));
        QCOMPARE(t.basicRuns, 1);
        QCOMPARE(t.otherEvents, 0);
    }

    void singleShotTimerStopsAsItFires()
    {
        Ticker t;
        fire(&t.named);
        // A repeating timer stays active after firing. Once it is single shot, the same call must
        // also leave it stopped, as a real timeout would.
        QVERIFY(t.named.isActive());
        t.named.setSingleShot(true);
        fire(&t.named);
        QVERIFY(!t.named.isActive());
        QCOMPARE(t.namedRuns, 2);
    }
};

MOX_TEST_GUILESS_MAIN(TestTimerFire)

} // namespace
} // namespace tst_timerfire

#include "tst_timerfire.moc"

/*
 * Drives a connection status label through the global event object and reads back what it shows. A
 * status change puts up a text and an icon and starts a hide timer, which the tests fire by its id
 * instead of waiting. A connection problem takes the label over without a timer until the problems
 * are cleared. Every test function gets a new event object, and the labels are locals, so they are
 * gone before cleanup() deletes it.
 */
#include "support/TimerFire.h"

#include "core/MoxGlobalEvents.h"
#include "toolkit/MoxConnStatusLabel.h"
#include "toolkit/MoxGuiIcons.h"

#include "support/TestMain.h"
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>

namespace tst_connstatuslabel {
namespace {

// What a label shows at one moment: its text, and whether its icon label holds a pixmap.
struct Shown {
    QString text;
    bool icon;
};

Shown shown(const MoxConnStatusLabel& label)
{
    // Goes by the order of the children: the text label has to be found first and the icon label
    // second. A change in the order they are created in would swap them here.
    const QList<QLabel*> labels = label.findChildren<QLabel*>();
    return {labels.at(0)->text(), !labels.at(1)->pixmap(Qt::ReturnByValue).isNull()};
}

class TestConnStatusLabel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { MoxGuiIcons::initGlobalData(); }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }
    // Made before the test body, since the labels and the tests work through this global.
    void init() { g_globalEvents = new MoxGlobalEvents(nullptr); }
    void cleanup()
    {
        delete g_globalEvents;
        g_globalEvents = nullptr;
    }

    void statusShownThenCleared_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("disconnected") << 1 << "Disconnected";
        QTest::newRow("connecting") << 2 << QString::fromUtf8("Connecting\u2026");
        QTest::newRow("connected") << 3 << "Connected";
        QTest::newRow("reconnecting") << 4 << QString::fromUtf8("Reconnecting\u2026");
        QTest::newRow("disconnecting") << 5 << QString::fromUtf8("Disconnecting\u2026");
        // A value outside the named statuses is still taken as the displayed status, but brings
        // neither text nor icon.
        QTest::newRow("out of range") << 9 << QString();
    }
    void statusShownThenCleared()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        MoxConnStatusLabel label(nullptr);
        QCOMPARE(shown(label).text, QString());
        g_globalEvents->updateConnStatus(MoxGenericConnStatus(status));
        QCOMPARE(label.displayedStatus(), MoxGenericConnStatus(status));
        QCOMPARE(shown(label).text, text);
        QCOMPARE(shown(label).icon, !text.isEmpty());
        QVERIFY(label.hideTimerId()); // also for an empty text
        // Runs the hide handler now. It has to clear text and icon and also stop the timer, which
        // then shows as id 0.
        QVERIFY(fire(&label, label.hideTimerId()));
        QCOMPARE(shown(label).text, QString());
        QVERIFY(!shown(label).icon);
        QCOMPARE(label.hideTimerId(), 0);
    }

    void secondChangeRestartsTimer()
    {
        MoxConnStatusLabel label(nullptr);
        g_globalEvents->updateConnStatus(MoxGenericConnStatus::Connecting);
        const int first = label.hideTimerId();
        g_globalEvents->updateConnStatus(MoxGenericConnStatus::Connected);
        QVERIFY(label.hideTimerId());
        // Stands for a timeout of the first timer that arrives after the restart. The new timer
        // may have been given the same id, and then -1 is used, so the event never carries the
        // current id and must not clear the text.
        QTimerEvent stale(first == label.hideTimerId() ? -1 : first);
        QCoreApplication::sendEvent(&label, &stale);
        QCOMPARE(shown(label).text, QString("Connected"));
        QVERIFY(fire(&label, label.hideTimerId()));
        QCOMPARE(shown(label).text, QString());
    }

    void failureIsStickyUntilCleared()
    {
        MoxConnStatusLabel label(nullptr);
        g_globalEvents->updateConnStatus(MoxGenericConnStatus::Connected);
        g_globalEvents->addAccountConnectionProblem("socket error");
        QCOMPARE(shown(label).text, QString("Connection Failure"));
        QVERIFY(shown(label).icon);
        // The failure also has to stop the hide timer that Connected started, or the message would
        // vanish by itself.
        QCOMPARE(label.hideTimerId(), 0);
        QCOMPARE(label.cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(label.findChildren<QLabel*>().at(0)->foregroundRole(), QPalette::HighlightedText);

        // Status changes wait behind the failure.
        g_globalEvents->updateConnStatus(MoxGenericConnStatus::Disconnected);
        QCOMPARE(shown(label).text, QString("Connection Failure"));
        // The failure is not a status of its own, so this still gives the last one shown.
        // Disconnected takes its place only when the problems are cleared, and then starts its own
        // hide timer.
        QCOMPARE(label.displayedStatus(), MoxGenericConnStatus::Connected);

        // The failure paints its highlight.
        label.resize(label.sizeHint());
        // A highlight set on the label itself makes the expected pixel independent of the system's
        // colours.
        QPalette pal = label.palette();
        pal.setColor(QPalette::Highlight, QColor(0, 200, 0));
        label.setPalette(pal);
        const QImage img = label.grab().toImage();
        // Samples the second row from the bottom, where the highlight shows without text over it.
        QCOMPARE(img.pixelColor(img.width() / 2, img.height() - 2), QColor(0, 200, 0));

        g_globalEvents->clearAccountConnectionProblems();
        QCOMPARE(shown(label).text, QString("Disconnected"));
        QCOMPARE(label.displayedStatus(), MoxGenericConnStatus::Disconnected);
        QVERIFY(label.hideTimerId());
        QCOMPARE(label.cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(label.findChildren<QLabel*>().at(0)->foregroundRole(), QPalette::WindowText);
    }

    void createdDuringProblemShowsItAtOnce()
    {
        // The problem is reported before the label exists, so the label has to look at the current
        // state when it is made and cannot rely on an event.
        g_globalEvents->addAccountConnectionProblem("x");
        MoxConnStatusLabel during(nullptr);
        QCOMPARE(shown(during).text, QString("Connection Failure"));
        g_globalEvents->clearAccountConnectionProblems();
        g_globalEvents->updateConnStatus(MoxGenericConnStatus::Connected);
        // An ordinary status sent earlier is not caught up on: a label made after it starts empty.
        MoxConnStatusLabel after(nullptr);
        QCOMPARE(shown(after).text, QString());
    }

    void onlyLeftClickOnFailureNavigates()
    {
        MoxConnStatusLabel label(nullptr);
        label.resize(120, 20);
        // Opening a window stands for navigating. The label is itself a top-level widget, so the
        // count is taken after it is made.
        const int before = QApplication::topLevelWidgets().size();
        g_globalEvents->updateConnStatus(MoxGenericConnStatus::Connected);
        // The right button, but no failure is showing yet; the two clicks below have the failure
        // but use the wrong button.
        QTest::mouseClick(&label, Qt::LeftButton);
        g_globalEvents->addAccountConnectionProblem("x");
        QTest::mouseClick(&label, Qt::RightButton);
        QTest::mouseClick(&label, Qt::MiddleButton);
        // Gives work that a click may have queued its turn before the windows are counted.
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::topLevelWidgets().size(), before);
    }
};

MOX_TEST_MAIN(TestConnStatusLabel)

} // namespace
} // namespace tst_connstatuslabel

#include "tst_connstatuslabel.moc"

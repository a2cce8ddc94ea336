// The mixer widgets offscreen: the decibel slider's positions, labels and
// signals, lane ids and repaints, and the meters' painted pixels.
#include "support/AppTestMain.h"

#include "discord/call/MoxCallMix.h"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include "support/TestMain.h"
#include <cmath>

namespace tst_call_mix {
namespace {

using namespace MoxCallMixViewImpl;

namespace {

// Converts decibels to a linear amplitude, 20 dB per factor of ten: 0 dB gives 1.0, -36 dB gives
// about 0.01585 and -80 dB gives 0.0001.
float fromDb(double db)
{
    // The power is computed in double and rounded to float last, so the result can lie a hair
    // above or below the exact decibel value. Tests that sit on a threshold have to allow for
    // that.
    return float(std::pow(10.0, db / 20.0));
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    // Counting starts here, so paints still pending from showing the widget must be processed
    // before a counter is made. Qt drops the filter by itself when the counter is destroyed.
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        // Returning false passes the event on, so the watched widget still paints as usual.
        return false;
    }
};

// Delivers a lone double-click, without the press and release around it, straight to the widget.
// sendEvent returns after the handlers have run, so callers can check signals on the next line; it
// takes no ownership, which is why the event may live on the stack.
void doubleClick(QWidget* w)
{
    QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// One bar of a 2-level meter, 100 x 5, on white.
QImage meterBar(float level, const MeterColors& colors = defaultMeterColors)
{
    // Eleven rows hold two bars of 5 rows and the gap row between them.
    QImage img(100, 11, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    // Both channels get the same level, so a check on the upper bar holds for the lower one too.
    const float levels[2] = {level, level};
    paintVuMeterPair(&p, img.rect(), defaultMeterThresholds, colors, levels, 2);
    return img;
}

// Compares red, green and blue with a tolerance of 11 steps each and ignores alpha: 102 against
// 113 is near, 102 against 114 is not.
bool near(QRgb a, const QColor& b)
{
    return std::abs(qRed(a) - b.red()) < 12 && std::abs(qGreen(a) - b.green()) < 12
        && std::abs(qBlue(a) - b.blue()) < 12;
}

}

// Each slot builds its own widgets, so the tests share no state and can run singly. The class is
// declared in a source file, which is why the generated moc file is included at the end.
class TestCallMix : public QObject {
    Q_OBJECT
private slots:
    // The expected handle position is the value's decibels placed linearly on the range and scaled
    // to 0..32767. Unity on -36..24 is 36/60 of 32767, about 19660.2, so 19660.
    void sliderPositionsAndLabels_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<float>("low");
        QTest::addColumn<float>("high");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("label");
        QTest::newRow("unity on the gain range") << 1.0f << -36.0f << 24.0f << 19660 << "+0.0 dB";
        QTest::newRow("unity on the default range") << 1.0f << -60.0f << 0.0f << 32767 << "+0.0 dB";
        // 0.5 is about -6.02 dB, which lies 29.98 dB above the low end: 29.98/60 of 32767 gives
        // 16372.
        QTest::newRow("half") << 0.5f << -36.0f << 24.0f << 16372 << "-6.0 dB";
        // The handle stops at the left end while the label still shows the real value, as the
        // slider keeps what it was given.
        QTest::newRow("below the range clamps") << fromDb(-80) << -54.0f << 0.0f << 0 << "-80.0 dB";
        QTest::newRow("above the range clamps") << 4.0f << -54.0f << 0.0f << 32767 << "+12.0 dB";
        // The logarithm of zero is minus infinity. The position must still come out as 0, and the
        // label has its own text for it.
        QTest::newRow("silence") << 0.0f << -36.0f << 24.0f << 0 << "-inf dB";
    }
    void sliderPositionsAndLabels()
    {
        QFETCH(float, value);
        QFETCH(float, low);
        QFETCH(float, high);
        QFETCH(int, position);
        QFETCH(QString, label);
        MoxLogScaleDbSlider s(nullptr);
        // The spy is attached before the range and the value are set, so an emission from either
        // setter would be counted.
        QSignalSpy spy(&s, &MoxLogScaleDbSlider::valueChangedByGui);
        s.setDecibelRange(low, high);
        s.setLinearValue(value);
        QCOMPARE(s.slider()->value(), position);
        QCOMPARE(s.linearValue(), value); // stored unclamped
        QCOMPARE(s.valueText(), label);
        QCOMPARE(spy.count(), 0);
    }

    void sliderEmitsOnlyForTheUser()
    {
        MoxLogScaleDbSlider s(nullptr);
        QVERIFY(s.labelText().isEmpty());
        // One label exists from the start; the second one appears once a width and a text have
        // been set.
        QCOMPARE(s.findChildren<QLabel*>().size(), 1);
        s.setLabelWidth(40);
        s.setLabelText(QStringLiteral("Gain"));
        QCOMPARE(s.findChildren<QLabel*>().size(), 2);
        QCOMPARE(s.labelText(), QStringLiteral("Gain"));
        s.setDecibelRange(-36, 24);
        QSignalSpy spy(&s, &MoxLogScaleDbSlider::valueChangedByGui);
        // Keys move the handle without changing the value or emitting.
        s.slider()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        // The value was not set before, so this also pins the initial value at unity.
        // QAbstractSlider emits sliderMoved for a handle held down, which a triggered action does
        // not do.
        QCOMPARE(s.linearValue(), 1.0f);
        QCOMPARE(spy.count(), 0);
        // A drag to the left end is -36 dB.
        emit s.slider()->sliderMoved(0);
        QCOMPARE(spy.count(), 1);
        // The signal carries the linear gain, not decibels: about 0.01585 here. The small
        // tolerance covers the rounding between the two ways of computing it.
        QVERIFY(std::fabs(spy.at(0).at(0).toFloat() - fromDb(-36)) < 1e-6f);
        QCOMPARE(s.valueText(), QStringLiteral("-36.0 dB"));
        // A double-click on the inner slider resets to unity and counts as a user change, so it
        // emits. The handle goes back to 19660, the 0 dB position on -36..24.
        doubleClick(s.slider());
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toFloat(), 1.0f);
        QCOMPARE(s.slider()->value(), 19660);
    }

    void laneGainSignals()
    {
        MoxCallMixView view(nullptr);
        QSignalSpy moved(&view, &MoxCallMixView::laneGainMoved);
        const quint32 a = view.createLane();
        // Setting a gain from code must reach the lane's slider without being reported as a user
        // move, otherwise a gain loaded from storage would look like a new edit.
        view.setLaneGain(a, 0.5f);
        QCOMPARE(view.laneGain(a), 0.5f);
        QCOMPARE(view.lane(a)->gainSlider()->linearValue(), 0.5f);
        QCOMPARE(moved.count(), 0);
        doubleClick(view.lane(a)->gainSlider()->slider());
        QCOMPARE(moved.count(), 1);
        // The signal's arguments are the lane id and then the new linear gain.
        QCOMPARE(moved.at(0).at(0).toUInt(), a);
        QCOMPARE(moved.at(0).at(1).toFloat(), 1.0f);
        QCOMPARE(view.laneGain(a), 1.0f);
        // At 1.0 already: a second double-click moves nothing.
        doubleClick(view.lane(a)->gainSlider()->slider());
        QCOMPARE(moved.count(), 1);
    }

    // The gate's reset value is -36 dB and not the unity that the gain sliders return to. Setters
    // stay silent here as well; the user's actions emit once each.
    void ownGateDoubleClickRestoresMinus36()
    {
        MoxCallMyTrack track(nullptr);
        QSignalSpy gate(&track, &MoxCallMyTrack::gateThresholdChangedByGui);
        QSignalSpy gain(&track, &MoxCallMyTrack::inputGainChangedByGui);
        track.setGateThreshold(0.5f);
        QCOMPARE(track.gateSlider()->linearValue(), 0.5f);
        QCOMPARE(gate.count(), 0);
        doubleClick(track.gateSlider()->slider());
        QCOMPARE(gate.count(), 1);
        // An exact float comparison: 10^(-36/20) is 0.015848933, and the signal and the stored
        // threshold must both hold that very value.
        QCOMPARE(gate.at(0).at(0).toFloat(), 0.015848933f);
        QCOMPARE(track.gateThreshold(), 0.015848933f);
        QCOMPARE(track.gateSlider()->valueText(), QStringLiteral("-36.0 dB"));
        track.setInputGain(2.0f);
        QCOMPARE(gain.count(), 0);
        emit track.gainSlider()->slider()->sliderMoved(19660);
        QCOMPARE(gain.count(), 1);
    }

    void laneIdsAreNeverReused()
    {
        MoxCallMixView view(nullptr);
        // Ids count up from 0 in the order of creation.
        for (quint32 i = 0; i < 5; ++i)
            QCOMPARE(view.createLane(), i);
        view.deleteLane(3);
        view.deleteLane(99); // past the end: ignored
        QVERIFY(!view.lane(3));
        // Lane 3 is gone, yet the next id is 5 and not 3. An id kept by a caller can therefore not
        // come to mean another lane.
        QCOMPARE(view.createLane(), 5u);
        auto* layout = static_cast<QBoxLayout*>(view.layout());
        // Lanes 0, 1, 2, 4 and 5 remain. No events are processed in between, so the deleted lane
        // must leave the layout at once.
        QCOMPARE(layout->count(), 6); // five lanes and the stretch
        // The new lane goes in before the stretch, at index 4, which keeps the lanes packed
        // together.
        QCOMPARE(layout->itemAt(4)->widget(), view.lane(5));

        QSignalSpy menu(&view, &MoxCallMixView::laneContextMenuRequested);
        // Emitting the lane's own signal stands in for a right-click. The view adds the lane id,
        // maps the position to global coordinates and passes the lane widget along.
        emit view.lane(5)->customContextMenuRequested(QPoint(3, 4));
        QCOMPARE(menu.count(), 1);
        QCOMPARE(menu.at(0).at(0).toUInt(), 5u);
        QCOMPARE(menu.at(0).at(1).toPoint(), view.lane(5)->mapToGlobal(QPoint(3, 4)));
        QCOMPARE(menu.at(0).at(2).value<QWidget*>(), static_cast<QWidget*>(view.lane(5)));
    }

    void extraWidgetBelongsToTheLane()
    {
        MoxCallMixView view(nullptr);
        const quint32 id = view.createLane();
        // A QPointer turns null when its object is deleted, which makes the ownership visible to
        // the checks below.
        QPointer<QLabel> first = new QLabel;
        view.setLaneExtraWidget(id, first);
        view.setLaneExtraWidget(id, first); // the same: kept
        QVERIFY(first);
        QPointer<QLabel> second = new QLabel;
        view.setLaneExtraWidget(id, second);
        // Replacing the widget deletes the old one right away; no event loop runs before this
        // check.
        QVERIFY(!first);
        QWidget* taken = view.takeExtraWidget(id);
        QCOMPARE(taken, static_cast<QWidget*>(second.data()));
        // Taking the widget hands it to the caller without a parent, so the test has to delete it
        // itself. The lane is left with none, and a second take gives null.
        QVERIFY(!taken->parent());
        QVERIFY(!view.laneExtraWidget(id));
        QVERIFY(!view.takeExtraWidget(id));
        delete taken;
    }

    void equalLevelsRepaintOnce()
    {
        MoxCallMixView view(nullptr);
        const quint32 id = view.createLane();
        view.resize(200, 100);
        view.show();
        // The window has to be exposed and its first paints processed before the counter is
        // attached, or they would be counted too.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCoreApplication::processEvents();
        PaintCounter paints(view.lane(id)->meterStrip());
        const MoxCallMix::LaneMeterLevels levels{id, 0.5f, 0.25f};
        view.setMeterLevels(&levels, 1);
        // Events are processed after each call because Qt merges pending updates into one paint.
        // Without this, two repaints could pass for one.
        QCoreApplication::processEvents();
        view.setMeterLevels(&levels, 1);
        QCoreApplication::processEvents();
        QCOMPARE(paints.count, 1);
        // NaN is unequal to itself, so a comparison with the previous level does not stop the
        // repaint. Both calls paint, which takes the count from 1 to 3.
        const MoxCallMix::LaneMeterLevels nan{id, std::nanf(""), 0.25f};
        view.setMeterLevels(&nan, 1);
        QCoreApplication::processEvents();
        view.setMeterLevels(&nan, 1);
        QCoreApplication::processEvents();
        QCOMPARE(paints.count, 3);
    }

    void meterPixels()
    {
        const QColor blue = defaultMeterColors.c[1];
        const QColor green = defaultMeterColors.c[2];
        const QColor yellow = defaultMeterColors.c[3];
        const QColor red = defaultMeterColors.c[4];
        // p1 = 36/54 of 100 = 67, p2 = 48/54 of 100 = 89.
        const QImage top = meterBar(2.0f);
        // A level of 2.0 is about +6 dB, past the top of the scale, so the whole bar is lit. Even
        // then the last segment is yellow, and red must not appear in it.
        for (int x = 0; x < 100; ++x) {
            const QRgb px = top.pixel(x, 2);
            QVERIFY2(!near(px, red), qPrintable(QString::number(x)));
            const QColor& want = x < 67 ? blue : x < 89 ? green : yellow;
            if (x != 99) // the dimming layer starts at the last coloured column
                QVERIFY2(near(px, want), qPrintable(QString::number(x)));
        }
        // The bars are 5 high with a gap row between.
        QVERIFY(near(top.pixel(10, 4), blue));
        // The gap row keeps the exact white of the background, so neither the bars nor the dimming
        // layer may touch it.
        QCOMPARE(top.pixel(10, 5), qRgb(255, 255, 255));
        QVERIFY(near(top.pixel(10, 6), blue));

        // At the start of the scale (the float just at or above -54 dB):
        // nothing but the dimming layer.
        float start = fromDb(-54);
        // Rounding can leave the float just under -54 dB, where the marker would be drawn instead.
        // Stepping up one float at a time finds the first value that is on the scale.
        while (20 * std::log10(start) < -54)
            start = std::nextafter(start, 1.0f);
        const QImage atStart = meterBar(start);
        // This pixel becomes the reference for unlit columns in the checks that follow.
        const QRgb dimmed = atStart.pixel(50, 2);
        QVERIFY(dimmed != qRgb(255, 255, 255));
        // The dimmed background must differ from white by more than the tolerance of near().
        QVERIFY(near(dimmed, QColor(Qt::white)) == false);
        for (int x = 0; x < 100; ++x)
            QCOMPARE(atStart.pixel(x, 2), dimmed);
        // Below it: the 6-pixel marker.
        const QImage below = meterBar(fromDb(-60));
        // Columns 0 to 4 show plain marker colour. The sixth column lies under the dimming layer
        // as well, so it matches neither plain blue nor the plain dimmed background.
        for (int x = 0; x < 5; ++x)
            QVERIFY(near(below.pixel(x, 2), blue));
        QVERIFY(below.pixel(5, 2) != dimmed); // under the dimming layer's first column
        QCOMPARE(below.pixel(6, 2), dimmed);
        // Silence and NaN draw no colour.
        QCOMPARE(meterBar(0.0f).pixel(0, 2), dimmed);
        QCOMPARE(meterBar(std::nanf("")).pixel(0, 2), dimmed);
        // -12 dB ends in the green segment: L = 42/54 of 100 = 78.
        const QImage mid = meterBar(fromDb(-12));
        // The columns next to the segment border at 67 are checked exactly, while the end at 78 is
        // checked from 76 and 79, clear of the column where colour and dimming overlap.
        QVERIFY(near(mid.pixel(66, 2), blue));
        QVERIFY(near(mid.pixel(67, 2), green));
        QVERIFY(near(mid.pixel(76, 2), green));
        QCOMPARE(mid.pixel(79, 2), dimmed);
        // Disabled colours are grey throughout.
        QVERIFY(near(meterBar(2.0f, disabledMeterColors).pixel(95, 2), QColor(102, 102, 102)));
    }

    // The own track: grey meter for hints 1 and 2, the gate marker and slider
    // only in voice activity.
    void ownTrackMeterAndGate()
    {
        MoxCallMyTrack track(nullptr);
        track.resize(216, track.sizeHint().height());
        track.show();
        QVERIFY(QTest::qWaitForWindowExposed(&track));
        track.setVULevels(0.5f, 0.5f);
        QWidget* meter = track.meterStrip();
        QCOMPARE(meter->height(), 25);
        const int w = meter->width();
        // -36 dB on -54..0: a third of the width.
        const int x = qRound(18.0 / 54 * w);
        // grab() renders the widget on the spot, so the new levels show without waiting for a
        // paint event.
        QImage img = meter->grab().toImage();
        // The gate marker at -36 dB: 18/54 of the meter's width from the left.
        QCOMPARE(img.pixelColor(x, 5), QColor(238, 238, 238));
        QVERIFY(near(img.pixel(2, 2), defaultMeterColors.c[1]));
        QCOMPARE(track.gainSlider()->valueText(), QStringLiteral("+0.0 dB"));
        QCOMPARE(track.gateSlider()->valueText(), QStringLiteral("-36.0 dB"));
        QVERIFY(track.gateSlider()->isVisible());

        // Both hints must turn the lit part grey; the levels set above stay in force.
        for (quint32 hint : {1u, 2u}) {
            track.setMicActivityHint(hint);
            img = meter->grab().toImage();
            QVERIFY(near(img.pixel(2, 2), QColor(102, 102, 102)));
        }
        // With this mode hint the gate slider is hidden and its marker must vanish from the same
        // column. Setting the hint back to 0 brings the slider back.
        track.setMicInputModeHint(1);
        QVERIFY(!track.gateSlider()->isVisible());
        img = meter->grab().toImage();
        QVERIFY(img.pixelColor(x, 5) != QColor(238, 238, 238));
        track.setMicInputModeHint(0);
        QVERIFY(track.gateSlider()->isVisible());
    }
};

// The widgets need a running application object, so the test object is run through a helper that
// takes its type.
MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    return runTestInApplication<TestCallMix>(argc, argv);
}

} // namespace
} // namespace tst_call_mix

#include "tst_call_mix.moc"

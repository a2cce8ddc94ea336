// One scroll step of 15 pixels in the notifications tab (the scroll, the
// visible set and painting the exposed band) over 100 and over 10,000
// single-line notifications, in the middle of the list, and one relayout
// after a single addition at 10,000. The step at 10,000 may cost at most
// twice the step at 100.
#include "shell/MoxNotifsView.h"
#include "shell/MoxTextNotif.h"
#include "support/TestFont.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include "bench_main.h"

#include <memory>

namespace bench_notifs {
namespace {

namespace {

// The scroll distance, the height of the exposed strip and the height of the image it is painted
// into must agree, so all three use this.
constexpr int Step = 15;

// Process-wide state the views need. The destructor takes the global data down in the reverse
// order of its creation.
struct Setup {
    Setup()
    {
        TestFont::install();
        TestFont::useAsApplicationFont(13);
        MoxGuiIcons::initGlobalData();
        MoxNotif::createGlobalData();
    }
    ~Setup()
    {
        MoxNotif::destroyGlobalData();
        MoxGuiIcons::deinitGlobalData();
    }
};

Setup* g_setup = nullptr;

// n listed notifications and a shown tab over them.
struct List {
    // Parent of the notifications, so it frees them. It is declared before the view and therefore
    // outlives it.
    QObject owner;
    std::unique_ptr<MoxNotifsView> view;

    explicit List(int n)
    {
        for (int i = 0; i < n; ++i) {
            auto* notif = new MoxTextNotif(&owner);
            notif->setText(QStringLiteral("Notification number %1").arg(i + 1));
            notif->setEnabled(true);
        }
        view = std::make_unique<MoxNotifsView>();
        view->resize(400, 300);
        view->show();
        // Handles the pending show and layout events now, so that callers read a settled scroll
        // range and the first timed step does not pay for them.
        QCoreApplication::processEvents();
    }
    ~List() { view.reset(); }

    QWidget* viewport() const { return view->scrollArea()->viewport(); }
    QScrollBar* bar() const { return view->scrollArea()->verticalScrollBar(); }
};

void BM_ScrollStep(benchmark::State& state)
{
    const int n = int(state.range(0));
    List list(n);
    QScrollBar* bar = list.bar();
    // Starting midway leaves room both ways; at either end the bar would clamp the value and a
    // step would move nothing.
    bar->setValue(bar->maximum() / 2);
    const int w = list.viewport()->width();
    const int h = list.viewport()->height();
    QImage band(w, Step, QImage::Format_ARGB32_Premultiplied);
    bool down = true;
    for (auto _ : state) {
        // Steps alternate, so the position never drifts to an end however many iterations run:
        // 5000, 5015, 5000.
        bar->setValue(bar->value() + (down ? Step : -Step));
        // Scrolling down uncovers the bottom strip, scrolling up the top one. With h = 300, a step
        // down exposes rows 285 to 299.
        const QRect exposed = down ? QRect(0, h - Step, w, Step) : QRect(0, 0, w, Step);
        list.viewport()->render(&band, QPoint(), QRegion(exposed));
        down = !down;
    }
    if (list.view->visibleTuples().isEmpty() || bar->maximum() <= 0)
        state.SkipWithError("the list shows nothing to scroll");
}
BENCHMARK(BM_ScrollStep)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_RelayoutAfterAddition(benchmark::State& state)
{
    List list(int(state.range(0)));
    MoxTextNotif extra;
    extra.setText(QStringLiteral("One more"));
    QTimer* timer = list.view->findChild<QTimer*>(QStringLiteral("notifsRelayout"));
    if (!timer) {
        state.SkipWithError("no relayout timer");
        return;
    }
    for (auto _ : state) {
        extra.setEnabled(true);
        // Emits the timer's signal directly, so the relayout runs inside the timed part without
        // waiting for the interval.
        QMetaObject::invokeMethod(timer, "timeout");
        state.PauseTiming();
        extra.setEnabled(false);
        // No event loop runs between iterations, so objects handed to deleteLater() would pile up
        // without this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RelayoutAfterAddition)->Arg(10000)->Unit(benchmark::kMicrosecond);

class RatioReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        // These names join the function and its Arg value, so they must follow any change to the
        // registration. Medians of 10 and 15 print 1.50x; the goal is only printed, not enforced.
        const double small = medianRealTime("BM_ScrollStep/100");
        const double big = medianRealTime("BM_ScrollStep/10000");
        if (small > 0 && big > 0)
            std::printf("a scroll step over 10,000 notifications costs %.2fx the step over 100 (goal: at most 2x)\n",
                big / small);
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithSetup<QApplication, Setup, RatioReporter>(argc, argv, g_setup);
}

} // namespace
} // namespace bench_notifs

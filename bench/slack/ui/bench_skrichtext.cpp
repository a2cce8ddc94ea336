// Slack rich text over 1,000 typical messages at width 600, side by side:
// - the first layout after setParams (parse, observers, emoji requests);
// - a relayout after setMaxWidth(601);
// - a relayout after a mentioned user's name changed;
// - a sweep of widths from 200 to 1,200.
// Goals: the name relayout costs at most 0.7x the first layout and makes no
// new text layouts; the width relayout costs at most 0.8x the first.
#include "support/MiniTwemojiDb.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"

#include "slack/ui/SkText.h"
#include "slack/ui/SkTextImpl.h"

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include "bench_main.h"

#include <memory>
#include <set>
#include <vector>

namespace bench_skrichtext {
namespace {

namespace {

// The smoke run lays out fewer (MOX_BENCH_SK_RICHTEXT_MESSAGES).
int messageCount()
{
    // Text that is no integer, such as "abc", leaves ok false and gives 1000, as does "-5"; "50"
    // gives 50.
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("MOX_BENCH_SK_RICHTEXT_MESSAGES", &ok);
    return ok && n > 0 ? n : 1000;
}

// Cycles through the four forms with i as the number in the text: 7 takes the last form and reads
// "deployed 7 to staging". The same i gives the same text each time. The first and last forms
// mention U2, which BM_NameRelayout depends on.
QString typicalMessage(int i)
{
    static const char* const forms[] = {
        "Thanks <@U2>, the build on <#C1> is green again :smile: and the fix is in <https://ci.example.com/job/%1|job %1>.",
        "I went through the logs this morning; the flaky step waits on a lock. Run `make check %1` before merging.",
        "<@U3> can you look at <https://example.com/issues/%1> when you have a minute? It blocks the release.",
        "Short one: deployed %1 to staging :smile: :wave: ping <@U2> if anything looks off.",
    };
    return QString::fromLatin1(forms[i % 4]).arg(i);
}

struct Setup {
    QTemporaryDir dir;
    SkTestWorld tw;
    SkWorld world = 0;
    Sk::RichTextStyle style;
    std::vector<std::unique_ptr<Sk::RichText>> texts;
    // Goes on counting across runs, so no run repeats a name that an earlier one has already
    // given.
    int nameChanges = 0;
    bool ok = false;

    Setup()
    {
        TestFont::useAsApplicationFont(13);
        const QString path = dir.filePath(QStringLiteral("twemoji.moxdb"));
        MiniTwemojiDb::makeDb(path,
            {{1, MiniTwemojiDb::codepoints({0x1F604}), {"smile"}, 0},
                {2, MiniTwemojiDb::codepoints({0x1F44B}), {"wave"}, 0}});
        g_twemojiImages = new MoxTwemojiImages(path);
        world = tw.startWithWorld(SkTestWorld::fixtureHello());
        if (!world || !g_twemojiImages->hasDb())
            return;
        for (const QByteArray& e : SkTestWorld::fixtureUserEvents())
            tw.feed(world, e);
        style = Sk::RichTextStyle::create(TestFont::font(13), TestFont::font(12));
        // The number of texts is settled here; renew replaces objects in their slots, so an index
        // keeps meaning the same message.
        for (int i = 0, n = messageCount(); i < n; ++i)
            texts.emplace_back(new Sk::RichText);
        ok = true;
    }
    ~Setup()
    {
        // The texts must go before the emoji images they may use; left to member destruction they
        // would go after them.
        texts.clear();
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
    }

    // Fresh objects, so nothing shaped before is there to reuse.
    void renew()
    {
        for (auto& rt : texts)
            rt.reset(new Sk::RichText);
    }
    // Builds the message strings again on each call. The benchmarks call it before their loop or
    // with the timer paused, so that work is not measured.
    void setAll(int width)
    {
        for (int i = 0; i < int(texts.size()); ++i) {
            Sk::RichText& rt = *texts[size_t(i)];
            rt.setStyle(style);
            rt.setParams(Sk::RichTextParams{world, typicalMessage(i), Sk::RichTextParams::BigEmoji});
            rt.setMaxWidth(width);
        }
    }
    void layOutAll()
    {
        for (auto& rt : texts)
            rt->runLayout();
    }
    // Renames U2, which half of the messages mention.
    void renameUser()
    {
        // The first call gives "Bob 1" with updated 2, the second "Bob 2" with updated 3: both the
        // name and the stamp differ from those of the call before.
        const QByteArray name = "Bob " + QByteArray::number(++nameChanges);
        tw.feed(world,
            R"({"type":"user_change","user":{"id":"U2","team_id":"T1","name":"bob","updated":)"
                + QByteArray::number(nameChanges + 1) + R"(,"profile":{"display_name":")" + name
                + R"(","real_name":"Bob Babbage"}}})");
        // Comes after the feed, so that whoever is told of the change finds the new name.
        SkTestWorld::userRecordChanged(world, SkId::pack(QStringLiteral("U2")));
    }
};

Setup* g_setup = nullptr;

void BM_FirstLayout(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the Slack world failed"))
        return;
    for (auto _ : state) {
        // Leaves making the objects and the setters out of the time; what runLayout does on a
        // fresh text is all that counts.
        state.PauseTiming();
        g_setup->renew();
        g_setup->setAll(600);
        state.ResumeTiming();
        g_setup->layOutAll();
    }
}

void BM_WidthRelayout(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the Slack world failed"))
        return;
    // There is no renew here: the texts may come from an earlier benchmark, and this brings them
    // to a finished layout at 600 before the first change.
    g_setup->setAll(600);
    g_setup->layOutAll();
    int width = 600;
    for (auto _ : state) {
        state.PauseTiming();
        // Starts with 601 and then alternates, so no iteration repeats the width of the one
        // before.
        width = width == 600 ? 601 : 600;
        for (auto& rt : g_setup->texts)
            rt->setMaxWidth(width);
        state.ResumeTiming();
        g_setup->layOutAll();
    }
}

void BM_NameRelayout(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the Slack world failed"))
        return;
    g_setup->setAll(600);
    g_setup->layOutAll();
    int64_t relaidOut = 0;
    int64_t newLayouts = 0;
    // One set per text, so a layout counts as kept only if the same text held it before the
    // rename.
    std::vector<std::set<const QTextLayout*>> before(g_setup->texts.size());
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < before.size(); ++i) {
            // Taken anew in each iteration, so a layout is compared with the state just before
            // this rename and not with an older one.
            before[i].clear();
            for (const auto& l : g_setup->texts[i]->impl()->layouts)
                before[i].insert(l.get());
        }
        g_setup->renameUser();
        // Must be read between the rename and the layout, which leaves the texts clean again. Of
        // 1,000 messages 500 mention U2.
        for (const auto& rt : g_setup->texts)
            relaidOut += rt->isLayoutDirty() ? 1 : 0;
        state.ResumeTiming();
        g_setup->layOutAll();
        state.PauseTiming();
        for (size_t i = 0; i < before.size(); ++i) {
            // Compares addresses: a layout object that was not there before the rename counts as
            // new, one that was kept adds nothing.
            for (const auto& l : g_setup->texts[i]->impl()->layouts)
                newLayouts += before[i].count(l.get()) ? 0 : 1;
        }
        // The timer has to run again before the iteration ends, because the benchmark loop stops
        // it itself at the end.
        state.ResumeTiming();
    }
    // Without a dirty text the loop would have timed clean layouts and reported a very good but
    // meaningless figure.
    if (relaidOut == 0)
        state.SkipWithError("the name change dirtied no rich text");
    // Averaged over the iterations: 10 iterations with 500 dirty texts each report 500.
    // new_layouts stays a plain total, so a single new layout in a long run still shows.
    state.counters["relaid_out"] = benchmark::Counter(double(relaidOut), benchmark::Counter::kAvgIterations);
    state.counters["new_layouts"] = benchmark::Counter(double(newLayouts));
}

void BM_WidthSweep(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the Slack world failed"))
        return;
    g_setup->setAll(200);
    g_setup->layOutAll();
    for (auto _ : state) {
        // Eleven widths, so 1,000 texts make 11,000 calls of runLayout per iteration, with
        // setMaxWidth timed as well. The first iteration starts at the width already laid out;
        // later ones jump from 1200 back to 200.
        for (int width = 200; width <= 1200; width += 100) {
            for (auto& rt : g_setup->texts) {
                rt->setMaxWidth(width);
                rt->runLayout();
            }
        }
    }
}

// Finalize finds the first three by these names; the sweep has no goal and is only reported.
BENCHMARK(BM_FirstLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WidthRelayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameRelayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WidthSweep)->Unit(benchmark::kMillisecond);

class GoalReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        const double first = medianRealTime("BM_FirstLayout");
        const double width = medianRealTime("BM_WidthRelayout");
        const double name = medianRealTime("BM_NameRelayout");
        if (first > 0 && width > 0)
            std::printf("width relayout costs %.2fx the first layout (goal: at most 0.8x)\n", width / first);
        // The time and the counter are printed together, since the goal needs both: a ratio of
        // 0.65 with 3 new layouts misses it. This only prints and does not fail the run.
        if (first > 0 && name > 0)
            std::printf("name relayout costs %.2fx the first layout (goal: at most 0.7x) with %.0f new layouts "
                        "(goal: 0)\n",
                name / first, medianCounter("BM_NameRelayout", "new_layouts"));
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    moxSettledAllocator();
    return moxBenchmarkMainWithSetup<QApplication, Setup, GoalReporter>(argc, argv, g_setup);
}

} // namespace
} // namespace bench_skrichtext

// Slack message views over 1,000 mixed messages (text, files, Block Kit,
// attachments, reactions) at width 600, side by side:
// - the first layout;
// - a relayout after setting the same data again, as the log does each pass;
// - a relayout after a width change to 599;
// - a layout of clean views;
// - painting the 30 views of one screen;
// - 10,000 hit tests.
// Goals: the relayout with unchanged data within 0.2x the first layout and
// making no new part; the clean layout within 0.01x.
#include "support/MiniTwemojiDb.h"
#include "support/SkMsgParts.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"

#include "slack/ui/SkMsgView.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include "bench_main.h"

#include <memory>
#include <vector>

namespace bench_skmsgview {
namespace {

namespace {

// The smoke run lays out fewer (MOX_BENCH_SK_MSGVIEW_MESSAGES).
int messageCount()
{
    // ok stays false when the variable is unset or is no integer. Both cases, like zero and
    // negative values, give 1000, so the data is never empty and BM_HitTests can take a remainder
    // by the number of views.
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("MOX_BENCH_SK_MSGVIEW_MESSAGES", &ok);
    return ok && n > 0 ? n : 1000;
}

// The data of one message; built once, given again on every pass.
struct MsgData {
    // Set for every message, while the vectors below stay empty where messageData leaves that kind
    // out.
    QString text;
    QVector<Sk::FileInfo> files;
    QVector<Sk::TopBup> bups;
    QVector<Sk::AttachInfo> attaches;
    QVector<Sk::EmojiRxn> rxns;
};

// The remainders of i choose the optional parts, so the mix of kinds repeats every 60 messages: 0
// gets a file and reactions, 1 only blocks, 2 an attachment and reactions, 57 a file, blocks and
// an attachment. Blocks and reactions never meet, since i % 4 == 1 makes i odd.
MsgData messageData(int i)
{
    MsgData m;
    const QByteArray n = QByteArray::number(i);
    // One arg call fills both places, because QString::arg replaces every occurrence of the
    // lowest-numbered marker.
    m.text =
        QStringLiteral("Thanks <@U2>, build %1 on <#C1> is green :smile: see <https://ci.example.com/%1|job>.").arg(i);
    if (i % 3 == 0) {
        const SkJs::Doc doc = SkJs::parseCopy(
            "{\"id\":\"F" + n + "\",\"name\":\"report-" + n + ".txt\",\"title\":\"Report\"}");
        m.files.append(Sk::FileInfo::makeFromJs(doc.rootObj()));
    }
    if (i % 4 == 1) {
        // The section's block_id carries the message number; d, a and c are the same in each
        // message that has blocks, so ids differ within a message but not across the data.
        m.bups = skBupsOfJson("[{\"type\":\"section\",\"block_id\":\"s" + n
            + "\",\"text\":{\"type\":\"mrkdwn\",\"text\":\"*Deploy " + n
            + "* is waiting for approval\"},\"accessory\":{\"type\":\"button\",\"action_id\":\"open\",\"text\":{\"type\":"
              "\"plain_text\",\"text\":\"Open\"}}},{\"type\":\"divider\",\"block_id\":\"d\"},{\"type\":\"actions\","
              "\"block_id\":\"a\",\"elements\":[{\"type\":\"button\",\"action_id\":\"ok\",\"style\":\"primary\",\"text\":"
              "{\"type\":\"plain_text\",\"text\":\"Approve\"}},{\"type\":\"button\",\"action_id\":\"no\",\"style\":\"danger\","
              "\"text\":{\"type\":\"plain_text\",\"text\":\"Reject\"}},{\"type\":\"static_select\",\"action_id\":\"env\","
              "\"placeholder\":{\"type\":\"plain_text\",\"text\":\"Environment\"},\"options\":[]}]},{\"type\":\"context\","
              "\"block_id\":\"c\",\"elements\":[{\"type\":\"mrkdwn\",\"text\":\"Requested by <@U2>\"}]}]");
    }
    if (i % 5 == 2) {
        const QByteArray json = "{\"id\":1,\"color\":\"36a64f\",\"title\":\"Alert " + n
            + "\",\"text\":\"CPU above 90% on host-" + n
            + "\",\"footer\":\"monitor\",\"fields\":[{\"title\":\"Host\",\"value\":\"h" + n + "\",\"short\":true}]}";
        const SkJs::Doc doc = SkJs::parseCopy(json);
        // The hash is taken from the same parsed root, here during setup, so no timed pass pays
        // for it.
        m.attaches.append(Sk::AttachInfo::makeFromJs(doc.rootObj(), SkJs::hashVal32(doc.root())));
    }
    // A QChar holds 16 bits, so each emoji is written as a surrogate pair: D83D DE04 is U+1F604
    // and D83D DC4B is U+1F44B, the code points Setup puts in the emoji database. The number given
    // for smile runs from 1 to 7; message 8 gets 1 + 8 % 7 = 2.
    if (i % 2 == 0)
        m.rxns = {Sk::EmojiRxn(QStringLiteral("smile"), QString(QChar(0xD83D)) + QChar(0xDE04), {}, 1 + i % 7, false),
            Sk::EmojiRxn(QStringLiteral("wave"), QString(QChar(0xD83D)) + QChar(0xDC4B), {}, 2, false)};
    return m;
}

// One instance serves all benchmarks. The constructor fills data but leaves views empty, so a
// benchmark calls renew, then setAll, then layOutAll. ok turns true only when the constructor gets
// to its end.
struct Setup {
    QTemporaryDir dir;
    SkTestWorld tw;
    SkWorld world = 0;
    Sk::MsgViewStyle style;
    std::vector<MsgData> data;
    std::vector<std::unique_ptr<Sk::MsgView>> views;
    bool ok = false;

    Setup()
    {
        TestFont::useAsApplicationFont(13);
        const QString path = dir.filePath(QStringLiteral("twemoji.moxdb"));
        MiniTwemojiDb::makeDb(path,
            {{1, MiniTwemojiDb::codepoints({0x1F604}), {"smile"}, 0},
                {2, MiniTwemojiDb::codepoints({0x1F44B}), {"wave"}, 0}});
        // Made before the world starts. An early return below still leaves a constructed Setup, so
        // the destructor deletes it in that case too.
        g_twemojiImages = new MoxTwemojiImages(path);
        world = tw.startWithWorld(SkTestWorld::fixtureHello());
        if (!world || !g_twemojiImages->hasDb())
            return;
        // Fed before any view exists, so the user records do not change under a running benchmark.
        for (const QByteArray& e : SkTestWorld::fixtureUserEvents())
            tw.feed(world, e);
        style = Sk::MsgViewStyle::create(TestFont::font(13), TestFont::font(12), QPalette(), 0);
        for (int i = 0, n = messageCount(); i < n; ++i)
            data.push_back(messageData(i));
        ok = true;
    }
    ~Setup()
    {
        // Members are destroyed only after this body, so without the clear the views would still
        // be alive when the global emoji images are deleted.
        views.clear();
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
    }

    // Drops every view and makes one empty view per message, so nothing laid out by an earlier
    // benchmark is left to reuse.
    void renew()
    {
        views.clear();
        for (size_t i = 0; i < data.size(); ++i)
            views.emplace_back(new Sk::MsgView);
    }
    // What the log does for each visible message on a pass.
    void setAll(int width)
    {
        // Indexes views by the position in data, so renew must have run before. The setters get
        // the same stored values on every call; only the width can differ.
        for (size_t i = 0; i < data.size(); ++i) {
            Sk::MsgView& v = *views[i];
            const MsgData& m = data[i];
            v.setStyle(style);
            v.setWorld(world);
            v.setMsgText(m.text);
            v.setFiles(m.files);
            v.setBups(m.bups);
            v.setAttaches(m.attaches);
            v.setEmojiRxns(m.rxns);
            v.setMaxWidth(width);
        }
    }
    void layOutAll()
    {
        for (auto& v : views)
            v->runLayout();
    }
    // The parts each view holds now, to tell whether a pass made new ones.
    std::vector<const void*> parts() const
    {
        // The addresses serve only for comparison. Each view adds its blocks, reactions,
        // attachments and files in this fixed order, so two lists taken from the same data can be
        // compared index by index.
        std::vector<const void*> out;
        for (const auto& v : views) {
            out.push_back(v->bupsView());
            out.push_back(v->rxnsView());
            for (int i = 0; i < v->attachCount(); ++i)
                out.push_back(&v->attachView(i));
            for (int i = 0; i < v->fileCount(); ++i)
                out.push_back(&v->fileView(i));
        }
        return out;
    }
};

Setup* g_setup = nullptr;

void BM_FirstLayout(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the Slack world failed"))
        return;
    for (auto _ : state) {
        // Making the views and giving them their data stays out of the time; only runLayout is
        // measured.
        state.PauseTiming();
        g_setup->renew();
        g_setup->setAll(600);
        state.ResumeTiming();
        g_setup->layOutAll();
    }
}

void BM_SameDataRelayout(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the Slack world failed"))
        return;
    g_setup->renew();
    g_setup->setAll(600);
    g_setup->layOutAll();
    // Taken after a full layout, so parts made by the setters and parts made by the layout are
    // both in the list.
    const std::vector<const void*> before = g_setup->parts();
    for (auto _ : state) {
        // Unlike in BM_FirstLayout the setters are timed here, because finding out that the data
        // is unchanged is part of what a pass costs.
        g_setup->setAll(600);
        g_setup->layOutAll();
    }
    const std::vector<const void*> after = g_setup->parts();
    // Lists of different length start at the old length, so the result cannot be zero even if the
    // common part matches. With 10 parts before and 12 after it starts at 10 and can reach 20:
    // then it tells that something changed, not how much.
    size_t changed = before.size() == after.size() ? 0 : before.size();
    for (size_t i = 0; i < before.size() && i < after.size(); ++i)
        changed += before[i] == after[i] ? 0 : 1;
    state.counters["new_parts"] = benchmark::Counter(double(changed));
    // Marks the run as failed although its iterations are done, so a fast time cannot hide rebuilt
    // parts.
    if (changed)
        state.SkipWithError("setting the same data again made new parts");
}

void BM_WidthRelayout(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the Slack world failed"))
        return;
    g_setup->renew();
    g_setup->setAll(600);
    g_setup->layOutAll();
    int width = 600;
    for (auto _ : state) {
        state.PauseTiming();
        // Alternates 599, 600, 599 and so on, so each iteration brings a real change of width;
        // giving the same width again could leave the views clean.
        width = width == 600 ? 599 : 600;
        for (auto& v : g_setup->views)
            v->setMaxWidth(width);
        state.ResumeTiming();
        g_setup->layOutAll();
    }
}

void BM_CleanLayout(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the Slack world failed"))
        return;
    g_setup->renew();
    g_setup->setAll(600);
    g_setup->layOutAll();
    // Nothing is set between iterations, so this times the call on views that are already laid
    // out.
    for (auto _ : state)
        g_setup->layOutAll();
}

void BM_PaintScreen(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the Slack world failed"))
        return;
    g_setup->renew();
    g_setup->setAll(600);
    g_setup->layOutAll();
    // 620 is the layout width of 600 with 10 px on either side, matching the x of 10 below.
    QImage img(620, 900, QImage::Format_ARGB32_Premultiplied);
    // A small message count may give fewer than 30 views.
    const int n = qMin(30, int(g_setup->views.size()));
    for (auto _ : state) {
        QPainter p(&img);
        int y = 0;
        for (int i = 0; i < n; ++i) {
            Sk::MsgView& v = *g_setup->views[size_t(i)];
            // The views are stacked by their laid-out heights. Once y passes 900 the remaining
            // views are still asked to paint, with the image's rectangle to tell them what shows.
            v.paint(&p, QPoint(10, y), img.rect());
            y += v.size().height();
        }
    }
}

void BM_HitTests(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the Slack world failed"))
        return;
    g_setup->renew();
    g_setup->setAll(600);
    g_setup->layOutAll();
    int found = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            // Goes round the views: with 1,000 of them each gets 10 of the 10,000 tests.
            const Sk::MsgView& v = *g_setup->views[size_t(i) % g_setup->views.size()];
            const QSize s = v.size();
            // The two factors spread the points over the view: in a view 600 wide, i = 1000 gives
            // x = 37000 % 600 = 400. qMax keeps the divisor at 1 or more for a view without width
            // or height.
            const QPoint p((i * 37) % qMax(1, s.width()), (i * 13) % qMax(1, s.height()));
            found += v.hitTest(p).kind != Sk::MsgViewHit::Result::None ? 1 : 0;
        }
    }
    // Keeps the compiler from dropping the hit tests because their result is not used.
    benchmark::DoNotOptimize(found);
}

// GoalReporter looks up the first, second and fourth of these by name, so renaming one means
// changing Finalize too.
BENCHMARK(BM_FirstLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameDataRelayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WidthRelayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HitTests)->Unit(benchmark::kMillisecond);

class GoalReporter : public MoxBenchReporter {
public:
    // Prints the ratios after the base class has finished, and a missed goal does not fail the
    // run. The checks for > 0 avoid dividing by zero and skip a ratio that lacks a time. Medians
    // of 50 ms and 8 ms print 0.160x.
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        const double first = medianRealTime("BM_FirstLayout");
        const double same = medianRealTime("BM_SameDataRelayout");
        const double clean = medianRealTime("BM_CleanLayout");
        if (first > 0 && same > 0)
            std::printf("relayout with the same data costs %.3fx the first layout (goal: at most 0.2x)\n",
                same / first);
        if (first > 0 && clean > 0)
            std::printf("clean layout costs %.4fx the first layout (goal: at most 0.01x)\n", clean / first);
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    // Comes before the application, the setup and the benchmarks, so it precedes their
    // allocations.
    moxSettledAllocator();
    return moxBenchmarkMainWithSetup<QApplication, Setup, GoalReporter>(argc, argv, g_setup);
}

} // namespace
} // namespace bench_skmsgview

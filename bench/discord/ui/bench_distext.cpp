// Message markup and message documents.
//
// Parsing: a typical message beside adversarial ones of the same length (a
// flood of "<@", of short fences, of backticks, of links), each at 2,000 and
// 20,000 characters. Goals: no adversarial input above 10x the typical one,
// and no input at 20,000 above 12x its cost at 2,000.
//
// Documents: filling and laying out a typical message at width 600 on a
// pooled document beside a new one (goal <= 1.1x), with 100 beside 10,000
// live documents (<= 1.2x), and a relayout at a new width beside a full fill
// (<= 0.6x: a resize never rebuilds).
#include "discord/client/DisChatParse.h"
#include "discord/ui/DisTextDocument.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtWidgets/QApplication>

#include "bench_main.h"
#include "BenchText.h"

namespace bench_distext {
namespace {

namespace {

enum Kind { Typical, MentionFlood, FenceFlood, Backticks, LinkFlood };

QString typicalMessage(int length)
{
    return benchRepeatTo(QStringLiteral("hey <@123456789012345678> did you see https://example.com/a/b?c=d "
                                        "the build `make -j8` broke again <:blob:987654321098765432> lol\n"
                                        "```cpp\nint main() { return 0; }\n```\n"
                                        "anyway <#223456789012345678> has the logs, ping <@&323456789012345678> "),
        length);
}

QString message(Kind kind, int length)
{
    switch (kind) {
    case Typical:
        return typicalMessage(length);
    case MentionFlood:
        return benchRepeatTo(QStringLiteral("<@"), length);
    case FenceFlood:
        return benchRepeatTo(QStringLiteral("``` "), length); // 500 fences in 2,000 characters
    case Backticks:
        return benchRepeatTo(QStringLiteral("`"), length);
    case LinkFlood:
        return benchRepeatTo(QStringLiteral(" https://x"), length);
    }
    return QString();
}

void BM_ParseDisplay(benchmark::State& state)
{
    const QString text = message(Kind(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        const DisMessageParse::DisplayPieces pieces = DisMessageParse::parseDisplayMessage(&text);
        benchmark::DoNotOptimize(pieces.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_ParseDisplay)
    ->ArgNames({"kind", "length"})
    ->ArgsProduct({{Typical, MentionFlood, FenceFlood, Backticks, LinkFlood}, {2000, 20000}})
    ->Unit(benchmark::kMicrosecond);

void BM_ParseInput(benchmark::State& state)
{
    const QString text = message(Kind(state.range(0)), 2000) + benchRepeatTo(QStringLiteral("@a:b:#1 :x: "), 2000);
    for (auto _ : state) {
        const DisMessageParse::InputPieces pieces = DisMessageParse::parseInputMessage(&text);
        benchmark::DoNotOptimize(pieces.size());
    }
}
BENCHMARK(BM_ParseInput)->Arg(Typical)->Arg(MentionFlood)->Unit(benchmark::kMicrosecond);

// The process-wide objects a document needs, made once.
DisTextDocumentManager* manager()
{
    static DisTextDocumentManager* m = [] {
        const QString path = MoxTwemojiImages::tryFindTwemojiDbFilePath();
        if (!path.isEmpty() && !g_twemojiImages)
            g_twemojiImages = new MoxTwemojiImages(path, qApp);
        g_disTextDocumentManager = new DisTextDocumentManager(qApp);
        return g_disTextDocumentManager;
    }();
    return m;
}

const QString& shortMessage()
{
    static const QString s = QString::fromUtf8(
        "hey <@123456789012345678>, the logs are at https://example.com/logs/42 and `make -j8` still fails "
        "on the second step; <#223456789012345678> has more. \xF0\x9F\x91\x8D thanks!! see you tomorrow ok");
    return s;
}

void fillAndLayout(DisTextDocument* doc, const QString& text, qreal width = 600)
{
    doc->setFromParams({QStringRef(&text), FlakeId(), DisText::ContentMode::Normal});
    doc->setTextWidth(width);
    benchmark::DoNotOptimize(doc->documentLayout()->documentSize());
}

void BM_FillPooledDocument(benchmark::State& state)
{
    DisTextDocument* doc = manager()->takeTextDocument(nullptr);
    fillAndLayout(doc, shortMessage());
    for (auto _ : state)
        fillAndLayout(doc, shortMessage());
    doc->release();
}
BENCHMARK(BM_FillPooledDocument)->Unit(benchmark::kMicrosecond);

void BM_FillNewDocument(benchmark::State& state)
{
    DisTextDocumentManager* m = manager();
    // An empty pool makes every take a new document.
    std::vector<DisTextDocument*> held;
    while (m->pooledCount() > 0)
        held.push_back(m->takeTextDocument(nullptr));
    for (auto _ : state) {
        DisTextDocument* doc = m->takeTextDocument(nullptr);
        fillAndLayout(doc, shortMessage());
        state.PauseTiming();
        delete doc;
        state.ResumeTiming();
    }
    for (DisTextDocument* doc : held)
        doc->release();
}
BENCHMARK(BM_FillNewDocument)->Unit(benchmark::kMicrosecond);

void BM_FillWithLiveDocuments(benchmark::State& state)
{
    DisTextDocumentManager* m = manager();
    std::vector<DisTextDocument*> live;
    for (int i = 0; i < state.range(0); ++i) {
        live.push_back(m->takeTextDocument(nullptr));
        fillAndLayout(live.back(), shortMessage());
    }
    DisTextDocument* doc = m->takeTextDocument(nullptr);
    for (auto _ : state)
        fillAndLayout(doc, shortMessage());
    doc->release();
    for (DisTextDocument* d : live)
        d->release();
}
BENCHMARK(BM_FillWithLiveDocuments)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_RelayoutAtNewWidth(benchmark::State& state)
{
    DisTextDocument* doc = manager()->takeTextDocument(nullptr);
    fillAndLayout(doc, shortMessage());
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        doc->setTextWidth(wide ? 601 : 600);
        benchmark::DoNotOptimize(doc->documentLayout()->documentSize());
    }
    doc->release();
}
BENCHMARK(BM_RelayoutAtNewWidth)->Unit(benchmark::kMicrosecond);

// Before main: the parse ratios must not depend on which benchmark freed a
// large block before them.
[[maybe_unused]] const bool g_allocatorSettled = (moxSettledAllocator(), true);

}

MOX_BENCHMARK_MAIN(QApplication)

} // namespace
} // namespace bench_distext

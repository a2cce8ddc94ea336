// Splitting text into plain runs and emoji against a bare scan of the same
// text for code units that could begin an emoji: the matcher should cost
// little more than that scan on ordinary text.
#include "core/MoxSql.h"
#include "core/TwemojiUtils.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRandomGenerator>

#include "bench_main.h"
#include <sqlite3.h>

namespace bench_twemoji {
namespace {

namespace {

QString u(std::initializer_list<uint> cps)
{
    QString s;
    for (uint cp : cps)
        s += QString::fromUcs4(&cp, 1);
    return s;
}

const QStringList& sampleEmoji()
{
    static const QStringList list{u({0x1F44D}), u({0x1F44D, 0x1F3FD}), u({0x2764, 0xFE0F}), u({'1', 0xFE0F, 0x20E3}),
        u({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}), u({0x1F525}), u({0x1F602})};
    return list;
}

// The shipped file when the build made one, else the sample set above.
const TwemojiUtils::LookupTable& table()
{
    static TwemojiUtils::LookupTable t = [] {
        TwemojiUtils::LookupTable out;
        const QString path = MoxTwemojiImages::tryFindTwemojiDbFilePath();
        sqlite3* db = path.isEmpty() ? nullptr : MoxSql::tryOpenReadOnlyDbWithVersion(path, 3);
        if (!db) {
            sqlite3_open(":memory:", &db);
            sqlite3_exec(db, "create table twemoji_image (id integer primary key, unicode_string text)", nullptr,
                nullptr, nullptr);
            int id = 1;
            for (const QString& e : sampleEmoji()) {
                const QByteArray sql = "insert into twemoji_image values (" + QByteArray::number(id++) + ", '"
                    + e.toUtf8() + "')";
                sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
            }
        }
        TwemojiUtils::makeLookupTable(&out, db);
        sqlite3_close(db);
        return out;
    }();
    return t;
}

// About 1 MB of UTF-16: chat-like words, some accented and CJK text, digits
// and an emoji every few dozen words.
const QString& mixedText()
{
    static const QString text = [] {
        QRandomGenerator rng(42);
        const QStringList words{"the", "message", "was", "sent", "at", "10:45", "café", "naïve", "日本語", "テキスト",
            "#general", "ok", "(c)", "yes!", "2024", "lol", "über", "—", "thanks", "a"};
        QString s;
        s.reserve(1 << 19);
        while (s.size() * 2 < (1 << 20)) {
            if (rng.bounded(30) == 0)
                s += sampleEmoji().at(int(rng.bounded(sampleEmoji().size())));
            else
                s += words.at(int(rng.bounded(words.size())));
            s += QLatin1Char(' ');
        }
        return s;
    }();
    return text;
}

void BM_SubberMixedText(benchmark::State& state)
{
    const QString& text = mixedText();
    const auto& t = table();
    for (auto _ : state) {
        TwemojiSub::Subber subber(&t, text.constData(), text.size());
        int emoji = 0;
        while (!subber.finished())
            emoji += subber.step().isEmoji ? 1 : 0;
        benchmark::DoNotOptimize(emoji);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_SubberMixedText)->Unit(benchmark::kMicrosecond);

void BM_ScanForEmojiStarts(benchmark::State& state)
{
    const QString& text = mixedText();
    for (auto _ : state) {
        int starts = 0;
        for (QChar c : text)
            starts += TwemojiUtils::canBeginEmoji(c.unicode()) ? 1 : 0;
        benchmark::DoNotOptimize(starts);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_ScanForEmojiStarts)->Unit(benchmark::kMicrosecond);

}

MOX_BENCHMARK_MAIN(QCoreApplication)

} // namespace
} // namespace bench_twemoji

// libFuzzer target: any bytes, taken as raw UTF-16 (lone surrogates
// included), through the Slack markup parser and the matchers that share its
// rules. Every reference must lie inside its buffer, and results must come in
// text order.
#include "slack/session/SkParse.h"

#include <QtCore/QVector>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok)
{
    // An explicit abort still fires in builds that define NDEBUG, where an assert would vanish,
    // and libFuzzer reports it as a crash.
    if (!ok)
        std::abort();
}

void checkRef(const SkParse::ParsingStorage& st, quint64 payload)
{
    const SkParse::BufRef r = SkParse::BufRef::fromPayload(payload);
    // The sum is widened to 64 bits first, so a large offset plus a large length cannot wrap and
    // slip under the count.
    check(r.offset >= 0 && r.length >= 0 && qint64(r.offset) + r.length <= qint64(st.text.count));
}

void checkParse(const QChar* text, int n)
{
    SkParse::ParsingStorage st;
    SkParse::parse(&st, text, n);
    check(st.text.count <= quint32(n));
    bool lastWasText = false;
    qint64 lastEnd = 0;
    for (quint32 i = 0; i < st.items.count; ++i) {
        const SkParse::Item& it = st.items.data[i];
        const bool isText = it.kind == SkParse::ItemKind::Text;
        // The decoded text of each item starts where the previous one's ended.
        auto inOrder = [&](quint64 payload) {
            const SkParse::BufRef r = SkParse::BufRef::fromPayload(payload);
            // An empty reference is not held to the order and leaves lastEnd alone.
            if (r.length == 0)
                return;
            // Gaps are allowed, overlaps are not: after offset 3, length 4, lastEnd is 7 and the
            // next non-empty reference must start at 7 or later.
            check(r.offset >= lastEnd);
            lastEnd = qint64(r.offset) + r.length;
        };
        switch (it.kind) {
        case SkParse::ItemKind::Text:
            checkRef(st, it.a);
            // Neighbouring text must arrive merged: two Text items in a row abort, as does an
            // empty one.
            check(SkParse::BufRef::fromPayload(it.a).length > 0 && !lastWasText);
            inOrder(it.a);
            break;
        case SkParse::ItemKind::UrlTitle:
            checkRef(st, it.a);
            checkRef(st, it.b);
            inOrder(it.a);
            inOrder(it.b);
            break;
        case SkParse::ItemKind::Subteam:
        case SkParse::ItemKind::CodeBlock:
            checkRef(st, it.b);
            inOrder(it.b);
            break;
        case SkParse::ItemKind::ColonEmoji:
            checkRef(st, it.a);
            check(it.b == 0 || (it.b >= 2 && it.b <= 6));
            inOrder(it.a);
            break;
        case SkParse::ItemKind::CodeSpan:
            checkRef(st, it.a);
            inOrder(it.a);
            break;
        case SkParse::ItemKind::UserMention:
        case SkParse::ItemKind::ChanMention:
            check(it.a != 0);
            break;
        case SkParse::ItemKind::Shout:
            check(it.a <= 2);
            break;
        case SkParse::ItemKind::Date:
            // The payload is unsigned, so the cast is what catches a negative value stored in it.
            check(qint64(it.a) >= 0);
            break;
        default:
            // A kind added to ItemKind needs its own case above, or the first input producing it
            // aborts here.
            check(false);
        }
        lastWasText = isText;
    }
}

void checkStandalone(const QChar* text, int n)
{
    // Tries each start, including those in the middle of a name.
    for (int i = 0; i < n; ++i) {
        SkParse::StandaloneColonEmojiData out;
        if (!SkParse::parseStandaloneColonEmoji(out, SkParse::StrSpan{text + i, text + n}))
            continue;
        // With ":ab:" at i = 0 and n = 4, the name spans 1 to 3; nameEnd stays below n because the
        // closing colon must still fit.
        check(out.nameBegin == text + i + 1 && out.nameEnd > out.nameBegin && out.nameEnd < text + n);
        check(out.skinTone == 0 || (out.skinTone >= 2 && out.skinTone <= 6));
    }
}

void checkDehuman(const QChar* text, int n)
{
    QVector<SkDehuman::Item> out;
    SkDehuman::dehumanizeText(out, SkParse::StrSpan{text, text + n});
    const QChar* at = text;
    for (const SkDehuman::Item& it : out) {
        // Runs must tile the input: each begins exactly where the last ended and is never empty.
        check(it.run.begin == at && it.run.end > it.run.begin && it.run.end <= text + n);
        // For kind 1 the name is the run minus its first and last character: run 2 to 6 gives name
        // 3 to 5.
        if (it.kind == 1)
            check(it.name.begin == it.run.begin + 1 && it.name.end + 1 == it.run.end);
        at = it.run.end;
    }
    // Catches a dropped tail; for empty input it holds with no items.
    check(at == text + n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The loops below call a parser once per position, so the cap of 32768 code units bounds that
    // repeated work.
    if (size > 1 << 16)
        return 0;
    // An odd last byte is dropped: 5 bytes give n = 2.
    const int n = int(size / 2);
    QVector<QChar> text(n);
    if (n)
        std::memcpy(text.data(), data, size_t(n) * 2);
    checkParse(text.constData(), n);
    checkStandalone(text.constData(), n);
    // Position n is the cursor after the last character, and n + 1 is deliberately out of range;
    // the answer is ignored, so only a crash or sanitizer report counts.
    for (int c = 0; c <= n + 1; ++c)
        (void)SkParse::isCursorPositionInsideCodeBlock(text.constData(), n, c);
    checkDehuman(text.constData(), n);
    return 0;
}

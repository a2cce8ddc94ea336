/*
 * Turns marked-up text into a flat list of items whose payloads refer to one buffer of decoded
 * text. parse() walks the source from front to back, copies plain stretches and offers each
 * possible opening character to the match functions, which write no output and report where a
 * token ends. Writer then appends the decoded text and the item. Plain text stays pending until a
 * construct or the end of the text flushes it, and that flush has to come before a construct's own
 * text is written. The emoji test, the cursor check and the splitting of typed text reuse the same
 * matchers, and so share their limits.
 */
#include "slack/session/SkParse.h"

#include "core/SkCore.h"

#include <cstdlib>
#include <cstring>

namespace SkParse {

const QChar qchar_amp = QLatin1Char('&');
const QChar qchar_lt = QLatin1Char('<');
const QChar qchar_gt = QLatin1Char('>');

namespace {

// Byte sizes stay below 2 GiB.
constexpr qint64 kMaxTextUnits = qint64(1) << 30;
// An item takes 24 bytes, so the largest accepted need, 89478485 items, comes to 2147483640 bytes,
// just under 2^31. grow() tests the need against this limit, not the rounded capacity.
constexpr qint64 kMaxItems = 89478486;

// The limits are counted in UTF-16 units and are inclusive: a name of 100 units matches, one of
// 101 stays plain text. kDateCloseWindow is a search distance instead.
constexpr int kMaxEmojiName = 100;
constexpr int kMaxCodeSpan = 1000;
constexpr int kMaxCodeBlock = 10000;
constexpr int kMaxScheme = 19;
constexpr int kMaxUrl = 999;
constexpr int kMaxTitle = 100;
constexpr int kMaxIdChars = 18;
constexpr int kMaxMentionInner = 45;
constexpr int kMaxSubteamLabel = 45;
constexpr int kMaxDateDigits = 18;
constexpr int kDateCloseWindow = 100;

// The new capacity is the first power of two above the need, then raised to the minimum: with a
// minimum of 8, a need of 3 gives 8 and a need of 8 gives 16. Doubling keeps repeated appends
// cheap. A successful growth may move the block, so pointers into it do not survive the call.
template <typename T>
void grow(T** data, quint32* capacity, qint64 need, qint64 minimum, qint64 limit)
{
    // Tested before the shift loop, which keeps `cap` far from overflowing.
    if (need < 0 || need >= limit)
        std::abort();
    if (need <= qint64(*capacity))
        return;
    qint64 cap = 1;
    while (cap <= need)
        cap <<= 1;
    if (cap < minimum)
        cap = minimum;
    // realloc() accepts the null pointer of a buffer not yet allocated. It moves raw bytes, so T
    // must stay trivially copyable.
    void* p = std::realloc(*data, size_t(cap) * sizeof(T));
    if (!p)
        std::abort();
    *data = static_cast<T*>(p);
    *capacity = quint32(cap);
}

bool isNameChar(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-'
        || c == '_';
}

// Has to list each character parse() has a branch for. One left out would be copied as plain text
// and its construct never tried.
bool mayOpen(char16_t c)
{
    return c == '&' || c == ':' || c == '`' || c == '<';
}

bool isIdChar(char16_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isUrlBreak(char16_t c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool startsWith(const QChar* p, const QChar* end, const char* ascii)
{
    const size_t n = std::strlen(ascii);
    if (end - p < qint64(n))
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (p[i].unicode() != char16_t(ascii[i]))
            return false;
    }
    return true;
}

bool isFence(const QChar* p, const QChar* end)
{
    return end - p >= 3 && p[0] == QLatin1Char('`') && p[1] == QLatin1Char('`') && p[2] == QLatin1Char('`');
}

// "&amp;", "&lt;", "&gt;" at p: the character and the length, else 0.
int matchEntity(const QChar* p, const QChar* end, QChar* out)
{
    if (startsWith(p, end, "&amp;")) {
        *out = qchar_amp;
        return 5;
    }
    if (startsWith(p, end, "&lt;")) {
        *out = qchar_lt;
        return 4;
    }
    if (startsWith(p, end, "&gt;")) {
        *out = qchar_gt;
        return 4;
    }
    return 0;
}

// The pointers refer to the caller's text, not to a copy, so they are valid only while that text
// lives.
struct EmojiMatch {
    const QChar* nameBegin;
    const QChar* nameEnd;
    const QChar* end; // after the closing colon, or after the tone suffix
    quint32 tone;
};

// ":name:" at p (p is a colon), with the tone suffix when `tones` is set.
bool matchEmoji(const QChar* p, const QChar* end, bool tones, EmojiMatch* m)
{
    const QChar* q = p + 1;
    while (q < end && isNameChar(q->unicode())) {
        if (q - (p + 1) == kMaxEmojiName)
            return false;
        ++q;
    }
    // Refuses "::", a name that runs to the end, and one stopped by a foreign character. The name
    // is not looked up anywhere: in "10:30:45" the part ":30:" matches.
    if (q == p + 1 || q == end || *q != QLatin1Char(':'))
        return false;
    m->nameBegin = p + 1;
    m->nameEnd = q;
    m->end = q + 1;
    m->tone = 0;
    // The prefix has 11 units, so the digit is at index 11, the closing colon at 12 and the suffix
    // is 13 long. With a digit outside 2 to 6 the suffix is not consumed, and parse() then reads
    // it as an emoji of its own.
    if (tones && startsWith(m->end, end, ":skin-tone-") && end - m->end >= 13 && m->end[12] == QLatin1Char(':')) {
        const char16_t digit = m->end[11].unicode();
        if (digit >= '2' && digit <= '6') {
            m->tone = digit - '0';
            m->end += 13;
        }
    }
    return true;
}

// Code between single backticks at p; the content, else false.
bool matchCodeSpan(const QChar* p, const QChar* end, StrSpan* content, const QChar** tokenEnd)
{
    // Refusing a second backtick rules out empty spans and leaves fences to matchCodeBlock().
    if (end - p < 2 || p[1] == QLatin1Char('`'))
        return false;
    const QChar* q = p + 1;
    for (; q < end && q - (p + 1) <= kMaxCodeSpan; ++q) {
        if (*q == QLatin1Char('`'))
            break;
        if (*q == QLatin1Char('\n'))
            return false;
    }
    if (q == end || *q != QLatin1Char('`') || q - (p + 1) > kMaxCodeSpan)
        return false;
    *content = StrSpan{p + 1, q};
    *tokenEnd = q + 1;
    return true;
}

// Code between fences at p. Backticks right after the closing fence belong to
// the token; the content ends three units before its end.
bool matchCodeBlock(const QChar* p, const QChar* end, StrSpan* content, const QChar** tokenEnd)
{
    if (!isFence(p, end) || end - p < 4)
        return false;
    const QChar* start = p + 3;
    const QChar* f = start;
    for (; f - start <= kMaxCodeBlock; ++f) {
        // With fewer than three units left no closing fence can follow, so an unclosed block fails
        // here.
        if (end - f < 3)
            return false;
        if (isFence(f, end))
            break;
    }
    if (f - start > kMaxCodeBlock)
        return false;
    // In "```a`````" the closing run has five backticks: the last three close the block and the
    // content is "a``". Six backticks in a row are an empty block.
    const QChar* e = f + 3;
    while (e < end && *e == QLatin1Char('`'))
        ++e;
    *content = StrSpan{start, e - 3};
    *tokenEnd = e;
    return true;
}

// An empty title stands both for a link without "|" and for one with nothing after it.
struct LinkMatch {
    StrSpan url;
    StrSpan title;
    const QChar* end;
};

// A run of text already scanned by an earlier link attempt of the same parse
// and known to hold no ">", "|" or break: a later attempt that starts inside
// it skips it, so text full of "<a:" costs one pass, not one per "<".
struct ClearRun {
    const QChar* begin = nullptr;
    const QChar* end = nullptr;
};

// "<scheme:rest>" or "<scheme:rest|title>" at p (p is "<").
bool matchLink(const QChar* p, const QChar* end, LinkMatch* m, ClearRun* clear)
{
    const QChar* s = p + 1;
    // The scheme starts with a lower-case letter, so "<@", "<#" and "<!" fail at once and parse()
    // can try links before the other constructs.
    if (s >= end || s->unicode() < 'a' || s->unicode() > 'z')
        return false;
    const QChar* q = s + 1;
    while (q < end && *q != QLatin1Char(':')) {
        const char16_t c = q->unicode();
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return false;
        if (q - s == kMaxScheme)
            return false;
        ++q;
    }
    if (q == end)
        return false;
    ++q; // the colon
    // At least one character has to follow the colon. If that is a "|", it belongs to the URL:
    // "<a:|b>" has the URL "a:|b" and no title.
    if (q == end || isUrlBreak(q->unicode()) || *q == QLatin1Char('>'))
        return false;
    // The first character after the colon is never a title separator.
    ++q;
    const QChar* const scanStart = q;
    // In "<a:<a:<a:" the first attempt scans from index 4 to the end at 9. The second would start
    // at 7, inside that run, and jumps straight to 9.
    const bool known = q >= clear->begin && q < clear->end;
    if (known) {
        // The run holds no terminator, so a URL starting at `s` would reach at least to its end
        // and be too long.
        if (clear->end - s > kMaxUrl)
            return false;
        q = clear->end;
    }
    while (q < end && *q != QLatin1Char('>') && *q != QLatin1Char('|')) {
        if (isUrlBreak(q->unicode()) || q - s >= kMaxUrl)
            break;
        ++q;
    }
    // A resumed scan extends the known run; any other scan replaces it, so one run is remembered
    // at a time.
    if (known)
        clear->end = q;
    else
        *clear = ClearRun{scanStart, q};
    if (q == end || isUrlBreak(q->unicode()) || (*q != QLatin1Char('>') && *q != QLatin1Char('|')) || q - s > kMaxUrl)
        return false;
    m->url = StrSpan{s, q};
    if (*q == QLatin1Char('>')) {
        m->title = StrSpan{q, q};
        m->end = q + 1;
        return true;
    }
    // Unlike the URL, the title may hold breaks and further "|" characters: "<a:b|c|d>" has the
    // title "c|d".
    const QChar* t = q + 1;
    const QChar* r = t;
    while (r < end && *r != QLatin1Char('>')) {
        if (r - t == kMaxTitle)
            return false;
        ++r;
    }
    if (r == end)
        return false;
    m->title = StrSpan{t, r};
    m->end = r + 1;
    return true;
}

// An id of "A"-"Z" and "0"-"9" at q ended by one of the two stop characters;
// the id's end (at the stop), or null.
const QChar* scanId(const QChar* q, const QChar* end, char16_t stopA, char16_t stopB)
{
    const QChar* s = q;
    while (q < end && isIdChar(q->unicode())) {
        if (q - s == kMaxIdChars)
            return nullptr;
        ++q;
    }
    if (q == s || q == end || (q->unicode() != stopA && q->unicode() != stopB))
        return nullptr;
    return q;
}

// "<@ID>", "<@ID|label>" (or "#") at p; the id and the token end.
bool matchMention(const QChar* p, const QChar* end, char16_t sigil, SkId* id, const QChar** tokenEnd)
{
    if (end - p < 2 || p[1].unicode() != sigil)
        return false;
    const QChar* inner = p + 2;
    const QChar* idEnd = scanId(inner, end, '>', '|');
    if (!idEnd)
        return false;
    const SkId packed = SkId::pack(inner, int(idEnd - inner));
    if (packed.isNull())
        return false;
    // The label is skipped, not reported. The limit covers id, "|" and label together, so a 9-unit
    // id leaves 35 units for the label.
    const QChar* q = idEnd;
    while (q < end && *q != QLatin1Char('>')) {
        if (q - inner >= kMaxMentionInner)
            return false;
        ++q;
    }
    if (q == end || q - inner > kMaxMentionInner)
        return false;
    *id = packed;
    *tokenEnd = q + 1;
    return true;
}

bool matchDate(const QChar* p, const QChar* end, qint64* seconds, const QChar** tokenEnd)
{
    if (!startsWith(p, end, "<!date^"))
        return false;
    const QChar* d = p + 7;
    const QChar* q = d;
    qint64 value = 0;
    while (q < end && q->isDigit()) {
        const char16_t c = q->unicode();
        // isDigit() also accepts digits of other scripts. One of those refuses the whole token,
        // while a non-digit just ends the number. Eighteen digits stay below 10^18, which fits a
        // qint64.
        if (c < '0' || c > '9' || q - d == kMaxDateDigits)
            return false;
        value = value * 10 + (c - '0');
        ++q;
    }
    if (q == d || q == end)
        return false;
    // Whatever stands between the number and the ">" is skipped unread. The window starts at the
    // first unit after the digits and is cut at the end of the text.
    const QChar* limit = end - q > kDateCloseWindow ? q + kDateCloseWindow : end;
    for (const QChar* r = q; r < limit; ++r) {
        if (*r == QLatin1Char('>')) {
            *seconds = value;
            *tokenEnd = r + 1;
            return true;
        }
    }
    return false;
}

bool matchSubteam(const QChar* p, const QChar* end, SkId* id, StrSpan* label, const QChar** tokenEnd)
{
    if (!startsWith(p, end, "<!subteam^"))
        return false;
    const QChar* s = p + 10;
    // Both stops are "|", so a subteam without a label part stays plain text, while an empty label
    // after the "|" is accepted.
    const QChar* idEnd = scanId(s, end, '|', '|');
    if (!idEnd)
        return false;
    const SkId packed = SkId::pack(s, int(idEnd - s));
    if (packed.isNull())
        return false;
    const QChar* l = idEnd + 1;
    const QChar* q = l;
    while (q < end && *q != QLatin1Char('>')) {
        if (q - l == kMaxSubteamLabel)
            return false;
        ++q;
    }
    if (q == end)
        return false;
    *id = packed;
    *label = StrSpan{l, q};
    *tokenEnd = q + 1;
    return true;
}

// Returns the length of the matched token, or 0. The whole token has to fit, so "<!here|x>" is no
// match.
int matchShout(const QChar* p, const QChar* end, ShoutKind* kind)
{
    if (startsWith(p, end, "<!channel>")) {
        *kind = ShoutKind::Channel;
        return 10;
    }
    if (startsWith(p, end, "<!here>")) {
        *kind = ShoutKind::Here;
        return 7;
    }
    if (startsWith(p, end, "<!everyone>")) {
        *kind = ShoutKind::Everyone;
        return 11;
    }
    return 0;
}

// Writes into the text buffer, whose capacity the parse reserved up front:
// decoded text is never longer than its source.
class Writer {
public:
    explicit Writer(ParsingStorage* s) : st(s) {}

    // Has no bounds check; it relies on the reservation parse() makes before creating the Writer.
    void put(QChar c) { st->text.data[st->text.count++] = c.unicode(); }

    BufRef copy(StrSpan s)
    {
        // An offset, unlike a pointer, stays valid when a later parse into the same storage moves
        // the buffer.
        const BufRef r{qint32(st->text.count), qint32(s.size())};
        if (s.size() > 0)
            std::memcpy(st->text.data + st->text.count, s.begin, size_t(s.size()) * sizeof(char16_t));
        st->text.count += quint32(s.size());
        return r;
    }

    BufRef decoded(StrSpan s)
    {
        // Decodes once only: "&amp;lt;" becomes "&lt;", because scanning goes on after the five
        // units already consumed.
        char16_t* const start = st->text.data + st->text.count;
        char16_t* out = start;
        for (const QChar* q = s.begin; q < s.end;) {
            QChar c;
            const int n = *q == qchar_amp ? matchEntity(q, s.end, &c) : 0;
            if (n) {
                *out++ = c.unicode();
                q += n;
            } else {
                *out++ = (q++)->unicode();
            }
        }
        const BufRef r{qint32(st->text.count), qint32(out - start)};
        st->text.count += quint32(out - start);
        return r;
    }

    void item(ItemKind kind, quint64 a, quint64 b = 0)
    {
        if (st->items.count == st->items.capacity)
            st->reserveItems(qint64(st->items.count) + 1);
        st->items.data[st->items.count++] = Item{kind, a, b};
    }

    // The pending plain run, when there is one, as a Text item.
    void flush(int* run)
    {
        // The pending run is the last `*run` units of the buffer: with 12 units written and a run
        // of 5, the offset is 7. Text written before the flush would shift that range.
        if (*run > 0)
            item(ItemKind::Text, BufRef{qint32(st->text.count) - *run, *run}.payload());
        *run = 0;
    }

private:
    ParsingStorage* st;
};

} // namespace

ParsingStorage::~ParsingStorage()
{
    std::free(items.data);
    std::free(text.data);
}

void ParsingStorage::reserveItems(qint64 need)
{
    // The first reservation makes room for 8 items, even when one is asked for.
    grow(&items.data, &items.capacity, need, 8, kMaxItems);
}

void ParsingStorage::reserveText(qint64 need)
{
    grow(&text.data, &text.capacity, need, 256, kMaxTextUnits);
}

// Appends after what the storage already holds. The full source length is reserved first, as no
// construct writes more units than it consumes. Empty input leaves the storage untouched.
void parse(ParsingStorage* storage, const QChar* text, int length)
{
    if (length < 1)
        return;
    storage->reserveText(qint64(storage->text.count) + length);
    Writer w(storage);
    const QChar* const end = text + length;
    const QChar* p = text;
    int run = 0;
    ClearRun clearUrl;
    while (p < end) {
        // Plain text up to the next character that may open a construct goes
        // in one copy.
        const QChar* plain = p;
        while (plain < end && !mayOpen(plain->unicode()))
            ++plain;
        if (plain > p) {
            w.copy(StrSpan{p, plain});
            // Plain stretches, decoded entities and openers that matched nothing add to the same
            // run, so "a & b" gives one Text item of 5 units.
            run += int(plain - p);
            p = plain;
            continue;
        }
        const char16_t c = p->unicode();
        if (c == '&') {
            QChar decoded;
            if (const int n = matchEntity(p, end, &decoded)) {
                w.put(decoded);
                ++run;
                p += n;
                continue;
            }
        } else if (c == ':') {
            EmojiMatch m;
            if (matchEmoji(p, end, true, &m)) {
                // The flush has to precede the copy of the name, or the run's offset would point
                // into the name.
                w.flush(&run);
                const BufRef name = w.copy(StrSpan{m.nameBegin, m.nameEnd});
                w.item(ItemKind::ColonEmoji, name.payload(), m.tone);
                p = m.end;
                continue;
            }
        } else if (c == '`' && (p == text || p[-1].isSpace())) {
            // A backtick opens code only at the start of the text or after a space, so "a`b`"
            // stays plain.
            StrSpan code;
            const QChar* tokenEnd = nullptr;
            if (matchCodeSpan(p, end, &code, &tokenEnd)) {
                w.flush(&run);
                w.item(ItemKind::CodeSpan, w.decoded(code).payload());
                p = tokenEnd;
                continue;
            }
            if (matchCodeBlock(p, end, &code, &tokenEnd)) {
                w.flush(&run);
                w.item(ItemKind::CodeBlock, 0, w.decoded(code).payload());
                p = tokenEnd;
                continue;
            }
        } else if (c == '<') {
            LinkMatch link;
            SkId id;
            qint64 seconds = 0;
            StrSpan label;
            ShoutKind shout = ShoutKind::Channel;
            const QChar* tokenEnd = nullptr;
            if (matchLink(p, end, &link, &clearUrl)) {
                w.flush(&run);
                const BufRef url = w.decoded(link.url);
                // A missing title becomes the payload 0, not an empty range at the current offset.
                const BufRef title = link.title.size() ? w.decoded(link.title) : BufRef();
                w.item(ItemKind::UrlTitle, url.payload(), title.payload());
                p = link.end;
                continue;
            }
            if (matchMention(p, end, '@', &id, &tokenEnd) || matchMention(p, end, '#', &id, &tokenEnd)) {
                w.flush(&run);
                // `p` still points at the "<", so the next unit tells which of the two calls
                // matched.
                w.item(p[1] == QLatin1Char('@') ? ItemKind::UserMention : ItemKind::ChanMention, id.value());
                p = tokenEnd;
                continue;
            }
            if (matchDate(p, end, &seconds, &tokenEnd)) {
                w.flush(&run);
                w.item(ItemKind::Date, quint64(seconds));
                p = tokenEnd;
                continue;
            }
            if (matchSubteam(p, end, &id, &label, &tokenEnd)) {
                w.flush(&run);
                const BufRef decodedLabel = label.size() ? w.decoded(label) : BufRef();
                w.item(ItemKind::Subteam, id.value(), decodedLabel.payload());
                p = tokenEnd;
                continue;
            }
            if (const int n = matchShout(p, end, &shout)) {
                w.flush(&run);
                w.item(ItemKind::Shout, quint64(shout));
                p += n;
                continue;
            }
        }
        // Nothing matched, so this one character becomes plain text and the scan resumes right
        // after it: in "<:x:>" the emoji is still found. Moving on by one unit here also keeps the
        // loop from stalling.
        w.put(*p++);
        ++run;
    }
    w.flush(&run);
}

bool parseStandaloneColonEmoji(StandaloneColonEmojiData& out, const StrSpan& span)
{
    EmojiMatch m;
    // The shortest match, ":x:", has three units. The size test comes first, so an empty span is
    // never dereferenced.
    if (span.size() < 3 || *span.begin != QLatin1Char(':') || !matchEmoji(span.begin, span.end, true, &m))
        return false;
    out.nameBegin = m.nameBegin;
    out.nameEnd = m.nameEnd;
    out.skinTone = m.tone;
    return true;
}

bool isCursorPositionInsideCodeBlock(const QChar* text, int length, int cursor)
{
    if (length <= 0 || cursor < 1 || cursor > length)
        return false;
    // The text is cut at the cursor, so a fence closed only after it still counts as open:
    // "```a```" is inside at cursor 6 and outside at 7.
    const QChar* const end = text + cursor;
    const QChar* q = text;
    while (q < end) {
        StrSpan code;
        const QChar* tokenEnd = nullptr;
        // Jumps over a closed block as a whole, or its closing fence would be taken for an opening
        // one.
        if (matchCodeBlock(q, end, &code, &tokenEnd)) {
            q = tokenEnd;
            continue;
        }
        if (isFence(q, end))
            return true;
        ++q;
    }
    return false;
}

} // namespace SkParse

namespace SkDehuman {

namespace {

// Cuts the input into adjoining pieces that point into the caller's text: "hi :x: yo" gives "hi ",
// ":x:" with the name "x", and " yo". `plain` marks the start of the run not yet appended.
void dehumanize(QVector<Item>& out, const SkParse::StrSpan& span, bool skipCode)
{
    const QChar* plain = span.begin;
    for (const QChar* q = span.begin; q < span.end; ++q) {
        if (skipCode && *q == QLatin1Char('`') && (q == span.begin || q[-1].isSpace())) {
            SkParse::StrSpan code;
            const QChar* tokenEnd = nullptr;
            if (SkParse::matchCodeSpan(q, span.end, &code, &tokenEnd)
                || SkParse::matchCodeBlock(q, span.end, &code, &tokenEnd)) {
                // One short of the token's end, as the loop's own step adds the last unit. `plain`
                // stays put, so the code becomes part of the surrounding run.
                q = tokenEnd - 1;
                continue;
            }
        }
        SkParse::EmojiMatch m;
        // Tones are off, so ":x::skin-tone-3:" gives two candidates, the second named
        // "skin-tone-3".
        if (*q != QLatin1Char(':') || !SkParse::matchEmoji(q, span.end, false, &m))
            continue;
        if (q > plain)
            out.append(Item{0, SkParse::StrSpan{plain, q}, SkParse::StrSpan()});
        out.append(Item{1, SkParse::StrSpan{q, m.end}, SkParse::StrSpan{m.nameBegin, m.nameEnd}});
        plain = m.end;
        q = m.end - 1;
    }
    // Appends the rest after the last candidate; an empty span yields no items.
    if (span.end > plain)
        out.append(Item{0, SkParse::StrSpan{plain, span.end}, SkParse::StrSpan()});
}

} // namespace

void dehumanizeText(QVector<Item>& out, const SkParse::StrSpan& span)
{
    // Backticks have no meaning in this mode, so a name between them is a candidate too.
    dehumanize(out, span, false);
}

void dehumanizeTextOutsideCode(QVector<Item>& out, const SkParse::StrSpan& span)
{
    dehumanize(out, span, true);
}

} // namespace SkDehuman

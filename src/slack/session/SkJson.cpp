/*
 * Turns JSON text into a RapidJSON tree whose strings point into the text buffer, and writes,
 * hashes and transcodes such data. A parse first mends lone surrogate escapes in the buffer, then
 * streams it through a handler that limits depth and number range, and last sorts each object's
 * members; the tree counts as valid after that last step. Lookups are binary searches over the
 * sorted members, so the sort and the search must use one and the same key order. Hashing and
 * copying to a builder share one non-recursive walk over the sorted tree. Views and strings taken
 * from a document stay usable as long as the document and its text buffer live.
 */
#include "slack/session/SkJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <QtCore/QHash>
#include <rapidjson/error/en.h>
#include <vector>

namespace SkJs {

namespace {

using Member = RjValue::Member;

} // namespace

// An in-place stream. Bounded, it never reads past `end`: the parser sees a
// NUL there, whatever byte follows the caller's buffer; unbounded, the buffer
// must end in a NUL.
template <bool Bounded>
struct InsituStream {
    typedef char Ch;
    char* src;
    char* end;
    char* head;
    char* dst = nullptr;

    Ch Peek() const { return !Bounded || src < end ? *src : '\0'; }
    // At the end a bounded stream returns NUL without advancing, so Tell() stays within the length
    // that Doc::parse compares it with.
    Ch Take() { return !Bounded || src < end ? *src++ : '\0'; }
    size_t Tell() const { return size_t(src - head); }
    Ch* PutBegin() { return dst = src; }
    void Put(Ch c) { *dst++ = c; }
    Ch* Push(size_t count)
    {
        Ch* begin = dst;
        dst += count;
        return begin;
    }
    void Pop(size_t count) { dst -= count; }
    size_t PutEnd(Ch* begin) { return size_t(dst - begin); }
    void Flush() {}
};

} // namespace SkJs

namespace rapidjson {
// Copied into a local while the parser reads a string or a number.
template <bool Bounded>
struct StreamTraits<SkJs::InsituStream<Bounded>> {
    enum { copyOptimization = 1 };
};
}

namespace SkJs {
namespace {

// Finds where a number's text stops; it does not check the syntax, which the parser has already
// accepted. In "1.5e3," the scan takes five characters and stops at the comma.
inline bool isNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
}

// Fills the document from the parser's events, refusing nesting deeper than
// MaxDepth as it goes, so deep input never grows the document.
//
// Doubles are read again from their text, correctly rounded: the parser's own
// full-precision reader takes a path with undefined shifts for a zero
// mantissa under a large exponent ("0e-30"), so the parser runs its plain
// reader and each double is mended here.
template <class Stream>
struct GuardedHandler {
    rapidjson::Document& doc;
    const Stream& in;
    unsigned depth = 0;
    // When the handler returns false the parser reports a general termination error. These two
    // flags let Doc::parse give the real reason.
    bool tooDeep = false;
    bool tooBig = false;

    bool Null() { return doc.Null(); }
    bool Bool(bool b) { return doc.Bool(b); }
    bool Int(int i) { return doc.Int(i); }
    bool Uint(unsigned i) { return doc.Uint(i); }
    bool Int64(int64_t i) { return doc.Int64(i); }
    bool Uint64(uint64_t i) { return doc.Uint64(i); }
    bool Double(double d)
    {
        // The parser reads a number from a local copy of the stream, so
        // `in` still stands at the number's first character.
        const char* b = in.src;
        const char* e = b;
        while (e < in.end && isNumberChar(*e))
            ++e;
        double exact = 0;
        const std::from_chars_result r = std::from_chars(b, e, exact);
        // If from_chars reports the text as out of range, as for a tiny value such as 1e-400, the
        // parser's own result stays in `d`.
        if (r.ec == std::errc() && r.ptr == e)
            d = exact;
        // Beyond a double's range: the text cannot be kept, nor written again.
        tooBig = !std::isfinite(d);
        return !tooBig && doc.Double(d);
    }
    // The parser calls this under its numbers-as-strings flag, which Doc::parse does not set, but
    // its template still needs the method to compile.
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return doc.RawNumber(s, n, copy); }
    // In-situ parsing passes `copy` as false, so the value refers to bytes in the text buffer
    // instead of owning them.
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return doc.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return doc.Key(s, n, copy); }
    bool StartObject() { return enter() && doc.StartObject(); }
    bool EndObject(rapidjson::SizeType n)
    {
        --depth;
        return doc.EndObject(n);
    }
    bool StartArray() { return enter() && doc.StartArray(); }
    bool EndArray(rapidjson::SizeType n)
    {
        --depth;
        return doc.EndArray(n);
    }
    bool enter()
    {
        // Counts first and compares after: the root makes 1, the 512th open container passes and
        // the 513th stops the parse.
        tooDeep = ++depth > MaxDepth;
        return !tooDeep;
    }
};

// The member array itself (null for an empty object).
inline Member* members(RjValue* v) noexcept
{
    return v->MemberBegin().operator->();
}
inline const Member* members(const RjValue* v) noexcept
{
    return v->MemberBegin().operator->();
}

// Orders by length, then by unsigned bytes, so "ts" comes before "name". It must agree with
// refLess, which the members were sorted with; otherwise Obj::find would miss keys that are
// present.
inline int keyCompare(const RjValue& a, Key k) noexcept
{
    const size_t na = a.GetStringLength();
    if (na != k.size)
        return na < k.size ? -1 : 1;
    return std::memcmp(a.GetString(), k.data, na);
}

// A member's key, for sorting without going through the value each time.
struct KeyRef {
    const char* p;
    rapidjson::SizeType len;
    // The member's position before sorting, from which sortMembers fetches it once the keys are in
    // order.
    rapidjson::SizeType idx;
};

inline bool refLess(const KeyRef& a, const KeyRef& b) noexcept
{
    if (a.len != b.len)
        return a.len < b.len;
    // Comparing the first byte settles many pairs without a memcmp call. Two empty keys are equal
    // and return false before p[0] is read. The unsigned casts keep bytes above 0x7F in the order
    // memcmp gives them.
    if (a.len == 0 || a.p[0] != b.p[0])
        return a.len != 0 && static_cast<unsigned char>(a.p[0]) < static_cast<unsigned char>(b.p[0]);
    return std::memcmp(a.p, b.p, a.len) < 0;
}

// One pair of buffers serves the whole tree, so they grow to the largest object that needs them
// instead of being allocated per object.
struct SortScratch {
    std::vector<KeyRef> keys;
    std::vector<unsigned char> members;
};

// Sorts the keys (stably: the first of equal keys stays first), then moves
// the members into that order. Members are plain bytes that RapidJSON itself
// moves with realloc, so they are moved here with memcpy too.
void sortMembers(Member* m, rapidjson::SizeType n, SortScratch& scratch)
{
    if (n < 2)
        return;
    std::vector<KeyRef>& keys = scratch.keys;
    keys.resize(n);
    // The order is checked while the keys are gathered, so an object already in order costs one
    // pass and no move. Equal neighbours count as in order.
    bool sorted = true;
    for (rapidjson::SizeType i = 0; i < n; ++i) {
        keys[i] = KeyRef{m[i].name.GetString(), m[i].name.GetStringLength(), i};
        if (i > 0 && sorted && refLess(keys[i], keys[i - 1]))
            sorted = false;
    }
    if (sorted)
        return;
    // Small objects use an insertion sort, which needs no extra memory. The strict comparison
    // stops at an equal key and so keeps the sort stable. For name, id, ts it moves id to the
    // front, then ts in between, giving id, ts, name.
    if (n <= 32) {
        for (rapidjson::SizeType i = 1; i < n; ++i) {
            const KeyRef k = keys[i];
            rapidjson::SizeType j = i;
            for (; j > 0 && refLess(k, keys[j - 1]); --j)
                keys[j] = keys[j - 1];
            keys[j] = k;
        }
    } else {
        std::stable_sort(keys.begin(), keys.end(), refLess);
    }
    // The new order is built in a second buffer and copied back, because placing members directly
    // would overwrite some that are still to be read.
    scratch.members.resize(size_t(n) * sizeof(Member));
    unsigned char* out = scratch.members.data();
    for (rapidjson::SizeType i = 0; i < n; ++i)
        std::memcpy(static_cast<void*>(out + size_t(i) * sizeof(Member)), static_cast<const void*>(&m[keys[i].idx]),
            sizeof(Member));
    std::memcpy(static_cast<void*>(m), static_cast<const void*>(out), size_t(n) * sizeof(Member));
}

// Sorts every object's members, walking the tree with an explicit stack.
void sortAllMembers(RjValue& root)
{
    struct Frame {
        RjValue* v;
        rapidjson::SizeType next;
    };
    std::vector<Frame> stack;
    SortScratch scratch;
    // An object is sorted before pointers to its children are taken. Sorting moves the values
    // themselves, so a child pointer taken earlier would then refer to a different member.
    auto enter = [&](RjValue* v) {
        if (v->IsObject())
            sortMembers(members(v), v->MemberCount(), scratch);
        stack.push_back(Frame{v, 0});
    };
    enter(&root);
    while (!stack.empty()) {
        Frame& f = stack.back();
        RjValue* child = nullptr;
        if (f.v->IsObject()) {
            if (f.next < f.v->MemberCount())
                child = &members(f.v)[f.next].value;
        } else if (f.next < f.v->Size()) {
            child = &(*f.v)[f.next];
        }
        if (!child) {
            stack.pop_back();
            continue;
        }
        // The index must advance before enter(), whose push_back may reallocate the stack and
        // leave `f` dangling.
        ++f.next;
        if (child->IsObject() || child->IsArray())
            enter(child);
    }
}

// Mixes one word into a running hash; the result depends on the order of the calls. The constant
// makes even a zero count: combine(0, 0) gives 0x9E3779B9, so TagInteger, which is 0, still
// changes the hash.
inline quint32 combine(quint32 h, quint32 x) noexcept
{
    return (x + (h >> 2) + (h << 6) + 0x9E3779B9u) ^ h;
}

// The seed is fixed at 0, which keeps the hash independent of Qt's per-process hash seed.
inline quint32 bytesHash(const char* p, size_t n) noexcept
{
    return quint32(qHashBits(p, n, 0));
}

Tag tagOf(const RjValue& v) noexcept
{
    switch (v.GetType()) {
    case rapidjson::kNullType:
        return TagNull;
    case rapidjson::kFalseType:
        return TagFalse;
    case rapidjson::kTrueType:
        return TagTrue;
    case rapidjson::kObjectType:
        return TagObject;
    case rapidjson::kArrayType:
        return TagArray;
    case rapidjson::kStringType:
        return TagString;
    case rapidjson::kNumberType:
        // The stored form decides, not just the value: 5 is an integer, while 5.0 and 3000000000
        // are both TagDouble.
        return v.IsInt() ? TagInteger : TagDouble;
    }
    return TagNull;
}

// Visits a value's tree depth-first without recursion: `leaf` for every
// value, `key` before each member's value, `open`/`close` around containers.
template <class Visitor>
void walk(const RjValue& root, Visitor& vis)
{
    struct Frame {
        const RjValue* v;
        rapidjson::SizeType next;
    };
    std::vector<Frame> stack;
    // Containers are put on the stack and closed when their children run out; anything else goes
    // straight to `leaf`.
    auto visit = [&](const RjValue& v) {
        if (v.IsObject() || v.IsArray()) {
            vis.open(v);
            stack.push_back(Frame{&v, 0});
        } else {
            vis.leaf(v);
        }
    };
    visit(root);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const RjValue& c = *f.v;
        if (c.IsObject()) {
            if (f.next < c.MemberCount()) {
                // The index is advanced before visit(), which may push a frame and invalidate `f`.
                // `c` stays good because it refers to the document, not to the stack.
                const Member& m = members(&c)[f.next++];
                vis.key(m.name);
                visit(m.value);
                continue;
            }
        } else if (f.next < c.Size()) {
            visit(c[f.next++]);
            continue;
        }
        vis.close(c);
        stack.pop_back();
    }
}

} // namespace

bool Str::equals(Key k) const noexcept
{
    // The length test in front of memcmp keeps a null pointer of an empty string out of the call.
    return len == k.size && (len == 0 || std::memcmp(ptr, k.data, len) == 0);
}

QString Str::toQString() const
{
    if (len == 0 || len >= (size_t(1) << 31))
        return QString();
    // The parse does not validate UTF-8, so the bytes may be malformed; fromUtf8 puts replacement
    // characters in their place.
    return QString::fromUtf8(ptr, int(len));
}

QByteArray Str::toUtf8QByteArray() const
{
    if (len == 0 || len >= (size_t(1) << 31))
        return QByteArray();
    return QByteArray(ptr, int(len));
}

// An absent value gives TagNull, the same as a JSON null; exists() tells the two apart.
Tag Value::tag() const noexcept
{
    return v ? tagOf(*v) : TagNull;
}

Str Value::toStr() const noexcept
{
    if (!isString())
        return Str();
    return Str(v->GetString(), v->GetStringLength());
}

bool Value::toWholeNumber(double* out) const noexcept
{
    if (!isNumber())
        return false;
    if (v->IsInt()) {
        *out = v->GetInt();
        return true;
    }
    const double d = v->GetDouble();
    constexpr double limit = 9007199254740992.0; // 2^53
    // Written as a negated range test so that a NaN would fail it too. Up to 2^53 a double holds
    // each whole number exactly: 3000000000 and 1e3 pass, while 1.5 is refused because its
    // truncation, 1, differs. `out` is left alone on refusal.
    if (!(d >= -limit && d <= limit) || std::trunc(d) != d)
        return false;
    *out = d;
    return true;
}

// A lower-bound search, so of several equal keys it finds the one that came first in the text.
// With id, ts, name and the key "name", mid 1 is "ts", which is shorter, so lo becomes 2; mid 2
// matches and index 2 is returned. An invalid view returns 0, which equals its length().
size_t Obj::find(Key key) const noexcept
{
    if (!v)
        return 0;
    const Member* first = members(v);
    size_t lo = 0, hi = v->MemberCount();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (keyCompare(first[mid].name, key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < v->MemberCount() && keyCompare(first[lo].name, key) == 0)
        return lo;
    return v->MemberCount();
}

Str Obj::keyAt(size_t i) const noexcept
{
    if (i >= length())
        return Str();
    const RjValue& k = members(v)[i].name;
    return Str(k.GetString(), k.GetStringLength());
}

Value Obj::valueAt(size_t i) const noexcept
{
    return i < length() ? Value(&members(v)[i].value) : Value();
}

// A missing key needs no test here: find() returns length(), and valueAt() turns that index into
// an absent value.
Value Obj::get(Key key) const noexcept
{
    return valueAt(find(key));
}

// On failure this and the getters below leave `out` as it was, so a caller may put a default there
// first.
bool Obj::getStr(Key key, Str* out) const noexcept
{
    const Value x = get(key);
    if (!x.isString())
        return false;
    *out = x.toStr();
    return true;
}

bool Obj::getObj(Key key, Obj* out) const noexcept
{
    const Value x = get(key);
    if (!x.isObject())
        return false;
    *out = Obj(x);
    return true;
}

bool Obj::getArr(Key key, Arr* out) const noexcept
{
    const Value x = get(key);
    if (!x.isArray())
        return false;
    *out = Arr(x);
    return true;
}

// Takes what tagOf calls TagInteger, so 5.0 and 3000000000 are refused rather than converted.
bool Obj::getInt(Key key, int* out) const noexcept
{
    const Value x = get(key);
    if (!x.isInteger())
        return false;
    *out = x.toInt();
    return true;
}

bool Obj::getBool(Key key, bool* out) const noexcept
{
    const Value x = get(key);
    // Both types are tested so that a missing key or another type is reported as a failure and not
    // as false.
    if (!x.isTrue() && !x.isFalse())
        return false;
    *out = x.isTrue();
    return true;
}

bool Obj::getSkId(Key key, SkId* out) const noexcept
{
    Str s;
    if (!getStr(key, &s))
        return false;
    const SkId id = SkId::pack(s.data(), s.size());
    if (id.isNull())
        return false;
    *out = id;
    return true;
}

bool Obj::getSkTs(Key key, SkTs* out) const noexcept
{
    Str s;
    if (!getStr(key, &s))
        return false;
    const SkTs ts = SkTs::parse(s.data(), s.size());
    if (ts.isNull())
        return false;
    *out = ts;
    return true;
}

// A missing key passes through as an absent value and an empty Str, and ends as a null string.
QString Obj::qstr(Key key) const
{
    return get(key).toStr().toQString();
}

QByteArray Obj::bytes(Key key) const
{
    return get(key).toStr().toUtf8QByteArray();
}

template <class Stream>
void Doc::parse(Stream& in, size_t length)
{
    // The iterative parser keeps its state on the heap, so deeply nested input cannot exhaust the
    // call stack before the handler's depth limit stops it.
    constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag;
    GuardedHandler<Stream> handler{doc, in};
    rapidjson::ParseResult result;
    // Populate takes over the finished root when this returns true. The handler feeds the same
    // `doc`, whose own stack holds the values until then.
    auto generate = [&](rapidjson::Document&) {
        rapidjson::Reader reader;
        result = reader.Parse<flags>(in, handler);
        return !result.IsError();
    };
    doc.Populate(generate);
    char msg[160];
    // The handler's own refusals are tested first, since they also set an error in `result`,
    // though one that says nothing about depth or range.
    if (handler.tooDeep) {
        std::snprintf(msg, sizeof msg, "The document nests deeper than %u levels. (offset %zu)", MaxDepth,
            result.Offset());
    } else if (handler.tooBig) {
        std::snprintf(msg, sizeof msg, "%s (offset %zu)",
            rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig), result.Offset());
    } else if (result.IsError()) {
        std::snprintf(msg, sizeof msg, "%s (offset %zu)", rapidjson::GetParseError_En(result.Code()), result.Offset());
    } else if (in.Tell() != length) {
        // A NUL byte ended the parse early: something follows the root.
        std::snprintf(msg, sizeof msg, "%s (offset %zu)",
            rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular), in.Tell());
    } else if (!doc.IsObject() && !doc.IsArray()) {
        std::snprintf(msg, sizeof msg, "The document root must be an object or an array. (offset 0)");
    } else {
        // Sorting comes before `valid` is set, because root() hands out views as soon as it is
        // true and their lookups rely on the order.
        sortAllMembers(doc);
        valid = true;
        return;
    }
    error = QByteArray(msg);
    // Drops a tree that was built but refused, such as a scalar root or one with text after it.
    // `valid` stays false, so root() is absent.
    doc.SetNull();
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

// The four hex digits at p, or -1.
int hex4(const char* p, const char* end)
{
    if (end - p < 4)
        return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hexDigit(p[i]);
        if (d < 0)
            return -1;
        // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 0xE and then
        // 0xE9.
        v = v << 4 | d;
    }
    return v;
}

// The parser refuses a \u escape of a high surrogate without its low half,
// dropping the whole document, and writes a lone low half as bytes that
// decode to three replacement characters. Each lone half becomes the escape
// of U+FFFD, as long as the one it replaces. Malformed escapes are left for
// the parser to report.
void mendLoneSurrogateEscapes(char* p, char* end)
{
    while (p < end) {
        p = static_cast<char*>(std::memchr(p, '\\', size_t(end - p)));
        if (!p || end - p < 2)
            return;
        if (p[1] != 'u') {
            p += 2; // any other escape, an escaped backslash included
            continue;
        }
        const int unit = hex4(p + 2, end);
        if (unit < 0) {
            p += 2;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && end - p >= 12 && p[6] == '\\' && p[7] == 'u') {
            const int low = hex4(p + 8, end);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                p += 12;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF)
            std::memcpy(p + 2, "FFFD", 4);
        p += 6;
    }
}

} // namespace

// A byte array always holds a NUL after its bytes, so the parser's own
// stream (which stops at a NUL) cannot run past it.
Doc Doc::parseBytes(QByteArray& bytes)
{
    Doc d;
    // data() detaches a shared array, so other holders of the bytes see no change. The document's
    // strings point into this block from here on.
    char* text = bytes.data();
    mendLoneSurrogateEscapes(text, text + bytes.size());
    InsituStream<false> in{text, text + bytes.size(), text};
    d.parse(in, size_t(bytes.size()));
    return d;
}

Doc parseCopy(const char* text, size_t length)
{
    // The length must fit the byte array's int size, with room left for the NUL after the text.
    if (length >= size_t(std::numeric_limits<int>::max())) {
        Doc d;
        d.error = QByteArray("The document is too large.");
        return d;
    }
    QByteArray copy(text, int(length));
    Doc d = Doc::parseBytes(copy);
    // Moving the array hands over its heap block without relocating the bytes, so the strings in
    // the tree still point to the right place. The document then owns its text.
    d.copy = std::move(copy);
    return d;
}

// The caller's buffer need not end in a NUL, hence the bounded stream. `copy` stays empty, as the
// caller keeps the text.
Doc parseInPlace(char* text, size_t length)
{
    Doc d;
    mendLoneSurrogateEscapes(text, text + length);
    InsituStream<true> in{text, text + length, text};
    d.parse(in, length);
    return d;
}

Doc parseInPlace(QByteArray& bytes)
{
    return Doc::parseBytes(bytes);
}

QByteArray utf8Of(const QString& text)
{
    const ushort* const begin = text.utf16();
    const ushort* const end = begin + text.size();
    // A pair of surrogates is one character of four bytes; any other surrogate
    // is written as '?', as toUtf8 does.
    const auto isPair = [end](const ushort* s) {
        return QChar::isHighSurrogate(s[0]) && s + 1 != end && QChar::isLowSurrogate(s[1]);
    };
    // Counted in 64 bits, since a long text at three bytes per character would overflow an int.
    qint64 n = 0;
    for (const ushort* s = begin; s != end; ++s) {
        const ushort u = *s;
        if (u < 0x80) {
            n += 1;
        } else if (u < 0x800) {
            n += 2;
        } else if (isPair(s)) {
            n += 4;
            ++s;
        } else {
            n += QChar::isSurrogate(u) ? 1 : 3;
        }
    }
    // An empty text gives a null array, and a size beyond int is left to toUtf8.
    if (n == 0 || n > std::numeric_limits<int>::max())
        return n == 0 ? QByteArray() : text.toUtf8();
    // The array starts uninitialized, so the second pass must sort characters into the same cases
    // as the first to fill it exactly. For U+00E9 followed by U+1F600 both passes arrive at 2 + 4
    // = 6 bytes.
    QByteArray out(int(n), Qt::Uninitialized);
    uchar* d = reinterpret_cast<uchar*>(out.data());
    for (const ushort* s = begin; s != end; ++s) {
        const ushort u = *s;
        if (u < 0x80) {
            *d++ = uchar(u);
        } else if (u < 0x800) {
            *d++ = uchar(0xc0 | (u >> 6));
            *d++ = uchar(0x80 | (u & 0x3f));
        } else if (isPair(s)) {
            // Joins the two halves before splitting the result into four bytes: D83D and DE00 give
            // 1F600, written as F0 9F 98 80.
            const uint c = QChar::surrogateToUcs4(u, s[1]);
            ++s;
            *d++ = uchar(0xf0 | (c >> 18));
            *d++ = uchar(0x80 | ((c >> 12) & 0x3f));
            *d++ = uchar(0x80 | ((c >> 6) & 0x3f));
            *d++ = uchar(0x80 | (c & 0x3f));
        } else if (QChar::isSurrogate(u)) {
            *d++ = '?';
        } else {
            *d++ = uchar(0xe0 | (u >> 12));
            *d++ = uchar(0x80 | ((u >> 6) & 0x3f));
            *d++ = uchar(0x80 | (u & 0x3f));
        }
    }
    return out;
}

// Walks the sorted tree, which is why the order of differently named members in the text does not
// matter. An absent value hashes to 0.
quint32 hashVal32(const Value& value)
{
    struct Hasher {
        quint32 h = 0;
        void open(const RjValue& v) { h = combine(h, tagOf(v)); }
        void close(const RjValue&) {}
        void key(const RjValue& k) { h = combine(h, bytesHash(k.GetString(), k.GetStringLength())); }
        void leaf(const RjValue& v)
        {
            const Tag t = tagOf(v);
            // The tag goes in before the content, so the integer 1 and the string "1" are mixed
            // differently. For null, true and false the tag is all there is.
            h = combine(h, t);
            if (t == TagInteger)
                h = combine(h, quint32(v.GetInt()));
            else if (t == TagDouble)
                h = combine(h, quint32(qHash(v.GetDouble(), 0)));
            else if (t == TagString)
                h = combine(h, bytesHash(v.GetString(), v.GetStringLength()));
        }
    } hasher;
    if (value.exists())
        walk(*value.raw(), hasher);
    return hasher.h;
}

// The writer refers to `buf`, so `buf` has to be declared, and thus constructed, before `w`.
Builder::Builder() : w(buf)
{
    buf.Reserve(256);
}

// The text is NUL-terminated, and the pointer holds until the next write, which may move the
// buffer.
const char* Builder::data() const
{
    return buf.GetString();
}

size_t Builder::size() const
{
    return buf.GetSize();
}

// The writer adds commas and colons by itself, but the caller must balance starts and ends and
// give each value in an object a key first.
void Builder::startObj()
{
    w.StartObject();
}

void Builder::endObj()
{
    w.EndObject();
}

void Builder::startArr()
{
    w.StartArray();
}

void Builder::endArr()
{
    w.EndArray();
}

void Builder::write_int(int value)
{
    w.Int(value);
}

void Builder::write_uint(unsigned value)
{
    w.Uint(value);
}

void Builder::write_bool(bool value)
{
    w.Bool(value);
}

void Builder::reset()
{
    // Clearing keeps the buffer's memory for the next document. The writer needs its own reset, or
    // it would still regard its root as written.
    buf.Clear();
    w.Reset(buf);
}

QByteArray Builder::toQByteArray() const
{
    if (size() >= (size_t(1) << 31))
        return QByteArray();
    return QByteArray(data(), int(size()));
}

void Builder::writeKey_noCopy(const char* key, size_t length)
{
    // A length beyond RapidJSON's 32-bit size becomes an empty key, so that the value that follows
    // still has a key before it.
    if (length > 0xFFFFFFFFu)
        length = 0;
    w.Key(key, rapidjson::SizeType(length));
}

void Builder::keyQByteArray(const QByteArray& key)
{
    w.Key(key.constData(), rapidjson::SizeType(key.size()));
}

void Builder::writeCStringVal_noCopy(const char* text, size_t length)
{
    // A null pointer is written as an empty string. A default Str has one, so write_sajson_string
    // writes "" for a value that is not a string.
    if (!text || length > 0xFFFFFFFFu) {
        w.String("", 0);
        return;
    }
    w.String(text, rapidjson::SizeType(length));
}

void Builder::write_cstring(const char* text)
{
    writeCStringVal_noCopy(text, text ? std::strlen(text) : 0);
}

void Builder::write_QByteArray(const QByteArray& bytes)
{
    w.String(bytes.constData(), rapidjson::SizeType(bytes.size()));
}

void Builder::write_QString(const QString& text)
{
    write_QByteArray(text.toUtf8());
}

void Builder::write_SkId(SkId id)
{
    char text[18];
    const size_t n = id.unpack(text, sizeof text);
    // A length that does not fit the buffer is written as an empty string, so bytes beyond it are
    // not read.
    w.String(text, rapidjson::SizeType(n < sizeof text ? n : 0));
}

void Builder::write_SkTs(SkTs ts)
{
    char text[32];
    const int n = ts.snprintf(text, sizeof text);
    // A negative, zero or too large result likewise becomes an empty string.
    w.String(text, rapidjson::SizeType(n > 0 && n < 32 ? n : 0));
}

void Builder::writeScalar(const RjValue& v)
{
    switch (tagOf(v)) {
    case TagInteger:
        w.Int(v.GetInt());
        break;
    case TagDouble:
        // Whole numbers outside 32 bits come this way as well, so 3000000000 is written as
        // 3000000000.0.
        w.Double(v.GetDouble());
        break;
    case TagNull:
        w.Null();
        break;
    case TagFalse:
        w.Bool(false);
        break;
    case TagTrue:
        w.Bool(true);
        break;
    case TagString:
        w.String(v.GetString(), v.GetStringLength());
        break;
    // Containers produce nothing here; write_sajson_value opens and closes them during its walk.
    case TagArray:
    case TagObject:
        break;
    }
}

void Builder::write_sajson_value(const Value& value)
{
    struct Copier {
        Builder& b;
        void open(const RjValue& v)
        {
            if (v.IsObject())
                b.w.StartObject();
            else
                b.w.StartArray();
        }
        void close(const RjValue& v)
        {
            if (v.IsObject())
                b.w.EndObject();
            else
                b.w.EndArray();
        }
        void key(const RjValue& k) { b.w.Key(k.GetString(), k.GetStringLength()); }
        void leaf(const RjValue& v) { b.writeScalar(v); }
    } copier{*this};
    if (value.exists())
        walk(*value.raw(), copier);
    else
        w.Null(); // an absent value still leaves well-formed text
}

namespace {
// Past the end it yields NUL, which is no continuation byte, so a sequence cut off by the end is
// decoded as malformed instead of reading on.
struct ByteReader {
    typedef char Ch;
    const char* p;
    const char* end;
    Ch Peek() const { return p < end ? *p : '\0'; }
    Ch Take() { return p < end ? *p++ : '\0'; }
    size_t Tell() const { return 0; }
};
}

Utf16Trns::Utf16Trns()
{
    // Reserve counts code units, not bytes, so this is room for 128 units.
    buf.Reserve(256 / sizeof(char16_t));
}

const char16_t* Utf16Trns::data() const
{
    return buf.GetString();
}

size_t Utf16Trns::count() const
{
    // GetSize counts bytes; dividing turns them into UTF-16 units.
    return buf.GetSize() / sizeof(char16_t);
}

bool Utf16Trns::readUtf8(const char* bytes, size_t length)
{
    ByteReader in{bytes, bytes + length};
    // The loop runs on the position and not on a NUL, so a NUL within the bytes is transcoded like
    // any character. No state is kept between calls: a character split over two calls is refused.
    while (in.p < in.end) {
        unsigned cp = 0;
        if (!rapidjson::UTF8<>::Decode(in, &cp))
            return false;
        if (cp < 0x10000) {
            buf.Put(char16_t(cp));
        } else {
            // Above U+FFFF the character becomes a surrogate pair. U+1F600 leaves 0xF600, whose
            // upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            const unsigned c = cp - 0x10000;
            buf.Put(char16_t(0xD800 | (c >> 10)));
            buf.Put(char16_t(0xDC00 | (c & 0x3FF)));
        }
    }
    return true;
}

// A linear search in the caller's order; each entry must be NUL-terminated, as its length is
// measured here.
int indexOfText(Str text, const char* const* texts, int count)
{
    if (text.isEmpty())
        return -1;
    for (int i = 0; i < count; ++i) {
        if (text == Key(texts[i], std::strlen(texts[i])))
            return i;
    }
    return -1;
}

} // namespace SkJs

/*
 * Builds Dread trees from Erlang external term format bytes, and prints trees as indented text. A
 * frame is prepared and a root slot reserved; a container root goes first to a fast builder that
 * reads the bytes itself. If that gives up, the arena is wound back to the root slot and the frame
 * is built again through the event reader. Strings and keys are not copied, so the prepared data
 * handed back with the result must outlive the tree. A kept arena can serve frame after frame and
 * be trimmed in between.
 */
#include "discord/client/DreadUtils.h"

#include <cstdlib>
#include <cstring>
#include <QtCore/QtEndian>

namespace Dread {

QString toQString(VString s)
{
    // fromUtf8 takes a negative size as a request to look for a terminating zero, which strings
    // pointing into a message need not have.
    if (s.length < 0)
        return QString();
    return QString::fromUtf8(s.data, s.length);
}

QString toQString(Key k)
{
    return QString::fromUtf8(k.data, int(k.length));
}

namespace {

void indentTo(QString& out, unsigned int indent)
{
    out.append(QString(int(2 * indent), QLatin1Char(' ')));
}

// Writes v at the current position, with no leading spaces and no final newline; the caller has
// already indented the line. Only the children and the closing bracket of a container are indented
// here.
void pretty_print_v(const Ctx* ctx, const Val& v, QString& out, unsigned int indent)
{
    switch (v.type) {
    case TNil:
        out += QLatin1String("Nil");
        break;
    case TBool:
        out += v.b ? QLatin1String("True") : QLatin1String("False");
        break;
    case TUint8:
        out += QLatin1String("(Uint8) ") + QString::number(uint(v.u8));
        break;
    case TInt32:
        out += QLatin1String("(Int32) ") + QString::number(v.i32);
        break;
    case TInt64:
        out += QLatin1String("(Int64) ") + QString::number(v.i64);
        break;
    case TUint64:
        out += QLatin1String("(Uint64) ") + QString::number(v.u64);
        break;
    case TFloat64:
        out += QLatin1String("(Float64) ") + QString::number(v.f64, 'g', 6);
        break;
    case TString:
        out += QLatin1Char('"');
        if (v.str.length >= 0)
            out += QString::fromUtf8(v.str.data, v.str.length);
        out += QLatin1Char('"');
        break;
    case TList:
        out += QLatin1String("[\n");
        for (quint32 i = 0; i < v.list.count; ++i) {
            indentTo(out, indent + 1);
            pretty_print_v(ctx, *listItem(ctx, v.list, i), out, indent + 1);
            out += QLatin1Char('\n');
        }
        indentTo(out, indent);
        out += QLatin1Char(']');
        break;
    case TMap:
        out += QLatin1String("{\n");
        for (quint32 i = 0; i < v.map.count; ++i) {
            indentTo(out, indent + 1);
            out += toQString(*mapKey(ctx, v.map, i));
            out += QLatin1String(": ");
            pretty_print_v(ctx, *mapValue(ctx, v.map, i), out, indent + 1);
            out += QLatin1Char('\n');
        }
        indentTo(out, indent);
        out += QLatin1Char('}');
        break;
    default:
        break;
    }
}

} // namespace

QString prettyPrint(const Ctx* ctx, Val v)
{
    QString out;
    pretty_print_v(ctx, v, out, 0);
    return out;
}

// The slice holds only offsets, so ctx must be the arena it came from.
QString prettyPrint(const Ctx* ctx, VList list)
{
    Val v;
    v.list = list;
    v.type = TList;
    return prettyPrint(ctx, v);
}

QString prettyPrint(const Ctx* ctx, VMap map)
{
    Val v;
    v.map = map;
    v.type = TMap;
    return prettyPrint(ctx, v);
}

} // namespace Dread

namespace DreadUtils {

namespace {

inline EtfBuildStep fail(quint32 kind, quint32 code)
{
    EtfBuildStep s;
    s.failed = true;
    s.error.kind = kind;
    s.error.code = code;
    return s;
}

inline bool isAtom(const Erf::Event& ev, const char* text, quint32 len)
{
    return ev.length == len && std::memcmp(ev.v.ptr, text, len) == 0;
}

} // namespace

// Three times the input size, rounded up to a power of two and at least 2048: 1000 bytes want 3000
// and get 4096, 100 bytes want 300 and get 2048. This is a first guess; the block still grows when
// a tree needs more.
quint32 initialArenaCapacity(quint64 preparedSize)
{
    const quint64 want = 3 * preparedSize;
    quint64 cap = 1;
    while (cap < want)
        cap <<= 1;
    if (cap > 0xFFFFFFFFull)
        cap = 0xFFFFFFFFull;
    return quint32(cap < 2048 ? 2048 : cap);
}

namespace {

// Writes a scalar event into its slot; false for containers and ends.
inline bool putScalar(Dread::Ctx* ctx, const Erf::Event& ev, quint32 at)
{
    using namespace Dread;
    switch (ev.kind) {
    case Erf::Nil:
        setNil(ctx, at);
        return true;
    case Erf::Uint8:
        setUint8(ctx, at, ev.v.u8);
        return true;
    case Erf::Int32:
        setInt32(ctx, at, ev.v.i32);
        return true;
    case Erf::Int64:
        setInt64(ctx, at, ev.v.i64);
        return true;
    case Erf::Uint64:
        setUint64(ctx, at, ev.v.u64);
        return true;
    case Erf::Float64:
        setFloat64(ctx, at, ev.v.f64);
        return true;
    // The atoms nil, true and false become values; another atom becomes a string pointing at its
    // text. A binary that holds "true" stays a string.
    case Erf::Atom:
        if (ev.length == 3 && isAtom(ev, "nil", 3))
            setNil(ctx, at);
        else if (ev.length == 4 && isAtom(ev, "true", 4))
            setBool(ctx, at, true);
        else if (ev.length == 5 && isAtom(ev, "false", 5))
            setBool(ctx, at, false);
        else
            setString(ctx, at, ev.v.ptr, ev.length);
        return true;
    case Erf::Binary:
        setString(ctx, at, ev.v.ptr, ev.length);
        return true;
    default:
        return false;
    }
}

// Failures travel as one integer so the recursion's hot return path stays in
// registers: 0 for success, else Failed | kind << 8 | code.
constexpr quint32 Failed = 0x80000000u;

// Kind and code must each fit 8 bits, as from_etf_v unpacks them with 0xff masks: kind 1 and code
// 2 travel as 0x80000102.
inline quint32 failCode(quint32 kind, quint32 code)
{
    return Failed | (kind << 8) | code;
}

// Reserves the slots of the whole container that ev opens, then takes events from st up to the
// matching end event, calling itself for nested containers. The end event is consumed on return,
// so the caller's next step gives the following sibling.
quint32 buildContainer(Dread::Ctx* ctx, Erf::State* st, const Erf::Event& ev, quint32 at)
{
    using namespace Dread;
    if (ev.kind == Erf::ListBegin) {
        VList list;
        if (setList(ctx, at, ev.v.count, &list) != 0)
            return failCode(EtfErrorKind_Build, OutOfMemory);
        Erf::Event e;
        Erf::Error err;
        // The loop ends on ListEnd, not on the count, so it relies on the reader giving exactly as
        // many elements as ListBegin announced; no more slots than that are reserved.
        for (quint32 slot = list.first;; slot += ValSize) {
            if (!Erf::stepInto(st, &e, &err))
                return failCode(EtfErrorKind_Erf, err.code);
            if (putScalar(ctx, e, slot))
                continue;
            if (e.kind == Erf::ListEnd)
                break;
            if (const quint32 s = buildContainer(ctx, st, e, slot))
                return s;
        }
        return 0;
    }
    if (ev.kind == Erf::MapBegin) {
        VMap map;
        if (setMap(ctx, at, ev.v.count, &map) != 0)
            return failCode(EtfErrorKind_Build, OutOfMemory);
        quint32 keySlot = map.keys;
        quint32 valueSlot = map.keys + KeySize * map.count;
        Erf::Event e;
        Erf::Error err;
        for (;; keySlot += KeySize, valueSlot += ValSize) {
            if (!Erf::stepInto(st, &e, &err))
                return failCode(EtfErrorKind_Erf, err.code);
            if (e.kind == Erf::MapEnd)
                break;
            // Key lengths are kept in 16 bits. An atom key keeps its text, even when that is true
            // or nil.
            if (e.kind == Erf::Binary) {
                if (e.length > 65535)
                    return failCode(EtfErrorKind_Build, ValueOutOfRange);
            } else if (e.kind != Erf::Atom) {
                return failCode(EtfErrorKind_Build, InvalidMapKey);
            }
            // The address is worked out anew for each pair, because building the previous value
            // may have moved the arena. The key must be stored before the next step, which
            // overwrites e.
            Key* k = reinterpret_cast<Key*>(ctx->buf + keySlot);
            k->data = e.v.ptr;
            k->length = quint16(e.length);
            if (!Erf::stepInto(st, &e, &err))
                return failCode(EtfErrorKind_Erf, err.code);
            if (putScalar(ctx, e, valueSlot))
                continue;
            if (const quint32 s = buildContainer(ctx, st, e, valueSlot))
                return s;
        }
        return 0;
    }
    // Reached when ev opens nothing, for example an end event right after a key, where a value was
    // due.
    return failCode(EtfErrorKind_Build, InternalError);
}

} // namespace

// Writes the term that begins with ev into the reserved slot at `at`, reading on from st when it
// is a container, and splits a packed failure back into kind and code.
EtfBuildStep from_etf_v(Dread::Ctx* ctx, Erf::State* st, Erf::Event ev, unsigned int at)
{
    if (putScalar(ctx, ev, at))
        return EtfBuildStep();
    const quint32 s = buildContainer(ctx, st, ev, at);
    return s ? fail((s >> 8) & 0xff, s & 0xff) : EtfBuildStep();
}

namespace {

// One open container of the direct builder.
struct OpenContainer {
    quint32 slot;    // the next value slot
    quint32 keySlot; // the next key slot (maps)
    quint32 left;    // elements, or pairs, still to come
    quint32 isMap;
};

inline quint32 be16At(const char* p)
{
    return (quint32(quint8(p[0])) << 8) | quint8(p[1]);
}

// The direct builder's state, kept in registers once its steps are inlined.
struct DirectCursor {
    const char* p;
    const char* end;
    quint64 owed; // terms the open containers still promise
    // Drops by one for each nested container opened and rises when it closes, which also bounds
    // how deep the stack of outer containers gets.
    quint32 room; // containers the reader could still open
    char* base;
    quint32 used;
    quint32 cap;
};

// A map key: an atom, or a binary of at most 65535 bytes.
Q_ALWAYS_INLINE bool readMapKey(DirectCursor& c, OpenContainer& cur)
{
    if (c.p == c.end)
        return false;
    const char* key;
    quint32 keyLength;
    const quint64 keyAvail = quint64(c.end - c.p);
    switch (quint8(*c.p)) {
    case Erf::TagSmallAtom:
        if (keyAvail < 2)
            return false;
        keyLength = quint8(c.p[1]);
        key = c.p + 2;
        break;
    case Erf::TagAtom:
    case Erf::TagString:
        if (keyAvail < 3)
            return false;
        keyLength = be16At(c.p + 1);
        key = c.p + 3;
        break;
    case Erf::TagBinary:
        if (keyAvail < 5)
            return false;
        keyLength = Erf::detail::be32(c.p + 1);
        if (keyLength > 65535)
            return false;
        key = c.p + 5;
        break;
    default:
        return false;
    }
    if (quint64(c.end - key) < keyLength)
        return false;
    Dread::Key* k = reinterpret_cast<Dread::Key*>(c.base + cur.keySlot);
    k->data = key;
    k->length = quint16(keyLength);
    cur.keySlot += Dread::KeySize;
    c.p = key + keyLength;
    return true;
}

// The layout is tag, digit count n, sign byte, then n digits with the lowest first: digits 0x01
// 0x02 with sign 0 give 0x0201, which is 513. More than 8 digits are left to the event reader. A
// positive number becomes Uint64 even when it is small.
Q_ALWAYS_INLINE bool readSmallBig(DirectCursor& c, Dread::Val* v, quint64 avail)
{
    if (avail < 3)
        return false;
    const char* p = c.p;
    const quint32 n = quint8(p[1]);
    if (n >= 9 || avail < 3 + n)
        return false;
    quint64 mag;
    if (n == 8) {
        mag = qFromLittleEndian<quint64>(p + 3);
    } else {
        mag = 0;
        for (quint32 i = 0; i < n; ++i)
            mag |= quint64(quint8(p[3 + i])) << (8 * i);
    }
    if (p[2] == 0) {
        v->u64 = mag;
        v->type = Dread::TUint64;
    } else {
        // The largest magnitude allowed is 2^63, which gives the lowest qint64. Subtracting in
        // unsigned arithmetic avoids the signed overflow that negating would cause there.
        if (mag > 9223372036854775808ull)
            return false;
        v->i64 = qint64(quint64(0) - mag);
        v->type = Dread::TInt64;
    }
    c.p = p + 3 + n;
    return true;
}

// An atom or a string: true, false and nil atoms become their values.
Q_ALWAYS_INLINE bool readAtomOrString(DirectCursor& c, Dread::Val* v, quint64 avail)
{
    const quint8 tag = quint8(*c.p);
    const quint32 head = tag == Erf::TagSmallAtom ? 2 : 3;
    if (avail < head)
        return false;
    const quint32 n = tag == Erf::TagSmallAtom ? quint8(c.p[1]) : be16At(c.p + 1);
    if (avail - head < n)
        return false;
    const char* text = c.p + head;
    c.p = text + n;
    if (tag != Erf::TagString) {
        if (n == 4 && std::memcmp(text, "true", 4) == 0) {
            v->b = 1;
            v->type = Dread::TBool;
            return true;
        }
        if (n == 5 && std::memcmp(text, "false", 5) == 0) {
            v->b = 0;
            v->type = Dread::TBool;
            return true;
        }
        if (n == 3 && std::memcmp(text, "nil", 3) == 0) {
            v->type = Dread::TNil;
            return true;
        }
    }
    v->str.data = text;
    v->str.length = qint32(n);
    v->type = Dread::TString;
    return true;
}

// A nested list or map at `valueAt`: the event reader's checks (the input
// must hold the elements, and a frame must be free), then its reservation.
Q_ALWAYS_INLINE bool openNested(Dread::Ctx* ctx, DirectCursor& c, quint32 valueAt, quint64 avail, OpenContainer& cur,
    OpenContainer* outer, quint32& depth)
{
    using namespace Dread;
    if (avail < 5)
        return false;
    const bool isMap = quint8(*c.p) == Erf::TagMap;
    const quint32 count = Erf::detail::be32(c.p + 1);
    c.p += 5;
    const quint64 need = isMap ? 2 * quint64(count) : quint64(count);
    // Each term takes at least one byte, so the bytes left must cover all terms still promised.
    // With 10 bytes left and 4 owed, a map of 4 pairs needs 8 more and is refused, as 12 > 10. A
    // huge count in a short frame thus fails before any slot is reserved.
    if (c.owed + need > quint64(c.end - c.p) || c.room == 0)
        return false;
    if (count > (isMap ? MaxMapCount : MaxListCount))
        return false;
    c.owed += need;
    --c.room;
    const quint64 total = quint64(c.used) + quint64(isMap ? KeySize + ValSize : ValSize) * count;
    if (total > c.cap) {
        if (total > MaxCapacity)
            return false;
        // ensureMoreCapacity counts from ctx->used, which lags behind c.used until now. Growth may
        // move the block, so base is fetched again.
        ctx->used = c.used;
        if (!ensureMoreCapacity(ctx, quint32(total - c.used)))
            return false;
        c.base = ctx->buf;
        c.cap = ctx->capacity;
    }
    const quint32 firstSlot = c.used;
    c.used = quint32(total);
    // Taken only after the growth above; an earlier address could point into the freed block.
    Val* v = reinterpret_cast<Val*>(c.base + valueAt);
    // The parent is saved with its slot already moved on and its count lowered, so popping it
    // continues with the next element.
    outer[depth++] = cur;
    if (isMap) {
        v->map.keys = firstSlot;
        v->map.count = count;
        v->type = TMap;
        cur = {firstSlot + KeySize * count, firstSlot, count, 1};
    } else {
        v->list.first = firstSlot;
        v->list.count = count;
        v->type = TList;
        cur = {firstSlot, 0, count, 0};
    }
    return true;
}

// One value at `valueAt`: a scalar is written whole, a container opened.
Q_ALWAYS_INLINE bool readValue(Dread::Ctx* ctx, DirectCursor& c, quint32 valueAt, OpenContainer& cur,
    OpenContainer* outer, quint32& depth)
{
    using namespace Dread;
    if (c.p == c.end)
        return false;
    Val* v = reinterpret_cast<Val*>(c.base + valueAt);
    const quint64 avail = quint64(c.end - c.p);
    switch (quint8(*c.p)) {
    case Erf::TagSmallBig:
        return readSmallBig(c, v, avail);
    case Erf::TagBinary: {
        if (avail < 5)
            return false;
        const quint32 n = Erf::detail::be32(c.p + 1);
        if (avail - 5 < n)
            return false;
        v->str.data = c.p + 5;
        v->str.length = qint32(n);
        v->type = TString;
        // Added in 64 bits, since 5 + n could wrap in 32 bits.
        c.p += 5 + quint64(n);
        return true;
    }
    case Erf::TagSmallInteger:
        if (avail < 2)
            return false;
        v->u8 = quint8(c.p[1]);
        v->type = TUint8;
        c.p += 2;
        return true;
    case Erf::TagInteger:
        if (avail < 5)
            return false;
        v->i32 = qint32(Erf::detail::be32(c.p + 1));
        v->type = TInt32;
        c.p += 5;
        return true;
    case Erf::TagSmallAtom:
    case Erf::TagAtom:
    case Erf::TagString:
        return readAtomOrString(c, v, avail);
    case Erf::TagNil:
        v->type = TNil;
        ++c.p;
        return true;
    case Erf::TagNewFloat: {
        if (avail < 9)
            return false;
        // The eight bytes are big-endian, so the first four form the high half; memcpy then
        // carries the bit pattern into the double unchanged.
        const quint64 bits = (quint64(Erf::detail::be32(c.p + 1)) << 32) | Erf::detail::be32(c.p + 5);
        std::memcpy(&v->f64, &bits, sizeof bits);
        v->type = TFloat64;
        c.p += 9;
        return true;
    }
    case Erf::TagList:
    case Erf::TagMap:
        return openNested(ctx, c, valueAt, avail, cur, outer, depth);
    default:
        return false;
    }
}

// The tree of the container `first` (just opened by `st`, which stepped
// nothing else) read straight from the bytes: one dispatch per term, the
// cursor and the open containers in local variables. It makes the same
// checks, in the same order, and the same reservations as the event reader,
// so the tree is the same to the byte offset. It takes only the forms a
// gateway frame uses and gives up (false) at anything else, errors included;
// the caller then builds the frame again through the event reader, which
// decides the outcome.
bool buildDirect(Dread::Ctx* ctx, const Erf::State& st, const Erf::Event& first, quint32 at)
{
    using namespace Dread;
    OpenContainer cur;
    if (first.kind == Erf::ListBegin) {
        VList l;
        if (setList(ctx, at, first.v.count, &l) != 0)
            return false;
        cur = {l.first, 0, l.count, 0};
    } else if (first.kind == Erf::MapBegin) {
        VMap m;
        if (setMap(ctx, at, first.v.count, &m) != 0)
            return false;
        cur = {m.keys + KeySize * m.count, m.keys, m.count, 1};
    } else {
        return false;
    }
    // Starts where st stands after the opening event, without moving st. From here the used count
    // lives in c and goes back to ctx only at growth and at the end.
    DirectCursor c{st.pos, st.pos + st.remaining, st.owed, st.top, ctx->buf, ctx->used, ctx->capacity};
    OpenContainer outer[Erf::StackFrames];
    quint32 depth = 0;
    for (;;) {
        // Closing is a loop step of its own, so containers that end together are closed one after
        // another, and an empty one closes at once.
        if (cur.left == 0) {
            // A proper list ends with a NIL_EXT tail.
            if (!cur.isMap && c.p != c.end && quint8(*c.p) == Erf::TagNil)
                ++c.p;
            if (depth == 0)
                break;
            cur = outer[--depth];
            ++c.room;
            continue;
        }
        --cur.left;
        if (cur.isMap) {
            if (!readMapKey(c, cur))
                return false;
            // Taken off before the value is read, so openNested weighs only the terms after this
            // one against the bytes left.
            c.owed -= 2; // the key and its value
        } else {
            c.owed -= 1;
        }
        const quint32 valueAt = cur.slot;
        cur.slot += ValSize;
        if (!readValue(ctx, c, valueAt, cur, outer, depth))
            return false;
    }
    ctx->used = c.used;
    return true;
}

// Shared body of both entry points. With keepArena the existing block is reused and only emptied
// on failure; without it a new block is allocated, and freed on failure. In that second case ctx
// must not own a block on entry, because init overwrites the pointer.
EtfBuildResult build(Dread::Ctx* ctx, const char* data, unsigned long size, bool keepArena)
{
    EtfBuildResult res;
    const Erf::PrepResult p = Erf::prep(data, size);
    if (p.status != 0) {
        if (keepArena)
            Dread::clear(ctx);
        res.error.kind = EtfErrorKind_Build;
        res.error.code = InitError;
        return res;
    }
    // Failures after prep leave through here, so the prepared data is released and the arena left
    // in the state keepArena asks for.
    const auto failWith = [&](quint32 kind, quint32 code) {
        Erf::destroy(p.data);
        if (keepArena)
            Dread::clear(ctx);
        else
            Dread::destroy(ctx);
        res.error.kind = kind;
        res.error.code = code;
        return res;
    };
    const quint32 capacity = initialArenaCapacity(p.data.size);
    if (!(keepArena ? Dread::reuse(ctx, capacity) : Dread::init(ctx, capacity)))
        return failWith(EtfErrorKind_Build, OutOfMemory);

    Erf::State st;
    Erf::init(&st, p.data);
    const Erf::Result first = Erf::step(&st);
    if (first.isError())
        return failWith(EtfErrorKind_Erf, first.error.code);
    if (first.type != Erf::ResultEvent)
        std::abort();

    if (!Dread::ensureMoreCapacity(ctx, Dread::ValSize))
        return failWith(EtfErrorKind_Build, OutOfMemory);
    const quint32 root = ctx->used;
    ctx->used += Dread::ValSize;

    if (!putScalar(ctx, first.event, root) && !buildDirect(ctx, st, first.event, root)) {
        // The event reader decides what the direct builder did not take,
        // from the start and with the same slots.
        ctx->used = root + Dread::ValSize;
        Erf::init(&st, p.data);
        const Erf::Result again = Erf::step(&st);
        const EtfBuildStep s = from_etf_v(ctx, &st, again.event, root);
        if (s.failed)
            return failWith(s.error.kind, s.error.code);
    }
    // The root is copied out, but the offsets inside it still refer to the arena. The prepared
    // data is not destroyed here: it passes to the caller, because strings and keys point into it.
    res.root = *Dread::valAt(ctx, root);
    res.prep = p.data;
    res.failed = false;
    return res;
}

} // namespace

EtfBuildResult buildFromEtf(Dread::Ctx* ctx, const char* data, unsigned long size)
{
    return build(ctx, data, size, false);
}

// Empties the arena first, so a tree built earlier in the same ctx must no longer be read, even if
// this call fails.
EtfBuildResult buildFromEtfReusing(Dread::Ctx* ctx, const char* data, unsigned long size)
{
    return build(ctx, data, size, true);
}

// Gives memory back after a large frame, but only once the last use fits in keepBytes: with 1 MB
// to keep and an 8 MB block, a last use of 600 KB shrinks it and one of 3 MB does not. If
// shrinking fails, the larger block stays. The arena is emptied either way, so its tree must not
// be read afterwards.
void trimKeptArena(Dread::Ctx* ctx, quint32 lastUsed, quint32 keepBytes)
{
    if (ctx->capacity > keepBytes && lastUsed <= keepBytes)
        Dread::setCapacity(ctx, keepBytes);
    Dread::clear(ctx);
}

} // namespace DreadUtils

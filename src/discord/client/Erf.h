/*
 * Walks a term iteratively, with an explicit stack of open containers instead of recursion. A
 * decoder calls prep, init, then step or stepInto repeatedly, and destroy at the end; a call
 * yields one event or one error. State carries the cursor, the frames and the owed byte count
 * between calls, and a new container is weighed against all three. Nothing marks the end of the
 * whole input: the decoder must track nesting itself, as a further step reads whatever follows or
 * reports EndedUnexpectedly.
 */
#pragma once

// Erlang external term format: a pull parser that turns one buffer into a flat
// sequence of events without copying, and the encoder for outgoing messages.

#include <cstring>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

class QJsonValue;

namespace Erf {

// Largest term we accept, before or after inflation. Gateway frames are far
// smaller; anything larger is treated as hostile.
constexpr quint64 MaxTermBytes = quint64(64) << 20;
constexpr int StackFrames = 256;

// These are the bytes found on the wire, so the values are fixed. The version and compressed tags
// are handled by prep at the head of a buffer; stepInto treats them as unknown terms.
enum Tag : quint8 {
    TagVersion = 131,
    TagCompressed = 80,
    TagNewFloat = 70,
    TagSmallInteger = 97,
    TagInteger = 98,
    TagAtom = 100,
    TagNil = 106,
    TagString = 107,
    TagList = 108,
    TagBinary = 109,
    TagSmallBig = 110,
    TagSmallAtom = 115,
    TagMap = 116,
};

// Copies are shallow: when owned is set, pass just one of them to destroy, once.
struct PrepData {
    const char* data = nullptr;
    quint64 size = 0;
    bool owned = false;
};

struct PrepResult {
    PrepData data;
    quint16 status = 1; // 0 ready, 1 failed
};

// The wire has no end marker for maps, so MapEnd, like ListEnd, is produced from the element
// count.
enum EventKind : quint16 {
    Nil = 0,
    Uint8 = 1,
    Int32 = 2,
    Int64 = 3,
    Uint64 = 4,
    Float64 = 5,
    Atom = 6,
    Binary = 7,
    ListBegin = 8,
    ListEnd = 9,
    MapBegin = 10,
    MapEnd = 11,
};

// kind selects the union member: ptr with length for Atom and Binary, count for the two Begin
// kinds, none for Nil and the End kinds. The text is not zero-terminated. An Event reused across
// stepInto calls keeps stale values in fields its kind does not use.
struct Event {
    quint16 kind = Nil;
    union {
        quint8 u8;
        qint32 i32;
        qint64 i64;
        quint64 u64;
        double f64;
        const char* ptr;
        quint32 count;
    } v{};
    quint32 length = 0;
};

enum ErrorCode : quint16 {
    EndedUnexpectedly = 0,
    UnknownTermType = 1,
    ValueOutOfRange = 2,
};

// stepInto sets tag only for UnknownTermType and leaves it 0 for other errors.
struct Error {
    quint16 code = EndedUnexpectedly;
    quint8 tag = 0;
};

enum ResultType : quint16 { ResultEvent = 0, ResultError = 1 };

struct Result {
    Event event;
    Error error;
    quint16 type = ResultEvent;

    bool isError() const { return type == ResultError; }
};

enum FrameKind : quint16 { FrameList = 0, FrameMap = 1 };

// For a map, remaining counts whole pairs and drops once the value is reached; valueNext tells
// whether a key (0) or a value (1) comes next.
struct Frame {
    quint32 remaining;
    quint8 valueNext;
    quint16 kind;
};

struct State {
    Frame stack[StackFrames];
    const char* pos = nullptr;
    quint64 remaining = 0;
    // Bytes the open containers still need at the very least (one per list
    // element, one per map key and value). A container is refused when its
    // count could not fit into what is left, so nothing downstream ever
    // reserves room for elements the input cannot hold.
    quint64 owed = 0;
    // Index of the innermost open frame. The stack grows downwards from StackFrames (empty) to 0
    // (full), and 256 would not fit in eight bits.
    quint16 top = StackFrames;
};

struct ReadTerm {
    quint64 consumed = 0;
    quint16 status = 1;                      // 0 read, 1 error
    quint16 kindOrError = EndedUnexpectedly; // the tag on success, an ErrorCode otherwise
    quint8 tag = 0;
    union {
        quint8 u8;
        quint32 u32;
        quint64 u64;
        const char* ptr;
    } value{};
    quint32 length = 0;
    quint8 sign = 0;

    static ReadTerm read(const char* at, unsigned long available);
};

PrepResult prep(const char* data, unsigned long size);
void init(State* st, PrepData data);
inline Result step(State* st);
void destroy(PrepData data);

QString toString(const Event* ev);
QString toString(const Error* err);
QString toString(const Result* res);

QJsonValue toJson(const char* data, unsigned long size, QString& error);
QByteArray toEtf(const QJsonValue& value, QString& error);
QString prettyPrintEtf(const char* data, unsigned long size);

// Float to integer without undefined behaviour: NaN gives 0, out-of-range values saturate.
quint64 saturatingToUint64(double d);

namespace detail {

// Each byte is widened before shifting, since 0x80 << 24 would overflow a signed int.
inline quint32 be32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

} // namespace detail

// One step written field by field into *ev or *err (true for an event), so
// that decoder loops keep the event in registers. step() wraps it.
Q_ALWAYS_INLINE bool stepInto(State* st, Event* ev, Error* err)
{
    // The innermost container accounts for the coming term before it is read; an exhausted one
    // yields its end event instead.
    if (st->top != StackFrames) {
        Frame& f = st->stack[st->top];
        if (f.kind == FrameList) {
            if (f.remaining == 0) {
                // A proper list carries a nil tail after its elements. It is absorbed here, or it
                // would be read as the next term of the parent.
                if (st->remaining > 0 && static_cast<quint8>(*st->pos) == TagNil) {
                    ++st->pos;
                    --st->remaining;
                }
                ++st->top;
                ev->kind = ListEnd;
                return true;
            }
            --f.remaining;
            // The byte reserved for this element is released before the element is read, so a
            // nested container is checked against its later siblings' needs alone.
            --st->owed;
        } else if (f.valueNext) {
            // A map of two pairs starts with remaining 2 and owed 4; after the first key and value
            // they stand at 1 and 2.
            f.valueNext = 0;
            --f.remaining;
            --st->owed;
        } else {
            if (f.remaining == 0) {
                ++st->top;
                ev->kind = MapEnd;
                return true;
            }
            f.valueNext = 1;
            --st->owed;
        }
    }

    err->tag = 0;
    // Preset so that the length checks below can simply return false. It is written on successful
    // steps too, so the return value alone tells whether err counts.
    err->code = EndedUnexpectedly;
    const quint64 avail = st->remaining;
    if (avail == 0)
        return false;
    const char* p = st->pos;
    const quint8 tag = static_cast<quint8>(p[0]);
    quint64 used;
    switch (tag) {
    case TagSmallInteger:
        if (avail < 2)
            return false;
        ev->kind = Uint8;
        ev->v.u8 = static_cast<quint8>(p[1]);
        used = 2;
        break;
    case TagInteger:
        if (avail < 5)
            return false;
        ev->kind = Int32;
        ev->v.i32 = qint32(detail::be32(p + 1));
        used = 5;
        break;
    case TagNewFloat: {
        if (avail < 9)
            return false;
        const quint64 bits = (quint64(detail::be32(p + 1)) << 32) | detail::be32(p + 5);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        ev->kind = Float64;
        ev->v.f64 = d;
        used = 9;
        break;
    }
    case TagSmallAtom: {
        if (avail < 2)
            return false;
        const quint64 len = static_cast<quint8>(p[1]);
        if (avail < 2 + len)
            return false;
        ev->kind = Atom;
        ev->v.ptr = p + 2;
        ev->length = quint32(len);
        used = 2 + len;
        break;
    }
    case TagAtom:
    case TagString: {
        if (avail < 3)
            return false;
        const quint64 len = (quint64(static_cast<quint8>(p[1])) << 8) | static_cast<quint8>(p[2]);
        if (avail < 3 + len)
            return false;
        // Both tags share one layout, but a wire string is reported as Binary, so decoders get a
        // single kind for byte runs.
        ev->kind = tag == TagAtom ? Atom : Binary;
        ev->v.ptr = p + 3;
        ev->length = quint32(len);
        used = 3 + len;
        break;
    }
    case TagBinary: {
        if (avail < 5)
            return false;
        const quint64 len = detail::be32(p + 1);
        if (avail < 5 + len)
            return false;
        ev->kind = Binary;
        ev->v.ptr = p + 5;
        ev->length = quint32(len);
        used = 5 + len;
        break;
    }
    case TagSmallBig: {
        if (avail < 3)
            return false;
        const quint64 n = static_cast<quint8>(p[1]);
        if (avail < 3 + n)
            return false;
        // The cursor moves before the range checks, so a number that is refused has already been
        // stepped over.
        st->pos += 3 + n;
        st->remaining -= 3 + n;
        err->code = ValueOutOfRange;
        // Eight digits fill 64 bits, and the largest shift below is then 56. Digits come lowest
        // first: 0x10 0x27 gives 0x2710, or 10000.
        if (n >= 9)
            return false;
        quint64 mag = 0;
        const auto* digits = reinterpret_cast<const unsigned char*>(p + 3);
        for (quint64 i = 0; i < n; ++i)
            mag |= quint64(digits[i]) << (8 * i);
        if (p[2] == 0) {
            ev->kind = Uint64;
            ev->v.u64 = mag;
        } else {
            // 2^63 is the largest magnitude a negative qint64 can hold.
            if (mag > 9223372036854775808ull)
                return false;
            ev->kind = Int64;
            ev->v.i64 = qint64(quint64(0) - mag); // two's complement; -2^63 stays exact
        }
        return true;
    }
    case TagNil:
        ev->kind = Nil;
        used = 1;
        break;
    case TagList:
    case TagMap: {
        if (avail < 5)
            return false;
        // The header is taken off first, so that the check below compares against the bytes left
        // for elements.
        st->pos += 5;
        st->remaining -= 5;
        const bool isMap = tag == TagMap;
        const quint64 count = detail::be32(p + 1);
        const quint64 need = isMap ? 2 * count : count;
        // With 4 bytes owed and 9 left, a map of three pairs needs 6 more and is refused, since 10
        // exceeds 9. The 64-bit count keeps the doubling from wrapping.
        if (st->owed + need > st->remaining)
            return false;
        if (st->top == 0) { // all frames in use: nested too deeply
            err->code = ValueOutOfRange;
            return false;
        }
        // Pushed only after both checks, so a refused container leaves the stack and owed
        // untouched. A count of 0 still gets a frame, and the next step closes it.
        --st->top;
        Frame& nf = st->stack[st->top];
        nf.remaining = quint32(count);
        nf.valueNext = 0;
        nf.kind = isMap ? FrameMap : FrameList;
        st->owed += need;
        ev->kind = isMap ? MapBegin : ListBegin;
        ev->v.count = quint32(count);
        return true;
    }
    default:
        // The payload length of an unknown term cannot be told, so just the tag is skipped and a
        // further step would take payload bytes for tags.
        ++st->pos;
        --st->remaining;
        err->code = UnknownTermType;
        err->tag = tag;
        return false;
    }
    // Shared advance for terms of known size; big integers and containers have moved the cursor
    // themselves and returned.
    st->pos += used;
    st->remaining -= used;
    return true;
}

inline Result step(State* st)
{
    Result r;
    if (!stepInto(st, &r.event, &r.error))
        r.type = ResultError;
    return r;
}

} // namespace Erf

/*
 * Checks a received buffer, inflates it when it is compressed, and sets up a cursor over the term
 * bytes. prep yields either a view into the caller's buffer or a malloc'd block, init points a
 * State at it, and destroy releases it. Event and term pointers lead into those bytes, so destroy
 * must come after their last use. ReadTerm::read works without a State and decodes one term at a
 * given address.
 */
#include "discord/client/Erf.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

namespace Erf {

namespace {

// Deflate never expands more than this: one length/distance pair of at least
// two bits stands for at most 258 bytes.
constexpr quint64 MaxInflateRatio = 1032;

// Without the unsigned view, a byte of 0x80 or more could sign-extend into the high half.
inline quint16 be16(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint16((quint16(u[0]) << 8) | u[1]);
}

using detail::be32;

inline quint64 be64(const char* p)
{
    return (quint64(be32(p)) << 32) | be32(p + 4);
}

inline ReadTerm ended()
{
    ReadTerm t;
    t.status = 1;
    t.kindOrError = EndedUnexpectedly;
    t.consumed = 0;
    return t;
}

} // namespace

quint64 saturatingToUint64(double d)
{
    if (!(d > 0)) // NaN and everything not above zero
        return 0;
    // 2^64 is exact as a double while 2^64 - 1 rounds up to it, so the test must be >=: 2^64
    // itself would not fit the cast.
    if (d >= 18446744073709551616.0)
        return ~quint64(0);
    return quint64(d);
}

PrepResult prep(const char* data, unsigned long size)
{
    PrepResult res;
    if (size == 0 || data == nullptr || quint64(size) > 4294967294ull)
        return res;
    if (static_cast<unsigned char>(data[0]) != TagVersion)
        return res;
    if (size >= 6 && static_cast<unsigned char>(data[1]) == TagCompressed) {
        const quint64 announced = be32(data + 2);
        // Six header bytes precede the zlib stream. Ten packed bytes may announce at most 10320,
        // and the product below cannot wrap because size is under 2^32.
        const quint64 packed = quint64(size) - 6;
        // Refuse sizes the packed bytes could not possibly inflate to, so a
        // short hostile frame cannot make us reserve gigabytes.
        if (announced > MaxTermBytes || announced > packed * MaxInflateRatio)
            return res;
        // malloc(0) may return null, which would pass for an allocation failure.
        char* out = static_cast<char*>(std::malloc(announced ? announced : 1));
        if (!out)
            return res;
        uLongf produced = uLongf(announced);
        const int rc = uncompress(reinterpret_cast<Bytef*>(out), &produced, reinterpret_cast<const Bytef*>(data + 6),
            uLong(packed));
        // A stream that inflates to less than announced can still end in Z_OK, leaving the tail of
        // the block unwritten, so the size must match too.
        if (rc != Z_OK || quint64(produced) != announced) {
            std::free(out);
            return res;
        }
        res.data.data = out;
        res.data.size = announced;
        res.data.owned = true;
        res.status = 0;
        return res;
    }
    if (quint64(size) - 1 > MaxTermBytes)
        return res;
    // Skips the version byte and borrows the rest: the caller's buffer must outlive the events.
    res.data.data = data + 1;
    res.data.size = quint64(size) - 1;
    res.data.owned = false;
    res.status = 0;
    return res;
}

// The stack needs no clearing, since stepInto fills a frame when it opens a container; top at
// StackFrames means none is open.
void init(State* st, PrepData data)
{
    st->pos = data.data;
    st->remaining = data.size;
    st->owed = 0;
    st->top = StackFrames;
}

void destroy(PrepData data)
{
    if (data.owned)
        std::free(const_cast<char*>(data.data));
}

// For a list or map only the five-byte header is consumed; the elements are left for further
// calls.
ReadTerm ReadTerm::read(const char* at, unsigned long available)
{
    ReadTerm t;
    const quint64 avail = available;
    if (avail < 1)
        return ended();
    const quint8 tag = static_cast<quint8>(at[0]);
    t.status = 0;
    t.kindOrError = tag;
    switch (tag) {
    case TagSmallInteger:
        if (avail < 2)
            return ended();
        t.value.u8 = static_cast<quint8>(at[1]);
        t.consumed = 2;
        return t;
    case TagInteger:
        if (avail < 5)
            return ended();
        t.value.u32 = be32(at + 1);
        t.consumed = 5;
        return t;
    case TagNewFloat:
        if (avail < 9)
            return ended();
        // Raw IEEE 754 bits, which the caller has to reinterpret as a double.
        t.value.u64 = be64(at + 1);
        t.consumed = 9;
        return t;
    case TagAtom:
    case TagString: {
        if (avail < 3)
            return ended();
        const quint64 len = be16(at + 1);
        if (avail < 3 + len)
            return ended();
        t.value.ptr = at + 3;
        t.length = quint32(len);
        t.consumed = 3 + len;
        return t;
    }
    case TagSmallAtom: {
        if (avail < 2)
            return ended();
        const quint64 len = static_cast<quint8>(at[1]);
        if (avail < 2 + len)
            return ended();
        t.value.ptr = at + 2;
        t.length = quint32(len);
        t.consumed = 2 + len;
        return t;
    }
    case TagBinary: {
        if (avail < 5)
            return ended();
        const quint64 len = be32(at + 1);
        if (avail < 5 + len)
            return ended();
        t.value.ptr = at + 5;
        t.length = quint32(len);
        t.consumed = 5 + len;
        return t;
    }
    case TagSmallBig: {
        if (avail < 3)
            return ended();
        const quint64 n = static_cast<quint8>(at[1]);
        if (avail < 3 + n)
            return ended();
        t.length = quint32(n);
        // Sign and digits are passed on undecoded for any n, whereas stepInto assembles the
        // integer itself.
        t.sign = static_cast<quint8>(at[2]);
        t.value.ptr = at + 3;
        t.consumed = 3 + n;
        return t;
    }
    case TagNil:
        t.consumed = 1;
        return t;
    case TagList:
    case TagMap:
        if (avail < 5)
            return ended();
        t.value.u32 = be32(at + 1);
        t.consumed = 5;
        return t;
    default:
        t.status = 1;
        t.kindOrError = UnknownTermType;
        t.tag = tag;
        t.consumed = 1;
        return t;
    }
}

} // namespace Erf

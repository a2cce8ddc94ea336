/*
 * Converts ids and timestamps between text and their packed 64-bit forms, and mixes two packed ids
 * into one hash. Parsing checks the characters as it goes and yields the null value for text it
 * refuses, so callers test the result instead of handling an error. The string conversions and
 * stream operators build on unpack() and snprintf(), which write into stack buffers. Packing and
 * unpacking mirror each other's arithmetic, so a change to one layout has to be made on both
 * sides.
 */
#include "core/SkCore.h"

#include <cstdio>
#include <cstring>
#include <QtCore/QDebug>
#include <QtCore/QTextStream>

namespace {
// With 14 digits the packed value stays below 832 * 10^14, about 8.3e16, far inside 64 bits.
constexpr size_t MaxDecimalDigits = 14;
// The count field of the base-36 packing holds 0..10; ids of 11 characters
// are handed out by the service today.
constexpr size_t MaxBase36Chars = 10;

// Lower case gives -1 rather than being folded to upper case, so pack() refuses it and unpacking
// returns exactly the text that was packed.
int base36Digit(unsigned char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}
}

SkId SkId::pack(const char* text, size_t length) noexcept
{
    if (!text || length == 0)
        return SkId();
    const unsigned char first = static_cast<unsigned char>(text[0]);
    if (first < 'A' || first > 'Z')
        return SkId();
    const quint64 letter = first - 'A';
    const size_t rest = length - 1;
    // A single letter after the first character switches the whole id to the base-36 form.
    bool allDigits = true;
    for (size_t i = 1; i < length; ++i) {
        const int d = base36Digit(static_cast<unsigned char>(text[i]));
        if (d < 0)
            return SkId();
        if (d >= 10)
            allDigits = false;
    }
    // Least significant digit is the one right after the letter.
    if (allDigits) {
        if (rest > MaxDecimalDigits)
            return SkId();
        quint64 d = 0;
        for (size_t i = length - 1; i >= 1; --i)
            d = d * 10 + quint64(text[i] - '0');
        // For "U12" the letter is 20, rest is 2 and d is 21, giving 2 * (16 * (26 * 21 + 20) + 2)
        // + 1 = 18117. The count has to be stored because "U1" and "U10" both give d = 1. The
        // final 1 marks the decimal form and keeps a lone "A" from packing to the null id.
        return SkId(2 * (16 * (26 * d + letter) + rest) + 1);
    }
    if (rest > MaxBase36Chars)
        return SkId();
    quint64 d = 0;
    for (size_t i = length - 1; i >= 1; --i)
        d = d * 36 + quint64(base36Digit(static_cast<unsigned char>(text[i])));
    // For "C1A" d is 10 * 36 + 1 = 361, giving 2 * (11 * (26 * 361 + 2) + 2) = 206540. The result
    // is even but not 0, because rest is at least 1 here.
    return SkId(2 * (11 * (26 * d + letter) + rest));
}

SkId SkId::pack(const QChar* text, int length) noexcept
{
    if (!text || length < 1 || length > 16)
        return SkId();
    char buf[16];
    for (int i = 0; i < length; ++i) {
        const ushort u = text[i].unicode();
        // A wide character must not be cut down to a byte that looks valid: U+0141 would become
        // 'A'. The zero byte makes the other overload refuse the id.
        buf[i] = u > 255 ? '\0' : char(u);
    }
    return pack(buf, size_t(length));
}

SkId SkId::literal(const char* text) noexcept
{
    return text ? pack(text, std::strlen(text)) : SkId();
}

size_t SkId::unpackedSize() const noexcept
{
    if (id == 0)
        return 0;
    // The low bit tells the form, which decides whether the count is read modulo 16 or 11. The
    // added 1 is the leading letter.
    if (id & 1)
        return size_t((id >> 1) % 16) + 1;
    return size_t((id >> 1) % 11) + 1;
}

size_t SkId::unpack(char* buffer, size_t size) const noexcept
{
    const size_t n = unpackedSize();
    // A buffer that is too small is left untouched. No terminator is written, so callers must use
    // the returned length.
    if (n == 0 || !buffer || size < n)
        return 0;
    quint64 d;
    if (id & 1) {
        // The shift drops the form bit and the count (2 * 16), and 832 is 2 * 16 * 26. For 18117,
        // 566 % 26 = 20 gives 'U', and d = 21 yields '1', then '2'.
        buffer[0] = char('A' + (id >> 5) % 26);
        d = id / 832;
        for (size_t i = 1; i < n; ++i, d /= 10)
            buffer[i] = char('0' + d % 10);
    } else {
        buffer[0] = char('A' + (id / 22) % 26);
        // 572 is 2 * 11 * 26, the base-36 counterpart: 206540 / 572 = 361, which yields '1', then
        // 'A'.
        d = id / 572;
        for (size_t i = 1; i < n; ++i, d /= 36) {
            const unsigned v = unsigned(d % 36);
            buffer[i] = char(v < 10 ? '0' + v : 'A' + v - 10);
        }
    }
    return n;
}

QString SkId::toString() const
{
    // The count field tops out at 15, so 16 bytes hold any id value. A null id gives an empty
    // string.
    char buf[16];
    const size_t n = unpack(buf, sizeof buf);
    return QString::fromLatin1(buf, int(n));
}

QByteArray SkId::toUtf8() const
{
    char buf[16];
    const size_t n = unpack(buf, sizeof buf);
    return QByteArray(buf, int(n));
}

char SkId::leadingChar() const noexcept
{
    char buf[16];
    return unpack(buf, sizeof buf) ? buf[0] : '\0';
}

SkTs SkTs::parse(const char* text, size_t length) noexcept
{
    if (!text || length < 1 || length > 30)
        return SkTs();
    size_t i = 0;
    quint32 secs = 0;
    for (; i < length && text[i] != '.'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < '0' || c > '9')
            return SkTs();
        secs = secs * 10u + quint32(c - '0');
    }
    // Text without a dot is null, including the "0" that snprintf() writes for a null timestamp.
    if (i == length)
        return SkTs();
    ++i;
    // The service sends six fraction digits. Shorter fractions count as plain
    // microseconds; digits past the sixth are dropped so they cannot spill
    // into the seconds half.
    quint32 micros = 0;
    size_t digits = 0;
    for (; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < '0' || c > '9')
            return SkTs();
        if (digits++ < 6)
            micros = micros * 10u + quint32(c - '0');
    }
    return fromSecsSinceEpoch(secs, micros);
}

SkTs SkTs::parse(const QString& s)
{
    const QByteArray u = s.toUtf8();
    return parse(u.constData(), size_t(u.size()));
}

SkTs SkTs::literal(const char* text) noexcept
{
    return text ? parse(text, std::strlen(text)) : SkTs();
}

int SkTs::snprintf(char* buffer, size_t size) const noexcept
{
    if (ts == 0)
        return std::snprintf(buffer, size, "0");
    // The fraction is padded to six digits, so 5 micros print as "000005" and parse back to 5. The
    // return value follows std::snprintf: the length needed, which can exceed what fitted.
    return std::snprintf(buffer, size, "%u.%06u", secsSinceEpoch(), micros());
}

QString SkTs::toString() const
{
    char buf[32];
    const int n = snprintf(buf, sizeof buf);
    if (n < 0 || n >= int(sizeof buf))
        return QString();
    return QString::fromLatin1(buf, n);
}

QByteArray SkTs::toUtf8() const
{
    char buf[32];
    const int n = snprintf(buf, sizeof buf);
    if (n < 0 || n >= int(sizeof buf))
        return QByteArray();
    return QByteArray(buf, n);
}

quint64 Sk::hashedWorld(SkId user, SkId team) noexcept
{
    constexpr quint64 k = 0x9ddfea08eb382d69ull;
    // Multiplication carries bits only upwards, so each shift folds the high bits back down before
    // the next round. The XOR alone is the same with user and team swapped; mixing user in again
    // tells the two orders apart.
    quint64 a = (team.id ^ user.id) * k;
    a ^= (a >> 47);
    quint64 b = (user.id ^ a) * k;
    b ^= (b >> 47);
    return b * k;
}

QTextStream& operator<<(QTextStream& s, const SkId& id)
{
    // toString() would give an empty string here, leaving no trace of the id in the output.
    if (id.isNull())
        return s << "0";
    return s << id.toString();
}

QDebug operator<<(QDebug d, const SkId& id)
{
    QDebugStateSaver saver(d);
    d.nospace();
    if (id.isNull())
        d << "<SkId:null>";
    else
        d << "<SkId:" << id.toUtf8().constData() << ">";
    return d;
}

QTextStream& operator<<(QTextStream& s, const SkTs& ts)
{
    char buf[32];
    const int n = ts.snprintf(buf, sizeof buf);
    if (n > 0 && n < int(sizeof buf))
        s << buf;
    return s;
}

QDebug operator<<(QDebug d, const SkTs& ts)
{
    // Restores the caller's spacing settings on return, so nospace() affects this value only.
    QDebugStateSaver saver(d);
    d.nospace();
    char buf[32];
    const int n = ts.snprintf(buf, sizeof buf);
    if (ts.isNull())
        d << "<SkTs:null>";
    else if (n < 0 || n >= int(sizeof buf))
        d << "<SkTs::unpack error>";
    else
        d << "<SkTs:" << buf << ">";
    return d;
}

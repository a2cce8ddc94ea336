/*
 * Builds Erlang external-term values in memory and turns them into bytes. The factories choose a
 * kind and fill the payload member that goes with it; writeTo then walks the tree recursively,
 * putting out a tag byte, big-endian lengths and the payload. What depends on content, such as the
 * empty-list form or the order of map keys, is settled when a term is built, so writeTo follows
 * the stored order. encode adds the version byte 131 once, at the outermost level, and nested
 * terms go without it.
 */
#include "FakeEtf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QtEndian>

namespace FakeEtf {

namespace {
void putU16(QByteArray* out, quint16 v)
{
    char b[2];
    qToBigEndian(v, b);
    out->append(b, 2);
}
void putU32(QByteArray* out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out->append(b, 4);
}
// Tag, digit count, sign byte, then the magnitude's bytes with the least significant first: 258
// gives count 2 and digits 02 01. The do-while gives zero one digit, and a quint64 needs at most
// eight, so the count fits its byte.
void putBig(QByteArray* out, quint64 magnitude, bool negative)
{
    QByteArray digits;
    do {
        digits.append(char(magnitude & 0xFF));
        magnitude >>= 8;
    } while (magnitude);
    out->append(char(110));
    out->append(char(digits.size()));
    out->append(char(negative ? 1 : 0));
    out->append(digits);
}
}

Term Term::atom(const QByteArray& name)
{
    Term t(Atom);
    t.m_bytes = name;
    return t;
}

Term Term::bin(const QByteArray& bytes)
{
    Term t(Binary);
    t.m_bytes = bytes;
    return t;
}

Term Term::integer(qint64 v)
{
    Term t(Integer);
    t.m_int = v;
    return t;
}

Term Term::big(quint64 v)
{
    Term t(Big);
    t.m_big = v;
    return t;
}

Term Term::real(double v)
{
    Term t(Float);
    t.m_real = v;
    return t;
}

Term Term::byteList(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return Term(EmptyList);
    Term t(ByteList);
    t.m_bytes = bytes;
    return t;
}

Term Term::list(const QVector<Term>& items)
{
    if (items.isEmpty())
        return Term(EmptyList);
    Term t(List);
    t.m_items = items;
    return t;
}

// Erlang's term order for the keys a gateway uses: atoms before binaries,
// each compared by bytes.
bool keyLess(const Term& a, const Term& b)
{
    const int ra = a.m_kind == Term::Atom ? 0 : 1;
    const int rb = b.m_kind == Term::Atom ? 0 : 1;
    if (ra != rb)
        return ra < rb;
    return a.m_bytes < b.m_bytes;
}

Term Term::map(const QVector<QPair<Term, Term>>& entries)
{
    Term t(Map);
    t.m_entries = entries;
    // The stable sort keeps equal keys in the order given; duplicates are not merged, and both are
    // written and counted.
    std::stable_sort(t.m_entries.begin(), t.m_entries.end(),
        [](const QPair<Term, Term>& x, const QPair<Term, Term>& y) { return keyLess(x.first, y.first); });
    return t;
}

Term Term::fromJson(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return nil();
    case QJsonValue::Bool:
        return boolean(v.toBool());
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers below 2^53 in magnitude are exact in a double, so 3.0 becomes an integer
        // term, while 2.5 and 2^53 itself stay floats.
        if (std::floor(d) == d && std::fabs(d) < 9.007199254740992e15)
            return integer(qint64(d));
        return real(d);
    }
    case QJsonValue::String:
        return bin(v.toString().toUtf8());
    case QJsonValue::Array: {
        QVector<Term> items;
        for (const QJsonValue& x : v.toArray())
            items.append(fromJson(x));
        return list(items);
    }
    case QJsonValue::Object: {
        QVector<QPair<Term, Term>> entries;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            entries.append({bin(it.key().toUtf8()), fromJson(it.value())});
        return map(entries);
    }
    }
    return nil();
}

void Term::writeTo(QByteArray* out) const
{
    switch (m_kind) {
    case Atom:
        out->append(char(100));
        // The length field has 16 bits, so the count matches the bytes after it only up to 65535
        // of them.
        putU16(out, quint16(m_bytes.size()));
        out->append(m_bytes);
        return;
    case ByteList:
        out->append(char(107));
        putU16(out, quint16(m_bytes.size()));
        out->append(m_bytes);
        return;
    case Binary:
        out->append(char(109));
        putU32(out, quint32(m_bytes.size()));
        out->append(m_bytes);
        return;
    case Integer:
        // The value picks its form: 200 takes tag 97 and one byte, -1 and 256 take tag 98 and four
        // bytes, and 2147483648 goes to putBig.
        if (m_int >= 0 && m_int <= 255) {
            out->append(char(97));
            out->append(char(m_int));
        } else if (m_int >= std::numeric_limits<qint32>::min() && m_int <= std::numeric_limits<qint32>::max()) {
            out->append(char(98));
            putU32(out, quint32(qint32(m_int)));
        } else {
            // Subtracting from zero as unsigned yields the right magnitude even for the smallest
            // qint64, whose signed negation would overflow.
            putBig(out, m_int < 0 ? quint64(0) - quint64(m_int) : quint64(m_int), m_int < 0);
        }
        return;
    case Big:
        putBig(out, m_big, false);
        return;
    case Float: {
        out->append(char(70));
        quint64 bits;
        std::memcpy(&bits, &m_real, 8);
        char b[8];
        qToBigEndian(bits, b);
        out->append(b, 8);
        return;
    }
    case EmptyList:
        out->append(char(106));
        return;
    case List:
        out->append(char(108));
        putU32(out, quint32(m_items.size()));
        for (const Term& t : m_items)
            t.writeTo(out);
        // A proper list closes with NIL_EXT as its tail, which the count in front leaves out.
        out->append(char(106));
        return;
    case Map:
        out->append(char(116));
        putU32(out, quint32(m_entries.size()));
        for (const auto& e : m_entries) {
            e.first.writeTo(out);
            e.second.writeTo(out);
        }
        return;
    }
}

QByteArray encode(const Term& t)
{
    QByteArray out;
    out.append(char(131));
    t.writeTo(&out);
    return out;
}

Term frame(int op, const Term& d, qint64 seq, const QByteArray& name)
{
    // The map sorts these into d, op, s, t, whatever their order here.
    return Term::map({
        {Term::atom("op"), Term::integer(op)},
        {Term::atom("d"), d},
        {Term::atom("s"), seq < 0 ? Term::nil() : Term::integer(seq)},
        {Term::atom("t"), name.isEmpty() ? Term::nil() : Term::bin(name)},
    });
}

}

/*
 * Converts Erlang external term format (ETF) bytes to JSON or to readable text, and JSON back to
 * ETF. Both reading paths run prep, init, then step calls on one State, and finish with destroy. A
 * container arrives as a begin event, its contents and an end event, so the recursive helpers
 * share the State as their cursor, and a nested call leaves it just past the nested container.
 * Conversion failures travel in a QString that has to be null on entry, because a non-null value
 * is what stops the recursion.
 */
#include "discord/client/Erf.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QStringList>

namespace Erf {

namespace {

QString utf8(const char* p, quint64 len)
{
    // In Qt 5 fromUtf8 takes an int and treats a negative size as "measure to the terminating
    // NUL". A length such as 0x80000000 would turn negative in the cast, so it yields a null
    // string instead.
    if (len > quint64(std::numeric_limits<int>::max()))
        return QString();
    return QString::fromUtf8(p, int(len));
}

} // namespace

QString toString(const Event* ev)
{
    switch (ev->kind) {
    case Nil:
        return QStringLiteral("Nil");
    case Uint8:
        return QStringLiteral("Uint8 (%1)").arg(uint(ev->v.u8));
    case Int32:
        return QStringLiteral("Int32 (%1)").arg(ev->v.i32);
    case Int64:
        return QStringLiteral("Int64 (%1)").arg(ev->v.i64);
    case Uint64:
        return QStringLiteral("Uint64 (%1)").arg(ev->v.u64);
    case Float64:
        return QStringLiteral("Float64 (%1)").arg(saturatingToUint64(ev->v.f64));
    case Atom:
        return QLatin1Char('\'') + utf8(ev->v.ptr, ev->length) + QLatin1Char('\'');
    case Binary: {
        quint64 len = ev->length;
        if (ev->v.ptr && ev->length == 0xFFFFFFFFu)
            len = std::strlen(ev->v.ptr);
        return QStringLiteral("Binary [") + utf8(ev->v.ptr, len) + QLatin1Char(']');
    }
    case ListBegin:
        return QStringLiteral("List (%1) [").arg(ev->v.count);
    case ListEnd:
        return QStringLiteral("]");
    case MapBegin:
        return QStringLiteral("Map (%1) {").arg(ev->v.count);
    case MapEnd:
        return QStringLiteral("}");
    default:
        return QString();
    }
}

// The decoder takes a null error string to mean success, so a new error code needs a case with
// text here.
QString toString(const Error* err)
{
    switch (err->code) {
    case EndedUnexpectedly:
        return QStringLiteral("Ended unexpectedly");
    case UnknownTermType:
        return QStringLiteral("Unknown term type %1").arg(uint(err->tag));
    case ValueOutOfRange:
        return QStringLiteral("Value out of range");
    default:
        return QString();
    }
}

QString toString(const Result* res)
{
    if (res->type == ResultEvent)
        return QStringLiteral("Event: ") + toString(&res->event);
    if (res->type == ResultError)
        return QStringLiteral("Error: ") + toString(&res->error);
    return QString();
}

namespace {

// Converts the term that starts with ev, pulling further events from st only when ev opens a
// container. Failure is reported through error alone: the null value returned with it looks the
// same as a decoded nil.
QJsonValue to_json_v(Event ev, State* st, QString& error)
{
    switch (ev.kind) {
    case Nil:
        return QJsonValue();
    case Uint8:
        return QJsonValue(int(ev.v.u8));
    case Int32:
        return QJsonValue(ev.v.i32);
    case Int64:
        // 64-bit integers become decimal strings because a JSON number held as a double is exact
        // only up to 2^53: 9007199254740993 would come back as 9007199254740992.
        return QJsonValue(QString::number(ev.v.i64));
    case Uint64:
        return QJsonValue(QString::number(ev.v.u64));
    case Float64:
        return QJsonValue(ev.v.f64);
    case Atom: {
        // fromRawData wraps the bytes without copying them, which is enough for the three
        // comparisons. The value returned for other atoms is built by fromUtf8, which makes its
        // own copy.
        const QByteArray a = QByteArray::fromRawData(ev.v.ptr, int(ev.length));
        if (a == "true")
            return QJsonValue(true);
        if (a == "false")
            return QJsonValue(false);
        if (a == "nil")
            return QJsonValue();
        return QJsonValue(QString::fromUtf8(ev.v.ptr, int(ev.length)));
    }
    case Binary:
        // Lengths from 2^31 up do not fit the int that fromUtf8 takes, so they are refused before
        // the cast.
        if (ev.length >= 0x80000000u) {
            error = QStringLiteral("Binary string data too large");
            return QJsonValue();
        }
        return QJsonValue(QString::fromUtf8(ev.v.ptr, int(ev.length)));
    case ListBegin: {
        QJsonArray arr;
        for (;;) {
            const Result r = step(st);
            if (r.isError()) {
                error = toString(&r.error);
                return QJsonValue();
            }
            // The end event has to be caught here. Passed on to to_json_v, it would be reported as
            // an unexpected end, which is what happens to a MapEnd inside a list.
            if (r.event.kind == ListEnd)
                break;
            const QJsonValue v = to_json_v(r.event, st, error);
            if (!error.isNull())
                return QJsonValue();
            arr.append(v);
        }
        return arr;
    }
    case MapBegin: {
        QJsonObject obj;
        for (;;) {
            Result r = step(st);
            if (r.isError()) {
                error = toString(&r.error);
                return QJsonValue();
            }
            if (r.event.kind == MapEnd)
                break;
            // Keys must be text. An integer key such as 5 fails the whole conversion with "Invalid
            // object key: Uint8 (5)".
            if (r.event.kind != Atom && r.event.kind != Binary) {
                error = QStringLiteral("Invalid object key: ") + toString(&r.event);
                return QJsonValue();
            }
            // The key is taken out before r is overwritten by the value's event. An atom key stays
            // plain text here, so nil gives the key "nil" and not a null. The qMin keeps the
            // length within a positive int.
            const QString key = QString::fromUtf8(r.event.v.ptr, int(qMin<quint32>(r.event.length, 0x7FFFFFFFu)));
            r = step(st);
            if (r.isError()) {
                error = toString(&r.error);
                return QJsonValue();
            }
            const QJsonValue v = to_json_v(r.event, st, error);
            if (!error.isNull())
                return QJsonValue();
            // A repeated key replaces the earlier entry, so the last value wins.
            obj.insert(key, v);
        }
        return obj;
    }
    case ListEnd:
        error = QStringLiteral("Unexpected end of list");
        return QJsonValue();
    case MapEnd:
        error = QStringLiteral("Unexpected end of map");
        return QJsonValue();
    default:
        return QJsonValue();
    }
}

// Appends v with the most significant byte first, the order ETF uses: 258 becomes 00 00 01 02.
// Signed callers cast first, so -1 goes out as FF FF FF FF.
void putU32(QByteArray& out, quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

void putBinary(QByteArray& out, const QString& s)
{
    const QByteArray u = s.toUtf8();
    out.append(char(TagBinary));
    // The length counts UTF-8 bytes, not QString characters: "é" is one character but has length
    // 2.
    putU32(out, quint32(u.size()));
    out.append(u);
}

// A JSON number as a 32-bit integer; anything that is not a whole number in
// range (fractions, NaN, infinities, huge values) becomes 0.
qint32 jsonNumberToInt32(double d)
{
    // The comparison is written in the negative so that NaN, which fails both tests, also returns
    // 0. It has to come before the cast, as converting an out-of-range double to an integer is
    // undefined.
    if (!(d >= -2147483648.0 && d <= 2147483647.0))
        return 0;
    const qint32 i = qint32(d);
    // Converting back exposes a lost fraction: 2.5 becomes 2, which differs from 2.5, so the
    // result is 0.
    return double(i) == d ? i : 0;
}

// Appends v to out, depth first. After an error, out keeps the bytes already written, so it ends
// in the middle of a term.
void to_etf(QByteArray& out, const QJsonValue& v, QString& error)
{
    switch (v.type()) {
    case QJsonValue::Null:
        // A tag byte, a length byte and the text: 1 + 1 + 3 = 5 bytes. The explicit count must
        // follow any change to the literal.
        out.append("\x73\x03nil", 5);
        return;
    case QJsonValue::Bool:
        if (v.toBool())
            out.append("\x73\x04true", 6);
        else
            out.append("\x73\x05"
                       "false",
                7);
        return;
    case QJsonValue::Double: {
        const qint32 i = jsonNumberToInt32(v.toDouble());
        // 1 to 255 take the two-byte form. The rest, 0 and negatives included, take a tag and four
        // bytes.
        if (i >= 1 && i <= 255) {
            out.append(char(TagSmallInteger));
            out.append(char(quint8(i)));
        } else {
            out.append(char(TagInteger));
            putU32(out, quint32(i));
        }
        return;
    }
    case QJsonValue::String:
        putBinary(out, v.toString());
        return;
    case QJsonValue::Array: {
        const QJsonArray arr = v.toArray();
        out.append(char(TagList));
        putU32(out, quint32(arr.size()));
        for (const QJsonValue& e : arr) {
            to_etf(out, e, error);
            if (!error.isNull())
                return;
        }
        // An ETF list ends with a tail term after its counted elements, and nil marks a proper
        // list. [7] is the list tag, 00 00 00 01, the small-integer tag, 07 and the nil tag.
        out.append(char(TagNil));
        return;
    }
    case QJsonValue::Object: {
        const QJsonObject obj = v.toObject();
        out.append(char(TagMap));
        putU32(out, quint32(obj.size()));
        for (auto it = obj.constBegin(); it != obj.constEnd(); ++it) {
            putBinary(out, it.key());
            to_etf(out, it.value(), error);
            if (!error.isNull())
                return;
        }
        return;
    }
    case QJsonValue::Undefined:
    default:
        error = QStringLiteral("Cannot encode JSON 'undefined' value");
        return;
    }
}

enum class PrettyMode { Top, List, Map };

void add_indentation(QStringList& out, int indent)
{
    out.append(QString(2 * indent, QLatin1Char(' ')));
}

// Returns false once an error has been printed; the whole print stops there.
bool pretty_add(State* st, QStringList& out, int indent, PrettyMode mode)
{
    // Meaningful in Map mode only, where events alternate between key and value. A nested
    // container counts as one item, since the recursive call consumes its contents before this
    // loop goes on.
    bool keyNext = true;
    for (;;) {
        const Result r = step(st);
        if (r.isError()) {
            out.append(toString(&r.error));
            return false;
        }
        const quint16 kind = r.event.kind;
        // The end event is consumed but not printed. The caller prints the closing bracket, as it
        // knows the outer indentation and which kind was opened.
        if (kind == ListEnd || kind == MapEnd)
            return true;
        if (mode == PrettyMode::List) {
            out.append(QStringLiteral("\n"));
            add_indentation(out, indent);
        } else if (mode == PrettyMode::Map) {
            if (keyNext) {
                out.append(QStringLiteral("\n"));
                add_indentation(out, indent);
            } else {
                out.append(QStringLiteral(" => "));
            }
            keyNext = !keyNext;
        }
        out.append(toString(&r.event));
        if (kind == ListBegin || kind == MapBegin) {
            if (!pretty_add(st, out, indent + 1, kind == ListBegin ? PrettyMode::List : PrettyMode::Map))
                return false;
            out.append(QStringLiteral("\n"));
            add_indentation(out, indent);
            out.append(kind == ListBegin ? QStringLiteral("]") : QStringLiteral("}"));
        }
        // Top mode prints a single term. For a map from atom a to 1 the pieces join to "Map (1)
        // {", then an indented "'a' => Uint8 (1)", then "}".
        if (mode == PrettyMode::Top)
            return true;
    }
}

} // namespace

QJsonValue toJson(const char* data, unsigned long size, QString& error)
{
    QJsonValue result;
    const PrepResult p = prep(data, size);
    if (p.status != 0) {
        error = QStringLiteral("Failed to initialize parser state");
        return result;
    }
    State st;
    init(&st, p.data);
    const Result r = step(&st);
    if (r.isError())
        error = toString(&r.error);
    else
        result = to_json_v(r.event, &st, error);
    // Reached on success and on a decoding error alike, and only after the last step. The result
    // holds its own copies of the text, so it does not depend on p.data. Terms after the first are
    // not read.
    destroy(p.data);
    return result;
}

// Callers must check error before using the bytes, because a failed conversion still returns what
// was written up to that point.
QByteArray toEtf(const QJsonValue& value, QString& error)
{
    QByteArray out;
    out.append(char(TagVersion));
    to_etf(out, value, error);
    return out;
}

QString prettyPrintEtf(const char* data, unsigned long size)
{
    const PrepResult p = prep(data, size);
    if (p.status != 0)
        return QStringLiteral("ETF parser init error");
    State st;
    init(&st, p.data);
    QStringList pieces;
    pretty_add(&st, pieces, 0, PrettyMode::Top);
    destroy(p.data);
    return pieces.join(QString());
}

} // namespace Erf

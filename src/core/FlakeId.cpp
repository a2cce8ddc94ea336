/*
 * Converts ids to and from text, JSON, dates and data streams. The text parsers take the whole
 * input as one decimal number or yield the null id.
 */
#include "core/FlakeId.h"

#include <QtCore/QDataStream>
#include <QtCore/QDateTime>
#include <QtCore/QJsonValue>
#include <QtCore/QStringRef>

FlakeId FlakeId::fromString(const QString& s)
{
    bool ok = false;
    const quint64 v = s.toULongLong(&ok, 10);
    return ok ? FlakeId(v) : FlakeId();
}

FlakeId FlakeId::fromStringRef(const QStringRef& s)
{
    bool ok = false;
    const quint64 v = s.toULongLong(&ok, 10);
    return ok ? FlakeId(v) : FlakeId();
}

// Strict base-10 parse of raw bytes: digits only, no overflow past 2^64-1.
FlakeId FlakeId::fromUtf8(const char* text, size_t length)
{
    if (!text || length == 0 || length > 20)
        return FlakeId();
    quint64 v = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < '0' || c > '9')
            return FlakeId();
        const quint64 d = c - '0';
        // Tested before multiplying, so that v * 10 + d cannot wrap: 18446744073709551615 still
        // passes, and equals NullValue, while the same digits ending in 6 are refused.
        if (v > (NullValue - d) / 10)
            return FlakeId();
        v = v * 10 + d;
    }
    return FlakeId(v);
}

// Only strings are accepted, since a JSON number held as a double loses exact digits above 2^53.
FlakeId FlakeId::fromJson(const QJsonValue& v)
{
    return v.isString() ? fromString(v.toString()) : FlakeId();
}

FlakeId FlakeId::fromJson(const QJsonValueRef& v)
{
    return v.isString() ? fromString(v.toString()) : FlakeId();
}

QString FlakeId::toString() const
{
    return QString::number(id);
}

QDateTime FlakeId::toDateTime_Discord() const
{
    return QDateTime::fromMSecsSinceEpoch(qint64(toMSecsSinceEpoch_Discord()));
}

QDataStream& operator<<(QDataStream& s, const FlakeId& f)
{
    // The cast keeps all 64 bits, so the null id is stored as -1 and the cast in the reader
    // restores it.
    return s << qint64(f.id);
}

QDataStream& operator>>(QDataStream& s, FlakeId& f)
{
    qint64 v = 0;
    s >> v;
    f.id = quint64(v);
    return s;
}

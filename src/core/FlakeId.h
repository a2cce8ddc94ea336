/*
 * Wraps a 64-bit id in a type of its own, with an explicit constructor so that a plain integer
 * does not turn into an id unnoticed. The comparisons and both hash functions let it serve as a
 * key in Qt and standard containers, and the metatype declaration lets it travel in a QVariant.
 */
#pragma once

#include <cstdint>
#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

class QDataStream;
class QDateTime;
class QJsonValue;
class QJsonValueRef;
class QStringRef;

// A Discord snowflake. All bits set is the null id; every failed conversion yields it.
class FlakeId {
public:
    // Zero is therefore an ordinary value, and a null id sorts after every other id.
    static constexpr quint64 NullValue = ~quint64(0);
    static constexpr quint64 DiscordEpochMs = 1420070400000ull;

    constexpr FlakeId() noexcept = default;
    constexpr explicit FlakeId(quint64 v) noexcept : id(v) {}

    static FlakeId fromString(const QString& s);
    static FlakeId fromStringRef(const QStringRef& s);
    static FlakeId fromUtf8(const char* text, size_t length);
    static FlakeId fromJson(const QJsonValue& v);
    static FlakeId fromJson(const QJsonValueRef& v);

    constexpr bool isNull() const noexcept { return id == NullValue; }
    constexpr quint64 value() const noexcept { return id; }
    QString toString() const;
    // The top 42 bits count milliseconds from DiscordEpochMs: id 4194304 (1 << 22) gives
    // 1420070400001.
    quint64 toMSecsSinceEpoch_Discord() const noexcept { return (id >> 22) + DiscordEpochMs; }
    QDateTime toDateTime_Discord() const;

    constexpr bool operator==(FlakeId o) const noexcept { return id == o.id; }
    constexpr bool operator!=(FlakeId o) const noexcept { return id != o.id; }
    constexpr bool operator<(FlakeId o) const noexcept { return id < o.id; }
    constexpr bool operator<=(FlakeId o) const noexcept { return id <= o.id; }
    constexpr bool operator>(FlakeId o) const noexcept { return id > o.id; }
    constexpr bool operator>=(FlakeId o) const noexcept { return id >= o.id; }

    quint64 id = NullValue;
};

// The inner call resolves to Qt's quint64 overload; the explicit constructor keeps it from coming
// back here.
inline uint qHash(FlakeId f, uint seed = 0) noexcept
{
    return qHash(f.id, seed);
}

namespace std {
template <>
struct hash<FlakeId> {
    size_t operator()(FlakeId f) const noexcept { return std::hash<quint64>()(f.id); }
};
}

QDataStream& operator<<(QDataStream& s, const FlakeId& f);
QDataStream& operator>>(QDataStream& s, FlakeId& f);

Q_DECLARE_METATYPE(FlakeId)

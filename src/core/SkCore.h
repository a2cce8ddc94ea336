/*
 * Holds ids and timestamps as single 64-bit integers, so copying, comparing and hashing them costs
 * no more than for a plain number. Text enters through pack(), parse() or literal() and leaves
 * through the unpacking and string methods, with 0 as the null value of both types. The hash
 * overloads and metatype declarations let both serve as keys in Qt and standard containers and
 * travel in a QVariant.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <QtCore/QByteArray>
#include <QtCore/QMetaType>
#include <QtCore/QString>

class QDebug;
class QTextStream;

// A Slack id packed into 64 bits; 0 is the null id. Odd values hold a letter
// with up to 14 decimal digits, even values a letter with up to 10 base-36
// characters (at least one of them a letter).
class SkId {
public:
    constexpr SkId() noexcept = default;
    // Takes an already packed value, such as one from value(), without checking it.
    constexpr explicit SkId(quint64 v) noexcept : id(v) {}

    static SkId pack(const char* text, size_t length) noexcept;
    static SkId pack(const QChar* text, int length) noexcept;
    static SkId pack(const QString& s) noexcept { return pack(s.constData(), s.size()); }
    static SkId literal(const char* text) noexcept;

    constexpr bool isNull() const noexcept { return id == 0; }
    constexpr quint64 value() const noexcept { return id; }
    size_t unpackedSize() const noexcept;
    // Returns the number of characters written, or 0 for a null id or a buffer smaller than
    // unpackedSize().
    size_t unpack(char* buffer, size_t size) const noexcept;
    QString toString() const;
    QByteArray toUtf8() const;
    char leadingChar() const noexcept;

    constexpr bool operator==(SkId o) const noexcept { return id == o.id; }
    constexpr bool operator!=(SkId o) const noexcept { return id != o.id; }
    // Orders by packed number, not by text: "U21" packs d = 12 and "U12" packs d = 21, so "U21"
    // sorts first. Good for sorted containers, not for display.
    constexpr bool operator<(SkId o) const noexcept { return id < o.id; }
    constexpr bool operator<=(SkId o) const noexcept { return id <= o.id; }
    constexpr bool operator>(SkId o) const noexcept { return id > o.id; }
    constexpr bool operator>=(SkId o) const noexcept { return id >= o.id; }

    quint64 id = 0;
};

// A Slack message timestamp: seconds in the high 32 bits, micros*2+1 in the low.
class SkTs {
public:
    constexpr SkTs() noexcept = default;
    constexpr explicit SkTs(quint64 v) noexcept : ts(v) {}

    static constexpr SkTs fromSecsSinceEpoch(unsigned seconds, unsigned micros) noexcept
    {
        // The added 1 keeps 0 seconds and 0 micros apart from null. For 1 second and 5 micros the
        // low half is 11. Micros must stay below 2^31, or doubling loses the top bit.
        return SkTs((quint64(seconds) << 32) | quint32(micros * 2u + 1u));
    }
    static SkTs parse(const char* text, size_t length) noexcept;
    static SkTs parse(const QString& s);
    static SkTs literal(const char* text) noexcept;

    constexpr bool isNull() const noexcept { return ts == 0; }
    constexpr quint64 value() const noexcept { return ts; }
    constexpr unsigned secsSinceEpoch() const noexcept { return unsigned(ts >> 32); }
    // The shift drops the marker bit: 11 >> 1 = 5.
    constexpr unsigned micros() const noexcept { return unsigned(quint32(ts) >> 1); }
    int snprintf(char* buffer, size_t size) const noexcept;
    QString toString() const;
    QByteArray toUtf8() const;

    constexpr bool operator==(SkTs o) const noexcept { return ts == o.ts; }
    constexpr bool operator!=(SkTs o) const noexcept { return ts != o.ts; }
    // Seconds fill the high half, so comparing the integers compares times, and null sorts before
    // every parsed timestamp.
    constexpr bool operator<(SkTs o) const noexcept { return ts < o.ts; }
    constexpr bool operator<=(SkTs o) const noexcept { return ts <= o.ts; }
    constexpr bool operator>(SkTs o) const noexcept { return ts > o.ts; }
    constexpr bool operator>=(SkTs o) const noexcept { return ts >= o.ts; }

    quint64 ts = 0;
};

// One signed-in user in one Slack workspace.
typedef quint64 SkWorld;

namespace Sk {
// Swapping user and team generally changes the result, so keep the argument order.
quint64 hashedWorld(SkId user, SkId team) noexcept;
}

// QHash and QSet find this overload through the argument's type; equal ids have equal packed
// values and so equal hashes.
inline uint qHash(SkId v, uint seed = 0) noexcept
{
    return qHash(v.id, seed);
}
inline uint qHash(SkTs v, uint seed = 0) noexcept
{
    return qHash(v.ts, seed);
}

namespace std {
// Serves std::unordered_map and std::unordered_set, which do not use qHash().
template <>
struct hash<SkId> {
    size_t operator()(SkId v) const noexcept { return std::hash<quint64>()(v.id); }
};
template <>
struct hash<SkTs> {
    size_t operator()(SkTs v) const noexcept { return std::hash<quint64>()(v.ts); }
};
}

QTextStream& operator<<(QTextStream& s, const SkId& id);
QDebug operator<<(QDebug d, const SkId& id);
QTextStream& operator<<(QTextStream& s, const SkTs& ts);
QDebug operator<<(QDebug d, const SkTs& ts);

Q_DECLARE_METATYPE(SkId)
Q_DECLARE_METATYPE(SkTs)

#pragma once

#include <QtCore/QChar>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

struct sqlite3;

namespace TwemojiUtils {

// Row ids are carried in 16 bits; two values are reserved.
constexpr quint16 PrefixOnly = 65534; // the hash is only a prefix of longer sequences
constexpr quint16 NoEmoji = 65535;

struct TwemojiTerm {
    quint16 rowId = NoEmoji;
};

using LookupTable = QHash<unsigned int, TwemojiTerm>;

// Robert Jenkins' 32-bit integer hash.
constexpr quint32 jenkinsHash(quint32 a)
{
    a = (a + 0x7ed55d16u) + (a << 12);
    a = (a ^ 0xc761c23cu) ^ (a >> 19);
    a = (a + 0x165667b1u) + (a << 5);
    a = (a + 0xd3a2646cu) ^ (a << 9);
    a = (a + 0xfd7046c5u) + (a << 3);
    a = (a ^ 0xb55a4f09u) ^ (a >> 16);
    return a;
}

// The chained hash of a code-unit sequence: h0 = s0, hi = J(hi-1) ^ si.
constexpr quint32 extendHash(quint32 h, quint16 next)
{
    return jenkinsHash(h) ^ next;
}

inline quint32 sequenceHash(const QChar* s, int n)
{
    if (n < 1)
        return 0;
    quint32 h = s[0].unicode();
    for (int i = 1; i < n; ++i)
        h = extendHash(h, s[i].unicode());
    return h;
}

inline quint32 sequenceHash(const QString& s)
{
    return sequenceHash(s.constData(), s.size());
}

// Code units that may start an emoji; every other unit is plain text without
// a table look-up.
constexpr bool canBeginEmoji(quint16 u)
{
    return u > 0x203B || (u >= '0' && u <= '9') || u == '#' || u == '*' || u == 0x00A9 || u == 0x00AE;
}

// Fills the table from twemoji_image. A row whose text repeats an earlier
// one, collides with it in the hash, or whose id does not fit is logged and
// skipped. Returns the number of rows skipped.
int makeLookupTable(LookupTable* table, sqlite3* db);

}

namespace TwemojiSub {

struct Run {
    bool isEmoji = false;
    const QChar* text = nullptr; // plain text only
    int length = 0;              // plain text only
    int rowId = -1;              // emoji only
};

// Splits UTF-16 text into plain runs and emoji runs. Greedy and without
// backtracking: a match that stops on a prefix is plain text.
class Subber {
public:
    Subber(const TwemojiUtils::LookupTable* table, const QChar* text, int length);

    bool finished() const { return m_pos >= m_length && m_pending == TwemojiUtils::NoEmoji; }
    Run step();

private:
    // Extends a match that begins with the unit just read at m_pos - 1.
    // Returns the row id found or NoEmoji.
    quint16 matchFrom(quint32 firstHash, TwemojiUtils::TwemojiTerm first);

    const TwemojiUtils::LookupTable* m_table;
    const QChar* m_text;
    qint32 m_pos = 0;
    qint32 m_length;
    quint16 m_pending = TwemojiUtils::NoEmoji;
};

}

#pragma once

// An ETF writer for test peers: writes terms as a real gateway (or Erlang's
// term_to_binary) does, so fakes speak the service's own bytes.

#include <initializer_list>
#include <QtCore/QByteArray>
#include <QtCore/QJsonValue>
#include <QtCore/QPair>
#include <QtCore/QSharedPointer>
#include <QtCore/QVector>

namespace FakeEtf {

class Term {
public:
    enum Kind { Atom, Binary, Integer, Big, Float, EmptyList, List, Map, ByteList };

    Term() : Term(EmptyList) {}
    static Term atom(const QByteArray& name);
    static Term bin(const QByteArray& bytes);
    static Term integer(qint64 v);
    // Always SMALL_BIG_EXT, as the gateway sends snowflakes.
    static Term big(quint64 v);
    static Term real(double v);
    static Term boolean(bool v) { return atom(v ? "true" : "false"); }
    static Term nil() { return atom("nil"); }
    static Term emptyList() { return Term(EmptyList); }
    static Term list(const QVector<Term>& items);
    // A list of integers 0 to 255, written as STRING_EXT the way Erlang
    // writes such lists (a member-list range [0, 99], for one).
    static Term byteList(const QByteArray& bytes);
    // Keys in any order: written sorted as Erlang sorts a small map's keys.
    static Term map(const QVector<QPair<Term, Term>>& entries);
    // Strings become binaries, integers the smallest integer form, null the
    // atom nil, an empty array NIL_EXT, object keys binaries.
    static Term fromJson(const QJsonValue& v);

    Kind kind() const { return m_kind; }

    void writeTo(QByteArray* out) const;

private:
    explicit Term(Kind k) : m_kind(k) {}
    Kind m_kind;
    QByteArray m_bytes;
    qint64 m_int = 0;
    quint64 m_big = 0;
    double m_real = 0;
    QVector<Term> m_items;                // list
    QVector<QPair<Term, Term>> m_entries; // map
    friend bool keyLess(const Term& a, const Term& b);
};

// A whole term with the version byte.
QByteArray encode(const Term& t);

// A gateway frame: atom keys op/d/s/t, as the real gateway writes them.
// `seq` < 0 and an empty `name` leave "s" and "t" as nil.
Term frame(int op, const Term& d, qint64 seq = -1, const QByteArray& name = QByteArray());

}

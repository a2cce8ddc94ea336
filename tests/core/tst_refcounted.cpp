/*
 * Checks two shared holders: one that keeps its count in the object's own refCount field, and one
 * that boxes a plain value. The first test follows that field through copies, moves and resets
 * while a global tally shows when objects die; the second changes a boxed string through one
 * holder and reads it through another.
 */
#include "core/RefCounted.h"

#include "support/TestMain.h"
#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtTest/QtTest>

namespace tst_refcounted {
namespace {

// Live Base objects, derived ones included; init zeroes it before each test.
int g_alive = 0;

struct Base {
    qint32 refCount = 0;
    Base() { ++g_alive; }
    virtual ~Base() { --g_alive; }
};

struct Derived : Base {
    explicit Derived(QString t) : text(std::move(t)) {}
    QString text;
};

class TestRefCounted : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { g_alive = 0; }

    void countsFollowCopiesMovesAndResets()
    {
        {
            Util::RefCounted<Base> a = Util::RefCounted<Derived>::make("x");
            QCOMPARE(a->refCount, 1);
            Util::RefCounted<Base> b = a;
            QCOMPARE(a->refCount, 2);
            Util::RefCounted<Base> c = std::move(b);
            QVERIFY(!b);
            QCOMPARE(a->refCount, 2);
            c = c; // self-assignment keeps the object
            QCOMPARE(a->refCount, 2);
            QVector<Util::RefCounted<Base>> list(3, a);
            // Two holders, a and c, plus three copies in the list make 5.
            QCOMPARE(a->refCount, 5);
            list.clear();
            c.reset();
            QCOMPARE(a->refCount, 1);
            QCOMPARE(static_cast<Derived*>(a.get())->text, QStringLiteral("x"));
            a = Util::RefCounted<Base>::make();
            QCOMPARE(g_alive, 1); // the first went with its last holder, through ~Derived
        }
        QCOMPARE(g_alive, 0);
    }

    void boxesShareOneValue()
    {
        auto a = Util::BoxRefCounted<QString>::make(3, QLatin1Char('z'));
        QCOMPARE(*a, QStringLiteral("zzz"));
        auto b = a;
        QCOMPARE(a.useCount(), 2);
        // Both holders point at one QString, so a sees the change without a copy being made.
        b->append(QLatin1Char('!'));
        QCOMPARE(*a, QStringLiteral("zzz!"));
        QVERIFY(a == b);
        b.reset();
        QCOMPARE(a.useCount(), 1);
        QVERIFY(!b && !b.get());
    }
};

MOX_TEST_APPLESS_MAIN(TestRefCounted)

} // namespace
} // namespace tst_refcounted

#include "tst_refcounted.moc"

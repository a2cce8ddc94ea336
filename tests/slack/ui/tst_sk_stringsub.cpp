#include "slack/ui/SkStringSub.h"

#include "slack/session/SkValues.h"
#include "support/TimerFire.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

namespace {

// An argument whose value the test sets, as a name observer would report it.
class FakeArg final : public Sk::StringSubImpl::ItemBase {
public:
    FakeArg(Sk::StringSub* owner, QString v) : ItemBase(owner), value(std::move(v)) {}
    QString string() const override { return value; }
    void set(const QString& v)
    {
        value = v;
        changed();
    }
    QString value;
};

FakeArg* addArg(Sk::StringSub* sub, const QString& value)
{
    auto arg = Util::RefCounted<FakeArg>::make(sub, value);
    Sk::StringSubImpl::appendArg(sub, arg);
    return arg.get();
}

} // namespace

class TestSkStringSub : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void output_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("output");
        const QString unknown = Sk::unknownUserName();
        QTest::newRow("no arguments") << "%1 in %2" << QStringList{} << "%1 in %2";
        QTest::newRow("both known") << "%1 in %2" << QStringList{"#general", "Acme"} << "#general in Acme";
        QTest::newRow("workspace unknown") << "%1 in %2" << QStringList{"#general", ""} << "#general in " + unknown;
        QTest::newRow("one pass") << "%1 %2 %3" << QStringList{"%2", "b", "c"} << "%2 b c";
        QTest::newRow("four, one at a time") << "%1 %2 %3 %4" << QStringList{"%2", "b", "c", "d"} << "b b c d";
    }
    void output()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, args);
        QFETCH(QString, output);
        Sk::StringSub sub(nullptr);
        sub.setInput(input);
        for (const QString& a : args)
            addArg(&sub, a);
        QCOMPARE(sub.output(), output);
        QCOMPARE(Sk::unknownUserName(), QString(5, QChar(0x2027)));
    }

    void changesInOneTurnEmitOnce()
    {
        Sk::StringSub sub(nullptr);
        sub.setInput(QStringLiteral("%1 and %2"));
        FakeArg* a = addArg(&sub, "ann");
        FakeArg* b = addArg(&sub, "bob");
        QSignalSpy spy(&sub, &Sk::StringSub::outputChanged);
        sub.emitOutputChanged();
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("ann and bob"));

        a->set("anna");
        b->set("bobby");
        a->set("annie");
        QTimer* batch = findTimer(&sub, "outputBatch");
        QVERIFY(batch->isActive());
        QCOMPARE(batch->interval(), 0);
        fire(batch);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("annie and bobby"));
        QVERIFY(!batch->isActive());
    }

    void settersCancelTheBatch()
    {
        Sk::StringSub sub(nullptr);
        sub.setInput(QStringLiteral("%1"));
        FakeArg* a = addArg(&sub, "ann");
        QSignalSpy spy(&sub, &Sk::StringSub::outputChanged);
        a->set("anna");
        QTimer* batch = findTimer(&sub, "outputBatch");
        QVERIFY(batch->isActive());
        sub.setInput(QStringLiteral("hi %1"));
        QVERIFY(!batch->isActive());
        QCOMPARE(sub.output(), QStringLiteral("hi anna"));
        // A new argument after output() is in the next output.
        addArg(&sub, "x");
        sub.setInput(QStringLiteral("%1, %2"));
        QCOMPARE(sub.output(), QStringLiteral("anna, x"));
        sub.args_clear();
        QCOMPARE(sub.output(), QStringLiteral("%1, %2"));
        QCOMPARE(spy.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSkStringSub)
#include "tst_sk_stringsub.moc"

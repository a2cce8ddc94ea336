/*
 * Checks how a StringSub fills the numbered places of its input from its arguments, and when it
 * announces the result. The arguments are either FakeArg items, whose values the tests set by
 * hand, or live observers on a fixture workspace. In both cases a changed argument starts the
 * zero-interval outputBatch timer, output() already gives the new text, and outputChanged follows
 * once the timer fires. The tests look that timer up by name and fire it themselves instead of
 * waiting for the event loop, so they can count emissions exactly.
 */
#include "slack/ui/SkStringSub.h"

#include "slack/model/SkManagerPriv.h"
#include "slack/model/SkObs.h"
#include "slack/session/SkValues.h"
#include "support/SkTestWorld.h"
#include "support/TimerFire.h"

#include "support/TestMain.h"
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

namespace tst_sk_stringsub {
namespace {

// An argument whose value the test sets, as a name observer would report it.
class FakeArg final : public Sk::StringSubImpl::ItemBase {
public:
    FakeArg(Sk::StringSub* owner, QString v) : ItemBase(owner), value(std::move(v)) {}
    QString string() const override { return value; }
    void set(const QString& v)
    {
        // Stored before changed() is called, so whoever reads string() in response gets the new
        // text.
        value = v;
        changed();
    }
    QString value;
};

FakeArg* addArg(Sk::StringSub* sub, const QString& value)
{
    auto arg = Util::RefCounted<FakeArg>::make(sub, value);
    Sk::StringSubImpl::appendArg(sub, arg);
    // The local reference ends here, so the returned pointer relies on the StringSub holding the
    // argument. Don't use it after args_clear() or once the StringSub is gone.
    return arg.get();
}

class TestSkStringSub : public QObject {
    Q_OBJECT
    SkTestWorld tw;
    SkWorld w = 0;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tw.start());
        w = tw.addFixtureWorld();
        QVERIFY(w);
    }

    void output_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("output");
        const QString unknown = Sk::unknownUserName();
        QTest::newRow("no arguments") << "%1 in %2" << QStringList{} << "%1 in %2";
        QTest::newRow("both known") << "%1 in %2" << QStringList{"#general", "Acme"} << "#general in Acme";
        // An argument with an empty value is shown as the unknown name, not as a gap in the text.
        QTest::newRow("workspace unknown") << "%1 in %2" << QStringList{"#general", ""} << "#general in " + unknown;
        // With three arguments the places are filled together, so a value that itself reads "%2"
        // is left alone.
        QTest::newRow("one pass") << "%1 %2 %3" << QStringList{"%2", "b", "c"} << "%2 b c";
        // With four arguments each is substituted into the result of the one before: "%1 %2 %3 %4"
        // becomes "%2 %2 %3 %4", then "b b %3 %4", and ends as "b b c d".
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
        // takeFirst() also empties the spy, so the next size check counts only later emissions.
        QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("ann and bob"));

        // Three changes to two arguments share one batch. The first value given to a, "anna", must
        // never be announced, since the text is built when the batch fires.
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

        // Read before the batch is due (as a tab reads its text on another
        // change), the output is new and the signal still comes.
        b->set("bo");
        QCOMPARE(sub.output(), QStringLiteral("annie and bo"));
        QVERIFY(batch->isActive());
        fire(batch);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("annie and bo"));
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
        // setInput() stops the pending batch, yet the change that started it isn't lost: the next
        // output() has both the new input and "anna".
        QVERIFY(!batch->isActive());
        QCOMPARE(sub.output(), QStringLiteral("hi anna"));
        // A new argument after output() is in the next output.
        addArg(&sub, "x");
        sub.setInput(QStringLiteral("%1, %2"));
        QCOMPARE(sub.output(), QStringLiteral("anna, x"));
        sub.args_clear();
        // With the arguments gone the input comes back with its places unfilled.
        QCOMPARE(sub.output(), QStringLiteral("%1, %2"));
        QCOMPARE(spy.size(), 0);
    }

    // The live arguments on the fixture workspace.
    void liveArguments()
    {
        const QString unknown = Sk::unknownUserName();
        Sk::StringSub sub(nullptr);
        sub.setInput(QStringLiteral("%1 in %2"));
        sub.arg_chanName(w, SkId::literal("C1"));
        sub.arg_workspaceName(w + 1); // no session serves it
        QCOMPARE(sub.output(), "#general in " + unknown);

        sub.args_clear();
        sub.setInput(QStringLiteral("%1 in %2: %3, %4 (%5, %6)"));
        sub.arg_chanName(w, SkId::literal("G1"));
        sub.arg_workspaceName(w);
        sub.arg_chanMemberCount(w, SkId::literal("D1"));
        sub.arg_chanMemberCount(w, SkId::literal("C1"));
        sub.arg_userName(w, SkId::literal("U3"));
        sub.arg_userName(w, SkId::literal("U5"));
        // A direct chat counts 2 members at once, while the count for C1 isn't known yet and shows
        // as the unknown name, as does user U5. G1 has no plain name and is shown by its members.
        QCOMPARE(sub.output(), "Bob, Cy Guest in Acme: 2, " + unknown + " (Cy Guest, " + unknown + ")");

        // A member count arrives; the workspace moves to a team nobody named.
        QSignalSpy spy(&sub, &Sk::StringSub::outputChanged);
        SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(w);
        // Storing the count tells no observer, so the dispatch below has to follow it. A true
        // result confirms that the store took the count.
        QVERIFY(s->cache->setChanUserCount(SkId::literal("C1"), 7));
        SkMngImpl::dispatchChanMemberCountChanged(SkMngImpl::UsesGM(), s, SkId::literal("C1"));
        // Only observers that asked for property bit 2 are visited. Each gets its team replaced
        // directly and is then called back with that same bit, so the session's own data stays as
        // it was.
        SkRelayImpl::dispatchKey<16>(
            SkRelayImpl::maps()->worlds, w, [](Sk::Obs::World* o) { return (o->props() & 2) != 0; },
            [](Sk::Obs::World* o) {
                Sk::Obs::WorldAccess::team(o) = SkId::literal("T9");
                o->callback()(o, 2);
            });
        QTimer* batch = findTimer(&sub, "outputBatch");
        QVERIFY(batch->isActive());
        fire(batch);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.takeFirst().at(0).toString(),
            "Bob, Cy Guest in " + unknown + ": 2, 7 (Cy Guest, " + unknown + ")");
    }

    void threeNameChangesEmitOnce()
    {
        Sk::StringSub sub(nullptr);
        sub.setInput(QStringLiteral("%1, %2 and %3"));
        for (const char* u : {"U2", "U3", "U6"})
            sub.arg_userName(w, SkId::literal(u));
        QSignalSpy spy(&sub, &Sk::StringSub::outputChanged);
        sub.emitOutputChanged();
        QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("Bob, Cy Guest and dee"));

        tw.renameFixtureUser(w, "U2", "Robert");
        tw.renameFixtureUser(w, "U3", "Cyrus");
        tw.renameFixtureUser(w, "U6", "Dee");
        // The renames have reached the arguments but nothing is announced until the batch fires,
        // which is what turns three changes into one signal.
        QCOMPARE(spy.size(), 0);
        fire(findTimer(&sub, "outputBatch"));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("Robert, Cyrus and Dee"));
    }
};

MOX_TEST_GUILESS_MAIN(TestSkStringSub)

} // namespace
} // namespace tst_sk_stringsub

#include "tst_sk_stringsub.moc"

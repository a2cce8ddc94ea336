// Plain text of Slack markup on the fixture workspace of SkTestWorld: what
// each construct renders as, mention positions, names that change while the
// text is shown, and the emoji forms with and without Unicode.
#include "slack/ui/SkPlainString.h"

#include "support/SkTestWorld.h"

#include "slack/model/SkManagerPriv.h"
#include "slack/session/SkValues.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtGui/QGuiApplication>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <memory>

namespace tst_sk_plainstring {
namespace {

using Sk::PlainString;
using Sk::PlainStringParams;

namespace {

SkId id(const char* text)
{
    return SkId::literal(text);
}

// The name observers registered for (world, user).
size_t userObservers(SkWorld w, SkId user)
{
    // The store keeps one entry per registration under an ordered (world, user) key, so the
    // distance between the two bounds is the number of observers. With none registered both bounds
    // are equal and the result is 0.
    const auto& store = SkRelayImpl::maps()->users;
    const SkRelayImpl::InWorld<SkId> key{w, user};
    return size_t(std::distance(store.lower_bound(key), store.upper_bound(key)));
}

QString shortDate(qint64 secs)
{
    // Formatted through the system locale and local time zone, so the expected dates follow the
    // machine the test runs on.
    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(secs), QLocale::ShortFormat);
}

// Keyed by address only: a count can be read after its text is gone, as nameChanges() does with
// the text destroyed from its callback. init() empties the table, so an address reused by a later
// test starts at 0.
QHash<PlainString*, int> g_told;
void countTold(PlainString* s)
{
    ++g_told[s];
}

// The owner lets go of its text when told.
std::unique_ptr<PlainString> g_owned;
void dropOwned(PlainString* s)
{
    // Counts by the pointer's value alone; after the reset `s` points to a destroyed object.
    ++g_told[s];
    g_owned.reset();
}

} // namespace

class TestSkPlainString : public QObject {
    Q_OBJECT
    SkTestWorld tw;
    SkWorld w = 0;

    // The all-ones default stands for the fixture world, since a default argument cannot name the
    // member `w`. 0 is taken: noWorld() passes it to mean no world at all.
    QString render(const QString& text, quint8 flags = 0, SkWorld world = ~SkWorld(0))
    {
        PlainString s;
        s.setParams(PlainStringParams{world == ~SkWorld(0) ? w : world, text, flags});
        return s.output();
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString path = MoxTwemojiImages::tryFindTwemojiDbFilePath();
        // A failure here ends the run, as Qt Test skips the test functions once initTestCase()
        // fails.
        QVERIFY2(!path.isEmpty(), "twemoji.moxdb was not generated in this build (emoji packages missing)");
        g_twemojiImages = new MoxTwemojiImages(path);
        QVERIFY(tw.start());
        w = tw.addFixtureWorld();
        QVERIFY(w);
    }
    void cleanupTestCase()
    {
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
    }
    void init() { g_told.clear(); }

    void render_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("output");
        const int uni = PlainStringParams::UnicodeEmoji;
        // The user's label gives way to the name in the world, the link prints its target and then
        // the title in brackets, and the date's format and fallback text are both dropped for the
        // short local form.
        QTest::newRow("mention, link with title, date")
            << "hi <@U1|x> see <tel:123|doc> at <!date^0^x|y>" << 0 << "hi @Ada see tel:123 (doc) at " + shortDate(0);
        QTest::newRow("entities") << "a &lt;b&gt; &amp; c" << 0 << "a <b> & c";
        // An unknown user keeps the "@", while an unknown channel leaves nothing, not even "#".
        QTest::newRow("unknown user") << "<@U5> left" << 0 << "@ left";
        QTest::newRow("channel") << "in <#C1|x>" << 0 << "in #general";
        // "Bob" is D1 and "Bob, Cy Guest" is G1; neither gets a "#".
        QTest::newRow("conversations") << "<#D1> <#G1>" << 0 << "Bob Bob, Cy Guest";
        QTest::newRow("unknown channel") << "in <#C99>" << 0 << "in ";
        QTest::newRow("user group") << "<!subteam^S1|@ops> now" << 0 << "@ops now";
        QTest::newRow("broadcasts") << "<!here> <!channel> <!everyone>" << 0 << "@here @channel @everyone";
        QTest::newRow("link without title") << "<https://a.example/x>" << 0 << "https://a.example/x";
        QTest::newRow("code") << "`a<b` and ```x\ny```" << 0 << "`a<b` and ```x\ny```";
        // 9·10^15 seconds are 9·10^18 milliseconds, just under the signed 64-bit limit of about
        // 9.22·10^18.
        QTest::newRow("far date") << "<!date^9000000000000000>" << 0 << shortDate(9000000000000000);
        // Eighteen digits parse, but their milliseconds do not fit.
        QTest::newRow("date out of range") << "at <!date^123456789012345678>" << 0 << "at ";
        QTest::newRow("emoji as text") << ":thumbsup:" << 0 << ":thumbsup:";
        QTest::newRow("emoji as Unicode") << ":thumbsup:" << uni << QStringLiteral("\U0001F44D");
        // Name and tone merge into one code, wave plus skin-tone-3 giving wave_tone3. As Unicode
        // the tone follows as its own code point, U+1F3FC.
        QTest::newRow("toned as text") << ":wave::skin-tone-3:" << 0 << ":wave_tone3:";
        QTest::newRow("toned as Unicode") << ":wave::skin-tone-3:" << uni << QStringLiteral("\U0001F44B\U0001F3FC");
        // For an unknown name the two codes stay apart, and the tone's hyphens still become
        // underscores.
        QTest::newRow("unknown toned") << ":nosuch::skin-tone-3:" << 0 << ":nosuch::skin_tone_3:";
        QTest::newRow("unknown toned, Unicode") << ":nosuch::skin-tone-3:" << uni << ":nosuch::skin_tone_3:";
        QTest::newRow("unknown as Unicode") << ":nosuch:" << uni << ":nosuch:";
    }
    void render()
    {
        QFETCH(QString, text);
        QFETCH(int, flags);
        QFETCH(QString, output);
        QCOMPARE(render(text, quint8(flags)), output);
    }

    // Without a world no name is looked for.
    void noWorld()
    {
        QCOMPARE(render("<@U1> in <#C1>", 0, 0), QStringLiteral("@ in "));
        // The whole registry has to be empty, so a text left alive by an earlier test would fail
        // here too.
        QCOMPARE(SkRelayImpl::maps()->users.size(), size_t(0));
        QCOMPARE(SkRelayImpl::maps()->chans.size(), size_t(0));
    }

    void extrasOverOneObserver()
    {
        PlainString s;
        s.setParams(PlainStringParams{w, "<@U1> and <@U1>", PlainStringParams::WantExtras});
        QCOMPARE(s.output(), QStringLiteral("@Ada and @Ada"));
        const QVector<Sk::PlainStringExtra::Item> extras = s.extras();
        QCOMPARE(extras.size(), 2);
        QCOMPARE(extras[0].start, 0);
        // "@Ada and " is 9 characters, so the second mention starts at 9; the length of 4 counts
        // the "@".
        QCOMPARE(extras[1].start, 9);
        for (const auto& e : extras) {
            QCOMPARE(e.length, 4);
            QCOMPARE(int(e.kind), 0);
            QCOMPARE(e.id, id("U1"));
        }
        // Two mentions of one user share a single registration.
        QCOMPARE(userObservers(w, id("U1")), size_t(1));

        s.setParams(PlainStringParams{w, "<@U1> and <@U1>", 0});
        QVERIFY(s.extras().isEmpty());
        // An empty text gives up the observer even though extras are still wanted.
        s.setParams(PlainStringParams{w, QString(), PlainStringParams::WantExtras});
        QVERIFY(s.output().isEmpty());
        QVERIFY(s.extras().isEmpty());
        QCOMPARE(userObservers(w, id("U1")), size_t(0));
    }

    // A change is told once until the text is read again, and the next read
    // has the new name at its new position.
    void nameChanges()
    {
        PlainString s;
        s.setCallback(countTold);
        s.setParams(PlainStringParams{w, "<@U2>, <@U6>", PlainStringParams::WantExtras});
        QCOMPARE(s.output(), QStringLiteral("@Bob, @dee"));
        tw.renameFixtureUser(w, "U2", "Robert");
        tw.renameFixtureUser(w, "U6", "Dee");
        QCOMPARE(g_told.value(&s), 1);
        // extras() is read before output(), so it too has to bring the changed text up to date.
        // "@Robert, " is 9 characters, against 6 for "@Bob, ".
        const QVector<Sk::PlainStringExtra::Item> extras = s.extras();
        QCOMPARE(s.output(), QStringLiteral("@Robert, @Dee"));
        QCOMPARE(extras.size(), 2);
        QCOMPARE(extras[1].start, 9);
        QCOMPARE(extras[1].length, 4);
        tw.renameFixtureUser(w, "U2", "Bob");
        QCOMPARE(g_told.value(&s), 2);
        QCOMPARE(s.output(), QStringLiteral("@Bob, @Dee"));

        // An owner may destroy the text from the callback, even while others
        // of the same user are still to be told.
        PlainString later;
        // One text is registered before and one after the text that goes away, so its removal from
        // within the callback has a neighbour on either side.
        later.setCallback(countTold);
        later.setAsUserName(w, id("U2"));
        g_owned.reset(new PlainString);
        PlainString* owned = g_owned.get();
        owned->setCallback(dropOwned);
        owned->setAsUserName(w, id("U2"));
        PlainString other;
        other.setCallback(countTold);
        other.setAsUserName(w, id("U2"));
        tw.renameFixtureUser(w, "U2", "Bobby");
        QVERIFY(!g_owned);
        QCOMPARE(g_told.value(owned), 1);
        QCOMPARE(g_told.value(&later), 1);
        QCOMPARE(g_told.value(&other), 1);
        QCOMPARE(other.output(), QStringLiteral("@Bobby"));
        // resolvedImmediately() expects this user as Bob.
        tw.renameFixtureUser(w, "U2", "Bob");
    }

    void asNames()
    {
        PlainString s;
        s.setAsUserName(w, id("U3"));
        QCOMPARE(s.output(), QStringLiteral("@Cy Guest"));
        QCOMPARE(s.params().text, QStringLiteral("<@U3>"));
        s.setAsChanName(w, id("C2"));
        QCOMPARE(s.output(), QStringLiteral("#ops"));
        s.setParams(PlainStringParams{w, ":wave:", PlainStringParams::UnicodeEmoji | PlainStringParams::WantExtras});
        // params() does not hand back the flags just set: it reports 0, while the world comes back
        // as given.
        QCOMPARE(int(s.params().flags), 0);
        QCOMPARE(s.params().world, w);
        // A null id gives an empty text, not a bare "#".
        s.setAsChanName(w, SkId());
        QVERIFY(s.params().text.isEmpty());
        QVERIFY(s.output().isEmpty());
    }

    // Names known now, and nothing left registered.
    void resolvedImmediately()
    {
        QCOMPARE(Sk::resolvePlainStringImmediately(w, "<@U2> in <#C3>"), QStringLiteral("@Bob in #random"));
        QCOMPARE(SkRelayImpl::maps()->users.size(), size_t(0));
        QCOMPARE(SkRelayImpl::maps()->chans.size(), size_t(0));
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    // Constructed before the test object, so it also outlives it.
    QGuiApplication app(argc, argv);
    TestSkPlainString test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace
} // namespace tst_sk_plainstring

#include "tst_sk_plainstring.moc"

/*
 * Checks how navigation locations are written to and read from JSON, compared, hashed and carried
 * in a QVariant. One data table fixes the exact text for a location and reads it back; another
 * feeds odd input through fromText and names the location it must give, mostly the none location.
 * Ids and worlds are stored as strings, because a JSON number read as a double would lose digits.
 * The other tests cover the older tab list and the type names, and nothing here needs a GUI
 * application.
 */
#include "shell/MoxNavLoc.h"

#include "support/TestMain.h"
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>

namespace tst_navloc {
namespace {

// Wraps the text in an array and takes element 0, because QJsonDocument parses only an object or
// an array at the top level. That way a bare JSON string can be tested as well. Text that does not
// parse gives an empty array, whose element 0 is an undefined value.
MoxNavLoc fromText(const char* json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + json + "]");
    return MoxNav::loadFromJson(doc.array().at(0));
}

// Doubles just below 2^64 are 2048 apart, so this value would round to 18446744073709551616, one
// more than an unsigned 64-bit integer can hold.
const SkWorld world = 18446744073709551000ull; // beyond what a double holds exactly

class TestNavLoc : public QObject {
    Q_OBJECT
private slots:
    void roundTripsEveryKind_data()
    {
        QTest::addColumn<MoxNavLoc>("loc");
        // QJsonObject keeps its keys sorted, so the expected text has them in alphabetical order,
        // with "data" before "type", whatever order the code inserts them in.
        QTest::addColumn<QString>("expectJson");
        QTest::newRow("none") << MoxNavLoc() << R"({"type":"none"})";
        QTest::newRow("notifications") << MoxNavLoc::notifications()
                                       << R"({"data":{"type":"notifications"},"type":"builtin"})";
        QTest::newRow("accounts") << MoxNavLoc::accounts() << R"({"data":{"type":"accounts"},"type":"builtin"})";
        // This id is above 2^53, where doubles can no longer hold every integer, so a number in
        // place of the string would come back changed.
        QTest::newRow("discord channel")
            << MoxNavLoc::discordChannel(FlakeId(1234567890123456789ull))
            << R"({"data":{"channel_id":"1234567890123456789","type":"channel"},"type":"discord"})";
        QTest::newRow("discord friends") << MoxNavLoc::discordFriends()
                                         << R"({"data":{"type":"friends"},"type":"discord"})";
        QTest::newRow("discord mentions")
            << MoxNavLoc::discordMentions() << R"({"data":{"type":"mentions"},"type":"discord"})";
        QTest::newRow("slack channel")
            << MoxNavLoc::slackChannel(world, SkId::literal("C024BE91L"))
            << R"({"data":{"channel_id":"C024BE91L","type":"channel","world":"18446744073709551000"},"type":"slack"})";
        // The second argument counts microseconds and is padded to six digits: 5 becomes
        // ".000005".
        QTest::newRow("slack thread")
            << MoxNavLoc::slackThread(world, SkId::literal("D0123"), SkTs::fromSecsSinceEpoch(1355517523, 5))
            << R"({"data":{"channel_id":"D0123","thread_ts":"1355517523.000005","type":"thread","world":"18446744073709551000"},"type":"slack"})";
        // Only the fields this kind uses are written, so there is no channel_id or thread_ts.
        QTest::newRow("slack all threads")
            << MoxNavLoc::slackAllThreads(7) << R"({"data":{"type":"all_threads","world":"7"},"type":"slack"})";
    }

    void roundTripsEveryKind()
    {
        QFETCH(MoxNavLoc, loc);
        QFETCH(QString, expectJson);
        const QJsonValue saved = MoxNav::saveToJson(loc);
        QCOMPARE(QString::fromUtf8(QJsonDocument(saved.toObject()).toJson(QJsonDocument::Compact)), expectJson);
        // Through text, as the settings file and the bookmarks store keep it.
        const QByteArray text = QJsonDocument(saved.toObject()).toJson();
        const MoxNavLoc back = MoxNav::loadFromJson(QJsonDocument::fromJson(text).object());
        QVERIFY(back == loc);
        QCOMPARE(qHash(back), qHash(loc));
        // Compared separately, so that the check on the kind does not rest on operator== alone.
        QCOMPARE(back.type, loc.type);
    }

    void readsOddInputAsNone_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<MoxNavLoc>("expect");
        const MoxNavLoc none;
        QTest::newRow("none type") << R"({"type":"none"})" << none;
        QTest::newRow("empty object") << "{}" << none;
        // The quotes are part of the JSON, so this is a string value and not an object. The older
        // tab list accepts the same string, but this reader does not.
        QTest::newRow("string") << R"("notifications")" << none;
        QTest::newRow("type not a string") << R"({"type":1})" << none;
        QTest::newRow("builtin without data") << R"({"type":"builtin"})" << none;
        QTest::newRow("builtin case differs") << R"({"type":"builtin","data":{"type":"Accounts"}})" << none;
        QTest::newRow("data not an object") << R"({"type":"builtin","data":"accounts"})" << none;
        QTest::newRow("unknown type") << R"({"type":"Discord","data":{"type":"friends"}})" << none;
        // Differs from the next row only in the quotes: the number 123 is refused, the string
        // "123" is read.
        QTest::newRow("channel id as number")
            << R"({"type":"discord","data":{"type":"channel","channel_id":123}})" << none;
        QTest::newRow("channel id as string") << R"({"type":"discord","data":{"type":"channel","channel_id":"123"}})"
                                              << MoxNavLoc::discordChannel(FlakeId(123));
        QTest::newRow("channel id not decimal")
            << R"({"type":"discord","data":{"type":"channel","channel_id":"12a"}})" << none;
        // An extra field that the view does not use is no error; it is dropped.
        QTest::newRow("friends ignores id")
            << R"({"type":"discord","data":{"type":"friends","channel_id":"5"}})" << MoxNavLoc::discordFriends();
        QTest::newRow("unknown discord view") << R"({"type":"discord","data":{"type":"pins"}})" << none;
        QTest::newRow("slack world missing") << R"({"type":"slack","data":{"type":"all_threads"}})" << none;
        QTest::newRow("slack world number") << R"({"type":"slack","data":{"type":"all_threads","world":5}})" << none;
        QTest::newRow("slack world not decimal")
            << R"({"type":"slack","data":{"type":"all_threads","world":"0x5"}})" << none;
        // A negative world gives none and is not wrapped round to a large unsigned value.
        QTest::newRow("slack world negative")
            << R"({"type":"slack","data":{"type":"all_threads","world":"-5"}})" << none;
        QTest::newRow("slack channel id missing")
            << R"({"type":"slack","data":{"type":"channel","world":"5"}})" << none;
        // The neighbouring rows use "C12", so the lower-case letter is the only fault here.
        QTest::newRow("slack channel id bad")
            << R"({"type":"slack","data":{"type":"channel","world":"5","channel_id":"c12"}})" << none;
        QTest::newRow("slack thread ts missing")
            << R"({"type":"slack","data":{"type":"thread","world":"5","channel_id":"C12"}})" << none;
        QTest::newRow("slack thread ts bad")
            << R"({"type":"slack","data":{"type":"thread","world":"5","channel_id":"C12","thread_ts":"abc"}})" << none;
        QTest::newRow("unknown slack view")
            << R"({"type":"slack","data":{"type":"files","world":"5","channel_id":"C12"}})" << none;
    }

    void readsOddInputAsNone()
    {
        QFETCH(QString, json);
        QFETCH(MoxNavLoc, expect);
        // The temporary QByteArray lives until the end of this statement, so the pointer stays
        // valid while fromText runs.
        const MoxNavLoc got = fromText(json.toUtf8().constData());
        QVERIFY(got == expect);
        QCOMPARE(got.type, expect.type);
    }

    void equalityIgnoresFieldsTheKindDoesNotUse()
    {
        MoxNavLoc a = MoxNavLoc::discordFriends();
        MoxNavLoc b = MoxNavLoc::discordFriends();
        // The fields are set directly to leave values that the factory functions would not put in
        // a friends location.
        b.disChannel = FlakeId(5);
        b.skWorld = 9;
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));

        MoxNavLoc t1 = MoxNavLoc::slackAllThreads(3);
        MoxNavLoc t2 = MoxNavLoc::slackAllThreads(3);
        t2.skChannel = SkId::literal("C1");
        t2.skThread = SkTs::fromSecsSinceEpoch(1, 1);
        QVERIFY(t1 == t2);
        // Equal locations must hash alike, or a lookup in a QHash could miss them; the hash
        // therefore has to skip the same unused fields as operator==.
        QCOMPARE(qHash(t1), qHash(t2));
        QVERIFY(MoxNavLoc::slackAllThreads(3) != MoxNavLoc::slackAllThreads(4));

        // World and channel agree here, so the difference in view alone must make them unequal.
        QVERIFY(MoxNavLoc::slackChannel(3, SkId::literal("C1"))
            != MoxNavLoc::slackThread(3, SkId::literal("C1"), SkTs::fromSecsSinceEpoch(1, 1)));
        QVERIFY(MoxNavLoc::discordChannel(FlakeId(1)) != MoxNavLoc::discordChannel(FlakeId(2)));
        QVERIFY(MoxNavLoc::accounts() != MoxNavLoc::notifications());
        QVERIFY(MoxNavLoc() == MoxNavLoc());
    }

    void readsTheOlderTabList()
    {
        // An entry in the older list is a bare string, either the name of a built-in page or a
        // decimal Discord channel id.
        QVERIFY(MoxNav::loadFromJson_tabs_legacy_v1(QJsonValue(QStringLiteral("notifications")))
            == MoxNavLoc::notifications());
        QVERIFY(MoxNav::loadFromJson_tabs_legacy_v1(QJsonValue(QStringLiteral("42")))
            == MoxNavLoc::discordChannel(FlakeId(42)));
        // The id counts only as a string, and "accounts" is not a name this format knows, so both
        // give none.
        QVERIFY(MoxNav::loadFromJson_tabs_legacy_v1(QJsonValue(42)).isNone());
        QVERIFY(MoxNav::loadFromJson_tabs_legacy_v1(QJsonValue(QStringLiteral("accounts"))).isNone());
    }

    void typeStrings()
    {
        QCOMPARE(MoxNav::navTypeToString(MoxNav::Type::Slack), QStringLiteral("slack"));
        QCOMPARE(MoxNav::navTypeToString(MoxNav::Type(4)), QString());
        // An empty string reads as None, so the empty result above would turn into None if it were
        // read back.
        QCOMPARE(MoxNav::stringToNavType(QString()), MoxNav::Type::None);
        QCOMPARE(MoxNav::stringToNavType(QStringLiteral("discord")), MoxNav::Type::Discord);
        MoxNav::BuiltinView::Type v = MoxNav::BuiltinView::Accounts;
        QVERIFY(!MoxNav::stringToBuiltinView(QString(), &v));
        // A failed lookup must leave the output alone. It starts as Accounts and the later success
        // writes Notifications, so both a stray write and a missing one would show.
        QCOMPARE(v, MoxNav::BuiltinView::Accounts);
        QVERIFY(MoxNav::stringToBuiltinView(QStringLiteral("notifications"), &v));
        QCOMPARE(v, MoxNav::BuiltinView::Notifications);
    }

    void travelsInQVariant()
    {
        MoxNav::registerMetaType();
        const MoxNavLoc loc = MoxNavLoc::discordChannel(FlakeId(77));
        const QVariant v = QVariant::fromValue(loc);
        QCOMPARE(QByteArray(v.typeName()), QByteArray("MoxNavLoc"));
        QVERIFY(v.value<MoxNavLoc>() == loc);
    }
};

MOX_TEST_GUILESS_MAIN(TestNavLoc)

} // namespace
} // namespace tst_navloc

#include "tst_navloc.moc"

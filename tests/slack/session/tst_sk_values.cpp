// The basic Slack values: id allocators, timestamp ranges, custom emoji,
// reactions (with and without the emoji table hook), message summaries,
// workspace settings and the text helpers.
#include "slack/session/SkDbHash.h"
#include "slack/session/SkSessionHooks.h"
#include "slack/session/SkValues.h"

#include "support/TestMain.h"
#include <QtCore/QDebug>
#include <QtTest/QtTest>

namespace tst_sk_values {
namespace {

// The second argument of fromSecsSinceEpoch counts microseconds, so these stamps are whole
// seconds; rangesContain passes 2 and 5 there to get 2.000005.
SkTs ts(unsigned s)
{
    return SkTs::fromSecsSinceEpoch(s, 0);
}

// Joins the ranges in stored order with nothing between them, so a single string comparison checks
// their number, order and merging together. It prints whole seconds only, so two ranges that
// differ by microseconds would look the same here.
QString rangesText(const Sk::TsRanges& r)
{
    QStringList parts;
    for (int i = 0; i < r.size(); ++i)
        parts << QStringLiteral("[%1,%2]").arg(r.at(i).first.secsSinceEpoch()).arg(r.at(i).last.secsSinceEpoch());
    return parts.join(QString());
}

// A two-entry emoji table for the hook.
QString fixtureRepair(const QChar* name, int length, int, int)
{
    // The name arrives as a pointer and a length, so the length bounds the copy and no terminator
    // is assumed.
    const QString n(name, length);
    if (n == QLatin1String("thumbsup"))
        return QStringLiteral("\U0001F44D");
    if (n == QLatin1String("smile"))
        return QStringLiteral("\U0001F604");
    // A null string reports that the name isn't in the table; the "unknown" row of reactions
    // depends on it.
    return QString();
}

// Knows tone 2 alone. The "?" for other tones would show up in a compared text if a wrong number
// were passed in.
QString fixtureTone(int tone)
{
    return tone == 2 ? QStringLiteral("\U0001F3FB") : QStringLiteral("?");
}

// Qt Test runs each private slot as a test, and a slot named with _data supplies the rows for the
// slot of the same name without it.
class TestSkValues : public QObject {
    Q_OBJECT
private slots:
    // The hooks are static and outlive a test. Qt Test calls this after each row as well, so the
    // "no table" rows of reactions start without the functions installed by the rows before them.
    void cleanup() { SkSessionHooks::setColonEmojiFns(nullptr, nullptr); }

    void allocatorHandsOutTheLowestFreeId()
    {
        Sk::MakeOpId ids;
        QCOMPARE(ids.create(), 1u);
        QCOMPARE(ids.create(), 2u);
        QCOMPARE(ids.create(), 3u);
        QVERIFY(!ids.isValidId(0));
        QVERIFY(ids.isValidId(2));
        // With 1 and 3 still taken, freeing 2 leaves a gap that the next create() must fill before
        // the allocator moves on to 4.
        ids.free(2);
        QVERIFY(!ids.isValidId(2));
        ids.free(2); // already free: nothing changes
        // Zero is never a valid id, and freeing it must not put it up for reuse; the create()
        // calls below would return other numbers if it did.
        ids.free(0);
        QCOMPARE(ids.create(), 2u);
        QVERIFY(ids.isValidId(2));
        QCOMPARE(ids.create(), 4u);
        // Freed in the order 1, 3, 2, yet create() must return 1: the lowest value decides, not
        // which id was freed first or last.
        ids.free(1);
        ids.free(3);
        ids.free(2);
        QCOMPARE(ids.create(), 1u);
        // A separate allocator numbers from 1 on its own, although the other one has already
        // reached 4.
        Sk::MakeMngSessId sessions;
        QCOMPARE(sessions.create(), 1u);
    }

    void rangesMerge_data()
    {
        QTest::addColumn<QVector<int>>("start"); // pairs
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<QString>("expected");
        // Ranges merge only where they share a second: 9 and 10 are neighbours but differ, so
        // [5,9] and [10,12] stay apart. In the next row 3 and 10 are ends of existing ranges, and
        // all three become one.
        QTest::newRow("between") << QVector<int>{1, 3, 10, 12} << 5 << 9 << "[1,3][5,9][10,12]";
        QTest::newRow("bridging") << QVector<int>{1, 3, 10, 12} << 3 << 10 << "[1,12]";
        QTest::newRow("shared end") << QVector<int>{5, 9} << 9 << 10 << "[5,10]";
        QTest::newRow("shared start") << QVector<int>{5, 9} << 2 << 5 << "[2,9]";
        QTest::newRow("into empty") << QVector<int>{} << 4 << 6 << "[4,6]";
        QTest::newRow("before all") << QVector<int>{5, 9} << 1 << 2 << "[1,2][5,9]";
        QTest::newRow("after all") << QVector<int>{5, 9} << 11 << 12 << "[5,9][11,12]";
        QTest::newRow("inside") << QVector<int>{1, 10} << 3 << 4 << "[1,10]";
        // One added range can swallow several. 0 to 9 covers the first three, which collapse into
        // it, while [20,21] lies beyond 9 and is kept.
        QTest::newRow("over three") << QVector<int>{1, 2, 4, 5, 7, 8, 20, 21} << 0 << 9 << "[0,9][20,21]";
        QTest::newRow("ending in a gap") << QVector<int>{1, 2, 4, 5, 7, 8} << 3 << 6 << "[1,2][3,6][7,8]";
        // The start 2 falls inside [1,4], so the result reaches back to 1. The end 10 falls
        // between 8 and 12, so it stays 10 and [12,13] is untouched.
        QTest::newRow("from inside to a gap") << QVector<int>{1, 4, 7, 8, 12, 13} << 2 << 10 << "[1,10][12,13]";
    }
    void rangesMerge()
    {
        QFETCH(QVector<int>, start);
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(QString, expected);
        Sk::TsRanges r;
        // Reads the flat list two values at a time, so each row needs an even number of them. The
        // starting state goes through the same add() as the range under test.
        for (int i = 0; i < start.size(); i += 2)
            r.add(Sk::TsRange{ts(unsigned(start[i])), ts(unsigned(start[i + 1]))});
        r.add(Sk::TsRange{ts(unsigned(first)), ts(unsigned(last))});
        QCOMPARE(rangesText(r), expected);
    }

    void rangesContain()
    {
        Sk::TsRanges r;
        r.add({ts(1), ts(3)});
        QVERIFY(r.contains({ts(2), ts(3)}));
        QVERIFY(r.contains({ts(1), ts(3)}));
        // Overlap isn't enough: 2 to 4 begins inside [1,3] but runs past its end. Both ends of a
        // range count as inside it, as the two checks above show.
        QVERIFY(!r.contains({ts(2), ts(4)}));
        QVERIFY(!r.contains({ts(0), ts(1)}));
        QVERIFY(!Sk::TsRanges().contains({ts(1), ts(1)}));
        QString text;
        // The temporary QDebug is gone when the statement ends, so the text is complete before it
        // is compared. QDebug puts a space after each value, hence the trailing one in the
        // expected string.
        QDebug(&text) << Sk::TsRange{ts(1), SkTs::fromSecsSinceEpoch(2, 5)} << Sk::TsRange{};
        QCOMPARE(text, QStringLiteral("Sk::TsRange(1.000000, 2.000005) Sk::TsRange(null) "));
    }

    void customEmoji()
    {
        // This emoji has both an image address and a text, and the address decides: type 2. With a
        // text but no address the type is 1, and with neither it is 0.
        const Sk::CustEmoji img = Sk::CustEmoji::makeWithParams("party", "parrot", "https://e/p.gif", "x");
        QCOMPARE(int(img.type()), 2);
        QCOMPARE(img.textForRxn(), QStringLiteral("parrot"));
        const Sk::CustEmoji alias = Sk::CustEmoji::makeWithParams("yes", "thumbsup", QByteArray(), "\U0001F44D");
        QCOMPARE(int(alias.type()), 1);
        QCOMPARE(int(Sk::CustEmoji::makeWithParams("x", "", QByteArray(), "").type()), 0);
        // The reaction text is the second argument when there is one and falls back to the emoji's
        // own name when it is empty.
        QCOMPARE(Sk::CustEmoji::makeWithParams("plain", "", "u", "").textForRxn(), QStringLiteral("plain"));
        const Sk::CustEmoji none;
        QVERIFY(!none && none.hashCode() == 0 && none.name().isEmpty() && none.textForRxn().isEmpty());
        QCOMPARE(int(none.type()), 0);
        // Equal contents built separately must hash alike, and a change of one letter in the
        // address must change the hash.
        QCOMPARE(img.hashCode(), Sk::CustEmoji::makeWithParams("party", "parrot", "https://e/p.gif", "x").hashCode());
        QVERIFY(img.hashCode() != Sk::CustEmoji::makeWithParams("party", "parrot", "https://e/q.gif", "x").hashCode());
    }

    // Type 0 goes with an empty name, 2 with a name the table resolves completely, and 3 with a
    // plain name of at most 100 characters that it can't resolve. The other names here give 1,
    // among them an unresolved name with a skin tone.
    void reactions_data()
    {
        QTest::addColumn<bool>("table");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::newRow("standard") << true << "thumbsup" << 2 << QStringLiteral("\U0001F44D");
        // Name and tone are looked up separately and their results joined, so the text is U+1F44D
        // followed by U+1F3FB.
        QTest::newRow("tone") << true << "thumbsup::skin-tone-2" << 2 << QStringLiteral("\U0001F44D\U0001F3FB");
        QTest::newRow("unknown") << true << "parrot" << 3 << "";
        QTest::newRow("unknown with tone") << true << "parrot::skin-tone-3" << 1 << "";
        QTest::newRow("254 characters") << true << QString(254, QLatin1Char('a')) << 1 << "";
        QTest::newRow("name of 100") << true << QString(100, QLatin1Char('a')) << 3 << "";
        QTest::newRow("name of 101") << true << QString(101, QLatin1Char('a')) << 1 << "";
        QTest::newRow("emoji and more") << true << "thumbsup:x" << 1 << "";
        QTest::newRow("not one emoji") << true << "a:b" << 1 << "";
        QTest::newRow("no table") << false << "thumbsup" << 3 << "";
        QTest::newRow("no table, tone") << false << "thumbsup::skin-tone-2" << 1 << "";
        QTest::newRow("empty") << true << "" << 0 << "";
    }
    void reactions()
    {
        QFETCH(bool, table);
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(QString, text);
        if (table)
            SkSessionHooks::setColonEmojiFns(fixtureRepair, fixtureTone);
        // The count of 3 is given beside a list of one user, and both must be kept as passed: the
        // count isn't taken from the list.
        const Sk::EmojiRxn r = Sk::EmojiRxn::makePlain(name, {SkId::literal("U1")}, 3);
        QCOMPARE(int(r.type()), type);
        QCOMPARE(r.unicodeText, text);
        QCOMPARE(r.name, name);
        QCOMPARE(r.count, 3);
        QCOMPARE(r.users.size(), 1);
    }

    void reactionsFromJson()
    {
        SkSessionHooks::setColonEmojiFns(fixtureRepair, fixtureTone);
        auto read = [](const char* text) {
            // The parsed document is a temporary that ends with this statement, while the returned
            // reaction is read afterwards.
            return Sk::EmojiRxn::makeFromJs(SkJs::parseCopy(QByteArray(text)).rootObj());
        };
        // Entries that aren't ids, here "bad" and 7, are skipped without rejecting the reaction,
        // and the count stays 5 although two users remain.
        const Sk::EmojiRxn r = read(R"({"name":"smile","users":["U1","bad",7,"U2"],"count":5})");
        QCOMPARE(int(r.type()), 2);
        QCOMPARE(r.users, (QVector<SkId>{SkId::literal("U1"), SkId::literal("U2")}));
        QCOMPARE(r.count, 5);
        // A count written 5.0 doesn't pass as an integer. This, a missing user list and a name
        // that isn't a string each give a reaction of type 0.
        QCOMPARE(int(read(R"({"name":"smile","users":[],"count":5.0})").type()), 0);
        QCOMPARE(int(read(R"({"name":"smile","count":5})").type()), 0);
        QCOMPARE(int(read(R"({"name":7,"users":[],"count":5})").type()), 0);
    }

    void messageSummaries()
    {
        QVERIFY(!Sk::MsgPith());
        // A summary made from nothing but empty values still tests true; only the
        // default-constructed one above is null.
        const Sk::MsgPith empty = Sk::MsgPith::make(SkId(), SkTs(), SkTs(), SkId(), QString(), {}, {}, {}, {}, {},
            QString(), 0, 0);
        QVERIFY(empty);
        const Sk::MsgPith m = Sk::MsgPith::make(SkId::literal("C1"), ts(5), ts(4), SkId::literal("U1"), "hi", {}, {},
            {}, {Sk::EmojiRxn::makePlain("x", {}, 1)}, {SkId::literal("C2")}, "https://p", 3, Sk::MsgFlags::Pinned);
        QCOMPARE(m.chan(), SkId::literal("C1"));
        QCOMPARE(m.threadTs(), ts(4));
        QCOMPARE(m.text() + m.permalink(), QStringLiteral("hihttps://p"));
        QCOMPARE(m.rxns().size(), 1);
        QCOMPARE(m.replyCount(), 3);
        QCOMPARE(int(m.flags()), 2);
        const Sk::MsgPith copy = m;
        QCOMPARE(copy.chansPinnedTo(), QVector<SkId>{SkId::literal("C2")});
    }

    void workspaceSettings()
    {
        const Sk::WspaceInfo def;
        QVERIFY(!def);
        // Packs three levels into decimal digits so that one comparison checks them all: 2 * 100 +
        // 1 * 10 + 1 = 211.
        QCOMPARE(int(def.shoutEveryonePermLevel()) * 100 + def.shoutChanPermLevel() * 10 + def.postInGeneralPermLevel(),
            211);
        QVERIFY(def.hash() != 0);
        // The hash of fresh data is 0 until updateHash() runs, so that call must follow the last
        // change to a field. The raw pointer is then handed to WspaceInfo, and the test doesn't
        // delete it.
        auto* same = new Sk::WspaceInfoData;
        QCOMPARE(same->hash, 0ull);
        same->updateHash();
        const Sk::WspaceInfo a(same);
        // One object tests true and the default one false, yet they compare equal, because
        // equality goes by the settings and not by whether data was supplied.
        QVERIFY(a && a == def);
        auto* other = new Sk::WspaceInfoData;
        other->preferRealNames = true;
        other->updateHash();
        QVERIFY(Sk::WspaceInfo(other) != def);

        // Rebuilds the default hash by hand from 2, 1, 1 and 0, which pins both the values that
        // are hashed and their order.
        SkImpl::DbHash h;
        h.add(2);
        h.add(1);
        h.add(1);
        h.add(0);
        QCOMPARE(def.hash(), h.h);
        SkImpl::DbHash s;
        // The literal is split because a hex escape would otherwise take in the following "a" as
        // another digit. Byte 0xff must be hashed as 255, as a signed char it would be -1 and give
        // a different result.
        s.add_string("\xff"
                     "a",
            2);
        SkImpl::DbHash t;
        t.add(255);
        t.add('a');
        QCOMPARE(s.h, t.h);
    }

    void textHelpers_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 bytes";
        QTest::newRow("negative") << qint64(-5) << "-5 bytes";
        QTest::newRow("1023") << qint64(1023) << "1023 bytes";
        // Units are divided by 1024 and rounded down: 1536 / 1024 is 1.5 and prints as 1, and one
        // byte short of a gigabyte is still 1023 mb.
        QTest::newRow("1536") << qint64(1536) << "1 kb";
        QTest::newRow("1 mb") << qint64(1048576) << "1 mb";
        QTest::newRow("1023 mb") << qint64(1073741823) << "1023 mb";
        // The cast comes first so that the product, 5368709120, is computed in 64 bits; it doesn't
        // fit in an int.
        QTest::newRow("5 gb") << qint64(5) * 1073741824 << "5 gb";
    }
    void textHelpers()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(Sk::humanReadableDataSize(bytes), text);
    }

    void smallHelpers()
    {
        QCOMPARE(Sk::unknownUserName(), QString(5, QChar(0x2027)));
        // Each ampersand is doubled by itself, so the pair at the end becomes four and isn't taken
        // as already escaped.
        QString s = QStringLiteral("A&B&&");
        Sk::escapeAmpToDoubleAmp(s);
        QCOMPARE(s, QStringLiteral("A&&B&&&&"));
        QString temp = QStringLiteral("x&y");
        QCOMPARE(Sk::escapedAmpToDoubleAmp(std::move(temp)), QStringLiteral("x&&y"));
        QVERIFY(temp.isEmpty());

        // One of the two U2 entries goes and the other stays. As the last entry is a U2 too,
        // moving it into the gap and simply dropping it give the same list, so this check accepts
        // either.
        QVector<SkId> list{SkId::literal("U1"), SkId::literal("U2"), SkId::literal("U3"), SkId::literal("U2")};
        QVERIFY(kiv::unordered_remove_one_assign(list, SkId::literal("U2")));
        QCOMPARE(list, (QVector<SkId>{SkId::literal("U1"), SkId::literal("U2"), SkId::literal("U3")}));
        QVERIFY(!kiv::unordered_remove_one_assign(list, SkId::literal("U9")));
        QCOMPARE(list.size(), 3);
    }
};

MOX_TEST_GUILESS_MAIN(TestSkValues)

} // namespace
} // namespace tst_sk_values

#include "tst_sk_values.moc"

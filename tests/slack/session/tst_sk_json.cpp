// The Slack JSON layer: parsing in place with sorted members, lookups, tags,
// the compact writer, the content hash, UTF-8 to UTF-16, and hostile input.
#include "slack/session/SkJson.h"

#include "support/SourceFixture.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_sk_json {
namespace {

// Serialises a parsed value with the compact writer, so a test can compare the parser's member
// order and decoded strings as plain bytes. The explicit size copies the bytes into an array that
// outlives the local builder.
QByteArray copyOf(const SkJs::Value& v)
{
    SkJs::Builder b;
    b.write_sajson_value(v);
    return QByteArray(b.data(), int(b.size()));
}

// Builds depth arrays one inside the other: nested(3) is "[[[]]]". The text has no spaces or
// members to sort, so it equals its own compact copy, which the depth test relies on.
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestSkJson : public QObject {
    Q_OBJECT
private slots:
    // An empty copy can stand for "invalid" because a scalar root is refused, so a valid document
    // writes at least two bytes, "[]" or "{}".
    void parsesAndCopiesInSortedOrder_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("copy"); // empty: invalid
        QTest::newRow("array") << QByteArray("[1,2]") << QByteArray("[1,2]");
        QTest::newRow("empty text") << QByteArray() << QByteArray();
        QTest::newRow("open brace") << QByteArray("{") << QByteArray();
        QTest::newRow("scalar root") << QByteArray("1") << QByteArray();
        QTest::newRow("trailing data") << QByteArray("[1] [2]") << QByteArray();
        // The value is about 1.8e309, just past the largest double of about 1.8e308. Such a number
        // fails the document instead of turning into infinity.
        QTest::newRow("number too big") << QByteArray("[1844674401e300]") << QByteArray();
        // The length 7 counts the NUL. Without it QByteArray would stop at the NUL and hold "[1]",
        // which is valid, and the row would test nothing.
        QTest::newRow("NUL after root") << QByteArray("[1]\0[2]", 7) << QByteArray();
        QTest::newRow("NUL in string") << QByteArray("[\"a\0b\"]", 7) << QByteArray();
        QTest::newRow("sorted") << QByteArray(R"({"b":1,"a":[true,null,2.5]})")
                                << QByteArray(R"({"a":[true,null,2.5],"b":1})");
        // Shorter keys come first and bytes decide only between keys of one length, so "bb"
        // follows "c". The two "a" members keep their text order, 2 then 4, which lets a lookup
        // return the first.
        QTest::newRow("length first, duplicates kept in order")
            << QByteArray(R"({"bb":1,"a":2,"c":3,"a":4})") << QByteArray(R"({"a":2,"a":4,"c":3,"bb":1})");
        QTest::newRow("escapes and unicode") << QByteArray(" {\"k\":\"q\\\"\\\\\\n\\u00e9\\ud83d\\ude00\"} ")
                                             << QByteArray("{\"k\":\"q\\\"\\\\\\n\xc3\xa9\xf0\x9f\x98\x80\"}");
        // A lone surrogate half is one U+FFFD; a pair stays one character.
        QTest::newRow("lone high surrogate") << QByteArray("[\"a\\ud800b\"]")
                                             << QByteArray("[\"a\xEF\xBF\xBD"
                                                           "b\"]");
        // The expected literal is split before the b because b is a hex digit: written together,
        // \xBDb would be read as one escape.
        QTest::newRow("lone low surrogate") << QByteArray("[\"a\\udc00b\"]")
                                            << QByteArray("[\"a\xEF\xBF\xBD"
                                                          "b\"]");
        QTest::newRow("high at the end") << QByteArray("[\"\\uDBFF\"]") << QByteArray("[\"\xEF\xBF\xBD\"]");
        // The first high half is followed by another high half, so it is replaced alone. The
        // second must stay unread at that point, or it could not pair with de00.
        QTest::newRow("high before a pair")
            << QByteArray("[\"\\ud800\\ud83d\\ude00\"]") << QByteArray("[\"\xEF\xBF\xBD\xF0\x9F\x98\x80\"]");
        // The escape after the high half is valid but no low half. It must still be decoded on its
        // own, giving A, and not be swallowed with the broken pair.
        QTest::newRow("high before another escape") << QByteArray("[\"\\ud800\\u0041\\n\"]")
                                                    << QByteArray("[\"\xEF\xBF\xBD"
                                                                  "A\\n\"]");
        QTest::newRow("low before high") << QByteArray("[\"\\udc00\\ud800\"]")
                                         << QByteArray("[\"\xEF\xBF\xBD\xEF\xBF\xBD\"]");
        QTest::newRow("lone half in a key") << QByteArray("{\"\\udfff\":1}") << QByteArray("{\"\xEF\xBF\xBD\":1}");
        QTest::newRow("escaped backslash before u") << QByteArray("[\"\\\\ud800\"]") << QByteArray("[\"\\\\ud800\"]");
        QTest::newRow("high before a bad escape") << QByteArray("[\"\\ud800\\u12\"]") << QByteArray();
        QTest::newRow("cut escape") << QByteArray("[\"\\ud8") << QByteArray();
        // 33 members in descending key order, with "a" at place 16 and again at the end. Sort
        // routines often handle short ranges in a way that happens to be stable, so a small object
        // would not show whether equal keys keep their order.
        QTest::newRow("large object sorts stably")
            << QByteArray(R"({"p":1,"o":2,"n":3,"m":4,"l":5,"k":6,"j":7,"i":8,"h":9,"g":10,"f":11,"e":12,"d":13,)"
                          R"("c":14,"b":15,"a":16,"zz":17,"yy":18,"xx":19,"ww":20,"vv":21,"uu":22,"tt":23,)"
                          R"("ss":24,"rr":25,"qq":26,"pp":27,"oo":28,"nn":29,"mm":30,"ll":31,"kk":32,"a":33})")
            << QByteArray(R"({"a":16,"a":33,"b":15,"c":14,"d":13,"e":12,"f":11,"g":10,"h":9,"i":8,"j":7,"k":6,)"
                          R"("l":5,"m":4,"n":3,"o":2,"p":1,"kk":32,"ll":31,"mm":30,"nn":29,"oo":28,"pp":27,)"
                          R"("qq":26,"rr":25,"ss":24,"tt":23,"uu":22,"vv":21,"ww":20,"xx":19,"yy":18,"zz":17})");
    }
    // Sends the same text through the three ways in, a copying parse, a raw buffer and a
    // QByteArray, and expects the same outcome from each.
    void parsesAndCopiesInSortedOrder()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, copy);
        const SkJs::Doc a = SkJs::parseCopy(text);
        QByteArray buffer = text;
        // A QByteArray copy shares its bytes until it detaches, and parsing in place works on the
        // caller's bytes. The buffer therefore gets its own, and is declared before the document
        // so that it outlives it.
        buffer.detach();
        const SkJs::Doc b = SkJs::parseInPlace(buffer.data(), size_t(buffer.size()));
        QByteArray owned = text;
        const SkJs::Doc c = SkJs::parseInPlace(owned);
        for (const SkJs::Doc* d : {&a, &b, &c}) {
            QCOMPARE(d->isValid(), !copy.isEmpty());
            if (d->isValid()) {
                QCOMPARE(copyOf(d->root()), copy);
            } else {
                // A failed document can still be queried: it has a message that is not empty, and
                // its root reports that it does not exist.
                QVERIFY(std::strlen(d->errorText()) > 0);
                QVERIFY(!d->root().exists());
            }
        }
    }

    // Sorted, the keys run a, a, c, o, r, s, t, bb, id, ts, bad, so the first "a", with value 2,
    // has index 0.
    void looksUpFirstOfEqualKeysAndTypes()
    {
        const SkJs::Doc d = SkJs::parseCopy(
            QByteArray(R"({"bb":1,"a":2,"c":3,"a":4,"s":"x","id":"U012AB3CD","ts":"1500000000.000100","bad":"u1",)"
                       R"("t":true,"o":{},"r":[]})"));
        const SkJs::Obj o = d.rootObj();
        QVERIFY(o.isValid());
        QCOMPARE(o.find("a"), size_t(0));
        // A missing key gives the length, one past the last index, so a caller must compare before
        // using the result.
        QCOMPARE(o.find("zz"), o.length());
        int i = -1;
        QVERIFY(o.getInt("a", &i));
        QCOMPARE(i, 2);
        QVERIFY(!o.getInt("s", &i));
        // The failed getInt on a string left the earlier 2 in place, so a caller's default
        // survives a member of the wrong type.
        QCOMPARE(i, 2);
        SkJs::Str s;
        QVERIFY(o.getStr("s", &s) && s == "x");
        QVERIFY(!o.getStr("zz", &s));
        bool t = false;
        QVERIFY(o.getBool("t", &t) && t);
        QVERIFY(!o.getBool("a", &t));
        SkJs::Obj inner;
        SkJs::Arr arr;
        QVERIFY(o.getObj("o", &inner) && inner.isValid());
        QVERIFY(o.getArr("r", &arr) && arr.isValid() && arr.length() == 0);
        QVERIFY(!o.getObj("r", &inner));
        SkId id;
        SkTs ts;
        QVERIFY(o.getSkId("id", &id));
        QCOMPARE(id.toString(), QStringLiteral("U012AB3CD"));
        QVERIFY(!o.getSkId("bad", &id)); // does not pack
        QVERIFY(o.getSkTs("ts", &ts));
        // The six digits after the point are microseconds: .000100 is 100.
        QCOMPARE(ts, SkTs::fromSecsSinceEpoch(1500000000, 100));
        QVERIFY(!o.getSkTs("s", &ts));
        // Wrapping a number as an object gives an invalid view, not an error.
        QVERIFY(!SkJs::Obj(o.get("a")).isValid());
        QVERIFY(SkJs::Str().toQString().isNull());
        // An empty string in a document converts to a null QString, just like a default Str. The
        // temporary document lives to the end of the full expression, so the views into it hold
        // until the check is done.
        QVERIFY(SkJs::parseCopy(QByteArray(R"([""])")).rootArr().at(0).toStr().toQString().isNull());
    }

    // Tags 0 and 1 are both numbers: 0 for an integer that fits 32 bits, 1 for one held as a
    // double. Tags 2 to 7 are null, false, true, string, array and object.
    void tagsAndWholeNumbers_data()
    {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<int>("tag");
        QTest::addColumn<bool>("whole");
        QTest::newRow("int max") << QByteArray("2147483647") << 0 << true;
        QTest::newRow("int min") << QByteArray("-2147483648") << 0 << true;
        QTest::newRow("2^31") << QByteArray("2147483648") << 1 << true;
        // A fraction or an exponent makes the number a double even when its value is whole, so the
        // tag alone does not tell whether it is an integer.
        QTest::newRow("1.0") << QByteArray("1.0") << 1 << true;
        QTest::newRow("1e2") << QByteArray("1e2") << 1 << true;
        QTest::newRow("1.5") << QByteArray("1.5") << 1 << false;
        QTest::newRow("2^53") << QByteArray("9007199254740992") << 1 << true;
        QTest::newRow("-2^53") << QByteArray("-9007199254740992") << 1 << true;
        // Whole numbers are accepted up to 2^53 in either direction. This is the next double above
        // it, as doubles are 2 apart there, and it is refused although it has no fraction.
        QTest::newRow("above 2^53") << QByteArray("9007199254740994") << 1 << false;
        QTest::newRow("null") << QByteArray("null") << 2 << false;
        QTest::newRow("false") << QByteArray("false") << 3 << false;
        QTest::newRow("true") << QByteArray("true") << 4 << false;
        QTest::newRow("string") << QByteArray("\"7\"") << 5 << false;
        QTest::newRow("array") << QByteArray("[]") << 6 << false;
        QTest::newRow("object") << QByteArray("{}") << 7 << false;
        // Zero mantissas with large exponents are zero, not whatever the
        // full-precision reader's slow path makes of them.
        QTest::newRow("0e-30") << QByteArray("0e-30") << 1 << true;
        QTest::newRow("-0.0e-300") << QByteArray("-0.0e-300") << 1 << true;
        QTest::newRow("0e38") << QByteArray("0e38") << 1 << true;
        QTest::newRow("24 zero places") << QByteArray("0.000000000000000000000000") << 1 << true;
        // The counterpart to the zero rows: a tiny value with a nonzero mantissa must not be taken
        // for zero, and so is not whole.
        QTest::newRow("1e-30") << QByteArray("1e-30") << 1 << false;
    }
    void tagsAndWholeNumbers()
    {
        QFETCH(QByteArray, number);
        QFETCH(int, tag);
        QFETCH(bool, whole);
        const SkJs::Doc d = SkJs::parseCopy("[" + number + "]");
        QVERIFY(d.isValid());
        const SkJs::Value v = d.rootArr().at(0);
        QCOMPARE(int(v.tag()), tag);
        double n = -1;
        QCOMPARE(v.toWholeNumber(&n), whole);
        // Picks the rows with a zero mantissa. As n starts at -1, the check also shows that the
        // call stored a result.
        if (number.contains("0e") || number.startsWith("0.000"))
            QCOMPARE(n, 0.0);
    }

    void doublesAreCorrectlyRounded()
    {
        const SkJs::Doc d = SkJs::parseCopy(
            QByteArray("[0.1,1.7976931348623157e308,2.2250738585072014e-308,4.9e-324,123456789012345678901234567890,"
                       "-1.25E+2,0.30000000000000004,9007199254740993]"));
        // The last input is 2^53 + 1, halfway between two doubles, and the tie goes to the even
        // one, 9007199254740992. The list also holds the largest double, the smallest normal one
        // and the smallest above zero.
        const double expected[] = {0.1, 1.7976931348623157e308, 2.2250738585072014e-308, 4.9e-324,
            1.2345678901234568e29, -125.0, 0.30000000000000004, 9007199254740992.0};
        QCOMPARE(d.rootArr().length(), std::size(expected));
        for (size_t i = 0; i < std::size(expected); ++i)
            QCOMPARE(d.rootArr().at(i).toDouble(), expected[i]);
    }

    // Parsing sorts members by key, so two texts that differ only in member order present the same
    // sequence to the hash.
    void hashIgnoresMemberOrder()
    {
        auto hash = [](const char* text) { return SkJs::hashVal32(SkJs::parseCopy(QByteArray(text)).root()); };
        QCOMPARE(hash(R"({"x":1,"y":2})"), hash(R"({"y":2,"x":1})"));
        QCOMPARE(hash(R"({"a":{"x":[1,"s",2.5],"y":null}})"), hash(R"({"a":{"y":null,"x":[1,"s",2.5]}})"));
        // Same keys and same values, but swapped: the hash must tie each value to its key.
        QVERIFY(hash(R"({"x":1,"y":2})") != hash(R"({"x":2,"y":1})"));
        // The type counts too, so 1 differs from true, and an empty array from an empty object.
        QVERIFY(hash("[1]") != hash("[true]"));
        QVERIFY(hash("[[]]") != hash("[{}]"));
    }

    // The builder places commas and quotes itself and writes members in the order of the calls;
    // unlike parsing, it does not sort them.
    void builderWritesEveryKind()
    {
        SkJs::Builder b;
        b.startObj();
        b.writeKey_noCopy("a", 1);
        // A null id is written as an empty string, while the null timestamp further down is
        // written as "0".
        b.write_SkId(SkId());
        b.key("id");
        b.write_SkId(SkId::literal("USLACKBOT"));
        b.key("t0");
        b.write_SkTs(SkTs());
        b.key("t");
        b.write_SkTs(SkTs::fromSecsSinceEpoch(1500000000, 100));
        b.keyQByteArray(QByteArray("q"));
        b.write_QString(QStringLiteral("\"\\\n\u00e9"));
        b.key("b");
        b.write_QByteArray(QByteArray());
        b.key("c");
        b.write_cstring("x");
        b.key("n");
        b.startArr();
        b.write_int(-7);
        b.write_bool(false);
        b.write_Str(SkJs::Str("yz", 2));
        b.endArr();
        b.endObj();
        const QByteArray expected("{\"a\":\"\",\"id\":\"USLACKBOT\",\"t0\":\"0\",\"t\":\"1500000000.000100\","
                                  "\"q\":\"\\\"\\\\\\n\xc3\xa9\",\"b\":\"\",\"c\":\"x\",\"n\":[-7,false,\"yz\"]}");
        QCOMPARE(QByteArray(b.data(), int(b.size())), expected);
        // After reset the builder starts a new document, with nothing left of the first.
        b.reset();
        b.startArr();
        b.endArr();
        QCOMPARE(b.toQByteArray(), QByteArray("[]"));
    }

    // When decoding fails, the units read before the bad sequence remain, so the failing rows list
    // those and not an empty result.
    void utf8ToUtf16_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QVector<ushort>>("units");
        QTest::addColumn<bool>("ok");
        QTest::newRow("astral") << QByteArray("\xF0\x9F\x98\x80") << QVector<ushort>{0xD83D, 0xDE00} << true;
        QTest::newRow("bad byte") << QByteArray("\x41\xFF\x42") << QVector<ushort>{0x41} << false;
        QTest::newRow("truncated") << QByteArray("a\xE2\x98") << QVector<ushort>{0x61} << false;
        // C0 AF would spell "/" in two bytes. UTF-8 allows only the shortest form, so it is
        // refused before any unit is stored.
        QTest::newRow("overlong") << QByteArray("\xC0\xAF") << QVector<ushort>{} << false;
        QTest::newRow("empty") << QByteArray() << QVector<ushort>{} << true;
        QTest::newRow("mixed") << QByteArray("a\xC3\xA9\xE2\x98\x83") << QVector<ushort>{0x61, 0xE9, 0x2603} << true;
    }
    void utf8ToUtf16()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QVector<ushort>, units);
        QFETCH(bool, ok);
        SkJs::Utf16Trns t;
        QCOMPARE(t.readUtf8(bytes.constData(), size_t(bytes.size())), ok);
        QCOMPARE(t.count(), size_t(units.size()));
        for (int i = 0; i < units.size(); ++i)
            QCOMPARE(ushort(t.data()[i]), units.at(i));
        // A zero unit follows the counted ones and is not part of the count. It is there for empty
        // and failed input as well.
        QCOMPARE(ushort(t.data()[units.size()]), ushort(0));
    }

    // The worker's conversion of a text message: toUtf8's bytes, unpaired
    // surrogates included, in an array of exactly their size.
    void utf16ToUtf8_data()
    {
        QTest::addColumn<QVector<ushort>>("units");
        QTest::newRow("empty") << QVector<ushort>{};
        QTest::newRow("ascii") << QVector<ushort>{'{', '"', 'a', '"', ':', '1', '}'};
        // The values sit at the edges of the encoding: 7FF is the last to take two bytes, 800 the
        // first to take three, and FFFF the last.
        QTest::newRow("two and three bytes") << QVector<ushort>{0x61, 0xE9, 0x7FF, 0x800, 0x2603, 0xFFFF};
        QTest::newRow("pair") << QVector<ushort>{0xD83D, 0xDE00, 0x41};
        QTest::newRow("high at the end") << QVector<ushort>{0x41, 0xD83D};
        QTest::newRow("high before ascii") << QVector<ushort>{0xD83D, 0x41};
        QTest::newRow("lone low") << QVector<ushort>{0xDE00, 0x41};
        // The first high half stands alone and the second pairs with the low one, so the converter
        // must look one unit ahead without consuming it.
        QTest::newRow("high, high, low") << QVector<ushort>{0xD83D, 0xD83D, 0xDE00};
    }
    void utf16ToUtf8()
    {
        QFETCH(QVector<ushort>, units);
        const QString text = QString::fromUtf16(units.constData(), units.size());
        const QByteArray bytes = SkJs::utf8Of(text);
        QCOMPARE(bytes, text.toUtf8());
        // Equal capacity and size show that no spare room was allocated. Empty results are exempt
        // from the check.
        QVERIFY(bytes.capacity() == bytes.size() || bytes.isEmpty());
    }

    void hostileInputFailsCleanly()
    {
        // Deep nesting: refused past 512 levels, never walked by recursion.
        QVERIFY(SkJs::parseCopy(nested(512)).isValid());
        // 513 is the first depth refused; the error text must name the limit. The far deeper one
        // would strain the stack of a recursive parser.
        for (int depth : {513, 100000}) {
            const SkJs::Doc d = SkJs::parseCopy(nested(depth));
            QVERIFY(!d.isValid());
            QVERIFY(QByteArray(d.errorText()).contains("512"));
        }
        // The deepest accepted document must also pass through the writer and the hash, which walk
        // it separately from the parser.
        const SkJs::Doc deep = SkJs::parseCopy(nested(512));
        QCOMPARE(copyOf(deep.root()), nested(512));
        QVERIFY(SkJs::hashVal32(deep.root()) != 0);

        // Every truncation of a hello.
        const QByteArray hello = sourceFixture("tests/slack/session/hello_small.json");
        // The loop below parses every prefix, so its cost grows with the square of the size; the
        // upper bound keeps that small.
        QVERIFY(hello.size() > 1000 && hello.size() <= 2048);
        QVERIFY(SkJs::parseCopy(hello).isValid());
        // Runs from the empty text to one byte short of the whole. The fixture must end with its
        // closing bracket: with a newline after it, the longest prefix would be complete and
        // valid.
        for (int n = 0; n < hello.size(); ++n) {
            const SkJs::Doc d = SkJs::parseCopy(hello.constData(), size_t(n));
            QVERIFY2(!d.isValid(), QByteArray::number(n).constData());
            QVERIFY(std::strlen(d.errorText()) > 0);
        }

        // A 20 MB string, whole and unterminated.
        QByteArray big(20 << 20, 'x');
        big[0] = '[';
        big[1] = '"';
        big[big.size() - 2] = '"';
        big[big.size() - 1] = ']';
        {
            // The document reads from big itself, so the block ends its life before the bytes are
            // changed below.
            const SkJs::Doc d = SkJs::parseInPlace(big.data(), size_t(big.size()));
            QVERIFY(d.isValid());
            // The four bytes left out are the two brackets and the two quotes.
            QCOMPARE(d.rootArr().at(0).toStr().size(), size_t(big.size() - 4));
        }
        // With the closing quote and bracket overwritten, the string runs to the end of the
        // buffer, and the scan has to stop at the given size.
        big[big.size() - 2] = 'x';
        big[big.size() - 1] = 'x';
        QVERIFY(!SkJs::parseInPlace(big.data(), size_t(big.size())).isValid());
    }
};

MOX_TEST_GUILESS_MAIN(TestSkJson)

} // namespace
} // namespace tst_sk_json

#include "tst_sk_json.moc"

/*
 * Converts JSON text to Dread trees and back, checking value types, in-place strings, size and
 * depth limits, and the written text. Most tests go through JsonTree, which parses on construction
 * and keeps the arena and the text buffer together. That pairing matters because strings in a tree
 * are slices of the buffer, so the buffer has to outlive every use of the tree. The last test
 * builds its trees from ETF instead, to reach values and depths that the JSON reader cannot
 * deliver.
 */
#include "discord/client/Dread.h"
#include "discord/client/DreadJson.h"
#include "discord/client/DreadUtils.h"

#include "support/TestMain.h"
#include <limits>
#include <QtTest/QtTest>

namespace tst_dread_json {
namespace {

// Owns all that a parsed tree refers to: the arena in ctx and the bytes in text. The result stays
// usable only as long as this object lives and text is left unmodified.
struct JsonTree {
    Dread::Ctx ctx;
    QByteArray text;
    DreadJson::Result res;

    explicit JsonTree(const QByteArray& json) : text(json)
    {
        // The member still shares its bytes with the caller's array. Parsing rewrites the buffer
        // in place, and a shared array would be copied first with a warning.
        text.detach();
        Dread::init(&ctx, 256);
        res = DreadJson::jsonToDread(&ctx, &text);
    }
    ~JsonTree() { Dread::destroy(&ctx); }

    QByteArray written()
    {
        QByteArray out;
        const DreadJson::WriteResult w = DreadJson::dreadToJsonString(&out, &ctx, res.root);
        // Yields a marker word instead of asserting, so a failed write shows up as a mismatch in
        // the caller's comparison.
        return w.failed ? QByteArray("failed") : out;
    }
};

// A depth of 3 gives "[[[]]]"; the innermost array is empty and counts as a level.
QByteArray nestedArrays(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

class TestDreadJson : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Integers take a small type that fits: 0 and 255 are Uint8, 300 and -1 are Int32, 4294967295
    // is Int64, and 2^64-1 needs Uint64. One more than that no longer fits an integer and becomes
    // a double.
    void valueTypes_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("printed");
        QTest::newRow("empty object") << QByteArray("{}") << int(Dread::TMap) << "{\n}";
        QTest::newRow("empty array") << QByteArray("[]") << int(Dread::TList) << "[\n]";
        QTest::newRow("null") << QByteArray("null") << int(Dread::TNil) << "Nil";
        QTest::newRow("300") << QByteArray("300") << int(Dread::TInt32) << "(Int32) 300";
        QTest::newRow("-1") << QByteArray("-1") << int(Dread::TInt32) << "(Int32) -1";
        QTest::newRow("255") << QByteArray("255") << int(Dread::TUint8) << "(Uint8) 255";
        QTest::newRow("0") << QByteArray("0") << int(Dread::TUint8) << "(Uint8) 0";
        QTest::newRow("2^32-1") << QByteArray("4294967295") << int(Dread::TInt64) << "(Int64) 4294967295";
        QTest::newRow("int64 min") << QByteArray("-9223372036854775808") << int(Dread::TInt64)
                                   << "(Int64) -9223372036854775808";
        QTest::newRow("2^64-1") << QByteArray("18446744073709551615") << int(Dread::TUint64)
                                << "(Uint64) 18446744073709551615";
        QTest::newRow("2^64 is a double")
            << QByteArray("18446744073709551616") << int(Dread::TFloat64) << "(Float64) 1.84467e+19";
        QTest::newRow("1.5") << QByteArray("1.5") << int(Dread::TFloat64) << "(Float64) 1.5";
        // Printing does not escape again: the quote and the line break appear as they are inside
        // the outer quotes.
        QTest::newRow("escaped string") << QByteArray("\"a\\\"b\\u00e9\\n\"") << int(Dread::TString)
                                        << "\"a\"b\u00e9\n\"";
    }
    void valueTypes()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, type);
        QFETCH(QString, printed);
        JsonTree t(json);
        QVERIFY(!t.res.failed);
        QCOMPARE(int(t.res.root.type), type);
        QCOMPARE(Dread::prettyPrint(&t.ctx, t.res.root), printed);
    }

    void stringsAreSlicesOfTheBuffer()
    {
        JsonTree t("{\"id\":\"175928847299117063\",\"s\":\"x\\ty\\u00e9\",\"n\":300,\"k\":-1,\"b\":255}");
        QVERIFY(!t.res.failed);
        const Dread::VMap m = t.res.root.map;
        // The id is a JSON string of digits and is converted when it is looked up as a FlakeId.
        QCOMPARE(Dread::findOr(&t.ctx, m, "id", FlakeId()).id, 175928847299117063ull);
        Dread::VString s;
        QVERIFY(Dread::find(&t.ctx, m, "s", &s));
        QCOMPARE(s.length, 5); // unescaped in place: x, tab, y and two bytes of e-acute
        QVERIFY(s.data > t.text.constData() && s.data < t.text.constData() + t.text.size());
        QCOMPARE(QByteArray(s.data, s.length), QByteArray("x\ty\xc3\xa9"));
        QCOMPARE(int(Dread::findVal(&t.ctx, m, "n")->type), int(Dread::TInt32));
        QCOMPARE(Dread::findOr(&t.ctx, m, "k", 0), -1);
        QCOMPARE(int(Dread::findVal(&t.ctx, m, "b")->type), int(Dread::TUint8));
    }

    void failures_data()
    {
        // Kind 0 is text rejected as JSON and kind 1 a limit of the conversion, with the code
        // telling which. Kind 2 exists only in this table and means the text is accepted.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<quint32>("kind");
        QTest::addColumn<quint32>("code");
        QTest::newRow("invalid") << QByteArray("{\"a\":") << 0u << 0u;
        QTest::newRow("trailing garbage") << QByteArray("[] x") << 0u << 0u;
        QTest::newRow("empty text") << QByteArray("") << 0u << 0u;
        QTest::newRow("number too big") << QByteArray("1e400") << 0u << 0u;
        // About 1.8e310, beyond the largest double just like 1e400 above, but reported as kind 1
        // instead of 0.
        QTest::newRow("many digits, huge exponent") << QByteArray("[18446744073e300]") << 1u << 1u;
        // The deepest nesting accepted; one more level fails with code 4.
        QTest::newRow("255 levels") << nestedArrays(255) << 2u << 0u;
        QTest::newRow("256 levels") << nestedArrays(256) << 1u << 4u;
        // Far deeper than any thread stack could take recursively.
        QTest::newRow("a million levels") << nestedArrays(1000000) << 1u << 4u;
        // One byte over the limit. 65535 is the largest length that fits 16 bits, and the next row
        // shows that it is still accepted.
        QByteArray longKey = "{\"" + QByteArray(65536, 'k') + "\":1}";
        QTest::newRow("key of 65536 bytes") << longKey << 1u << 2u;
        QTest::newRow("key of 65535 bytes") << "{\"" + QByteArray(65535, 'k') + "\":1}" << 2u << 0u;
    }
    void failures()
    {
        QFETCH(QByteArray, json);
        QFETCH(quint32, kind);
        QFETCH(quint32, code);
        JsonTree t(json);
        if (kind == 2) { // accepted
            QVERIFY(!t.res.failed);
            return;
        }
        QVERIFY(t.res.failed);
        QCOMPARE(t.res.error.kind, kind);
        QCOMPARE(t.res.error.code, code);
        QCOMPARE(t.ctx.used, 0u); // nothing left behind in the arena
    }

    void sharedArrayIsCopiedFirst()
    {
        const QByteArray original("{\"a\":\"x\\ny\"}");
        // Copying a QByteArray only shares its data, which is the state this test needs.
        QByteArray shared = original;
        Dread::Ctx ctx;
        Dread::init(&ctx, 0);
        // Has to come before the call that warns. It also makes the warning mandatory, since the
        // test fails if the message never appears.
        QTest::ignoreMessage(QtWarningMsg,
            "DreadJson::jsonToDread: Byte array of JSON string is not detached, causing a copy");
        const DreadJson::Result r = DreadJson::jsonToDread(&ctx, &shared);
        QVERIFY(!r.failed);
        QCOMPARE(original, QByteArray("{\"a\":\"x\\ny\"}")); // the other owner never sees the in-place rewrite
        // Compared through constData(), because data() would itself detach the array and make the
        // check meaningless.
        QVERIFY(shared.constData() != original.constData());
        QCOMPARE(Dread::toQString(Dread::findOr(&ctx, r.root.map, "a", Dread::emptyString)), QStringLiteral("x\ny"));
        Dread::destroy(&ctx);
    }

    void writeBack_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("key with mixed array") << QByteArray("{\"a\":[1,\"x\",null,true]}");
        // Holds the extreme values of several integer types, and each must come back with the same
        // digits.
        QTest::newRow("numbers") << QByteArray("[0,255,256,-1,-2147483648,4294967295,-9223372036854775808,"
                                               "18446744073709551615,1.5,-0.25,1e300]");
        QTest::newRow("escapes and unicode") << QByteArray("[\"q\\\"b\\\\s\\n\\u0001\",\"\\u00e9\\u4e2d\",\"\"]");
        // A map keeps its entries as a sequence, so a repeated key is neither merged nor moved.
        QTest::newRow("duplicate keys kept in order") << QByteArray("{\"b\":1,\"a\":{},\"b\":[]}");
    }
    void writeBack()
    {
        QFETCH(QByteArray, json);
        JsonTree t(json);
        QVERIFY(!t.res.failed);
        QByteArray expected = json;
        // Only what JSON requires is escaped; other characters are written as UTF-8.
        expected.replace("\\u00e9\\u4e2d", "\xc3\xa9\xe4\xb8\xad");
        QCOMPARE(t.written(), expected);
    }

    void writeIntoExistingArray()
    {
        JsonTree t("{\"k\":[1,2,3]}");
        // Filled and far longer than the result, to show that old content and old size are both
        // replaced.
        QByteArray out(5000, 'z');
        QVERIFY(!DreadJson::dreadToJsonString(&out, &t.ctx, t.res.root).failed);
        QCOMPARE(out, QByteArray("{\"k\":[1,2,3]}"));
        // Long output grows the array as needed.
        JsonTree big("[" + QByteArray("\"") + QByteArray(10000, 'x') + "\"]");
        QByteArray bigOut;
        QVERIFY(!DreadJson::dreadToJsonString(&bigOut, &big.ctx, big.res.root).failed);
        // 10000 characters plus two quotes and two brackets.
        QCOMPARE(bigOut.size(), 10004);
        rapidjson::StringBuffer sb;
        QVERIFY(!DreadJson::dreadToJsonString(&sb, &t.ctx, t.res.root).failed);
        QCOMPARE(QByteArray(sb.GetString()), QByteArray("{\"k\":[1,2,3]}"));
    }

    void writeTreesFromEtf()
    {
        // ETF can carry what JSON cannot: NaN and deeper nesting.
        QByteArray etf = QByteArray::fromHex("836c00000002"
                                             "467ff8000000000000"
                                             "46fff0000000000000"
                                             "6a");
        Dread::Ctx ctx;
        DreadUtils::EtfBuildResult r = DreadUtils::buildFromEtf(&ctx, etf.constData(), ulong(etf.size()));
        QVERIFY(!r.failed);
        QByteArray out;
        QVERIFY(!DreadJson::dreadToJsonString(&out, &ctx, r.root).failed);
        // Numbers that JSON has no form for are written as null and do not fail the write.
        QCOMPARE(out, QByteArray("[null,null]"));
        Dread::destroy(&ctx);
        // The prep part of the result is released separately from the arena.
        Erf::destroy(r.prep);

        QByteArray deep(1, char(131));
        for (int i = 0; i < 256; ++i)
            deep += QByteArray::fromHex("6c00000001");
        // Each of the 256 lists opened above has one element and needs an end marker; the
        // innermost element is an empty list, which makes 257 markers.
        deep += QByteArray(257, char(106));
        r = DreadUtils::buildFromEtf(&ctx, deep.constData(), ulong(deep.size()));
        QVERIFY(!r.failed);
        // Building accepts this depth, but the writer refuses it and reports failure.
        QVERIFY(DreadJson::dreadToJsonString(&out, &ctx, r.root).failed);
        Dread::destroy(&ctx);
        Erf::destroy(r.prep);
    }
};

MOX_TEST_APPLESS_MAIN(TestDreadJson)

} // namespace
} // namespace tst_dread_json

#include "tst_dread_json.moc"

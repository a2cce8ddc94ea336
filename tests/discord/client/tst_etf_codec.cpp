/*
 * Tests the reader and writer for Erlang's external term format, from raw bytes up to JSON values
 * and printed text. Preparation checks the version byte and inflates compressed input, then a
 * state steps through the result and yields one event or error per call. Most reader cases compare
 * a text trace of those events, including the number of bytes left unread, so the exact stopping
 * point is part of what is tested. The JSON cases cover both directions and use output from Erlang
 * as well as hand-written bytes.
 */
#include "discord/client/Erf.h"
#include "etf_test_data.h"

#include "support/TestMain.h"
#include <cmath>
#include <limits>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>

namespace tst_etf_codec {
namespace {

// Steps one top-level term to completion and returns every result's text,
// separated by '|', followed by "#" and the count of unread bytes.
QString trace(const QByteArray& buf)
{
    QStringList out;
    const Erf::PrepResult p = Erf::prep(buf.constData(), ulong(buf.size()));
    if (p.status != 0)
        return QStringLiteral("prep failed");
    Erf::State st;
    Erf::init(&st, p.data);
    // The bound stops the loop if a broken reader keeps producing events without finishing the
    // term.
    for (int guard = 0; guard < 100000; ++guard) {
        const Erf::Result r = Erf::step(&st);
        out << Erf::toString(&r);
        if (r.isError())
            break;
        const quint16 k = r.event.kind;
        const bool opens = k == Erf::ListBegin || k == Erf::MapBegin;
        // The stack of open containers fills downward, so top equal to StackFrames means that none
        // is open and the term is complete. An event that opens a container is exempt, because its
        // closing event is still to come.
        if (!opens && st.top == Erf::StackFrames)
            break;
    }
    const quint64 left = st.remaining;
    Erf::destroy(p.data);
    return out.join(QLatin1Char('|')) + QStringLiteral("#%1").arg(left);
}

class TestEtfCodec : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stepping_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("version byte only") << bytes({131}) << "Error: Ended unexpectedly#0";
        QTest::newRow("list of three with nil tail")
            << bytes({131, 108, 0, 0, 0, 3, 97, 1, 97, 2, 97, 3, 106})
            << "Event: List (3) [|Event: Uint8 (1)|Event: Uint8 (2)|Event: Uint8 (3)|Event: ]#0";
        // The list ends after its announced count. Since the next byte is not NIL, it is left for
        // the caller, and 2 bytes remain; a NIL there would have been consumed.
        QTest::newRow("improper tail is left unread")
            << bytes({131, 108, 0, 0, 0, 1, 97, 1, 97, 2}) << "Event: List (1) [|Event: Uint8 (1)|Event: ]#2";
        QTest::newRow("empty list arrives as nil") << bytes({131, 106}) << "Event: Nil#0";
        QTest::newRow("map with nested value")
            << bytes({131, 116, 0, 0, 0, 1, 100, 0, 1, 'd', 108, 0, 0, 0, 1, 98, 255, 255, 255, 254, 106})
            << "Event: Map (1) {|Event: 'd'|Event: List (1) [|Event: Int32 (-2)|Event: ]|Event: }#0";
        QTest::newRow("binary and string")
            << bytes({131, 108, 0, 0, 0, 2, 109, 0, 0, 0, 2, 'h', 'i', 107, 0, 1, 'x', 106})
            << "Event: List (2) [|Event: Binary [hi]|Event: Binary [x]|Event: ]#0";
        QTest::newRow("small big -2^63") << bytes({131, 110, 8, 1, 0, 0, 0, 0, 0, 0, 0, 0x80})
                                         << "Event: Int64 (-9223372036854775808)#0";
        // The digits give 2^63 + 1, and negated that is one below the smallest Int64. The row
        // above, -2^63, is the last value that fits.
        QTest::newRow("small big -(2^63+1)")
            << bytes({131, 110, 8, 1, 1, 0, 0, 0, 0, 0, 0, 0x80}) << "Error: Value out of range#0";
        // The value is just 1, because the eight higher digits are zero. The number is refused for
        // its digit count, not for its size.
        QTest::newRow("small big nine digits")
            << bytes({131, 110, 9, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}) << "Error: Value out of range#0";
        QTest::newRow("small big 2^64-1") << bytes({131, 110, 8, 0, 255, 255, 255, 255, 255, 255, 255, 255})
                                          << "Event: Uint64 (18446744073709551615)#0";
        // The sign byte picks the type even when there are no digits, so this zero comes out as
        // Int64 and not Uint64.
        QTest::newRow("small big minus zero") << bytes({131, 110, 0, 1}) << "Event: Int64 (0)#0";
        QTest::newRow("utf8 atom is unknown") << bytes({131, 118, 0, 1, 'a'}) << "Error: Unknown term type 118#3";
        QTest::newRow("tuple is unknown") << bytes({131, 104, 0}) << "Error: Unknown term type 104#1";
        // The bytes encode pi, but the event text shows whole numbers only. Traces are therefore
        // no check of float precision; floatsFromErlang compares the doubles instead.
        QTest::newRow("float") << bytes({131, 70, 0x40, 0x09, 0x21, 0xfb, 0x54, 0x44, 0x2d, 0x18})
                               << "Event: Float64 (3)#0";
        QTest::newRow("negative float prints as zero")
            << bytes({131, 70, 0xc0, 0x09, 0, 0, 0, 0, 0, 0}) << "Event: Float64 (0)#0";
        QTest::newRow("NaN prints as zero") << bytes({131, 70, 0x7f, 0xf8, 0, 0, 0, 0, 0, 0}) << "Event: Float64 (0)#0";
        // A term cut short leaves its tag unread, so all 4 bytes after the version remain.
        // Container headers behave differently: they are consumed before their count is refused,
        // as the next rows show.
        QTest::newRow("truncated integer") << bytes({131, 98, 0, 0, 1}) << "Error: Ended unexpectedly#4";
        QTest::newRow("truncated atom") << bytes({131, 115, 5, 'a', 'b'}) << "Error: Ended unexpectedly#4";
        // Counts the remaining input cannot hold are refused at the header,
        // before anyone reserves room for them.
        QTest::newRow("map arity 0x7FFFFFFF")
            << bytes({131, 116, 0x7f, 0xff, 0xff, 0xff}) << "Error: Ended unexpectedly#0";
        // An item takes at least one byte, so 7 items cannot fit in the 6 bytes left after the
        // header.
        QTest::newRow("list count beyond input")
            << bytes({131, 108, 0, 0, 0, 7, 97, 1, 97, 2, 97, 3}) << "Error: Ended unexpectedly#6";
        QTest::newRow("binary length 0xFFFFFFFF")
            << bytes({131, 109, 0xff, 0xff, 0xff, 0xff, 'a'}) << "Error: Ended unexpectedly#6";
        // After the inner header 3 bytes remain. The inner list claims 2 of them and the outer one
        // still waits for 2 more items, which makes 4. Each count alone would fit, so the check
        // has to add up what the open containers still need.
        QTest::newRow("nested claims share the input") << bytes({131, 108, 0, 0, 0, 3, 108, 0, 0, 0, 2, 106, 106, 106})
                                                       << "Event: List (3) [|Error: Ended unexpectedly#3";
    }
    void stepping()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        QCOMPARE(trace(input), expected);
    }

    // ReadTerm is the public one-term decoder; it must agree with what step reads.
    void readTerm_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        // On success this field holds the tag that was read, on failure an error code: 0 for input
        // that ends too early, 1 for an unknown tag. Status tells which meaning applies.
        QTest::addColumn<int>("kindOrError");
        QTest::addColumn<int>("consumed");
        QTest::addColumn<int>("length");
        QTest::newRow("small integer") << bytes({97, 7}) << 0 << 97 << 2 << 0;
        QTest::newRow("integer") << bytes({98, 0, 0, 1, 0}) << 0 << 98 << 5 << 0;
        QTest::newRow("float") << bytes({70, 0, 0, 0, 0, 0, 0, 0, 0}) << 0 << 70 << 9 << 0;
        QTest::newRow("atom") << bytes({100, 0, 2, 'o', 'k', 1}) << 0 << 100 << 5 << 2;
        QTest::newRow("small atom") << bytes({115, 1, 'x'}) << 0 << 115 << 3 << 1;
        QTest::newRow("string") << bytes({107, 0, 1, 'x'}) << 0 << 107 << 4 << 1;
        QTest::newRow("binary") << bytes({109, 0, 0, 0, 3, 'a', 'b', 'c'}) << 0 << 109 << 8 << 3;
        QTest::newRow("small big") << bytes({110, 2, 0, 1, 1}) << 0 << 110 << 5 << 2;
        QTest::newRow("nil") << bytes({106}) << 0 << 106 << 1 << 0;
        // The announced 9 items are not checked here. A single-term read knows nothing of the
        // containers around it, so the count is left to the stepping reader.
        QTest::newRow("list header only") << bytes({108, 0, 0, 0, 9}) << 0 << 108 << 5 << 0;
        QTest::newRow("map header only") << bytes({116, 0, 0, 0, 9}) << 0 << 116 << 5 << 0;
        QTest::newRow("unknown") << bytes({104, 1}) << 1 << 1 << 1 << 0;
        QTest::newRow("empty") << QByteArray() << 1 << 0 << 0 << 0;
        QTest::newRow("binary past the end") << bytes({109, 0xff, 0xff, 0xff, 0xff, 'a'}) << 1 << 0 << 0 << 0;
        QTest::newRow("small big past the end") << bytes({110, 8, 0, 1}) << 1 << 0 << 0 << 0;
    }
    void readTerm()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(int, kindOrError);
        QFETCH(int, consumed);
        QFETCH(int, length);
        const Erf::ReadTerm t = Erf::ReadTerm::read(input.constData(), ulong(input.size()));
        QCOMPARE(int(t.status), status);
        QCOMPARE(int(t.kindOrError), kindOrError);
        QCOMPARE(int(t.consumed), consumed);
        if (status == 0)
            QCOMPARE(int(t.length), length);
        if (kindOrError == 1 && status == 1)
            QCOMPARE(int(t.tag), int(quint8(input[0])));
    }

    void erlangFixtures_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("integers")
            << QByteArray("integers.etf")
            << "Event: List (7) [|Event: Uint8 (0)|Event: Uint8 (255)|Event: Int32 (256)|Event: Int32 (-1)|"
               "Event: Uint64 (1099511627776)|Event: Int64 (-9223372036854775808)|"
               "Event: Uint64 (18446744073709551615)|Event: ]#0";
        QTest::newRow("atoms") << QByteArray(
            "atoms.etf") << "Event: List (4) [|Event: 'true'|Event: 'false'|Event: 'nil'|Event: 'hello'|Event: ]#0";
    }
    void erlangFixtures()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, expected);
        QCOMPARE(trace(etfFixture(name.constData())), expected);
    }

    void floatsFromErlang()
    {
        const QByteArray buf = etfFixture("floats.etf");
        QString error;
        const QJsonValue v = Erf::toJson(buf.constData(), ulong(buf.size()), error);
        QVERIFY2(error.isNull(), qPrintable(error));
        const QJsonArray a = v.toArray();
        QCOMPARE(a.size(), 5);
        QCOMPARE(a[0].toDouble(), 1.5);
        QCOMPARE(a[1].toDouble(), -0.25);
        QCOMPARE(a[2].toDouble(), 3.141592653589793);
        QCOMPARE(a[3].toDouble(), 1.0e300);
        QCOMPARE(a[4].toDouble(), 0.0);
    }

    void prepare()
    {
        const QByteArray packed = etfFixture("compressed.etf");
        QCOMPARE(quint8(packed[1]), quint8(80));
        Erf::PrepResult p = Erf::prep(packed.constData(), ulong(packed.size()));
        QCOMPARE(p.status, quint16(0));
        QVERIFY(p.data.owned);
        // Equals the size announced in the header, 8135 bytes. The first of them is already the
        // map tag, so the version byte is not part of the prepared data.
        QCOMPARE(p.data.size, quint64(0x1fc7));
        QCOMPARE(quint8(p.data.data[0]), quint8(116));
        Erf::destroy(p.data);

        const auto fails = [](const QByteArray& b) {
            const Erf::PrepResult r = Erf::prep(b.constData(), ulong(b.size()));
            // Input that was expected to fail but succeeded may own a buffer, so it is released
            // before the result is reported.
            if (r.status == 0)
                Erf::destroy(r.data);
            return r.status == 1;
        };
        QVERIFY(fails(QByteArray()));
        QVERIFY(fails(bytes({130, 97, 1})));
        QByteArray wrong = packed;
        // Bytes 2 to 5 hold the size with the highest byte first, so this changes 0x1fc7 to
        // 0x1fc8. The announced size has to match the inflated one exactly; a difference of one
        // either way is an error.
        wrong[5] = char(quint8(wrong[5]) + 1); // announced size one too large
        QVERIFY(fails(wrong));
        wrong = packed;
        wrong[5] = char(quint8(wrong[5]) - 1); // one too small
        QVERIFY(fails(wrong));
        wrong = packed;
        wrong[20] = char(~wrong[20]); // corrupt stream
        QVERIFY(fails(wrong));
        // Announcing 4 GiB, or far more than the packed bytes can inflate to,
        // fails before any buffer is reserved.
        QVERIFY(fails(bytes({131, 80, 0xff, 0xff, 0xff, 0xff, 0x78, 0x9c, 0x03, 0, 0, 0, 0, 1})));
        // 0x03c00000 is 60 MiB, announced by 8 packed bytes. Deflate expands by little more than a
        // factor of 1000, so the claim can be rejected from the two sizes alone.
        QVERIFY(fails(bytes({131, 80, 0x03, 0xc0, 0, 0, 0x78, 0x9c, 0x03, 0, 0, 0, 0, 1})));
        QVERIFY(fails(bytes({131, 80, 0, 0, 0, 0})));

        // Uncompressed: the version byte is skipped and nothing is owned.
        const QByteArray plain = bytes({131, 97, 7});
        p = Erf::prep(plain.constData(), ulong(plain.size()));
        QCOMPARE(p.status, quint16(0));
        QVERIFY(!p.data.owned);
        QCOMPARE(p.data.data, plain.constData() + 1);
        QCOMPARE(p.data.size, quint64(2));
        // Larger than any frame we accept.
        QVERIFY(fails(QByteArray(int(Erf::MaxTermBytes) + 2, char(131))));
    }

    void deepNesting()
    {
        // 256 nested lists fill the stack exactly; one more is refused.
        for (int depth : {256, 257}) {
            QByteArray b(1, char(131));
            for (int i = 0; i < depth; ++i)
                b += bytes({108, 0, 0, 0, 1});
            // One NIL is the innermost item, the others are the tails. At depth 257 the last
            // header is consumed before the refusal, so all 258 NIL bytes are still unread.
            b += QByteArray(depth + 1, char(106));
            const QString t = trace(b);
            if (depth == 256)
                QVERIFY2(t.endsWith(QLatin1String("Event: ]#0")), qPrintable(t.right(40)));
            else
                QVERIFY2(t.endsWith(QLatin1String("Error: Value out of range#258")), qPrintable(t.right(40)));
        }
    }

    void toEtf_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QByteArray>("expected");
        QJsonObject hello;
        hello.insert(QStringLiteral("op"), 1);
        hello.insert(QStringLiteral("d"), 251);
        QTest::newRow("op and d, keys ascending") << QJsonValue(
            hello) << bytes({131, 116, 0, 0, 0, 2, 109, 0, 0, 0, 1, 'd', 97, 251, 109, 0, 0, 0, 2, 'o', 'p', 97, 1});
        // Zero takes the 32-bit form although it would fit in a byte; the one-byte form appears
        // for 1, 251 and 255.
        QTest::newRow("0") << QJsonValue(0) << bytes({131, 98, 0, 0, 0, 0});
        QTest::newRow("255") << QJsonValue(255) << bytes({131, 97, 255});
        QTest::newRow("256") << QJsonValue(256) << bytes({131, 98, 0, 0, 1, 0});
        QTest::newRow("-1") << QJsonValue(-1) << bytes({131, 98, 255, 255, 255, 255});
        // A number that is not a whole 32-bit integer is written as 0 without reporting an error,
        // so callers must send larger ids as strings.
        QTest::newRow("1.5 is 0") << QJsonValue(1.5) << bytes({131, 98, 0, 0, 0, 0});
        QTest::newRow("3e9 is 0") << QJsonValue(3e9) << bytes({131, 98, 0, 0, 0, 0});
        QTest::newRow("-3e9 is 0") << QJsonValue(-3e9) << bytes({131, 98, 0, 0, 0, 0});
        QTest::newRow("NaN is 0") << QJsonValue(std::numeric_limits<double>::quiet_NaN())
                                  << bytes({131, 98, 0, 0, 0, 0});
        QTest::newRow("int min") << QJsonValue(-2147483648.0) << bytes({131, 98, 0x80, 0, 0, 0});
        QTest::newRow("null") << QJsonValue() << bytes({131, 115, 3, 'n', 'i', 'l'});
        QTest::newRow("true") << QJsonValue(true) << bytes({131, 115, 4, 't', 'r', 'u', 'e'});
        QTest::newRow("false") << QJsonValue(false) << bytes({131, 115, 5, 'f', 'a', 'l', 's', 'e'});
        QTest::newRow("utf-8 string") << QJsonValue(QStringLiteral("\u00e9"))
                                      << bytes({131, 109, 0, 0, 0, 2, 0xc3, 0xa9});
        QTest::newRow("array with nil tail")
            << QJsonValue(QJsonArray{2, QString()}) << bytes({131, 108, 0, 0, 0, 2, 97, 2, 109, 0, 0, 0, 0, 106});
        // Written as a list header with count 0 and a tail, unlike Erlang's single NIL byte. That
        // keeps it apart from null when it is read back.
        QTest::newRow("empty array") << QJsonValue(QJsonArray()) << bytes({131, 108, 0, 0, 0, 0, 106});
    }
    void toEtf()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QByteArray, expected);
        QString error;
        QCOMPARE(Erf::toEtf(value, error), expected);
        QVERIFY(error.isNull());
    }

    void toEtfUndefined()
    {
        QString error;
        const QByteArray out = Erf::toEtf(QJsonValue(QJsonValue::Undefined), error);
        QCOMPARE(error, QStringLiteral("Cannot encode JSON 'undefined' value"));
        // The version byte is written before the value is looked at, so the output is not empty
        // after a failure. Callers have to test the error string.
        QCOMPARE(out, bytes({131}));
    }

    void jsonRoundTrip()
    {
        // The numbers are whole and within 32 bits, and ids are absent, because other numbers
        // would come back as 0. The empty list under k survives, since it is written with a list
        // header.
        const QJsonObject obj = QJsonDocument::fromJson(
            R"({"op":2,"d":{"token":"abc","properties":{"os":"linux"},"intents":513,"big":-70000,)"
            R"("list":[1,true,false,null,"x",{"k":[]}]}})")
                                    .object();
        QString error;
        const QByteArray etf = Erf::toEtf(obj, error);
        QVERIFY(error.isNull());
        const QJsonValue back = Erf::toJson(etf.constData(), ulong(etf.size()), error);
        QVERIFY2(error.isNull(), qPrintable(error));
        QCOMPARE(back.toObject(), obj);
    }

    void toJsonFromErlang()
    {
        const QByteArray buf = etfFixture("gateway.etf");
        QString error;
        const QJsonValue v = Erf::toJson(buf.constData(), ulong(buf.size()), error);
        QVERIFY2(error.isNull(), qPrintable(error));
        // Here mentions is null, because Erlang sends an empty list as NIL, which cannot be told
        // from a null.
        const QJsonObject expected = QJsonDocument::fromJson(
            R"({"op":0,"s":42,"t":"MESSAGE_CREATE","d":{"id":"175928847299117063","content":"h\u00e9llo",)"
            R"("tts":false,"mentions":null,"author":{"id":"80351110224678912","username":"nelly"}}})")
                                         .object();
        QCOMPARE(v.toObject(), expected);
    }

    void toJsonErrors_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("error");
        QTest::newRow("integer key") << bytes({131, 116, 0, 0, 0, 1, 97, 1, 97, 2}) << "Invalid object key: Uint8 (1)";
        QTest::newRow("bad version") << bytes({130, 97, 1}) << "Failed to initialize parser state";
        // Three bytes follow the header, enough for a count of 2, so the list opens. The failure
        // comes at the second item, whose tag has no value byte behind it.
        QTest::newRow("truncated in list") << bytes({131, 108, 0, 0, 0, 2, 97, 1, 97}) << "Ended unexpectedly";
        QTest::newRow("unknown inside map")
            << bytes({131, 116, 0, 0, 0, 1, 100, 0, 1, 'a', 104, 0}) << "Unknown term type 104";
    }
    void toJsonErrors()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, error);
        QString got;
        const QJsonValue v = Erf::toJson(input.constData(), ulong(input.size()), got);
        QCOMPARE(got, error);
        QVERIFY(v.isNull());
    }

    void prettyPrint()
    {
        const QByteArray b = bytes({131, 116, 0, 0, 0, 2, 100, 0, 1, 'a', 108, 0, 0, 0, 2, 97, 1, 106, 106, 109, 0, 0,
            0, 1, 'b', 115, 4, 't', 'r', 'u', 'e'});
        QCOMPARE(Erf::prettyPrintEtf(b.constData(), ulong(b.size())),
            QStringLiteral("Map (2) {\n  'a' => List (2) [\n    Uint8 (1)\n    Nil\n  ]\n  Binary [b] => 'true'\n}"));
        // Text produced before an error is kept and the message is appended directly to it,
        // without a line break. The output is then a partial dump, not an empty string.
        const QByteArray bad = bytes({131, 108, 0, 0, 0, 2, 97, 1, 104});
        QCOMPARE(Erf::prettyPrintEtf(bad.constData(), ulong(bad.size())),
            QStringLiteral("List (2) [\n  Uint8 (1)Unknown term type 104"));
        QCOMPARE(Erf::prettyPrintEtf("", 0), QStringLiteral("ETF parser init error"));
    }

    void eventTexts()
    {
        Erf::Event e;
        e.kind = Erf::Binary;
        e.v.ptr = "abc";
        e.length = 0xFFFFFFFFu; // NUL-terminated form
        QCOMPARE(Erf::toString(&e), QStringLiteral("Binary [abc]"));
        e.kind = Erf::Float64;
        // Printing goes through an unsigned 64-bit integer. Values above its range are held at
        // 18446744073709551615, and negative ones, minus infinity included, become 0.
        e.v.f64 = 1e30;
        QCOMPARE(Erf::toString(&e), QStringLiteral("Float64 (18446744073709551615)"));
        e.v.f64 = -std::numeric_limits<double>::infinity();
        QCOMPARE(Erf::toString(&e), QStringLiteral("Float64 (0)"));
        Erf::Result r;
        // A type that is neither an event nor an error gives a null string.
        r.type = 7;
        QVERIFY(Erf::toString(&r).isNull());
    }
};

MOX_TEST_APPLESS_MAIN(TestEtfCodec)

} // namespace
} // namespace tst_etf_codec

#include "tst_etf_codec.moc"

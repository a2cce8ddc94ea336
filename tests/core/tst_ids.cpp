/*
 * Pins down how ids, timestamps and handles turn into numbers and back, with many rows placed
 * right at a limit. The text parsers report bad input as a null value, not as an error, so the
 * rows give that null as the expected result: the largest 64-bit number for FlakeId, 0 for a
 * packed SkId. Texts that are accepted are also printed again and compared. HandlesList is checked
 * first against an order traced by hand, then against a plain vector over a long repeatable walk.
 */
#include "core/FlakeId.h"
#include "core/HandlesList.h"
#include "core/SkCore.h"

#include "support/TestMain.h"
#include <QtCore/QDataStream>
#include <QtCore/QDateTime>
#include <QtCore/QJsonValue>
#include <QtTest/QtTest>

namespace tst_ids {
namespace {

class TestIds : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void flakeFromString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint64>("value");
        // Null is 18446744073709551615, the largest quint64. Zero is therefore an ordinary id, and
        // the largest one that can be told from null ends in 614.
        const quint64 null = FlakeId::NullValue;
        QTest::newRow("zero") << "0" << quint64(0);
        QTest::newRow("empty") << "" << null;
        QTest::newRow("null string") << QString() << null;
        QTest::newRow("max is null") << "18446744073709551615" << null;
        QTest::newRow("overflow by one") << "18446744073709551616" << null;
        // Both this and the row above are too large for 64 bits; they must become null and not
        // wrap round to a small id that looks valid.
        QTest::newRow("21 digits") << "100000000000000000000" << null;
        QTest::newRow("20 digits fits") << "18446744073709551614" << quint64(18446744073709551614ull);
        QTest::newRow("junk") << "12ab" << null;
        QTest::newRow("negative") << "-1" << null;
        QTest::newRow("typical") << "175928847299117063" << quint64(175928847299117063ull);
    }
    void flakeFromString()
    {
        QFETCH(QString, text);
        QFETCH(quint64, value);
        QCOMPARE(FlakeId::fromString(text).id, value);
        // The three parsers take UTF-16, a string view and raw bytes with a length; running them
        // on the same row keeps them in agreement on limits and junk.
        QCOMPARE(FlakeId::fromStringRef(QStringRef(&text)).id, value);
        const QByteArray u = text.toUtf8();
        QCOMPARE(FlakeId::fromUtf8(u.constData(), size_t(u.size())).id, value);
    }
    void flakeJsonAndTime()
    {
        // A JSON number is refused even when it is small. JSON numbers pass through double, which
        // is exact only up to 2^53, so ids have to come as strings.
        QVERIFY(FlakeId::fromJson(QJsonValue(123)).isNull());
        QCOMPARE(FlakeId::fromJson(QJsonValue(QStringLiteral("123"))).id, quint64(123));
        QVERIFY(FlakeId::fromJson(QJsonValue()).isNull());
        QVERIFY(FlakeId().isNull());
        FlakeId f(175928847299117063ull);
        // The time sits above the low 22 bits and counts from the start of 2015:
        // 175928847299117063 >> 22 is 41944705796, and adding 1420070400000 gives 1462015105796.
        QCOMPARE(f.toMSecsSinceEpoch_Discord(), quint64(1462015105796ull));
        QCOMPARE(f.toDateTime_Discord().toUTC().toString(Qt::ISODateWithMs),
            QStringLiteral("2016-04-30T11:18:25.796Z"));
        QCOMPARE(FlakeId().toString(), QStringLiteral("18446744073709551615"));
    }
    void flakeStream()
    {
        const QVector<FlakeId> ids{FlakeId(0), FlakeId(1), FlakeId(175928847299117063ull), FlakeId()};
        QByteArray buf;
        {
            QDataStream out(&buf, QIODevice::WriteOnly);
            for (FlakeId f : ids)
                out << f;
        }
        // Each id takes exactly 8 bytes, the null id included, so null needs no flag of its own in
        // the stream.
        QCOMPARE(buf.size(), 8 * ids.size());
        QDataStream in(buf);
        for (FlakeId f : ids) {
            // 42 is none of the streamed ids, so a read that leaves r alone is caught.
            FlakeId r(42);
            in >> r;
            QCOMPARE(r, f);
        }
    }

    void skIdPack_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<quint64>("packed");
        QTest::newRow("U123") << QByteArray("U123") << quint64(267719);
        QTest::newRow("T0") << QByteArray("T0") << quint64(611);
        // A zero after the letter has to count: "U0" packs to 643 and "U" to 641, so the two stay
        // different ids.
        QTest::newRow("U0 keeps zero") << QByteArray("U0") << quint64(643);
        QTest::newRow("U alone") << QByteArray("U") << quint64(641);
        QTest::newRow("C024BE91L") << QByteArray("C024BE91L") << quint64(942880485422364ull);
        // Up to 14 characters may follow the letter if all are digits; the next row has 15 and is
        // refused.
        QTest::newRow("14 digits") << QByteArray("U12345678901234") << quint64(0xFFFF);
        QTest::newRow("15 digits") << QByteArray("U123456789012345") << quint64(0);
        // With a letter among them only 10 characters may follow the first one. Here 0123456789A
        // is 11 long and refused, while 01234567AB in the next row is 10 and fits.
        QTest::newRow("11 chars base36") << QByteArray("U0123456789A") << quint64(0);
        QTest::newRow("10 chars after letter") << QByteArray("U01234567AB") << quint64(0xFFFF);
        QTest::newRow("lower first") << QByteArray("u123") << quint64(0);
        QTest::newRow("digit first") << QByteArray("1ABC") << quint64(0);
        QTest::newRow("hyphen") << QByteArray("U12-3") << quint64(0);
        QTest::newRow("lower later") << QByteArray("U12a") << quint64(0);
        QTest::newRow("empty") << QByteArray() << quint64(0);
    }
    void skIdPack()
    {
        // 0xFFFF marks "packs, check the round trip only".
        QFETCH(QByteArray, text);
        QFETCH(quint64, packed);
        const SkId id = SkId::pack(text.constData(), size_t(text.size()));
        // A marked row skips only this comparison. It is not 0 either, so it still goes through
        // the round trip below.
        if (packed != 0xFFFF)
            QCOMPARE(id.id, packed);
        if (packed != 0) {
            QVERIFY(!id.isNull());
            QCOMPARE(id.toUtf8(), text);
            QCOMPARE(SkId::pack(QString::fromLatin1(text)), id);
            QCOMPARE(int(id.unpackedSize()), text.size());
            QCOMPARE(id.leadingChar(), text.at(0));
        }
    }
    void skIdElevenCharacters()
    {
        // Ids the service hands out today: a letter and ten base-36 characters.
        const SkId a = SkId::literal("U07ABCDEF12");
        // The ids differ in the last character alone, so a packing that ran out of bits at full
        // length would make them equal.
        const SkId b = SkId::literal("U07ABCDEF13");
        QVERIFY(!a.isNull());
        QVERIFY(a != b);
        QCOMPARE(a.toString(), QStringLiteral("U07ABCDEF12"));
        QCOMPARE(b.toString(), QStringLiteral("U07ABCDEF13"));
        // The highest letter in all 11 places gives the largest value to pack, where an overflow
        // would show first.
        QCOMPARE(SkId::literal("ZZZZZZZZZZZ").toString(), QStringLiteral("ZZZZZZZZZZZ"));
    }
    void skIdUnpackShortBuffer()
    {
        const SkId id = SkId::literal("U123");
        char buf[4];
        // A buffer that is too small gives 0 and no partial id. Exactly 4 bytes are enough for
        // "U123", so no room for a closing zero is needed.
        QCOMPARE(id.unpack(buf, 3), size_t(0));
        QCOMPARE(id.unpack(buf, 4), size_t(4));
        QCOMPARE(SkId().unpack(buf, 4), size_t(0));
        QCOMPARE(SkId().toString(), QString());
        // 0x100 lies just past Latin-1 and its low byte is 0; the character must be refused, not
        // narrowed to one byte.
        QVERIFY(SkId::pack(QString(QChar(0x100)) + "12").isNull());
    }
    void skTs_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<uint>("secs");
        QTest::addColumn<uint>("micros");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("normal") << QByteArray("1500000000.123456") << true << 1500000000u << 123456u
                                << QByteArray("1500000000.123456");
        QTest::newRow("point last") << QByteArray("1500000000.") << true << 1500000000u << 0u
                                    << QByteArray("1500000000.000000");
        // The digits after the point are read as a whole number of microseconds, not as a decimal
        // fraction: ".5" is 5, not 500000, and prints as ".000005".
        QTest::newRow("one digit") << QByteArray("1500000000.5") << true << 1500000000u << 5u
                                   << QByteArray("1500000000.000005");
        // Digits after the sixth are dropped without rounding, so the seconds don't move up.
        QTest::newRow("long fraction") << QByteArray("1500000000.9999999999") << true << 1500000000u << 999999u
                                       << QByteArray("1500000000.999999");
        QTest::newRow("no point") << QByteArray("1500000000") << false << 0u << 0u << QByteArray("0");
        QTest::newRow("empty") << QByteArray() << false << 0u << 0u << QByteArray("0");
        // The text is 10 + 1 + 20 = 31 bytes long and refused for its length, though it has the
        // same form as the 21-byte row above that passes.
        QTest::newRow("31 bytes") << QByteArray("1500000000.12345600000000000000") << false << 0u << 0u
                                  << QByteArray("0");
        QTest::newRow("junk") << QByteArray("15x0.1") << false << 0u << 0u << QByteArray("0");
        QTest::newRow("junk fraction") << QByteArray("15.1x") << false << 0u << 0u << QByteArray("0");
    }
    void skTs()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(uint, secs);
        QFETCH(uint, micros);
        QFETCH(QByteArray, printed);
        const SkTs ts = SkTs::parse(text.constData(), size_t(text.size()));
        QCOMPARE(!ts.isNull(), valid);
        QCOMPARE(ts.secsSinceEpoch(), secs);
        // For refused text only the seconds are promised to be 0, so the microseconds are compared
        // for valid rows alone.
        if (valid)
            QCOMPARE(ts.micros(), micros);
        QCOMPARE(ts.toUtf8(), printed);
        QCOMPARE(SkTs::parse(QString::fromLatin1(text)), ts);
    }
    void skTsOrderAndZero()
    {
        // Time zero has the value 1 and prints as "0.000000", while a null SkTs prints as "0"; the
        // two must not be mixed up.
        QCOMPARE(SkTs::fromSecsSinceEpoch(0, 0).value(), quint64(1));
        QCOMPARE(SkTs::fromSecsSinceEpoch(0, 0).toString(), QStringLiteral("0.000000"));
        QVERIFY(SkTs::literal("1.000001") < SkTs::literal("1.000002"));
        // The order has to hold across a change of second too, where the microseconds fall from
        // 999999 to 0.
        QVERIFY(SkTs::literal("1.999999") < SkTs::literal("2.000000"));
        QString dbg;
        // The temporary QDebug ends with this statement, which puts its text into dbg before the
        // comparison reads it.
        QDebug(&dbg) << SkTs() << SkId::literal("U1");
        QCOMPARE(dbg.trimmed(), QStringLiteral("<SkTs:null> <SkId:U1>"));
    }
    void hashedWorld()
    {
        // Fixes the result for one pair of ids, so a change in how the hash is computed shows up
        // here.
        QCOMPARE(Sk::hashedWorld(SkId::literal("U123"), SkId::literal("T0")), quint64(0x25277fb5032a5df0ull));
    }

    void handlesList()
    {
        HandlesList empty(0);
        // With no handles at all the list is full from the start, and takeId() answers None.
        QVERIFY(empty.isFull());
        QCOMPARE(empty.takeId(), HandlesList::None);

        HandlesList l(3);
        QCOMPARE(l.takeId(), (unsigned short)0);
        QCOMPARE(l.takeId(), (unsigned short)1);
        QCOMPARE(l.takeId(), (unsigned short)2);
        // The head is the handle used last and the tail the one unused for longest; after taking
        // 0, 1 and 2 the order is 2, 1, 0.
        QCOMPARE(l.head, (unsigned short)2);
        QCOMPARE(l.tail, (unsigned short)0);
        QCOMPARE(l.takeId(), HandlesList::None);
        // Touching the tail moves it to the front, giving 0, 2, 1. Freeing 1 then leaves 0, 2, and
        // the next takeId() hands out 1 again.
        l.touchId(0);
        QCOMPARE(l.head, (unsigned short)0);
        QCOMPARE(l.tail, (unsigned short)1);
        l.freeId(1);
        QCOMPARE(l.tail, (unsigned short)2);
        QCOMPARE(l.takeId(), (unsigned short)1);
        l.clear();
        QCOMPARE(l.takeId(), (unsigned short)0);
        // Freeing the last handle in use must reset both ends to None.
        l.freeId(0);
        QCOMPARE(l.head, HandlesList::None);
        QCOMPARE(l.tail, HandlesList::None);
    }
    void handlesListMatchesModel()
    {
        // A seeded walk against a plain list keeps the MRU order honest.
        HandlesList l(50);
        std::vector<unsigned short> order; // front = most recent
        quint32 seed = 12345;
        auto rnd = [&](quint32 n) {
            // Unsigned overflow wraps by definition, so the fixed seed gives the same walk on each
            // run. The shift drops the low bits, which repeat after short periods in such a
            // generator.
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        for (int step = 0; step < 5000; ++step) {
            const quint32 op = rnd(3);
            if (op == 0) {
                const unsigned short h = l.takeId();
                if (order.size() == 50) {
                    QCOMPARE(h, HandlesList::None);
                } else {
                    QVERIFY(std::find(order.begin(), order.end(), h) == order.end());
                    order.insert(order.begin(), h);
                }
            } else if (!order.empty()) {
                const size_t i = rnd(quint32(order.size()));
                const unsigned short h = order[i];
                // Both operations take the handle out of its place; a touch then puts it back at
                // the front, a free does not.
                order.erase(order.begin() + long(i));
                if (op == 1) {
                    l.touchId(h);
                    order.insert(order.begin(), h);
                } else {
                    l.freeId(h);
                }
            }
            // Only the two ends are compared, but after each step, so a wrong link further in
            // shows once its handle becomes the head or tail.
            QCOMPARE(l.head, order.empty() ? HandlesList::None : order.front());
            QCOMPARE(l.tail, order.empty() ? HandlesList::None : order.back());
        }
    }
};

MOX_TEST_APPLESS_MAIN(TestIds)

} // namespace
} // namespace tst_ids

#include "tst_ids.moc"

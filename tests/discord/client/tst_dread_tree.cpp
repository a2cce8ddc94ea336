/*
 * Checks how Erlang external-term bytes become a value tree in one growing arena, and how that
 * tree is read back. The bytes are prepared, then decoded into slots of a context; lookups walk
 * those slots by offset and convert a value when it is asked for. Tree wraps that path for encoded
 * input, while HandMap fills slots directly so conversions can be tested without a decoder.
 * Several cases also compare the result with an event-driven reader. Strings point into the
 * prepared bytes, so the input and the prepared data must outlive reads of the tree.
 */
#include "discord/client/Dread.h"
#include "discord/client/DreadUtils.h"
#include "discord/client/Erf.h"
#include "DreadEventTree.h"
#include "etf_test_data.h"

#include "support/TestMain.h"
#include <cstdlib>
#include <cstring>
#include <memory>
#include <QtTest/QtTest>

namespace tst_dread_tree {
namespace {

QString str(Dread::VString s)
{
    return Dread::toQString(s);
}

// A built tree with its arena and prepared data, released on scope exit.
struct Tree {
    Dread::Ctx ctx;
    DreadUtils::EtfBuildResult res;
    // Keeps the encoded bytes alive as long as the tree, because for uncompressed input the tree's
    // strings point straight into them.
    QByteArray source;

    explicit Tree(const QByteArray& etf) : source(etf)
    {
        res = DreadUtils::buildFromEtf(&ctx, source.constData(), ulong(source.size()));
    }
    ~Tree()
    {
        // A failed build has already released its arena, so nothing is given back here. After a
        // success both the arena and the prepared data are left to the caller.
        if (!res.failed) {
            Dread::destroy(&ctx);
            Erf::destroy(res.prep);
        }
    }
    Dread::VMap rootMap() const
    {
        Dread::VMap m;
        // A root that is not a map becomes the empty map, so lookups fall back to their defaults
        // and a test fails on a comparison instead of reading a list or number as a map.
        return Dread::as(&res.root, &m) ? m : Dread::emptyMap;
    }
};

// A map of the given values built by hand, keys k0, k1, ...
struct HandMap {
    Dread::Ctx ctx;
    Dread::VMap map;
    QList<QByteArray> keys;

    explicit HandMap(int n)
    {
        Dread::init(&ctx, 64);
        Dread::ensureMoreCapacity(&ctx, Dread::ValSize);
        // Reserves offset 0 for the map value itself. setMap writes there and takes its key and
        // value slots from the used mark onward, so without this step they would overlap the value
        // that describes them.
        ctx.used += Dread::ValSize;
        Dread::setMap(&ctx, 0, unsigned(n), &map);
        for (int i = 0; i < n; ++i)
            keys << "k" + QByteArray::number(i);
        for (int i = 0; i < n; ++i)
            Dread::setMapKey(&ctx, map, unsigned(i), keys[i].constData(), quint16(keys[i].size()));
    }
    ~HandMap() { Dread::destroy(&ctx); }
    // Gives the arena offset of value i. Key entries form one block and the values follow it, so
    // with 14 keys value 2 lies at keys + 14 * KeySize + 2 * ValSize. An offset stays valid even
    // if growth moves the block.
    unsigned at(int i) const { return map.keys + Dread::KeySize * map.count + Dread::ValSize * unsigned(i); }
};

// Qt Test runs the private slots as tests. A slot ending in _data fills a table first, and the
// slot of the same name then runs once per row, reading the columns with QFETCH by name and exact
// type.
class TestDreadTree : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void arenaGrowthNeverWraps()
    {
        Dread::Ctx ctx;
        QVERIFY(Dread::init(&ctx, 2048));
        QVERIFY(Dread::ensureMoreCapacity(&ctx, 3000));
        QCOMPARE(ctx.capacity, 4096u); // next power of two
        QCOMPARE(ctx.used, 0u);
        Dread::VList l;
        ctx.used = 24;
        // A list item takes 24 bytes, so 200 items need 4800 on top of the 24 in use. The total of
        // 4824 exceeds 4096, and the capacity doubles to 8192. A return of 0 means success, 1 a
        // refusal.
        QCOMPARE(Dread::setList(&ctx, 0, 200, &l), 0);
        QCOMPARE(l.first, 24u);
        QCOMPARE(ctx.used, 24u + 200 * 24);
        QCOMPARE(ctx.capacity, 8192u);
        QCOMPARE(Dread::setList(&ctx, 0, Dread::MaxListCount + 1, &l), 1);
        Dread::VMap m;
        QCOMPARE(Dread::setMap(&ctx, 0, Dread::MaxMapCount + 1, &m), 1);
        // Counts that fit the per-call limit but not the 32-bit arena fail
        // without touching the block.
        QCOMPARE(Dread::setMap(&ctx, 0, Dread::MaxMapCount, &m), 1);
        QCOMPARE(Dread::setList(&ctx, 0, Dread::MaxListCount, &l), 1);
        QCOMPARE(ctx.capacity, 8192u);

        // Pretend the arena is nearly full: the sums must not wrap around.
        const quint32 realUsed = ctx.used;
        // Moves the fill mark alone; the block still has 8192 bytes, so the calls below must
        // refuse before writing. In 32 bits 0xFFFFFFF0 + 0x20 would wrap to 0x10 and look like a
        // request that fits.
        ctx.used = 0xFFFFFFF0u;
        QVERIFY(!Dread::ensureMoreCapacity(&ctx, 0x20));
        QCOMPARE(Dread::setList(&ctx, 0, 1, &l), 1);
        QCOMPARE(Dread::setMap(&ctx, 0, 1, &m), 1);
        ctx.used = Dread::MaxCapacity - 8;
        QVERIFY(!Dread::ensureMoreCapacity(&ctx, 16)); // would need 2^32 bytes
        QCOMPARE(ctx.capacity, 8192u);
        ctx.used = realUsed;
        Dread::destroy(&ctx);
        QVERIFY(ctx.buf == nullptr);
    }

    void findConversions()
    {
        HandMap h(14);
        Dread::Ctx* c = &h.ctx;
        const char* big = "18446744073709551615";
        // A string converts to an id if it is non-empty, all digits and fits 64 bits. The value in
        // k4 has 20 digits, as many as the largest 64-bit number 18446744073709551615, yet is
        // larger, so a length check alone would let it through.
        Dread::setString(c, h.at(0), "0", 1);
        Dread::setString(c, h.at(1), "", 0);
        Dread::setString(c, h.at(2), "12a", 3);
        Dread::setString(c, h.at(3), "123456789012345678901", 21);
        Dread::setString(c, h.at(4), "99999999999999999999", 20); // does not fit 64 bits
        Dread::setInt32(c, h.at(5), -1);
        Dread::setUint64(c, h.at(6), 2147483648ull);
        Dread::setInt64(c, h.at(7), -2147483648ll);
        Dread::setNil(c, h.at(8));
        Dread::setBool(c, h.at(9), true);
        Dread::setString(c, h.at(10), big, 20);
        Dread::setUint8(c, h.at(11), 200);
        Dread::setFloat64(c, h.at(12), 12.0);
        Dread::setInt64(c, h.at(13), 2147483648ll);

        FlakeId f;
        QVERIFY(Dread::find(c, h.map, "k0", &f));
        QCOMPARE(f.id, 0ull);
        QVERIFY(!Dread::find(c, h.map, "k1", &f));
        QVERIFY(!Dread::find(c, h.map, "k2", &f));
        QVERIFY(!Dread::find(c, h.map, "k3", &f));
        QVERIFY(!Dread::find(c, h.map, "k4", &f));
        // Both -1 and 18446744073709551615 read as the null id. The lookup still succeeds, so a
        // caller that needs a real id has to test isNull as well as the return value.
        QVERIFY(Dread::find(c, h.map, "k5", &f));
        QVERIFY(f.isNull());
        QVERIFY(Dread::find(c, h.map, "k10", &f));
        QVERIFY(f.isNull());
        QCOMPARE(Dread::findOr(c, h.map, "k11", FlakeId(5)).id, 200ull);
        QVERIFY(!Dread::find(c, h.map, "k12", &f)); // floats are never ids

        int i = 7;
        // 2147483648 is one above the largest int, so the conversion is refused and i keeps its 7.
        // The negative counterpart in k7 is exactly the smallest int and is accepted.
        QVERIFY(!Dread::find(c, h.map, "k6", &i));
        QCOMPARE(i, 7);
        QVERIFY(Dread::find(c, h.map, "k7", &i));
        QCOMPARE(i, -2147483647 - 1);
        QVERIFY(!Dread::find(c, h.map, "k13", &i));
        QCOMPARE(Dread::findOr(c, h.map, "k11", 0), 200);
        QCOMPARE(Dread::findOr(c, h.map, "k0", 9), 9); // a digit string is not an int

        bool b = false;
        QVERIFY(Dread::find(c, h.map, "k9", &b));
        QVERIFY(b);
        QCOMPARE(Dread::findOr(c, h.map, "k11", false), false);

        Dread::VString s;
        QVERIFY(!Dread::find(c, h.map, "k8", &s));
        const Dread::VString d = Dread::findOr(c, h.map, "k8", Dread::emptyString);
        QCOMPARE(d.data, Dread::emptyString.data);
        QCOMPARE(d.length, 0);
        // A stored Nil counts as no value, just like a missing key. Code that must tell the two
        // apart has to look at the slot itself through findVal.
        QVERIFY(!Dread::hasValue(c, h.map, "k8"));
        QVERIFY(Dread::hasValue(c, h.map, "k9"));
        QVERIFY(!Dread::hasValue(c, h.map, "missing"));
        QCOMPARE(Dread::findOr(c, h.map, "k8", Dread::emptyList).count, 0u);
        QCOMPARE(Dread::findOr(c, h.map, "k8", Dread::emptyMap).count, 0u);

        // Lookups in an empty map and with an overlong key find nothing.
        QVERIFY(!Dread::find(c, Dread::emptyMap, "k0", &f));
        // 65536 is one more than a 16-bit key length can hold. Cut to 16 bits it would become 0,
        // so the length has to be checked before it is narrowed.
        const QByteArray longKey(65536, 'k');
        QVERIFY(!Dread::find(c, h.map, longKey.constData(), &f));
    }

    void duplicateKeysFirstWins()
    {
        HandMap h(2);
        // Renames the second key to k0, so both slots match the lookup. Slot 0 holds 1 and slot 1
        // holds 2; the search must stop at the first match and return 1.
        Dread::setMapKey(&h.ctx, h.map, 1, "k0", 2);
        Dread::setInt32(&h.ctx, h.at(0), 1);
        Dread::setInt32(&h.ctx, h.at(1), 2);
        QCOMPARE(Dread::findOr(&h.ctx, h.map, "k0", 0), 1);
    }

    void gatewayFixture()
    {
        Tree t(etfFixture("gateway.etf"));
        QVERIFY(!t.res.failed);
        const Dread::VMap root = t.rootMap();
        QCOMPARE(root.count, 4u);
        const Dread::Ctx* c = &t.ctx;
        QCOMPARE(Dread::findOr(c, root, "op", -1), 0);
        QCOMPARE(Dread::findOr(c, root, "s", -1), 42);
        QCOMPARE(str(Dread::findOr(c, root, "t", Dread::emptyString)), QStringLiteral("MESSAGE_CREATE"));
        const Dread::VMap d = Dread::findOr(c, root, "d", Dread::emptyMap);
        QCOMPARE(Dread::findOr(c, d, "id", FlakeId()).id, 175928847299117063ull);
        QCOMPARE(str(Dread::findOr(c, d, "content", Dread::emptyString)), QStringLiteral("h\u00e9llo"));
        bool tts = true;
        QVERIFY(Dread::find(c, d, "tts", &tts));
        QVERIFY(!tts);
        // The empty list arrives as NIL_EXT: Nil, read through the default.
        QVERIFY(Dread::findVal(c, d, "mentions")->type == Dread::TNil);
        QCOMPARE(Dread::findOr(c, d, "mentions", Dread::emptyList).count, 0u);
        const Dread::VMap author = Dread::findOr(c, d, "author", Dread::emptyMap);
        QCOMPARE(Dread::findOr(c, author, "id", FlakeId()).id, 80351110224678912ull);
        // Strings are slices of the prepared input, not copies.
        Dread::VString user;
        QVERIFY(Dread::find(c, author, "username", &user));
        QVERIFY(user.data >= t.source.constData() && user.data < t.source.constData() + t.source.size());
    }

    void valueFixtures()
    {
        {
            Tree t(etfFixture("integers.etf"));
            QVERIFY(!t.res.failed);
            QCOMPARE(int(t.res.root.type), int(Dread::TList));
            const Dread::VList l = t.res.root.list;
            QCOMPARE(l.count, 7u);
            // The stored type follows the encoding: 0 and 255 fit a byte, 256 and -1 take 32 bits,
            // and wider numbers split by sign. So 2^40 is Uint64 while -2^63 is Int64.
            const quint8 types[] = {Dread::TUint8, Dread::TUint8, Dread::TInt32, Dread::TInt32, Dread::TUint64,
                Dread::TInt64, Dread::TUint64};
            for (quint32 i = 0; i < 7; ++i)
                QCOMPARE(int(Dread::listItem(&t.ctx, l, i)->type), int(types[i]));
            QCOMPARE(Dread::listItem(&t.ctx, l, 1)->u8, quint8(255));
            QCOMPARE(Dread::listItem(&t.ctx, l, 3)->i32, -1);
            QCOMPARE(Dread::listItem(&t.ctx, l, 4)->u64, 1ull << 40);
            QCOMPARE(Dread::listItem(&t.ctx, l, 5)->i64, std::numeric_limits<qint64>::min());
            QCOMPARE(Dread::listItem(&t.ctx, l, 6)->u64, ~0ull);
        }
        {
            Tree t(etfFixture("atoms.etf"));
            QVERIFY(!t.res.failed);
            const Dread::VList l = t.res.root.list;
            QCOMPARE(Dread::prettyPrint(&t.ctx, l), QStringLiteral("[\n  True\n  False\n  Nil\n  \"hello\"\n]"));
        }
        {
            Tree t(etfFixture("floats.etf"));
            QVERIFY(!t.res.failed);
            QCOMPARE(Dread::listItem(&t.ctx, t.res.root.list, 2)->f64, 3.141592653589793);
        }
        {
            Tree t(etfFixture("lists.etf"));
            QVERIFY(!t.res.failed);
            const Dread::VMap m = t.rootMap();
            const Dread::VList longList = Dread::findOr(&t.ctx, m, "long", Dread::emptyList);
            QCOMPARE(longList.count, 300u);
            int sum = 0;
            for (quint32 i = 0; i < longList.count; ++i) {
                int v = 0;
                // The list mixes widths, since numbers above 255 cannot be Uint8; reading through
                // as hides that from the caller. The expected sum 300 * 301 / 2 is 45150, that of
                // the numbers 1 to 300.
                QVERIFY(Dread::as(Dread::listItem(&t.ctx, longList, i), &v));
                sum += v;
            }
            QCOMPARE(sum, 300 * 301 / 2);
            QCOMPARE(str(Dread::findOr(&t.ctx, m, "bytes", Dread::emptyString)), QStringLiteral("hi"));
            QVERIFY(!Dread::hasValue(&t.ctx, m, "empty"));
            const Dread::VList nested = Dread::findOr(&t.ctx, m, "nested", Dread::emptyList);
            // The innermost 3 prints as a one-character string, not as an integer, because Erlang
            // packs a list of byte-sized integers into a string term. Its outer lists contain
            // other lists and therefore stay lists.
            QCOMPARE(Dread::prettyPrint(&t.ctx, nested),
                QStringLiteral("[\n  [\n    (Uint8) 1\n    [\n      (Uint8) 2\n      \"\x03\"\n    ]\n  ]\n"
                               "  {\n  }\n]"));
        }
        {
            Tree t(etfFixture("nested.etf"));
            QVERIFY(!t.res.failed);
            const Dread::Ctx* c = &t.ctx;
            Dread::VMap m = t.rootMap();
            for (const char* k : {"a", "b", "c"})
                m = Dread::findOr(c, m, k, Dread::emptyMap);
            QCOMPARE(str(Dread::findOr(c, m, "d", Dread::emptyString)), QStringLiteral("deep"));
            const Dread::VList l = Dread::findOr(c, t.rootMap(), "list", Dread::emptyList);
            QCOMPARE(l.count, 2u);
            QCOMPARE(Dread::findOr(c, Dread::listItem(c, l, 1)->map, "x", 0), 2);
        }
    }

    void compressedFixture()
    {
        Tree t(etfFixture("compressed.etf"));
        QVERIFY(!t.res.failed);
        QVERIFY(t.res.prep.owned);
        const Dread::VList d = Dread::findOr(&t.ctx, t.rootMap(), "d", Dread::emptyList);
        QCOMPARE(d.count, 200u);
        for (quint32 i = 0; i < d.count; ++i) {
            Dread::VMap ch;
            QVERIFY(Dread::as(Dread::listItem(&t.ctx, d, i), &ch));
            QCOMPARE(Dread::findOr(&t.ctx, ch, "id", FlakeId()).id, quint64(i + 1));
        }
        // The arena starts at three bytes per prepared byte, rounded up to a power of two.
        QCOMPARE(t.ctx.capacity, DreadUtils::initialArenaCapacity(t.res.prep.size));
        // The prepared data has 8135 bytes, and three times that is 24405, which rounds up to
        // 32768. Equality also shows that the 200 maps fit without the arena growing.
        QCOMPARE(t.ctx.capacity, 32768u);
    }

    void buildErrors_data()
    {
        QTest::addColumn<QByteArray>("input");
        // Kind 0 carries the reader's own codes: 0 for input that ends too early, 1 for an unknown
        // tag, 2 for a value or nesting out of range. Kind 1 comes from the steps around it: 1 for
        // a key that is too long, 2 for input that cannot be prepared, 4 for a key of the wrong
        // type.
        QTest::addColumn<quint32>("kind");
        QTest::addColumn<quint32>("code");
        QTest::newRow("empty buffer") << QByteArray() << 1u << 2u;
        QTest::newRow("version only") << bytes({131}) << 0u << 0u;
        QTest::newRow("wrong version") << bytes({132, 97, 1}) << 1u << 2u;
        QTest::newRow("integer map key") << bytes({131, 116, 0, 0, 0, 1, 97, 1, 97, 2}) << 1u << 4u;
        QTest::newRow("list map key") << bytes({131, 116, 0, 0, 0, 1, 108, 0, 0, 0, 0, 106, 97, 2}) << 1u << 4u;
        QTest::newRow("unknown tag") << bytes({131, 108, 0, 0, 0, 1, 104, 0, 106}) << 0u << 1u;
        QTest::newRow("value out of range") << bytes({131, 110, 9, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}) << 0u << 2u;
        QTest::newRow("map arity 0x7FFFFFFF") << bytes({131, 116, 0x7f, 0xff, 0xff, 0xff}) << 0u << 0u;
        QTest::newRow("list count 0xFFFFFFFF") << bytes({131, 108, 0xff, 0xff, 0xff, 0xff, 106}) << 0u << 0u;
        QTest::newRow("binary length 0xFFFFFFFF") << bytes({131, 109, 0xff, 0xff, 0xff, 0xff}) << 0u << 0u;
        QTest::newRow("compressed announcing 4 GiB")
            << bytes({131, 80, 0xff, 0xff, 0xff, 0xff, 0x78, 0x9c, 0x03, 0, 0, 0, 0, 1}) << 1u << 2u;
        QByteArray longKey = bytes({131, 116, 0, 0, 0, 1, 109, 0, 1, 0, 0});
        longKey += QByteArray(65536, 'k');
        longKey += bytes({97, 1});
        QTest::newRow("binary key of 65536 bytes") << longKey << 1u << 1u;
        QByteArray deep(1, char(131));
        // Opens 257 lists of one item, one more than the stack holds. The 258 NIL bytes are the
        // innermost item plus a tail per list, so the input is complete and depth is the sole
        // reason to fail.
        for (int i = 0; i < 257; ++i)
            deep += bytes({108, 0, 0, 0, 1});
        deep += QByteArray(258, char(106));
        QTest::newRow("nesting past the stack") << deep << 0u << 2u;
    }
    void buildErrors()
    {
        QFETCH(QByteArray, input);
        QFETCH(quint32, kind);
        QFETCH(quint32, code);
        Tree t(input);
        QVERIFY(t.res.failed);
        QCOMPARE(t.res.error.kind, kind);
        QCOMPARE(t.res.error.code, code);
        QVERIFY(t.ctx.buf == nullptr); // the arena was released
        QVERIFY(matchesEventReader(input.constData(), ulong(input.size()), &t.ctx, t.res));
    }

    // The builder reads common frames straight from the bytes; every form,
    // the rare ones it leaves to the event reader included, gives the event
    // reader's tree in the same slots.
    void directPathMatchesEventReader_data()
    {
        QTest::addColumn<QByteArray>("input");
        for (const char* n :
            {"gateway.etf", "integers.etf", "floats.etf", "atoms.etf", "lists.etf", "nested.etf", "compressed.etf"})
            QTest::newRow(n) << etfFixture(n);
        // Keys come as small atom, atom, string and binary, with values of different widths beside
        // them. The last key repeats the first, so both readers must also place a duplicate in the
        // same slot.
        QTest::newRow("every key form") << bytes({131, 116, 0, 0, 0, 5, 115, 1, 'a', 97, 5, 100, 0, 1, 'b', 98, 0xff,
            0xff, 0xff, 0xfe, 107, 0, 1, 'c', 70, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0, 109, 0, 0, 0, 1, 'd', 110, 8, 0, 1, 2,
            3, 4, 5, 6, 7, 8, 115, 1, 'a', 106});
        // Digits are stored lowest byte first after a count and a sign byte. The four items are 0
        // with no digits, -(1 + 2 * 256 + 3 * 65536) = -197121, -2^63, and 65535.
        QTest::newRow("small bigs") << bytes({131, 108, 0, 0, 0, 4, 110, 0, 0, 110, 3, 1, 1, 2, 3, 110, 8, 1, 0, 0, 0,
            0, 0, 0, 0, 0x80, 110, 2, 0, 0xff, 0xff, 106});
        QTest::newRow("atoms and strings")
            << bytes({131, 108, 0, 0, 0, 6, 100, 0, 4, 't', 'r', 'u', 'e', 115, 5, 'f', 'a', 'l', 's', 'e', 107, 0, 3,
                   'n', 'i', 'l', 100, 0, 3, 'n', 'i', 'l', 115, 4, 't', 'r', 'u', 'x', 109, 0, 0, 0, 0, 106});
        QTest::newRow("list tails missing") << bytes({131, 108, 0, 0, 0, 2, 108, 0, 0, 0, 1, 97, 1, 97, 2});
        QTest::newRow("empty containers")
            << bytes({131, 116, 0, 0, 0, 2, 115, 1, 'l', 108, 0, 0, 0, 0, 106, 115, 1, 'm', 116, 0, 0, 0, 0});
        QTest::newRow("negative big past 2^63")
            << bytes({131, 108, 0, 0, 0, 1, 110, 8, 1, 1, 0, 0, 0, 0, 0, 0, 0x80, 106});
        QTest::newRow("big of 9 bytes") << bytes({131, 108, 0, 0, 0, 1, 110, 9, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 106});
        // Each inner list takes 48 bytes of slots for 7 input bytes: the arena
        // grows while the frame is read.
        QByteArray growing = bytes({131, 108, 0, 0, 0x10, 0});
        // The 28678 prepared bytes give a starting size of 86034 rounded up to 131072, while the
        // inner lists need 4096 * 48 = 196608 bytes. Growth therefore happens with lists still
        // open, and their offsets must survive it.
        for (int i = 0; i < 4096; ++i)
            growing += bytes({108, 0, 0, 0, 1, 106, 106});
        growing += char(106);
        QTest::newRow("arena grows mid-frame") << growing;
        for (const int levels : {256, 257}) {
            QByteArray deep(1, char(131));
            for (int i = 0; i < levels; ++i)
                deep += bytes({108, 0, 0, 0, 1});
            deep += char(97);
            deep += char(7);
            deep += QByteArray(levels, char(106));
            QTest::newRow(qPrintable(QStringLiteral("nested %1 deep").arg(levels))) << deep;
        }
        QTest::newRow("count past the input") << bytes({131, 108, 0, 0, 0, 2, 116, 0, 0, 0, 1, 115, 1, 'a', 106});
        QTest::newRow("unknown tag inside") << bytes({131, 116, 0, 0, 0, 1, 115, 1, 'a', 104, 0, 106});
    }
    void directPathMatchesEventReader()
    {
        QFETCH(QByteArray, input);
        Tree t(input);
        QVERIFY(matchesEventReader(input.constData(), ulong(input.size()), &t.ctx, t.res));
        // The same through an arena kept from a larger frame.
        Dread::Ctx kept;
        // One MiB is far more than these inputs need, so this run shows that leftover capacity
        // does not change the tree. The reusing variant keeps the block even on failure, hence the
        // unconditional destroy at the end.
        Dread::init(&kept, 1 << 20);
        const DreadUtils::EtfBuildResult r = DreadUtils::buildFromEtfReusing(&kept, input.constData(),
            ulong(input.size()));
        QVERIFY(matchesEventReader(input.constData(), ulong(input.size()), &kept, r));
        if (!r.failed)
            Erf::destroy(r.prep);
        Dread::destroy(&kept);
    }

    // The gateway worker's arena: one block for frame after frame, the same
    // trees as a fresh arena builds, emptied (not freed) by a bad frame, and
    // back to the kept size after an unusually large frame.
    void keptArenaAcrossFrames()
    {
        // The largest frame comes first and sets the block size. The third has an unknown tag, and
        // the fourth repeats the second to show that a failed frame leaves the arena usable.
        const QList<QByteArray> frames = {etfFixture("compressed.etf"), etfFixture("gateway.etf"),
            bytes({131, 108, 0, 0, 0, 1, 104, 0, 106}), etfFixture("gateway.etf")};
        Dread::Ctx kept;
        char* block = nullptr;
        for (int i = 0; i < frames.size(); ++i) {
            const QByteArray& frame = frames[i];
            Tree fresh(frame);
            const DreadUtils::EtfBuildResult r = DreadUtils::buildFromEtfReusing(&kept, frame.constData(),
                ulong(frame.size()));
            QCOMPARE(r.failed, fresh.res.failed);
            if (i == 0)
                block = kept.buf;
            QCOMPARE(kept.buf, block); // never a new block: the first frame's fits them all
            if (r.failed) {
                QCOMPARE(kept.used, 0u);
                continue;
            }
            // Printing has to come before the prepared data is destroyed, because the strings in
            // the tree point into it.
            QCOMPARE(Dread::prettyPrint(&kept, r.root), Dread::prettyPrint(&fresh.ctx, fresh.res.root));
            Erf::destroy(r.prep);
        }

        // A large frame's block stays while large frames follow, and goes
        // back to the kept size after one that fits it.
        QCOMPARE(kept.capacity, 32768u);
        // The second argument is the size of the frame just handled, the third the size to keep.
        // 20000 does not fit 4096, so the block stays; 300 does, so it shrinks to 4096 and is left
        // empty.
        DreadUtils::trimKeptArena(&kept, 20000, 4096);
        QCOMPARE(kept.capacity, 32768u);
        DreadUtils::trimKeptArena(&kept, 300, 4096);
        QCOMPARE(kept.capacity, 4096u);
        QCOMPARE(kept.used, 0u);
        const QByteArray small = etfFixture("gateway.etf");
        const DreadUtils::EtfBuildResult r = DreadUtils::buildFromEtfReusing(&kept, small.constData(),
            ulong(small.size()));
        QVERIFY(!r.failed);
        Erf::destroy(r.prep);
        Dread::destroy(&kept);
    }

    void atomsThatLookLikeNil()
    {
        Tree t(bytes({131, 108, 0, 0, 0, 3, 115, 3, 'n', 'i', 'l', 106, 100, 0, 4, 'n', 'i', 'l', 'x', 106}));
        QVERIFY(!t.res.failed);
        const Dread::VList l = t.res.root.list;
        QCOMPARE(int(Dread::listItem(&t.ctx, l, 0)->type), int(Dread::TNil));
        QCOMPARE(int(Dread::listItem(&t.ctx, l, 1)->type), int(Dread::TNil));
        Dread::VString s;
        QVERIFY(Dread::as(Dread::listItem(&t.ctx, l, 2), &s));
        QCOMPARE(str(s), QStringLiteral("nilx"));
    }

    void reservationsStayWithinInput()
    {
        // Containers whose counts the input could hold are accepted; the arena
        // then grows with the input, never with the announced counts.
        QByteArray b = bytes({131, 108, 0, 0, 0x10, 0});
        b += QByteArray(4096, char(106));
        b += char(106);
        Tree t(b);
        QVERIFY(!t.res.failed);
        QCOMPARE(t.res.root.list.count, 4096u);
        // The input has 4103 bytes, which allows 98472 bytes of slots; the 4096 items take 98304
        // of them. The capacity limit is twice as high because sizes are rounded up to powers of
        // two.
        QVERIFY(t.ctx.used <= 24u * quint32(b.size()));
        QVERIFY(t.ctx.capacity <= 48u * quint32(b.size()));

        // A container claiming more than is left fails at its header, before
        // any slot is reserved: the arena keeps its starting size.
        QByteArray hostile = bytes({131, 108, 0, 0, 0, 3, 116, 0, 0, 0x10, 0});
        // A map of 4096 pairs needs at least 8192 bytes, one per key and one per value. The 8000
        // that follow cannot hold that, though the outer list's count of 3 is plausible.
        hostile += QByteArray(8000, char(106));
        Erf::PrepResult p = Erf::prep(hostile.constData(), ulong(hostile.size()));
        QCOMPARE(p.status, quint16(0));
        Dread::Ctx ctx;
        Dread::init(&ctx, 2048);
        // Does by hand what a full build does, to watch the arena: offset 0 is set aside for the
        // root, the first event is read, and the value it opens is built into that slot.
        ctx.used = Dread::ValSize;
        Erf::State st;
        Erf::init(&st, p.data);
        const Erf::Result first = Erf::step(&st);
        QVERIFY(!first.isError());
        const DreadUtils::EtfBuildStep s = DreadUtils::from_etf_v(&ctx, &st, first.event, 0);
        QVERIFY(s.failed);
        QCOMPARE(s.error.kind, 0u);
        QCOMPARE(s.error.code, 0u);
        QVERIFY(ctx.capacity <= 2048u);
        Dread::destroy(&ctx);
    }

    void everyTruncationFails_data()
    {
        QTest::addColumn<QByteArray>("name");
        for (const char* n :
            {"gateway.etf", "integers.etf", "floats.etf", "atoms.etf", "lists.etf", "nested.etf", "compressed.etf"})
            QTest::newRow(n) << QByteArray(n);
    }
    void everyTruncationFails()
    {
        QFETCH(QByteArray, name);
        const QByteArray full = etfFixture(name.constData());
        for (int len = 0; len < full.size(); ++len) {
            // An exact-size heap copy, so reading one byte too far is caught by the sanitizer.
            std::unique_ptr<char[]> cut(new char[size_t(len) + 1]);
            std::memcpy(cut.get(), full.constData(), size_t(len));
            const char* data = cut.get();
            Dread::Ctx ctx;
            const DreadUtils::EtfBuildResult r = DreadUtils::buildFromEtf(&ctx, data, ulong(len));
            QVERIFY(matchesEventReader(data, ulong(len), &ctx, r));
            // Only the optional NIL_EXT tails of lists closing the term may go missing.
            const QByteArray rest = full.mid(len);
            // True when the bytes cut off are NIL_EXT tags and nothing else. Such a cut may
            // decode, since a list closes without its tail, but the test does not demand that it
            // does.
            const bool onlyTailMissing = len > 1 && rest.count(char(106)) == rest.size();
            if (!r.failed) {
                QVERIFY2(onlyTailMissing, qPrintable(QStringLiteral("%1 bytes decoded").arg(len)));
                Dread::destroy(&ctx);
                Erf::destroy(r.prep);
            }
            QString error;
            Erf::toJson(data, ulong(len), error);
            // The JSON path is held to the same rule as the tree builder. The text printer below
            // has no result to compare; it runs so that a read past the cut would be noticed.
            QVERIFY(!error.isNull() || onlyTailMissing);
            Erf::prettyPrintEtf(data, ulong(len));
        }
        Tree t(full);
        QVERIFY(!t.res.failed);
    }

    void prettyPrintTree()
    {
        HandMap h(3);
        // 0.1 + 0.2 is stored as 0.30000000000000004, so the expected 0.3 pins down that printing
        // rounds to fewer digits than a double holds.
        Dread::setFloat64(&h.ctx, h.at(0), 0.1 + 0.2);
        Dread::setString(&h.ctx, h.at(1), "x", -1); // a negative length prints nothing
        Dread::setUint64(&h.ctx, h.at(2), 7);
        QCOMPARE(Dread::prettyPrint(&h.ctx, h.map),
            QStringLiteral("{\n  k0: (Float64) 0.3\n  k1: \"\"\n  k2: (Uint64) 7\n}"));
        Dread::VString neg{"x", -1};
        QVERIFY(Dread::toQString(neg).isNull());
    }
};

MOX_TEST_APPLESS_MAIN(TestDreadTree)

} // namespace
} // namespace tst_dread_tree

#include "tst_dread_tree.moc"

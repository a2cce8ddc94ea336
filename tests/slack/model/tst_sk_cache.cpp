// The read model over a real session database: answers, the marks the manager
// calls, and which answers reach the database (counted on the read connection).

#include "support/SkDbFixture.h"

#include "slack/model/SkCache.h"
#include "slack/session/SkSessionHooks.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace tst_sk_cache {
namespace {

SkId id(const char* text)
{
    return SkId::pack(QString::fromLatin1(text));
}

SkTs tsAt(unsigned secs)
{
    return SkTs::fromSecsSinceEpoch(secs, 0);
}

int openStatements(const Sk::DbConnRef& conn)
{
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(conn.conn(), nullptr); s; s = sqlite3_next_stmt(conn.conn(), s))
        ++n;
    return n;
}

struct ChanView {
    bool found = false;
    Sk::MaybeChanType type = 0;
    QString name;
    SkId directUser;
    QVector<SkId> members;
    QString topicText;
    bool isJoined = false;
    bool isOpen = false;
    bool isMuted = false;
    bool isGeneral = false;
};

ChanView loadChan(const SkCache& c, SkId chan)
{
    ChanView v;
    Sk::CacheLoad::Chan r;
    r.found = &v.found;
    r.type = &v.type;
    r.name = &v.name;
    r.directUser = &v.directUser;
    r.members = &v.members;
    r.topicText = &v.topicText;
    r.isJoined = &v.isJoined;
    r.isOpen = &v.isOpen;
    r.isMuted = &v.isMuted;
    r.isGeneral = &v.isGeneral;
    c.chanLoad(chan, r);
    return v;
}

bool mutedOf(const SkCache& c, SkId chan)
{
    bool muted = false;
    Sk::CacheLoad::Chan r;
    r.isMuted = &muted;
    c.chanLoad(chan, r);
    return muted;
}

QString autoNameOf(const SkCache& c, SkId user)
{
    QString name;
    Sk::CacheLoad::User r;
    r.autoName = &name;
    c.userLoad(user, r);
    return name;
}

struct MsgView {
    QString text;
    SkTs threadTs;
    QVector<Sk::FileInfo> files;
    QVector<Sk::AttachInfo> attachments;
    QVector<Sk::TopBup> blocks;
    QVector<Sk::EmojiRxn> reactions;
};

MsgView loadMsg(const SkCache& c, SkId chan, SkTs ts)
{
    MsgView v;
    Sk::CacheLoad::Msg r;
    r.text = &v.text;
    r.threadTs = &v.threadTs;
    r.files = &v.files;
    r.attachments = &v.attachments;
    r.blocks = &v.blocks;
    r.reactions = &v.reactions;
    c.msgLoad(chan, ts, r);
    return v;
}

Sk::CustEmoji emojiOf(const SkCache& c, const char* name)
{
    const QString n = QString::fromLatin1(name);
    return c.customEmoji(n.constData(), n.size());
}

QString g_repairedName;
QString fakeRepair(const QChar* name, int length, int, int)
{
    g_repairedName = QString(name, length);
    return g_repairedName == QLatin1String("smile") ? QStringLiteral("\U0001F604") : QString();
}

class TestSkCache : public QObject {
    Q_OBJECT

private slots:
    void refCountFreesStatementsThenState()
    {
        SkDbFixture db;
        const int before = openStatements(db.readConn());
        {
            SkCacheRef a(new SkCache(db.readConn()));
            QCOMPARE(openStatements(db.readConn()), before + 18);
            SkCacheRef b = a;
            SkCacheRef moved = std::move(b);
            QVERIFY(!b);
            a = SkCacheRef();
            QCOMPARE(openStatements(db.readConn()), before + 18);
            moved = moved; // same cache: no change
            QVERIFY(moved);
        }
        QCOMPARE(openStatements(db.readConn()), before);

        // A connection that did not open answers empty.
        SkCache none{Sk::DbConnRef()};
        QCOMPARE(none.chanQueryState(id("C1")), int(SkCache::Unqueried));
        QVERIFY(none.teamName(id("T1")).isEmpty());
        QVERIFY(none.customEmojis().isEmpty());
        QCOMPARE(loadMsg(none, id("C1"), tsAt(1)).text, QString());
    }

    void teamDataReadOnceUntilMarked()
    {
        SkDbFixture db;
        db.addTeam(id("T1"), QStringLiteral("Acme"), QStringLiteral("https://icon"));
        SkCache c(db.readConn());
        QCOMPARE(c.teamName(id("T1")), QStringLiteral("Acme"));
        QCOMPARE(c.teamIconUrl(id("T1")), QStringLiteral("https://icon"));
        QVERIFY(c.teamName(id("T9")).isEmpty());
        QVERIFY(c.teamName(id("T9")).isEmpty());
        QCOMPARE(db.runs(), 2);
        db.exec("update team set name = 'Acme 2'");
        QCOMPARE(c.teamName(id("T1")), QStringLiteral("Acme"));
        c.markTeamUpdated(id("T1"));
        QCOMPARE(c.teamName(id("T1")), QStringLiteral("Acme 2"));
    }

    void chanQueryStates()
    {
        SkDbFixture db;
        db.addChan(id("C0"), 0);
        SkCache c(db.readConn());

        QCOMPARE(c.chanQueryState(id("C9")), int(SkCache::Unqueried));
        QCOMPARE(db.runs(), 1);
        QCOMPARE(c.chanQueryState(id("C9")), int(SkCache::Unqueried));
        QCOMPARE(db.runs(), 1);

        // A type-0 row stores nothing: every call reads the type again.
        db.resetRuns();
        QCOMPARE(c.chanQueryState(id("C0")), int(SkCache::Unqueried));
        QCOMPARE(c.chanType(id("C0")), Sk::MaybeChanType(0));
        QVERIFY(!loadChan(c, id("C0")).found);
        QCOMPARE(db.runsOf("select type from channel"), 3);

        c.markChanQueryStateWaiting(id("C9"));
        QCOMPARE(c.chanQueryState(id("C9")), int(SkCache::Waiting));
        c.markChanQueryFailed(id("C9"));
        QCOMPARE(c.chanQueryState(id("C9")), int(SkCache::Failed));
        db.addNormalChan(id("C9"), "late");
        QCOMPARE(c.chanQueryState(id("C9")), int(SkCache::Failed));
        c.markChanUpdated(id("C9"));
        QCOMPARE(c.chanQueryState(id("C9")), int(SkCache::Updated));
        QCOMPARE(loadChan(c, id("C9")).name, QStringLiteral("#late"));
    }

    void chanTypes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<SkId>("directUser");
        QTest::addColumn<QVector<SkId>>("members");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<bool>("joined");
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("general");

        QTest::newRow("normal") << 1 << "#general" << SkId() << QVector<SkId>() << "hello" << true << false << true;
        QTest::newRow("direct") << 2 << "" << id("U2") << QVector<SkId>() << "" << false << true << false;
        QTest::newRow("multi") << 3 << "" << SkId() << QVector<SkId>{id("U1"), id("U2"), id("U3")} << "" << true << true
                               << false;
    }

    void chanTypes()
    {
        QFETCH(int, type);
        SkDbFixture db;
        // Every table holds a row for the channel; its type decides what is read.
        const SkId ch = id("C1");
        db.addNormalChan(ch, "general", false, false, true, QStringLiteral("hello"), id("U1"), tsAt(5));
        db.addDirectChan(ch, id("U2"), true);
        db.addJoined(ch);
        db.addMultiChan(ch, true);
        for (const char* u : {"U1", "U2", "U3"})
            db.addMember(ch, id(u));
        db.addChan(ch, type);

        SkCache c(db.readConn());
        const ChanView v = loadChan(c, ch);
        QVERIFY(v.found);
        QCOMPARE(int(v.type), type);
        QTEST(v.name, "name");
        QTEST(v.directUser, "directUser");
        QTEST(v.members, "members");
        QTEST(v.topicText, "topic");
        QTEST(v.isJoined, "joined");
        QTEST(v.isOpen, "open");
        QTEST(v.isGeneral, "general");
        QCOMPARE(v.members.capacity() >= 9, type == 3);

        db.resetRuns();
        QCOMPARE(loadChan(c, ch).name, v.name);
        QCOMPARE(db.runs(), 0);

        // Marked updated: the part reads run again, the type read does not.
        c.markChanUpdated(ch);
        loadChan(c, ch);
        QCOMPARE(db.runsOf("select type from channel"), 0);
        QVERIFY(db.runs() > 0);
    }

    void chanNameLength_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("name");
        QTest::newRow("254 bytes") << QByteArray(254, 'a')
                                   << QString(QLatin1Char('#') + QString(254, QLatin1Char('a')));
        QTest::newRow("255 bytes") << QByteArray(255, 'a') << QString();
        QTest::newRow("128 two-byte characters") << QString(128, QChar(0xe9)).toUtf8() << QString();
        QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9") << QStringLiteral("#caf\u00e9");
        // Control characters are left out; other invisible characters stay.
        QTest::newRow("line break and tab") << QByteArray("a\nb\tc") << QStringLiteral("#abc");
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << QStringLiteral("#ab");
        QTest::newRow("terminal escape") << QByteArray("\x1b[31mred\x7f") << QStringLiteral("#[31mred");
        QTest::newRow("C1 controls") << QByteArray("a\xc2\x85"
                                                   "b\xc2\x9c"
                                                   "c")
                                     << QStringLiteral("#abc");
        QTest::newRow("only controls") << QByteArray("\x01\x02") << QStringLiteral("#");
        QTest::newRow("joiner kept") << QByteArray("a\xe2\x80\x8d"
                                                   "b")
                                     << QStringLiteral("#a\u200db");
    }

    void chanNameLength()
    {
        QFETCH(QByteArray, stored);
        SkDbFixture db;
        db.addNormalChan(id("C1"), stored);
        SkCache c(db.readConn());
        QTEST(loadChan(c, id("C1")).name, "name");
    }

    void counts()
    {
        SkCache c{Sk::DbConnRef()};
        const SkId ch = id("C1");
        QCOMPARE(c.chanUserCount(ch), SkCache::NoCount);
        QVERIFY(!c.setChanUserCount(ch, SkCache::NoCount));
        QVERIFY(!c.modifyChanUserCount(ch, 1));
        QVERIFY(c.setChanUserCount(ch, 1));
        QVERIFY(!c.setChanUserCount(ch, 1));
        QVERIFY(c.modifyChanUserCount(ch, -5));
        QCOMPARE(c.chanUserCount(ch), 0u);
        QVERIFY(c.setChanUserCount(ch, 2147483647));
        QVERIFY(c.modifyChanUserCount(ch, 1));
        QCOMPARE(c.chanUserCount(ch), 2147483647u);
        QVERIFY(c.setChanUserCount(ch, SkCache::NoCount));
        QCOMPARE(c.chanUserCount(ch), SkCache::NoCount);
        QVERIFY(!c.modifyChanUserCount(ch, 1));
        QCOMPARE(c.chanPinCount(ch), int(SkCache::NoCount));

        QVERIFY(c.setChanPinCount(id("C2"), 0));
        QVERIFY(!c.setChanPinCount(id("C2"), 0));
        QCOMPARE(c.chanUserCount(id("C2")), SkCache::NoCount);
        QVERIFY(c.setChanPinCount(ch, 3)); // the record had no pin count
        QCOMPARE(c.chanPinCount(ch), 3);
    }

    void mutingAndRecentChans()
    {
        SkDbFixture db;
        for (const char* ch : {"C1", "C2", "C3"})
            db.addNormalChan(id(ch), ch);
        SkCache c(db.readConn());
        QVERIFY(!c.setMutedChans({}));
        QVERIFY(!mutedOf(c, id("C1")));
        QCOMPARE(c.recentChans(), QVector<SkId>{id("C1")});
        QVERIFY(!mutedOf(c, id("C2")));
        QVERIFY(!mutedOf(c, id("C3")));
        // Most recent now: C3, C2, C1. Muting touches no recency.
        db.resetRuns();
        QVERIFY(c.setMutedChans({id("C1"), id("C2")}));
        QVERIFY(mutedOf(c, id("C1")));
        QVERIFY(mutedOf(c, id("C2")));
        QVERIFY(!mutedOf(c, id("C3")));
        QCOMPARE(db.runs(), 0);
        QCOMPARE(c.hack_mutedChans(), (QVector<SkId>{id("C1"), id("C2")}));
        QVERIFY(c.chanIsMuted(id("C2")));

        // The list is rebuilt only when stale.
        QCOMPARE(c.recentChans(), QVector<SkId>{id("C1")});
        QVERIFY(c.setMutedChans({id("C1")}));
        c.markChanUpdated(id("C9"));
        QCOMPARE(c.recentChans(), (QVector<SkId>{id("C3"), id("C2"), id("C1")}));
        QVERIFY(mutedOf(c, id("C1")));
        QVERIFY(!mutedOf(c, id("C2")));

        QVERIFY(c.setMutedChans({}));
        for (const char* ch : {"C1", "C2", "C3"})
            QVERIFY(!mutedOf(c, id(ch)));
        QCOMPARE(db.runs(), 0);
    }

    void userStatesAndLoads()
    {
        SkDbFixture db;
        db.addUser(id("U1"), QStringLiteral("ada"), QStringLiteral("Dee"), QStringLiteral("Ada Real"), id("T1"), 0x108);
        SkCache c(db.readConn());

        QCOMPARE(c.userQueryState(id("U9")), int(SkCache::Unqueried));
        QCOMPARE(c.userQueryState(id("U9")), int(SkCache::Unqueried));
        QCOMPARE(c.userQueryState(id("U1")), int(SkCache::Updated));
        QCOMPARE(db.runs(), 2);
        c.markUserQueryStateWaiting(id("U9"));
        QCOMPARE(c.userQueryState(id("U9")), int(SkCache::Waiting));
        c.markUserQueryFailed(id("U9"));
        QCOMPARE(c.userQueryState(id("U9")), int(SkCache::Failed));
        c.markUserQueryStateUnqueried(id("U9"));
        QCOMPARE(c.userQueryState(id("U9")), int(SkCache::Failed)); // the failure stays
        c.clearUserQueryStates();
        db.resetRuns();
        QCOMPARE(c.userQueryState(id("U9")), int(SkCache::Unqueried));
        QCOMPARE(db.runs(), 1);

        QString display, real, emoji;
        SkId team;
        quint8 flags = 0;
        Sk::MaybePresType pres = 9;
        Sk::CacheLoad::User r;
        r.displayName = &display;
        r.realName = &real;
        r.statusEmoji = &emoji;
        r.team = &team;
        r.flags = &flags;
        r.pres = &pres;
        c.userLoad(id("U1"), r);
        QCOMPARE(display, QStringLiteral("Dee"));
        QCOMPARE(real, QStringLiteral("Ada Real"));
        QCOMPARE(emoji, QStringLiteral(":x:"));
        QCOMPARE(team, id("T1"));
        QCOMPARE(flags, quint8(8));
        QCOMPARE(pres, Sk::MaybePresType(0));

        // Presence lives in memory only.
        db.resetRuns();
        QVERIFY(!c.updateUserPres(id("U1"), 0));
        QVERIFY(c.updateUserPres(id("U1"), 1));
        QVERIFY(!c.updateUserPres(id("U1"), 1));
        QVERIFY(c.updateUserPres(id("U1"), 2));
        c.userLoad(id("U1"), r);
        QCOMPARE(pres, Sk::MaybePresType(2));
        QVERIFY(c.updateUserPres(id("U1"), 0));
        QCOMPARE(c.userPres(id("U1")), Sk::MaybePresType(0));
        QCOMPARE(db.runs(), 0);
    }

    void realNameFirstOnlyForLaterLoads()
    {
        SkDbFixture db;
        db.addUser(id("U1"), QStringLiteral("ada"), QStringLiteral("Dee"), QStringLiteral("Ada Real"));
        db.addUser(id("U2"), QStringLiteral("bob"), QString(), QString());
        SkCache c(db.readConn());
        QCOMPARE(autoNameOf(c, id("U1")), QStringLiteral("Dee"));
        QCOMPARE(autoNameOf(c, id("U2")), QStringLiteral("bob"));
        c.setTeamPrefersRealName(true);
        QVERIFY(c.teamPrefersRealName());
        db.resetRuns();
        QCOMPARE(autoNameOf(c, id("U1")), QStringLiteral("Dee"));
        QCOMPARE(db.runs(), 0);
        c.markUserUpdated(id("U1"), 1);
        QCOMPARE(autoNameOf(c, id("U1")), QStringLiteral("Ada Real"));
        QCOMPARE(db.runsOf("coalesce(nullif(real_name"), 1);
    }

    void recentUsersLeaveOutBotsAndNull()
    {
        SkDbFixture db;
        SkCache c(db.readConn());
        for (const char* u : {"U1", "B1", "U2", "W3"})
            autoNameOf(c, id(u));
        autoNameOf(c, SkId());
        QCOMPARE(c.recentUsers(), (QVector<SkId>{id("W3"), id("U2"), id("U1")}));
        autoNameOf(c, id("U1"));
        QCOMPARE(c.recentUsers(), (QVector<SkId>{id("W3"), id("U2"), id("U1")})); // not stale
        c.markUserUpdated(id("U9"), 0);
        QCOMPARE(c.recentUsers(), (QVector<SkId>{id("U1"), id("W3"), id("U2")}));
    }

    void msgJsonColumns_data()
    {
        QTest::addColumn<QByteArray>("attachments");
        QTest::addColumn<int>("attachCount");
        QTest::addColumn<int>("blockCount");
        const QByteArray divider = R"({"type":"divider","block_id":"b1"})";
        QTest::newRow("null") << QByteArray() << 0 << 0;
        QTest::newRow("one element") << QByteArray(R"([[{"text":"a"}]])") << 0 << 0;
        QTest::newRow("blocks only") << QByteArray("[[],[" + divider + "]]") << 0 << 1;
        QTest::newRow("first not an array") << QByteArray(R"([{},[]])") << 0 << 0;
        QTest::newRow("non-objects skipped")
            << QByteArray(R"([[{"text":"a"},5,{"text":"b"}],[)" + divider + R"(,"x",{"type":"nope"}]])") << 2 << 1;
        QTest::newRow("does not parse") << QByteArray("[[{") << 0 << 0;
    }

    void msgJsonColumns()
    {
        QFETCH(QByteArray, attachments);
        SkDbFixture db;
        const QByteArray files = R"([{"id":"F1","name":"a.txt"},3,{"name":"no id"}])";
        const QByteArray rxns = R"([{"name":"smile","users":["U1"],"count":1},{"name":"","users":[],"count":1},"x"])";
        db.addMsg(id("C1"), tsAt(10), id("U1"), QStringLiteral("hi"), files, attachments, rxns, tsAt(9), tsAt(11), 2);
        SkCache c(db.readConn());
        const MsgView v = loadMsg(c, id("C1"), tsAt(10));
        QCOMPARE(v.text, QStringLiteral("hi"));
        QCOMPARE(v.threadTs, tsAt(9));
        QCOMPARE(v.files.size(), 1);
        QCOMPARE(v.reactions.size(), 1);
        QTEST(v.attachments.size(), "attachCount");
        QTEST(v.blocks.size(), "blockCount");
        QCOMPARE(db.runs(), 1);
    }

    void msgPartsLoadSeparately()
    {
        SkDbFixture db;
        db.addMsg(id("C1"), tsAt(10), id("U1"), QStringLiteral("text"), "{", "not json", "[");
        SkCache c(db.readConn());

        QString text;
        Sk::CacheLoad::Msg textOnly;
        textOnly.text = &text;
        c.msgLoad(id("C1"), tsAt(10), textOnly);
        QCOMPARE(text, QStringLiteral("text"));
        c.msgLoad(id("C1"), tsAt(10), textOnly);
        QCOMPARE(db.runs(), 1);
        const MsgView v = loadMsg(c, id("C1"), tsAt(10)); // the rest was not loaded yet
        QCOMPARE(db.runs(), 2);
        QVERIFY(v.files.isEmpty() && v.attachments.isEmpty() && v.reactions.isEmpty());

        // No row: empty, and cached as such until marked.
        db.resetRuns();
        const MsgView none = loadMsg(c, id("C1"), tsAt(99));
        QVERIFY(none.text.isEmpty());
        QCOMPARE(none.threadTs, SkTs());
        loadMsg(c, id("C1"), tsAt(99));
        c.msgLoad(id("C2"), tsAt(1), Sk::CacheLoad::Msg()); // nothing wanted: one step
        c.msgLoad(id("C2"), tsAt(1), Sk::CacheLoad::Msg());
        QCOMPARE(db.runs(), 2);

        QCOMPARE(c.msgAuthor(id("C1"), tsAt(10)), id("U1"));
        QCOMPARE(c.msgAuthor(id("C1"), tsAt(99)), SkId());
    }

    void reloadReusesUnchangedItems()
    {
        SkDbFixture db;
        const QByteArray a1 = R"({"id":1,"text":"one"})", a2 = R"({"id":2,"text":"two"})";
        const QByteArray b1 = R"({"type":"divider","block_id":"b1"})";
        db.addMsg(id("C1"), tsAt(10), id("U1"), QStringLiteral("t"), QByteArray(),
            "[[" + a1 + "," + a2 + "],[" + b1 + "]]");
        SkCache c(db.readConn());
        const MsgView first = loadMsg(c, id("C1"), tsAt(10));
        QCOMPARE(first.attachments.size(), 2);
        QCOMPARE(first.blocks.size(), 1);

        c.markMsgUpdated(id("C1"), tsAt(10));
        db.resetRuns();
        const MsgView again = loadMsg(c, id("C1"), tsAt(10));
        QCOMPARE(db.runs(), 1);
        QVERIFY(again.attachments[0].sameRecord(first.attachments[0]));
        QVERIFY(again.attachments[1].sameRecord(first.attachments[1]));
        QVERIFY(again.blocks[0].sameRecord(first.blocks[0]));

        db.setMsgAttachments(id("C1"), tsAt(10), R"([[{"text":"two","id":2},{"id":3}],[]])");
        c.markMsgUpdated(id("C1"), tsAt(10));
        const MsgView changed = loadMsg(c, id("C1"), tsAt(10));
        QCOMPARE(changed.attachments.size(), 2);
        QVERIFY(changed.attachments[0].sameRecord(first.attachments[1])); // member order does not matter
        QCOMPARE(changed.attachments[1].text(), QString());
        QVERIFY(!changed.attachments[1].sameRecord(first.attachments[0]));
        QVERIFY(changed.blocks.isEmpty());
    }

    void reactionPatches()
    {
        SkDbFixture db;
        db.addMsg(id("C1"), tsAt(10), id("U1"), QStringLiteral("t"), QByteArray(), QByteArray(),
            R"([{"name":"one","users":["U1"],"count":1},{"name":"three","users":["U1","U2"],"count":3}])");
        SkCache c(db.readConn());
        const auto rxns = [&c] { return loadMsg(c, id("C1"), tsAt(10)).reactions; };

        c.msgRxnModify(id("C1"), tsAt(10), id("U5"), QStringLiteral("one"), true); // not cached yet
        QCOMPARE(rxns().at(0).count, 1);

        c.msgRxnModify(id("C1"), tsAt(10), id("U1"), QStringLiteral("one"), false);
        QCOMPARE(rxns().size(), 1);
        QCOMPARE(rxns().at(0).name, QStringLiteral("three"));

        c.msgRxnModify(id("C1"), tsAt(10), id("U7"), QStringLiteral("three"), false);
        QCOMPARE(rxns().at(0).count, 2);
        QCOMPARE(rxns().at(0).users, (QVector<SkId>{id("U1"), id("U2")}));
        c.msgRxnModify(id("C1"), tsAt(10), id("U1"), QStringLiteral("three"), true); // listed already
        QCOMPARE(rxns().at(0).count, 2);
        c.msgRxnModify(id("C1"), tsAt(10), id("U1"), QStringLiteral("missing"), false);
        QCOMPARE(rxns().size(), 1);

        for (int i = 0; i < 501; ++i)
            c.msgRxnModify(id("C1"), tsAt(10), SkId(quint64(1000 + 2 * i + 1)), QStringLiteral("many"), true);
        const Sk::EmojiRxn many = rxns().at(1);
        QCOMPARE(many.count, 501);
        QCOMPARE(many.users.size(), 500);

        db.resetRuns();
        rxns();
        QCOMPARE(db.runs(), 0);
        c.markMsgUpdated(id("C1"), tsAt(10));
        QCOMPARE(rxns().size(), 2); // the row again
    }

    void threads()
    {
        SkDbFixture db;
        db.addThread(id("C1"), tsAt(1), tsAt(5), true);
        db.addThread(id("C2"), tsAt(2), tsAt(6), false);
        SkCache c(db.readConn());
        QCOMPARE(c.threadInfoLatestReply(id("C1"), tsAt(1)), tsAt(5));
        QCOMPARE(c.threadInfoLatestReply(id("C1"), tsAt(9)), SkTs());
        bool exists = true, subscribed = true;
        c.threadInfoIsSubscribed(id("C2"), tsAt(2), &exists, &subscribed);
        QVERIFY(exists && !subscribed);
        c.threadInfoIsSubscribed(id("C2"), tsAt(9), &exists, &subscribed);
        QVERIFY(!exists && !subscribed);

        QCOMPARE(c.subscrThreads(), (QVector<Sk::HistKey>{Sk::HistKey{id("C1"), tsAt(1)}}));
        db.exec("update thread_info set subscribed = 1");
        db.resetRuns();
        QCOMPARE(c.subscrThreads().size(), 1);
        QCOMPARE(db.runs(), 0);
        c.markSubscrThreadsDirty();
        QCOMPARE(c.subscrThreads().size(), 2);
    }

    void customEmoji()
    {
        SkDbFixture db;
        db.addCustomEmoji(QStringLiteral("a_b"), QString(), "https://e/1");
        db.addCustomEmoji(QStringLiteral("a-b"), QString(), "https://e/2");
        db.addCustomEmoji(QStringLiteral("grin"), QStringLiteral("smile"), QByteArray());
        {
            SkCache c(db.readConn());
            const QVector<Sk::CustEmoji> all = c.customEmojis();
            QCOMPARE(all.size(), 3);
            QCOMPARE(all[0].name(), QStringLiteral("a_b"));
            QCOMPARE(all[2].name(), QStringLiteral("grin"));
            QCOMPARE(all[2].finalAlias(), QStringLiteral("smile"));
            QVERIFY(all[2].unicodeText().isEmpty()); // no standard emoji known
        }

        SkSessionHooks::setColonEmojiFns(&fakeRepair, nullptr);
        SkCache c(db.readConn());
        const Sk::CustEmoji grin = emojiOf(c, "grin");
        SkSessionHooks::setColonEmojiFns(nullptr, nullptr);
        QCOMPARE(g_repairedName, QStringLiteral("smile"));
        QCOMPARE(grin.unicodeText(), QStringLiteral("\U0001F604"));

        QCOMPARE(emojiOf(c, "a-b").imageUrl(), QByteArray("https://e/2"));
        QCOMPARE(emojiOf(c, "a_b").imageUrl(), QByteArray("https://e/1"));
        const QString text = QStringLiteral("x:a-b:y");
        QCOMPARE(c.customEmoji(text.constData() + 2, 3).name(), QStringLiteral("a-b"));
        QVERIFY(!emojiOf(c, "a"));
        QCOMPARE(SkCache::custEmojiNameHash(nullptr, 0), quint64(0));

        c.clearCustomEmojis();
        db.resetRuns();
        QVERIFY(emojiOf(c, "grin"));
        QVERIFY(emojiOf(c, "a_b"));
        QCOMPARE(db.runs(), 1);
    }
};

MOX_TEST_GUILESS_MAIN(TestSkCache)

} // namespace
} // namespace tst_sk_cache

#include "tst_sk_cache.moc"

// The session database writer against a real session file: what counts as a
// change for channels, users, deletions, threads and messages; the reaction
// merge; nested transactions seen from another thread; the fatal unbalanced end.
#include "slack/session/SkSchema.h"
#include "slack/session/SkWkDb.h"

#include "support/SqlRows.h"

#include "support/TestMain.h"
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace tst_sk_wkdb {
namespace {

// Cases that need a database build their own Fixture, call the writer and read the tables back
// with plain SQL on the same connection, so the returned value and the stored rows are checked
// together. The merge of reaction texts is also run on its own, with no database, by its two ways
// side by side. One case must bring its process down, so this program starts itself again with the
// variable set to a directory; main sees it there and runs childMain in place of the cases.
const char kChildVar[] = "SK_WKDB_TEST_CHILD";

SkId id(const char* text)
{
    return SkId::literal(text);
}
SkTs ts(unsigned s)
{
    return SkTs::fromSecsSinceEpoch(s, 0);
}
// The length comes from strlen, so a text with a zero byte inside would be cut there. The callers
// pass string literals, which live as long as the program, so the result stays valid even if it
// keeps just the pointer.
SkJs::Str str(const char* s)
{
    return SkJs::Str(s, strlen(s));
}

// A result of one row has no newline in it. As the expected texts below show, columns are split by
// '|' and an SQL null is spelled NULL.
QString query(sqlite3* db, const char* sql)
{
    return sqlRows(db, sql, QLatin1Char('\n'));
}

// A fresh session file with the writer on it.
struct Fixture {
    // Declared first so that it is destroyed last: members go in reverse order, so the writer, the
    // connection and the file reference are gone before the directory is removed.
    QTemporaryDir dir;
    Sk::DbFileRef file;
    Sk::DbConnRef conn;
    SkImpl::WkDb db;

    // In `base` when given (a child process that never cleans up).
    explicit Fixture(const QString& base = QString())
    {
        // A directory given in base belongs to the parent's QTemporaryDir, which removes the
        // session file even after a child that died without running its destructors.
        const QString path = base.isEmpty() ? dir.filePath("w.moxdb") : base + QStringLiteral("/w.moxdb");
        file = Sk::initDbFileWithSchema(path, Sk::slackSchema);
        conn = Sk::DbConnRef(file, Sk::DbMode::ReadWrite);
        db.setDbConn(conn);
    }
    QString q(const char* sql) const { return query(conn.conn(), sql); }
    // SQLite counts the rows inserted, updated or deleted since the connection was opened, and an
    // update that stores equal values counts too. Cases therefore compare two readings: an equal
    // count means that no row was written at all.
    int changes() const { return sqlite3_total_changes(conn.conn()); }

    // Files and reactions stay unset, so their columns become NULL. Flags of 1 make a message that
    // tryDeleteEphemMsg agrees to remove; with the default 0 it refuses.
    void message(SkId chan, SkTs t, SkId user, SkTs thread = SkTs(), quint8 flags = 0)
    {
        SkImpl::Db::WriteChanMsg m;
        m.channel_id = chan;
        m.ts = t;
        m.thread_ts = thread;
        m.user_id = user;
        m.content = str("hi");
        m.listed_in_channel = true;
        m.flags = flags;
        db.writeChanMsg(m);
    }
};

// The starting object for the channel cases. It has a topic so that an update to the same topic
// can be shown to write nothing, while is_general and the privacy keep their defaults until a case
// turns them on.
SkImpl::Db::NormalChan chan(const char* name)
{
    SkImpl::Db::NormalChan c;
    c.name = str(name);
    c.topic_text = str("topic");
    c.topic_user_id = id("U1");
    c.topic_timestamp = 1700000000;
    return c;
}

// Builds one entry in the exact bytes the merge writes: rxns("x", 2, 2) gives
// {"name":"x","users":["U1","U2"],"count":2}. Users and count are separate arguments because the
// list stops growing at 100 users while the count goes on.
QByteArray rxns(const QByteArray& name, int users, int count)
{
    QByteArray list;
    for (int i = 1; i <= users; ++i)
        list += (i > 1 ? ",\"U" : "\"U") + QByteArray::number(i) + '"';
    return "{\"name\":\"" + name + "\",\"users\":[" + list + "],\"count\":" + QByteArray::number(count) + '}';
}

// Stored texts that are not quite in the written form, or not valid at all.
QList<QByteArray> oddReactionTexts()
{
    // Among them are swapped keys, spaces between tokens, an escaped letter in a name, doubled
    // users and counts written as 1.0, -0 or 01. The counts 2147483647 and 2147483648 lie on both
    // sides of the largest signed 32-bit number, so one more user takes the first out of that
    // range.
    return {"[]", "[ ]", "{}", "[1]", "nonsense", "[{\"name\":\"x\\u0041\",\"users\":[\"U1\"],\"count\":1}]",
        R"([{"name":"x","users":["U1","U1"],"count":2}])",
        R"([{"name":"x","users":[],"count":0},{"name":"y","users":["U2"],"count":-3}])",
        R"([{"users":["U1"],"name":"x","count":1}])", R"([{"name":"x","users":["U1"],"count":1.0}])",
        R"([{"name":"x","users":["U1"],"count":-0}])", R"([{"name":"x","users":["U1"],"count":2147483647}])",
        R"([{"name":"x","users":["U1"],"count":2147483648}])",
        R"([{"name":"x","users":["u1","U123456789012345","UABCDEFGHIJK","U2"],"count":4}])",
        R"([{"name":"x","users":["U1"],"count":1}, {"name":"y","users":["U2"],"count":1}])",
        R"([{"name":"x/","users":["U1"],"count":1}])", R"([{"name":"x","users":["U1"],"count":1,"extra":1}])",
        R"([{"name":"x","users":["U1"],"count":01}])"};
}

int childMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Fixture f(qEnvironmentVariable(kChildVar));
    f.db.beginTx();
    f.db.endTx();
    f.db.endTx(); // one too many
    // Reached just when the extra endTx returns. The process then ends normally, and the parent's
    // check for CrashExit fails.
    return 0;
}

// Qt Test calls a slot once for each row of the slot with the same name and _data at its end, so a
// Fixture made inside the slot is fresh for each row.
class TestSkWkDb : public QObject {
    Q_OBJECT
private slots:
    // The returned bool tells whether something was written. The same object is written twice and
    // then again with one field changed, so the third result can only come from that field.
    void normalChannelWritesOnlyChanges()
    {
        Fixture f;
        SkImpl::Db::NormalChan c = chan("general");
        QVERIFY(f.db.writeNormalChannel(id("C1"), c));
        QVERIFY(!f.db.writeNormalChannel(id("C1"), c));
        c.is_general = true;
        QVERIFY(f.db.writeNormalChannel(id("C1"), c));
        QCOMPARE(f.q("select c.type, n.name, n.is_general from channel c join channel_normal n using (id)"),
            QStringLiteral("1|general|1"));

        // A rename, then the object from before it: the name goes back.
        QVERIFY(f.db.renameNormalChannel(id("C1"), str("renamed")));
        QVERIFY(!f.db.renameNormalChannel(id("C1"), str("renamed")));
        QCOMPARE(f.q("select name from channel_normal"), QStringLiteral("renamed"));
        // c still equals the last full write but no longer the stored row. A change check that
        // looked at the last full write instead of the renamed row would skip this one, and the
        // name would stay "renamed".
        QVERIFY(f.db.writeNormalChannel(id("C1"), c));
        QCOMPARE(f.q("select name from channel_normal"), QStringLiteral("general"));

        // Topic and privacy: unchanged values write nothing.
        Sk::MaybeChanType changed = 0;
        QVERIFY(!f.db.updateNormalChannelTopic(id("C1"), str("topic"), changed));
        QCOMPARE(int(changed), 0);
        QVERIFY(f.db.updateNormalChannelTopic(id("C1"), str("new topic"), changed));
        // The channel's type comes back along with the change: the refused update above left the
        // variable at 0, and this one sets it to 1, a normal channel.
        QCOMPARE(int(changed), 1);
        QVERIFY(!f.db.tryUpdateNormalChannelIsPrivate(id("C1"), false));
        QVERIFY(f.db.tryUpdateNormalChannelIsPrivate(id("C1"), true));
        // C9 was never stored. An update does not create the channel, it returns false.
        QVERIFY(!f.db.updateNormalChannelTopic(id("C9"), str("x"), changed));

        // The stored hash is the hash of the stored row.
        SkImpl::Db::NormalChan loaded;
        quint64 h = 0;
        QVector<QByteArray> buffers;
        QVERIFY(f.db.loadNormalChannel(id("C1"), loaded, h, buffers));
        QCOMPARE(QByteArray(loaded.topic_text.data(), int(loaded.topic_text.size())), QByteArray("new topic"));
        // The row now differs from the last full write in both topic and privacy, so this holds
        // only if the partial updates renew the hash as well. A stale hash would make a later full
        // write misjudge what has changed.
        QCOMPARE(h, SkImpl::hashNormalChannelData(id("C1"), loaded));
    }

    void usersAreWrittenOnlyWhenNewer_data()
    {
        // The stored user carries 100, so 99, 100 and 101 lie below, at and above it. An equal
        // number is not newer and must leave the old name.
        QTest::addColumn<int>("updated");
        QTest::addColumn<bool>("written");
        QTest::newRow("same") << 100 << false;
        QTest::newRow("older") << 99 << false;
        QTest::newRow("newer") << 101 << true;
    }
    void usersAreWrittenOnlyWhenNewer()
    {
        QFETCH(int, updated);
        QFETCH(bool, written);
        Fixture f;
        const SkJs::Str e;
        QVERIFY(f.db.tryWriteUser(id("U1"), 100, id("T1"), str("old"), e, e, e, e, e, Sk::UserFlags::Admin));
        QCOMPARE(f.db.tryWriteUser(id("U1"), updated, id("T1"), str("new"), e, e, e, e, e, Sk::UserFlags::None),
            written);
        QCOMPARE(f.q("select name from user"), written ? QStringLiteral("new") : QStringLiteral("old"));
        // A bot user shares its id with a bot row, only when written.
        QVERIFY(f.db.tryWriteWeirdBotUser(id("B1"), 5, id("T1"), id("A1"), e, str("bot")));
        // The same number 5 again, now with app A2: the call is refused for the user and the bot
        // row alike, which the next query shows by finding A1 still there.
        QVERIFY(!f.db.tryWriteWeirdBotUser(id("B1"), 5, id("T1"), id("A2"), e, str("bot")));
        // The app id is compared inside the SQL, so the column reads 1 instead of a long number.
        // U1 has no bot row and drops out of the join, which leaves the single row for B1.
        QCOMPARE(f.q("select u.flags, b.app_id = " + QByteArray::number(qint64(id("A1").value()))
                     + " from user u join bot b using (id)"),
            QStringLiteral("1|1"));
    }

    void deletingChannels()
    {
        Fixture f;
        QVERIFY(f.db.writeNormalChannel(id("C1"), chan("gone")));
        QVERIFY(f.db.tryAddJoinedChannel(id("C1")));
        QVERIFY(!f.db.tryAddJoinedChannel(id("C1")));
        QVERIFY(f.db.writeDirectChannel(id("D1"), id("U2"), true));
        QVERIFY(f.db.tryAddJoinedChannel(id("D1")));

        // Deleting keeps the channel's row with its name and marks it as deleted, but takes it out
        // of joined_channel. The one row left there is D1's. A second delete finds the mark and
        // returns false.
        QVERIFY(f.db.tryDeleteNormChannel(id("C1")));
        QCOMPARE(f.q("select count(*) from joined_channel"), QStringLiteral("1"));
        QCOMPARE(f.q("select name, is_deleted from channel_normal"), QStringLiteral("gone|1"));
        QVERIFY(!f.db.tryDeleteNormChannel(id("C1")));
        // D1 is a direct channel and C404 is unknown. For both the count must stand still as well,
        // which proves that D1 did not lose its joined row before the refusal.
        const int before = f.changes();
        QVERIFY(!f.db.tryDeleteNormChannel(id("D1")));
        QVERIFY(!f.db.tryDeleteNormChannel(id("C404")));
        QCOMPARE(f.changes(), before);

        QVERIFY(f.db.trySetChanOpen(id("D1"), false));
        QVERIFY(!f.db.trySetChanOpen(id("C1"), false));
        QCOMPARE(f.q("select is_open from channel_direct"), QStringLiteral("0"));
    }

    void threadsAndMessages()
    {
        Fixture f;
        // The result has three values: 0 when the thread is not stored, and then no row is made; 1
        // when it already has that state; 2 when the state was changed.
        QCOMPARE(f.db.updateThreadSubscribed(id("C1"), ts(10), true), 0);
        QCOMPARE(f.q("select count(*) from thread_info"), QStringLiteral("0"));
        QVERIFY(f.db.writeThreadInfo(id("C1"), ts(10), id("U1"), 3, ts(13), false));
        QVERIFY(!f.db.writeThreadInfo(id("C1"), ts(10), id("U1"), 3, ts(13), false));
        QCOMPARE(f.db.updateThreadSubscribed(id("C1"), ts(10), false), 1);
        QCOMPARE(f.db.updateThreadSubscribed(id("C1"), ts(10), true), 2);
        // Starts as false so that the true checked below must have come from the call.
        bool subscribed = false;
        QVERIFY(f.db.tryGetThreadIsSubscribed(id("C1"), ts(10), &subscribed));
        QVERIFY(subscribed);

        for (int i = 0; i < 3; ++i)
            f.message(id("C1"), ts(11), id("U2"), ts(10));
        f.message(id("C1"), ts(10), id("U1"), ts(10));
        // Storing the same reply three times gives U2 one row, and U1 brings the second. Equal
        // numbers of rows and of distinct users show that nobody is counted twice.
        QCOMPARE(f.q("select count(*), count(distinct user_id) from thread_reply_user"), QStringLiteral("2|2"));

        // Only an ephemeral message is removed on request.
        f.message(id("C1"), ts(20), id("U3"));
        SkId author;
        SkTs thread;
        QVERIFY(!f.db.tryDeleteEphemMsg(id("C1"), ts(20), &author, &thread));
        QVERIFY(f.db.chanMsgExists(id("C1"), ts(20)));
        f.message(id("C1"), ts(21), id("U3"), ts(10), 1);
        QVERIFY(f.db.tryDeleteEphemMsg(id("C1"), ts(21), &author, &thread));
        // Author and thread are handed back by the delete itself, since the row that held them is
        // gone afterwards.
        QCOMPARE(author, id("U3"));
        QCOMPARE(thread, ts(10));
        QVERIFY(!f.db.chanMsgExists(id("C1"), ts(21)));

        // JSON columns: a null view is NULL, content never is.
        QCOMPARE(f.q("select content, files, reactions from message where ts = "
                     + QByteArray::number(qint64(ts(20).value()))),
            QStringLiteral("hi|NULL|NULL"));
    }

    void reactionMerge_data()
    {
        QTest::addColumn<QByteArray>("stored"); // "NULL" for no reactions
        QTest::addColumn<QByteArray>("ops");    // +name:user or -name:user, space separated
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("writes");

        const QByteArray x1 = rxns("x", 1, 1);
        QTest::newRow("add to none") << QByteArray("NULL") << QByteArray("+x:U1") << "[" + x1 + "]" << 1;
        QTest::newRow("same user twice") << QByteArray("NULL") << QByteArray("+x:U1 +x:U1") << "[" + x1 + "]" << 1;
        // The user list is full at 100, so U101 is not added to it, but the count still rises to
        // 101.
        QTest::newRow("101st user") << "[" + rxns("x", 100, 100) + "]" << QByteArray("+x:U101")
                                    << "[" + rxns("x", 100, 101) + "]" << 1;
        QTest::newRow("new emoji appended")
            << "[" + x1 + "]" << QByteArray("+y:U1") << "[" + x1 + "," + rxns("y", 1, 1) + "]" << 1;
        QTest::newRow("remove one of two") << "[" + rxns("x", 2, 2) + "]" << QByteArray("-x:U1")
                                           << QByteArray("[{\"name\":\"x\",\"users\":[\"U2\"],\"count\":1}]") << 1;
        QTest::newRow("remove at count 1")
            << "[" + x1 + "," + rxns("y", 1, 1) + "]" << QByteArray("-x:U1") << "[" + rxns("y", 1, 1) + "]" << 1;
        // With its last entry gone the column becomes NULL, not an empty array.
        QTest::newRow("remove the last") << "[" + x1 + "]" << QByteArray("-x:U1") << QByteArray("NULL") << 1;
        QTest::newRow("remove unknown emoji") << "[" + x1 + "]" << QByteArray("-z:U1") << "[" + x1 + "]" << 0;
        QTest::newRow("remove from none") << QByteArray("NULL") << QByteArray("-x:U1") << QByteArray("NULL") << 0;
        // The entry for "a" has no count and is left out when the text is rewritten, so the result
        // begins with x.
        QTest::newRow("no count dropped") << "[{\"name\":\"a\",\"users\":[\"U1\"]}," + x1 + "]" << QByteArray("+x:U2")
                                          << "[" + rxns("x", 2, 2) + "]" << 1;
        // The number 7 and "bad id" are dropped from the list. The count goes on from the stored 3
        // to 4 and is not worked out anew from the two users left.
        QTest::newRow("bad users dropped")
            << QByteArray("[{\"name\":\"x\",\"users\":[\"U1\",7,\"bad id\"],\"count\":3}]") << QByteArray("+x:U2")
            << QByteArray("[{\"name\":\"x\",\"users\":[\"U1\",\"U2\"],\"count\":4}]") << 1;
        QTest::newRow("not an array") << QByteArray("{\"name\":\"x\"}") << QByteArray("+x:U1")
                                      << QByteArray("{\"name\":\"x\"}") << 0;
    }
    void reactionMerge()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, ops);
        QFETCH(QByteArray, expected);
        QFETCH(int, writes);
        Fixture f;
        SkImpl::Db::WriteChanMsg m;
        m.channel_id = id("C1");
        m.ts = ts(5);
        m.user_id = id("U1");
        if (stored != "NULL")
            m.reactions = SkJs::Str(stored.constData(), size_t(stored.size()));
        f.db.writeChanMsg(m);
        // Read after the message is stored, so the difference counts the writes of the reaction
        // changes alone.
        const int before = f.changes();
        for (const QByteArray& op : ops.split(' ')) {
            // For "+x:U1" the first character is the sign, and the rest splits into the name x and
            // the user U1.
            const QList<QByteArray> parts = op.mid(1).split(':');
            const QByteArray name = parts[0];
            f.db.modifyMsgEmojiRxns(id("C1"), ts(5), SkId::pack(parts[1].constData(), size_t(parts[1].size())),
                SkJs::Str(name.constData(), size_t(name.size())), op[0] == '+');
        }
        const QByteArray now = f.db.getExistingEmojiRxns(id("C1"), ts(5));
        QCOMPARE(now.isNull() ? QByteArray("NULL") : now, expected);
        QCOMPARE(f.changes() - before, writes);
        // An unknown message is left alone.
        f.db.modifyMsgEmojiRxns(id("C1"), ts(6), id("U1"), str("x"), true);
        QVERIFY(f.db.getExistingEmojiRxns(id("C1"), ts(6)).isNull());
    }

    // Text in the written form is spliced; the bytes must be those of a
    // parse and rewrite, for every text and change.
    void spliceEqualsRewrite()
    {
        // The walk below draws from the first four names, one of which has a backslash and a quote
        // in it. The empty name and "z" join in the comparison, where "z" occurs in none of the
        // texts.
        const QList<QByteArray> names{"x", "y", "+1", "a\\\"b", "", "z"};
        const QList<SkId> users{id("U1"), id("U2"), id("W0123456789ABC"), id("U3"), SkId()};
        QList<QByteArray> texts = oddReactionTexts();
        // Texts the merge itself wrote, from a pseudo-random walk.
        QRandomGenerator gen(7);
        QByteArray walk;
        for (int i = 0; i < 100; ++i) {
            const QByteArray n = names[int(gen.bounded(4))];
            // The last argument is false, so the walk's texts come from the parse and rewrite. Two
            // draws in three add a user, which lets the text grow while removals still occur.
            const auto r = SkImpl::mergeEmojiRxns(walk, users[int(gen.bounded(users.size()))],
                SkJs::Str(n.constData(), size_t(n.size())), gen.bounded(3) != 0, false);
            if (r.write)
                walk = r.text;
            if (!walk.isNull())
                texts << walk;
        }
        texts << "[" + rxns("x", 100, 100) + "," + rxns("y", 3, 3) + "]";
        int spliced = 0;
        for (const QByteArray& text : qAsConst(texts)) {
            for (const QByteArray& n : names) {
                for (SkId u : users) {
                    for (bool add : {true, false}) {
                        const SkJs::Str name(n.constData(), size_t(n.size()));
                        const auto fast = SkImpl::mergeEmojiRxns(text, u, name, add, true);
                        const auto slow = SkImpl::mergeEmojiRxns(text, u, name, add, false);
                        const QByteArray what = text + " " + n + " " + u.toUtf8() + (add ? " +" : " -");
                        QVERIFY2(fast.write == slow.write, what.constData());
                        // Two QByteArrays compare equal when one is null and the other empty, so
                        // nullness is checked on its own: a null text means no reactions.
                        QVERIFY2(fast.text == slow.text && fast.text.isNull() == slow.text.isNull(), what.constData());
                        spliced += fast.write && !text.contains(' ');
                    }
                }
            }
        }
        // Shows that the two ways were compared on many real changes, and not just on calls where
        // both had nothing to write.
        QVERIFY(spliced > 300);
        // The id check of the splice accepts what the id packer accepts.
        for (const char* t : {"U", "U1", "U12345678901234", "U123456789012345", "UABCDEFGHIJ", "UABCDEFGHIJK", "Ua",
                 "u1", "1", "U1A2B3C4D5"}) {
            // The rewrite leaves out an id that the packer refuses. If the splice kept such an id,
            // or refused one the packer takes, the two texts would differ once U9 is added.
            const QByteArray text = QByteArray("[{\"name\":\"x\",\"users\":[\"") + t + "\"],\"count\":1}]";
            const auto fast = SkImpl::mergeEmojiRxns(text, id("U9"), str("x"), true, true);
            const auto slow = SkImpl::mergeEmojiRxns(text, id("U9"), str("x"), true, false);
            QVERIFY2(fast.text == slow.text, t);
        }
    }

    void nestedTransactionsCommitAtTheOuterEnd()
    {
        Fixture f;
        const QString path = QString::fromUtf8(f.file.filePath());
        auto countFromAnotherThread = [&] {
            QString seen;
            QThread* t = QThread::create([&] {
                Sk::DbConnRef reader(f.file, Sk::DbMode::ReadOnly);
                seen = query(reader.conn(),
                    "select (select count(*) from team), (select count(*) from channel_normal)");
            });
            t->start();
            // The thread writes to locals of this function by reference, so it must have ended
            // before seen is returned.
            t->wait();
            delete t;
            return seen;
        };
        f.db.beginTx();
        f.db.tryWriteTeam(id("T1"), str("Team"), str("https://icon"), false);
        QVERIFY(f.db.writeNormalChannel(id("C1"), chan("c"))); // its own end joins ours
        // writeNormalChannel has opened and closed its own level by now. The depth is back at 1,
        // not 0, so nothing is committed yet and the other thread still counts 0 and 0.
        QCOMPARE(f.db.txDepth(), 1u);
        QCOMPARE(countFromAnotherThread(), QStringLiteral("0|0"));
        f.db.endTx();
        QCOMPARE(countFromAnotherThread(), QStringLiteral("1|1"));
        QVERIFY(!path.isEmpty());
    }

    void unbalancedEndEndsTheProcess()
    {
        QTemporaryDir dir;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildVar, dir.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        // A process that ends by itself gives NormalExit whatever its exit code. The message
        // checked next tells the intended end from some other crash.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(child.readAllStandardError().contains("Database transaction logic error"));
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    // Must come before the application object is made, because childMain makes its own and a
    // process may have just one. Without this check the child would run the cases and start a
    // further child in turn.
    if (qEnvironmentVariableIsSet(kChildVar))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestSkWkDb t;
    return QTest::qExec(&t, argc, argv);
}

} // namespace
} // namespace tst_sk_wkdb

#include "tst_sk_wkdb.moc"

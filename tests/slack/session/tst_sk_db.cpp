// Session database handles and schema: files created exclusively and deleted
// with their side files by the last reference, connections that keep their
// file alive, persistent files by version, and the schema column by column.
#include "slack/session/SkDb.h"
#include "slack/session/SkSchema.h"

#include "support/SqlRows.h"

#include "support/TestMain.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace tst_sk_db {
namespace {

// Gives one line per row with '|' between columns and NULL for a null value, a form the schema
// test splits again.
QString rows(sqlite3* db, const QByteArray& sql)
{
    return sqlRows(db, sql.constData(), QLatin1Char('\n'));
}

const char kTinySchema[] = "create table t(a int);";

// The tests share one object and so one temporary directory; they stay apart by using different
// file names.
class TestSkDb : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_elsewhere.isValid());
        QDir::setCurrent(m_elsewhere.path()); // paths must not lean on the working directory
    }

    void schemaMatchesColumnByColumn()
    {
        const QString path = m_dir.filePath("schema.moxdb");
        Sk::DbFileRef file = Sk::initDbFileWithSchema(path, Sk::slackSchema);
        QVERIFY(!file.isNull());
        Sk::DbConnRef conn(file, Sk::DbMode::ReadWrite);
        QVERIFY(conn.conn());

        // table: column name, declared type, not null, default, primary-key position
        const QString expected = QStringLiteral(
            "team:id integer 1 NULL 1,name text 1 NULL 0,icon_url text 1 NULL 0,icon_is_default bool 1 NULL 0\n"
            "channel:id integer 1 NULL 1,type int 1 NULL 0\n"
            "channel_normal:id integer 1 NULL 1,name text 1 NULL 0,topic_text text 1 NULL 0,"
            "topic_user_id int 1 NULL 0,topic_timestamp int 1 NULL 0,is_private bool 1 NULL 0,"
            "is_archived bool 1 NULL 0,is_deleted bool 1 NULL 0,is_shared bool 1 NULL 0,"
            "is_general bool 1 NULL 0,hash_sum int 1 NULL 0\n"
            "channel_direct:id integer 1 NULL 1,user_id int 1 NULL 0,is_open bool 1 NULL 0\n"
            "channel_multi:id integer 1 NULL 1,is_open bool 1 NULL 0\n"
            "joined_channel:id integer 1 NULL 1\n"
            "member:channel_id int 1 NULL 1,user_id int 1 NULL 2\n"
            "user:id integer 1 NULL 1,updated int 1 NULL 0,team_id integer 1 NULL 0,name text 1 NULL 0,"
            "display_name text 1 NULL 0,real_name text 1 NULL 0,avatar_hash text 1 NULL 0,"
            "status_text text 1 NULL 0,status_emoji text 1 NULL 0,flags int 1 NULL 0\n"
            "bot:id integer 1 NULL 1,app_id int 1 NULL 0\n"
            "proxy_bot_user:user_id int 1 NULL 1,bot_id int 1 NULL 2\n"
            "app:id integer 1 NULL 1,name text 1 NULL 0\n"
            "message:channel_id int 1 NULL 1,ts int 1 NULL 2,thread_ts int 1 NULL 0,user_id int 1 NULL 0,"
            "listed_in_channel int 1 NULL 0,content text 1 NULL 0,edited_user_id int 1 NULL 0,"
            "edited_ts int 1 NULL 0,subtype_tag int 1 NULL 0,flags int 1 NULL 0,files text 0 NULL 0,"
            "attachments text 0 NULL 0,reactions text 0 NULL 0,extra text 0 NULL 0\n"
            "thread_info:channel_id int 1 NULL 1,ts int 1 NULL 2,user_id int 1 NULL 0,reply_count int 1 NULL 0,"
            "latest_reply_ts int 1 NULL 0,subscribed bool 1 NULL 0,hash_sum int 1 NULL 0\n"
            "thread_reply_user:channel_id int 1 NULL 1,thread_ts int 1 NULL 2,user_id int 1 NULL 3\n"
            "custom_emoji:name text 1 NULL 1,alias_first text 1 NULL 0,alias_end text 1 NULL 0,url text 1 NULL 0\n"
            "deleted_message:channel_id int 1 NULL 1,ts int 1 NULL 2");

        // Row order in sqlite_master is creation order here, so the expected list follows the
        // order of the create statements; moving a table in the schema changes the result.
        const QStringList tables = rows(conn.conn(),
            "select name from sqlite_master where type = 'table' order by rowid")
                                       .split(QLatin1Char('\n'));
        QStringList actual;
        for (const QString& t : tables) {
            QStringList cols;
            const QString info = rows(conn.conn(), "pragma table_info(" + t.toUtf8() + ")");
            for (const QString& line : info.split(QLatin1Char('\n'))) {
                const QStringList f = line.split(QLatin1Char('|')); // cid|name|type|notnull|dflt|pk
                // The row 0|id|integer|1|NULL|1 becomes "id integer 1 NULL 1". The last number is
                // 0 outside the primary key and otherwise the 1-based place in it, so message has
                // channel_id 1 and ts 2. Lower-casing makes the letter case of the type
                // irrelevant; the cid is dropped, as the order of rows already fixes the column
                // order.
                cols << QStringLiteral("%1 %2 %3 %4 %5").arg(f[1], f[2].toLower(), f[3], f[4], f[5]);
            }
            actual << t + QLatin1Char(':') + cols.join(QLatin1Char(','));
        }
        QCOMPARE(actual.join(QLatin1Char('\n')), expected);

        // The three created indexes: table, name, unique, partial, columns with order, condition.
        QStringList idx;
        for (const QString& t : tables) {
            const QString list = rows(conn.conn(), "pragma index_list(" + t.toUtf8() + ")");
            // If a table without indexes gives an empty text, a split without SkipEmptyParts would
            // yield one empty line, and f[3] would be out of range.
            for (const QString& line : list.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const QStringList f = line.split(QLatin1Char('|')); // seq|name|unique|origin|partial
                // Origin c marks an index made by create index. SQLite also lists the ones it
                // builds itself for primary keys, which are left out here.
                if (f[3] != QLatin1String("c"))
                    continue;
                QStringList cols;
                const QString xinfo = rows(conn.conn(), "pragma index_xinfo(" + f[1].toUtf8() + ")");
                for (const QString& c : xinfo.split(QLatin1Char('\n'))) {
                    const QStringList g = c.split(QLatin1Char('|')); // seqno|cid|name|desc|coll|key
                    // index_xinfo also lists the columns SQLite adds to locate the row, with key
                    // 0; just the declared key columns are kept.
                    if (g[5] == QLatin1String("1"))
                        cols << g[2] + (g[3] == QLatin1String("1") ? QStringLiteral(" desc") : QString());
                }
                const QString sql = rows(conn.conn(),
                    "select sql from sqlite_master where name = '" + f[1].toUtf8() + "'");
                const int where = sql.indexOf(QLatin1String(" where "));
                idx << QStringLiteral("%1 %2 u%3 p%4 (%5)%6")
                           .arg(t, f[1], f[2], f[4], cols.join(QLatin1Char(',')),
                               where < 0 ? QString() : sql.mid(where).simplified().prepend(QLatin1Char(' ')));
            }
        }
        // Sorting frees the comparison from the order in which index_list reports.
        idx.sort();
        QCOMPARE(idx.join(QLatin1Char('\n')),
            QStringLiteral(
                "channel_normal channel_normal_not_archived_not_deleted_idx u1 p1 (name,id) where is_archived = 0 "
                "and is_deleted = 0\n"
                "message message_thread_ts_idx u1 p1 (channel_id,thread_ts,ts) where thread_ts != 0\n"
                "thread_info thread_info_ts_idx u0 p0 (subscribed desc,ts)"));

        QCOMPARE(rows(conn.conn(), "pragma journal_mode"), QStringLiteral("wal"));
        QCOMPARE(rows(conn.conn(), "pragma encoding"), QStringLiteral("UTF-8"));
    }

    void existingPathGivesNullAndIsLeftAlone()
    {
        const QString path = m_dir.filePath("taken.moxdb");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not mine");
        f.close();
        // The file is closed before the call and read afterwards: a null result alone would not
        // show whether the contents were touched.
        QVERIFY(Sk::initDbFileWithSchema(path, kTinySchema).isNull());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("not mine"));
    }

    void lastReleaseDeletesFileAndSideFiles()
    {
        const QString path = m_dir.filePath("s1.moxdb");
        {
            Sk::DbFileRef file = Sk::initDbFileWithSchema(path, Sk::slackSchema);
            QVERIFY(file.deletesOnRelease());
            Sk::DbConnRef conn(file, Sk::DbMode::ReadWrite);
            Sk::DbConnRef reader(file, Sk::DbMode::ReadOnly);
            file = Sk::DbFileRef(); // released first: the connections keep it
            QVERIFY(QFile::exists(path));
            // The temporary statement is gone at the end of this line. Its write goes to the WAL,
            // so both side files exist while the connections are open.
            Sk::Stmt(conn, "insert into app (id, name) values (1, 'x')").step();
            QVERIFY(QFile::exists(path + "-wal"));
            QVERIFY(QFile::exists(path + "-shm"));
            conn = Sk::DbConnRef();
            QVERIFY(QFile::exists(path));
            // Declared after reader and so destroyed before it: the statement has to be finalized
            // before its connection closes.
            MoxStmt read(reader.conn(), "select count(*) from app");
            QVERIFY(read.step());
            QCOMPARE(read.colInt(0), 1); // still open, still readable
        }
        // Leaving the block dropped reader, the last holder of the file; file and conn were
        // emptied earlier.
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFile::exists(path + "-wal"));
        QVERIFY(!QFile::exists(path + "-shm"));

        // An unflagged file is kept.
        const QString kept = m_dir.filePath("kept.moxdb");
        {
            Sk::DbFileRef p = Sk::initDbFileWithSchemaPersistent(kept, kTinySchema, 1);
            QVERIFY(!p.deletesOnRelease());
        }
        QVERIFY(QFile::exists(kept));
    }

    void nullReferencesAndComparisons()
    {
        const Sk::DbConnRef none;
        // A null connection can still be asked: it reports ReadOnly, no handle and a null file.
        QVERIFY(none.mode() == Sk::DbMode::ReadOnly);
        QVERIFY(none.conn() == nullptr);
        QVERIFY(none.fileRef().isNull());
        QVERIFY(Sk::DbFileRef() == Sk::DbFileRef());
        QVERIFY(!(Sk::DbFileRef() != Sk::DbFileRef()));

        const QString path = m_dir.filePath("cmp.moxdb");
        Sk::DbFileRef a = Sk::initDbFileWithSchemaPersistent(path, kTinySchema, 1);
        Sk::DbFileRef b = Sk::initDbFileWithSchemaPersistent(path, kTinySchema, 1);
        // Both hold at once, because the two operators ask different things: == accepts two
        // separately obtained references to one path, != tells file records apart. So !(a == b)
        // cannot be replaced by a != b.
        QVERIFY(a == b);
        QVERIFY(a != b);
        QVERIFY(!(a == Sk::DbFileRef()));

        // A connection hands out its own file record, so the manager's record
        // comparison sees no change between two calls.
        Sk::DbConnRef conn(a, Sk::DbMode::ReadWrite);
        QVERIFY(conn.mode() == Sk::DbMode::ReadWrite);
        QVERIFY(!(conn.fileRef() != conn.fileRef()));
        QVERIFY(!(conn.fileRef() != a));
        // b names the same file as a but came from another call, so it differs from the record the
        // connection was given.
        QVERIFY(conn.fileRef() != b);
    }

    void persistentFileByVersion_data()
    {
        // Digits are turned into the version the file is first created with; junk takes the branch
        // that writes plain bytes.
        QTest::addColumn<QByteArray>("before"); // how the file is left before the call
        QTest::addColumn<bool>("kept");
        QTest::newRow("same version") << QByteArray("7") << true;
        QTest::newRow("other version") << QByteArray("8") << false;
        QTest::newRow("no database") << QByteArray("junk") << false;
    }
    void persistentFileByVersion()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, kept);
        const QString path = m_dir.filePath("cache.moxdb");
        // The data rows share one path, and a persistent file outlives its references, so a
        // leftover from the previous row would spoil the setup.
        QFile::remove(path);
        if (before == "junk") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        } else {
            Sk::DbFileRef file = Sk::initDbFileWithSchemaPersistent(path, kTinySchema, before.toInt());
            Sk::DbConnRef conn(file, Sk::DbMode::ReadWrite);
            // The row with 42 is the marker: after the second open a count of 1 means the old
            // contents were kept, 0 that the table was made anew. When before is 8, the version 7
            // asked for below does not match, so the count is 0.
            Sk::Stmt(conn, "insert into t values (42)").step();
        }
        Sk::DbFileRef file = Sk::initDbFileWithSchemaPersistent(path, kTinySchema, 7);
        Sk::DbConnRef conn(file, Sk::DbMode::ReadOnly);
        QCOMPARE(rows(conn.conn(), "select count(*) from t"), kept ? QStringLiteral("1") : QStringLiteral("0"));
        // The file carries version 7 in either case, as a recreated one gets the requested number.
        QCOMPARE(rows(conn.conn(), "pragma user_version"), QStringLiteral("7"));
    }

    void nullViewBindsEmptyText()
    {
        Sk::DbFileRef file = Sk::initDbFileWithSchema(m_dir.filePath("bind.moxdb"), kTinySchema);
        Sk::DbConnRef conn(file, Sk::DbMode::ReadWrite);
        Sk::Stmt(conn, "create table s(v text)").step();
        Sk::Stmt ins(conn, "insert into s values (?)");
        // A null view has to be stored as text of length 0. A bound SQL NULL would give
        // 1|null|NULL here, and the not null text columns of the session schema would refuse it.
        ins.bind(1, SkJs::Str());
        ins.step();
        ins.reset();
        QCOMPARE(rows(conn.conn(), "select v is null, typeof(v), length(v) from s"), QStringLiteral("0|text|0"));
    }

private:
    // Removed with its contents when the test object goes, which also clears away the persistent
    // files that their references leave behind.
    QTemporaryDir m_dir;
    QTemporaryDir m_elsewhere;
};

MOX_TEST_GUILESS_MAIN(TestSkDb)

} // namespace
} // namespace tst_sk_db

#include "tst_sk_db.moc"

/*
 * Checks the client's REST helpers and its SQLite store against a loopback HTTP server and a
 * database the tests read directly. The helpers run from one data table, and what the server
 * received is compared byte for byte with the row, after which the matching log line is awaited.
 * The store tests open a client on its database file and follow what a call writes, what it
 * announces through the change signal, and whether that happens at once or on a later loop turn.
 * The event log is shared by the whole run: it is opened first, and the last step searches it for
 * the token.
 */
#include "support/EvLogText.h"
#include "support/LoopbackHttpServer.h"

#include "core/MoxEvLog.h"
#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisClientTestSeam.h"
#include "discord/client/DisRequest.h"
#include "toolkit/MoxMiscMenus.h"

#include "support/TestMain.h"
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtNetwork/QNetworkAccessManager>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace tst_dis_client {
namespace {

// Sent by nearly every request below, so it has to be a text that cannot turn up in the log by
// chance; cleanupTestCase searches for exactly this string.
const QString kToken = QStringLiteral("tok-21-SECRET-a7f3c2");

// Lists the tables of the schema and leaves out the ones SQLite keeps for itself, such as
// sqlite_sequence, whose rows would upset the row counts made from this list.
QStringList tableNames(sqlite3* db)
{
    QStringList out;
    MoxStmt s(db, "select name from sqlite_master where type = 'table' and name not like 'sqlite_%'");
    while (s.step())
        out << s.colString(0);
    return out;
}

// Counts the rows of one table, or gives -1 when the query yields no row, so a missing table never
// passes for an empty one.
int rowCount(sqlite3* db, const QString& table)
{
    // A table name cannot be bound as a parameter, so it is written as a quoted identifier with
    // inner quotes doubled: odd " name becomes "odd "" name".
    QString name = table;
    name.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    MoxStmt s(db, QByteArray("select count(*) from \"" + name.toUtf8() + "\"").constData());
    return s.step() ? s.colInt(0) : -1;
}

// Runs several statements at once. QFAIL returns from this helper only, so the failure is recorded
// while the calling test carries on.
void exec(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // The message belongs to SQLite and must be freed, and QFAIL leaves the function, so the
        // text is copied before the free and reported after it.
        const QByteArray msg(err ? err : "?");
        sqlite3_free(err);
        QFAIL(msg.constData());
    }
}

class TestDisClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { MoxEvLog::init(); }
    // Runs after the last test. The DELETE line it waits for is written by the delete rows of
    // helpersSendExactRequests, so this step depends on that test having run; without the wait,
    // the search for the token could pass on a log that is still empty.
    void cleanupTestCase()
    {
        // Every line written above: the token never appears.
        QTRY_VERIFY(logText().contains(QStringLiteral("DELETE to Discord API at")));
        QVERIFY(!logText().contains(kToken));
        MoxEvLog::deinit();
    }

    void constants()
    {
        QCOMPARE(DisClientConstants::baseUrl, QStringLiteral("https://discord.com/api/v6"));
        // Spelled out in full instead of being built from baseUrl, so a change to either constant
        // shows up by itself.
        QCOMPARE(DisClientConstants::gatewayQueryUrl, QStringLiteral("https://discord.com/api/v6/gateway"));
        QCOMPARE(DisClientConstants::appName, QStringLiteral("Moxtrel"));
        QCOMPARE(DisClientConstants::libUrl, QString::fromLatin1(MoxMiscMenus::websiteUrl));
        QCOMPARE(DisClientConstants::userAgent,
            QStringLiteral("Moxtrel ( https://moxtrel.app/ ) ") + QStringLiteral(MOXTREL_VERSION_STRING));
    }

    // Accepted bases have a plain http or ws scheme and a numeric loopback address. The https row
    // fails on its scheme although the address is loopback, and localhost fails because it is a
    // name and not an address.
    void testSeamAcceptsOnlyLoopback_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("http v4") << "http://127.0.0.1:8080/api/v6" << true;
        QTest::newRow("ws v6") << "ws://[::1]:9/api" << true;
        QTest::newRow("remote host") << "http://discord.example/api" << false;
        QTest::newRow("https") << "https://127.0.0.1/api" << false;
        QTest::newRow("localhost name") << "http://localhost:80/api" << false;
        QTest::newRow("garbage") << "not a url" << false;
    }
    void testSeamAcceptsOnlyLoopback()
    {
        QFETCH(QString, base);
        QFETCH(bool, accepted);
        // The base is shared by the whole process, and a failed comparison leaves the function
        // before the reset at its end. Resetting here as well keeps one row from deciding the
        // next.
        DisClientTestSeam::reset();
        QCOMPARE(DisClientTestSeam::setApiBase(base), accepted);
        // A refused base must leave the real one in place. For the https row setApiBase gives
        // false, baseUrl is unchanged, and the comparison reads true == !false.
        QCOMPARE(DisClientConstants::baseUrl == QStringLiteral("https://discord.com/api/v6"), !accepted);
        QCOMPARE(DisClientTestSeam::loopbackGatewayAllowed(), accepted);
        DisClientTestSeam::reset();
    }

    // The helper number selects the case in the test's switch. Bodies are the compact form with
    // keys in sorted order, as QJsonObject keeps them, so they can be compared as bytes.
    void helpersSendExactRequests_data()
    {
        QTest::addColumn<int>("helper");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("post") << 0 << kToken << QByteArray("POST") << QByteArray("application/json")
                              << QByteArray(R"({"a":1,"b":"x y"})");
        QTest::newRow("put") << 1 << kToken << QByteArray("PUT") << QByteArray("application/json")
                             << QByteArray(R"({"a":1,"b":"x y"})");
        // No body, yet the content type is still expected, and the test also asks for a
        // content-length of 0. The delete rows differ: they expect no content type at all.
        QTest::newRow("put nothing") << 2 << kToken << QByteArray("PUT") << QByteArray("application/json")
                                     << QByteArray();
        QTest::newRow("delete") << 3 << kToken << QByteArray("DELETE") << QByteArray() << QByteArray();
        QTest::newRow("patch object") << 4 << kToken << QByteArray("PATCH") << QByteArray("application/json")
                                      << QByteArray(R"({"a":1,"b":"x y"})");
        QTest::newRow("patch array") << 5 << kToken << QByteArray("PATCH") << QByteArray("application/json")
                                     << QByteArray(R"([{"id":"1","position":0},{"id":"2","position":1}])");
        QTest::newRow("get") << 6 << kToken << QByteArray("GET") << QByteArray("application/json") << QByteArray();
        // With an empty token the Authorization header must be absent, not present with an empty
        // value.
        QTest::newRow("post without token") << 0 << QString() << QByteArray("POST") << QByteArray("application/json")
                                            << QByteArray(R"({"a":1,"b":"x y"})");
        QTest::newRow("delete without token") << 3 << QString() << QByteArray("DELETE") << QByteArray() << QByteArray();
    }
    void helpersSendExactRequests()
    {
        QFETCH(int, helper);
        QFETCH(QString, token);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        // Every path is answered with an empty object, so a row can fail only on what was sent and
        // not on the reply.
        server.setFallback([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::json("{}"); });
        QNetworkAccessManager nam;
        const QUrl url = server.url(QStringLiteral("/api/v6/channels/5/messages"));
        QJsonObject obj{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("x y")}};
        QJsonArray arr{QJsonObject{{QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("position"), 0}},
            QJsonObject{{QStringLiteral("id"), QStringLiteral("2")}, {QStringLiteral("position"), 1}}};
        // Only sendGet hands its reply back, which makes the test its owner; it stays null for the
        // other helpers, and deleting null at the end does nothing.
        QNetworkReply* got = nullptr;
        switch (helper) {
        case 0:
            RestHelpers::postJson_andForget(&nam, url, token, obj);
            break;
        case 1:
            RestHelpers::putJson_andForget(&nam, url, token, obj);
            break;
        case 2:
            RestHelpers::putNothing_andForget(&nam, url, token);
            break;
        case 3:
            RestHelpers::deleteAtUrl_andForget(&nam, url, token);
            break;
        case 4:
            RestHelpers::patchJson_crap(&nam, url, token, obj);
            break;
        case 5:
            RestHelpers::patchJson_crap(&nam, url, token, arr);
            break;
        case 6:
            got = RestHelpers::sendGet(&nam, url, token);
            break;
        }
        QTRY_COMPARE(server.requestCount(), 1);
        const LoopbackHttpServer::Request r = server.requests().first();
        QCOMPARE(r.method, method);
        QCOMPARE(r.path, QByteArray("/api/v6/channels/5/messages"));
        // Compared without printing: a failure must not show the token.
        QVERIFY(r.header("Authorization") == token.toUtf8());
        // The value check above cannot tell a header sent empty from one not sent, since both
        // equal an empty token. Scanning the header names settles it.
        bool hasAuth = false;
        for (const auto& h : r.headers)
            hasAuth |= h.first.compare("authorization", Qt::CaseInsensitive) == 0;
        QCOMPARE(hasAuth, !token.isEmpty());
        QCOMPARE(r.header("User-Agent"), DisClientConstants::userAgent.toUtf8());
        QCOMPARE(r.header("content-type"), contentType);
        QCOMPARE(r.body, body);
        // For the put without a body this compares with 0, so the length must be stated even when
        // there is nothing to send.
        if (method == "PUT" || method == "POST" || method == "PATCH")
            QCOMPARE(r.header("content-length"), QByteArray::number(body.size()));
        delete got;
        QTRY_VERIFY(logText().contains(
            QStringLiteral("%1 to Discord API at %2").arg(QString::fromLatin1(method), url.toString())));
    }

    // A patch takes an object or an array; a string or a number must be dropped before the network
    // and before the log.
    void patchWithOtherValuesSendsNothing()
    {
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        QNetworkAccessManager nam;
        const QUrl url = server.url(QStringLiteral("/api/v6/never-patched"));
        RestHelpers::patchJson_crap(&nam, url, kToken, QJsonValue(QStringLiteral("text")));
        RestHelpers::patchJson_crap(&nam, url, kToken, QJsonValue(12));
        // A request that must arrive. It is sent after the two patches, so a count of 1 once it is
        // in, and still 1 after 50 ms more, shows that neither patch went out.
        RestHelpers::postJson_andForget(&nam, server.url(QStringLiteral("/marker")), kToken, QJsonObject());
        QTRY_COMPARE(server.requestCount(), 1);
        QTest::qWait(50);
        QCOMPARE(server.requestCount(), 1);
        QTRY_VERIFY(logText().contains(QStringLiteral("/marker")));
        QVERIFY(!logText().contains(QStringLiteral("never-patched")));
    }

    void patchFailureLogsErrorAndBody()
    {
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        server.route("PATCH", "/api/v6/guilds/9",
            LoopbackHttpServer::json(R"({"message": "Missing Permissions", "code": 50013})", 403));
        QNetworkAccessManager nam;
        RestHelpers::patchJson_crap(&nam, server.url(QStringLiteral("/api/v6/guilds/9")), kToken,
            QJsonObject{{QStringLiteral("name"), QStringLiteral("n")}});
        // Waits for the reply body, which ends the failure line, so the whole line is there when
        // the text is read once and cut apart below.
        QTRY_VERIFY(logText().contains(QStringLiteral(" -- {\"message\": \"Missing Permissions\", \"code\": 50013}")));
        const QString text = logText();
        const int at = text.indexOf(QStringLiteral("PATCH to Discord API failed: "));
        QVERIFY(at >= 0);
        // Cuts from the prefix to the end of its line, so that a 403 elsewhere in the log cannot
        // satisfy the check.
        const QString line = text.mid(at, text.indexOf(QLatin1Char('\n'), at) - at);
        QVERIFY2(line.contains(QStringLiteral("Forbidden")) || line.contains(QStringLiteral("403")), qPrintable(line));
    }

    void staleStoreIsReplacedAndRemoved()
    {
        const QString path = DisClientImpl::getClientDbFilePath();
        // A store an earlier run left behind, its rows still in the write-ahead log.
        QTemporaryDir scratch;
        const QString src = scratch.filePath(QStringLiteral("old.moxdb"));
        sqlite3* old = nullptr;
        QCOMPARE(sqlite3_open(src.toUtf8().constData(), &old), SQLITE_OK);
        // Automatic checkpoints are off, so the inserted rows stay in the -wal file instead of
        // moving into the main file.
        exec(old,
            "pragma journal_mode=wal; pragma wal_autocheckpoint=0;"
            "create table stale (x int); create table user (id integer primary key, name text);"
            "insert into stale values (1); insert into user values (7, 'ghost');");
        // Copied while the source is still open, because closing the last connection would
        // checkpoint the log and delete it. QFile::copy does not overwrite, hence the remove
        // before each copy. The empty suffix is the database file itself.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(path + QLatin1String(suffix));
            QVERIFY(QFile::copy(src + QLatin1String(suffix), path + QLatin1String(suffix)));
        }
        sqlite3_close(old);
        // Guards the setup: with an empty log the test would no longer cover rows that exist only
        // there.
        QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() > 0);

        auto* client = new DisClient(nullptr);
        QCOMPARE(client->dbPath(), path);
        const QStringList tables = tableNames(client->db);
        QVERIFY(!tables.contains(QStringLiteral("stale")));
        // The size of the current schema; adding or dropping a table means changing this number.
        // The user table exists in both the old and the new store, so its count of 0 shows that
        // the ghost row did not come through.
        QCOMPARE(tables.size(), 41);
        for (const QString& t : tables)
            QCOMPARE(rowCount(client->db, t), t == QLatin1String("store_generation") ? 1 : 0);
        delete client;
        for (const char* suffix : {"", "-wal", "-shm"})
            QVERIFY2(!QFile::exists(path + QLatin1String(suffix)), suffix);
    }

    void userNameOverrideWritesNowAnnouncesLater()
    {
        DisClient client(nullptr);
        exec(client.db, "insert into user (id, name, discrim, avatar, bot) values (77, 'before', '1', '', 0)");
        QSignalSpy spy(&client, &DisClient::disChanges);
        client.hack_setUserNameOverride(FlakeId(77), QStringLiteral("after"));
        {
            // The row is read before the event loop runs again, which proves the write happened
            // inside the call. The block ends the statement before the wait below.
            MoxStmt s(client.db, "select name from user where id = 77");
            QVERIFY(s.step());
            QCOMPARE(s.colString(0), QStringLiteral("after"));
        }
        // Nothing is announced during the call itself; the signal needs a turn of the event loop,
        // which wait() provides.
        QCOMPARE(spy.count(), 0);
        QVERIFY(spy.wait());
        QCOMPARE(spy.count(), 1);
        const DisChanges c = spy.first().first().value<DisChanges>();
        QCOMPARE(c.items.size(), 1);
        QCOMPARE(int(c.items[0].type), int(DisChange::UserChanged));
        QCOMPARE(c.items[0].id0, FlakeId(77));
    }

    void clearAllEmptiesEveryTableOnce()
    {
        DisClient client(nullptr);
        // The third table has a quote in its name, so clearing works only if the names it reads
        // from the schema are quoted as identifiers.
        exec(client.db,
            "insert into user (id, name, discrim, avatar, bot) values (1, 'a', '1', '', 0);"
            "insert into guild (id, name, icon, owner_id) values (2, 'g', '', -1);"
            "create table \"odd \"\" name\" (x int); insert into \"odd \"\" name\" values (3);");
        QSignalSpy spy(&client, &DisClient::disChanges);
        client.hack_clearAllClientData();
        // Unlike the name override, this is announced before the call returns, with no event loop
        // in between.
        QCOMPARE(spy.count(), 1);
        const DisChanges c = spy.first().first().value<DisChanges>();
        // No single changes are listed; the type mask with its low 24 bits set stands for them
        // all.
        QCOMPARE(c.items.size(), 0);
        QCOMPARE(c.typeMask, quint32(0xFFFFFF));
        // Everything but the generation, which moved.
        for (const QString& t : tableNames(client.db))
            QCOMPARE(rowCount(client.db, t), t == QLatin1String("store_generation") ? 1 : 0);
        MoxStmt generation(client.db, "select n from store_generation");
        QVERIFY(generation.step());
        QCOMPARE(generation.colInt(0), 1);
        // Clearing empties tables and does not drop them, not even one the schema does not know.
        QVERIFY(tableNames(client.db).contains(QStringLiteral("odd \" name")));
        // Gives a second, delayed announcement the time to show itself.
        QTest::qWait(20);
        QCOMPARE(spy.count(), 1);
    }
};

MOX_TEST_GUILESS_MAIN(TestDisClient)

} // namespace
} // namespace tst_dis_client

#include "tst_dis_client.moc"

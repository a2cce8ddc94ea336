// The real program against the stand-alone fake Discord, the way a user meets
// it: an account stored before start, servers, history, sending, unreads and
// reconnects, checked from what the fake saw, the event log, the program's
// files and its state dump.

#include "support/fake-discord/client/E2eProcesses.h"
#include "support/GzipBody.h"
#include "support/MappedLibraries.h"

#include "shell/MoxNavLoc.h"

#include <functional>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>
#include <sqlite3.h>

#include "support/TestMain.h"
#include <algorithm>

namespace tst_discord_e2e {
namespace {

const QString Token = QStringLiteral("e2e-Token.Xq7pLm2Vb9");
const QString MeId = QStringLiteral("1000000000000000001");
const QString HarborWorks = QStringLiteral("1050000000000000100");
const QString AtlasClub = QStringLiteral("1050000000000000300");
const QString General = QStringLiteral("1050000000000000111");  // the channel with history
const QString Random = QStringLiteral("1050000000000000112");   // read at start
const QString CrewOnly = QStringLiteral("1050000000000000113"); // unread at start

QString dataPath(const QString& name)
{
    return QStringLiteral(MOX_E2E_DATA_DIR "/") + name;
}

QJsonArray dumpMessages(const QJsonObject& dump)
{
    return dump.value(QStringLiteral("channel")).toObject().value(QStringLiteral("messages")).toArray();
}

bool showsText(const QJsonObject& dump, const QString& text)
{
    for (const QJsonValue& v : dumpMessages(dump)) {
        if (v.toObject().value(QStringLiteral("text")).toString() == text)
            return true;
    }
    return false;
}

// The requests for a channel's newest history page (not the older pages
// the view asks for as it nears its oldest message).
int newestPageRequests(E2eFake& fake, const QString& channel)
{
    int n = 0;
    for (const QJsonObject& r :
        fake.requests(QStringLiteral("GET"), QStringLiteral("/api/v6/channels/%1/messages").arg(channel))) {
        n += r.value(QStringLiteral("target")).toString().contains(QLatin1String("before=")) ? 0 : 1;
    }
    return n;
}

QByteArray channelLocation(const QString& channel)
{
    return QJsonDocument(MoxNav::saveToJson(MoxNavLoc::discordChannel(FlakeId::fromString(channel))).toObject())
        .toJson(QJsonDocument::Compact);
}

QJsonObject sidebarRow(const QJsonObject& dump, const QString& id)
{
    for (const QJsonValue& v : dump.value(QStringLiteral("sidebar")).toArray()) {
        if (v.toObject().value(QStringLiteral("id")).toString() == id)
            return v.toObject();
    }
    return QJsonObject();
}

QStringList sidebarNames(const QJsonObject& dump, const QString& kind)
{
    QStringList out;
    for (const QJsonValue& v : dump.value(QStringLiteral("sidebar")).toArray()) {
        if (v.toObject().value(QStringLiteral("kind")).toString() == kind)
            out << v.toObject().value(QStringLiteral("name")).toString();
    }
    return out;
}

int unreadCount(const QJsonObject& dump, const QString& channel)
{
    return dump.value(QStringLiteral("unreadCounts")).toObject().value(channel).toInt(0);
}

// The first column of `sql` over the program's store (read while it runs).
QStringList storeQuery(const QString& store, const char* sql)
{
    QStringList out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW)
                out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

QStringList storedGuildNames(const QString& store)
{
    return storeQuery(store, "select name from guild order by name");
}

// The log lists the text once, and no longer as pending.
bool shownOnceSettled(const QJsonObject& dump, const QString& text)
{
    int n = 0;
    bool pending = true;
    for (const QJsonValue& v : dumpMessages(dump)) {
        if (v.toObject().value(QStringLiteral("text")).toString() == text) {
            ++n;
            pending = v.toObject().value(QStringLiteral("pending")).toBool();
        }
    }
    return n == 1 && !pending;
}

// The requests posted to `path` whose body holds `text`.
int postsWithText(E2eFake& fake, const QString& path, const QString& text)
{
    int n = 0;
    for (const QJsonObject& r : fake.requests(QStringLiteral("POST"), path))
        n += r.value(QStringLiteral("body")).toString().contains(text) ? 1 : 0;
    return n;
}

// Copies listed as pending that offer the user nothing.
int pendingOfferingNothing(const QJsonObject& dump)
{
    int n = 0;
    for (const QJsonValue& v : dumpMessages(dump)) {
        const QJsonObject m = v.toObject();
        n += m.value(QStringLiteral("pending")).toBool() && m.value(QStringLiteral("offers")).toArray().isEmpty();
    }
    return n;
}

class TestDiscordEndToEnd : public QObject {
    Q_OBJECT

    E2eHome m_home;
    E2eFake m_fake;
    E2eProgram m_program;

    // The program started for the whole run quits before a function starts
    // its own: they share the home and its control socket, so the new one's
    // commands would reach the old one.
    bool ownProgramOnly() { return m_program.process.state() == QProcess::NotRunning || m_program.quit(); }

    // A program of its own, started on the shared home, showing the world.
    bool startShowingTheWorld(E2eProgram* program)
    {
        const auto shown = [](const QJsonObject& d) { return !sidebarNames(d, QStringLiteral("guild")).isEmpty(); };
        return program->start(m_home, m_fake.api, shortDelays()) && shown(program->dumpUntil(m_home, shown));
    }

    // Which of `lines` the posts to `path` carried, in the order posted.
    QStringList linesPosted(const QString& path, const QStringList& lines)
    {
        QStringList got;
        for (const QJsonObject& r : m_fake.requests(QStringLiteral("POST"), path)) {
            for (const QString& line : lines) {
                if (r.value(QStringLiteral("body")).toString().contains(line))
                    got << line;
            }
        }
        return got;
    }

    QMap<QString, QString> shortDelays() const
    {
        return {{QStringLiteral("MOXTREL_TEST_DISCORD_RECONNECT_MS"), QStringLiteral("50,300")},
            {QStringLiteral("MOXTREL_TEST_DISCORD_REST_TIMEOUT_MS"), QStringLiteral("5000")}};
    }

    // `text` typed and sent in the channel: the service posts it but holds
    // its answer back, and no echo tells of it.
    bool sentWithItsAnswerLost(const QString& text, const std::function<int()>& postsOfText)
    {
        return m_program.command("open " + channelLocation(General)) == "ok" && m_fake.command("lose-next-send") == "ok"
            && m_program.command("type " + text.toUtf8()) == "ok" && m_program.command("key Return") == "ok"
            && e2eWaitFor([&] { return postsOfText() == 1; }, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.make());
        QVERIFY(m_home.storeAccount(Token));
        // The member list shown, as the user turned it on earlier.
        QVERIFY(m_home.writeSettings({{QStringLiteral("discord/user_list_visible"), true}}));
        // Short enough for the zombie check, long enough that a loaded machine acks in time.
        QVERIFY(m_fake.start(dataPath(QStringLiteral("world-small.json")), 1000));
        QVERIFY2(m_program.start(m_home, m_fake.api, shortDelays()), qPrintable(m_program.stderrText()));
    }

    void cleanupTestCase()
    {
        if (QTest::currentTestFailed())
            qWarning("%s", qPrintable(m_program.stderrText().right(4000)));
    }

    // Audio costs nothing until used: no Qt Multimedia, no sound server.
    void firstFrameMapsNoAudio()
    {
        QVERIFY(m_program.waitForFirstFrame(30000) >= 0);
        const QStringList libraries = m_program.mappedLibraries();
        QVERIFY(!libraries.isEmpty());
        QCOMPARE(audioLibrariesIn(libraries), QStringList());
    }

    // Gateway query, one IDENTIFY with the stored token, heartbeats.
    void connectsAndIdentifiesOnce()
    {
        QVERIFY(e2eWaitFor([&] { return !m_fake.ops(2).isEmpty(); }, 20000));
        const QVector<QJsonObject> identifies = m_fake.ops(2);
        QCOMPARE(identifies.size(), 1);
        const QJsonObject d = identifies.first().value(QStringLiteral("d")).toObject();
        QCOMPARE(d.value(QStringLiteral("token")).toString(), Token);
        QCOMPARE(m_fake.requests(QStringLiteral("GET"), QStringLiteral("/api/v6/gateway")).size(), 1);
        QVERIFY(e2eWaitFor([&] { return !m_fake.ops(1).isEmpty(); }, 5000));
        // One connection. On a loaded machine an ack can miss the 1 s interval
        // used here; the client then resumes on a new connection, as it must,
        // and the fake counts that connection before its RESUME arrives.
        e2eWaitFor([&] { return m_fake.connections() == 1 + m_fake.ops(6).size(); }, 10000);
        QCOMPARE(m_fake.connections(), 1 + m_fake.ops(6).size());
    }

    // Guilds in the user's order, unread ones marked; the store holds READY.
    void sidebarShowsTheWorld()
    {
        const QJsonObject dump = m_program.dumpUntil(m_home,
            [](const QJsonObject& d) { return sidebarNames(d, QStringLiteral("guild")).size() == 3; });
        QCOMPARE(dump.value(QStringLiteral("activeUserId")).toString(), MeId);
        // The user's order, not the names'.
        QCOMPARE(sidebarNames(dump, QStringLiteral("guild")),
            QStringList({"Night Market", "Atlas Club", "Harbor Works"}));
        QCOMPARE(sidebarRow(dump, HarborWorks).value(QStringLiteral("unread")).toBool(), true);
        QCOMPARE(sidebarRow(dump, AtlasClub).value(QStringLiteral("unread")).toBool(), false);
        QCOMPARE(storedGuildNames(m_home.store()), QStringList({"Atlas Club", "Harbor Works", "Night Market"}));
    }

    // Opening a channel: one history fetch, the member list asked for, the
    // history on screen with its markup, embed, attachment and reactions.
    void openingAChannelShowsHistoryAndMembers()
    {
        const QByteArray loc = QJsonDocument(
            MoxNav::saveToJson(MoxNavLoc::discordChannel(FlakeId::fromString(General))).toObject())
                                   .toJson(QJsonDocument::Compact);
        QCOMPARE(m_program.command("open " + loc), QByteArray("ok"));
        const QString history = QStringLiteral("/api/v6/channels/%1/messages").arg(General);
        QVERIFY(e2eWaitFor([&] { return !m_fake.requests(QStringLiteral("GET"), history).isEmpty(); }, 10000));
        const auto askedForMembers = [&] {
            for (const QJsonObject& o : m_fake.ops(14)) {
                const QJsonObject d = o.value(QStringLiteral("d")).toObject();
                if (d.value(QStringLiteral("guild_id")).toString() == HarborWorks
                    && d.value(QStringLiteral("channels")).toObject().contains(General))
                    return true;
            }
            return false;
        };
        QVERIFY2(e2eWaitFor(askedForMembers, 10000),
            QJsonDocument(m_program.dump(m_home).value(QStringLiteral("channel")).toObject())
                .toJson(QJsonDocument::Compact)
                .left(300));
        const QJsonObject dump = m_program.dumpUntil(m_home, [](const QJsonObject& d) {
            return dumpMessages(d).size() >= 100
                && d.value(QStringLiteral("channel")).toObject().value(QStringLiteral("memberCount")).toInt() > 0;
        });
        const QJsonObject channel = dump.value(QStringLiteral("channel")).toObject();
        QCOMPARE(channel.value(QStringLiteral("id")).toString(), General);
        QVERIFY(channel.value(QStringLiteral("memberCount")).toInt() > 0);
        const QJsonArray messages = dumpMessages(dump);
        QVERIFY2(messages.size() >= 100, QByteArray::number(messages.size()));
        QCOMPARE(messages.last().toObject().value(QStringLiteral("text")).toString(),
            QStringLiteral("Last one for now 299 <:anchor:1050000000000000190>"));
        QCOMPARE(m_fake.requests(QStringLiteral("GET"), history).size(), 1);
        QCOMPARE(dump.value(QStringLiteral("tabs")).toArray().size() > 0, true);
    }

    // Return in the input posts once with a nonce; the echo retires the
    // pending entry, so the text is shown once.
    void sendingPostsOnceAndTheEchoRetiresThePendingEntry()
    {
        const QString text = QStringLiteral("hello from the end-to-end test");
        QCOMPARE(m_program.command("type " + text.toUtf8()), QByteArray("ok"));
        QCOMPARE(m_program.command("key Return"), QByteArray("ok"));
        const QString path = QStringLiteral("/api/v6/channels/%1/messages").arg(General);
        QVERIFY(e2eWaitFor([&] { return !m_fake.requests(QStringLiteral("POST"), path).isEmpty(); }, 10000));
        const auto shownOnce = [&](const QJsonObject& d) { return shownOnceSettled(d, text); };
        const QJsonObject dump = m_program.dumpUntil(m_home, shownOnce);
        QVERIFY(shownOnce(dump));
        const QVector<QJsonObject> posts = m_fake.requests(QStringLiteral("POST"), path);
        QCOMPARE(posts.size(), 1);
        const QJsonObject body =
            QJsonDocument::fromJson(posts.first().value(QStringLiteral("body")).toString().toUtf8()).object();
        QCOMPARE(body.value(QStringLiteral("content")).toString(), text);
        QVERIFY(!body.value(QStringLiteral("nonce")).toString().isEmpty());
        QCOMPARE(posts.first().value(QStringLiteral("authorization")).toString(), Token);
    }

    // A reaction added through the message's reaction call reaches the fake
    // once, for the message and the emoji chosen.
    void reactingPutsTheReaction()
    {
        const QJsonObject dump = m_program.dump(m_home);
        QString id;
        for (const QJsonValue& v : dumpMessages(dump)) {
            if (v.toObject().value(QStringLiteral("text")).toString() == QLatin1String("React if you agree 298"))
                id = v.toObject().value(QStringLiteral("id")).toString();
        }
        QVERIFY(!id.isEmpty());
        QCOMPARE(m_program.command("react " + id.toUtf8() + " anchor:1050000000000000190"), QByteArray("ok"));
        const QString path = QStringLiteral(
            "/api/v6/channels/%1/messages/%2/reactions/anchor%3A1050000000000000190/@me")
                                 .arg(General, id);
        QVERIFY(e2eWaitFor([&] { return !m_fake.requests(QStringLiteral("PUT"), path).isEmpty(); }, 10000));
        QCOMPARE(m_fake.requests(QStringLiteral("PUT"), path).size(), 1);
    }

    // Another user's message raises the count of a channel not shown, and
    // none for the shown one.
    void messagesFromOthersRaiseUnreadsElsewhereOnly()
    {
        QVERIFY(m_fake.command("post " + Random.toUtf8() + " 3 psst, over here").startsWith("ok "));
        QVERIFY(m_fake.command("post " + General.toUtf8() + " 4 seen right away").startsWith("ok "));
        const QJsonObject dump = m_program.dumpUntil(m_home, [](const QJsonObject& d) {
            bool shown = false;
            for (const QJsonValue& v : dumpMessages(d))
                shown = shown
                    || v.toObject().value(QStringLiteral("text")).toString() == QLatin1String("seen right away");
            return shown && unreadCount(d, Random) > 0;
        });
        QCOMPARE(unreadCount(dump, Random), 1);
        QCOMPARE(unreadCount(dump, General), 0);
        QCOMPARE(sidebarRow(dump, Random).value(QStringLiteral("unread")).toBool(), true);
        QVERIFY(unreadCount(dump, CrewOnly) > 0);
    }

    // A history page that inflates to 768 MiB from a small body is refused as
    // it arrives: the program stays up with its memory bounded, and the
    // channel opened again shows its history.
    void historyBombIsRefused()
    {
        const QString missed = QStringLiteral("crew news from while you were away");
        QVERIFY(m_fake.command("seed " + CrewOnly.toUtf8() + " 2 " + missed.toUtf8()).startsWith("ok "));
        QCOMPARE(m_fake.command("bomb-history " + CrewOnly.toUtf8() + " 768 gzip"), QByteArray("ok"));
        const qint64 pid = m_program.process.processId();
        QVERIFY(PeakRss::reset(pid));
        const qint64 before = PeakRss::peakKb(pid);
        QCOMPARE(m_program.command("open " + channelLocation(CrewOnly)), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return newestPageRequests(m_fake, CrewOnly) > 0; }, 10000));
        const QString refused = QStringLiteral("Discord API answer refused: too large once decoded");
        // Bounds for a loaded machine only: each wait ends as soon as it holds.
        QVERIFY2(e2eWaitFor([&] { return e2eEventLogText(m_home.tmp()).contains(refused); }, 60000),
            qPrintable(e2eEventLogText(m_home.tmp())
                           .split(QLatin1Char('\n'))
                           .filter(QRegularExpression(QStringLiteral("0113|refused|timed out|Warn")))
                           .join(QLatin1Char('\n'))
                           .right(3000)));
        QCOMPARE(m_program.command("wait-idle"), QByteArray("ok"));
        QCOMPARE(m_program.process.state(), QProcess::Running);
        const qint64 grownKb = PeakRss::peakKb(pid) - before;
        // Held whole, the page alone would be 768 MiB, twice over.
        QVERIFY2(grownKb < 384 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKb)));
        QVERIFY(!showsText(m_program.dump(m_home), missed));

        QCOMPARE(m_program.command("open " + channelLocation(General)), QByteArray("ok"));
        QCOMPARE(m_program.command("open " + channelLocation(CrewOnly)), QByteArray("ok"));
        const auto shown = [&](const QJsonObject& d) { return showsText(d, missed); };
        QVERIFY(shown(m_program.dumpUntil(m_home, shown, 15000)));
        QCOMPARE(newestPageRequests(m_fake, CrewOnly), 2);
    }

    // A history page that stops halfway is given up once nothing came for
    // the time-out (shortened here), without asking again by itself; the
    // channel opened again asks again and shows its history.
    void stalledHistoryIsAskedAgainWhenReopened()
    {
        const QString missed = QStringLiteral("late words in random");
        QVERIFY(m_fake.command("seed " + Random.toUtf8() + " 1 " + missed.toUtf8()).startsWith("ok "));
        QCOMPARE(m_fake.command("stall-history " + Random.toUtf8()), QByteArray("ok"));
        QCOMPARE(m_program.command("open " + channelLocation(Random)), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return newestPageRequests(m_fake, Random) > 0; }, 10000));
        const QString timedOut = QStringLiteral("Discord API request timed out after 5000 ms without progress");
        QVERIFY(e2eWaitFor([&] { return e2eEventLogText(m_home.tmp()).contains(timedOut); }, 60000));
        QCOMPARE(m_program.command("wait-idle"), QByteArray("ok"));
        QVERIFY(!showsText(m_program.dump(m_home), missed));
        QCOMPARE(newestPageRequests(m_fake, Random), 1);

        QCOMPARE(m_program.command("open " + channelLocation(General)), QByteArray("ok"));
        QCOMPARE(m_program.command("open " + channelLocation(Random)), QByteArray("ok"));
        const auto shown = [&](const QJsonObject& d) { return showsText(d, missed); };
        QVERIFY(shown(m_program.dumpUntil(m_home, shown, 15000)));
        QCOMPARE(newestPageRequests(m_fake, Random), 2);
    }

    // An older page that fails (500) is asked again after its wait, and
    // scrolling up still reaches the channel's first message.
    void failedOlderPageIsAskedAgain()
    {
        QCOMPARE(m_fake.command("fail-history " + General.toUtf8() + " 1 older"), QByteArray("ok"));
        QCOMPARE(m_program.command("open " + channelLocation(General)), QByteArray("ok"));
        QCOMPARE(e2eCommand(&m_program.socket, "scroll-top", 120000), QByteArray("ok"));
        const QString again = QStringLiteral("Asking again for a history page of channel ") + General;
        QVERIFY(e2eWaitFor([&] { return e2eEventLogText(m_home.tmp()).contains(again); }, 10000));
        const auto whole = [](const QJsonObject& d) { return dumpMessages(d).size() >= 300; };
        QVERIFY(whole(m_program.dumpUntil(m_home, whole, 15000)));
        QCOMPARE(m_program.command("scroll-bottom"), QByteArray("ok"));
    }

    // op 7: a RESUME with the last sequence on a new connection, no IDENTIFY.
    // A dropped connection and a zombie one (no heartbeat acks) are resumed
    // the same way.
    void reconnectsResume_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("op 7") << QByteArray("reconnect");
        QTest::newRow("dropped connection") << QByteArray("drop");
        QTest::newRow("zombie connection") << QByteArray("zombie");
    }
    void reconnectsResume()
    {
        QFETCH(QByteArray, command);
        const int before = m_fake.connections();
        const qint64 seq = qint64(m_fake.record().value(QStringLiteral("seq")).toDouble());
        QCOMPARE(m_fake.command(command), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return !m_fake.ops(6, before).isEmpty(); }, 15000));
        const QJsonObject resume = m_fake.ops(6, before).first().value(QStringLiteral("d")).toObject();
        QCOMPARE(resume.value(QStringLiteral("token")).toString(), Token);
        QCOMPARE(resume.value(QStringLiteral("session_id")).toString(), QStringLiteral("fake-session-1"));
        // The last sequence the client read: at least what it had before the
        // command, at most the last dispatch the old connection carried (one
        // sent while the client was dropping it may not have been read).
        qint64 lastOnOld = 0;
        for (const QJsonValue& v : m_fake.record().value(QStringLiteral("dispatches")).toArray()) {
            if (v.toObject().value(QStringLiteral("connection")).toInt() < before)
                lastOnOld = qMax(lastOnOld, qint64(v.toObject().value(QStringLiteral("seq")).toDouble()));
        }
        const qint64 resumed = qint64(resume.value(QStringLiteral("seq")).toDouble());
        QVERIFY2(resumed >= seq && resumed <= lastOnOld,
            qPrintable(QStringLiteral("%1 not in [%2, %3]").arg(resumed).arg(seq).arg(lastOnOld)));
        QCOMPARE(m_fake.connections(), before + 1);
        QCOMPARE(m_fake.ops(2).size(), 1);
        // The resumed connection is live: heartbeats are answered again.
        QVERIFY(e2eWaitFor([&] { return !m_fake.ops(1, before).isEmpty(); }, 5000));
    }

    // op 9: a fresh IDENTIFY, and the store holds exactly the second READY.
    void invalidSessionIdentifiesAfresh()
    {
        QCOMPARE(m_fake.command("forget-guild " + AtlasClub.toUtf8()), QByteArray("ok"));
        QCOMPARE(m_fake.command("invalidate"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return m_fake.ops(2).size() == 2; }, 15000));
        QVERIFY(e2eWaitFor([&] { return storedGuildNames(m_home.store()).size() == 2; }, 10000));
        QCOMPARE(storedGuildNames(m_home.store()), QStringList({"Harbor Works", "Night Market"}));
        QCOMPARE(storeQuery(m_home.store(), "select count(*) from guild_channel where guild_id = 1050000000000000300"),
            QStringList({"0"}));
        const QJsonObject dump = m_program.dumpUntil(m_home,
            [](const QJsonObject& d) { return sidebarNames(d, QStringLiteral("guild")).size() == 2; });
        QCOMPARE(sidebarNames(dump, QStringLiteral("guild")), QStringList({"Night Market", "Harbor Works"}));
    }

    // The service posts the message but its answer is lost and the session
    // starts afresh, so no echo tells of it: the program asks the channel's
    // newest page, finds its message there, and shows it once. It never
    // posts it again.
    void lostAnswerAndAFreshSessionShowTheMessageOnce()
    {
        const QString text = QStringLiteral("sent while the line went down");
        const QString path = QStringLiteral("/api/v6/channels/%1/messages").arg(General);
        const int identifies = m_fake.ops(2).size();
        const auto postsOfText = [&] { return postsWithText(m_fake, path, text); };
        QVERIFY(sentWithItsAnswerLost(text, postsOfText));
        QCOMPARE(m_fake.command("restart"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return m_fake.ops(2).size() > identifies; }, 15000));
        QCOMPARE(m_fake.command("drop-rest"), QByteArray("ok"));
        const auto shownOnce = [&](const QJsonObject& d) { return shownOnceSettled(d, text); };
        const QJsonObject dump = m_program.dumpUntil(m_home, shownOnce);
        QVERIFY2(shownOnce(dump),
            qPrintable(QJsonDocument(dump).toJson().right(3000) + m_program.stderrText().right(3000)));
        QCOMPARE(postsOfText(), 1);
    }

    // The account is taken offline while a send is on the wire (posted, its
    // answer not yet back), then connected again: the copy is checked once
    // the account is back, the message shows once, and no copy is left
    // offering nothing.
    void accountOfflineWithASendOnTheWire()
    {
        const QString text = QStringLiteral("sent as the account went offline");
        const QString path = QStringLiteral("/api/v6/channels/%1/messages").arg(General);
        const auto postsOfText = [&] { return postsWithText(m_fake, path, text); };
        QVERIFY(sentWithItsAnswerLost(text, postsOfText));
        const int identifies = m_fake.ops(2).size();
        QCOMPARE(m_program.command("account offline"), QByteArray("ok"));
        const auto checking = [&](const QJsonObject& d) {
            for (const QJsonValue& v : dumpMessages(d)) {
                const QJsonObject m = v.toObject();
                if (m.value(QStringLiteral("text")).toString() == text)
                    return m.value(QStringLiteral("sendState")).toString() == QLatin1String("checking");
            }
            return false;
        };
        QVERIFY(checking(m_program.dumpUntil(m_home, checking)));
        QCOMPARE(m_program.command("account online"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return m_fake.ops(2).size() > identifies; }, 15000));
        const auto shownOnce = [&](const QJsonObject& d) { return shownOnceSettled(d, text); };
        const QJsonObject dump = m_program.dumpUntil(m_home, shownOnce);
        QVERIFY2(shownOnce(dump), qPrintable(QJsonDocument(dump).toJson().right(3000)));
        QCOMPARE(pendingOfferingNothing(dump), 0);
        QCOMPARE(postsOfText(), 1);
    }

    // Two sends of one text on a connection that drops: the first is posted
    // and its answer lost, the second is posted and echoed before its
    // answer, which is lost too. The first's check waits for the second and
    // learns of its echo: both messages are listed once each, and no copy
    // is left checking.
    void likeSendsWhoseSecondIsEchoedBeforeItsAnswer()
    {
        const QString text = QStringLiteral("said twice on a flaky line");
        const QString path = QStringLiteral("/api/v6/channels/%1/messages").arg(General);
        const auto postsOfText = [&] { return postsWithText(m_fake, path, text); };
        QVERIFY(sentWithItsAnswerLost(text, postsOfText));
        QCOMPARE(m_fake.command("hold-next-echo"), QByteArray("ok"));
        QCOMPARE(m_program.command("type " + text.toUtf8()), QByteArray("ok"));
        QCOMPARE(m_program.command("key Return"), QByteArray("ok"));
        const int pages = m_fake.requests(QStringLiteral("GET"), path).size();
        // The first's answer is lost; the second leaves and is posted.
        QCOMPARE(m_fake.command("drop-rest"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return postsOfText() == 2; }, 10000));
        QVERIFY(e2eWaitFor([&] { return m_fake.requests(QStringLiteral("GET"), path).size() > pages; }, 10000));
        QCOMPARE(m_fake.command("release-echo"), QByteArray("ok"));
        const auto settled = [&](const QJsonObject& d) {
            int listed = 0;
            for (const QJsonValue& v : dumpMessages(d)) {
                const QJsonObject m = v.toObject();
                if (m.value(QStringLiteral("text")).toString() != text)
                    continue;
                if (m.value(QStringLiteral("pending")).toBool())
                    return false;
                ++listed;
            }
            return listed == 2;
        };
        const QJsonObject dump = m_program.dumpUntil(m_home, settled);
        QVERIFY2(settled(dump), qPrintable(QJsonDocument(dump).toJson().right(3000)));
        QCOMPARE(m_fake.command("drop-rest"), QByteArray("ok"));
        const QJsonObject after = m_program.dump(m_home);
        QVERIFY(settled(after));
        QCOMPARE(pendingOfferingNothing(after), 0);
        QCOMPARE(postsOfText(), 2);
    }

    // A send the service refuses for want of permission says so in its
    // line, and keeps Cancel and Resend.
    void refusedSendReadsWhy()
    {
        const QString text = QStringLiteral("refused for want of permission");
        QCOMPARE(m_program.command("open " + channelLocation(General)), QByteArray("ok"));
        QCOMPARE(m_fake.command("refuse-next-send 403 50013 Missing Permissions"), QByteArray("ok"));
        QCOMPARE(m_program.command("type " + text.toUtf8()), QByteArray("ok"));
        QCOMPARE(m_program.command("key Return"), QByteArray("ok"));
        const auto reads = [&](const QJsonObject& d) {
            for (const QJsonValue& v : dumpMessages(d)) {
                const QJsonObject m = v.toObject();
                if (m.value(QStringLiteral("pending")).toBool() && m.value(QStringLiteral("text")).toString() == text)
                    return m.value(QStringLiteral("stateText")).toString()
                        == QLatin1String(
                            "Not sent: you may not send messages here. Right-click to resend or cancel it.")
                        && m.value(QStringLiteral("offers")).toArray().size() == 2;
            }
            return false;
        };
        const QJsonObject dump = m_program.dumpUntil(m_home, reads);
        QVERIFY2(reads(dump), qPrintable(QJsonDocument(dumpMessages(dump)).toJson().right(3000)));
    }

    // Ctrl+G, from the channel's Discord menu, opens the friends tab in the
    // current tab, its badge counting the two waiting friend requests.
    void friendsTabShowsWaitingRequests()
    {
        QCOMPARE(m_program.command("shortcut Ctrl+G"), QByteArray("ok"));
        const auto friendsShown = [](const QJsonObject& d) {
            const QJsonObject tab =
                d.value(QStringLiteral("tabs")).toArray().at(d.value(QStringLiteral("currentTab")).toInt()).toObject();
            return tab.value(QStringLiteral("title")).toString() == QLatin1String("Discord Friends")
                && tab.value(QStringLiteral("badge")).toInt() == 4;
        };
        QVERIFY(friendsShown(m_program.dumpUntil(m_home, friendsShown)));
    }

    void mentionsTabOpens()
    {
        QCOMPARE(m_program.command("shortcut Ctrl+@"), QByteArray("ok"));
        const auto mentionsShown = [](const QJsonObject& d) {
            const QJsonObject tab =
                d.value(QStringLiteral("tabs")).toArray().at(d.value(QStringLiteral("currentTab")).toInt()).toObject();
            return tab.value(QStringLiteral("title")).toString() == QLatin1String("Mentions");
        };
        QVERIFY(mentionsShown(m_program.dumpUntil(m_home, mentionsShown)));
    }

    // Quit: exit 0, the store gone, the accounts file owner-only, and the token
    // in no log or file but the accounts file.
    void quitsCleanly()
    {
        const QString log = e2eEventLogText(m_home.tmp());
        QVERIFY2(log.contains(QLatin1String("Sending resume message")), qPrintable(log.right(2000)));
        QVERIFY(!log.contains(Token));
        QCOMPARE(m_program.command("quit"), QByteArray("ok"));
        QVERIFY(m_program.process.waitForFinished(20000));
        QCOMPARE(m_program.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(m_program.process.exitCode() == 0, qPrintable(m_program.stderrText().right(3000)));
        QVERIFY(!m_program.stderrText().contains(Token));
        QVERIFY(!QFile::exists(m_home.store()));
        const QFileDevice::Permissions perms = QFile::permissions(m_home.accountsFile());
        QVERIFY(perms.testFlag(QFileDevice::ReadOwner) && perms.testFlag(QFileDevice::WriteOwner));
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(int(perms & others), 0);
        QCOMPARE(e2eFilesContaining(m_home.root.path(), Token), QStringList({m_home.accountsFile()}));
        QVERIFY(QFile::exists(m_home.dump() + QStringLiteral("/state.json")));
    }

    // Three lines typed, the first one's answer held, then the program's
    // quit: it keeps running while the channel's line drains, a few seconds
    // at most, then sends what still waits at once. It ends within the
    // bound, and the service holds all three, in order when the first
    // answer comes within the bound.
    void quitSendsWhatWasTyped_data()
    {
        QTest::addColumn<bool>("answerComes");
        QTest::newRow("the first answer comes") << true;
        QTest::newRow("the first answer never comes") << false;
    }

    void quitSendsWhatWasTyped()
    {
        QFETCH(bool, answerComes);
        QVERIFY(ownProgramOnly());
        E2eProgram program;
        QVERIFY2(startShowingTheWorld(&program), qPrintable(program.stderrText()));
        const QString path = QStringLiteral("/api/v6/channels/%1/messages").arg(General);
        const QString tag = answerComes ? QStringLiteral("answered") : QStringLiteral("unanswered");
        QStringList lines;
        for (const char* n : {"one", "two", "three"})
            lines << QStringLiteral("typed before quitting %1 %2").arg(tag, QLatin1String(n));
        QCOMPARE(program.command("open " + channelLocation(General)), QByteArray("ok"));
        QCOMPARE(m_fake.command("hold-next-echo"), QByteArray("ok"));
        for (const QString& line : qAsConst(lines)) {
            QCOMPARE(program.command("type " + line.toUtf8()), QByteArray("ok"));
            QCOMPARE(program.command("key Return"), QByteArray("ok"));
        }
        QVERIFY(e2eWaitFor([&] { return postsWithText(m_fake, path, lines[0]) == 1; }, 10000));
        QCOMPARE(postsWithText(m_fake, path, lines[1]), 0);
        QCOMPARE(program.command("quit"), QByteArray("ok"));
        if (answerComes) {
            QCOMPARE(m_fake.command("release-echo"), QByteArray("ok"));
            QCOMPARE(m_fake.command("release-answers"), QByteArray("ok"));
        }
        QVERIFY2(program.process.waitForFinished(20000), qPrintable(program.stderrText().right(3000)));
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 0);
        const QStringList got = linesPosted(path, lines);
        // In the order typed, also when the first answer never comes.
        QCOMPARE(got, lines);
        QCOMPARE(m_fake.command("release-echo"), QByteArray("ok"));
        QCOMPARE(m_fake.command("release-answers"), QByteArray("ok"));
    }

    // A send refused while the quit drains its line is named in the event
    // log with its channel and text; the line goes on without it.
    void quitNamesTheRefusedHead()
    {
        QVERIFY(ownProgramOnly());
        E2eProgram program;
        QVERIFY2(startShowingTheWorld(&program), qPrintable(program.stderrText()));
        const QString path = QStringLiteral("/api/v6/channels/%1/messages").arg(General);
        const QStringList lines{QStringLiteral("refused while quitting"), QStringLiteral("typed after the refused")};
        QCOMPARE(program.command("open " + channelLocation(General)), QByteArray("ok"));
        QCOMPARE(m_fake.command("refuse-next-send 403 50001 Missing Access"), QByteArray("ok"));
        QCOMPARE(m_fake.command("hold-next-refusal"), QByteArray("ok"));
        for (const QString& line : lines) {
            QCOMPARE(program.command("type " + line.toUtf8()), QByteArray("ok"));
            QCOMPARE(program.command("key Return"), QByteArray("ok"));
        }
        QVERIFY(e2eWaitFor([&] { return postsWithText(m_fake, path, lines[0]) == 1; }, 10000));
        QCOMPARE(program.command("quit"), QByteArray("ok"));
        // Refused once the quit waits for it.
        QVERIFY(
            e2eWaitFor([&] { return e2eEventLogText(m_home.tmp()).contains(QLatin1String("Quitting once 2 message")); },
                10000));
        // The next answer held: the program waits for it while the log is read.
        QCOMPARE(m_fake.command("hold-next-echo"), QByteArray("ok"));
        QCOMPARE(m_fake.command("release-answers"), QByteArray("ok"));
        const QString named = QStringLiteral("Not sent before quitting: the message \"%1\" to #%2; the service "
                                             "refused it: HTTP 403, error 50001: Missing Access")
                                  .arg(lines[0], QStringLiteral("general"));
        QVERIFY2(e2eWaitFor([&] { return e2eEventLogText(m_home.tmp()).contains(named); }, 10000),
            qPrintable(e2eEventLogText(m_home.tmp()).right(3000)));
        QCOMPARE(m_fake.command("release-echo"), QByteArray("ok"));
        QCOMPARE(m_fake.command("release-answers"), QByteArray("ok"));
        QVERIFY2(program.process.waitForFinished(20000), qPrintable(program.stderrText().right(3000)));
        QCOMPARE(program.process.exitCode(), 0);
        QCOMPARE(postsWithText(m_fake, path, lines[1]), 1);
        QCOMPARE(postsWithText(m_fake, path, lines[0]), 1);
    }

    // A send the service asks to wait (429 with a Retry-After) is posted
    // again once the wait is over, on the real clock, and the lines typed
    // after it follow in order: each reaches the channel once.
    void namedWaitPostsInOrder_data()
    {
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::newRow("Retry-After 2") << QByteArray("2");
        QTest::newRow("Retry-After 1") << QByteArray("1");
        QTest::newRow("Retry-After 0.5") << QByteArray("0.5");
    }

    void namedWaitPostsInOrder()
    {
        QFETCH(QByteArray, retryAfter);
        QVERIFY(ownProgramOnly());
        E2eProgram program;
        QVERIFY2(startShowingTheWorld(&program), qPrintable(program.stderrText()));
        const QString path = QStringLiteral("/api/v6/channels/%1/messages").arg(General);
        QStringList lines;
        for (const char* n : {"one", "two", "three"})
            lines
                << QStringLiteral("typed into a wait of %1 %2").arg(QString::fromLatin1(retryAfter), QLatin1String(n));
        QCOMPARE(program.command("open " + channelLocation(General)), QByteArray("ok"));
        QCOMPARE(m_fake.command("rate-limit-next-send " + retryAfter), QByteArray("ok"));
        for (const QString& line : qAsConst(lines)) {
            QCOMPARE(program.command("type " + line.toUtf8()), QByteArray("ok"));
            QCOMPARE(program.command("key Return"), QByteArray("ok"));
        }
        const auto settled = [&](const QJsonObject& d) {
            for (const QString& line : qAsConst(lines)) {
                if (!shownOnceSettled(d, line))
                    return false;
            }
            return true;
        };
        QVERIFY(settled(program.dumpUntil(m_home, settled, 30000)));
        const QStringList got = linesPosted(path, lines);
        // The first twice: refused, then posted after its wait.
        QCOMPARE(got, (QStringList{lines[0], lines[0], lines[1], lines[2]}));
        QVERIFY2(program.quit(), qPrintable(program.stderrText().right(3000)));
    }

    // Without the shortened delays the client waits the real delay before it
    // reconnects after op 7.
    void realReconnectDelay()
    {
        QVERIFY(ownProgramOnly());
        E2eProgram program;
        QVERIFY2(program.start(m_home, m_fake.api, {}), qPrintable(program.stderrText()));
        const int identifies = m_fake.ops(2).size();
        QVERIFY(e2eWaitFor([&] { return m_fake.ops(2).size() > identifies; }, 20000));
        const int before = m_fake.connections();
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(m_fake.command("reconnect"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return m_fake.connections() > before; }, 25000));
        // Qt's coarse timers may fire up to 5 % early.
        QVERIFY2(clock.elapsed() >= 4750, QByteArray::number(clock.elapsed()));
        QVERIFY2(program.quit(), qPrintable(program.stderrText().right(3000)));
    }

    // A service that answers IDENTIFY with op 9 again and again: each answer
    // after the first waits, longer each time, and the account is back once
    // the service answers with READY.
    void invalidSessionStormIsPaced()
    {
        QVERIFY(ownProgramOnly());
        E2eProgram program;
        QVERIFY2(program.start(m_home, m_fake.api, shortDelays()), qPrintable(program.stderrText()));
        const int readies = m_fake.record().value(QStringLiteral("readyCount")).toInt();
        QVERIFY(
            e2eWaitFor([&] { return m_fake.record().value(QStringLiteral("readyCount")).toInt() > readies; }, 20000));
        const int before = m_fake.ops(2).size();
        QCOMPARE(m_fake.command("refuse-identifies 2"), QByteArray("ok"));
        QCOMPARE(m_fake.command("invalidate"), QByteArray("ok"));
        // At most 1 + 5 + 10 s of waiting.
        QVERIFY(e2eWaitFor([&] { return m_fake.ops(2).size() >= before + 3; }, 40000));
        const QVector<QJsonObject> ids = m_fake.ops(2).mid(before);
        const auto gap = [&](int i) {
            return ids.at(i + 1).value(QStringLiteral("ms")).toDouble()
                - ids.at(i).value(QStringLiteral("ms")).toDouble();
        };
        QVERIFY2(gap(0) >= 1000 && gap(1) >= 2000, qPrintable(QStringLiteral("%1 %2").arg(gap(0)).arg(gap(1))));
        QVERIFY(e2eWaitFor([&] { return m_fake.record().value(QStringLiteral("readyCount")).toInt() > readies + 1; },
            10000));
        const QJsonObject dump = program.dumpUntil(m_home,
            [](const QJsonObject& d) { return !sidebarNames(d, QStringLiteral("guild")).isEmpty(); });
        QCOMPARE(dump.value(QStringLiteral("activeUserId")).toString(), MeId);
        QCOMPARE(m_fake.ops(2).size(), before + 3);
        QVERIFY2(program.quit(), qPrintable(program.stderrText().right(3000)));
    }

    // A start without a network: the program keeps trying, and connects
    // once the network is back, without the user doing anything.
    void startWithoutNetworkConnectsOnceItIsBack()
    {
        const auto failedAttempts = [&] {
            const QString log = e2eEventLogText(m_home.tmp());
            return log.count(QLatin1String("Failed to locate WebSocket gateway"))
                + log.count(QLatin1String("signaled an error: ConnectionRefusedError"));
        };
        const int failedBefore = failedAttempts();
        const int identifies = m_fake.ops(2).size();
        QCOMPARE(m_fake.command("offline"), QByteArray("ok"));
        QVERIFY(ownProgramOnly());
        E2eProgram program;
        QVERIFY2(program.start(m_home, m_fake.api, shortDelays()), qPrintable(program.stderrText()));
        QVERIFY(e2eWaitFor([&] { return failedAttempts() >= failedBefore + 3; }, 20000));
        QCOMPARE(m_fake.command("online"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return m_fake.ops(2).size() > identifies; }, 20000));
        const QJsonObject dump = program.dumpUntil(m_home,
            [](const QJsonObject& d) { return !sidebarNames(d, QStringLiteral("guild")).isEmpty(); });
        QCOMPARE(dump.value(QStringLiteral("activeUserId")).toString(), MeId);
        QVERIFY2(program.quit(), qPrintable(program.stderrText().right(3000)));
    }

    // 5,000 messages pushed into the shown channel at once: by one author
    // (one long run) they are listed, and the window answers, within 1.5x
    // the time the same burst by two authors in turn takes in this run. The
    // program is asked only whether its view lists the newest message. The
    // fake is one of its own with a real gateway's heartbeat: the burst's
    // frames queue ahead of the acknowledgements, and the short heartbeat of
    // the other cases would end the connection halfway.
    void burstByOneAuthorKeepsUpWithTwo()
    {
        E2eHome home;
        QVERIFY(home.make());
        QVERIFY(home.storeAccount(Token));
        E2eFake fake;
        QVERIFY(fake.start(dataPath(QStringLiteral("world-small.json")), 41250));
        QVERIFY(ownProgramOnly());
        E2eProgram program;
        QVERIFY2(program.start(home, fake.api, shortDelays()), qPrintable(program.stderrText()));
        const QJsonObject ready = program.dumpUntil(
            home, [](const QJsonObject& d) { return !sidebarNames(d, QStringLiteral("guild")).isEmpty(); }, 30000);
        QCOMPARE(ready.value(QStringLiteral("activeUserId")).toString(), MeId);
        QCOMPARE(program.command("open " + channelLocation(Random)), QByteArray("ok"));

        const auto burst = [&](const QByteArray& authors) -> qint64 {
            QElapsedTimer clock;
            clock.start();
            const QByteArray answer = e2eCommand(&fake.socket,
                "burst " + Random.toUtf8() + " 5000 " + authors + " in a burst", 120000);
            const QByteArray last = answer.split(' ').value(2);
            if (!answer.startsWith("ok ") || last.isEmpty()) {
                qWarning("burst: %s", answer.constData());
                return -1;
            }
            const QByteArray listed = e2eCommand(&program.socket, "wait-listed " + last, 120000);
            const QByteArray idle = program.command("wait-idle");
            if (listed != "ok" || idle != "ok") {
                qWarning("waiting for %s: %s, %s", last.constData(), listed.constData(), idle.constData());
                return -1;
            }
            return clock.elapsed();
        };
        // The first burst of each kind pays for what is set up once: the
        // store and the fake, and the widgets the view keeps for reuse (a
        // long run needs more of them). Then the kinds take turns as one,
        // two, two, one, twice over, and each one-author burst is set against
        // the two-author burst next to it, which ran under much the same load
        // from elsewhere on the machine; the middle of the four ratios
        // counts, so that load that comes and goes within one pair does not
        // decide.
        QVERIFY(burst("4,3") > 0);
        QVERIFY(burst("4") > 0);
        QVector<qint64> one, two;
        QVector<double> ratios;
        for (int i = 0; i < 4; ++i) {
            qint64 byOne, byTwo;
            if (i % 2 == 0) {
                byOne = burst("3");
                byTwo = burst("3,4");
            } else {
                byTwo = burst("3,4");
                byOne = burst("3");
            }
            one.append(byOne);
            two.append(byTwo);
            if (byOne <= 0 || byTwo <= 0)
                break;
            ratios.append(double(byOne) / double(byTwo));
        }
        std::sort(ratios.begin(), ratios.end());
        const double middle = ratios.size() == 4 ? (ratios[1] + ratios[2]) / 2 : -1;
        const auto list = [](const QVector<qint64>& ms) {
            QByteArrayList out;
            for (qint64 m : ms)
                out << QByteArray::number(m);
            return out.join(", ");
        };
        const QByteArray figures = "one author " + list(one) + " ms; two authors " + list(two) + " ms; middle ratio "
            + QByteArray::number(middle, 'f', 2) + "; " + QByteArray::number(fake.connections()) + " connection(s)";
        QVERIFY2(middle > 0, figures.constData());
        QVERIFY2(middle <= 1.5, figures.constData());
        qInfo("%s", figures.constData());
        // The dump written on quitting lists every message of the channel
        // shown, now some 50,000: a short one is shown instead.
        QCOMPARE(program.command("open " + channelLocation(General)), QByteArray("ok"));
        QVERIFY2(program.quit(60000), qPrintable(program.stderrText().right(3000)));
    }
};

MOX_TEST_GUILESS_MAIN(TestDiscordEndToEnd)

} // namespace
} // namespace tst_discord_e2e

#include "tst_discord_e2e.moc"

// The real program against the stand-alone fake Discord: a channel of 1,000
// messages whose fifth is pinned and mentions the user. Whatever stores that
// old message first (the pinned messages, the mentions page, another user's
// edit), scrolling to the top lists the whole channel, in order and once,
// and so does reopening it.

#include "support/fake-discord/client/E2eProcesses.h"

#include "shell/MoxNavLoc.h"

#include <functional>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>
#include <sqlite3.h>

#include "support/TestMain.h"

namespace tst_discord_e2e_history {
namespace {

const QString Token = QStringLiteral("e2e-Token.Xq7pLm2Vb9");
const QString MeId = QStringLiteral("1000000000000000001");
const QString General = QStringLiteral("1050000000000000111"); // the channel with history
const QString Random = QStringLiteral("1050000000000000112");
const int HistorySize = 1000;

QString dataPath(const QString& name)
{
    return QStringLiteral(MOX_E2E_DATA_DIR "/") + name;
}

QByteArray location(const MoxNavLoc& loc)
{
    return QJsonDocument(MoxNav::saveToJson(loc).toObject()).toJson(QJsonDocument::Compact);
}

QByteArray channelLocation(const QString& channel)
{
    return location(MoxNavLoc::discordChannel(FlakeId::fromString(channel)));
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

// The ids the channel's log lists, oldest first.
QStringList listedIds(const QJsonObject& dump)
{
    QStringList out;
    const QJsonObject channel = dump.value(QStringLiteral("channel")).toObject();
    for (const QJsonValue& v : channel.value(QStringLiteral("messages")).toArray())
        out << v.toObject().value(QStringLiteral("id")).toString();
    return out;
}

// The first column of the first row of `sql` over the program's store (read while it runs).
int storedCount(const QString& store, const char* sql)
{
    int out = -1;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            out = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Whether the ids are strictly ascending (in order, each once).
bool ascending(const QStringList& ids)
{
    for (int i = 1; i < ids.size(); ++i) {
        if (ids[i - 1].size() > ids[i].size() || (ids[i - 1].size() == ids[i].size() && ids[i - 1] >= ids[i]))
            return false;
    }
    return true;
}

// A post in another guild's channel, waited for until stored: what the
// gateway sent before it has been handled.
bool postedElsewhere(E2eHome& home, E2eFake& fake, int n)
{
    const QByteArray answer = fake.command("post 1050000000000000211 2 elsewhere " + QByteArray::number(n));
    const QByteArray sql = "select count(*) from message where id = " + answer.mid(3);
    return answer.startsWith("ok ")
        && e2eWaitFor([&] { return storedCount(home.store(), sql.constData()) == 1; }, 20000);
}

// The channel with history opened and its first page asked; then its guild
// away, with a post elsewhere stored before and after.
bool openedThenGuildAway(E2eProgram& program, E2eFake& fake, const QByteArray& guild,
    const std::function<bool()>& elsewhere)
{
    const QString general = QStringLiteral("/api/v6/channels/%1/messages").arg(General);
    return program.command("open " + channelLocation(General)) == "ok"
        && e2eWaitFor([&] { return !fake.requests(QStringLiteral("GET"), general).isEmpty(); }, 20000) && elsewhere()
        && fake.command("guild-away " + guild) == "ok" && elsewhere();
}

// Scrolled to the top, the channel lists `total` messages once each, in
// order, ending with `last`; and again after it is reopened.
void listedWholeTwice(E2eHome& home, E2eProgram& program, int total, const QString& last)
{
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(e2eCommand(&program.socket, "scroll-top", 660000), QByteArray("ok"));
        const QJsonObject dump = program.dumpUntil(
            home, [total](const QJsonObject& d) { return listedIds(d).size() >= total; }, 20000);
        const QStringList ids = listedIds(dump);
        QVERIFY2(ids.size() == total,
            qPrintable(QStringLiteral("round %1: %2 of %3 listed").arg(round).arg(ids.size()).arg(total)));
        QVERIFY(ascending(ids));
        QCOMPARE(ids.last(), last);
        QCOMPARE(program.command("open " + channelLocation(Random)), QByteArray("ok"));
        QCOMPARE(program.command("open " + channelLocation(General)), QByteArray("ok"));
    }
}

// The program signed in against the history world (`fakeArgs` to the
// fake), its guilds listed.
bool startSignedIn(E2eHome& home, E2eFake& fake, E2eProgram& program, const QStringList& fakeArgs = QStringList())
{
    if (!home.make() || !home.storeAccount(Token)
        || !fake.start(dataPath(QStringLiteral("world-history.json")), 41250, fakeArgs))
        return false;
    const QMap<QString, QString> env{{QStringLiteral("MOXTREL_TEST_DISCORD_RECONNECT_MS"), QStringLiteral("50,300")},
        {QStringLiteral("MOXTREL_TEST_DISCORD_REST_TIMEOUT_MS"), QStringLiteral("20000")}};
    if (!program.start(home, fake.api, env)) {
        qWarning("%s", qPrintable(program.stderrText()));
        return false;
    }
    const QJsonObject ready = program.dumpUntil(
        home, [](const QJsonObject& d) { return !sidebarNames(d, QStringLiteral("guild")).isEmpty(); }, 30000);
    return ready.value(QStringLiteral("activeUserId")).toString() == MeId;
}

class TestDiscordEndToEndHistory : public QObject {
    Q_OBJECT

    // A signed-in program with General open: the ids it lists once ten or
    // more are (fewer on a failure).
    static QStringList generalOpened(E2eHome& home, E2eFake& fake, E2eProgram& program)
    {
        if (!startSignedIn(home, fake, program) || program.command("open " + channelLocation(General)) != "ok")
            return {};
        return listedIds(program.dumpUntil(
            home, [](const QJsonObject& d) { return listedIds(d).size() >= 10; }, 20000));
    }

private Q_SLOTS:
    void wholeChannelListed_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("nothing else") << "none";
        QTest::newRow("pinned messages opened") << "pins";
        QTest::newRow("mentions page, then the channel") << "mentions";
        QTest::newRow("another user edited the old message") << "edit";
    }

    void wholeChannelListed()
    {
        QFETCH(QString, action);
        E2eHome home;
        E2eFake fake;
        E2eProgram program;
        QVERIFY(startSignedIn(home, fake, program));

        if (action == QLatin1String("edit")) {
            const QByteArray edited = fake.command("edit-at " + General.toUtf8() + " 4 Old pinned note, edited");
            QVERIFY2(edited.startsWith("ok "), edited.constData());
            // Stored as the whole message, its author with it.
            QVERIFY(e2eWaitFor(
                [&] {
                    return storedCount(home.store(), "select count(*) from message where content like '%, edited'")
                        == 1;
                },
                20000));
        } else if (action == QLatin1String("mentions")) {
            QCOMPARE(program.command("open " + location(MoxNavLoc::discordMentions())), QByteArray("ok"));
            QVERIFY(e2eWaitFor(
                [&] {
                    return !fake.requests(QStringLiteral("GET"), QStringLiteral("/api/v6/users/@me/mentions"))
                                .isEmpty();
                },
                20000));
            QCOMPARE(program.command("wait-idle"), QByteArray("ok"));
        }
        QCOMPARE(program.command("open " + channelLocation(General)), QByteArray("ok"));
        if (action == QLatin1String("pins")) {
            QCOMPARE(program.command("pinned-messages"), QByteArray("ok"));
            const QString pins = QStringLiteral("/api/v6/channels/%1/pins").arg(General);
            QVERIFY(e2eWaitFor([&] { return !fake.requests(QStringLiteral("GET"), pins).isEmpty(); }, 20000));
            QCOMPARE(program.command("wait-idle"), QByteArray("ok"));
        }

        for (int round = 0; round < 2; ++round) {
            QCOMPARE(e2eCommand(&program.socket, "scroll-top", 660000), QByteArray("ok"));
            const QJsonObject dump = program.dumpUntil(
                home, [](const QJsonObject& d) { return listedIds(d).size() >= HistorySize; }, 20000);
            const QStringList ids = listedIds(dump);
            QVERIFY2(ids.size() == HistorySize,
                qPrintable(QStringLiteral("round %1: %2 of %3 listed").arg(round).arg(ids.size()).arg(HistorySize)));
            QVERIFY(ascending(ids));
            // Reopened: another channel, then this one again.
            QCOMPARE(program.command("open " + channelLocation(Random)), QByteArray("ok"));
            QCOMPARE(program.command("open " + channelLocation(General)), QByteArray("ok"));
        }
        QVERIFY(program.quit());
    }

    // A fresh store whose first newest page of the channel comes cut short,
    // 60 of its 300 messages, as a lagging read may: the later pages are
    // whole, and scrolling to the top lists every message once, also after
    // a reopen.
    void wholeChannelListedAfterACutFirstPage()
    {
        const int total = 300;
        E2eHome home;
        E2eFake fake;
        E2eProgram program;
        QVERIFY(startSignedIn(home, fake, program, {QStringLiteral("--history-count"), QString::number(total)}));
        const QString general = QStringLiteral("/api/v6/channels/%1/messages").arg(General);
        QVERIFY(fake.requests(QStringLiteral("GET"), general).isEmpty());
        QCOMPARE(fake.command("cut-history " + General.toUtf8() + " 60"), QByteArray("ok"));
        QCOMPARE(program.command("open " + channelLocation(General)), QByteArray("ok"));
        const QStringList first = listedIds(program.dumpUntil(
            home, [](const QJsonObject& d) { return listedIds(d).size() >= 10; }, 20000));
        QVERIFY(first.size() >= 10);
        const QVector<QJsonObject> asked = fake.requests(QStringLiteral("GET"), general);
        QVERIFY(!asked.isEmpty());
        QVERIFY(!asked.first().value(QStringLiteral("target")).toString().contains(QLatin1String("before=")));

        listedWholeTwice(home, program, total, first.last());
        // The first page was cut: the page below it was asked before its
        // sixtieth row from the newest.
        QCOMPARE(e2eCommand(&program.socket, "scroll-top", 660000), QByteArray("ok"));
        const QStringList all = listedIds(program.dumpUntil(
            home, [total](const QJsonObject& d) { return listedIds(d).size() >= total; }, 20000));
        QCOMPARE(all.size(), total);
        QStringList targets;
        for (const QJsonObject& r : fake.requests(QStringLiteral("GET"), general))
            targets << r.value(QStringLiteral("target")).toString();
        QVERIFY2(targets.contains(general + QStringLiteral("?limit=100&before=") + all[total - 60]),
            qPrintable(targets.join(QLatin1String(" | "))));
        QVERIFY(program.quit());
    }

    // A message edited while the channel's newest page is held: the page
    // lands with the text from before, and the edit stays shown, marked,
    // also after a reopen.
    void editWhileTheNewestPageIsHeld()
    {
        E2eHome home;
        E2eFake fake;
        E2eProgram program;
        const QStringList ids = generalOpened(home, fake, program);
        QVERIFY(ids.size() >= 10);
        const QString general = QStringLiteral("/api/v6/channels/%1/messages").arg(General);
        const int pages = fake.requests(QStringLiteral("GET"), general).size();
        QCOMPARE(fake.command("hold-history " + General.toUtf8()), QByteArray("ok"));
        QCOMPARE(fake.command("restart"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return fake.requests(QStringLiteral("GET"), general).size() > pages; }, 30000));
        const QByteArray edited = fake.command(
            "edit-at " + General.toUtf8() + ' ' + QByteArray::number(HistorySize - 2) + " Newer words, edited");
        QVERIFY2(edited.startsWith("ok "), edited.constData());
        const QString id = QString::fromLatin1(edited.mid(3));
        const QByteArray stored = "select count(*) from message where edited and id = " + edited.mid(3);
        QVERIFY(e2eWaitFor([&] { return storedCount(home.store(), stored.constData()) == 1; }, 20000));
        // Landed: the fresh store's first newest page makes its stretch.
        const QByteArray landed = "select count(*) from history_stretch where newest_page and channel_id = "
            + General.toUtf8();
        QCOMPARE(storedCount(home.store(), landed.constData()), 0);
        QCOMPARE(fake.command("release-held"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return storedCount(home.store(), landed.constData()) > 0; }, 20000));
        const auto shown = [&](const QJsonObject& d) {
            const QJsonObject channel = d.value(QStringLiteral("channel")).toObject();
            for (const QJsonValue& v : channel.value(QStringLiteral("messages")).toArray()) {
                const QJsonObject m = v.toObject();
                if (m.value(QStringLiteral("id")).toString() == id)
                    return m.value(QStringLiteral("text")).toString()
                        + (m.value(QStringLiteral("edited")).toBool() ? QStringLiteral(" (edited)") : QString());
            }
            return QString();
        };
        const QString want = QStringLiteral("Newer words, edited (edited)");
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(program.command("wait-idle"), QByteArray("ok"));
            const QJsonObject dump = program.dumpUntil(
                home, [&](const QJsonObject& d) { return shown(d) == want; }, 20000);
            QCOMPARE(shown(dump), want);
            QCOMPARE(program.command("open " + channelLocation(Random)), QByteArray("ok"));
            QCOMPARE(program.command("open " + channelLocation(General)), QByteArray("ok"));
        }
        QVERIFY(program.quit());
    }

    // The open channel's newest page is refused when the user loses read
    // access to it; the access returns, others post and the user sends: each
    // message shows without reopening the channel, the own one once and for
    // good.
    void arrivalsShowWhileTheNewestPageIsRefused()
    {
        E2eHome home;
        E2eFake fake;
        E2eProgram program;
        QVERIFY(startSignedIn(home, fake, program));
        // A guild the user does not own, whose channel they may lose.
        const QString channel = QStringLiteral("1050000000000000211");
        const QString history = QStringLiteral("/api/v6/channels/%1/messages").arg(channel);
        // Every post by others, before the loss and after.
        QStringList posted;
        const auto post = [&](int member, const QByteArray& text) {
            const QByteArray answer = fake.command(
                "post " + channel.toUtf8() + ' ' + QByteArray::number(member) + ' ' + text);
            posted << QString::fromLatin1(answer.mid(3).trimmed());
            return answer.startsWith("ok ");
        };
        QVERIFY(post(1, "before"));
        QCOMPARE(program.command("open " + channelLocation(channel)), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return !fake.requests(QStringLiteral("GET"), history).isEmpty(); }, 20000));
        QCOMPARE(program.command("wait-idle"), QByteArray("ok"));
        QVERIFY(post(2, "listed at once"));
        program.dumpUntil(
            home, [&](const QJsonObject& d) { return listedIds(d) == posted; }, 20000);
        const int asked = fake.requests(QStringLiteral("GET"), history).size();

        // Read access lost: the newest page asked then is refused.
        QCOMPARE(fake.command("refuse-history " + channel.toUtf8() + " 1"), QByteArray("ok"));
        QCOMPARE(fake.command("overwrite " + channel.toUtf8() + ' ' + MeId.toUtf8() + " 0 1024"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return fake.requests(QStringLiteral("GET"), history).size() > asked; }, 20000));
        QCOMPARE(program.command("wait-idle"), QByteArray("ok"));
        QCOMPARE(fake.command("overwrite " + channel.toUtf8() + ' ' + MeId.toUtf8() + " 1024 0"), QByteArray("ok"));
        QCOMPARE(program.command("wait-idle"), QByteArray("ok"));

        for (int i = 0; i < 5; ++i)
            QVERIFY(post(i % 3, "posted once access returned"));
        const QString own = QStringLiteral("my own words once access returned");
        QCOMPARE(program.command("type " + own.toUtf8()), QByteArray("ok"));
        QCOMPARE(program.command("key Return"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return !fake.requests(QStringLiteral("POST"), history).isEmpty(); }, 20000));

        // Every post listed, the own message once and no longer on its way.
        const auto allShown = [&](const QJsonObject& d, QString* why) {
            const QStringList ids = listedIds(d);
            int shown = 0;
            for (const QString& id : qAsConst(posted))
                shown += ids.contains(id);
            const QJsonArray messages =
                d.value(QStringLiteral("channel")).toObject().value(QStringLiteral("messages")).toArray();
            int ownShown = 0;
            bool pending = false;
            for (const QJsonValue& v : messages) {
                if (v.toObject().value(QStringLiteral("text")).toString() == own) {
                    ++ownShown;
                    pending = pending || v.toObject().value(QStringLiteral("pending")).toBool();
                }
            }
            QStringList last;
            for (int i = qMax(0, messages.size() - 3); i < messages.size(); ++i)
                last << messages[i].toObject().value(QStringLiteral("text")).toString();
            *why = QStringLiteral("%1 of %2 posts listed, the own message %3 times%4; the last listed: %5")
                       .arg(shown)
                       .arg(posted.size())
                       .arg(ownShown)
                       .arg(pending ? QStringLiteral(", pending") : QString())
                       .arg(last.join(QStringLiteral(" | ")));
            return ascending(ids) && shown == posted.size() && ownShown == 1 && !pending;
        };
        QString why;
        QJsonObject dump = program.dumpUntil(
            home, [&](const QJsonObject& d) { return allShown(d, &why); }, 20000);
        QVERIFY2(allShown(dump, &why), qPrintable(why));
        // For good: later arrivals and the settled program keep it.
        QVERIFY(post(1, "posted later"));
        QCOMPARE(program.command("wait-idle"), QByteArray("ok"));
        dump = program.dumpUntil(
            home, [&](const QJsonObject& d) { return allShown(d, &why); }, 20000);
        QVERIFY2(allShown(dump, &why), qPrintable(why));
        QVERIFY(program.quit());
    }

    // The guild away while its channel is posted to and reopened: once it is
    // back, scrolling to the top lists every message once, and so does
    // reopening the channel.
    void guildAwayWhileReopened()
    {
        const QByteArray guild = "1050000000000000100";
        E2eHome home;
        E2eFake fake;
        E2eProgram program;
        QVERIFY(startSignedIn(home, fake, program));
        int posted = 0;
        const auto elsewhere = [&] { return postedElsewhere(home, fake, ++posted); };
        QVERIFY(openedThenGuildAway(program, fake, guild, elsewhere));
        QVERIFY(fake.command("burst " + General.toUtf8() + " 75 0,1 during").startsWith("ok "));
        QCOMPARE(program.command("open " + channelLocation(Random)), QByteArray("ok"));
        QCOMPARE(program.command("open " + channelLocation(General)), QByteArray("ok"));
        // One at a time, each with the program busy elsewhere, so that a page
        // the reopen asks lands among them.
        for (int i = 0; i < 75; ++i) {
            QVERIFY(fake.command("post " + General.toUtf8() + " 3 after the reopen " + QByteArray::number(i))
                        .startsWith("ok "));
            QVERIFY(elsewhere());
        }
        QCOMPARE(fake.command("guild-back " + guild), QByteArray("ok"));
        const QByteArray back = fake.command("post " + General.toUtf8() + " 4 back");
        QVERIFY(back.startsWith("ok "));
        const int total = HistorySize + 151;

        listedWholeTwice(home, program, total, QString::fromLatin1(back.mid(3)));
        QVERIFY(program.quit());
    }

    // The connection drops during a guild outage and the gateway session
    // cannot be resumed: the new READY lists the guild unavailable. Posts
    // come in the outage; the guild returns and posts come at once. After
    // scrolling to the top every message is listed once, and again after
    // reopening the channel.
    void guildAwayAcrossALostSession()
    {
        const QByteArray guild = "1050000000000000100";
        E2eHome home;
        E2eFake fake;
        E2eProgram program;
        QVERIFY(startSignedIn(home, fake, program));
        int posted = 0;
        const auto elsewhere = [&] { return postedElsewhere(home, fake, ++posted); };
        QVERIFY(openedThenGuildAway(program, fake, guild, elsewhere));
        const int readies = fake.record().value(QStringLiteral("readyCount")).toInt();
        QCOMPARE(fake.command("restart"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return fake.record().value(QStringLiteral("readyCount")).toInt() > readies; }, 30000));
        // The new session's READY is handled. The outage's posts come one
        // at a time, the program busy elsewhere meanwhile, so that a page
        // asked in the outage lands among them.
        QVERIFY(elsewhere());
        for (int i = 0; i < 225; ++i) {
            QVERIFY(fake.command("post " + General.toUtf8() + " 1 during " + QByteArray::number(i)).startsWith("ok "));
            if (i % 3 == 2)
                QVERIFY(elsewhere());
        }
        QCOMPARE(fake.command("guild-back " + guild), QByteArray("ok"));
        const QByteArray back = fake.command("burst " + General.toUtf8() + " 3 0 back");
        QVERIFY(back.startsWith("ok "));
        const int total = HistorySize + 228;

        listedWholeTwice(home, program, total, QString::fromLatin1(back.split(' ').last()));
        QVERIFY(program.quit());
    }

    // Messages are deleted, one alone and two at once, while the channel's
    // newest page, answered before the deletes, is on its way; it lands
    // after them. None of them shows as not deleted, then or after a reopen.
    void deletedWhileThePageIsOnItsWay()
    {
        E2eHome home;
        E2eFake fake;
        E2eProgram program;
        const QStringList ids = generalOpened(home, fake, program);
        QVERIFY(ids.size() >= 10);
        const QStringList gone{ids[ids.size() - 2], ids[ids.size() - 5], ids[ids.size() - 4]};
        const QString general = QStringLiteral("/api/v6/channels/%1/messages").arg(General);
        const int pages = fake.requests(QStringLiteral("GET"), general).size();
        // A fresh session asks the newest page again: it is held with what
        // the channel held before the deletes.
        QCOMPARE(fake.command("hold-history " + General.toUtf8()), QByteArray("ok"));
        QCOMPARE(fake.command("restart"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return fake.requests(QStringLiteral("GET"), general).size() > pages; }, 30000));
        QCOMPARE(fake.command("delete " + General.toUtf8() + ' ' + gone[0].toUtf8()), QByteArray("ok"));
        QCOMPARE(fake.command("delete " + General.toUtf8() + ' ' + gone[1].toUtf8() + ' ' + gone[2].toUtf8()),
            QByteArray("ok"));
        const QByteArray goneKnown = "select count(*) from deleted_message where id in (" + gone.join(',').toUtf8()
            + ")";
        QVERIFY(e2eWaitFor([&] { return storedCount(home.store(), goneKnown.constData()) == 3; }, 20000));
        QCOMPARE(fake.command("release-held"), QByteArray("ok"));
        const auto shownAlive = [&](const QJsonObject& d) {
            QStringList out;
            const QJsonObject channel = d.value(QStringLiteral("channel")).toObject();
            for (const QJsonValue& v : channel.value(QStringLiteral("messages")).toArray()) {
                const QJsonObject m = v.toObject();
                if (gone.contains(m.value(QStringLiteral("id")).toString())
                    && !m.value(QStringLiteral("deleted")).toBool())
                    out << m.value(QStringLiteral("id")).toString();
            }
            return out;
        };
        for (int round = 0; round < 2; ++round) {
            const QJsonObject dump = program.dumpUntil(
                home, [&](const QJsonObject& d) { return listedIds(d).contains(ids.last()); }, 20000);
            QVERIFY(listedIds(dump).contains(ids.last()));
            QCOMPARE(shownAlive(dump), QStringList());
            QCOMPARE(program.command("open " + channelLocation(Random)), QByteArray("ok"));
            QCOMPARE(program.command("open " + channelLocation(General)), QByteArray("ok"));
        }
        QVERIFY(program.quit());
    }

    // The channel's guild away and back: the newest page asked then lags,
    // leaving out a message that exists, which shows deleted. The user opens
    // another channel; the page asked to settle it 11 s later is answered
    // 503. Opening the channel again asks its newest page, and the message
    // shows again.
    void followUpFailedWhileClosedHealsAtTheNextOpening()
    {
        const QByteArray guild = "1050000000000000100";
        E2eHome home;
        E2eFake fake;
        E2eProgram program;
        const QStringList ids = generalOpened(home, fake, program);
        QVERIFY(ids.size() >= 10);
        // The program's clock started before its first page was asked.
        QElapsedTimer run;
        run.start();
        const QString lagged = ids[ids.size() - 3];
        const QString general = QStringLiteral("/api/v6/channels/%1/messages").arg(General);
        const auto newestAsks = [&] {
            int n = 0;
            for (const QJsonObject& r : fake.requests(QStringLiteral("GET"), general))
                n += r.value(QStringLiteral("target")).toString().contains(QLatin1String("before=")) ? 0 : 1;
            return n;
        };
        // A page judges rows only once the program's clock has run past the
        // lag it allows a read (10 s).
        QVERIFY(e2eWaitFor([&] { return run.elapsed() > 11000; }, 20000));
        int posted = 0;
        QCOMPARE(fake.command("lag-history " + General.toUtf8() + ' ' + lagged.toUtf8()), QByteArray("ok"));
        QCOMPARE(fake.command("guild-away " + guild), QByteArray("ok"));
        QVERIFY(postedElsewhere(home, fake, ++posted));
        const int asked = newestAsks();
        QCOMPARE(fake.command("guild-back " + guild), QByteArray("ok"));
        const QByteArray inferred = "select count(*) from message where deleted and id = " + lagged.toUtf8();
        QVERIFY(e2eWaitFor([&] { return storedCount(home.store(), inferred.constData()) == 1; }, 20000));
        QCOMPARE(newestAsks(), asked + 1);
        QCOMPARE(program.command("open " + channelLocation(Random)), QByteArray("ok"));
        QCOMPARE(fake.command("unavailable-history " + General.toUtf8() + " 1"), QByteArray("ok"));
        QVERIFY(
            e2eWaitFor([&] { return e2eEventLogText(home.tmp()).contains(QLatin1String("503: Service Unavailable")); },
                30000));
        QCOMPARE(newestAsks(), asked + 2);
        QCOMPARE(storedCount(home.store(), inferred.constData()), 1);

        QCOMPARE(program.command("open " + channelLocation(General)), QByteArray("ok"));
        const auto shownAlive = [&](const QJsonObject& d) {
            const QJsonObject channel = d.value(QStringLiteral("channel")).toObject();
            for (const QJsonValue& v : channel.value(QStringLiteral("messages")).toArray()) {
                const QJsonObject m = v.toObject();
                if (m.value(QStringLiteral("id")).toString() == lagged)
                    return !m.value(QStringLiteral("deleted")).toBool();
            }
            return false;
        };
        QVERIFY(shownAlive(program.dumpUntil(home, shownAlive, 20000)));
        QCOMPARE(storedCount(home.store(), inferred.constData()), 0);
        QCOMPARE(newestAsks(), asked + 3);
        QVERIFY(program.quit());
    }
};

MOX_TEST_GUILESS_MAIN(TestDiscordEndToEndHistory)

} // namespace
} // namespace tst_discord_e2e_history

#include "tst_discord_e2e_history.moc"

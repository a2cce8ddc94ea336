// The hello of a fresh connection from the fake Slack: the committed full
// hello and the session's view of it, the same hello again after a gap,
// every missing part with its failure or warning, and the joined set with
// and without "my_channels", also after a gap.
#include "slack/session/SkWsWorker.h"

#include "support/EvLogText.h"
#include "support/SlackRig.h"
#include "support/SourceFixture.h"

#include "support/TestMain.h"
#include <atomic>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace tst_sk_hello {
namespace {

using Sk::ChanType;

namespace {

// The delegate's record of the muted-channels cue, which comes once per hello and directly before
// the connected state. The helpers below count it to tell one hello from the next, so a change to
// the delegate's text format has to be repeated here.
const char kMutedCall[] = "cue t0 u0 c0 e[Muted Channels Changed] r[]";

QByteArray fullHello()
{
    return sourceFixture("tests/slack/session/hello_full.json");
}

// Works on copies: JSON objects are values, so each level edits its own copy and the caller
// inserts it again. For "self.id" it takes out "self", removes or sets "id" in there, and puts
// "self" back. The path must not be empty. A missing object on the way is created.
QJsonObject setAt(QJsonObject o, QStringList path, const QJsonValue& v)
{
    const QString key = path.takeFirst();
    if (!path.isEmpty())
        o.insert(key, setAt(o.value(key).toObject(), path, v));
    else if (v.isUndefined())
        o.remove(key);
    else
        o.insert(key, v);
    return o;
}

// The full hello with the member at `path` ("start.rtm_start.team") set to
// `v`, or removed when `v` is undefined; unchanged for an empty path.
QByteArray helloWith(const QString& path, const QJsonValue& v)
{
    // The committed bytes go out as they are here, without a pass through the JSON parser. This
    // also keeps setAt() from getting an empty path.
    if (path.isEmpty())
        return fullHello();
    const QJsonObject o = QJsonDocument::fromJson(fullHello()).object();
    return QJsonDocument(setAt(o, path.split(QLatin1Char('.')), v)).toJson(QJsonDocument::Compact);
}

// Builds a "my_channels" object. The ids in `withTs` get a timestamp; `more` carries entries with
// odd values or keys. An id in both ends up with the timestamp, as it is inserted last.
QJsonObject myChannels(const QStringList& withTs, const QJsonObject& more = {})
{
    QJsonObject o = more;
    for (const QString& id : withTs)
        o.insert(id, QStringLiteral("1600000000.000100"));
    return o;
}

// The ids a query selects, as names, sorted.
QString names(SlackRig& rig, const char* sql)
{
    // The query must select a single id column. Ids are stored as integers and are turned back
    // into text here, then sorted, so the expected strings do not depend on the order of the rows.
    QStringList out;
    // Skipping empty parts makes a query without rows give an empty string instead of one bogus
    // id.
    for (const QString& row : rig.rows(sql).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        out << SkId(row.toULongLong()).toString();
    out.sort();
    return out.join(QLatin1Char(','));
}

// Keeps the order of arrival, unlike names(), so comparing with this string also tests the order
// in which channels are announced.
QString chans(const QVector<Sk::Cue::ChanUpdated>& list)
{
    QStringList out;
    for (const auto& c : list)
        out << c.chan.toString() + QLatin1Char('/') + QString::number(int(c.type));
    return out.join(QLatin1Char(' '));
}

// The delegate's calls from the last time the session became Connected.
// The calls of the last hello: those after the state it came in, up to
// and with the connected state it ends in.
QStringList callsOfLastHello(const SkRecordingDelegate& d)
{
    // Walks back from the end past the final "connStateChanged 2" and stops right behind the
    // nearest other state. With calls X, "connStateChanged 1", A, "connStateChanged 2" it returns
    // A and "connStateChanged 2". If there is no other state, the whole list is returned.
    int from = d.calls.size();
    while (from > 0
        && !(d.calls.at(from - 1).startsWith(QLatin1String("connStateChanged "))
            && d.calls.at(from - 1) != QLatin1String("connStateChanged 2")))
        --from;
    return d.calls.mid(from);
}

// Whether the last hello announced its muted channels and then the session
// reported itself connected.
bool connectedAfterHello(const SkRecordingDelegate& d)
{
    // The search for the connected state starts at the last muted cue, so the state left from an
    // earlier hello does not count while a new one is still in progress.
    const int muted = d.calls.lastIndexOf(QLatin1String(kMutedCall));
    return muted >= 0 && d.calls.indexOf(QStringLiteral("connStateChanged 2"), muted) > muted;
}

// Opens a session whose first hello is `hello`; true once it ran and the
// session is connected, false once the connection failed.
bool openWith(SlackRig& rig, const QByteArray& hello)
{
    rig.slack.setHello(hello);
    rig.createSession();
    // The connection is opened only after the session has reported its database file, so the hello
    // does not race the opening of the store.
    if (!rig.waitUntil([&] { return rig.delegate.calls.contains(QStringLiteral("dbFileChanged")); }))
        return false;
    rig.session->openConnection();
    // The result of the wait is not needed: success and failure both end it, and the return value
    // below is false for a failed connection as well as for a wait that ran out.
    rig.waitUntil(
        [&] { return connectedAfterHello(rig.delegate) || rig.delegate.calls.contains(QStringLiteral("connFailed")); });
    return connectedAfterHello(rig.delegate);
}

// Drops the connection; the session comes back by itself and gets `hello`.
bool helloAfterGap(SlackRig& rig, const QByteArray& hello)
{
    // Both the count and the new hello have to be in place before the drop, because the session
    // reconnects without being asked and could be served the old hello.
    const int hellos = rig.delegate.calls.count(QLatin1String(kMutedCall));
    rig.slack.setHello(hello);
    rig.slack.drop();
    return rig.waitUntil([&] {
        // Needs both conditions. The count goes up as soon as the muted cue arrives, which is
        // before the connected state is reported.
        return rig.delegate.calls.count(QLatin1String(kMutedCall)) == hellos + 1 && connectedAfterHello(rig.delegate);
    });
}

// Atomic because the hook runs on the worker's thread while the test thread resets and reads the
// counter.
std::atomic<int> g_commits{0};
int countCommit(void*)
{
    // A commit hook has to return 0: SQLite turns the commit into a rollback for a non-zero
    // result.
    ++g_commits;
    return 0;
}

} // namespace

// helloParts() changes one member of the committed hello per row and judges a first connection.
// The other two tests stay on one rig and let a second hello meet what the first one stored.
class TestSkHello : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        MoxEvLog::init();
        // The tests derive their hellos from this fixture. If it cannot be read, Qt Test stops
        // here instead of reporting a failure for each row.
        QVERIFY(!fullHello().isEmpty());
    }
    void cleanupTestCase() { MoxEvLog::deinit(); }

    void fullHelloAndTheSameAgain()
    {
        SlackRig rig;
        QVERIFY(rig.start());
        QVERIFY(openWith(rig, fullHello()));
        // Connected last: by then the hello's ids and settings are in place.
        QCOMPARE(callsOfLastHello(rig.delegate),
            QStringList(
                {"userAndTeamChanged", "rtmHelloCompleted", "cue t1 u1 c7 e[] r[]", kMutedCall, "connStateChanged 2"}));
        QCOMPARE(rig.delegate.events.last(), QStringLiteral("Muted Channels Changed C0MUTED1 C0MUTED2"));
        // Seven channels, the same number as c7 in the cue above. C0RANDOM is announced although
        // it is not in the joined set below: being told of a channel and being in it are separate
        // things.
        QCOMPARE(chans(rig.delegate.chansUpdated),
            QStringLiteral("C0GENERAL/1 C0RANDOM/1 C0NOSTATE/1 G0DESIGN/1 D0SLACKBOT/2 D0CHARLES/2 G0MPIM/3"));
        QCOMPARE(rig.session->userId(), SkId::literal("U012AB3CD"));
        QCOMPARE(rig.session->teamId(), SkId::literal("T012AB3CD"));
        QCOMPARE(rig.session->authInfo().domain, QStringLiteral("engines"));
        const Sk::WspaceInfo ws = rig.session->wspaceInfo();
        QCOMPARE(QVector<int>({ws.shoutEveryonePermLevel(), ws.shoutChanPermLevel(), ws.postInGeneralPermLevel(),
                     ws.preferRealNames()}),
            QVector<int>({3, 2, 4, 1}));

        QCOMPARE(rig.rows("select id, name, icon_url, icon_is_default from team"),
            QString::number(SkId::literal("T012AB3CD").value())
                + QStringLiteral("|Analytical Engines|https://a.example/t230.png|0"));
        QCOMPARE(names(rig, "select id from channel"),
            QStringLiteral("C0GENERAL,C0NOSTATE,C0RANDOM,D0CHARLES,D0SLACKBOT,G0DESIGN,G0MPIM"));
        // Sorted in SQL because the rows are compared as one string. The accented letter checks
        // that text beyond ASCII survives the way into the database.
        QCOMPARE(rig.rows(
                     "select name, topic_text, is_private, is_archived, is_general from channel_normal order by name"),
            QStringLiteral("design||1|0|0;general|Bernoulli numbers \u00e9|0|0|1;lurk||0|1|0;random||0|0|0"));
        // Just one of the two direct conversations is open, yet both are in the joined set below.
        QCOMPARE(names(rig, "select user_id from channel_direct where is_open"), QStringLiteral("USLACKBOT"));
        // Members are stored by id alone: two of these three have no row in the user table, which
        // holds only the session's own user.
        QCOMPARE(names(rig, "select user_id from member"), QStringLiteral("U012AB3CD,U0CHARLES,U0GRACE"));
        QCOMPARE(names(rig, "select id from joined_channel"),
            QStringLiteral("C0GENERAL,C0NOSTATE,D0CHARLES,D0SLACKBOT,G0DESIGN,G0MPIM"));
        QCOMPARE(rig.rows("select name, display_name, real_name, updated from user"),
            QStringLiteral("ada|Ada|Ada Lovelace|1600000000"));

        // The same hello after a gap, counting the worker's commits.
        rig.onWorker([](SkWsWorker* w) { sqlite3_commit_hook(w->db().connRef().conn(), countCommit, nullptr); });
        g_commits = 0;
        // Cleared so that the list checked below holds the second hello's announcements alone.
        rig.delegate.chansUpdated.clear();
        QVERIFY(helloAfterGap(rig, fullHello()));
        // The repeated hello is written in a single transaction. More than one commit would mean
        // that a break in between could leave half a hello in the database.
        QCOMPARE(g_commits.load(), 1);
        rig.onWorker([](SkWsWorker* w) { sqlite3_commit_hook(w->db().connRef().conn(), nullptr, nullptr); });
        // Compared with the first time, userAndTeamChanged is missing because the ids are the
        // same, and the cue lists three channels where it had seven.
        QCOMPARE(callsOfLastHello(rig.delegate),
            QStringList({"rtmHelloCompleted", "cue t1 u0 c3 e[] r[]", kMutedCall, "connStateChanged 2"}));
        // The four ordinary channels are unchanged and stay silent. The direct and multi-party
        // conversations are announced again even so.
        QCOMPARE(chans(rig.delegate.chansUpdated), QStringLiteral("D0SLACKBOT/2 D0CHARLES/2 G0MPIM/3"));
        QCOMPARE(names(rig, "select id from joined_channel"),
            QStringLiteral("C0GENERAL,C0NOSTATE,D0CHARLES,D0SLACKBOT,G0DESIGN,G0MPIM"));
    }

    void helloParts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("warnings");
        // Rows of team, channel, user; then the joined set.
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("joined");
        // Domain, the workspace's four settings and the muted channels.
        QTest::addColumn<QString>("info");

        // An undefined value makes setAt() remove the member. A JSON null would leave it in place
        // with another type.
        const QJsonValue gone(QJsonValue::Undefined);
        // A hello that fails must write nothing, so the rows with a failure expect empty tables
        // and an empty joined set.
        const QString none = QStringLiteral("0|0|0");
        const QString allJoined = QStringLiteral("C0GENERAL,C0NOSTATE,D0CHARLES,D0SLACKBOT,G0DESIGN,G0MPIM");
        const QString fullInfo = QStringLiteral("engines 3 2 4 1 C0MUTED1 C0MUTED2");
        const QString missing = QStringLiteral("Warning: Missing data in message from server - ");

        // The baseline: one team, seven channels and one user. An empty path sends the hello as
        // committed.
        QTest::newRow("full") << "" << gone << "" << QStringList() << "1|7|1" << allJoined << fullInfo;
        QTest::newRow("no self") << "self" << gone << "Self field not present in hello message" << QStringList() << none
                                 << ""
                                 << "";
        QTest::newRow("no self id") << "self.id" << gone << "Unable to find self ID or team ID in server hello message."
                                    << QStringList() << none << ""
                                    << "";
        QTest::newRow("no start") << "start" << gone << "Unable to find basic RTM start data" << QStringList() << none
                                  << ""
                                  << "";
        QTest::newRow("no rtm_start") << "start.rtm_start" << gone << "Unable to find basic RTM start data"
                                      << QStringList() << none << ""
                                      << "";
        QTest::newRow("no team") << "start.rtm_start.team" << gone << "Unable to find 'team' in RTM start data"
                                 << QStringList() << none << ""
                                 << "";
        QTest::newRow("no channels") << "start.channels" << gone << "Unable to find 'channels' in RTM start data"
                                     << QStringList() << none << ""
                                     << "";
        // When both places have channels, the list outside "rtm_start" is used: C0OTHER is not
        // stored and the count stays at seven.
        QTest::newRow("channels in both places")
            << "start.rtm_start.channels"
            << QJsonValue(QJsonArray{QJsonObject{{"id", "C0OTHER"}, {"name", "other"}, {"is_channel", true},
                   {"is_private", false}, {"is_archived", false}, {"is_shared", false}}})
            << "" << QStringList() << "1|7|1" << allJoined << fullInfo;
        QTest::newRow("no ims") << "start.rtm_start.ims" << gone << "Unable to IM/MPIM channel data in RTM start data"
                                << QStringList() << none << ""
                                << "";
        // An empty domain is refused like a missing one. The team name is treated differently
        // below: it may be empty but not absent.
        QTest::newRow("empty domain") << "start.rtm_start.team.domain" << QJsonValue("")
                                      << "Unable to find team workspace domain in RTM data" << QStringList() << none
                                      << ""
                                      << "";
        QTest::newRow("domain with a slash")
            << "start.rtm_start.team.domain" << QJsonValue("a/b") << "Unable to find team workspace domain in RTM data"
            << QStringList() << none << ""
            << "";
        // A dot in the domain is accepted, while the slash in the row above is not.
        QTest::newRow("dotted domain") << "start.rtm_start.team.domain" << QJsonValue("acme.enterprise") << ""
                                       << QStringList() << "1|7|1" << allJoined
                                       << "acme.enterprise 3 2 4 1 C0MUTED1 C0MUTED2";
        QTest::newRow("no team name") << "start.rtm_start.team.name" << gone << "Unable to find team name in RTM data"
                                      << QStringList() << none << ""
                                      << "";
        QTest::newRow("empty team name") << "start.rtm_start.team.name" << QJsonValue("") << "" << QStringList()
                                         << "1|7|1" << allJoined << fullInfo;
        // Missing team preferences cost a warning and not the connection. The settings then fall
        // back to 2 1 1 0, and the muted channels, which come from the user's own preferences, are
        // unaffected.
        QTest::newRow("no team prefs") << "start.rtm_start.team.prefs" << gone << ""
                                       << QStringList{missing
                                              + "'prefs' subobject missing on 'team' object in 'hello' event."}
                                       << "1|7|1" << allJoined << "engines 2 1 1 0 C0MUTED1 C0MUTED2";
        // Removing "self" takes its "prefs" with it, so two warnings are expected. The team's
        // settings stay as they are and the muted list is empty.
        QTest::newRow("no own prefs") << "start.rtm_start.self" << gone << ""
                                      << QStringList{missing + "'self' subobject missing on 'rtm_start' object",
                                             missing + "'prefs' subobject missing on 'self' object"}
                                      << "1|7|1" << allJoined << "engines 3 2 4 1";
        // The value is a list separated by commas and is read entry by entry: "0x" is dropped and
        // counted, and C0MUTED1 is still muted.
        QTest::newRow("unreadable muted id")
            << "start.rtm_start.self.prefs.muted_channels" << QJsonValue("C0MUTED1,0x") << ""
            << QStringList{"Warning: Malformed message from server - 'muted_channels' prefs in 'hello' event had 1 "
                           "unreadable channel IDs."}
            << "1|7|1" << allJoined << "engines 3 2 4 1 C0MUTED1";
        // Direct and multi-party conversations and a channel that do not
        // state their membership join; "is_member" false does not.
        QTest::newRow("no groups, no my_channels") << "start.rtm_start.groups" << gone << "" << QStringList() << "1|6|1"
                                                   << "C0GENERAL,C0NOSTATE,D0CHARLES,D0SLACKBOT,G0MPIM" << fullInfo;
        // Only its keys with a timestamp, and objects that say so.
        QTest::newRow("my_channels") << "start.my_channels"
                                     << QJsonValue(myChannels({"C0RANDOM", "D0SLACKBOT", "C0UNKNOWN"},
                                            {{"C0NOSTATE", ""}, {"G0MPIM", 5}, {"no id", "1600000000.000100"}}))
                                     << "" << QStringList() << "1|7|1"
                                     << "C0GENERAL,C0RANDOM,C0UNKNOWN,D0SLACKBOT,G0DESIGN" << fullInfo;
    }
    void helloParts()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        QFETCH(QString, failure);
        QFETCH(QStringList, warnings);
        QFETCH(QString, rows);
        QFETCH(QString, joined);
        QFETCH(QString, info);
        const EvLogMark log;

        SlackRig rig;
        QVERIFY(rig.start());
        // openWith() has to succeed exactly in the rows that expect no failure, so a hello
        // accepted by mistake is caught as well.
        QCOMPARE(openWith(rig, helloWith(path, value)), failure.isEmpty());
        // The three counts are joined with a bar in SQL, giving one value such as "1|7|1". For the
        // failing rows this shows that nothing was written before the failure.
        QCOMPARE(rig.rows("select (select count(*) from team) || '|' || (select count(*) from channel) || '|' || "
                          "(select count(*) from user)"),
            rows);
        QCOMPARE(names(rig, "select id from joined_channel"), joined);
        for (const QString& w : warnings)
            QCOMPARE(log.lines(w).size(), 1);
        QCOMPARE(log.lines(QStringLiteral("Disconnecting on failure:")).size(), failure.isEmpty() ? 0 : 1);
        if (!failure.isEmpty()) {
            QCOMPARE(log.lines(
                            QStringLiteral("Disconnecting on failure: Missing data from server - \"%1\"").arg(failure))
                         .size(),
                1);
            QVERIFY(!rig.delegate.calls.contains(QStringLiteral("rtmHelloCompleted")));
            // The ids are kept once read, whatever failed after them.
            const bool idsRead = !failure.contains(QLatin1String("self"), Qt::CaseInsensitive);
            SkId self;
            rig.onWorker([&](SkWsWorker* w) { self = w->selfId(); });
            QCOMPARE(self == SkId::literal("U012AB3CD"), idsRead);
            return;
        }
        const Sk::WspaceInfo ws = rig.session->wspaceInfo();
        QStringList got{rig.session->authInfo().domain, QString::number(ws.shoutEveryonePermLevel()),
            QString::number(ws.shoutChanPermLevel()), QString::number(ws.postInGeneralPermLevel()),
            QString::number(ws.preferRealNames())};
        // Cuts the fixed 23 characters in front of the ids. Without muted channels nothing is
        // left, and the trimmed() below removes the blank that the join then puts at the end.
        got << rig.delegate.events.last().mid(int(qstrlen("Muted Channels Changed ")));
        QCOMPARE(got.join(QLatin1Char(' ')).trimmed(), info);
    }

    // A gap in which channels were left: the next hello's "my_channels" and
    // stated memberships are the whole joined set, and each removal is
    // announced once.
    void joinedSetAfterGap()
    {
        SlackRig rig;
        QVERIFY(rig.start());
        // The three listed channels join through their timestamps, C0GENERAL and G0DESIGN through
        // their own objects, which makes five.
        QVERIFY(openWith(rig, helloWith("start.my_channels", myChannels({"C0NOSTATE", "C0RANDOM", "D0SLACKBOT"}))));
        QCOMPARE(names(rig, "select id from joined_channel"),
            QStringLiteral("C0GENERAL,C0NOSTATE,C0RANDOM,D0SLACKBOT,G0DESIGN"));
        rig.delegate.chansUpdated.clear();
        // The second list names D0CHARLES alone, so the three channels listed before leave and
        // D0CHARLES joins. C0GENERAL and G0DESIGN stay without being listed, because their objects
        // still state the membership.
        QVERIFY(helloAfterGap(rig, helloWith("start.my_channels", myChannels({"D0CHARLES"}))));
        QCOMPARE(names(rig, "select id from joined_channel"), QStringLiteral("C0GENERAL,D0CHARLES,G0DESIGN"));
        // "random" says it left itself; "lurk" and the direct conversation
        // with the bot are simply no longer listed.
        QCOMPARE(chans(rig.delegate.chansUpdated),
            QStringLiteral("C0RANDOM/1 D0SLACKBOT/2 D0CHARLES/2 G0MPIM/3 C0NOSTATE/1"));

        // Without "my_channels" nothing leaves: the direct conversation is
        // missing from this hello and stays joined.
        QVERIFY(helloAfterGap(rig, helloWith("start.rtm_start.ims", QJsonArray())));
        // G0MPIM is back because, without a list, a conversation that says nothing of its
        // membership counts as joined. C0NOSTATE, which left in the step before, is not brought
        // back by this hello.
        QCOMPARE(names(rig, "select id from joined_channel"), QStringLiteral("C0GENERAL,D0CHARLES,G0DESIGN,G0MPIM"));
    }
};

MOX_TEST_GUILESS_MAIN(TestSkHello)

} // namespace
} // namespace tst_sk_hello

#include "tst_sk_hello.moc"

// The Slack manager against the fake Slack: sessions created, upgraded,
// associated with their worlds and deleted; the start-up clean-up of stale
// session files; the hooks filled from above.
#include "support/SkTestWorld.h"
#include "support/SourceFixture.h"
#include "support/TimerFire.h"

#include "core/MoxGlobalEvents.h"
#include "slack/model/SkHistObs.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/model/SkObs.h"
#include "slack/model/SkQuery.h"
#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWsWorker.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QtTest>

#include <memory>
#include <vector>

#include "support/TestMain.h"
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tst_sk_manager {
namespace {

using namespace SkMngImpl;

namespace {

// Names the environment variable that turns this executable into the child of
// unremovableStaleFileEndsProcess. The main function tests whether it is set, not its value, and
// the tests put it into the child's environment alone.
constexpr char kChildVar[] = "MOX_SK_MANAGER_CHILD";

// Reads the global afresh at each call, because joinLeaveModeFromReader replaces the manager in
// mid-test and a stored pointer would outlive the first one.
SkManagerPrivate* priv()
{
    return g_managerPriv;
}

// Callers use the result without a null check, so the id has to be that of a session that still
// exists.
ManagedSession* record(Sk::MngSessId id)
{
    return findManagedSession(UsesGM(), id);
}

// Changes just the user and team of the rig's default credentials. Two calls with the same
// arguments therefore describe the same world, which the tests with several sessions of one world
// build on.
Sk::AuthInfo auth(const char* user = "U1", const char* team = "T1")
{
    Sk::AuthInfo a = SlackRig::defaultAuth();
    a.userId = SkId::literal(user);
    a.teamId = SkId::literal(team);
    return a;
}

// A world of 0 marks a session still in limbo, so this waits until all the given sessions have a
// world. It says nothing about their connections: an upgraded session may well be disconnected.
bool upgraded(SkTestWorld& tw, std::initializer_list<Sk::MngSessId> ids)
{
    return tw.rig.waitUntil([&] {
        for (Sk::MngSessId id : ids) {
            if (tw.manager()->sessWorld(id) == 0)
                return false;
        }
        return true;
    });
}

// Shared by the two history fetch tests, which need a thread time whose text form they can compare
// with the request's ts field.
const SkTs kThread = SkTs::fromSecsSinceEpoch(1700000000, 5);

// A started world whose history pages never come back: its full session.
FullSession* stalledHistWorld(SkTestWorld& tw)
{
    // Returns null when the start or the world fails, so callers check the pointer before they use
    // it.
    if (!tw.start())
        return nullptr;
    for (const char* path : {"/api/conversations.history", "/api/conversations.replies"})
        tw.rig.slack.web.route("POST", path, LoopbackSlack::stall());
    // The stalling routes have to stand before the world exists. A history page requested while it
    // connects could otherwise complete and change the fetch lists that the callers count.
    const SkWorld w = tw.addWorld();
    return w ? getSessionForWorld(w) : nullptr;
}

// The ids of each user query the fake received, in order.
QVector<QStringList> userQueries(SkTestWorld& tw)
{
    // Other messages sent over the socket are skipped by their subtype. The order of the ids
    // inside a query is kept, so a test can compare whole lists.
    QVector<QStringList> out;
    for (const QJsonObject& o : tw.rig.slack.clientTexts(QStringLiteral("flannel"))) {
        if (o.value(QStringLiteral("subtype")).toString() != QLatin1String("user_query_request"))
            continue;
        QStringList ids;
        for (const QJsonValue& v : o.value(QStringLiteral("ids")).toArray())
            ids << v.toString();
        out << ids;
    }
    return out;
}

// Runs the world association that the last changes scheduled.
void associate()
{
    // Fires the timer by hand instead of waiting for its interval, so the association is done when
    // this returns and a test can check it on the next statement.
    fire(priv(), priv()->worldAssocTimer.id());
}

// The worker has handled everything posted to it, and its results are in.
void catchUp(Sk::MngSessId id)
{
    // The order of the two steps matters. The empty job returns once the worker has got through
    // what was queued before it; only then are the results posted back to the session complete,
    // and sendPostedEvents delivers them on this thread.
    SkSession* s = record(id)->sess;
    SkSessionTestSeam::runOnWorker(s, [](SkWsWorker*) {});
    QCoreApplication::sendPostedEvents(s);
}

// The counter adds up over calls, while the two flags describe the latest call alone.
struct DbLog {
    int calls = 0;
    bool connNull = false;
    bool cacheNull = false;
};
// Has to point to a live DbLog whenever onWorldDb can run, since that callback writes through it
// unchecked.
DbLog* g_dbLog = nullptr;

void onWorldDb(Sk::Relay::WorldDb*, const Sk::DbConnRef& conn, const SkCacheRef& cache)
{
    ++g_dbLog->calls;
    g_dbLog->connNull = conn.isNull();
    g_dbLog->cacheNull = !cache;
}

int g_cueCalls = 0;
void onWorldCue(Sk::Relay::WorldCue*, const Sk::Cue::Bundle&)
{
    ++g_cueCalls;
}

QVector<int>* g_netLog = nullptr;
// Bit 4 is the one worldObserverSeesNetState asks for in setParams. The log takes the state from
// the observer at the time of the call, so it holds what a real receiver would have read.
void onWorldObs(Sk::Obs::World* o, Sk::Obs::World::Props props)
{
    if (props & 4)
        g_netLog->append(o->netState());
}

int g_afterCalls = 0;

// The hook takes a plain function, which can capture nothing, so the value that the test varies
// has to be a global.
int g_joinLeaveMode = 2;
int readJoinLeaveMode()
{
    return g_joinLeaveMode;
}

// Adds no behaviour. Its separate type lets a dynamic_cast tell a dispenser made by the hook from
// the manager's own default one.
class TestDispenser : public SkImageDispenser {
public:
    using SkImageDispenser::SkImageDispenser;
};
int g_dispensersMade = 0;
// The count lets dispenserFromHook show that one manager asks the factory once; the parent is
// passed on to the base class.
SkImageDispenser* makeDispenser(QObject* parent)
{
    ++g_dispensersMade;
    return new TestDispenser(parent);
}

// Root passes every permission check through these capabilities; without
// them a directory it cannot write keeps its files, as for anyone else.
bool dropFilePermissionOverrides()
{
    // Version 3 of this interface holds 64 capability bits as two 32-bit halves, hence the array
    // of two. A pid of 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // The index picks the 32-bit half and the remainder picks the bit. CAP_DAC_OVERRIDE is 1, so 1
    // / 32 = 0 and 1 % 32 = 1 clear bit 1 of data[0]; the other two are 2 and 3 and clear bits 2
    // and 3 of the same half.
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        // The kernel refuses an effective set that is not within the permitted one, and dropping
        // the permitted bit also keeps the capability from being raised again.
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    // Capabilities belong to a thread and are inherited by threads it starts later, so childMain
    // calls this before it creates the manager.
    return syscall(SYS_capset, &header, data) == 0;
}

// The body of the child process. Its return codes tell the parent how the expected abort was
// missed: 4 when the capabilities could not be dropped, 3 when the manager's constructor returned
// in spite of the file it could not remove.
int childMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!dropFilePermissionOverrides())
        return 4;
    SkManager manager(nullptr);
    return 3;
}

} // namespace

// Each test builds its own SkTestWorld on the stack, so sessions and the fake's records do not
// carry over. What does outlive a test are the globals above and the two hooks. Qt Test pairs a
// slot with the slot of the same name plus _data and runs it once per row.
class TestSkManager : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and data row, also after a failed one. The hooks
    // are process-wide: a factory left behind would reach the next test's manager and break
    // leastFormsWithoutHooks, which expects none.
    void cleanup()
    {
        SkManagerHooks::setImageDispenserFactory(nullptr);
        SkManagerHooks::setJoinLeaveModeReader(nullptr);
    }

    void createRefusesMissingIds_data()
    {
        // An empty byte array stands for a missing id in these rows.
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("team");
        QTest::newRow("no team") << QByteArray("U1") << QByteArray();
        QTest::newRow("no user") << QByteArray() << QByteArray("T1");
    }
    void createRefusesMissingIds()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, team);
        SkTestWorld tw;
        QVERIFY(tw.start());
        Sk::AuthInfo a = auth();
        // A missing id is a default-constructed SkId, not a literal made from empty text.
        a.userId = user.isEmpty() ? SkId() : SkId::literal(user.constData());
        a.teamId = team.isEmpty() ? SkId() : SkId::literal(team.constData());
        QCOMPARE(tw.manager()->sessCreate(a), Sk::MngSessId(0));
        // A refusal must not leave a half-made session in the manager's list.
        QCOMPARE(tw.manager()->sessCount(), 0);
    }

    // Limbo sessions are not compared; full ones are, and the first
    // association of a world stays.
    void secondSessionOfOneWorld()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        SkManager* m = tw.manager();
        QSignalSpy worldsChanged(m, &SkManager::worldsAddedRemoved);
        const Sk::MngSessId a = m->sessCreate(auth());
        const Sk::MngSessId b = m->sessCreate(auth());
        // The same user and team are accepted twice here because neither session has a world yet
        // that could be compared.
        QVERIFY(a != 0 && b != 0 && a != b);
        QCOMPARE(m->sessWorld(a), SkWorld(0)); // limbo
        QVERIFY(upgraded(tw, {a, b}));
        // The world is computed from the user and team, so the test can work out the expected
        // value by itself.
        const SkWorld w = Sk::hashedWorld(SkId::literal("U1"), SkId::literal("T1"));
        QCOMPARE(m->sessWorld(a), w);
        // Now that full sessions of this world exist, a third one is refused with id 0, and the
        // count stays at 2.
        QCOMPARE(m->sessCreate(auth()), Sk::MngSessId(0));
        QCOMPARE(m->sessCount(), 2);

        associate();
        // The upgrades may finish in either order, so the test accepts either session as the owner
        // and derives the other from it.
        const Sk::MngSessId owner = tw.sessOf(w);
        QVERIFY(owner == a || owner == b);
        // Two sessions share the world, but it was added once, so one signal is expected.
        QCOMPARE(worldsChanged.size(), 1);
        QCOMPARE(m->worlds(), QVector<SkWorld>{w});
        QCOMPARE(m->worldAt(0), w);
        // An index outside the list gives 0 instead of failing: -1 lies before the first entry and
        // worldCount() one past the last.
        QCOMPARE(m->worldAt(-1), SkWorld(0));
        QCOMPARE(m->worldAt(m->worldCount()), SkWorld(0));

        // The other one connects and scores higher; the association stays.
        const Sk::MngSessId other = owner == a ? b : a;
        m->sessOpenConn(other);
        QVERIFY(tw.rig.waitUntil([&] { return m->sessConnState(other) == Sk::ConnState::Connected; }));
        associate();
        // The connected session scores 2 and the disconnected owner 0, yet scores decide just for
        // a world without an owner. A second signal would mean that the world had been passed on
        // for a moment.
        QCOMPARE(tw.sessOf(w), owner);
        QCOMPARE(worldsChanged.size(), 1);
    }

    void openWishBeforeUpgrade_data()
    {
        QTest::addColumn<bool>("closeToo");
        QTest::newRow("open") << false;
        QTest::newRow("open then close") << true;
    }
    void openWishBeforeUpgrade()
    {
        // A wish to open made in limbo has to survive the upgrade, and a later wish to close has
        // to cancel it.
        QFETCH(bool, closeToo);
        SkTestWorld tw;
        QVERIFY(tw.start());
        SkManager* m = tw.manager();
        const Sk::MngSessId id = m->sessCreate(auth());
        m->sessOpenConn(id);
        if (closeToo)
            m->sessCloseConn(id);
        // Proves that both wishes were made in limbo. If the session were already full at this
        // point, the test would show nothing about carrying them over.
        QVERIFY(!record(id)->isFull);
        QVERIFY(upgraded(tw, {id}));
        if (!closeToo) {
            QVERIFY(tw.waitForWorld(id, Sk::ConnState::Connected));
            return;
        }
        // Without this the session might look disconnected merely because the worker has not yet
        // come to the wish. Once it has caught up, the fake's count of 0 shows that no connection
        // was opened.
        catchUp(id);
        QCOMPARE(m->sessConnState(id), Sk::ConnState::Disconnected);
        QCOMPARE(tw.rig.slack.connectionCount(), 0);
    }

    void limboIgnoresCues()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        SkManager* m = tw.manager();
        const SkWorld w = Sk::hashedWorld(SkId::literal("U1"), SkId::literal("T1"));
        g_cueCalls = 0;
        Sk::Relay::WorldCue relay;
        relay.set(w, onWorldCue);

        const Sk::MngSessId id = m->sessCreate(auth());
        // Taken from the manager's own store, so that isValidId can later tell whether the
        // response freed it.
        const Sk::OpId op = g_managerPriv->opIds.create();
        const Sk::Cue::Resp resp(Sk::Cue::RespType::DeleteMsg, Sk::Cue::RespError::None, op);
        // The slice is a view of this one-element pointer array. Both the pointer and the response
        // have to stay alive until the second delivery below.
        const Sk::Cue::Resp* one = &resp;
        Sk::Cue::Bundle bundle;
        bundle.resps = Sk::Slice<const Sk::Cue::Resp*>(&one, 1);

        QVERIFY(!record(id)->isFull);
        // Calls the session's delegate directly, as if the worker had delivered the bundle. In
        // limbo the operation id stays valid and the relay hears nothing.
        record(id)->sess->delegate()->cue(bundle);
        QVERIFY(priv()->opIds.isValidId(op));
        QCOMPARE(g_cueCalls, 0);

        // The same bundle to the full session frees the id and reaches the relay.
        QVERIFY(upgraded(tw, {id}));
        // The relay is aimed at a world, so the session has to be associated with that world
        // before a cue can get to it.
        associate();
        QCOMPARE(tw.sessOf(w), id);
        record(id)->sess->delegate()->cue(bundle);
        QVERIFY(!priv()->opIds.isValidId(op));
        QCOMPARE(g_cueCalls, 1);
    }

    // Three sessions of one world; when the associated one goes, the world
    // goes at once to the best of the others: the connected one, else the
    // earlier.
    void worldPassesToBestCandidate_data()
    {
        QTest::addColumn<bool>("laterConnected");
        QTest::newRow("equal scores") << false;
        QTest::newRow("later one connected") << true;
    }
    void worldPassesToBestCandidate()
    {
        QFETCH(bool, laterConnected);
        SkTestWorld tw;
        QVERIFY(tw.start());
        SkManager* m = tw.manager();
        // A braced list is evaluated from left to right, so ids[0] is the earliest session and
        // ids[2] the latest.
        const Sk::MngSessId ids[] = {m->sessCreate(auth()), m->sessCreate(auth()), m->sessCreate(auth())};
        QVERIFY(upgraded(tw, {ids[0], ids[1], ids[2]}));
        associate();
        const SkWorld w = m->sessWorld(ids[0]);
        const Sk::MngSessId owner = tw.sessOf(w);
        QVERIFY(owner != 0);
        // Keeps the order of creation, so rest[0] is the earlier of the two remaining candidates.
        QVector<Sk::MngSessId> rest;
        for (Sk::MngSessId id : ids) {
            if (id != owner)
                rest << id;
        }
        // Gives rest[1] a score of 2 against 0 for rest[0]. In the other row both score 0 and the
        // tie goes to rest[0].
        if (laterConnected) {
            m->sessOpenConn(rest[1]);
            QVERIFY(tw.rig.waitUntil([&] { return m->sessConnState(rest[1]) == Sk::ConnState::Connected; }));
            associate();
            QCOMPARE(tw.sessOf(w), owner); // a disconnected owner keeps its world
        }
        QSignalSpy worldsChanged(m, &SkManager::worldsAddedRemoved);
        m->sessDelete(owner);
        // No associate() comes first: the world must have a new owner by the time sessDelete
        // returns, without waiting for the timer.
        QCOMPARE(tw.sessOf(w), laterConnected ? rest[1] : rest[0]);
        // The change of owner is announced although the list of worlds is the same before and
        // after.
        QCOMPARE(worldsChanged.size(), 1);
        QCOMPARE(m->worlds(), QVector<SkWorld>{w});
        QCOMPARE(m->sessCount(), 2);
    }

    // The hello names another user: the session's world follows it, and a
    // receiver that deletes the session on the change ends the hello's
    // delivery there.
    void helloOfAnotherUser()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        SkManager* m = tw.manager();
        // The fake greets later connections as U2 of T1 too, whichever user a session was created
        // for.
        tw.rig.slack.setHello(LoopbackSlack::helloFor("U2", "T1"));
        const Sk::MngSessId kept = m->sessCreate(auth("U1", "T1"));
        m->sessOpenConn(kept);
        QVERIFY(tw.waitForWorld(kept, Sk::ConnState::Connected));
        // Created for U1, the session was first upgraded to U1's world; after the hello it reports
        // the world of U2.
        QCOMPARE(m->sessWorld(kept), Sk::hashedWorld(SkId::literal("U2"), SkId::literal("T1")));

        // U3 differs from the hello's U2, so this session's user changes as well and the signal
        // below is sent for it.
        const Sk::MngSessId dropped = m->sessCreate(auth("U3", "T1"));
        QSignalSpy changed(m, &SkManager::sessUserTeamChanged);
        // Deletes the session while its own hello is still being handled. The code that emits the
        // signal has to notice this and stop, or it would go on with a session that has gone.
        connect(m, &SkManager::sessUserTeamChanged, this, [m, dropped](const Sk::MngSessId& id) {
            if (id == dropped)
                m->sessDelete(id);
        });
        m->sessOpenConn(dropped);
        QVERIFY(tw.rig.waitUntil([&] { return m->sessCount() == 1; }));
        QCOMPARE(changed.size(), 1);
        // Runs the pending deferred deletions now, so that trouble while the session object is
        // destroyed shows up in this test and not in a later one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(m->sessIdAt(0), kept);
    }

    void deletingOnlySessionRemovesWorld()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        SkManager* m = tw.manager();
        const SkWorld w = tw.addWorld();
        QVERIFY(w);
        DbLog log;
        g_dbLog = &log;
        Sk::Relay::WorldDb db;
        db.set(w, onWorldDb);
        // Establishes that there is a cache beforehand; otherwise the null cache checked below
        // would prove nothing.
        QVERIFY(getSessionForWorld(w)->cache);

        QSignalSpy worldsChanged(m, &SkManager::worldsAddedRemoved);
        m->sessDelete(tw.sessOf(w));
        QCOMPARE(worldsChanged.size(), 1);
        // The first argument lists the worlds added and the second those removed.
        QCOMPARE(worldsChanged[0][0].value<QVector<SkWorld>>(), QVector<SkWorld>());
        QCOMPARE(worldsChanged[0][1].value<QVector<SkWorld>>(), QVector<SkWorld>{w});
        QCOMPARE(log.calls, 1);
        // The relay is called with a null connection and a null cache, which tells holders of the
        // old ones that the world's database is gone.
        QVERIFY(log.connNull);
        QVERIFY(log.cacheNull);
        QCOMPARE(m->worldCount(), 0);
        QCOMPARE(m->sessCount(), 0);
        m->sessDelete(12345); // unknown ids are ignored
        // The log is a local variable, so the global must not keep pointing to it after the test.
        g_dbLog = nullptr;
    }

    void netStateFollowsConnState_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("net");
        QTest::addColumn<int>("score");
        // Each row gives the connection state, the net state shown for it and its score in the
        // association. Reconnecting keeps the net state 2 of a connected world but scores 1, so a
        // world does not look offline during a short drop, while a truly connected session still
        // ranks higher.
        QTest::newRow("disconnected") << 0 << 0 << 0;
        QTest::newRow("connecting") << 1 << 1 << 1;
        QTest::newRow("connected") << 2 << 2 << 2;
        QTest::newRow("disconnecting") << 3 << 3 << 1;
        QTest::newRow("reconnecting") << 4 << 2 << 1;
        QTest::newRow("out of range") << 9 << 0 << 0;
    }
    void netStateFollowsConnState()
    {
        QFETCH(int, state);
        QFETCH(int, net);
        QFETCH(int, score);
        // The cast lets a row pass 9, which no enumerator covers here; it has to fall back to 0
        // for both results.
        QCOMPARE(int(netStateOf(Sk::ConnState(state))), net);
        QCOMPARE(assocScoreOf(Sk::ConnState(state)), score);
    }

    // A dropped connection reconnects and a closed one disconnects; a world
    // observer sees each state through the table above.
    void worldObserverSeesNetState()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        SkManager* m = tw.manager();
        const SkWorld w = tw.addWorld();
        QVERIFY(w);
        QVector<int> netLog;
        g_netLog = &netLog;
        Sk::Obs::World obs;
        obs.setCallback(onWorldObs);
        // The mask 4 asks for changes of the net state alone, matching the bit that onWorldObs
        // tests.
        obs.setParams(w, 4);
        QCOMPARE(int(obs.netState()), 2);
        QVector<int> states;
        connect(m, &SkManager::sessConnStateChanged, this,
            [&](const Sk::MngSessId&, const Sk::ConnState& s) { states << int(s); });

        tw.rig.slack.drop();
        // The drop counts as done when state 4 was seen and the last state is 2 again. Testing for
        // 2 alone could succeed too early.
        QVERIFY(tw.rig.waitUntil([&] { return states.contains(4) && states.last() == 2; }));
        m->sessCloseConn(tw.sessOf(w));
        QVERIFY(tw.rig.waitUntil([&] { return !states.isEmpty() && states.last() == 0; }));
        // The close has to pass through disconnecting before it ends at 0.
        QVERIFY(states.contains(3));

        // Indexed by connection state, with the net values of the rows above.
        const int table[] = {0, 1, 2, 3, 2};
        QVector<int> expected;
        int shown = 2;
        // Rebuilds what the observer should have logged by leaving out steps that do not change
        // the shown value. For the states 4, 2, 3, 0 the first two both map to 2, which is already
        // shown, so the expected log is 3, 0.
        for (int s : qAsConst(states)) {
            if (table[s] != shown)
                expected << (shown = table[s]);
        }
        QCOMPARE(netLog, expected);
        g_netLog = nullptr;
    }

    void staleSessionFilesRemoved()
    {
        SkTestWorld tw;
        // Sets up the surroundings without a manager, because the files have to lie in the
        // directory before the manager's start-up clean-up runs.
        QVERIFY(tw.prepare());
        QDir dir(Sk::sessionDataDirPath());
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        // SQLite keeps -wal and -shm files beside a database, so these have to go together with
        // it. One session has all three files and the other just the database.
        const QStringList stale = {QStringLiteral("session_ab12.moxdb"), QStringLiteral("session_ab12.moxdb-wal"),
            QStringLiteral("session_ab12.moxdb-shm"), QStringLiteral("session_zz99.moxdb")};
        // The text file does not match the pattern of a session file, so the clean-up has to leave
        // it alone.
        for (const QString& name : stale + QStringList{QStringLiteral("notes.txt")}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        tw.createManager();
        // Comparing the whole list also shows that the start created no new file here.
        QCOMPARE(dir.entryList(QDir::Files), QStringList{QStringLiteral("notes.txt")});
    }

    void unremovableStaleFileEndsProcess()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // The path function follows XDG_DATA_HOME, so the variable is pointed at the temporary
        // home just long enough to learn the child's directory. The later tests in this process go
        // on with the old value.
        const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        const QString dir = Sk::sessionDataDirPath();
        qputenv("XDG_DATA_HOME", oldHome);
        QVERIFY(QDir().mkpath(dir));
        QFile f(dir + QStringLiteral("/session_ab12.moxdb"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // The owner may look but not remove.
        const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
        // Removing a file needs write permission on its directory, not on the file. Read and
        // execute still let the child list the entries, so it finds the file and then fails to
        // remove it.
        QVERIFY(QFile::setPermissions(dir, readOnly));
        // The expected outcome is an abort, which would end the whole test run if it happened in
        // this process.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildVar), QStringLiteral("1"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        const QByteArray err = child.readAllStandardError();
        // Gives write permission back before the checks. A failed check returns from the function
        // at once, and the temporary directory could not then be emptied.
        QFile::setPermissions(dir, readOnly | QFileDevice::WriteOwner);
        // On failure the message shows the exit code, where 3 or 4 tells which way childMain
        // returned.
        QVERIFY2(child.exitStatus() == QProcess::CrashExit, qPrintable(QString::number(child.exitCode())));
        // A crash for some other reason would pass the check above, so the message has to name the
        // intended cause.
        QVERIFY2(err.contains("Failed to remove old Slack session .moxdb file"), err.constData());
    }

    void joinLeaveModeFromReader()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        QVERIFY(priv()->joinLeaveCounts); // no reader: mode 2
        // The first manager ends before the reader is set, so the next one finds the hook from its
        // very start.
        tw.stopManager();

        g_joinLeaveMode = 2;
        SkManagerHooks::setJoinLeaveModeReader(readJoinLeaveMode);
        tw.createManager();
        QVERIFY(priv()->joinLeaveCounts);
        g_joinLeaveMode = 0;
        QVERIFY(priv()->joinLeaveCounts); // read at the next change only
        // The manager's slot runs within the emit, so the new value can be checked directly
        // afterwards. Mode 0 turns the counts off, where mode 2 had them on.
        emit g_globalEvents->preferencesChanged();
        QVERIFY(!priv()->joinLeaveCounts);
    }

    // Without hooks the least forms serve: an image dispenser without
    // images, no foreground, and notification items kept until dismissed.
    void leastFormsWithoutHooks()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        // A failed cast shows that the dispenser did not come from this file's factory.
        QVERIFY(!dynamic_cast<TestDispenser*>(priv()->images));
        QCOMPARE(priv()->images->getTeamIcon(Sk::TeamIconFetchParams()).status, 0);
        QVERIFY(priv()->fgManager->makeFgChans().isEmpty());

        const SkWorld w = tw.addWorld();
        QVERIFY(w);
        const SkId c1 = SkId::literal("C1");
        const SkTs thread = SkTs::fromSecsSinceEpoch(1700000000, 1);
        // Three of C1 (two side by side at the end, so the walk's moved
        // items match again), one of C2, one of a thread of C1, one of
        // another world; and one dismissed by its user.
        struct Item {
            SkWorld world;
            const char* chan;
            SkTs thread;
            bool goes;
        };
        const Item table[] = {{w, "C1", SkTs(), true}, {w, "C2", SkTs(), false}, {w, "C1", thread, false},
            {w + 1, "C1", SkTs(), false}, {w, "C1", SkTs(), true}, {w, "C1", SkTs(), true}};
        // A QPointer becomes null when its object is destroyed, so the test can see which items
        // are gone without touching freed memory.
        QVector<QPointer<Sk::TextNotifBase>> items;
        for (const Item& it : table) {
            Sk::TextNotifBase* n = addTextNotif(UsesGM());
            n->setWorld(it.world);
            n->setChan(SkId::literal(it.chan));
            n->setThread(it.thread);
            items << n;
        }
        QPointer<Sk::TextNotifBase> byUser = addTextNotif(UsesGM());
        emit byUser->dismissed();
        // Seven items were added and the one dismissed by its user has left the list, although its
        // object is not destroyed yet.
        QCOMPARE(priv()->notifItems.size(), 6);
        // The empty thread means the channel itself. Entries 0, 4 and 5 match, so 6 items become
        // 3; the others differ in channel, thread or world.
        dismissNotifsInChan(UsesGM(), w, c1, SkTs());
        QCOMPARE(priv()->notifItems.size(), 3);
        dismissNotifsInChan(UsesGM(), 0, c1, SkTs()); // no world: nothing
        QCOMPARE(priv()->notifItems.size(), 3);
        QVERIFY(items[0]); // deleted on the next turn of the event loop
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!byUser);
        for (int i = 0; i < items.size(); ++i) {
            QCOMPARE(items[i].isNull(), table[i].goes);
            // For a destroyed item the pointer is null, so this also checks that no null entry was
            // left in the list.
            QCOMPARE(priv()->notifItems.contains(items[i].data()), !table[i].goes);
        }

        // The foreground refresh runs on the least form and finds nothing.
        fire(priv(), priv()->fgChansTimer.id());
        QVERIFY(getSessionForWorld(w)->fgKeys.isEmpty());
    }

    void dispenserFromHook()
    {
        g_dispensersMade = 0;
        // Has to come before start(), since the manager makes its dispenser when it is created.
        SkManagerHooks::setImageDispenserFactory(makeDispenser);
        SkTestWorld tw;
        QVERIFY(tw.start());
        QCOMPARE(g_dispensersMade, 1);
        QVERIFY(dynamic_cast<TestDispenser*>(priv()->images));
    }

    // Every timer of a full session exposes its id and last interval.
    void helloStartsSessionTimers()
    {
        SkTestWorld tw;
        const SkWorld w = tw.startWithWorld();
        QVERIFY(w);
        FullSession* s = getSessionForWorld(w);
        // The wait for the world runs the event loop: a timer may already
        // have fired, and then its handler has taken the wish.
        QCOMPARE(s->timer(SessTimer::OwnThreads).intervalMs(), s->flag(FullSession::OwnThreadsWanted) ? 100 : 5000);
        // With the wish still set the timer waits for its first, short interval of 10 ms. Once the
        // handler has taken the wish, the timer runs on at 250 ms as a throttle.
        QCOMPARE(s->timer(SessTimer::PresSub).intervalMs(), s->flag(FullSession::PresSubWanted) ? 10 : 250);
        QCOMPARE(s->timer(SessTimer::MemberCount).intervalMs(), 10);
        QCOMPARE(s->timer(SessTimer::ChansObsQuery).intervalMs(), s->flag(FullSession::ChansQueryWanted) ? 0 : 250);

        // A lost connection resets the server state and wishes for the own
        // threads again.
        s->readInfos[Sk::HistKey{SkId::literal("C1"), SkTs()}].unreadCount = 3;
        // These values differ from what a reset leaves, so the checks below can tell that the
        // reset took place.
        s->setFlag(FullSession::BasicChansListFetched, true);
        s->setFlag(FullSession::OwnThreadsWanted, false);
        QSignalSpy failed(tw.manager(), &SkManager::sessConnFailed);
        // Calls the handler directly while the fake's connection stays up, which tests the reset
        // apart from any reconnecting.
        s->connFailed();
        QVERIFY(s->readInfos.empty());
        QVERIFY(!s->flag(FullSession::BasicChansListFetched));
        QVERIFY(s->flag(FullSession::OwnThreadsWanted));
        // A lost connection also schedules a new look at what the history observers want.
        QVERIFY(priv()->histObsTimer.isActive());
        QCOMPARE(failed.size(), 1);
    }

    // A world from a recorded hello; the own user's name is read from the
    // session database when the name timer fires.
    void worldFromHelloFixture()
    {
        const QByteArray hello = sourceFixture("tests/slack/session/hello_full.json");
        QVERIFY(!hello.isEmpty());
        SkTestWorld tw;
        QVERIFY(tw.start());
        const SkWorld w = tw.addWorld(hello);
        // The ids are those of the recorded hello, not the U1 and T1 that the other tests use.
        QCOMPARE(w, Sk::hashedWorld(SkId::literal("U012AB3CD"), SkId::literal("T012AB3CD")));
        FullSession* s = getSessionForWorld(w);
        // The tables are keyed by the number behind an SkId, written as a signed 64-bit value as
        // SQLite stores integers.
        const QByteArray u1 = QByteArray::number(qint64(SkId::literal("U012AB3CD").value()));
        const QByteArray c1 = QByteArray::number(qint64(SkId::literal("C1").value()));
        // Replaces rows that the session may already have written for the same ids. The empty
        // display_name matters: it makes the name lookup below arrive at the real name.
        const QByteArray sql = "insert or replace into user (id, updated, team_id, name, display_name, real_name,"
                               " avatar_hash, status_text, status_emoji, flags) values ("
            + u1 + ", 1, " + QByteArray::number(qint64(SkId::literal("T012AB3CD").value()))
            + ", 'ada', '', 'Ada Lovelace', '', '', '', 0);"
              "insert or replace into channel (id, type) values ("
            + c1
            + ", 1);"
              "insert or replace into channel_normal (id, name, topic_text, topic_user_id, topic_timestamp,"
              " is_private, is_archived, is_deleted, is_shared, is_general, hash_sum) values ("
            + c1
            + ", 'general', 'hi', 0, 0, 0, 0, 0, 0, 1, 0);"
              "insert or replace into joined_channel (id) values ("
            + c1 + ");";
        int rc = -1;
        // Runs the four statements on the worker, through the session's own connection. The
        // captured locals can be read afterwards because the call returns when the job is done; rc
        // starts at -1, so a job that did not run cannot pass as SQLITE_OK.
        SkSessionTestSeam::runOnWorker(s->sess, [&](SkWsWorker* wk) {
            rc = sqlite3_exec(wk->db().connRef().conn(), sql.constData(), nullptr, nullptr, nullptr);
        });
        QCOMPARE(rc, SQLITE_OK);

        // The world's read model sees the rows.
        QString name;
        bool joined = false;
        bool general = false;
        bool found = false;
        // The load is a set of output pointers: the caller points the fields it wants at its own
        // variables and chanLoad fills those in.
        Sk::CacheLoad::Chan load;
        load.found = &found;
        load.name = &name;
        load.isJoined = &joined;
        load.isGeneral = &general;
        s->cache->chanLoad(SkId::literal("C1"), load);
        QVERIFY(found && joined && general);
        // The row holds the bare name, and the cache adds the channel sign.
        QCOMPARE(name, QStringLiteral("#general"));
        QCOMPARE(s->cache->chanQueryState(SkId::literal("C1")), int(SkCache::Updated));
        // C2 has no row, so the cache reports that it has not been asked for yet.
        QCOMPARE(s->cache->chanQueryState(SkId::literal("C2")), int(SkCache::Unqueried));
        QCOMPARE(s->cache->userQueryState(SkId::literal("U012AB3CD")), int(SkCache::Updated));
        QSignalSpy names(tw.manager(), &SkManager::sessUserNameMaybeChanged);
        // Started and then fired by hand, so that the test does not depend on the event loop. The
        // handler stops the timer, as the next check shows.
        s->ownUserNameTimer.start(0, s);
        fire(s, s->ownUserNameTimer.id());
        QVERIFY(!s->ownUserNameTimer.isActive());
        QCOMPARE(names.size(), 1);
        // The row has the name 'ada', an empty display name and a real name; the real name is the
        // one reported.
        QCOMPARE(names[0][1].toString(), QStringLiteral("Ada Lovelace"));
    }

    // One user query at most every 250 ms, carrying every user queued since.
    void usersQueryThrottle()
    {
        SkTestWorld tw;
        const SkWorld w = tw.startWithWorld();
        QVERIFY(w);
        FullSession* s = getSessionForWorld(w);
        // Takes the timer's ticks into the test's hands, so the throttle advances just when
        // hold.fire() is called. The id is fetched through a lambda, since a restarted timer may
        // have another one.
        TimerHold hold(s, [s] { return s->usersQueryTimer.id(); });
        const SkId u2 = SkId::literal("U2"), u3 = SkId::literal("U3"), u4 = SkId::literal("U4");
        s->quedUserIds = {u2, u3};
        // With no throttle running the query leaves at once, both users in one, and starts the 250
        // ms interval.
        tryQuedUsersQuery(UsesGM(), s);
        QCOMPARE(s->userInfoWaitings.size(), 1);
        QCOMPARE(s->userInfoWaitings[0].users, (QVector<SkId>{u2, u3}));
        QVERIFY(s->quedUserIds.isEmpty());
        QCOMPARE(s->usersQueryTimer.intervalMs(), 250);

        s->quedUserIds = {u4};
        tryQuedUsersQuery(UsesGM(), s); // the throttle runs
        // The second wish came within the interval, so U4 stays queued until the tick below sends
        // it.
        QCOMPARE(s->userInfoWaitings.size(), 1);
        QVERIFY(hold.fire());
        QCOMPARE(s->userInfoWaitings.size(), 2);
        QCOMPARE(s->userInfoWaitings[1].users, QVector<SkId>{u4});
        // A tick that sent something keeps the throttle running, because the next query has to be
        // spaced from this one too.
        QVERIFY(s->usersQueryTimer.isActive());
        QVERIFY(hold.fire()); // nothing queued: the throttle ends
        QVERIFY(!s->usersQueryTimer.isActive());
        QCOMPARE(s->userInfoWaitings.size(), 2);
        // Each send went out as one query carrying its users.
        QVERIFY(tw.rig.waitUntil([&] { return userQueries(tw).size() == 2; }));
        QCOMPARE(userQueries(tw)[0], (QStringList{"U2", "U3"}));
        QCOMPARE(userQueries(tw)[1], QStringList{"U4"});

        // Offline, a tick sends nothing and the throttle keeps polling.
        s->quedUserIds = {SkId::literal("U5")};
        tryQuedUsersQuery(UsesGM(), s);
        // The throttle had ended, so this one was sent at once and makes the third waiting query.
        QCOMPARE(s->userInfoWaitings.size(), 3);
        tw.manager()->sessCloseConn(s->sessId);
        QVERIFY(tw.rig.waitUntil([&] { return !s->isConnected(); }));
        s->quedUserIds = {SkId::literal("U6")};
        QVERIFY(hold.fire());
        QCOMPARE(s->userInfoWaitings.size(), 3);
        // The unsent user stays in the queue, so a tick after the reconnect can still ask for it.
        QCOMPARE(s->quedUserIds, QVector<SkId>{SkId::literal("U6")});
        QVERIFY(s->usersQueryTimer.isActive());
        tryQuedUsersQuery(UsesGM(), s); // nor does a new wish
        QCOMPARE(s->userInfoWaitings.size(), 3);
    }

    // What each kind of queued fetch asks for.
    void histFetchParams()
    {
        SkTestWorld tw;
        FullSession* s = stalledHistWorld(tw);
        QVERIFY(s);
        const SkId c1 = SkId::literal("C1");
        const SkTs thread = kThread;
        const SkTs anchor = SkTs::fromSecsSinceEpoch(1700000100, 7);
        struct Case {
            SkTs thread;
            quint32 kind;
            const char* method;
            QByteArray expected; // the form's fields besides the token
        };
        // A thread switches the method to conversations.replies and adds its ts. Kind 1 is the one
        // that sends the anchor as latest; kinds 2 and 3 send no limit, and the pin count is asked
        // for with kind 0 of a channel alone.
        const Case cases[] = {
            {SkTs(), 0, "conversations.history", "channel=C1|limit=200|include_pin_count=true"},
            {SkTs(), 1, "conversations.history", "channel=C1|limit=200|latest=" + anchor.toUtf8()},
            {SkTs(), 2, "conversations.history", "channel=C1"},
            {thread, 0, "conversations.replies", "channel=C1|ts=" + thread.toUtf8() + "|limit=200"},
            {thread, 1, "conversations.replies",
                "channel=C1|ts=" + thread.toUtf8() + "|limit=200|latest=" + anchor.toUtf8()},
            {thread, 3, "conversations.replies", "channel=C1|ts=" + thread.toUtf8()},
        };
        for (const Case& c : cases) {
            // The fake's records add up over the cases, so each case counts from where the last
            // one ended.
            const int before = tw.rig.slack.calls(c.method).size();
            // The pacing timer and the stalled fetch of the case before would both hold back the
            // next one, so they are cleared by hand.
            s->histObsKickTimer.stop();
            s->histFetches.clear();
            // The anchor is set in all the cases. Where the expected text has no latest field, the
            // case shows that the anchor is ignored for that kind.
            s->quedHistFetches = {QuedHistFetch{c1, c.thread, c.kind, 0, anchor}};
            tryQuedHistFetches(UsesGM(), s);
            QVERIFY(s->quedHistFetches.empty());
            QCOMPARE(s->histObsKickTimer.intervalMs(), 500);
            QVERIFY(tw.rig.waitUntil([&] { return tw.rig.slack.calls(c.method).size() == before + 1; }));
            QByteArrayList fields = LoopbackSlack::formText(tw.rig.slack.calls(c.method).last()).split('|');
            // The token belongs to the session and is not part of what is tested here.
            fields.erase(std::remove_if(fields.begin(), fields.end(),
                             [](const QByteArray& f) { return f.startsWith("token="); }),
                fields.end());
            QCOMPARE(fields.join('|'), c.expected);
        }
    }

    // One history page at most every 500 ms, never twice the same page at
    // once, and none while disconnected.
    void histFetchThrottle()
    {
        SkTestWorld tw;
        FullSession* s = stalledHistWorld(tw);
        QVERIFY(s);
        const SkId c1 = SkId::literal("C1");
        const SkTs thread = kThread;
        const SkTs twin = SkTs::fromSecsSinceEpoch(1700000100, 7);
        const SkTs other = SkTs::fromSecsSinceEpoch(1700000200, 9);
        // A fetch entered by hand as if it were under way. It agrees with the first queued entry
        // in channel, thread, kind and anchor, which is what makes the two the same page.
        HistFetch flying;
        flying.kind = 1;
        flying.opId = newOpId(UsesGM(), s);
        flying.chan = c1;
        flying.thread = thread;
        flying.fetchKind = 1;
        flying.anchor = twin;
        s->histFetches.push_back(flying);
        s->quedHistFetches = {QuedHistFetch{c1, thread, 1, 0, twin}, QuedHistFetch{c1, thread, 1, 0, other}};

        tryQuedHistFetches(UsesGM(), s);
        // The twin is passed over but stays queued, and the entry behind it is sent instead: a
        // blocked page must not hold up the others.
        QCOMPARE(int(s->quedHistFetches.size()), 1);
        QCOMPARE(s->quedHistFetches[0].anchor, twin);
        // The hand-made fetch plus the one just sent.
        QCOMPARE(int(s->histFetches.size()), 2);
        QCOMPARE(s->histObsKickTimer.intervalMs(), 500);
        QVERIFY(priv()->chansFetchingTimer.isActive());
        QVERIFY(tw.rig.waitUntil([&] { return tw.rig.slack.calls("conversations.replies").size() == 1; }));
        const QByteArray form = LoopbackSlack::formText(tw.rig.slack.calls("conversations.replies")[0]);
        // Compares the start of the form alone, since the token field follows.
        QVERIFY2(form.startsWith("channel=C1|ts=" + thread.toUtf8() + "|limit=200|latest=" + other.toUtf8()),
            form.constData());

        // While the pacing timer runs nothing more leaves. (The wait above
        // may have let the wishes be recomputed: what is queued stays queued.)
        s->histFetches.clear();
        const size_t queued = s->quedHistFetches.size();
        // With the fetch list emptied no page counts as being under way, so the running timer is
        // the one thing left that holds the queue back.
        tryQuedHistFetches(UsesGM(), s);
        QCOMPARE(s->quedHistFetches.size(), queued);
        QVERIFY(s->histFetches.empty());

        // Disconnected, it looks again after 1000 ms.
        tw.manager()->sessCloseConn(s->sessId);
        // The connection loss recomputes the wishes (on a timer of its own):
        // no observer wants the page.
        QVERIFY(tw.rig.waitUntil([&] { return !s->isConnected() && s->quedHistFetches.empty(); }));
        // The pacing timer would end the call before the connection is looked at, and its 500 ms
        // would hide the interval checked below.
        s->histObsKickTimer.stop();
        s->quedHistFetches = {QuedHistFetch{c1, thread, 1, 0, other}};
        tryQuedHistFetches(UsesGM(), s);
        QCOMPARE(s->histObsKickTimer.intervalMs(), 1000);
        // The page stays queued for the next look and is not dropped.
        QCOMPARE(int(s->quedHistFetches.size()), 1);
    }

    void teardownWithLiveSessions()
    {
        SkTestWorld tw;
        const SkWorld w = tw.startWithWorld();
        QVERIFY(w);
        // Leaves one session in each phase, full and limbo, for the manager to take down.
        tw.manager()->sessCreate(auth("U2", "T2")); // still limbo
        Sk::Relay::WorldDb db;
        Sk::Relay::WorldCue cue;
        Sk::Obs::World obs;
        db.set(w, onWorldDb);
        cue.set(w, onWorldCue);
        obs.setParams(w, 7);
        tw.stopManager();
        QVERIFY(!Sk::g_manager);
        db.set(w, onWorldDb); // nothing at all without a manager
        // The handle keeps the world it was given even with no manager to register it with.
        QCOMPARE(db.world(), w);
        // The handles go after the manager: ASan watches.
    }

    // The manager goes with two sessions, handles of every kind, waiting
    // queries and notifications alive: nothing is called afterwards, the
    // notifications are gone, and the handles go later without touching
    // freed stores (ASan watches).
    void teardownWithEverythingAlive()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        const QVector<SkWorld> ws = tw.openWorlds(SkTestWorld::twoWorkspaces());
        QCOMPARE(ws.size(), 2);
        g_afterCalls = 0;
        // One handle of each kind, made once per world.
        struct Views {
            Sk::Obs::World world;
            Sk::Obs::Team team;
            Sk::Obs::Chan chan;
            Sk::Obs::User user;
            Sk::Obs::FatChan direct;
            Sk::Obs::FatChan channel;
            Sk::Obs::UnreadCount count;
            Sk::Obs::CustEmojiImg emoji;
            Sk::HistObs hist;
            Sk::Relay::WorldDb db;
            Sk::Relay::WorldCue cue;
            Sk::Relay::ChansListChg chans;
            Sk::Relay::CustEmojisChg emojis;
            Sk::Relay::TopLevelUnreads unreads;
            Sk::Relay::OwnThreads own;
            Sk::ChanNameQuery chanNames;
            Sk::UserListQuery users;
        };
        // The observers register themselves by address, so they have to stay where they are.
        // Growing this vector moves the unique pointers and not the objects.
        std::vector<std::unique_ptr<Views>> views;
        QVector<QPointer<Sk::TextNotifBase>> notifs;
        for (const SkWorld w : ws) {
            views.push_back(std::make_unique<Views>());
            Views& v = *views.back();
            // The callbacks capture nothing, so they convert to plain function pointers and share
            // one global counter.
            v.world.setCallback([](Sk::Obs::World*, Sk::Obs::World::Props) { ++g_afterCalls; });
            v.world.setParams(w, 7);
            v.team.setCallback([](Sk::Obs::Team*, Sk::Obs::Team::Props, bool) { ++g_afterCalls; });
            v.team.setParams(w, v.world.team(), 3, 32);
            v.chan.setCallback([](Sk::Obs::Chan*, Sk::Obs::Chan::Props) { ++g_afterCalls; });
            v.chan.setParams(w, SkId::literal("G1"), 1 | 2 | 4);
            v.user.setCallback([](Sk::Obs::User*, Sk::Obs::User::Props, bool) { ++g_afterCalls; });
            v.user.setParams(w, SkId::literal("U2"), Sk::Obs::User::AutoName | Sk::Obs::User::Presence, 24);
            for (Sk::Obs::FatChan* f : {&v.direct, &v.channel})
                f->setCallback([](Sk::Obs::FatChan*, Sk::Obs::FatChan::Props, bool) { ++g_afterCalls; });
            v.direct.setParams(w, SkId::literal("D1"), 7, 24);
            v.channel.setParams(w, SkId::literal("C1"), 7, 32);
            v.count.setCallback([](Sk::Obs::UnreadCount*) { ++g_afterCalls; });
            v.count.setParams(w, SkId::literal("C1"), SkTs());
            v.emoji.set("https://e.example/party.png", 16, [](Sk::Obs::CustEmojiImg*) { ++g_afterCalls; });
            // Static because the observer is given the address of this table, which therefore has
            // to outlive the handles.
            static const Sk::HistObs::Callbacks histCbs{[](Sk::HistObs*, const Sk::TsRange&) { ++g_afterCalls; },
                [](Sk::HistObs*) { ++g_afterCalls; }, [](Sk::HistObs*) { ++g_afterCalls; }};
            v.hist.setCallbacks(&histCbs);
            v.hist.setParams(w, SkId::literal("C1"), SkTs(), Sk::HistObs::KeepNewest | Sk::HistObs::ReportFetching);
            v.db.set(w, [](Sk::Relay::WorldDb*, const Sk::DbConnRef&, const SkCacheRef&) { ++g_afterCalls; });
            v.cue.set(w, [](Sk::Relay::WorldCue*, const Sk::Cue::Bundle&) { ++g_afterCalls; });
            v.chans.set(w, [](Sk::Relay::ChansListChg*) { ++g_afterCalls; });
            v.emojis.set(w, [](Sk::Relay::CustEmojisChg*) { ++g_afterCalls; });
            v.unreads.setCallback(
                [](Sk::Relay::TopLevelUnreads*, Sk::Relay::TopLevelUnreads::Props) { ++g_afterCalls; });
            v.unreads.setParams(w, 3);
            v.own.setCallback([](Sk::Relay::OwnThreads*, Sk::Relay::OwnThreads::Props) { ++g_afterCalls; });
            v.own.setWorld(w);
            // The fake answers neither: both wait.
            v.chanNames.setCallback(
                [](Sk::ChanNameQuery*, Sk::Slice<const Sk::Cue::ChanNameResult>) { ++g_afterCalls; });
            v.chanNames.startSearch(w, QStringLiteral("ge"), 5, 0);
            v.users.setCallback([](Sk::UserListQuery*, Sk::Slice<const SkId>) { ++g_afterCalls; });
            v.users.startAsWorkspace(w, QStringLiteral("a"));
            Sk::TextNotifBase* n = addTextNotif(UsesGM());
            n->setWorld(w);
            n->setChan(SkId::literal("C1"));
            notifs << n;
        }
        // Two worlds with a channel name search and a user list search each.
        QCOMPARE(int(priv()->waitingQueries.size()), 4);
        // Pages, presence and queries are under way when the manager goes.
        QCoreApplication::processEvents();

        tw.stopManager();
        QVERIFY(!Sk::g_manager);
        // The pointers are null at once, without a turn of the event loop: the manager destroys
        // its notifications itself instead of putting that off.
        for (const auto& n : notifs)
            QVERIFY(!n);
        // Calls made during the teardown are allowed, so counting starts here. An event still
        // queued for a callback would show as a difference after the two flushes.
        const int calls = g_afterCalls;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(g_afterCalls, calls);
        // Re-aimed and destroyed without a manager.
        views.front()->direct.setParams(ws[1], SkId::literal("D9"), 7, 24);
        views.front()->user.setParams(ws[1], SkId::literal("U5"), Sk::Obs::User::Presence, 32);
        // Destroys the handles while no manager exists; their destructors must neither look for
        // their old registrations nor call back.
        views.clear();
        QCOMPARE(g_afterCalls, calls);
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    // Comes before the application object is made, because childMain makes its own and a process
    // may hold just one at a time.
    if (qEnvironmentVariableIsSet(kChildVar))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestSkManager t;
    return QTest::qExec(&t, argc, argv);
}

} // namespace
} // namespace tst_sk_manager

#include "tst_sk_manager.moc"

#pragma once

#include "SlackRig.h"
#include "TestAppGlobals.h"

#include "core/SharedImage.h"
#include "slack/model/SkManager.h"
#include "slack/model/SkModelKeys.h"

#include <memory>
#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QVector>

class SkServicePlugin;

// The Slack model's globals on a temporary data directory, with the session
// seam on the fake Slack of a SlackRig (and the event hub when the test has
// none), the manager made as the plug-in makes it:
//
//   SkTestWorld tw;
//   QVERIFY(tw.start());
//   const SkWorld w = tw.addWorld(LoopbackSlack::helloFor("U1", "T1"));
//   QVERIFY(w);                          // associated and Connected
//   Sk::Relay::WorldDb db; db.set(w, onDb);
//
// The full world: the globals made by the service plug-in, as the program
// makes them, and the workspaces of a world description (SkWorldDesc.h)
// served by the fake, each opened through its own session:
//
//   SkTestWorld tw;
//   QVERIFY(tw.startApp());
//   const QVector<SkWorld> ws = tw.openWorlds(SkTestWorld::twoWorkspaces());
//   QCOMPARE(ws.size(), 2);              // in worlds(), net state 2
//   tw.postMessage(ws[0], "C1", "U2", "hi");
//   QVERIFY(tw.restartFake() && tw.waitConnected(ws));
//
// Destroying it destroys the manager (and every session), then the fake.
namespace SkMngImpl {
class FullSession;
}

class SkTestWorld {
public:
    SkTestWorld();
    ~SkTestWorld();

    // prepare() then createManager().
    bool start();
    // The data directory, the seam and the hub, without the manager: for
    // tests that put files in place first.
    bool prepare();
    void createManager();
    // Destroys the manager now.
    void stopManager();

    // A saved account of `user` in `team` on `domain` (ids as their texts;
    // empty texts give id 0).
    static Sk::LocalAccount account(const char* user, const char* team, const QString& token,
        const QString& domain = QStringLiteral("acme"));
    // A saved-accounts fixture of tests/slack/model/accounts.
    static QString accountsFixture(const char* name);
    // Credentials for the self user and team of a hello text.
    static Sk::AuthInfo authFor(const QByteArray& hello, const QString& token = QStringLiteral("xoxs-world-token"));
    // Serves `hello` on the next connections, creates a session for its
    // user and team, opens it and waits until its world is associated and
    // Connected. The world, or 0 when that did not happen.
    SkWorld addWorld(const QByteArray& hello = LoopbackSlack::helloFor("U1", "T1"),
        const QString& token = QStringLiteral("xoxs-world-token"));
    // start() then addWorld(hello): the world, or 0 when either failed.
    SkWorld startWithWorld(const QByteArray& hello = LoopbackSlack::helloFor("U1", "T1"));
    // The fixture workspace: self U1 "ada" (owner) in team T1 "Acme" with an
    // icon; channels C1 "general" (general, joined, topic "Engines"), C2
    // "ops" (private, shared, joined), C3 "random" (joined, muted); D1 direct
    // with U2, D2 direct with oneself; G1 multi-party of U1, U2 and U3, G2 of
    // U1, U4 and U5.
    static QByteArray fixtureHello();
    // The fixture's other users as "user_change" events: U2 "bob" (admin),
    // U3 "cy" (guest), U4 with every name empty, U6 "dee" (member). U5 is
    // never described.
    static QVector<QByteArray> fixtureUserEvents();
    // addWorld(fixtureHello()) with the fixture's users fed in.
    SkWorld addFixtureWorld();
    // addFixtureWorld(), then the full session serving it (with its read
    // model); null when either is missing.
    SkMngImpl::FullSession* addFixtureSession(SkWorld* world);
    // Gives a user of the fixture team a new display name, and tells the
    // user's observers as the manager would.
    void renameFixtureUser(SkWorld world, const char* user, const QString& displayName);
    // Hands one text to the world's worker as if its socket had delivered
    // it, then applies what the worker posted.
    void feed(SkWorld world, const QByteArray& json);
    // Reloads and calls the observers of one user, as the manager does for a
    // user record change it applied (feed() stores the change only).
    static void userRecordChanged(SkWorld world, SkId user);
    // A writing connection to the world's session database, for putting
    // rows in; null when the world has no cache.
    static Sk::DbConnRef writeConn(SkWorld world);
    // Hands a fetched custom emoji image of (url, size) to its observers, as
    // the image dispenser announces one.
    void deliverEmojiImage(const QByteArray& url, int size, const SharedImage& image);
    // Tells the world's custom emoji observers that the list changed, as the
    // manager does once a new list is fetched.
    static void custEmojisChanged(SkWorld world);
    // Hands a fetched avatar of (user, size) to its observers in every
    // world, as the image dispenser announces one.
    void deliverAvatar(SkId user, int size, const SharedImage& image);
    // Sets the unread count and mention mark of a channel or thread as the
    // manager keeps them, and tells their observers and relays.
    static void setUnread(SkWorld world, const Sk::HistKey& key, quint32 count, bool mention);
    // The same for a team icon of one world.
    void deliverTeamIcon(SkWorld world, SkId team, int size, const SharedImage& image);
    // How many operation ids of the manager's pool are taken (none once the
    // model is idle), and a wait until none is.
    static int takenOpIds();
    static bool waitIdle();
    // Appends an unsent message of the signed-in user to the world's session
    // (flag bits as in Sk::HistPendingMsg), as sending one does; its id, or 0
    // when no full session serves the world.
    static Sk::PendMsgId addPendingMsg(SkWorld world, SkId chan, SkTs thread, qint64 createdMs, const QString& text,
        quint8 flags = 0);
    // The managed session serving the world; 0 when none.
    Sk::MngSessId sessOf(SkWorld world) const;
    // Waits until the session's world is associated and its state reached.
    bool waitForWorld(Sk::MngSessId id, Sk::ConnState state);

    // ---- The full world ----
    // prepare(), the preferences and request pool when the test has none,
    // then the service plug-in, which makes the manager, the saved accounts
    // and the image dispenser (its avatar host on the fake).
    bool startApp();
    SkServicePlugin* plugin() const;
    // Serves every workspace of `description` on the fake, opens one
    // session per workspace and waits until each world is in the manager's
    // worlds() with net state 2. The worlds in description order; empty
    // when the description is bad or a world did not come up.
    QVector<SkWorld> openWorlds(const QByteArray& description);
    // Two workspaces with users (avatars), channels of the three kinds with
    // history and a thread, counts, custom emoji and a team icon served by
    // the fake, and a subscribed thread: Acme (T1,
    // self U1, token "xoxc-acme"; C1 and D1 unread) and Bolt (T2, self U1,
    // token "xoxc-bolt"; all read).
    static QByteArray twoWorkspaces();
    // One workspace for browsing channels: Acme (T1, self U1 "alice", token
    // "xoxc-acme") with C1 "general" (joined, 1,234 members, a topic with a
    // link), C2 "gen-ops", C3 "design" (private, joined), C4 "partners"
    // (shared), C5 "old" (archived) and C6 "gone"; `many` more channels
    // "c0001" … named "CN0001" … that nobody joined; D1 direct with U2 "Bob";
    // group DMs G1 (U1, U2, U3), G2 (U1, U2, U4) and G3 (U1, U3, U4, closed).
    static QByteArray channelsWorkspace(int many);
    // The token of a world opened by openWorlds(); empty for others.
    QByteArray tokenOf(SkWorld world) const { return m_tokens.value(world); }
    // Over the world's real connection: an event, a message (a reply with
    // `threadTs`) stored in the fake and sent, a cut, a close.
    void pushEvent(SkWorld world, const QByteArray& json);
    QByteArray postMessage(SkWorld world, const QByteArray& chan, const QByteArray& user, const QString& text,
        const QByteArray& threadTs = QByteArray());
    void dropConnection(SkWorld world);
    void closeConnection(SkWorld world, int code = 1000);
    // The fake restarts on its port (LoopbackSlack::restart()).
    bool restartFake();
    // The fake names the world's team `name` in the hello of every fresh
    // connection from now on: after restartFake(), the session learns it.
    void renameTeam(SkWorld world, const QString& name);
    // Waits until each world is served again with net state 2.
    bool waitConnected(const QVector<SkWorld>& worlds);

    QString dataDir() const { return rig.dataDir(); }
    SkManager* manager() const;

    SlackRig rig;

private:
    std::unique_ptr<SkManager> m_manager;
    QPointer<SkServicePlugin> m_plugin;
    QHash<SkWorld, QByteArray> m_tokens;
    int m_userUpdates = 1;
    TestAppGlobals m_appGlobals;
};

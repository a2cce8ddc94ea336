#pragma once

#include "SlackRig.h"

#include "core/SharedImage.h"
#include "slack/model/SkManager.h"
#include "slack/model/SkModelKeys.h"

#include <QtCore/QByteArray>
#include <QtCore/QVector>
#include <memory>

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
    // The same for a team icon and a user avatar.
    void deliverTeamIcon(SkWorld world, SkId team, int size, const SharedImage& image);
    void deliverUserAvatar(SkId team, SkId user, int size, const SharedImage& image);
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

    QString dataDir() const { return rig.dataDir(); }
    SkManager* manager() const { return m_manager.get(); }

    SlackRig rig;

private:
    std::unique_ptr<SkManager> m_manager;
    int m_userUpdates = 1;
};

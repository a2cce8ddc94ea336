// The saved Slack accounts: the file as an independent writer makes it,
// the rules of every operation, and the reactions to real sessions on the
// fake Slack.
#include "support/FileBytes.h"
#include "support/SkTestWorld.h"
#include "support/TimerFire.h"
#include "support/WakeProbe.h"

#include "core/MoxGlobalEvents.h"
#include "slack/model/SkAccountsManager.h"
#include "slack/model/SkQuery.h"
#include "slack/session/SkSession.h"
#include "slack/session/SkSessionTestSeam.h"

#include "support/TestMain.h"
#include <QtCore/QDir>
#include <QtTest/QtTest>

namespace tst_sk_accounts {
namespace {

struct Notice {
    QString title;
    QString text;
    bool modal;
};
QVector<Notice> g_notices;

void recordNotice(const QString& title, const QString& text, bool modal)
{
    g_notices.append({title, text, modal});
}

QAtomicInt g_workersGone;
void noteWorkerGone()
{
    g_workersGone.fetchAndAddRelaxed(1);
}

int g_deleteAnswers = 0;
void noteDeleteAnswer(Sk::FileDeleteQuery*)
{
    ++g_deleteAnswers;
}

// A session's thread must outlast the last wake-up its session sends it.
const char* const kEndedInWake = "the session's thread ended while the session was still waking it";

void save(SkAccountsManager& am)
{
    QVERIFY(fire(&am, am.saveTimerId()));
    QCOMPARE(am.saveTimerId(), 0);
}

class TestSkAccounts : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<SkTestWorld> tw;
    QString path;

    std::unique_ptr<SkAccountsManager> makeAccounts()
    {
        return std::make_unique<SkAccountsManager>(tw->manager(), nullptr);
    }
    // Adds the account, opens it and waits until it is connected.
    int addConnected(SkAccountsManager& am, const Sk::LocalAccount& a, const QByteArray& hello)
    {
        tw->rig.slack.setHello(hello);
        const int i = am.acctsCount();
        if (am.acctAdd(a) != 0 || am.acctOpenConn(i) != 3)
            return -1;
        return tw->rig.waitUntil([&] { return am.acctConnState(i) == 2; }) ? i : -1;
    }
    int addConnected(SkAccountsManager& am, const char* user, const char* team, const QString& token)
    {
        return addConnected(am, SkTestWorld::account(user, team, token), LoopbackSlack::helloFor(user, team));
    }
    Sk::MngSessId sessOfAcct(SkAccountsManager& am, int i)
    {
        const Sk::LocalAccount a = am.acctInfo(i);
        for (SkWorld w : am.acctWorldsOrdered()) {
            if (w == Sk::hashedWorld(a.userId, a.teamId))
                return tw->sessOf(w);
        }
        return 0;
    }
    // The thread of the manager's only session, once it runs its loop.
    QThread* sessionThread()
    {
        const QList<SkSession*> sessions = tw->manager()->findChildren<SkSession*>();
        if (sessions.size() != 1)
            return nullptr;
        SkSessionTestSeam::runOnWorker(sessions[0], [](SkWsWorker*) {});
        return sessions[0]->findChild<QThread*>();
    }

private Q_SLOTS:
    void init()
    {
        g_notices.clear();
        SkManagerHooks::setNoticeShower(recordNotice);
        tw = std::make_unique<SkTestWorld>();
        QVERIFY(tw->start());
        path = SkAccountsManagerImpl::accountsSaveFilePath();
        QVERIFY(path.endsWith(QStringLiteral("/slack_accounts.bin")));
    }
    void cleanup()
    {
        tw.reset();
        SkManagerHooks::setNoticeShower(nullptr);
    }

    void loadsWellFormedFiles_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("firstUserId");
        QTest::newRow("two accounts") << "good.bin" << QStringList{QString::fromUtf8("Zoë"), "bob"} << "U1";
        QTest::newRow("an int under a key of its own")
            << "extra_int.bin" << QStringList{QString::fromUtf8("Zoë"), "bob"} << "U1";
        QTest::newRow("an id that does not pack") << "bad_id.bin" << QStringList{"bob"} << "";
        QTest::newRow("an empty record") << "autoconnect_only.bin" << QStringList{"bob"} << "U2";
    }
    void loadsWellFormedFiles()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, names);
        QFETCH(QString, firstUserId);
        QVERIFY(QFile::copy(SkTestWorld::accountsFixture(qPrintable(fixture)), path));
        auto am = makeAccounts();
        QStringList loaded;
        for (int i = 0; i < am->acctsCount(); ++i)
            loaded.append(am->acctInfo(i).userName);
        QCOMPARE(loaded, names);
        QCOMPARE(am->acctInfo(0).userId.isNull() ? QString() : am->acctInfo(0).userId.toString(), firstUserId);
        QVERIFY(g_notices.isEmpty());
    }

    // The domain is the host of every call: a stored one that is no
    // workspace domain is kept as it is but never connects.
    void loadedBadDomainNeverConnects()
    {
        QVERIFY(QFile::copy(SkTestWorld::accountsFixture("bad_domain.bin"), path));
        auto am = makeAccounts();
        QCOMPARE(am->acctsCount(), 1);
        QCOMPARE(am->acctInfo(0).domain, QStringLiteral("evil.example/x?"));
        QCOMPARE(am->acctOpenConn(0), 1);
        QCOMPARE(tw->manager()->sessCount(), 0);
        Sk::LocalAccount a = am->acctInfo(0);
        a.userName = QStringLiteral("renamed");
        QCOMPARE(am->acctSetInfo(0, a), 5);
    }

    void goodFileSavesBackUnchanged()
    {
        const QByteArray fixture = readFileBytes(SkTestWorld::accountsFixture("good.bin"));
        QVERIFY(QFile::copy(SkTestWorld::accountsFixture("good.bin"), path));
        auto am = makeAccounts();
        QCOMPARE(am->acctsCount(), 2);
        const Sk::LocalAccount zoe = am->acctInfo(0);
        QCOMPARE(zoe.teamName, QString::fromUtf8("Acme Café"));
        QCOMPARE(zoe.email, QStringLiteral("zoe@example.com"));
        QCOMPARE(zoe.teamId, SkId::literal("T1"));
        QCOMPARE(zoe.token, QStringLiteral("xoxc-fixture-token-one"));
        QCOMPARE(zoe.domain, QStringLiteral("acme"));
        QVERIFY(zoe.autoConnect);
        QCOMPARE(zoe.cookies.size(), 1);
        QCOMPARE(zoe.cookies[0].name(), QByteArray("d"));
        QCOMPARE(zoe.cookies[0].value(), QByteArray("xoxd-fixture-cookie"));
        QVERIFY(zoe.cookies[0].isSecure() && zoe.cookies[0].isHttpOnly());
        const Sk::LocalAccount bob = am->acctInfo(1);
        QVERIFY(!bob.autoConnect && bob.cookies.isEmpty() && bob.email.isEmpty());

        // Two changes that cancel out: one write, of the same bytes.
        QSignalSpy info(am.get(), &SkAccountsManager::acctInfoChanged);
        am->acctSetAutoConnect(1, true);
        const int timer = am->saveTimerId();
        QVERIFY(timer != 0);
        am->acctSetAutoConnect(1, false);
        QCOMPARE(am->saveTimerId(), timer);
        QCOMPARE(info.count(), 2);
        QFile::remove(path);
        save(*am);
        QCOMPARE(readFileBytes(path), fixture);
        QCOMPARE(QFile::permissions(path), ownerOnlyPermissions());
    }

    void operationCodes()
    {
        auto am = makeAccounts();
        QSignalSpy inserted(am.get(), &SkAccountsManager::acctInserted);
        const Sk::LocalAccount a = SkTestWorld::account("U1", "T1", QStringLiteral("xoxc-a"));
        QCOMPARE(am->acctAdd(a), 0);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted[0][0].toInt(), 0);

        struct Case {
            const char* what;
            Sk::LocalAccount acct;
            int code;
        };
        Sk::LocalAccount emptyTokenTwin = a;
        emptyTokenTwin.token.clear();
        const QVector<Case> adds{
            {"empty-token duplicate", emptyTokenTwin, 2},
            {"same token", SkTestWorld::account("U2", "T2", QStringLiteral("xoxc-a")), 1},
            {"same ids", SkTestWorld::account("U1", "T1", QStringLiteral("xoxc-other")), 1},
            {"domain with a path",
                SkTestWorld::account("U3", "T3", QStringLiteral("xoxc-3"), QStringLiteral("evil.example/x?")), 2},
            {"empty domain", SkTestWorld::account("U3", "T3", QStringLiteral("xoxc-3"), QString()), 2},
            {"enterprise domain",
                SkTestWorld::account("U2", "T2", QStringLiteral("xoxc-b"), QStringLiteral("acme.enterprise")), 0},
            {"no ids", SkTestWorld::account("", "", QStringLiteral("xoxc-noid")), 0},
        };
        for (const Case& c : adds)
            QVERIFY2(am->acctAdd(c.acct) == c.code, c.what);
        QCOMPARE(am->acctsCount(), 3);

        Sk::LocalAccount emailOnly = a;
        emailOnly.email = QStringLiteral("new@example.com");
        Sk::LocalAccount renamed = a;
        renamed.userName = QStringLiteral("ada");
        Sk::LocalAccount badDomain = a;
        badDomain.domain = QStringLiteral("acme/");
        const QVector<Case> edits{
            {"e-mail alone", emailOnly, 1},
            {"another's token", SkTestWorld::account("U1", "T1", QStringLiteral("xoxc-b")), 2},
            {"another user", SkTestWorld::account("U9", "T1", QStringLiteral("xoxc-a")), 3},
            {"another team", SkTestWorld::account("U1", "T9", QStringLiteral("xoxc-a")), 4},
            {"bad domain", badDomain, 5},
            {"new name", renamed, 0},
        };
        QSignalSpy changed(am.get(), &SkAccountsManager::acctInfoChanged);
        for (const Case& c : edits)
            QVERIFY2(am->acctSetInfo(0, c.acct) == c.code, c.what);
        QCOMPARE(am->acctSetInfo(3, a), 7);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(am->acctInfo(0).userName, QStringLiteral("ada"));
        QVERIFY(am->acctInfo(0).email.isEmpty());
        // A stored user id of 0 takes any.
        QCOMPARE(am->acctSetInfo(2, SkTestWorld::account("U7", "T7", QStringLiteral("xoxc-noid"))), 0);
        QCOMPARE(am->acctSetInfo(2, SkTestWorld::account("", "", QStringLiteral("xoxc-noid"))), 3);

        QCOMPARE(am->acctOpenConn(-1), 0);
        QCOMPARE(am->acctOpenConn(3), 0);
        QCOMPARE(am->acctRem(3), 2);
        save(*am);
        QCOMPARE(am->acctsCount(), 3);

        // Removing every account removes the file.
        QVERIFY(QFile::exists(path));
        QSignalSpy removed(am.get(), &SkAccountsManager::acctRemoved);
        while (am->acctsCount() > 0)
            QCOMPARE(am->acctRem(0), 0);
        QCOMPARE(removed.count(), 3);
        save(*am);
        QVERIFY(!QFile::exists(path));
    }

    void accountWithoutIdsMakesNoSession()
    {
        auto am = makeAccounts();
        QCOMPARE(am->acctAdd(SkTestWorld::account("", "", QStringLiteral("xoxc-noid"))), 0);
        QCOMPARE(am->acctOpenConn(0), 0);
        QCOMPARE(tw->manager()->sessCount(), 0);
        QCOMPARE(am->acctConnState(0), 0);
    }

    void connectedAccountIsGuarded()
    {
        auto am = makeAccounts();
        const Sk::LocalAccount a = SkTestWorld::account("U1", "T1", QStringLiteral("xoxc-a"));
        const int i = addConnected(*am, a, LoopbackSlack::helloFor("U1", "T1"));
        QCOMPARE(i, 0);
        QCOMPARE(am->acctWorldsOrdered(), QVector<SkWorld>{Sk::hashedWorld(a.userId, a.teamId)});
        Sk::LocalAccount renamed = a;
        renamed.userName = QStringLiteral("other");
        QCOMPARE(am->acctRem(0), 1);
        QCOMPARE(am->acctSetInfo(0, renamed), 6);
        QCOMPARE(am->acctOpenConn(0), 2);

        am->acctCloseConn(0);
        QVERIFY(tw->rig.waitUntil([&] { return am->acctConnState(0) == 0; }));
        QCOMPARE(am->acctSetInfo(0, renamed), 0);
        QCOMPARE(am->acctRem(0), 0);
        QCOMPARE(tw->manager()->sessCount(), 0);
    }

    // A user removes an account once it is closed, whatever it was doing:
    // just opened (nothing to close yet), awaiting its hello, connected, or
    // with a request in flight. The session goes with the next turn of the
    // event loop, its worker thread with it, and nothing of it answers later.
    // The thread ends only after the session's last wake-up of it has been
    // sent, also when the app quits with the account connected.
    void removedWhateverItWasDoing_data()
    {
        QTest::addColumn<QString>("doing");
        QTest::newRow("just opened") << "opened";
        QTest::newRow("awaiting its hello") << "connecting";
        QTest::newRow("connected") << "connected";
        QTest::newRow("a request in flight") << "request";
    }
    void removedWhateverItWasDoing()
    {
        QFETCH(QString, doing);
        g_workersGone.storeRelaxed(0);
        g_deleteAnswers = 0;
        SkSessionTestSeam::setWorkerDestroyedObserver(noteWorkerGone);
        auto am = makeAccounts();
        const Sk::LocalAccount a = SkTestWorld::account("U1", "T1", QStringLiteral("xoxc-a"));
        tw->rig.slack.setHello(LoopbackSlack::helloFor("U1", "T1"));
        if (doing == "connecting")
            tw->rig.slack.onConnect(LoopbackSlack::Connect::silence());
        QCOMPARE(am->acctAdd(a), 0);
        QCOMPARE(am->acctOpenConn(0), 3);
        Sk::FileDeleteQuery inFlight;
        inFlight.setCallback(noteDeleteAnswer);
        inFlight.setFailureCallback(noteDeleteAnswer);
        if (doing == "connecting") {
            QVERIFY(
                tw->rig.waitUntil([&] { return tw->rig.slack.connectionCount() == 1 && am->acctConnState(0) == 1; }));
        } else if (doing != "opened") {
            QVERIFY(tw->rig.waitUntil([&] { return am->acctConnState(0) == 2 && sessOfAcct(*am, 0) != 0; }));
        }
        if (doing == "request") {
            LoopbackHttpServer::Response held = LoopbackSlack::ok();
            held.hold = true;
            tw->rig.slack.web.queue("POST", "/api/files.delete", held);
            inFlight.start(Sk::hashedWorld(a.userId, a.teamId), SkId::literal("F1"));
            QVERIFY(inFlight.isRunning());
            QVERIFY(tw->rig.waitUntil([&] { return tw->rig.slack.web.heldCount() == 1; }));
        }
        if (doing != "opened") {
            QCOMPARE(am->acctRem(0), 1);
            am->acctCloseConn(0);
            QVERIFY(tw->rig.waitUntil([&] { return am->acctConnState(0) == 0; }));
        }
        QCOMPARE(am->acctRem(0), 0);
        QCOMPARE(tw->manager()->sessCount(), 0);
        QVERIFY(tw->manager()->worlds().isEmpty());
        QVERIFY(!inFlight.isRunning());
        QCOMPARE(SkTestWorld::takenOpIds(), 0);

        QThread* thread = sessionThread();
        QVERIFY(thread);
        tw->rig.slack.web.releaseHeld();
        QVERIFY(WakeProbe::holdNextWake(thread, 500));
        QVERIFY(tw->rig.waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return g_workersGone.loadRelaxed() == 1;
        }));
        QVERIFY2(WakeProbe::outcome() == WakeProbe::Outcome::ThreadKept, kEndedInWake);
        // The account can be added and connected again at once.
        QCOMPARE(addConnected(*am, a, LoopbackSlack::helloFor("U1", "T1")), 0);
        QCOMPARE(g_deleteAnswers, 0);
        QCOMPARE(g_workersGone.loadRelaxed(), 1);

        // Quitting with the account connected ends its session there and then.
        thread = sessionThread();
        QVERIFY(thread);
        QVERIFY(WakeProbe::holdNextWake(thread, 500));
        am.reset();
        tw.reset();
        QVERIFY2(WakeProbe::outcome() == WakeProbe::Outcome::ThreadKept, kEndedInWake);
        QCOMPARE(g_workersGone.loadRelaxed(), 2);
    }

    // The hello names other ids than the stored ones: both are stored with
    // one write and no signal. A burst of changes is one write too.
    void sessionUpdatesAreWrittenOnce()
    {
        auto am = makeAccounts();
        QSignalSpy changed(am.get(), &SkAccountsManager::acctInfoChanged);
        tw->rig.slack.setHello(LoopbackSlack::helloFor("U9", "T9"));
        QCOMPARE(am->acctAdd(SkTestWorld::account("U1", "T1", QStringLiteral("xoxc-a"))), 0);
        save(*am);
        QCOMPARE(am->saveCount(), 1);
        QCOMPARE(am->acctOpenConn(0), 3);
        QVERIFY(tw->rig.waitUntil([&] { return am->acctConnState(0) == 2; }));
        QCOMPARE(am->acctInfo(0).userId, SkId::literal("U9"));
        QCOMPARE(am->acctInfo(0).teamId, SkId::literal("T9"));
        if (am->saveTimerId() != 0)
            save(*am);
        QCOMPARE(am->saveCount(), 2);
        QCOMPARE(changed.count(), 0);

        // The account's workspace is listed once its session has its world.
        QVERIFY(tw->rig.waitUntil([&] { return sessOfAcct(*am, 0) != 0; }));
        const Sk::MngSessId sess = sessOfAcct(*am, 0);
        emit tw->manager()->sessUserNameMaybeChanged(sess, QStringLiteral("nine"));
        const int timer = am->saveTimerId();
        emit tw->manager()->sessUserNameMaybeChanged(sess, QStringLiteral("nine"));
        emit tw->manager()->sessUserTeamChanged(sess, SkId::literal("U9"), SkId::literal("T9"));
        am->acctSetAutoConnect(0, true);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(am->saveTimerId(), timer);
        save(*am);
        QCOMPARE(am->saveCount(), 3);

        SkAccountsManager reloaded(tw->manager(), nullptr);
        QCOMPARE(reloaded.acctInfo(0).userId, SkId::literal("U9"));
        QCOMPARE(reloaded.acctInfo(0).teamId, SkId::literal("T9"));
        QCOMPARE(reloaded.acctInfo(0).userName, QStringLiteral("nine"));
        QVERIFY(reloaded.acctInfo(0).autoConnect);
    }

    // States as numbers: 0 disconnected, 1 connecting, 2 connected,
    // 3 disconnecting, 4 reconnecting.
    void anyOnlineRule_data()
    {
        QTest::addColumn<QVector<int>>("states");
        QTest::addColumn<bool>("wasOnline");
        QTest::addColumn<bool>("online");
        QTest::newRow("none") << QVector<int>{} << true << false;
        QTest::newRow("connecting") << QVector<int>{1} << false << true;
        QTest::newRow("connected") << QVector<int>{0, 2} << false << true;
        QTest::newRow("connected to reconnecting") << QVector<int>{4} << true << true;
        QTest::newRow("connected to disconnecting") << QVector<int>{3, 0} << true << true;
        QTest::newRow("disconnected to disconnecting") << QVector<int>{3} << false << false;
        QTest::newRow("disconnected to reconnecting") << QVector<int>{0, 4} << false << false;
        QTest::newRow("all disconnected") << QVector<int>{0, 0} << true << false;
    }
    void anyOnlineRule()
    {
        QFETCH(QVector<int>, states);
        QFETCH(bool, wasOnline);
        QFETCH(bool, online);
        QVector<Sk::ConnState> s;
        for (int v : states)
            s.append(Sk::ConnState(v));
        QCOMPARE(SkAccountsManagerImpl::anyOnlineOf(s, wasOnline), online);
    }

    // Connected, then the peer drops every connection: the service stays
    // connected while the session retries and becomes disconnected when it
    // gives up, which is reported as a connection problem.
    void serviceConnectedFollowsSessions()
    {
        auto am = makeAccounts();
        QVector<Sk::ConnState> statesAtChange;
        connect(g_globalEvents, &MoxGlobalEvents::anyServicesConnectedChanged, am.get(),
            [&] { statesAtChange.append(tw->manager()->sessConnState(tw->manager()->sessIdAt(0))); });
        QCOMPARE(addConnected(*am, "U1", "T1", QStringLiteral("xoxc-a")), 0);
        QVERIFY(tw->rig.waitUntil([&] { return g_globalEvents->hack_anyServicesConnected(); }));

        g_globalEvents->clearAccountConnectionProblems();
        for (int n = 0; n < 6; ++n)
            tw->rig.slack.onConnect(LoopbackSlack::Connect::drop());
        tw->rig.slack.drop();
        QVERIFY(tw->rig.waitUntil([&] { return g_globalEvents->anyAccountConnectionProblem(); }));
        QVERIFY(tw->rig.waitUntil([&] { return !g_globalEvents->hack_anyServicesConnected(); }));
        QCOMPARE(statesAtChange.size(), 2);
        QCOMPARE(statesAtChange.last(), Sk::ConnState::Disconnected);
    }

    void disconnectAllClosesLiveSessionsOnly()
    {
        auto am = makeAccounts();
        QCOMPARE(addConnected(*am, "U1", "T1", QStringLiteral("xoxc-a")), 0);
        QCOMPARE(addConnected(*am, "U2", "T2", QStringLiteral("xoxc-b")), 1);
        am->acctCloseConn(1);
        QVERIFY(tw->rig.waitUntil([&] { return am->acctConnState(1) == 0; }));
        const int connections = tw->rig.slack.connectionCount();

        emit g_globalEvents->disconnectAllAccounts();
        QVERIFY(tw->rig.waitUntil([&] { return am->acctConnState(0) == 0; }));
        QCOMPARE(am->acctConnState(1), 0);
        QCOMPARE(tw->rig.slack.connectionCount(), connections);
        QCOMPARE(tw->manager()->sessCount(), 2);
    }

    void autoConnectOpensFlaggedAccounts()
    {
        auto am = makeAccounts();
        Sk::LocalAccount flagged = SkTestWorld::account("U1", "T1", QStringLiteral("xoxc-a"));
        flagged.autoConnect = true;
        QCOMPARE(am->acctAdd(SkTestWorld::account("U2", "T2", QStringLiteral("xoxc-b"))), 0);
        QCOMPARE(am->acctAdd(flagged), 0);
        tw->rig.slack.setHello(LoopbackSlack::helloFor("U1", "T1"));
        emit g_globalEvents->accountAutoOnlineBecameOk();
        QCOMPARE(tw->manager()->sessCount(), 1);
        QVERIFY(tw->rig.waitUntil([&] { return am->acctConnState(1) == 2; }));
        QCOMPARE(am->acctConnState(0), 0);
        // Already connected: nothing more is opened.
        emit g_globalEvents->accountAutoOnlineBecameOk();
        QCOMPARE(tw->manager()->sessCount(), 1);
    }

    void rejectedAuthShowsOneNoticePerFailure()
    {
        auto am = makeAccounts();
        QCOMPARE(am->acctAdd(SkTestWorld::account("U1", "T1", QStringLiteral("xoxc-a"))), 0);
        const QByteArray invalidAuth = R"({"type":"error","error":{"msg":"invalid_auth"}})";
        for (int attempt = 1; attempt <= 2; ++attempt) {
            tw->rig.slack.onConnect(LoopbackSlack::Connect::message(invalidAuth));
            QVERIFY(tw->rig.waitUntil([&] { return am->acctConnState(0) == 0; }));
            QCOMPARE(am->acctOpenConn(0), 3);
            QVERIFY(tw->rig.waitUntil([&] { return g_notices.size() == attempt; }));
        }
        for (const Notice& n : qAsConst(g_notices)) {
            QCOMPARE(n.title, QStringLiteral("Slack Authorization Failed"));
            QCOMPARE(n.text,
                QStringLiteral("Unable to sign it with user (Unnamed user) on team (Unnamed team). You "
                               "might need to re-authorize this account again in Moxtrel."));
            QVERIFY(!n.modal);
        }
    }
};

MOX_TEST_MAIN(TestSkAccounts)

} // namespace
} // namespace tst_sk_accounts

#include "tst_sk_accounts.moc"

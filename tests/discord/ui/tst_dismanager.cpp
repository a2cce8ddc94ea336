/*
 * Runs the account manager and the service plugin against a fake gateway and follows accounts from
 * the saved file to a live session and back. Each case builds its own DisTestEnv, so the globals
 * live and die within it. Accounts enter either through createAccountWithToken() on a running
 * manager or through storeAccounts(), which has to run between env.prepare() and
 * env.createGlobals() because the manager loads the file when it is created. Session states flow
 * back into the accounts' connectionState, anyAccountsConnected() and the last status in
 * g_globalEvents. One event log spans all cases and is searched for tokens at the end.
 */
#include "support/DisTestEnv.h"
#include "support/ModalDriver.h"

#include "core/gui/MoxIdleDetection.h"
#include "core/MoxEvLog.h"
#include "core/MoxGlobalEvents.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisSession.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisServicePlugin.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_dismanager {
namespace {

// A distinctive text, because cleanupTestCase() searches the whole event log for it.
const QString Token = QStringLiteral("mfa.SECRET-token-value-1234");

// A file that cannot be opened gives the same empty array as an empty one, so a caller that needs
// to tell them apart must check the file itself.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes the accounts file before the manager loads it.
void storeAccounts(const QVector<QVariantMap>& maps)
{
    // Parent of the temporary accounts: they are freed with it when the function returns, after
    // the file has been written.
    QObject owner;
    QVector<DisStoredAccount*> accounts;
    for (const QVariantMap& m : maps) {
        auto* a = new DisStoredAccount(&owner);
        DisManagerImpl::setAccountToVariantMap(a, m);
        accounts.append(a);
    }
    DisManagerImpl::AccountsFileState state;
    QVERIFY(DisManagerImpl::saveAccounts(accounts, &state));
}

// The least an account can be stored with; the other fields keep their defaults.
QVariantMap tokenOnly(const QString& token)
{
    return {{QStringLiteral("auth_token"), token}};
}

// Lists the states in account order, 1 for connected and 0 for offline. Comparing the whole vector
// checks the number of accounts too.
QVector<int> connectionStates()
{
    QVector<int> out;
    for (DisStoredAccount* a : g_disManager->accounts())
        out.append(a->connectionState);
    return out;
}

class TestDisManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { MoxEvLog::init(); }

    void cleanupTestCase()
    {
        // No token reached the event log in any of the cases.
        QTRY_VERIFY(QFileInfo(MoxEvLog::logFileName()).size() > 0);
        // Read only after the file was seen to have content, since an empty log would pass the two
        // checks below without proving anything.
        const QByteArray log = readAll(MoxEvLog::logFileName());
        QVERIFY(!log.contains(Token.toUtf8()));
        QVERIFY(!log.contains("second-token"));
        MoxEvLog::deinit();
    }

    void addedAccountConnects()
    {
        DisTestEnv env;
        QVERIFY(env.start());
        QSignalSpy changed(g_disManager, &DisManager::accountsChanged);
        g_disManager->createAccountWithToken(Token);
        g_disManager->createAccountWithToken(Token);
        // The second call brought the same token, so it added no account and emitted no signal.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(g_disManager->accounts().size(), 1);
        const QString path = DisManagerImpl::accountsSaveFilePath();
        // Only the owner may read and write the file, as it holds tokens. Qt reports the rights of
        // the owner and of the current user as separate flags, so both pairs are expected here.
        QCOMPARE(QFile::permissions(path),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

        QSignalSpy anyConnected(g_disManager, &DisManager::anyAccountsConnectedChanged);
        g_disManager->connectWithAccount(g_disManager->accounts()[0]);
        QTRY_COMPARE(g_globalEvents->lastConnStatus(), MoxGenericConnStatus::Connected);
        QCOMPARE(connectionStates(), QVector<int>{1});
        QVERIFY(g_disManager->anyAccountsConnected());
        QCOMPARE(anyConnected.count(), 1);
        QVERIFY(g_globalEvents->hack_anyServicesConnected());
        // The IDENTIFY may still be on its way to the fake when the status turns.
        QTRY_COMPARE(env.rig.gateway.framesWithOp(2).size(), 1);

        // One session at a time.
        g_disManager->createAccountWithToken(QStringLiteral("second-token"));
        // The first session is still open, so this call must not start another one.
        g_disManager->connectWithAccount(g_disManager->accounts()[1]);
        QCOMPARE(g_disClient->sessions().size(), 1);

        // While the session is disconnecting the account still counts as connected.
        QVector<bool> flagWhileDisconnecting;
        QVector<int> accountWhileDisconnecting;
        // The disconnecting state passes quickly, so the values are sampled inside the signal
        // rather than after it.
        auto watch = connect(g_disClient, &DisClient::sessionsChanged, this, [&] {
            const QVector<DisSession*> s = g_disClient->sessions();
            if (s.size() == 1 && s[0]->stateType == DisSessionState_Disconnecting) {
                flagWhileDisconnecting.append(g_disManager->anyAccountsConnected());
                accountWhileDisconnecting.append(g_disManager->accounts()[0]->connectionState);
            }
        });
        g_disManager->disconnectAccount(g_disManager->accounts()[0]);
        QTRY_VERIFY(g_disClient->sessions().isEmpty());
        // The slot writes to local vectors that are destroyed before env, which was declared
        // first. Left connected, it could run during the teardown and touch them after they are
        // gone.
        disconnect(watch);
        // Makes sure the disconnecting state was seen at all; with empty vectors the next two
        // checks would pass without testing anything.
        QVERIFY(!flagWhileDisconnecting.isEmpty());
        QVERIFY(!flagWhileDisconnecting.contains(false));
        QVERIFY(!accountWhileDisconnecting.contains(int(DisAccountConnectionState_Offline)));
        QCOMPARE(connectionStates(), (QVector<int>{0, 0}));
        QCOMPARE(g_globalEvents->lastConnStatus(), MoxGenericConnStatus::Disconnected);
        QVERIFY(!g_disManager->anyAccountsConnected());
    }

    void connectedAndReconnectingSessions()
    {
        DisTestEnv env;
        QVERIFY(env.prepare());
        storeAccounts({tokenOnly(Token), tokenOnly(QStringLiteral("second-token"))});
        env.createGlobals();
        QCOMPARE(g_disManager->accounts().size(), 2);

        // The manager opens one session at a time, so the two sessions are opened through the rig
        // instead. Their tokens match the stored accounts, which therefore turn to 1.
        QVERIFY(env.rig.connectSession(Token));
        QVERIFY(env.rig.connectSession(QStringLiteral("second-token")));
        QTRY_COMPARE(connectionStates(), (QVector<int>{1, 1}));

        // The second session loses its connection and cannot get back.
        env.rig.gateway.stopListening();
        // Index 1 is the second session's connection. Listening was stopped before the drop, as
        // otherwise the session might reconnect before its state is looked at.
        env.rig.gateway.useConnection(1);
        env.rig.gateway.dropClient();
        QTRY_COMPARE(g_disClient->sessions()[1]->stateType, DisSessionState_Reconnecting);
        // One healthy session is enough for the overall status, and an account whose session is
        // reconnecting still counts as connected.
        QCOMPARE(g_globalEvents->lastConnStatus(), MoxGenericConnStatus::Connected);
        QCOMPARE(connectionStates(), (QVector<int>{1, 1}));
        QVERIFY(g_disManager->anyAccountsConnected());
    }

    void rejectedTokenMarksEveryAccountOnce()
    {
        DisTestEnv env;
        QVERIFY(env.prepare());
        // Two accounts with the same token can only come from the file, because
        // createAccountWithToken() refuses a duplicate.
        storeAccounts({tokenOnly(Token), tokenOnly(Token), tokenOnly(QStringLiteral("second-token"))});
        env.createGlobals();

        g_disManager->connectWithAccount(g_disManager->accounts()[0]);
        QTRY_COMPARE(env.rig.gateway.framesWithOp(2).size(), 1);
        // Account 1 never connected, yet it gets the gateway address because it shares the token.
        // The wait also lets the save that goes with it finish before the saves are counted.
        QTRY_VERIFY(!g_disManager->accounts()[1]->cachedGatewayUrl.isEmpty());
        const int saves = g_disManager->accountsSaveCount();
        env.rig.gateway.closeClient(4004, QStringLiteral("Authentication failed"));
        QTRY_COMPARE(int(g_disManager->accounts()[1]->authTokenState), int(DisAccountAuthTokenState_Rejected));
        QCOMPARE(int(g_disManager->accounts()[0]->authTokenState), int(DisAccountAuthTokenState_Rejected));
        QCOMPARE(int(g_disManager->accounts()[2]->authTokenState), int(DisAccountAuthTokenState_NotYetTested));
        // Both accounts with the rejected token were marked, but the file was written only once.
        QCOMPARE(g_disManager->accountsSaveCount(), saves + 1);
    }

    void userInfoReports()
    {
        DisTestEnv env;
        QVERIFY(env.start());
        g_disManager->createAccountWithToken(Token);
        DisStoredAccount* a = g_disManager->accounts()[0];
        QSignalSpy info(a, &DisStoredAccount::userInfoChangedBySession);
        const int saves = g_disManager->accountsSaveCount();
        // Sends the same report twice. The second one changes nothing, so it must cause neither a
        // save nor a signal.
        for (int i = 0; i < 2; ++i)
            emit g_disClient->authTokenAcquiredUserInfo(Token, QStringLiteral("alice"), QStringLiteral("0420"),
                QStringLiteral("0123456789abcdef0123456789abcdef"), FlakeId(7));
        QCOMPARE(g_disManager->accountsSaveCount(), saves + 1);
        QCOMPARE(info.count(), 1);
        QCOMPARE(a->userName, QStringLiteral("alice"));
        // User info arrives only for a token the server took, so the report also marks the token
        // as accepted.
        QCOMPARE(int(a->authTokenState), int(DisAccountAuthTokenState_Accepted));
    }

    void foreignCachedGatewayIsNotUsed()
    {
        DisTestEnv env;
        QVERIFY(env.prepare());
        QVariantMap m = tokenOnly(Token);
        // Stands for a saved address outside the service. Connecting there would hand over the
        // token, since IDENTIFY carries it.
        m.insert(QStringLiteral("cached_gateway_url"), QStringLiteral("ws://evil.example/"));
        storeAccounts({m});
        env.createGlobals();
        g_disManager->connectWithAccount(g_disManager->accounts()[0]);
        QTRY_COMPARE(env.rig.gateway.framesWithOp(2).size(), 1);
        // The saved address was passed over and the gateway was asked for over HTTP instead,
        // exactly once.
        QCOMPARE(env.rig.http.requestCount("/api/v6/gateway"), 1);
        // The fake's own address, reported by the query, is kept.
        QTRY_COMPARE(g_disManager->accounts()[0]->cachedGatewayUrl, env.rig.gateway.url());
        // The reported address has replaced the foreign one in the saved file as well, so it does
        // not come back on the next start.
        QVERIFY(!readAll(DisManagerImpl::accountsSaveFilePath()).contains("evil"));
    }

    void doNotDisturbStaysWhileIdle()
    {
        MoxIdleDetection idle(nullptr);
        // Set before the environment is created, so that the manager finds the idle detection when
        // it starts.
        g_idleDetection = &idle;
        // Locals are destroyed in reverse order: env goes first, then this guard clears the
        // pointer, and last the idle object itself. The manager thus never outlives what the
        // pointer refers to.
        auto restore = qScopeGuard([] { g_idleDetection = nullptr; });
        DisTestEnv env;
        QVERIFY(env.start());
        g_disManager->createAccountWithToken(Token);
        QVERIFY(env.rig.identifySession(FlakeId(42), Token));
        QTRY_COMPARE(g_disManager->activeUserId(), FlakeId(42));

        // Op 3 carries presence updates. The lambda reads the frames anew on each call, so the
        // waits below see new ones arrive.
        const auto presences = [&] { return env.rig.gateway.framesWithOp(3); };
        g_disManager->setPreferredUserStatus(FlakeId(42), DisUserStatusCode::DoNotDisturb);
        QTRY_COMPARE(presences().size(), 1);
        QCOMPARE(presences()[0].d().value(QStringLiteral("status")).toString(), QStringLiteral("dnd"));
        QCOMPARE(presences()[0].d().value(QStringLiteral("afk")).toBool(), false);

        // Idle for longer than the default five minutes: still do-not-disturb, now away.
        emit idle.idleTimeUpdated(6 * 60 * 1000);
        // Six minutes are 360000 ms against a limit of 300000. Going idle changes only the afk
        // flag here, because do-not-disturb was chosen by the user and must not be replaced.
        QTRY_COMPARE(presences().size(), 2);
        QCOMPARE(presences()[1].d().value(QStringLiteral("status")).toString(), QStringLiteral("dnd"));
        QCOMPARE(presences()[1].d().value(QStringLiteral("afk")).toBool(), true);

        // Online while idle goes out as idle.
        g_disManager->setPreferredUserStatus(FlakeId(42), DisUserStatusCode::Online);
        // The preferred status is online, but what is sent depends on idleness too: online turns
        // into idle, where do-not-disturb was left as it is.
        QTRY_COMPARE(presences().size(), 3);
        QCOMPARE(presences()[2].d().value(QStringLiteral("status")).toString(), QStringLiteral("idle"));
        QCOMPARE(presences()[2].d().value(QStringLiteral("afk")).toBool(), true);
    }

    void botTokenIsRefused()
    {
        DisTestEnv env;
        QVERIFY(env.start());
        g_disManager->createAccountWithToken(QStringLiteral("Bot abc"));
        g_disManager->createAccountWithToken(QStringLiteral("bot abc"));
        // Prepared before the call, because the modal box blocks inside connectWithAccount() until
        // somebody answers it.
        ModalDriver driver;
        driver.pressButton(QStringLiteral("OK"));
        g_disManager->connectWithAccount(g_disManager->accounts()[0]);
        QVERIFY(driver.answered());
        QCOMPARE(driver.seen.title, QStringLiteral("No Bot Accounts"));
        QCOMPARE(driver.seen.texts.value(0),
            QStringLiteral("Connecting with bot accounts using the GUI is not allowed"));
        QVERIFY(g_disClient->sessions().isEmpty());

        // The marker is case-sensitive.
        g_disManager->connectWithAccount(g_disManager->accounts()[1]);
        // With a lower-case marker the token is treated like any other and a session is opened.
        QCOMPARE(g_disClient->sessions().size(), 1);
    }

    void autoConnectAccountConnectsWhenOnline()
    {
        DisTestEnv env;
        QVERIFY(env.start());
        g_disManager->createAccountWithToken(QStringLiteral("second-token"));
        g_disManager->createAccountWithToken(Token);
        QSignalSpy autoChanged(g_disManager, &DisManager::anyAccountAutoConnectChanged);
        g_disManager->setAutoConnectForAccount(g_disManager->accounts()[0], true);
        g_disManager->setAutoConnectForAccount(g_disManager->accounts()[1], true);
        // One signal for each call. The second call also switched the first account off, as at
        // most one account may connect by itself.
        QCOMPARE(autoChanged.count(), 2);
        QVERIFY(!g_disManager->accounts()[0]->autoConnect);

        emit g_globalEvents->accountAutoOnlineBecameOk();
        // Only the account that kept the flag is connected, and the session carries its token.
        QCOMPARE(g_disClient->sessions().size(), 1);
        QCOMPARE(g_disClient->sessions()[0]->authToken, Token);
    }

    void deinitWithoutSessions()
    {
        DisTestEnv env;
        QVERIFY(env.start());
        QStringList order;
        bool cacheGoneBeforeClient = false;
        connect(g_disManager, &QObject::destroyed, this, [&] { order << QStringLiteral("manager"); });
        connect(g_disClient, &QObject::destroyed, this, [&] {
            order << QStringLiteral("client");
            // Sampled when the client's destroyed signal fires, which shows that the cache was
            // shut down no later than the client.
            cacheGoneBeforeClient = DisCache::_d == nullptr;
        });
        // The plugin deletes itself some time after deinit(), so a plain pointer would dangle. The
        // QPointer turns null and lets the end of the case wait for it.
        QPointer<DisServicePlugin> plugin = env.plugin;
        plugin->deinit();
        QCOMPARE(order, (QStringList{QStringLiteral("manager"), QStringLiteral("client")}));
        QVERIFY(cacheGoneBeforeClient);
        QVERIFY(!g_disManager && !g_disClient);
        plugin->destroyGlobals(); // twice is harmless
        QTRY_VERIFY(!plugin);
    }

    void deinitWaitsForSessions()
    {
        DisTestEnv env;
        QVERIFY(env.start());
        QVERIFY(env.rig.connectSession(Token));
        QPointer<DisServicePlugin> plugin = env.plugin;
        bool managerAliveWhenSessionsEmpty = false;
        connect(g_disClient, &DisClient::sessionsChanged, this, [&] {
            // The client pointer is checked first because sessionsChanged may fire while the
            // globals are being taken down.
            if (g_disClient && g_disClient->sessions().isEmpty())
                managerAliveWhenSessionsEmpty = g_disManager != nullptr;
        });
        plugin->deinit();
        // With a session open, deinit() only begins the shutdown. The manager has to stay until
        // the session has ended, since it still handles the closing states.
        QVERIFY(g_disManager);
        QTRY_VERIFY(!plugin);
        QVERIFY(managerAliveWhenSessionsEmpty);
        QVERIFY(!g_disManager && !g_disClient);
    }

    void recentlyUsedChannels()
    {
        DisTestEnv env;
        QVERIFY(env.start());
        for (quint64 i = 1; i <= 31; ++i)
            g_disManager->markChannelAsRecentlyUsed(FlakeId(i));
        QVector<FlakeId> list = g_disManager->recentlyUsedChannels();
        // The list holds 30 entries, newest first. Marking 1 to 31 pushes out 1, which leaves 31
        // at the front and 2 at the end.
        QCOMPARE(list.size(), 30);
        QCOMPARE(list.first(), FlakeId(31));
        QCOMPARE(list.last(), FlakeId(2));
        g_disManager->markChannelAsRecentlyUsed(FlakeId(10));
        list = g_disManager->recentlyUsedChannels();
        // Channel 10 was in the list already, so it moves to the front instead of being added
        // twice, and nothing falls off the end.
        QCOMPARE(list.size(), 30);
        QCOMPARE(list.first(), FlakeId(10));
        QCOMPARE(list.last(), FlakeId(2));
    }
};

MOX_TEST_MAIN(TestDisManager)

} // namespace
} // namespace tst_dismanager

#include "tst_dismanager.moc"

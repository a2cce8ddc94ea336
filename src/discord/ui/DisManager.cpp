/*
 * Keeps the stored accounts, the active user and the user's presence in step with the client's
 * sessions. Client signals lead to sessionsChanged, which derives each account's state from the
 * session with the same token, then updates the active user and the overall connected flag. Status
 * and game changes only mark a user as due, and a short timer sends the presence from whatever
 * values are current by then. Voice requests raise a flag that decides whether an arriving voice
 * line is kept. The globals it connects to must exist before the constructor runs, as missing ones
 * are skipped and not retried.
 */
#include "discord/ui/DisManager.h"

#include "core/gui/MoxIdleDetection.h"
#include "core/gui/MoxSettings.h"
#include "core/MoxClock.h"
#include "core/MoxGlobalEvents.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisSession.h"
#include "discord/client/DisUtils.h"
#include "discord/ui/DisJumpMatcher.h"
#include "discord/ui/DisManagerImpl.h"
#include "shell/MoxGo.h"

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

DisManager* g_disManager = nullptr;

namespace {
// Both hooks stay null until set. Without a factory mentionsListModelForUser returns null; without
// an opener a voice line is accepted but no window is opened here.
DisManagerHooks::MentionsModelFactory g_mentionsFactory = nullptr;
DisManagerHooks::CallWindowOpener g_callWindowOpener = nullptr;
}

void DisManagerHooks::setMentionsModelFactory(MentionsModelFactory factory)
{
    g_mentionsFactory = factory;
}

void DisManagerHooks::setCallWindowOpener(CallWindowOpener opener)
{
    g_callWindowOpener = opener;
}

struct DisManagerImpl::Priv {
    explicit Priv(QObject* owner) : accounts(owner) {}

    DisStoredAccountList accounts;
    // One status for all own users: setPreferredUserStatus ignores the user it is given.
    DisUserStatusCode preferredStatus = DisUserStatusCode::Online;
    // One game per own user; the null id holds the default user's game until
    // that user is known.
    QHash<FlakeId, QString> gameNames;
    QSet<FlakeId> presencePending; // users whose presence is due; null: the default user
    QTimer* presenceTimer = nullptr;
    bool idle = false;
    // The last default user seen, kept so that updateActiveUser can tell a real change from a
    // repeated notification.
    FlakeId activeUser;
    // Raised by connectToVoiceChannel and lowered only when a voice line arrives; the timeout lets
    // a new request through but leaves the flag up.
    bool voiceConnectRequested = false;
    qint64 voiceRequestedAtMs = 0;
    bool anyAccountsConnected = false;
    QVector<FlakeId> recentlyUsedChannels;
    QHash<FlakeId, DisMentionsListModel*> mentionsModels;
    DisJumpProvider* jumpProvider = nullptr;
};

namespace {
QTimer* makeSingleShot(QObject* parent, int ms)
{
    auto* t = new QTimer(parent);
    t->setSingleShot(true);
    t->setInterval(ms);
    return t;
}
}

DisManager::DisManager(QObject* parent) : QObject(parent), d(new DisManagerImpl::Priv(this))
{
    // Registration lets values of this type travel through queued signal connections.
    qRegisterMetaType<DisManagerChannelMuteChangeType>();
    d->accounts.load();

    d->presenceTimer = makeSingleShot(this, 10);
    d->presenceTimer->setObjectName(QStringLiteral("presenceTimer"));
    initUnreads();

    if (g_disClient) {
        connect(g_disClient, &DisClient::sessionsChanged, this, &DisManager::sessionsChanged);
        connect(g_disClient, &DisClient::authTokenRejected, this,
            [this](const QString& token) { d->accounts.authTokenRejected(token); });
        connect(g_disClient, &DisClient::authTokenAcquiredUserInfo, this,
            [this](const QString& token, const QString& userName, const QString& discrim, const QString& avatarName,
                const FlakeId& userId) {
                d->accounts.authTokenAcquiredUserInfo(token, userName, discrim, avatarName, userId);
                // The default user may change once the user info is in, so this does not wait for
                // the next sessionsChanged.
                updateActiveUser();
            });
        connect(g_disClient, &DisClient::authTokenAcquiredGatewayUrl, this,
            [this](const QString& token, const QString& url) {
                d->accounts.authTokenAcquiredGatewayUrl(token, url, DisClientConstants::gatewayHost);
            });
    }
    if (g_idleDetection)
        connect(g_idleDetection, &MoxIdleDetection::idleTimeUpdated, this, &DisManager::idleTimeUpdated);
    connect(d->presenceTimer, &QTimer::timeout, this, &DisManager::presenceTimeout);
    // Qt drops const and the reference when it normalizes a signature, so FlakeId here matches the
    // slot's const FlakeId& parameters. A mismatch would show up only at run time, as a failed
    // connect.
    if (g_disClient)
        // By signature: the voice line is only declared here.
        connect(g_disClient, SIGNAL(voiceLineCreated(FlakeId, FlakeId, DisVoiceLine*)), this,
            SLOT(voiceLineCreated(FlakeId, FlakeId, DisVoiceLine*)));
    if (g_globalEvents) {
        connect(g_globalEvents, &MoxGlobalEvents::disconnectAllAccounts, this, [] {
            if (g_disClient)
                g_disClient->disconnectAllSessions();
        });
        connect(g_globalEvents, &MoxGlobalEvents::accountAutoOnlineBecameOk, this, &DisManager::autoOnlineBecameOk);
    }

    d->jumpProvider = new DisJumpProvider;
    if (MoxJump::g_moxJumpManager)
        MoxJump::g_moxJumpManager->addJumpProvider(d->jumpProvider);
}

DisManager::~DisManager()
{
    // The jump manager holds a plain pointer to the provider, so it has to be taken out before the
    // delete. The private data goes last because these steps still read it; the timer is a child
    // of this object and is destroyed by QObject afterwards.
    if (MoxJump::g_moxJumpManager && d->jumpProvider)
        MoxJump::g_moxJumpManager->removeJumpProvider(d->jumpProvider);
    delete d->jumpProvider;
    destroyUnreads();
    delete d;
}

QVector<DisStoredAccount*> DisManager::accounts() const
{
    return d->accounts.accounts();
}

int DisManager::accountsSaveCount() const
{
    return d->accounts.saveCount();
}

void DisManager::createAccountWithToken(const QString& token)
{
    if (d->accounts.createAccountWithToken(token))
        emit accountsChanged();
}

void DisManager::removeAccount(DisStoredAccount* account)
{
    if (d->accounts.removeAccount(account))
        emit accountsChanged();
}

void DisManager::saveAccountToDisk(DisStoredAccount*)
{
    // The account argument is not used; save() is called on the list as a whole.
    d->accounts.save();
}

void DisManager::connectWithAccount(DisStoredAccount* account)
{
    // Does nothing while the client has any session at all, even one that belongs to another
    // account.
    if (!account || !g_disClient || !g_disClient->sessions().isEmpty())
        return;
    const QString token = account->authToken;
    if (DisManagerImpl::isBotToken(token)) {
        QMessageBox::warning(nullptr, tr("No Bot Accounts"),
            tr("Connecting with bot accounts using the GUI is not allowed"));
        return;
    }
    if (token.isEmpty())
        return;
    // A stored address that could send the token elsewhere is not used.
    QString gatewayUrl = account->cachedGatewayUrl;
    if (!DisManagerImpl::isAcceptableCachedGatewayUrl(gatewayUrl, DisClientConstants::gatewayHost))
        gatewayUrl.clear();
    g_disClient->addSessionWithAuthToken(token, gatewayUrl);
}

void DisManager::disconnectAccount(DisStoredAccount* account)
{
    if (!account || !g_disClient)
        return;
    // The loop runs over its own copy of the list, so it stays valid if disconnecting a session
    // changes the client's list.
    const QVector<DisSession*> sessions = g_disClient->sessions();
    for (DisSession* s : sessions) {
        if (s->authToken == account->authToken)
            g_disClient->disconnectSession(s);
    }
}

bool DisManager::anyAccountsConnected() const
{
    return d->anyAccountsConnected;
}

void DisManager::setAutoConnectForAccount(DisStoredAccount* account, bool on)
{
    if (d->accounts.setAutoConnect(account, on))
        emit anyAccountAutoConnectChanged();
}

void DisManager::sessionsChanged()
{
    // Without a client the list is empty, so the code below takes every account offline.
    const QVector<DisSession*> sessions = g_disClient ? g_disClient->sessions() : QVector<DisSession*>();
    const QVector<DisStoredAccount*>& accounts = d->accounts.accounts();
    QSet<DisStoredAccount*> matched;
    int largest = 0;
    for (DisSession* s : sessions) {
        const DisAccountConnectionState state = DisManagerImpl::accountStateForSessionState(s->stateType);
        for (DisStoredAccount* a : accounts) {
            if (a->authToken != s->authToken)
                continue;
            // The new state is stored before the signal, so slots read the current value, and an
            // unchanged state emits nothing.
            if (a->connectionState != state) {
                a->connectionState = state;
                emit a->connectionStateChanged();
            }
            matched.insert(a);
        }
        // The highest state number over all sessions, including those without a stored account;
        // sessions at 1 and 3 give 3, no sessions give 0.
        largest = qMax(largest, int(s->stateType));
    }
    for (DisStoredAccount* a : accounts) {
        // Accounts that no session matched go offline. Doing this after the loop above keeps an
        // account from passing through offline while its session is still there.
        if (!matched.contains(a) && a->connectionState != DisAccountConnectionState_Offline) {
            a->connectionState = DisAccountConnectionState_Offline;
            emit a->connectionStateChanged();
        }
    }
    // The previous flag is an input too, so it must not be overwritten before this call. It is
    // stored only after updateActiveUser, so slots of activeUserIdChanged still read the old value
    // from anyAccountsConnected().
    const bool anyConnected = DisManagerImpl::anyConnectedForSessionState(largest, d->anyAccountsConnected);
    updateActiveUser();
    if (anyConnected != d->anyAccountsConnected) {
        d->anyAccountsConnected = anyConnected;
        emit anyAccountsConnectedChanged();
        if (g_globalEvents)
            g_globalEvents->hack_setServiceConnected(MoxHackAnyConnectedService::Discord, anyConnected);
    }
    // Reported on each call, even when neither the flag nor any account changed.
    if (g_globalEvents)
        g_globalEvents->updateConnStatus(DisManagerImpl::connStatusForSessionState(largest));
}

FlakeId DisManager::activeUserId() const
{
    return d->activeUser;
}

void DisManager::updateActiveUser()
{
    const FlakeId user = g_disClient ? g_disClient->hack_getDefaultUserId() : FlakeId();
    if (user == d->activeUser)
        return;
    // Runs while activeUserId() still returns the old user; the signal below comes once it returns
    // the new one.
    activeUserAboutToChange(d->activeUser, user);
    d->activeUser = user;
    emit activeUserIdChanged(user);
}

void DisManager::setPreferredUserStatus(FlakeId, DisUserStatusCode status)
{
    if (status == d->preferredStatus)
        return;
    d->preferredStatus = status;
    // The null id stands for the default user and is resolved only when the timer fires. A running
    // timer is not restarted, so steady changes cannot put off the send: changes at 0 ms and 4 ms
    // go out together at about 10 ms.
    d->presencePending.insert(FlakeId());
    if (!d->presenceTimer->isActive())
        d->presenceTimer->start();
}

namespace {
FlakeId defaultUser()
{
    return g_disClient ? g_disClient->hack_getDefaultUserId() : FlakeId();
}
}

QString DisManager::playingGameName(FlakeId user) const
{
    const FlakeId key = user.isNull() ? defaultUser() : user;
    // An entry wins by being there, even if its name is empty, so a cleared game does not fall
    // through to the lookup below.
    auto it = d->gameNames.constFind(key);
    if (it != d->gameNames.constEnd())
        return *it;
    return key == defaultUser() ? d->gameNames.value(FlakeId()) : QString();
}

void DisManager::setPlayingGameName(FlakeId user, const QString& name)
{
    const FlakeId key = user.isNull() ? defaultUser() : user;
    if (name == playingGameName(key))
        return;
    d->gameNames.insert(key, name);
    if (key == defaultUser())
        d->gameNames.remove(FlakeId());
    d->presencePending.insert(key);
    if (!d->presenceTimer->isActive())
        d->presenceTimer->start();
}

void DisManager::presenceTimeout()
{
    // The status is shared: a status change goes to the default user, a game
    // change to the user whose game it is.
    QSet<FlakeId> users = std::exchange(d->presencePending, {});
    // If the default user is also pending under its own id, the set merges the two and one
    // presence is sent. If there is no default user yet, the null id goes back in and sendPresence
    // drops it.
    if (users.remove(FlakeId()))
        users.insert(defaultUser());
    for (FlakeId user : qAsConst(users))
        sendPresence(user);
}

void DisManager::sendPresence(FlakeId user)
{
    if (user.isNull() || !g_disClient)
        return;
    // Status, idle flag and game are read at this moment, so of several changes within one timer
    // run only the last is sent.
    g_disClient->setOwnUserStatus(user, DisManagerImpl::presenceStatus(d->preferredStatus, d->idle), d->idle,
        playingGameName(user));
}

void DisManager::idleTimeUpdated(int msecsIdle)
{
    // Without preferences, detection counts as on with a threshold of 5 minutes.
    const bool detection = g_preferences ? g_preferences->use_automatic_inactivity_detection : true;
    const int minutes = g_preferences ? g_preferences->inactivity_threshold_minutes : 5;
    const bool idle = DisManagerImpl::isIdle(detection, minutes, msecsIdle);
    if (idle == d->idle)
        return;
    d->idle = idle;
    // Sent at once, not through the timer, because only a flip between idle and active gets this
    // far.
    sendPresence(d->activeUser);
}

bool DisManager::anyCallsActive() const
{
    return g_disClient && g_disClient->anySessionsWithVoiceLine();
}

void DisManager::connectToVoiceChannel(FlakeId userId, FlakeId channelId)
{
    // A request the server never answered stops blocking after a while.
    const qint64 now = MoxClock::monotonicMs();
    // A second request is dropped while the first is fresh; once the full timeout has passed it
    // goes through and restarts the wait.
    if (d->voiceConnectRequested && now - d->voiceRequestedAtMs < DisManagerImpl::VoiceRequestTimeoutMs)
        return;
    d->voiceConnectRequested = true;
    d->voiceRequestedAtMs = now;
    if (g_disClient)
        g_disClient->connectToVoiceChannel(userId, channelId);
}

void DisManager::voiceLineCreated(const FlakeId& userId, const FlakeId& channelId, DisVoiceLine* line)
{
    if (!d->voiceConnectRequested) {
        // Not asked for from here.
        if (g_disClient)
            g_disClient->disconnectFromVoiceChannel(userId, channelId);
        return;
    }
    // One request admits one line, so a further line without a new request is disconnected above.
    // An answer that comes after the timeout is still accepted, since the flag is still up.
    d->voiceConnectRequested = false;
    if (g_callWindowOpener)
        g_callWindowOpener(line);
}

void DisManager::openDirectMessage(FlakeId userId, FlakeId otherUserId, QWidget* from)
{
    const FlakeId channel = DisUtils::findDirectMessageChannel(userId, otherUserId);
    if (!channel.isNull()) {
        MoxGo::openNavLoc(MoxNavLoc::discordChannel(channel), MoxGo::OpenMode::CurrentTab, from);
        return;
    }
    // With no existing channel this only asks the client to create one; nothing is opened by this
    // call.
    if (g_disClient)
        g_disClient->createPrivateMessage(userId, otherUserId);
}

DisMentionsListModel* DisManager::mentionsListModelForUser(FlakeId userId)
{
    auto it = d->mentionsModels.constFind(userId);
    if (it != d->mentionsModels.cend())
        return *it;
    DisMentionsListModel* model = g_mentionsFactory ? g_mentionsFactory(userId, this) : nullptr;
    // A null result is not cached, so a later call tries again, for instance once the factory has
    // been set.
    if (model)
        d->mentionsModels.insert(userId, model);
    return model;
}

void DisManager::markChannelAsRecentlyUsed(FlakeId channelId)
{
    DisManagerImpl::markRecentlyUsed(&d->recentlyUsedChannels, channelId);
}

QVector<FlakeId> DisManager::recentlyUsedChannels() const
{
    return d->recentlyUsedChannels;
}

void DisManager::autoOnlineBecameOk()
{
    // Only the first auto-connect account is considered: if it is not offline, no other is tried.
    // connectWithAccount still refuses when a session exists.
    DisStoredAccount* account = d->accounts.firstAutoConnectAccount();
    if (account && account->connectionState == DisAccountConnectionState_Offline)
        connectWithAccount(account);
}

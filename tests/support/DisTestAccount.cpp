#include "DisTestAccount.h"

#include "DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/client/DisSession.h"
#include "discord/ui/DisManager.h"

#include <QtCore/QPointer>

DisTestAccount::DisTestAccount(DisTestEnv* e) : env(e)
{
}

bool DisTestAccount::signIn(FlakeId user, const QString& token)
{
    if (!g_disManager || !g_disClient)
        return false;
    g_disManager->createAccountWithToken(token);
    for (DisStoredAccount* a : g_disManager->accounts()) {
        if (a->authToken == token)
            account = a;
    }
    if (!account)
        return false;
    const int identifies = env->rig.gateway.framesWithOp(2).size();
    g_disManager->connectWithAccount(account);
    if (g_disClient->sessions().isEmpty())
        return false;
    QPointer<DisSession> s = g_disClient->sessions().last();
    if (!DiscordRig::waitUntil([&] { return !s || s->stateType == DisSessionState_Connected; }) || !s)
        return false;
    if (!DiscordRig::waitUntil([&] { return env->rig.gateway.framesWithOp(2).size() > identifies; }))
        return false;
    env->rig.gateway.sendDispatch("READY", DiscordRig::readyFor(user, QStringLiteral("test-account-session")));
    if (!DiscordRig::waitUntil([&] { return !s || s->userId == user; }) || !s)
        return false;
    // The manager takes the user in from a later signal.
    if (!DiscordRig::waitUntil([&] { return g_disManager->activeUserId() == g_disClient->hack_getDefaultUserId(); }))
        return false;
    session = s;
    userId = user;
    return true;
}

#include "DiscordRig.h"
#include "WaitUntil.h"

#include "discord/client/DisClient.h"
#include "discord/client/DisClientTestSeam.h"
#include "discord/client/DisSession.h"

#include <QtTest/QtTest>

DiscordRig::DiscordRig(QObject* parent) : QObject(parent)
{
}

bool DiscordRig::waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return moxWaitUntil(condition, timeoutMs);
}

DiscordRig::~DiscordRig()
{
    if (client) {
        if (g_disClient == client)
            g_disClient = nullptr;
        delete client;
    }
    DisClientTestSeam::reset();
}

bool DiscordRig::start()
{
    if (!startFakes())
        return false;
    client = new DisClient(nullptr);
    g_disClient = client;
    return true;
}

bool DiscordRig::startFakes()
{
    if (!http.listen() || !gateway.listen())
        return false;
    if (!DisClientTestSeam::setApiBase(http.url(QStringLiteral("/api/v6")).toString()))
        return false;
    DisClientTestSeam::setReconnectDelays(20, 300);
    http.route("GET", "/api/v6/gateway",
        LoopbackHttpServer::json(QStringLiteral("{\"url\":\"%1\"}").arg(gateway.url()).toUtf8()));
    return true;
}

DisSession* DiscordRig::connectSession(const QString& token)
{
    const int identifies = gateway.framesWithOp(2).size();
    client->addSessionWithAuthToken(token, gateway.url());
    DisSession* s = client->sessions().last();
    QPointer<DisSession> guard(s);
    if (!waitUntil([&] { return !guard || guard->stateType == DisSessionState_Connected; }))
        return nullptr;
    if (!waitUntil([&] { return gateway.framesWithOp(2).size() > identifies; }))
        return nullptr;
    return guard.data();
}

FakeEtf::Term DiscordRig::guildTerm(const ReadyGuild& guild)
{
    using FakeEtf::Term;
    const QByteArray id = guild.id.toString().toUtf8();
    if (guild.unavailable)
        return Term::map({{Term::bin("id"), Term::bin(id)}, {Term::bin("unavailable"), Term::boolean(true)}});
    QVector<Term> channels;
    for (int i = 0; i < guild.channels.size(); ++i) {
        channels << Term::map({{Term::bin("id"), Term::bin(guild.channels[i].toString().toUtf8())},
            {Term::bin("guild_id"), Term::bin(id)}, {Term::bin("type"), Term::integer(0)},
            {Term::bin("name"), Term::bin("c" + QByteArray::number(i))}, {Term::bin("position"), Term::integer(i)},
            {Term::bin("permission_overwrites"), Term::emptyList()}});
    }
    const Term everyone = Term::map({{Term::bin("id"), Term::bin(id)}, {Term::bin("name"), Term::bin("@everyone")},
        {Term::bin("permissions"), Term::integer(guild.everyone)}, {Term::bin("position"), Term::integer(0)}});
    return Term::map({{Term::bin("id"), Term::bin(id)}, {Term::bin("name"), Term::bin("g" + id)},
        {Term::bin("owner_id"), Term::bin("1")}, {Term::bin("roles"), Term::list({everyone})},
        {Term::bin("channels"), channels.isEmpty() ? Term::emptyList() : Term::list(channels)}});
}

FakeEtf::Term DiscordRig::readyFor(FlakeId userId, const QString& sessionId, const QVector<ReadyGuild>& guilds)
{
    using FakeEtf::Term;
    QVector<Term> listed;
    for (const ReadyGuild& g : guilds)
        listed << guildTerm(g);
    return Term::map({
        {Term::bin("session_id"), Term::bin(sessionId.toUtf8())},
        {Term::bin("user"),
            Term::map({{Term::bin("id"), Term::bin(userId.toString().toUtf8())},
                {Term::bin("username"), Term::bin("rig")}, {Term::bin("discriminator"), Term::bin("0001")}})},
        {Term::bin("guilds"), listed.isEmpty() ? Term::emptyList() : Term::list(listed)},
    });
}

DisSession* DiscordRig::identifySession(FlakeId userId, const QString& token, const QString& sessionId)
{
    return identifySession(userId, readyFor(userId, sessionId), token);
}

DisSession* DiscordRig::identifySession(FlakeId userId, const FakeEtf::Term& ready, const QString& token)
{
    DisSession* s = connectSession(token);
    if (!s)
        return nullptr;
    QPointer<DisSession> guard(s);
    // The user info is READY's last step: once it is in, nothing of READY
    // (its change set included) reaches a test that starts listening now.
    bool named = false;
    const QMetaObject::Connection c = connect(client, &DisClient::authTokenAcquiredUserInfo, this,
        [&named, userId](const QString&, const QString&, const QString&, const QString&, const FlakeId& id) {
            if (id == userId)
                named = true;
        });
    gateway.sendDispatch("READY", ready);
    const bool ok = waitUntil([&] { return !guard || (named && guard->userId == userId); });
    disconnect(c);
    if (!ok)
        return nullptr;
    return guard.data();
}

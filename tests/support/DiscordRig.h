#pragma once

#include "LoopbackGateway.h"
#include "LoopbackHttpServer.h"

#include "core/FlakeId.h"

#include <functional>
#include <QtCore/QObject>
#include <QtCore/QString>

class DisClient;
class DisSession;

// Both Discord fakes and a client pointed at them through the test seam.
//
//   DiscordRig rig;
//   QVERIFY(rig.start());                       // fakes listening, g_disClient made
//   DisSession* s = rig.connectSession();        // Connected (HELLO answered by IDENTIFY)
//   DisSession* s = rig.identifySession(FlakeId(42));  // also READY: routing works
//   rig.gateway.sendDispatch("GUILD_CREATE", ...);
//
// The REST fake serves "/api/v6/gateway" with the fake gateway's URL; tests add
// routes for the requests they check. Reconnect delays are shortened to a few
// milliseconds. Destroying the rig deletes the client and restores the seam.
class DiscordRig : public QObject {
    Q_OBJECT
public:
    explicit DiscordRig(QObject* parent = nullptr);
    ~DiscordRig() override;

    // Starts the fakes and creates the client (also as g_disClient).
    bool start();
    // The fakes and the seam only; `client` stays for the caller to set.
    bool startFakes();
    // A session for `token`, waited for until Connected and its IDENTIFY arrived.
    DisSession* connectSession(const QString& token = QStringLiteral("rig-token"));
    // connectSession, then READY for `userId` with `sessionId`, waited for until
    // every step of READY has run on the GUI thread.
    DisSession* identifySession(FlakeId userId, const QString& token = QStringLiteral("rig-token"),
        const QString& sessionId = QStringLiteral("rig-session-1"));
    // Runs the event loop until `condition` holds; false after `timeoutMs`.
    static bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
    // The same with a READY "d" of the caller's, which must name `userId`.
    DisSession* identifySession(FlakeId userId, const FakeEtf::Term& ready,
        const QString& token = QStringLiteral("rig-token"));
    // A guild as READY lists it: whole, with its text channels and an
    // @everyone role (id: the guild's) allowing `everyone`; or unavailable,
    // only its id.
    struct ReadyGuild {
        FlakeId id;
        QVector<FlakeId> channels;
        bool unavailable = false;
        int everyone = 0x10c00; // read, send, read history
    };
    // A minimal READY "d" for `userId`, listing `guilds`.
    static FakeEtf::Term readyFor(FlakeId userId, const QString& sessionId, const QVector<ReadyGuild>& guilds = {});
    // The guild as its GUILD_CREATE brings it (as READY lists it whole).
    static FakeEtf::Term guildTerm(const ReadyGuild& guild);

    LoopbackHttpServer http;
    LoopbackGateway gateway;
    DisClient* client = nullptr;
};

#pragma once

// The gateway protocol: decoded frames, the opcode switch, the event table and
// the ETF sender.

#include "discord/client/Dread.h"
#include "discord/client/Erf.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonValue>
#include <QtCore/QSharedPointer>

class DisSessionWorker;
class QWebSocket;

namespace DisClientImpl {

// One decoded frame; valid for one call of processGatewayMessage. Its tree
// lives in the worker's decode arena.
struct ErfToDreadTaskData {
    Erf::PrepData prep;
    const Dread::Ctx* ctx = nullptr;
    Dread::VMap root;
};
// The worker's decode arena is kept across frames up to this size; one grown
// past it for an unusually large frame (READY) goes back after the next
// frame that fits.
constexpr quint32 KeptDecodeArenaBytes = 2 * 1024 * 1024;

// One REST reply to decode off the GUI thread.
struct JsonToDreadTaskData {
    Dread::Ctx ctx;
    QByteArray json;
    ~JsonToDreadTaskData();
};
QSharedPointer<JsonToDreadTaskData> createJsonToDreadTaskData();
constexpr unsigned int JsonTaskArenaBytes = 524288;

// Gateway events by number; 0 is an empty name, 2 any unknown one.
enum GatewayEvent : int {
    Ev_Invalid = 0,
    Ev_Unknown = 2,
    Ev_READY = 3,
    Ev_RESUMED,
    Ev_GUILD_CREATE,
    Ev_GUILD_UPDATE,
    Ev_GUILD_DELETE,
    Ev_GUILD_MEMBER_ADD,
    Ev_GUILD_MEMBER_UPDATE,
    Ev_GUILD_MEMBER_REMOVE,
    Ev_GUILD_BAN_ADD,
    Ev_GUILD_BAN_REMOVE,
    Ev_GUILD_ROLE_CREATE,
    Ev_GUILD_ROLE_UPDATE,
    Ev_GUILD_ROLE_DELETE,
    Ev_GUILD_EMOJIS_UPDATE,
    Ev_CHANNEL_CREATE,
    Ev_CHANNEL_UPDATE,
    Ev_CHANNEL_DELETE,
    Ev_CHANNEL_RECIPIENT_ADD,
    Ev_CHANNEL_RECIPIENT_REMOVE,
    Ev_MESSAGE_CREATE,
    Ev_MESSAGE_UPDATE,
    Ev_MESSAGE_DELETE,
    Ev_MESSAGE_ACK,
    Ev_MESSAGE_REACTION_ADD,
    Ev_MESSAGE_REACTION_REMOVE,
    Ev_USER_UPDATE,
    Ev_PRESENCE_UPDATE,
    Ev_VOICE_STATE_UPDATE,
    Ev_VOICE_SERVER_UPDATE,
    Ev_USER_SETTINGS_UPDATE,
    Ev_USER_GUILD_SETTINGS_UPDATE,
    Ev_TYPING_START,
    Ev_GUILD_SYNC,
    Ev_GUILD_MEMBER_LIST_UPDATE,
    Ev_RELATIONSHIP_ADD,
    Ev_RELATIONSHIP_REMOVE,
    Ev_CALL_CREATE,
    Ev_CALL_UPDATE,
    Ev_CALL_DELETE,
    Ev_MESSAGE_DELETE_BULK,
    Ev_Count
};

int eventNameToEnum(Dread::VString name);

// An event handler: runs on the worker thread with the frame's "d" map; the
// tree is valid only until it returns. Handlers are listed by event number in
// the table of DisSessionDispatch.cpp.
using GatewayEventHandler = void (*)(DisSessionWorker* worker, const Dread::Ctx* ctx, Dread::VMap d);
GatewayEventHandler eventHandler(int event);

void processGatewayMessage(DisSessionWorker* worker, ErfToDreadTaskData* task);

// READY and RESUMED.
void handleReady(DisSessionWorker* worker, const Dread::Ctx* ctx, Dread::VMap d);
void handleResumed(DisSessionWorker* worker, const Dread::Ctx* ctx, Dread::VMap d);

}

namespace WebSocketHelpers {
// Queued to the socket's thread, also from that thread; encoding failures are logged.
void sendJsonAsEtf(QWebSocket* socket, const QJsonValue& value);
}

#pragma once

// How the Discord session passes the gateway's voice reports to a line. GUI
// thread.

#include "core/EvLogCore.h"
#include "core/FlakeId.h"
#include "voice/DisVoiceLine.h"
#include "voice/DisVoiceLinePriv.h"

#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

class QWebSocket;

namespace DisClientImpl {

// The voice connection's lines in the event log, and its translated texts.
void logVoiceNet(EvLog::Severity severity, const QString& text);
QString voiceTr(const char* text);

// What a VOICE_STATE_UPDATE of the session's own user says.
struct OwnUserVoiceStateUpdateParams {
    FlakeId channelId; // null when the user left voice
    FlakeId guildId;   // null for a private call
    QString sessionId;
    FlakeId userId;
    bool deaf = false;
    bool mute = false;
    bool selfDeaf = false;
    bool selfMute = false;
    bool suppress = false;
};

// Stores the state and emits connectionStateChanged; every change goes here.
void setAndEmitStateChange(DisVoiceLine* line, DisVoiceLineStateType state);

// The own user's voice state: takes the voice session id while the line has
// none and the guild matches; for the line's own voice session, takes the
// channel and emits channelChanged (also when unchanged or null). Then tries
// to start.
void updateVoiceLineWithParams(DisVoiceLine* line, const OwnUserVoiceStateUpdateParams& params);

// The voice server of the line's guild: stores endpoint and token, then tries
// to start. Another guild, or an endpoint that isAcceptableVoiceEndpoint
// refuses, changes nothing.
void updateVoiceLineWithEndpointAndToken(DisVoiceLine* line, FlakeId guildId, const QString& endpoint,
    const QString& token);

// Starts the connection once: state 0, no worker yet, and session id, token
// and endpoint all known. Otherwise nothing.
void checkAndStartVoiceConn(DisVoiceLine* line);

// A voice server endpoint as the gateway should send it: a host name or
// address, optionally followed by ':' and a port. Schemes, paths, user info,
// white space and empty hosts are refused, so the server cannot steer the
// connection anywhere but a host.
bool isAcceptableVoiceEndpoint(const QString& endpoint);

// The voice websocket (network thread unless said).

// "wss://" + the endpoint's text before its first ':' + "/?v=3".
QUrl voiceWebSocketUrl(const QString& endpoint);
void openVLConnWebSocket(QWebSocket* socket, const DisVLConnParams& params);
// Logs and sends identify.
void voiceConnWebSocketConnected(DisVLWorker* worker);
void voiceConnTextMessageReceived(DisVLWorker* worker, const QString& text);
// GUI thread: the websocket closed; drops the worker, state 4 (final).
void voiceWorkerDisconnected(DisVoiceLine* line);

// Any thread: each builds one message and hands it to WebSocketHelpers::sendJson.
void sendSpeakingStateMessage(QWebSocket* socket, bool speaking);
void sendMultiSsrcThing(QWebSocket* socket, unsigned int ssrc);
void sendSelectProcolMessage(QWebSocket* socket, const QString& address, unsigned short port, VoiceEncMode mode);

// Mode 1 "plain", 2 "xsalsa20_poly1305", 3 "xsalsa20_poly1305_suffix";
// anything else the empty string and 0.
QString encModeToString(VoiceEncMode mode);
VoiceEncMode stringToEncMode(const QString& text);
// The best mode the server offers: 3, else 2, else 1, else 0.
VoiceEncMode chooseBestAvailEncMode(const QStringList& modes);
// A 32-byte key from an array of exactly 32 integers 0..255, or null. The
// caller owns it and releases it with freeVoiceSecretKey.
unsigned char* makeVoiceSecretKeyFromJson(const QJsonValue& value);
// Wipes and frees a key (null is fine).
void freeVoiceSecretKey(unsigned char* key);

}

namespace WebSocketHelpers {
// Any thread: sent as one compact JSON text message on the socket's thread
// while the socket exists; an array becomes an array document, anything
// else an object document.
void sendJson(QWebSocket* socket, const QJsonValue& value);
}

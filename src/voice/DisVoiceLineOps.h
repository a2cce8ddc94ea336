#pragma once

// How the Discord session passes the gateway's voice reports to a line. GUI
// thread.

#include "core/FlakeId.h"
#include "voice/DisVoiceLine.h"

#include <QtCore/QString>

namespace DisClientImpl {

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

}

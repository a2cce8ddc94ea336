#pragma once

// A voice line as the Discord session makes one, pointed at the fake voice
// server.

#include "support/LoopbackVoice.h"

#include "voice/DisVoiceLine.h"
#include "voice/DisVoiceLineOps.h"
#include "voice/DisVoiceLinePriv.h"
#include "voice/DisVoiceTestSeam.h"

namespace VoiceLineRig {

// A line of `user` in `channel`, not yet started.
inline DisVoiceLine* newLine(FlakeId user, FlakeId guild, FlakeId channel)
{
    DisVoiceTestSeam::setLoopbackEndpointsAllowed(true);
    auto* line = new DisVoiceLine(nullptr);
    line->d->userId = user;
    line->d->guildId = guild;
    line->d->channelId = channel;
    return line;
}

// Feeds the line the gateway's three facts, the endpoint being the fake's:
// the line opens its websocket.
inline void start(DisVoiceLine* line, const LoopbackVoice& voice, const QString& token)
{
    DisClientImpl::OwnUserVoiceStateUpdateParams p;
    p.sessionId = QStringLiteral("vsess");
    p.guildId = line->d->guildId;
    p.channelId = line->d->channelId;
    p.userId = line->d->userId;
    DisClientImpl::updateVoiceLineWithParams(line, p);
    DisClientImpl::updateVoiceLineWithEndpointAndToken(line, line->d->guildId, voice.endpoint(), token);
}

}

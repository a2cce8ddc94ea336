#pragma once

// The requests that travel over the real-time websocket as JSON texts: a
// plain message, the channel and user queries, and the presence
// subscription. Worker thread only.

#include "slack/session/SkJson.h"

class SkWsWorker;

namespace SkImpl {

// The builder's text as one text message; nothing without a socket.
bool sendJson(SkWsWorker* w, const SkJs::Builder& json);

} // namespace SkImpl

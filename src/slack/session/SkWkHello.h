#pragma once

// The first message of a fresh real-time connection: who we are and the
// whole workspace as the service sees it. Worker thread only.

#include "slack/session/SkJson.h"

class SkWsWorker;

namespace SkImpl {

// Checks the parts a session cannot run without, writes the snapshot in one
// transaction, sets the worker running and posts what it learned. Any
// missing part ends the connection with its reason and writes nothing.
void workerHelloEvent(SkWsWorker* w, const SkJs::Obj& hello);

} // namespace SkImpl

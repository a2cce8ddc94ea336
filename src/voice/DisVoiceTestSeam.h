#pragma once

// Test-only controls of voice lines; included by tests, never reachable
// through a user-facing option.

#include <functional>

class DisVoiceLine;
class DisVLWorker;

namespace DisVoiceTestSeam {
// Lets an endpoint "127.0.0.1:<port>" open ws://127.0.0.1:<port>/?v=3 instead
// of the wss URL. Off by default.
void setLoopbackEndpointsAllowed(bool allowed);
bool loopbackEndpointsAllowed();

enum class Timer { Heartbeat, SilenceDelay, Silence };

// Runs fn with the line's worker on its network thread and waits for it.
// False (fn not run) when the line has no worker.
bool runOnWorker(DisVoiceLine* line, const std::function<void(DisVLWorker*)>& fn);
// The timer's interval in ms (-1 without worker), and whether it runs.
int interval(DisVoiceLine* line, Timer timer);
bool isActive(DisVoiceLine* line, Timer timer);
// Runs the timer's timeout now on the network thread, as if it had elapsed:
// only when it runs (a single-shot one stops first). False when it did not run.
bool fire(DisVoiceLine* line, Timer timer);
}

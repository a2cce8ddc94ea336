#pragma once

// Test-only controls of the audio module; included by tests, never reachable
// through a user-facing option.

#include <QtCore/QString>

class MoxAudioBackend;

namespace MoxAudio {
// Answers backend() with `backend` (not owned) while it is set; null goes
// back to the module.
void setBackendForTests(MoxAudioBackend* backend);
// The directory the module is loaded from instead of the executable's; only
// before the first backend() call.
void setModuleDirForTests(const QString& dir);
}

#pragma once

#include "voice/MoxAudioBackend.h"

namespace MoxAudio {
// The platform's audio, loading the audio module (beside the executable) on
// the first call. Null, logged once, when the module cannot be loaded. Safe to
// call from any thread.
MoxAudioBackend* backend();

// The text under which a device is stored: its name, empty for the null
// device.
QString deviceToString(const MoxAudioDevice& device);
// The first listed device of the mode (0 input, 1 output) with that stored
// name; the null device for an empty name (without listing devices) or when
// no device has it.
MoxAudioDevice deviceFromString(const QString& name, int mode);
}

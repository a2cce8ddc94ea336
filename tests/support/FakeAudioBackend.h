#pragma once

#include "voice/MoxAudioBackend.h"

#include <QtCore/QVector>

// Audio devices for tests: lists the devices and defaults it is given, opens
// nothing. Installs itself as the program's audio while it lives.
class FakeAudioBackend : public MoxAudioBackend {
public:
    FakeAudioBackend();
    ~FakeAudioBackend() override;

    QVector<MoxAudioDevice> availableDevices(int mode) override;
    MoxAudioDevice defaultDevice(int mode) override;

    // A listed device: realm "fake", the name as handle.
    static MoxAudioDevice device(const QString& name, int mode);

    // Index = mode (0 input, 1 output).
    QVector<MoxAudioDevice> devices[2];
    MoxAudioDevice defaults[2];
    // availableDevices calls so far.
    int listings = 0;
};

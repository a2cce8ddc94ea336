#include "support/FakeAudioBackend.h"

#include "voice/MoxAudioTestSeam.h"

FakeAudioBackend::FakeAudioBackend()
{
    MoxAudio::setBackendForTests(this);
}

FakeAudioBackend::~FakeAudioBackend()
{
    MoxAudio::setBackendForTests(nullptr);
}

QVector<MoxAudioDevice> FakeAudioBackend::availableDevices(int mode)
{
    ++listings;
    return devices[mode == 1 ? 1 : 0];
}

MoxAudioDevice FakeAudioBackend::defaultDevice(int mode)
{
    return defaults[mode == 1 ? 1 : 0];
}

MoxAudioDevice FakeAudioBackend::device(const QString& name, int mode)
{
    return MoxAudioDevice(QStringLiteral("fake"), name.toUtf8(), name, mode);
}

#include "support/FakeAudioBackend.h"

#include "voice/MoxAudioTestSeam.h"

#include <QtCore/QMutexLocker>

class FakeAudioStream : public MoxAudioStream {
public:
    FakeAudioStream(FakeAudioBackend* backend, int index, const MoxAudioFormat& format, int bufferBytes,
        QObject* parent)
        : MoxAudioStream(parent), m_backend(backend), m_index(index), m_format(format), m_bufferBytes(bufferBytes)
    {
    }
    MoxAudioFormat format() const override { return m_format; }
    int bufferSize() const override { return m_bufferBytes; }
    void start(QIODevice* device) override
    {
        QMutexLocker lock(&m_backend->m_mutex);
        FakeAudioBackend::Stream& s = m_backend->m_streams[m_index];
        s.startedOn = device;
        s.running = !m_backend->failing.contains(s.device);
    }
    bool isRunning() const override
    {
        QMutexLocker lock(&m_backend->m_mutex);
        return m_backend->m_streams[m_index].running;
    }

private:
    FakeAudioBackend* m_backend;
    int m_index;
    MoxAudioFormat m_format;
    int m_bufferBytes;
};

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

MoxAudioStream* FakeAudioBackend::createStream(const MoxAudioDevice& device, int mode, QObject* parent)
{
    if (device.isNull() || refused.contains(device.name()))
        return nullptr;
    const MoxAudioFormat format = formats.value(device.name(), engineFormat());
    QMutexLocker lock(&m_mutex);
    auto* stream = new FakeAudioStream(this, m_streams.size(), format, bufferBytes, parent);
    m_streams.append({device.name(), mode, stream, parent, nullptr, false});
    return stream;
}

MoxAudioDevice FakeAudioBackend::device(const QString& name, int mode)
{
    return MoxAudioDevice(QStringLiteral("fake"), name.toUtf8(), name, mode);
}

MoxAudioFormat FakeAudioBackend::engineFormat()
{
    MoxAudioFormat f;
    f.sampleRate = 48000;
    f.channelCount = 2;
    f.sampleSize = 32;
    f.isFloat = true;
    f.valid = true;
    return f;
}

QVector<FakeAudioBackend::Stream> FakeAudioBackend::streams() const
{
    QMutexLocker lock(&m_mutex);
    return m_streams;
}

int FakeAudioBackend::openStreams(int mode) const
{
    int n = 0;
    for (const Stream& s : streams())
        n += (s.mode == mode && s.stream) ? 1 : 0;
    return n;
}

void FakeAudioBackend::stopStreams(int mode)
{
    QMutexLocker lock(&m_mutex);
    for (Stream& s : m_streams) {
        if (s.mode == mode)
            s.running = false;
    }
}

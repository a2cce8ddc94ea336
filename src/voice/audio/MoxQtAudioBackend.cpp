// The audio module: every use of Qt Multimedia is here, loaded on demand so
// that a start of the program maps none of it (nor the sound server's
// libraries it pulls in).
#include "voice/MoxAudioBackend.h"

#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QObject>
#include <QtCore/QtPlugin>
#include <QtMultimedia/QAudioDeviceInfo>
#include <QtMultimedia/QAudioInput>
#include <QtMultimedia/QAudioOutput>

#include <soxr.h>

namespace {

QAudio::Mode qtMode(int mode)
{
    return mode == 1 ? QAudio::AudioOutput : QAudio::AudioInput;
}

// Very high quality, linear phase, on the calling thread only (no OpenMP
// workers for a call's small blocks).
class SoxrConverter : public MoxAudioConverter {
public:
    explicit SoxrConverter(soxr_t soxr) : m_soxr(soxr) {}
    ~SoxrConverter() override { soxr_delete(m_soxr); }

    unsigned long convert(const float* in, unsigned long count, float* out, unsigned long outCapacity) override
    {
        // A null input would end the stream; an empty one only collects output.
        static const float none[2] = {0, 0};
        size_t used = 0;
        size_t done = 0;
        soxr_process(m_soxr, count ? in : none, count, &used, out, outCapacity, &done);
        return (unsigned long)done;
    }

    static MoxAudioConverter* create(int inputRate, int outputRate)
    {
        if (inputRate <= 0 || outputRate <= 0)
            return nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        soxr_t soxr = soxr_create(inputRate, outputRate, 2, &error, &io, &quality, &runtime);
        if (!soxr || error) {
            soxr_delete(soxr);
            return nullptr;
        }
        return new SoxrConverter(soxr);
    }

private:
    soxr_t m_soxr;
};

MoxAudioFormat plainFormat(const QAudioFormat& f)
{
    MoxAudioFormat out;
    out.sampleRate = f.sampleRate();
    out.channelCount = f.channelCount();
    out.sampleSize = f.sampleSize();
    out.isFloat = f.sampleType() == QAudioFormat::Float;
    out.valid = f.isValid();
    return out;
}

// 48000 Hz stereo float when the device takes it, else its own rate and
// channels in float; an invalid format when it takes neither.
QAudioFormat negotiate(const QAudioDeviceInfo& info)
{
    QAudioFormat own = info.preferredFormat();
    own.setSampleSize(32);
    own.setSampleType(QAudioFormat::Float);
    own.setByteOrder(QAudioFormat::LittleEndian);
    own.setCodec(QStringLiteral("audio/pcm"));
    QAudioFormat engine = own;
    engine.setSampleRate(48000);
    engine.setChannelCount(2);
    if (info.isFormatSupported(engine))
        return engine;
    if (info.isFormatSupported(own))
        return own;
    return QAudioFormat();
}

template <typename Audio>
class QtAudioStream : public MoxAudioStream {
public:
    QtAudioStream(const QAudioDeviceInfo& info, const QAudioFormat& format, QObject* parent)
        : MoxAudioStream(parent), m_audio(new Audio(info, format, this))
    {
    }
    MoxAudioFormat format() const override { return plainFormat(m_audio->format()); }
    int bufferSize() const override { return m_audio->bufferSize(); }
    void start(QIODevice* device) override { m_audio->start(device); }
    bool isRunning() const override
    {
        // Idle is an underrun: still started, pulling again soon.
        const QAudio::State state = m_audio->state();
        return state == QAudio::ActiveState || state == QAudio::IdleState;
    }

private:
    Audio* m_audio;
};

}

class MoxQtAudioBackend : public QObject, public MoxAudioBackend {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID MoxAudioBackend_iid)
    Q_INTERFACES(MoxAudioBackend)

public:
    QVector<MoxAudioDevice> availableDevices(int mode) override
    {
        const QList<QAudioDeviceInfo> devices = QAudioDeviceInfo::availableDevices(qtMode(mode));
        QVector<MoxAudioDevice> out;
        out.reserve(devices.size());
        for (const QAudioDeviceInfo& d : devices)
            out.append(wrap(d, mode));
        return out;
    }

    MoxAudioDevice defaultDevice(int mode) override
    {
        return wrap(mode == 1 ? QAudioDeviceInfo::defaultOutputDevice() : QAudioDeviceInfo::defaultInputDevice(), mode);
    }

    MoxAudioConverter* createConverter(int inputRate, int outputRate) override
    {
        return SoxrConverter::create(inputRate, outputRate);
    }

    MoxAudioStream* createStream(const MoxAudioDevice& device, int mode, QObject* parent) override
    {
        const QAudioDeviceInfo info = unwrap(device);
        if (info.isNull() || device.mode() != mode)
            return nullptr;
        const QAudioFormat format = negotiate(info);
        if (!format.isValid())
            return nullptr;
        if (mode == 1)
            return new QtAudioStream<QAudioOutput>(info, format, parent);
        return new QtAudioStream<QAudioInput>(info, format, parent);
    }

private:
    // The device a handle of wrap() stands for; null when unknown.
    QAudioDeviceInfo unwrap(const MoxAudioDevice& device)
    {
        if (device.isNull())
            return QAudioDeviceInfo();
        bool ok = false;
        const int index = device.handle().toInt(&ok);
        QMutexLocker lock(&m_mutex);
        if (!ok || index < 0 || index >= m_seen.size() || m_seen.at(index).realm() != device.realm())
            return QAudioDeviceInfo();
        return m_seen.at(index);
    }

    // Qt keeps a device's handle to itself, so every distinct device seen gets
    // the index of its first sighting as handle: equal devices (by Qt's own
    // comparison of realm, handle and mode) get equal handles and different
    // ones different handles.
    MoxAudioDevice wrap(const QAudioDeviceInfo& info, int mode)
    {
        if (info.isNull())
            return MoxAudioDevice();
        QMutexLocker lock(&m_mutex);
        int index = m_seen.indexOf(info);
        if (index < 0) {
            index = m_seen.size();
            m_seen.append(info);
        }
        return MoxAudioDevice(info.realm(), QByteArray::number(index), info.deviceName(), mode);
    }

    QMutex m_mutex;
    QVector<QAudioDeviceInfo> m_seen;
};

#include "MoxQtAudioBackend.moc"

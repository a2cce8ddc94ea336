// The audio module: every use of Qt Multimedia is here, loaded on demand so
// that a start of the program maps none of it (nor the sound server's
// libraries it pulls in).
#include "voice/MoxAudioBackend.h"

#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QObject>
#include <QtCore/QtPlugin>
#include <QtMultimedia/QAudioDeviceInfo>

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
        return wrap(mode == 1 ? QAudioDeviceInfo::defaultOutputDevice() : QAudioDeviceInfo::defaultInputDevice(),
                    mode);
    }

    MoxAudioConverter* createConverter(int inputRate, int outputRate) override
    {
        return SoxrConverter::create(inputRate, outputRate);
    }

private:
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

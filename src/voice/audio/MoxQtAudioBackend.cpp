// The audio module: every use of Qt Multimedia is here, loaded on demand so
// that a start of the program maps none of it (nor the sound server's
// libraries it pulls in).
#include "voice/MoxAudioBackend.h"

#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QObject>
#include <QtCore/QtPlugin>
#include <QtMultimedia/QAudioDeviceInfo>

namespace {

QAudio::Mode qtMode(int mode)
{
    return mode == 1 ? QAudio::AudioOutput : QAudio::AudioInput;
}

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

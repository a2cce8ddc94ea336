#pragma once

// The audio devices and streams of the platform, as the on-demand audio
// module offers them. QtCore types only: everything of Qt Multimedia stays
// inside the module, so the program maps none of it until audio is used.
// Header only, since the module links none of our libraries.

#include <QtCore/QByteArray>
#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVector>

class QIODevice;

// One audio device as the platform lists it, or the null device (no
// particular device, meaning the system default). Two devices are equal
// exactly when the platform's are: same realm, handle and mode.
class MoxAudioDevice {
public:
    MoxAudioDevice() = default;
    // mode: 0 input, 1 output.
    MoxAudioDevice(QString realm, QByteArray handle, QString name, int mode)
        : m_realm(std::move(realm)), m_handle(std::move(handle)), m_name(std::move(name)), m_mode(mode), m_null(false)
    {
    }

    bool isNull() const { return m_null; }
    QString realm() const { return m_realm; }
    QByteArray handle() const { return m_handle; }
    // Empty for the null device.
    QString name() const { return m_name; }
    int mode() const { return m_mode; }

    bool operator==(const MoxAudioDevice& o) const
    {
        if (m_null || o.m_null)
            return m_null == o.m_null;
        return m_realm == o.m_realm && m_handle == o.m_handle && m_mode == o.m_mode;
    }
    bool operator!=(const MoxAudioDevice& o) const { return !(*this == o); }

private:
    QString m_realm;
    QByteArray m_handle;
    QString m_name;
    int m_mode = 1;
    bool m_null = true;
};

// A stereo sample-rate converter of the module: interleaved float frames in
// and out, keeping its stream state (filter history, latency) between calls.
// One thread at a time.
class MoxAudioConverter {
public:
    virtual ~MoxAudioConverter() = default;
    // Takes all `count` input frames and writes up to `outCapacity` output
    // frames to `out`, returning how many; what does not fit stays inside for
    // the next call (pass no input then to collect it).
    virtual unsigned long convert(const float* in, unsigned long count, float* out, unsigned long outCapacity) = 0;
};

// The sample format a stream actually runs at.
struct MoxAudioFormat {
    int sampleRate = 0;
    int channelCount = 0;
    int sampleSize = 0; // bits
    bool isFloat = false;
    bool valid = false;
};

// One unstarted or running stream of a device, made by the backend on the
// calling thread as a child of the object given; it closes when deleted. An
// output stream pulls its audio from the QIODevice it is started on, an input
// stream pushes what it captures into it.
class MoxAudioStream : public QObject {
public:
    explicit MoxAudioStream(QObject* parent) : QObject(parent) {}
    // What the device really runs at.
    virtual MoxAudioFormat format() const = 0;
    // The device buffer in bytes as known before start; negative when unknown.
    virtual int bufferSize() const = 0;
    virtual void start(QIODevice* device) = 0;
    // Whether the stream moves audio: started, and since then neither failed,
    // stopped nor suspended.
    virtual bool isRunning() const = 0;
};

// What the program asks of the platform's audio. Implemented by the module;
// callable from any thread.
class MoxAudioBackend {
public:
    virtual ~MoxAudioBackend() = default;

    // The devices of the mode (0 input, 1 output) in the platform's order.
    virtual QVector<MoxAudioDevice> availableDevices(int mode) = 0;
    // The platform's default device of the mode; null when it has none.
    virtual MoxAudioDevice defaultDevice(int mode) = 0;
    // A converter from one sample rate to another (owned by the caller); null
    // when the rates are unusable or the backend converts nothing.
    virtual MoxAudioConverter* createConverter(int inputRate, int outputRate)
    {
        (void)inputRate;
        (void)outputRate;
        return nullptr;
    }
    // A stream of the device (mode 1 output, 0 input) in 48000 Hz stereo
    // 32-bit float when the device takes it, else at the device's preferred
    // rate and channels in 32-bit float; null when it takes neither, for the
    // null device, or when the backend opens no streams.
    virtual MoxAudioStream* createStream(const MoxAudioDevice& device, int mode, QObject* parent)
    {
        (void)device;
        (void)mode;
        (void)parent;
        return nullptr;
    }
};

#define MoxAudioBackend_iid "Moxtrel.MoxAudioBackend/4"
Q_DECLARE_INTERFACE(MoxAudioBackend, MoxAudioBackend_iid)

Q_DECLARE_METATYPE(MoxAudioDevice)

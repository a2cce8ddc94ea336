#pragma once

#include "voice/MoxAudioBackend.h"

#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QVector>

// Audio devices for tests: lists the devices and defaults it is given, opens
// nothing. Its streams only record what they were asked. Installs itself as
// the program's audio while it lives.
class FakeAudioBackend : public MoxAudioBackend {
public:
    FakeAudioBackend();
    ~FakeAudioBackend() override;

    QVector<MoxAudioDevice> availableDevices(int mode) override;
    MoxAudioDevice defaultDevice(int mode) override;
    // Any thread, as the audio workers call it.
    MoxAudioStream* createStream(const MoxAudioDevice& device, int mode, QObject* parent) override;

    // A listed device: realm "fake", the name as handle.
    static MoxAudioDevice device(const QString& name, int mode);
    static MoxAudioFormat engineFormat();

    // Index = mode (0 input, 1 output).
    QVector<MoxAudioDevice> devices[2];
    MoxAudioDevice defaults[2];
    // availableDevices calls so far.
    int listings = 0;

    // Devices (by name) whose formats are all refused: no stream.
    QSet<QString> refused;
    // Devices (by name) whose streams fail to start: made, never running.
    QSet<QString> failing;
    // A device's stream format by name; engineFormat() when absent.
    QHash<QString, MoxAudioFormat> formats;
    int bufferBytes = 19200;

    struct Stream {
        QString device;
        int mode = 0;
        QPointer<QObject> stream; // null once closed
        QObject* owner = nullptr; // the parent it was made for
        QIODevice* startedOn = nullptr;
        bool running = false;
    };
    // Every stream made so far, in order.
    QVector<Stream> streams() const;
    // Streams of the mode that are still open.
    int openStreams(int mode) const;
    // Stops the running streams of the mode, as a device that went away does.
    void stopStreams(int mode);

private:
    friend class FakeAudioStream;
    mutable QMutex m_mutex;
    QVector<Stream> m_streams;
};

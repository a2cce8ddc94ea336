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

// What the program asks of the platform's audio. Implemented by the module;
// callable from any thread.
class MoxAudioBackend {
public:
    virtual ~MoxAudioBackend() = default;

    // The devices of the mode (0 input, 1 output) in the platform's order.
    virtual QVector<MoxAudioDevice> availableDevices(int mode) = 0;
    // The platform's default device of the mode; null when it has none.
    virtual MoxAudioDevice defaultDevice(int mode) = 0;
};

#define MoxAudioBackend_iid "Moxtrel.MoxAudioBackend/1"
Q_DECLARE_INTERFACE(MoxAudioBackend, MoxAudioBackend_iid)

Q_DECLARE_METATYPE(MoxAudioDevice)

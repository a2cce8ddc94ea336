#pragma once

#include "voice/MoxAudioBackend.h"

#include <functional>
#include <QtWidgets/QWidget>

class QComboBox;

// A combo box of the platform's audio input (mode 0) or output (mode 1)
// devices, in the platform's order; row i is device i. Starts on the system's
// default device of the mode.
class MoxAudioDevicePicker : public QWidget {
    Q_OBJECT
public:
    MoxAudioDevicePicker(int mode, QWidget* parent);

    int mode() const { return m_mode; }
    QComboBox* comboBox() const { return m_combo; }
    // The selected row's device; null when no row is selected.
    MoxAudioDevice currentDevice() const;
    // Selects the row of an equal device (the last such row); nothing changes
    // when none is equal. Never emits devicePicked.
    void setCurrentDevice(const MoxAudioDevice& device);

    // A picker that starts on the device stored as `storedName` when there is
    // one, and hands each pick to `picked` as the text to store.
    static QWidget* createForPreferences(int mode, const QString& storedName, QWidget* parent,
        const std::function<void(const QString&)>& picked);

signals:
    // Each time the user activates a row, the selected one too.
    void devicePicked(const MoxAudioDevice& device);

private:
    MoxAudioDevice deviceAt(int row) const;

    QVector<MoxAudioDevice> m_devices;
    QComboBox* m_combo = nullptr;
    int m_mode = 0;
};

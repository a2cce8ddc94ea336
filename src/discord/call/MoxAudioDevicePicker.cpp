/*
 * Fills a combo box with the devices the audio backend offers for one mode and reports the user's
 * choice. The device list and the combo's rows are built once in the same order, so a row number
 * is also an index into the list. The system default is selected first; the preferences variant
 * then selects the stored device if its name still resolves, and hands later picks on as strings.
 */
#include "discord/call/MoxAudioDevicePicker.h"

#include "voice/MoxAudio.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QVBoxLayout>

MoxAudioDevicePicker::MoxAudioDevicePicker(int mode, QWidget* parent) : QWidget(parent), m_mode(mode)
{
    MoxAudioDevice systemDefault;
    if (MoxAudioBackend* audio = MoxAudio::backend()) {
        m_devices = audio->availableDevices(mode);
        systemDefault = audio->defaultDevice(mode);
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_combo = new QComboBox(this);
    column->addWidget(m_combo);
    for (const MoxAudioDevice& d : qAsConst(m_devices))
        m_combo->addItem(d.isNull() ? tr("None") : MoxAudio::deviceToString(d));
    // Adding rows selects the first; only the default's row may start selected.
    m_combo->setCurrentIndex(-1);
    setCurrentDevice(systemDefault);
    // Activated fires only for choices by the user, so setCurrentDevice never emits devicePicked.
    connect(m_combo, QOverload<int>::of(&QComboBox::activated), this,
        [this](int row) { emit devicePicked(deviceAt(row)); });
}

MoxAudioDevice MoxAudioDevicePicker::deviceAt(int row) const
{
    // Row -1, nothing selected, gives a null device.
    return row >= 0 && row < m_devices.size() ? m_devices.at(row) : MoxAudioDevice();
}

MoxAudioDevice MoxAudioDevicePicker::currentDevice() const
{
    return deviceAt(m_combo->currentIndex());
}

void MoxAudioDevicePicker::setCurrentDevice(const MoxAudioDevice& device)
{
    for (int row = 0; row < m_devices.size(); ++row) {
        // A device not in the list leaves the selection unchanged.
        if (m_devices.at(row) == device)
            m_combo->setCurrentIndex(row);
    }
}

QWidget* MoxAudioDevicePicker::createForPreferences(int mode, const QString& storedName, QWidget* parent,
    const std::function<void(const QString&)>& picked)
{
    auto* picker = new MoxAudioDevicePicker(mode, parent);
    const MoxAudioDevice stored = MoxAudio::deviceFromString(storedName, mode);
    if (!stored.isNull())
        picker->setCurrentDevice(stored);
    connect(picker, &MoxAudioDevicePicker::devicePicked, picker,
        [picked](const MoxAudioDevice& device) { picked(MoxAudio::deviceToString(device)); });
    return picker;
}

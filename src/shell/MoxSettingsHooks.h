#pragma once

#include <functional>

class QString;
class QWidget;

// What the preferences window needs of the voice chat, which is built above
// the shell. Filled at start-up; while unset, the Audio tab's device rows
// are disabled, empty combo boxes.
namespace MoxSettingsHooks {
// A device picker for input (mode 0) or output (mode 1) devices that starts on
// the device stored as `storedName` when there is one and calls `picked` with
// the text to store (empty for no particular device) on each pick.
using DevicePickerFactory = QWidget* (*)(int mode, const QString& storedName, QWidget* parent,
    const std::function<void(const QString&)>& picked);

void setDevicePickerFactory(DevicePickerFactory factory);
DevicePickerFactory devicePickerFactory();
}

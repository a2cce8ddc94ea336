/*
 * Accepts a hotkey setting without storing it, so a call here leaves no state behind.
 */
#include "MoxDesktopHotkeys.h"

MoxDesktopHotkeys::MoxDesktopHotkeys(QObject* parent) : QObject(parent)
{
}

MoxDesktopHotkeys::~MoxDesktopHotkeys() = default;

void MoxDesktopHotkeys::setHotkey(MoxHotkeyId::Type, bool, bool, bool, Qt::Key)
{
}

QList<Qt::Key> MoxDesktopHotkeys::bindableKeys() const
{
    return {};
}

#pragma once

#include "core/MoxEvLog.h"

#include <QtCore/QFile>
#include <QtCore/QString>

// The event log written so far, for checks on what was (or was not) logged.
inline QString logText()
{
    QFile f(MoxEvLog::logFileName());
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

#pragma once

#include "core/MoxEvLog.h"

#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QStringList>

// The event log written so far, for checks on what was (or was not) logged.
inline QString logText()
{
    QFile f(MoxEvLog::logFileName());
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// The lines of the event log written so far that hold `contains`.
inline QStringList logLinesWith(const QString& contains)
{
    QStringList out;
    for (const QString& line : logText().split(QLatin1Char('\n'))) {
        if (line.contains(contains))
            out << line;
    }
    return out;
}

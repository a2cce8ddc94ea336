#pragma once

#include "core/EvLogCore.h"
#include "core/MoxEvLog.h"
#include "support/WaitUntil.h"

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

// The event log once every line posted before the call has been written: a
// marker goes through the log after them and is waited for.
inline QString flushedLogText()
{
    static int serial = 0;
    const QString marker = QStringLiteral("-- log flushed %1 --").arg(++serial);
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug, marker);
    QString text;
    moxWaitUntil([&] { return (text = logText()).contains(marker); });
    return text;
}

// The lines added since the mark was made; absence checks are safe, since
// lines() waits for the log to catch up first.
class EvLogMark {
public:
    EvLogMark() : m_from(flushedLogText().size()) {}
    QStringList lines(const QString& contains) const
    {
        QStringList out;
        for (const QString& line : flushedLogText().mid(m_from).split(QLatin1Char('\n'))) {
            if (line.contains(contains))
                out << line;
        }
        return out;
    }

private:
    int m_from;
};

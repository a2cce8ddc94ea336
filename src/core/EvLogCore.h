#pragma once

#include <cstdint>
#include <QtCore/QMetaType>
#include <QtCore/QString>

namespace EvLog {
// Bit flags; an entry may carry several.
enum Category : quint32 {
    NoCategory = 0,
    Application = 1,
    Networking = 2,
    Images = 4,
    Audio = 8,
};
enum Severity : quint8 {
    Debug = 0,
    Info = 1,
    Warn = 2,
    Error = 3,
    Critical = 4,
    UnknownSeverity = 5,
};
}

Q_DECLARE_METATYPE(EvLog::Category)
Q_DECLARE_METATYPE(EvLog::Severity)

namespace EvLogGlobal {
// Callable from any thread; never blocks on the file.
void addLogEvent(EvLog::Category category, EvLog::Severity severity, const QString& text);
}

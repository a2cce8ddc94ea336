/*
 * Maps log categories and severities to fixed English words by returning references into one
 * shared table, so no string is built per call. The log writer asks for one category bit at a
 * time, and the parser in EvLogData compares against its own copies of the words, so a word
 * changed here must change there too.
 */
#include "core/EvLogUtils.h"

namespace EvLogUtilsImpl {
// Built on first use from any thread; the words are never translated since
// the log file and its parser depend on them.
struct Data {
    QString none = QStringLiteral("None");
    QString application = QStringLiteral("Application");
    QString networking = QStringLiteral("Networking");
    QString images = QStringLiteral("Images");
    QString audio = QStringLiteral("Audio");
    QString multiple = QStringLiteral("Multiple");
    QString unknown = QStringLiteral("Unknown");
    QString debug = QStringLiteral("Debug");
    QString info = QStringLiteral("Info");
    QString warn = QStringLiteral("Warn");
    QString error = QStringLiteral("Error");
    QString critical = QStringLiteral("Critical");
};

// Initialising a local static is thread-safe in C++, so concurrent first callers all see one
// complete table.
static const Data& data()
{
    static const Data d;
    return d;
}
}

const QString& EvLog::toString(Category category)
{
    const auto& d = EvLogUtilsImpl::data();
    switch (quint32(category)) {
    case 0:
        return d.none;
    case Application:
        return d.application;
    case Networking:
        return d.networking;
    case Images:
        return d.images;
    case Audio:
        return d.audio;
    default:
        // Combinations of the four known bits stay below 16: 3 gives "Multiple", while 17 carries
        // a further bit and gives "Unknown".
        return quint32(category) < 16 ? d.multiple : d.unknown;
    }
}

const QString& EvLog::toString(Severity severity)
{
    const auto& d = EvLogUtilsImpl::data();
    switch (quint8(severity)) {
    case Debug:
        return d.debug;
    case Info:
        return d.info;
    case Warn:
        return d.warn;
    case Error:
        return d.error;
    case Critical:
        return d.critical;
    default:
        return d.unknown;
    }
}

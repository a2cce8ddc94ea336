#pragma once

#include "core/EvLogCore.h"

#include <cstddef>
#include <QtCore/QtGlobal>

class QIODevice;

// The event log's line format: "time TAB severity TAB categories : TAB message LF".
namespace EvLogData {

// Offsets into the caller's line buffer; nothing is copied.
struct EntryReadData {
    quint64 timeStart = 0;
    quint64 timeLength = 0;
    quint64 messageStart = 0;
    quint64 messageLength = 0;
    EvLog::Category categories = EvLog::NoCategory;
    EvLog::Severity severity = EvLog::UnknownSeverity;
};

// Writes one line; false when the time, the message or the final LF could not
// be written in full.
bool writeEvent(QIODevice* device, qint64 msecsSinceEpoch, EvLog::Category category, EvLog::Severity severity,
    const char* utf8, size_t length);

// Never fails: whatever does not fit the format becomes message text.
void parseLine(EntryReadData* out, const char* line, size_t length);

// Reads one line (at most bufferSize - 1 bytes) and parses it; false at the
// end of the data. A longer line comes back in pieces.
bool readEvent(QIODevice* device, char* buffer, size_t bufferSize, EntryReadData* out);

}

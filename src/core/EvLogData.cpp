/*
 * Turns log entries into tab-separated lines and back. Writing goes to the device piece by piece;
 * reading puts one line into the caller's buffer and records where time and message lie, so the
 * offsets hold only until that buffer is reused. The parser steps from tab to tab to colon, and
 * the first part that does not fit ends the search and goes into the message.
 */
#include "core/EvLogData.h"
#include "core/EvLogUtils.h"

#include <cstdio>
#include <cstring>
#include <QtCore/QDateTime>
#include <QtCore/QIODevice>

namespace {

bool writeAll(QIODevice* device, const char* data, size_t length)
{
    return device->write(data, qint64(length)) == qint64(length);
}

void writeWord(QIODevice* device, const QString& word)
{
    const QByteArray utf8 = word.toUtf8();
    device->write(utf8.constData(), utf8.size());
}

// The slice has no terminating zero, so the lengths are compared first and memcmp stays inside
// both texts.
bool sameWord(const char* begin, size_t length, const char* word)
{
    return std::strlen(word) == length && std::memcmp(begin, word, length) == 0;
}

// parseLine casts the index to EvLog::Severity, so the table must keep the enum's order: "Warn"
// sits at 2, the value of EvLog::Warn.
int severityOfWord(const char* begin, size_t length)
{
    static const char* const words[] = {"Debug", "Info", "Warn", "Error", "Critical"};
    for (int i = 0; i < 5; ++i)
        if (sameWord(begin, length, words[i]))
            return i;
    return -1;
}

quint32 categoryOfWord(const char* begin, size_t length)
{
    if (sameWord(begin, length, "Application"))
        return EvLog::Application;
    if (sameWord(begin, length, "Networking"))
        return EvLog::Networking;
    if (sameWord(begin, length, "Images"))
        return EvLog::Images;
    if (sameWord(begin, length, "Audio"))
        return EvLog::Audio;
    return 0;
}

const char* findByte(const char* line, size_t from, size_t length, char c)
{
    // Without this test length - from would wrap around when from lies past the end.
    if (from >= length)
        return nullptr;
    return static_cast<const char*>(std::memchr(line + from, c, length - from));
}

}

bool EvLogData::writeEvent(QIODevice* device, qint64 msecsSinceEpoch, EvLog::Category category,
    EvLog::Severity severity, const char* utf8, size_t length)
{
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::LocalTime);
    const QDate date = dt.date();
    const QTime time = dt.time();
    char buf[256];
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", date.year(), date.month(),
        date.day(), time.hour(), time.minute(), time.second(), time.msec());
    // snprintf returns the length it needed, so a value above 255 means the text was cut.
    if (n < 1 || n > 255 || !writeAll(device, buf, size_t(n)))
        return false;

    device->write("\t", 1);
    writeWord(device, EvLog::toString(severity));
    device->write("\t", 1);
    static const EvLog::Category bits[] = {EvLog::Application, EvLog::Networking, EvLog::Images, EvLog::Audio};
    bool first = true;
    // Each set bit gets its own word: 5 is written as "Application,Images". With no bit set only
    // the colon follows, which parseLine reads back as NoCategory.
    for (EvLog::Category bit : bits) {
        if (!(category & bit))
            continue;
        if (!first)
            device->write(",", 1);
        writeWord(device, EvLog::toString(bit));
        first = false;
    }
    device->write(":\t", 2);
    if (length && !writeAll(device, utf8, length))
        return false;
    return writeAll(device, "\n", 1);
}

void EvLogData::parseLine(EntryReadData* out, const char* line, size_t length)
{
    *out = EntryReadData();
    size_t messageStart = 0;
    // Runs on every way out, after messageStart is set; it leaves out one trailing LF and gives
    // length 0 when nothing remains.
    const auto finish = [&] {
        const size_t end = (length > 0 && line[length - 1] == '\n') ? length - 1 : length;
        out->messageStart = messageStart;
        out->messageLength = messageStart >= end ? 0 : end - messageStart;
    };

    const char* tab1 = findByte(line, 0, length, '\t');
    if (!tab1)
        return finish();
    const size_t t1 = size_t(tab1 - line);
    out->timeLength = t1;
    if (t1 + 1 == length) {
        messageStart = length;
        return finish();
    }
    const char* tab2 = findByte(line, t1 + 1, length, '\t');
    if (!tab2) {
        messageStart = t1 + 1;
        return finish();
    }
    const size_t t2 = size_t(tab2 - line);
    const int severity = severityOfWord(line + t1 + 1, t2 - t1 - 1);
    if (severity < 0) {
        messageStart = t1 + 1;
        return finish();
    }
    out->severity = EvLog::Severity(severity);
    if (t2 + 1 == length) {
        messageStart = length;
        return finish();
    }
    const size_t fieldStart = t2 + 1;
    // With a 23-byte time and "Warn" the tabs are at 23 and 28; "Images:" then has its colon at
    // 35, its tab at 36 and the message at 37.
    const char* colon = findByte(line, fieldStart, length, ':');
    if (!colon) {
        messageStart = fieldStart;
        return finish();
    }
    const size_t c = size_t(colon - line);
    quint32 bits = 0;
    if (c != fieldStart) {
        size_t pos = fieldStart;
        // Each pass takes one word up to a comma or the colon: "Images,Audio" gives 4, then 8,
        // together 12. An empty or unknown word stops the loop; the bits found so far are kept,
        // but the whole field stays in the message.
        for (;;) {
            if (line[pos] == ',')
                ++pos;
            size_t end = pos;
            while (end < c && line[end] != ',')
                ++end;
            const quint32 bit = end > pos ? categoryOfWord(line + pos, end - pos) : 0;
            if (!bit) {
                out->categories = EvLog::Category(bits);
                messageStart = fieldStart;
                return finish();
            }
            bits |= bit;
            if (end >= c)
                break;
            pos = end;
        }
    }
    out->categories = EvLog::Category(bits);
    messageStart = (c + 1 < length && line[c + 1] == '\t') ? c + 2 : fieldStart;
    finish();
}

bool EvLogData::readEvent(QIODevice* device, char* buffer, size_t bufferSize, EntryReadData* out)
{
    // readLine reserves one byte for a terminating zero and counts the LF in its result.
    const qint64 n = device->readLine(buffer, qint64(bufferSize));
    if (n < 1)
        return false;
    parseLine(out, buffer, size_t(n));
    return true;
}

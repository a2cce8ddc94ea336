/*
 * Builds a session's log line in memory, item by item, and hands it to the event log once, from
 * the logger's destructor.
 */
#include "slack/session/SkSlogger.h"

#include <QtCore/QDebug>

QString Sk::sessionLogPrefix(const void* session)
{
    const quint64 p = quint64(reinterpret_cast<quintptr>(session));
    // Folds the high address bits into the low 32 before taking four digits: address 0x12345 is
    // 74565, giving "[Slack 4565] ". Two sessions can share a tag.
    const quint32 mixed = quint32(p ^ (p >> 31));
    return QString::asprintf("[Slack %04u] ", unsigned(mixed % 10000u));
}

SkSlogger::~SkSlogger()
{
    // add() leaves a space after each item, so exactly one is dropped.
    if (m_text.endsWith(QLatin1Char(' ')))
        m_text.chop(1);
    EvLogGlobal::addLogEvent(EvLog::Networking, m_severity, m_text);
}

SkSlogger& SkSlogger::operator<<(const Quoted& item)
{
    QString q;
    // The temporary QDebug is destroyed at the end of this statement, which completes q before it
    // is added.
    QDebug(&q).nospace() << item.text;
    return add(q);
}

QString SkSlogger::escapedControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (u == '\t')
            out += QLatin1String("\\t");
        else if (u < 0x20 || u == 0x7f || u == 0x85 || u == 0x2028 || u == 0x2029)
            out += QString::asprintf("\\u%04x", unsigned(u));
        else
            out += c;
    }
    return out;
}

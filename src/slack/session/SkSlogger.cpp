#include "slack/session/SkSlogger.h"

#include <QtCore/QDebug>

QString Sk::sessionLogPrefix(const void* session)
{
    const quint64 p = quint64(reinterpret_cast<quintptr>(session));
    const quint32 mixed = quint32(p ^ (p >> 31));
    return QString::asprintf("[Slack %04u] ", unsigned(mixed % 10000u));
}

SkSlogger::~SkSlogger()
{
    if (m_text.endsWith(QLatin1Char(' ')))
        m_text.chop(1);
    EvLogGlobal::addLogEvent(EvLog::Networking, m_severity, m_text);
}

SkSlogger& SkSlogger::operator<<(const Quoted& item)
{
    QString q;
    QDebug(&q).nospace() << item.text;
    return add(q);
}

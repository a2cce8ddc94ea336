#pragma once

// One log line of a Slack session: "[Slack NNNN] " and the items separated by
// single spaces, written to the event log (Networking) when the logger goes.

#include "core/EvLogCore.h"

#include <QtCore/QString>

class SkSession;

namespace Sk {
// "[Slack %04d] " for a session object, from its address: a tag that tells
// concurrent sessions' lines apart and means nothing else.
QString sessionLogPrefix(const void* session);
}

class SkSlogger {
public:
    SkSlogger(const SkSession* session, EvLog::Severity severity) : m_severity(severity) { setPrefix(session); }
    ~SkSlogger();
    SkSlogger(const SkSlogger&) = delete;
    SkSlogger& operator=(const SkSlogger&) = delete;

    // Starts the line again with the session's tag; items follow it.
    void setPrefix(const SkSession* session) { m_text = Sk::sessionLogPrefix(session); }

    SkSlogger& operator<<(const char* item) { return add(QString::fromUtf8(item)); }
    SkSlogger& operator<<(const QString& item) { return add(item); }
    SkSlogger& operator<<(int v) { return add(QString::number(v)); }
    SkSlogger& operator<<(unsigned v) { return add(QString::number(v)); }
    SkSlogger& operator<<(qint64 v) { return add(QString::number(v)); }
    SkSlogger& operator<<(bool v) { return add(v ? QStringLiteral("true") : QStringLiteral("false")); }
    // In double quotes, escaped as Qt's debug stream does.
    struct Quoted {
        QString text;
    };
    SkSlogger& operator<<(const Quoted& item);
    // Control characters as \n, \r, \t or \uXXXX; the rest unchanged.
    static QString escapedControls(const QString& text);

private:
    SkSlogger& add(const QString& item)
    {
        m_text += item;
        m_text += QLatin1Char(' ');
        return *this;
    }

    QString m_text;
    EvLog::Severity m_severity;
};

#pragma once

#include "core/EvLogCore.h"

#include <QtCore/QAtomicPointer>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QString>

class QFile;
class QThread;

// The process-wide event log: entries are posted to a worker on "LoggingThread",
// which appends them as lines to a temporary file removed at shutdown.
namespace MoxEvLog {
void init();
void deinit();
// The running log's path; empty when no log runs.
QString logFileName();
}

class MoxEvLogWorker;
class MoxEvLogger;

namespace MoxEvLogImpl {
extern MoxEvLogger* g_EvLogger;
// Read by any thread without a lock; written only by init and deinit.
extern QAtomicPointer<MoxEvLogWorker> g_EvLogWorker;

class AddLogEntryEvent final : public QEvent {
public:
    static constexpr QEvent::Type TypeId = QEvent::Type(QEvent::User + 1);
    AddLogEntryEvent(qint64 msecs, const QString& text, EvLog::Category category, EvLog::Severity severity)
        : QEvent(TypeId), msecsSinceEpoch(msecs), text(text), category(category), severity(severity)
    {
    }
    qint64 msecsSinceEpoch;
    QString text;
    EvLog::Category category;
    EvLog::Severity severity;
};
}

class MoxEvLogWorker final : public QObject {
    Q_OBJECT
public:
    MoxEvLogWorker(QFile* file, QObject* parent);
    ~MoxEvLogWorker() override;
    bool event(QEvent* event) override;

private:
    QFile* m_file;
};

class MoxEvLogger final : public QObject {
    Q_OBJECT
public:
    // Opens `file` (append mode) and starts the logging thread; the file passes
    // to the worker.
    MoxEvLogger(QFile* file, QObject* parent);
    ~MoxEvLogger() override;

    // Tells the user that the log file could not be opened, right before the
    // abort. The application object installs a message box at start-up;
    // without one the failure is only logged.
    using OpenFailureDisplay = void (*)(const QString& fileName);
    static void setOpenFailureDisplay(OpenFailureDisplay display);
    QString fileName() const { return m_fileName; }

private:
    QString m_fileName;
    QThread* m_thread = nullptr;
};

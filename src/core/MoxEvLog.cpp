/*
 * Runs the event log on a thread of its own. Starting up opens the file, gives it to a worker and
 * publishes that worker through an atomic pointer; entries then reach it as events and are written
 * one at a time. Shutting down withdraws the pointer before the worker is ended. The logger
 * pointer itself has no lock, so init, deinit and logFileName must not run at the same time.
 */
#include "core/MoxEvLog.h"
#include "core/EvLogData.h"
#include "core/MoxWorkerThread.h"

#include <cstdlib>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QTemporaryFile>
#include <QtCore/QThread>

namespace MoxEvLogImpl {
MoxEvLogger* g_EvLogger = nullptr;
QAtomicPointer<MoxEvLogWorker> g_EvLogWorker;

static void post(EvLog::Category category, EvLog::Severity severity, const QString& text)
{
    EvLogGlobal::addLogEvent(category, severity, text);
}

static bool writeEntry(QFile* file, qint64 msecs, EvLog::Category category, EvLog::Severity severity,
    const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (!EvLogData::writeEvent(file, msecs, category, severity, utf8.constData(), size_t(utf8.size())))
        return false;
    // Flushed per entry, so lines already written are not lost in the process's buffer if it
    // crashes.
    file->flush();
    return true;
}
}

MoxEvLogWorker::MoxEvLogWorker(QFile* file, QObject* parent) : QObject(parent), m_file(file)
{
}

MoxEvLogWorker::~MoxEvLogWorker()
{
    // Written directly, since a worker being destroyed no longer receives events.
    if (!MoxEvLogImpl::writeEntry(m_file, QDateTime::currentMSecsSinceEpoch(), EvLog::Application, EvLog::Info,
            QStringLiteral("Logger shutting down")))
        std::abort();
    // The file is the worker's child, so it still exists here and is deleted by the QObject
    // destructor that runs next.
    m_file->close();
}

bool MoxEvLogWorker::event(QEvent* event)
{
    // Everything else, deferred deletion included, must reach QObject.
    if (event->type() != MoxEvLogImpl::AddLogEntryEvent::TypeId)
        return QObject::event(event);
    auto* e = static_cast<MoxEvLogImpl::AddLogEntryEvent*>(event);
    // A log that silently loses entries is worse than no program at all.
    if (!MoxEvLogImpl::writeEntry(m_file, e->msecsSinceEpoch, e->category, e->severity, e->text))
        std::abort();
    return true;
}

namespace {
MoxEvLogger::OpenFailureDisplay g_openFailureDisplay = nullptr;
}

// Has to be set before init, because only the logger's constructor uses it.
void MoxEvLogger::setOpenFailureDisplay(OpenFailureDisplay display)
{
    g_openFailureDisplay = display;
}

MoxEvLogger::MoxEvLogger(QFile* file, QObject* parent) : QObject(parent)
{
    if (!file->open(QIODevice::ReadWrite | QIODevice::Append)) {
        // The log is not running yet, so the failure goes to Qt's message output.
        qCritical("Event log file could not be opened: %s", qUtf8Printable(file->fileName()));
        if (g_openFailureDisplay)
            g_openFailureDisplay(file->fileName());
        std::abort();
    }
    // Append mode places the position at the end on opening, so above 0 means earlier contents. It
    // must be read before the worker can write.
    const bool hadData = file->pos() > 0;
    // Copied now, because the file belongs to the other thread once the worker has moved.
    m_fileName = file->fileName();
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("LoggingThread"));
    // No parent, as Qt refuses to move an object that has one to another thread.
    auto* worker = new MoxEvLogWorker(file, nullptr);
    // Done before the move, so that the file changes thread along with the worker.
    file->setParent(worker);
    MoxEvLogImpl::g_EvLogWorker.storeRelease(worker);
    m_thread->start(QThread::NormalPriority);
    // Events posted since the pointer was published move with the worker, so none are lost.
    worker->moveToThread(m_thread);

    MoxEvLogImpl::post(EvLog::Application, EvLog::Info, QObject::tr("Logger started"));
    if (hadData)
        MoxEvLogImpl::post(EvLog::Application, EvLog::Debug, QObject::tr("Appending to existing log file"));
    else
        MoxEvLogImpl::post(EvLog::Application, EvLog::Info, QObject::tr("Started new log file"));
}

MoxEvLogger::~MoxEvLogger()
{
    // Unpublish first so that late callers drop their entries rather than post
    // to a worker that is going away.
    MoxEvLogWorker* worker = MoxEvLogImpl::g_EvLogWorker.fetchAndStoreAcquire(nullptr);
    // The deletion queues behind the entries already posted, so the last
    // entries are written before the thread ends.
    MoxWorkerThread::endWorker(worker, m_thread);
}

void MoxEvLog::init()
{
    // A second init keeps the running log.
    if (MoxEvLogImpl::g_EvLogger)
        return;
    auto* file = new QTemporaryFile();
    MoxEvLogImpl::g_EvLogger = new MoxEvLogger(file, nullptr);
}

void MoxEvLog::deinit()
{
    delete MoxEvLogImpl::g_EvLogger;
    // Cleared so that a later init can start a new log.
    MoxEvLogImpl::g_EvLogger = nullptr;
}

QString MoxEvLog::logFileName()
{
    return MoxEvLogImpl::g_EvLogger ? MoxEvLogImpl::g_EvLogger->fileName() : QString();
}

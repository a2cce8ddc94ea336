/*
 * Stamps an entry with the time of the call and posts it to the worker, whose thread handles it
 * later; without a worker the entry is dropped.
 */
#include "core/EvLogCore.h"
#include "core/MoxEvLog.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>

void EvLogGlobal::addLogEvent(EvLog::Category category, EvLog::Severity severity, const QString& text)
{
    MoxEvLogWorker* worker = MoxEvLogImpl::g_EvLogWorker.loadAcquire();
    if (!worker)
        return;
    QCoreApplication::postEvent(worker,
        new MoxEvLogImpl::AddLogEntryEvent(QDateTime::currentMSecsSinceEpoch(), text, category, severity),
        Qt::NormalEventPriority);
}

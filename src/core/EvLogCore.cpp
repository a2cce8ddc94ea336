#include "core/EvLogCore.h"

#include <QtCore/QAtomicPointer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QEvent>

namespace MoxEvLogImpl {
QAtomicPointer<QObject> g_EvLogWorker;

class AddLogEntryEvent : public QEvent {
public:
    static constexpr QEvent::Type TypeId = QEvent::Type(QEvent::User + 1);
    AddLogEntryEvent(qint64 t, const QString& s, EvLog::Category c, EvLog::Severity sev)
        : QEvent(TypeId), time(t), text(s), category(c), severity(sev) {}
    qint64 time;
    QString text;
    EvLog::Category category;
    EvLog::Severity severity;
};
}

void EvLogGlobal::addLogEvent(EvLog::Category category, EvLog::Severity severity, const QString& text)
{
    QObject* worker = MoxEvLogImpl::g_EvLogWorker.loadAcquire();
    if (!worker)
        return;
    QCoreApplication::postEvent(worker, new MoxEvLogImpl::AddLogEntryEvent(
        QDateTime::currentMSecsSinceEpoch(), text, category, severity));
}

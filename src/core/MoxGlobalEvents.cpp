/*
 * Remembers the last reported connection state and tells listeners when it changes. Each value is
 * stored before its signal goes out, so a slot that reads back sees the new one, and reports that
 * change nothing stay silent.
 */
#include "core/MoxGlobalEvents.h"

MoxGlobalEvents* g_globalEvents = nullptr;

namespace MoxGlobalEventsImpl {
struct Priv {
    MoxGenericConnStatus lastConnStatus = MoxGenericConnStatus::None;
    quint32 connectedServices = 0;
    bool accountConnectionProblem = false;
};
}

MoxGlobalEvents::MoxGlobalEvents(QObject* parent) : QObject(parent), d(new MoxGlobalEventsImpl::Priv)
{
    // Registered by name so that queued connections can carry the type.
    qRegisterMetaType<MoxGenericConnStatus>("MoxGenericConnStatus");
}

// Defined here because QScopedPointer needs the complete Priv to delete it.
MoxGlobalEvents::~MoxGlobalEvents() = default;

MoxGenericConnStatus MoxGlobalEvents::lastConnStatus() const
{
    return d->lastConnStatus;
}

void MoxGlobalEvents::updateConnStatus(MoxGenericConnStatus status)
{
    if (status == d->lastConnStatus)
        return;
    d->lastConnStatus = status;
    Q_EMIT connStatusChanged(status);
}

void MoxGlobalEvents::addAccountConnectionProblem(const QString& description)
{
    Q_UNUSED(description)
    if (d->accountConnectionProblem)
        return;
    // One flag stands for all problems, so further reports are silent until a single clear resets
    // it.
    d->accountConnectionProblem = true;
    Q_EMIT anyAccountConnectionProblemChanged();
}

void MoxGlobalEvents::clearAccountConnectionProblems() const
{
    if (!d->accountConnectionProblem)
        return;
    // Allowed in a const method because only the object behind `d` changes.
    d->accountConnectionProblem = false;
    Q_EMIT anyAccountConnectionProblemChanged();
}

bool MoxGlobalEvents::anyAccountConnectionProblem() const
{
    return d->accountConnectionProblem;
}

void MoxGlobalEvents::hack_setServiceConnected(MoxHackAnyConnectedService::Type service, bool connected)
{
    const quint32 old = d->connectedServices;
    d->connectedServices = connected ? (old | service) : (old & ~quint32(service));
    // Signals only between none and some: going from mask 1 to 3 or from 3 to 2 is silent, while 2
    // to 0 emits false.
    if ((old != 0) != (d->connectedServices != 0))
        Q_EMIT anyServicesConnectedChanged(d->connectedServices != 0);
}

bool MoxGlobalEvents::hack_anyServicesConnected() const
{
    return d->connectedServices != 0;
}

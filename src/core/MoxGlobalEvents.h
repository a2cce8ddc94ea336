#pragma once

#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QScopedPointer>

// The aggregate connection status shown in the status bar.
enum class MoxGenericConnStatus : qint32 {
    None = 0, // nothing reported yet
    Disconnected = 1,
    Connecting = 2,
    Connected = 3,
    Reconnecting = 4,
    Disconnecting = 5,
};
Q_DECLARE_METATYPE(MoxGenericConnStatus)

namespace MoxHackAnyConnectedService {
// A service's bit in the connected-services mask.
enum Type : quint32 {
    Discord = 1,
    Slack = 2,
};
}

namespace MoxGlobalEventsImpl {
struct Priv;
}

// Where parts with no other link meet; keeps the last reported values so that
// widgets created later can read them. GUI thread only.
class MoxGlobalEvents final : public QObject {
    Q_OBJECT
public:
    explicit MoxGlobalEvents(QObject* parent);
    ~MoxGlobalEvents() override;

    MoxGenericConnStatus lastConnStatus() const;
    void updateConnStatus(MoxGenericConnStatus status);

    void addAccountConnectionProblem(const QString& description);
    void clearAccountConnectionProblems() const;
    bool anyAccountConnectionProblem() const;

    void hack_setServiceConnected(MoxHackAnyConnectedService::Type service, bool connected);
    bool hack_anyServicesConnected() const;

Q_SIGNALS:
    void preferencesChanged();
    void connStatusChanged(const MoxGenericConnStatus& connStatus);
    void disconnectAllAccounts();
    void clearAllUnreads();
    void anyServicesConnectedChanged(bool b);
    void anyAccountConnectionProblemChanged() const;
    void machineMayHaveAwoken();
    void accountAutoOnlineBecameOk();

private:
    QScopedPointer<MoxGlobalEventsImpl::Priv> d;
};

extern MoxGlobalEvents* g_globalEvents;

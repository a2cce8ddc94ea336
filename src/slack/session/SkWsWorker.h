#pragma once

// The session's worker: lives on the session's own thread and does all of its
// network and database work. Until it is connected it answers every
// operation at once with "Connection Offline".

#include "slack/session/SkWkEvents.h"

#include <QtCore/QObject>

class SkSession;

class SkWsWorker final : public QObject {
    Q_OBJECT
public:
    explicit SkWsWorker(SkSession* session);
    ~SkWsWorker() override;

    bool event(QEvent* e) override;

    // Posts a result to the session.
    void postToSession(QEvent* e);
    SkImpl::WkState state() const { return m_state; }

public Q_SLOTS:
    void machineDidWake();

private:
    void handleCommand(SkImpl::ToWkEvent* e);
    void answerOffline(SkImpl::OpCmdEvent* cmd);
    void shutdown();

    SkSession* m_session;
    SkImpl::WkState m_state = SkImpl::WkState::Inactive;
};

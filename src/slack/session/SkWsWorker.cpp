#include "slack/session/SkWsWorker.h"

#include "slack/session/SkSession.h"
#include "slack/session/SkSessionTestSeam.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

using namespace SkImpl;

SkWsWorker::SkWsWorker(SkSession* session) : m_session(session) {}

SkWsWorker::~SkWsWorker()
{
    if (const auto observe = SkSessionTestSeam::workerDestroyedObserver())
        observe();
}

void SkWsWorker::postToSession(QEvent* e) { QCoreApplication::postEvent(m_session, e); }

bool SkWsWorker::event(QEvent* e)
{
    if (e->type() != ToWkEventType)
        return QObject::event(e);
    if (const auto observe = SkSessionTestSeam::commandObserver())
        observe(e);
    handleCommand(static_cast<ToWkEvent*>(e));
    return true;
}

void SkWsWorker::handleCommand(ToWkEvent* e)
{
    switch (e->kind) {
    case ToWkKind::OpCmd: {
        auto* cmd = static_cast<OpCmdEvent*>(e);
        if (m_state == WkState::Running)
            cmdEvent(this, cmd);
        else
            answerOffline(cmd);
        break;
    }
    case ToWkKind::Shutdown:
        shutdown();
        break;
    default:
        break;
    }
}

// Refused outside the running state: one answer, nothing sent, no record.
void SkWsWorker::answerOffline(OpCmdEvent* cmd)
{
    const auto offline = Sk::Cue::RespError::ConnectionOffline;
    OpRespEvent* resp = nullptr;
    switch (cmd->pendKind) {
    case PendType::WsCall:
        resp = createWsCallRespError(cmd->opId, static_cast<OpCmdWsCall*>(cmd)->callType, offline);
        break;
    case PendType::HttpReq:
        resp = createHttpReqRespError(cmd->opId, static_cast<OpCmdHttpReq*>(cmd)->reqType, offline);
        break;
    case PendType::UserPresSub:
        resp = new OpRespUserPresSub(cmd->opId, offline);
        break;
    }
    if (resp)
        postToSession(resp);
}

// The session is going: let go of everything, then end the thread; the
// worker itself is deleted as the thread finishes.
void SkWsWorker::shutdown()
{
    deleteLater();
    QThread::currentThread()->quit();
}

void SkWsWorker::machineDidWake() {}

namespace SkImpl {
void sendWsCall(SkWsWorker*, OpCmdWsCall*) {}
void sendHttpReq(SkWsWorker*, OpCmdHttpReq*) {}
void sendUserPresSub(SkWsWorker*, OpCmdUserPresSub*) {}
}

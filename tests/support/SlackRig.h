#pragma once

#include "LoopbackSlack.h"
#include "SkRecordingDelegate.h"

#include "slack/session/SkSession.h"

#include <functional>
#include <memory>
#include <QtCore/QTemporaryDir>

// The fake Slack, the session's test seam pointed at it, and a session on a
// temporary data directory:
//
//   SlackRig rig;
//   QVERIFY(rig.start());                 // fake listening, seam set, short retries
//   SkSession* s = rig.connectSession();  // Running: hello answered, delegate told
//   rig.slack.sendReconnectUrl();
//   QVERIFY(rig.waitUntil([&] { return rig.delegate.calls.contains("dataInterrupted"); }));
//
// Retry delays are 5, 10, 15 and 20 ms and the force-close timer 5 ms; ping,
// tickle and the time-outs keep their usual values unless a test shortens
// one itself. The event hub is made when there is none (a session listens to
// it for wake-ups). Destroying the rig destroys the session, then restores
// the seam and the data directory.
class SlackRig {
public:
    SlackRig();
    ~SlackRig();

    bool start();
    // A session-style token for U1 in T1 on workspace "acme".
    static Sk::AuthInfo defaultAuth(const QString& token = QStringLiteral("xoxs-rig-token"));
    // A session (also `session`) for `auth`, opened and waited for until
    // running and told of its hello; null when that did not happen.
    SkSession* connectSession(const Sk::AuthInfo& auth = defaultAuth());
    // Creates `session` with the delegate, without opening it.
    SkSession* createSession(const Sk::AuthInfo& auth = defaultAuth());
    static bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
    QString dataDir() const { return m_dataHome.path(); }

    // Runs `fn` with the session's worker on its thread and waits for it.
    void onWorker(const std::function<void(SkWsWorker*)>& fn);
    // Posts a command that is answered at once and waits for its answer:
    // the worker has then handled everything posted before it.
    bool workerCaughtUp();
    // The worker has read every text the fake sent before the call, and
    // handled it and everything posted before it.
    bool textsHandled() { return slack.clientRead() && workerCaughtUp(); }
    // Hands one text to the running worker as if the socket had delivered
    // it, then delivers what the worker posted to the session.
    void feed(const QByteArray& json);
    // The response to operation `op`, waited for; op 0 and error Unknown
    // when none came.
    SkRecordingDelegate::Response responseTo(Sk::OpId op);
    // Answers the web-API `method` with `body`, runs `send` with the next
    // operation id (from 101) and waits for its response.
    SkRecordingDelegate::Response ask(const char* method, const QByteArray& body,
        const std::function<void(SkSession&, Sk::OpId)>& send);
    // The rows of a query on the session database ("|" between columns,
    // ";" between rows, NULL as "NULL").
    QString rows(const char* sql);

    LoopbackSlack slack;
    SkRecordingDelegate delegate;
    std::unique_ptr<SkSession> session;
    Sk::OpId lastOpId = 100;

private:
    QTemporaryDir m_dataHome;
    QByteArray m_oldDataHome;
    bool m_ownsGlobalEvents = false;
};

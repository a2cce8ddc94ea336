/*
 * Runs a real session against a loopback fake, keeping its data under a temporary XDG_DATA_HOME.
 * start() has to succeed before a session is created, because it sets the data directory, event
 * hub and seam. From then on the test thread pumps its event loop until the recording delegate
 * shows the expected call or response, while onWorker() reaches the worker directly for feeding
 * texts and reading the database.
 */
#include "SlackRig.h"
#include "WaitUntil.h"

#include "core/MoxGlobalEvents.h"
#include "SqlRows.h"

#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWsWorker.h"

#include <QtCore/QCoreApplication>

SlackRig::SlackRig() : m_oldDataHome(qgetenv("XDG_DATA_HOME"))
{
}

SlackRig::~SlackRig()
{
    // The session goes first, while the hub and seam it was running with are still in place.
    session.reset();
    SkSessionTestSeam::reset();
    if (m_ownsGlobalEvents) {
        delete g_globalEvents;
        g_globalEvents = nullptr;
    }
    qputenv("XDG_DATA_HOME", m_oldDataHome);
}

bool SlackRig::start()
{
    if (!m_dataHome.isValid() || !slack.listen())
        return false;
    qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
    // A hub that already exists is left alone, and only one made here is deleted by the
    // destructor.
    if (!g_globalEvents) {
        g_globalEvents = new MoxGlobalEvents(nullptr);
        m_ownsGlobalEvents = true;
    }
    SkSessionTestSeam::setRetryDelaysMs(5, 10, 15, 20);
    SkSessionTestSeam::setForceCloseMs(5);
    return SkSessionTestSeam::setApiBase(slack.origin());
}

Sk::AuthInfo SlackRig::defaultAuth(const QString& token)
{
    Sk::AuthInfo a;
    a.userId = SkId::literal("U1");
    a.teamId = SkId::literal("T1");
    a.token = token;
    a.domain = QStringLiteral("acme");
    return a;
}

bool SlackRig::waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return moxWaitUntil(condition, timeoutMs);
}

SkSession* SlackRig::createSession(const Sk::AuthInfo& auth)
{
    session.reset(new SkSession);
    session->setDelegate(&delegate);
    session->setAuthInfo(auth);
    return session.get();
}

SkSession* SlackRig::connectSession(const Sk::AuthInfo& auth)
{
    createSession(auth);
    // The connection is opened only after the delegate has heard of the database file.
    if (!waitUntil([this] { return delegate.calls.contains(QStringLiteral("dbFileChanged")); }))
        return nullptr;
    session->openConnection();
    // Connected alone is not enough: the delegate must also have been told of the hello.
    if (!waitUntil([this] {
            return session->connState() == Sk::ConnState::Connected
                && delegate.calls.contains(QStringLiteral("rtmHelloCompleted"));
        }))
        return nullptr;
    return session.get();
}

SkRecordingDelegate::Response SlackRig::responseTo(Sk::OpId op)
{
    SkRecordingDelegate::Response out{Sk::Cue::RespType::SendMsg, Sk::Cue::RespError::Unknown, 0, {}, {}};
    // A reply of many rows (100,000 apps, say) takes seconds to store in a
    // sanitized build on a loaded machine.
    waitUntil(
        [&] {
            // Scanning from the start on each pass also finds a response recorded before the wait
            // began.
            for (const SkRecordingDelegate::Response& r : delegate.responses) {
                if (r.opId == op) {
                    out = r;
                    return true;
                }
            }
            return false;
        },
        60000);
    return out;
}

SkRecordingDelegate::Response SlackRig::ask(const char* method, const QByteArray& body,
    const std::function<void(SkSession&, Sk::OpId)>& send)
{
    const Sk::OpId op = ++lastOpId;
    // The route is set before sending, so the answer is ready when the request arrives.
    slack.web.route("POST", QByteArray("/api/") + method, LoopbackHttpServer::json(body));
    send(*session, op);
    return responseTo(op);
}

void SlackRig::onWorker(const std::function<void(SkWsWorker*)>& fn)
{
    SkSessionTestSeam::runOnWorker(session.get(), fn);
}

bool SlackRig::workerCaughtUp()
{
    // Counted before posting: with 3 responses recorded, the wait ends at the fourth.
    const int before = delegate.responses.size();
    session->userPresSub(0xFFFFFF00u, {});
    return waitUntil([&] { return delegate.responses.size() > before; });
}

void SlackRig::feed(const QByteArray& json)
{
    const QString text = QString::fromUtf8(json);
    onWorker([&text](SkWsWorker* w) { w->handleText(text); });
    // Delivers just the events queued for the session, without running the event loop.
    QCoreApplication::sendPostedEvents(session.get());
}

QString SlackRig::rows(const char* sql)
{
    QString out;
    // The query uses the worker's own connection on its thread; `out` is filled by the time
    // onWorker() returns.
    onWorker([&](SkWsWorker* w) { out = sqlRows(w->db().connRef().conn(), sql); });
    return out;
}

#pragma once

// The line's private data and its network worker. The Discord session writes
// the ids, the voice session id, the token and the endpoint on the GUI thread.

#include "core/FlakeId.h"
#include "voice/DisVoiceLine.h"

#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>
#include <QtNetwork/QHostAddress>
#include <vector>

class QThread;
class QTimer;
class QUdpSocket;
class QWebSocket;

// What a worker is started with: copies taken when the connection starts.
struct DisVLConnParams {
    FlakeId userId;
    FlakeId guildId;
    FlakeId channelId;
    QString sessionId;
    // A credential for the voice server: never logged.
    QString token;
    QString endpoint;
};

namespace DisClientImpl {

enum VoiceEncMode : qint32 {
    VoiceEncMode_None = 0,
    VoiceEncMode_Plain = 1,
    VoiceEncMode_XSalsa20Poly1305 = 2,
    VoiceEncMode_XSalsa20Poly1305Suffix = 3,
};

// The packets of one receive wake-up: their records and their payloads back
// to back in one buffer. Capacities only grow, so steady traffic allocates
// nothing.
struct VoiceDatasAccum {
    std::vector<DisVoice::VoiceDatagram> datagrams;
    char* payload = nullptr;
    quint64 capacity = 0;
    quint64 used = 0;

    VoiceDatasAccum() = default;
    VoiceDatasAccum(const VoiceDatasAccum&) = delete;
    VoiceDatasAccum& operator=(const VoiceDatasAccum&) = delete;
    ~VoiceDatasAccum();
    void clear()
    {
        datagrams.clear();
        used = 0;
    }
};

}

// The worker's reference to its line. The GUI thread clears it while the
// network thread may be using it, so both happen under its mutex; whoever
// holds it keeps the line alive.
class DisVLLineRef {
public:
    explicit DisVLLineRef(DisVoiceLine* line) : m_line(line) {}
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_line = nullptr;
    }
    bool is(const DisVoiceLine* l)
    {
        QMutexLocker lock(&m_mutex);
        return m_line && m_line == l;
    }
    // Calls fn(line) with the mutex held while the line is still there.
    template <typename F>
    bool with(F&& fn)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_line)
            return false;
        fn(m_line);
        return true;
    }

private:
    QMutex m_mutex;
    DisVoiceLine* m_line;
};

// Lives on the line's network thread and owns the connection's sockets,
// timers, buffers and key. Its fields are written before it moves to that
// thread and afterwards only there.
class DisVLWorker : public QObject {
    Q_OBJECT
public:
    DisVLWorker(DisVoiceLine* line, DisVLConnParams params);
    ~DisVLWorker() override;

    // Network thread: opens the websocket.
    void start();
    // The worker running on the calling thread, if any (one per network thread).
    static DisVLWorker* onThisThread();
    // Replaces the session key (taking ownership); the old one is wiped.
    void setKey(unsigned char* newKey);

    DisVLLineRef line;
    QWebSocket* websocket = nullptr;
    QTimer* heartbeatTimer = nullptr;
    DisVLConnParams params;
    QUdpSocket* udpSocket = nullptr;
    QTimer* silenceTimer = nullptr;
    qint32 silenceTicks = 0;
    // Waits 150 ms after a session description before the silence starts.
    QTimer* silenceDelayTimer = nullptr;
    char* receiveBuffer = nullptr;
    unsigned long receiveCapacity = 0;
    char* sendBuffer = nullptr;
    unsigned long sendCapacity = 0;
    DisClientImpl::VoiceDatasAccum accum;
    quint32 ssrc = 0;
    quint16 serverPort = 0;
    QString serverIp;
    // serverIp parsed: datagrams from anywhere else are dropped.
    QHostAddress serverAddress;
    QStringList serverModes;
    DisClientImpl::VoiceEncMode encMode = DisClientImpl::VoiceEncMode_None;
    unsigned char* key = nullptr; // 32 bytes
    QString discoveredAddress;
    quint16 discoveredPort = 0;
    quint16 sequence = 0;
    // Between the discovery request of a ready message and its reply.
    bool awaitingDiscovery = false;
};

struct DisVoiceLinePriv {
    QThread* networkThread = nullptr;
    // Written on the GUI thread under workerMutex, and cleared under it before
    // the worker's deletion is scheduled: whoever holds the mutex and finds a
    // worker may post to it. The GUI thread reads it without.
    QMutex workerMutex;
    DisVLWorker* worker = nullptr;
    QMutex sinkMutex;
    QVector<DisVoiceLineSink*> sinks;
    DisVoiceLineStateType state = DisVoiceLineState_WaitingForServer;
    FlakeId userId;
    FlakeId guildId; // null for a channel without guild
    FlakeId channelId;
    QString sessionId;
    // A credential for the voice server: never logged.
    QString token;
    QString endpoint;
};

#pragma once

// One voice connection of one signed-in user. The Discord session creates the
// line when the user joins a voice channel and hands it what the gateway
// reports; once the voice session id, token and endpoint are all known the
// line starts its network worker on its own thread. GUI thread unless said.

#include "core/FlakeId.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>

class QThread;
class DisVLWorker;
struct DisVoiceLinePriv;

// Connection state of a line; stored and emitted as an integer.
enum DisVoiceLineStateType : qint32 {
    DisVoiceLineState_WaitingForServer = 0,
    DisVoiceLineState_OpeningWebSocket = 1,
    DisVoiceLineState_Routing = 2,
    DisVoiceLineState_Connected = 3,
    DisVoiceLineState_Disconnected = 4,
};

namespace DisVoice {
// One received voice packet as handed to the sinks. `data` points into the
// batch's payload buffer and is valid during the sink call only.
struct VoiceDatagram {
    const char* data;
    quint64 size;
    quint32 timestamp;
    quint32 ssrc;
    quint16 sequence;
    quint8 headerByte0; // 0x80, or 0x90 when a header extension leads the payload
};
}

// Receives a line's speaking states and voice packets, on the network thread
// with the line's sink mutex held: a sink must neither add nor remove sinks
// there nor block for long. Owned by whoever registered it.
class DisVoiceLineSink {
public:
    virtual ~DisVoiceLineSink() = default;
    virtual void speakingStateChanged(unsigned int ssrc, FlakeId user, bool speaking) = 0;
    virtual void receiveVoiceData(const DisVoice::VoiceDatagram* datagrams, unsigned long count) = 0;
};

class DisVoiceLine : public QObject {
    Q_OBJECT
public:
    // Starts the network thread at once; the creator fills the ids.
    explicit DisVoiceLine(QObject* parent);
    ~DisVoiceLine() override;

    QThread* networkThread() const;
    // The object to post work for the network thread to; null without a
    // worker. GUI thread: other threads post with postToNetworkThread.
    QObject* networkThreadContextObject() const;
    // Any thread: posts fn to the worker, to run on the network thread while
    // the worker exists. False, fn dropped, when the line has no worker.
    bool postToNetworkThread(std::function<void()> fn);
    FlakeId channelId() const;
    FlakeId userId() const;
    DisVoiceLineStateType connectionState() const;

    // Any thread. Once removeSink returns, no call into that sink runs or starts.
    void addSink(DisVoiceLineSink* sink);
    void removeSink(DisVoiceLineSink* sink);

    // Network thread only: post these to networkThreadContextObject(). Each
    // does nothing once the line has dropped its worker.
    // The speaking message (op 5).
    void sendSpeakingState(bool speaking);
    // Six silence fillers 20 ms apart, unless they are already being sent.
    void sendSilentVoicePackets();
    // One encoded frame; payloads of 4096 bytes or more are not sent.
    void sendVoiceDatagram(const char* data, unsigned long size, unsigned int timestamp);

    DisVoiceLinePriv* d = nullptr;

Q_SIGNALS:
    void connectionStateChanged(DisVoiceLineStateType state);
    void channelChanged(const FlakeId& channelId);
    void aboutToBeDestroyed();
};

Q_DECLARE_METATYPE(DisVoiceLineStateType)

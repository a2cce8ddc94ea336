#pragma once

// One voice connection of one signed-in user. The Discord session creates the
// line when the user joins a voice channel and hands it what the gateway
// reports; once the voice session id, token and endpoint are all known the
// line starts its network worker on its own thread. GUI thread unless said.

#include "core/FlakeId.h"

#include <QtCore/QObject>
#include <QtCore/QString>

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

class DisVoiceLine : public QObject {
    Q_OBJECT
public:
    // Starts the network thread at once; the creator fills the ids.
    explicit DisVoiceLine(QObject* parent);
    ~DisVoiceLine() override;

    QThread* networkThread() const;
    // The object to post work for the network thread to; null without a worker.
    QObject* networkThreadContextObject() const;
    FlakeId channelId() const;
    FlakeId userId() const;
    DisVoiceLineStateType connectionState() const;

    DisVoiceLinePriv* d = nullptr;

Q_SIGNALS:
    void connectionStateChanged(DisVoiceLineStateType state);
    void channelChanged(const FlakeId& channelId);
    void aboutToBeDestroyed();
};

Q_DECLARE_METATYPE(DisVoiceLineStateType)

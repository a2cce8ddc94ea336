#pragma once

// The line's private data. The Discord session writes the ids, the voice
// session id, the token and the endpoint on the GUI thread.

#include "core/FlakeId.h"
#include "voice/DisVoiceLine.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

class QThread;

// What a worker is started with: copies taken when the connection starts.
struct DisVLConnParams {
    FlakeId userId;
    FlakeId guildId;
    FlakeId channelId;
    QString sessionId;
    QString token;
    QString endpoint;
};

// Lives on the line's network thread and owns the connection's sockets and
// timers. For now it only holds what it was started with.
class DisVLWorker : public QObject {
    Q_OBJECT
public:
    DisVLWorker(DisVoiceLine* line, DisVLConnParams params);
    ~DisVLWorker() override;

    // Network thread.
    void start();

    QPointer<DisVoiceLine> line;
    DisVLConnParams params;
};

struct DisVoiceLinePriv {
    QThread* networkThread = nullptr;
    DisVLWorker* worker = nullptr;
    DisVoiceLineStateType state = DisVoiceLineState_WaitingForServer;
    FlakeId userId;
    FlakeId guildId; // null for a channel without guild
    FlakeId channelId;
    QString sessionId;
    // A credential for the voice server: never logged.
    QString token;
    QString endpoint;
};

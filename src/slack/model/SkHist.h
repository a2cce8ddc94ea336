#pragma once

// What views read of a conversation's history kept by the model: its unsent
// (pending) messages. GUI thread only.

#include "core/SkCore.h"
#include "slack/model/SkModelKeys.h"

#include <QtCore/QString>
#include <QtCore/QVarLengthArray>

namespace Sk {

// A copy of one unsent message, handed to views.
struct HistPendingMsg {
    // MaybePosted: failed with its answer lost after its request went out.
    enum Flags : quint8 { AlsoInChan = 1, Failed = 2, MaybePosted = 16 };
    SkId user;
    SkId chan;
    SkTs thread;
    qint64 created = 0; // ms since the epoch
    QString text;
    PendMsgId id = 0;
    quint8 flags = 0;
    QString failureReason; // why the service refused it, in its words; empty when not said
};

using HistPendingMsgList = QVarLengthArray<HistPendingMsg, 2>;

// The unsent messages of a channel (thread 0) or one thread, oldest first; a
// channel also lists the thread replies posted to it. Empty when no full
// session serves the world.
HistPendingMsgList getHistPendingMsgList(SkWorld world, SkId chan, SkTs thread);

} // namespace Sk

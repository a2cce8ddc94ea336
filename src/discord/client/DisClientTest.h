#pragma once

#include "core/FlakeId.h"
#include "discord/client/DisSeg.h"

#include <functional>
#include <QtCore/QVector>

class DisClient;
struct DisPendingMsg;

namespace DisClientTest {
// A copy of a send put in or taken out through the client's one way in and
// one way out, as its sends and their ends do; nothing is told (the test
// tells the views).
void putPendingCopy(DisClient* c, FlakeId nonce, const DisPendingMsg& m);
bool takePendingCopy(DisClient* c, FlakeId nonce, FlakeId row = FlakeId());
// Sees every member-list subscription update before it goes to a session.
using ChanSegmentsObserver = std::function<void(FlakeId userId, FlakeId guildId, const QVector<DisClientChanSegs>&)>;
void setChanSegmentsObserver(ChanSegmentsObserver observer);
}

#pragma once

#include "core/FlakeId.h"
#include "discord/client/DisSeg.h"

#include <functional>
#include <QtCore/QVector>

namespace DisClientTest {
// Sees every member-list subscription update before it goes to a session.
using ChanSegmentsObserver = std::function<void(FlakeId userId, FlakeId guildId, const QVector<DisClientChanSegs>&)>;
void setChanSegmentsObserver(ChanSegmentsObserver observer);
}

#pragma once

// The sends of each channel on the wire, in the order they were typed.
//
// The rule: only a channel's first send (the head of its line) is on the
// wire, so the service creates a channel's messages in the order made. The
// next leaves once the head is answered, cancelled or given up; or, for a
// text whose body went out whole, once it has had 10 s to answer (it keeps
// waiting for its answer). A head the service asked to wait (a 429 with a
// Retry-After, slowmode) stays at the head and is posted again with its
// nonce once that time has come, never before. At a quit the holds go: a
// channel's next send leaves once a text is answered or 200 ms after its
// body was written, or once an upload is answered (a caption must not
// overtake its image); a text answered 429 after its line went on waits
// again among the sends still waiting, in the order typed; a head whose
// named wait outlasts the quit's bound is not posted, and it and those
// behind it are named in the event log. Channels go side by side.
//
// What a copy's answer decides is DisPendingSends's; the line only makes,
// watches and orders the requests.

#include "core/FlakeId.h"

#include <QtCore/QPointer>

#include <functional>

class DisClient;
class DisSession;
class QNetworkReply;

namespace DisSendLine {

// The send recorded under `nonce` joins its channel's line: `launch` makes
// its request through `s` once its turn comes; its reply is watched until
// it ends. `errorText` is logged (translated, with the reason and error) on
// failure.
void enqueue(DisClient* c, DisSession* s, FlakeId nonce, std::function<QNetworkReply*()> launch, bool multipart,
    const char* errorText);
// The channel's line goes on without `nonce`.
void leave(DisClient* c, FlakeId channel, FlakeId nonce);
// The first send of the channel's line leaves when its turn has come.
void pump(DisClient* c, FlakeId channel);
// Cancel: the send's request, if one runs, for the caller to abort; the
// send is no longer watched.
QPointer<QNetworkReply> takeRun(DisClient* c, FlakeId nonce);
// The session ended: its sends leave the lines unwatched (one not yet on
// the wire aborted). Their nonces, for the copies to be decided; the
// lines go on once they are (pumpChannels).
QVector<FlakeId> dropSession(DisClient* c, DisSession* s, QVector<FlakeId>* channels);
void pumpChannels(DisClient* c, const QVector<FlakeId>& channels);

} // namespace DisSendLine

#pragma once

// How every send ends where the user can see it: the client's copies of the
// messages on their way (DisPendingMsg, under their nonces), their moves from
// state to state, and how a copy whose answer never came is checked against
// the channel's history. The requests themselves wait in their channels'
// lines (DisSendLine).
//
// - A 429 posted nothing: with a wait of at most a minute the copy waits
//   at the head of its line (Waiting, namedWait) and goes again with its
//   nonce; a second 429, a longer wait or a line gone on fail it (at a
//   quit a line gone on takes it back).
// - A send's reply names the message (Answered: the copy goes once that row
//   is stored, by whichever path, or once its message's delete is told), is
//   refused (Failed, keeping the service's reason), or never comes: a 5xx,
//   a time-out or a dropped connection (Checking).
// - A check asks the channel's newest page through the sending account while
//   it is connected, else through another that can read the channel, else
//   once the account is back; then older pages until the pages cover every
//   id above the copy's lower bound. A row of the sending account with the
//   copy's text (and its file) retires it, as its echo would; a check that
//   covered the bound without one fails it. A refusal through the sending
//   account fails it at once; a page that failed otherwise is asked again
//   and the copy keeps checking.
// - A session's end fails its sends still waiting and checks those on the
//   wire.
// - Every failed copy keeps why (failKind): refused, no answer, not
//   checked, offline, gone, unreachable.
// A copy enters the map through record and leaves it through takeOut; every
// move between is told to the views as a MessageChanged item for the nonce.

#include "core/FlakeId.h"
#include "discord/client/DisClientTypes.h"

#include <QtCore/QByteArray>
#include <QtCore/QVector>
#include <QtNetwork/QNetworkReply>

#include <functional>

class DisClient;
class DisSession;
class QNetworkReply;
struct DisChanges;
struct DisQueuedChanFetch;

namespace DisPendingSends {

// The copy under the nonce moves, and the views are told; false when there
// is no such copy or the move is refused.
bool move(DisClient* c, FlakeId nonce, DisPendingMsg::State to, FlakeId messageId = FlakeId());

// A copy made now gets its lower bound: the newest message id the client
// has seen, in any channel, also before the store was last emptied, less
// two seconds of id time (an id ahead of the service's clock must not make
// the new message look old); and the sender's rows of the channel already
// above it, which are not its message.
void noteLowerBound(DisClient* c, DisPendingMsg* m);
// Before the store is emptied: what it saw is kept in memory.
void noteSeenBeforeReset(DisClient* c);

// The copy under the nonce, to change in place; null when there is none.
DisPendingMsg* copyOf(DisClient* c, FlakeId nonce);

// The one way a copy enters the map: `m` under `nonce` (replacing one
// there); the change that announces it, for the caller to tell once the
// copy is in its line.
DisChanges record(DisClient* c, FlakeId nonce, const DisPendingMsg& m);

// The reply of the copy's request ended: the copy moves as the answer (or
// its absence) decides. `released`: its line went on without it.
void replyEnded(DisClient* c, FlakeId nonce, int status, bool answered, const QByteArray& body,
    QNetworkReply::NetworkError error, int retryAfterMs, bool released);
// A waiting copy whose request could not be made (its session or its file
// gone) fails; `untold`: its making is not told yet.
void failUnlaunched(DisClient* c, FlakeId nonce, bool untold);

// The one way a copy leaves the map, however it goes: taken out (`row`,
// when not null, stays claimed: no other copy is retired by it), the views
// told by `tell` once it is gone and before anything else moves, then its
// channel's line goes on and lost copies like it that waited for its answer
// are decided. False when there is no such copy.
bool takeOut(DisClient* c, FlakeId nonce, FlakeId row, const std::function<void(const DisPendingMsg& gone)>& tell);
// The views hear the copy go as a delete of its nonce.
void tellGoneAsDeleted(DisClient* c, FlakeId nonce, const DisPendingMsg& gone);

// Rows were stored: copies the service named, and copies whose answer never
// came that a row now is, go as their echo would.
void retireStored(DisClient* c);
// A row arrived without its nonce: the copy whose answer never came that
// it is; its nonce, or null. The caller takes it out as the row is told.
FlakeId lostCopyOfRow(DisClient* c, FlakeId row);
// Copies whose named message the change set deletes are taken out, each
// added to `gone` as deleted; their nonces.
QVector<FlakeId> retireOfDeletedRows(DisClient* c, const DisChanges& changes, DisChanges* gone);

// A history page of the channel landed (its rows already matched): `oldest`
// its oldest row of the channel (-1 none), `count` how many it brought, and
// the ids it proves whole (a fresh page of rows through an account that may
// read the history; -1 none). A copy the service named whose id lies inside
// that span below a row the page lists, and whose row is not stored, goes
// as deleted.
// True when it retired a copy as deleted unheard.
bool pageLanded(DisClient* c, const DisQueuedChanFetch& fetch, qint64 oldest, int count, qint64 provenLo = -1,
    qint64 provenHi = -1);
// A history page was refused to `s` (403, 404). Any other failure is asked
// again, and the copies keep checking until it lands.
void pageRefused(DisClient* c, DisSession* s, const DisQueuedChanFetch& fetch);

// Whether a copy of the channel waits on its newest pages: one checking
// whether it was sent, or one named by its answer waiting for its row.
bool checksChannel(const DisClient* c, FlakeId channel);

// The store was emptied: checks start again from the newest page.
void afterStoreReset(DisClient* c);
// The session reported its end: its waiting sends fail, its sends on the
// wire are checked.
void sessionEnded(DisClient* c, DisSession* s);
// The failed copies of `user` are told again (as MessageChanged items).
void tellFailedOf(DisClient* c, FlakeId user);
// Something may have lifted what held a check (an account's READY, a guild
// back, access changed, a channel opened): every copy still to be decided
// asks its next page.
void askAgain(DisClient* c);

} // namespace DisPendingSends

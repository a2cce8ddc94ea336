#pragma once

// How every send ends where the user can see it: the client's copies of the
// messages on their way (DisPendingMsg, under their nonces), their moves from
// state to state, and how a copy whose answer never came is checked against
// the channel's history.
//
// - A send's reply names the message (Answered: the copy goes once that row
//   is stored, by whichever path), is refused (Failed), or never comes
//   (Checking).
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
// Every move is told to the views as a MessageChanged item for the nonce.

#include "core/FlakeId.h"
#include "discord/client/DisClientTypes.h"

#include <QtCore/QByteArray>
#include <QtCore/QVector>

class DisClient;
class DisSession;
class QNetworkReply;
struct DisChanges;
struct DisQueuedChanFetch;

namespace DisPendingSends {

// The copy under the nonce moves, and the views are told; false when there
// is no such copy or the move is refused.
bool move(DisClient* c, FlakeId nonce, DisPendingMsg::State to, FlakeId messageId = FlakeId());

// The lower bound of a copy made now: the newest message id the client has
// seen, in any channel, also before the store was last emptied.
FlakeId lowerBoundNow(DisClient* c);
// Before the store is emptied: what it saw is kept in memory.
void noteSeenBeforeReset(DisClient* c);

// The send's request went out through `s`; its reply is watched until it
// ends. `errorText` is logged (translated, with body and error) on failure.
void watchSend(DisClient* c, DisSession* s, FlakeId nonce, QNetworkReply* reply, bool multipart, const char* errorText);

// Rows were stored: copies the service named, and copies whose answer never
// came that a row now is, go as their echo would.
void retireStored(DisClient* c);
// A row arrived without its nonce: the copy whose answer never came that
// it is, taken out; its nonce, or null.
FlakeId retireLostCopyByRow(DisClient* c, FlakeId row);
// Copies whose named message the change set deletes are taken out, each
// added to `gone` as deleted; their nonces.
QVector<FlakeId> retireOfDeletedRows(DisClient* c, const DisChanges& changes, DisChanges* gone);

// A history page of the channel landed (its rows already matched): `oldest`
// its oldest row of the channel (-1 none), `count` how many it brought.
void pageLanded(DisClient* c, const DisQueuedChanFetch& fetch, qint64 oldest, int count);
// A history page was refused to `s` (403, 404). Any other failure is asked
// again, and the copies keep checking until it lands.
void pageRefused(DisClient* c, DisSession* s, const DisQueuedChanFetch& fetch);

// The store was emptied: checks start again from the newest page.
void afterStoreReset(DisClient* c);
// The session reported its end: its waiting sends fail, its sends on the
// wire are checked.
void sessionEnded(DisClient* c, DisSession* s);
// Something may have lifted what held a check (an account's READY, a guild
// back, access changed, a channel opened): every copy still to be decided
// asks its next page.
void askAgain(DisClient* c);

} // namespace DisPendingSends

#pragma once

// The unread bookkeeping of a full session: each conversation's and thread's
// count, mentions and last read message, as live messages, the service's read
// states and marks and the foreground change them, and the workspace sums the
// coalescing timers publish. Mark requests are queued by addMarkConv
// (SkManagerPriv.h), whose rule lives here too.

#include "slack/model/SkManagerPriv.h"

#include <QtCore/QVarLengthArray>

namespace SkMngImpl {

// Tells the unread-count observers of one key that it changed.
void notifyUnreadCount(UsesGM, const SkRelayImpl::InWorld<Sk::HistKey>& key);

// A new live message in the conversations it is listed in (`keys`): counted
// as unread, or read at once when it is the own user's or shown in the
// foreground.
void countLiveMessage(UsesGM, FullSession* s, const Sk::Cue::MsgEvent& e, const QVarLengthArray<Sk::HistKey, 2>& keys);

// The service's read states: those of the channels after a hello, and those
// of the own threads with their fetch. The latter tells whether any changed.
void applyChanReadStates(UsesGM, FullSession* s, const Sk::Cue::FetchReadStates& r);
bool applyThreadReadStates(FullSession* s, const Sk::Cue::FetchOwnThreads& r);
// A channel or thread marked read elsewhere.
void applyChanMarked(UsesGM, FullSession* s, const Sk::Cue::ChanMarkedEvent& e);
void applyThreadMarked(UsesGM, FullSession* s, const Sk::Cue::ThreadMarkedEvent& e);

// The service holds a mark of the conversation at `ts`: no older mark of it
// is sent again.
void markConvHeard(FullSession* s, const Sk::HistKey& key, SkTs ts);
// A sent mark's answer: one that failed is queued again after its pause,
// unless a mark at or past it was sent or heard since, or the service
// refused it for good.
void markConvAnswered(FullSession* s, const Sk::Cue::Resp& r);

// Reads a foreground conversation up to its newest fetched message; true when
// that cleared an unread count.
bool readFgToNewest(FullSession* s, const Sk::HistKey& key);
// Forgets every read state; the next hello fetches them again.
void forgetReadStates(FullSession* s);

// The workspace sums the timers recompute; each true when it changed.
bool updateUnreadsHash(FullSession* s);
bool updateSubscrThreadsUnread(FullSession* s);

} // namespace SkMngImpl

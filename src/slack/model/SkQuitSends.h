#pragma once

// A quit waits for the user's Slack texts still on their way: a copy whose
// request the session still awaits an answer to (its reply, its echo, an
// error or its own time-out). Before the sessions close, every copy not
// known to be posted is named in the event log. File uploads are not
// copies and are not waited for.

namespace Sk {
namespace QuitSends {

// The texts on their way, in every session.
int onTheirWay();
// A quit begins: the copies that failed already are named as such.
void begin();
// Every copy not known to be posted is named in the event log, once:
// refused (with the service's error), never written, or maybe posted.
void logNotPosted();

} // namespace QuitSends
} // namespace Sk

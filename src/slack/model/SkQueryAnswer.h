#pragma once

// How a finished operation reaches the query handle that waits for it. The
// query kinds register what answering means for their handles; the cue
// application looks the waiting entry up, removes it, and then clears the
// handle's operation id before it calls back, so a callback that starts a
// new query on the same handle finds it idle.

#include "slack/model/SkManagerPriv.h"
#include "slack/session/SkCue.h"

namespace SkQueryImpl {

struct QueryKindOps {
    // Sets the handle's operation id to 0 (and keeps what the answer names,
    // such as an opened conversation's channel, when `resp` has it).
    void (*settle)(void* handle, const Sk::Cue::Resp& resp) = nullptr;
    // The result callback with the response's payload.
    void (*result)(void* handle, const Sk::Cue::Resp& resp) = nullptr;
    // The error callback; null for kinds without one.
    void (*error)(void* handle, int code) = nullptr;
};

// Registered once per kind by the query handles; 0 is no kind.
void setQueryKindOps(QueryType type, const QueryKindOps& ops);

// The code an error callback is given for a response error.
int queryErrorCode(Sk::Cue::RespError e);

} // namespace SkQueryImpl

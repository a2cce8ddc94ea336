#pragma once

// What the store lookups need of the client object.

#include "core/FlakeId.h"

struct sqlite3;

namespace DisUtils {

// The client's GUI-thread store connection.
sqlite3* guiDb();
// Whether a signed-in session has this own user.
bool isOwnUser(FlakeId user);
// The first signed-in own user; null without one.
FlakeId defaultOwnUser();

} // namespace DisUtils

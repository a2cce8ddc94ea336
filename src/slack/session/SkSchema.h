#pragma once

// The session database: one file per session run, never migrated.
namespace Sk {
extern const char slackSchema[];
}

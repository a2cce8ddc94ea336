#pragma once

// Readers the hello shares with the preference events: workspace
// preferences, permission levels and comma-separated id lists.

#include "slack/session/SkJson.h"
#include "slack/session/SkValues.h"

#include <QtCore/QVector>

class SkWsWorker;

namespace Sk {
// A workspace permission level as the service names it.
enum class MaybePermLevel : quint8 { None = 0, Ra = 1, Regular = 2, Admin = 3, Owner = 4 };
}

namespace SkJs {
// "ra", "regular", "admin" or "owner" exactly; `out` untouched otherwise.
bool convert(const Value& v, Sk::MaybePermLevel* out);
}

namespace SkImpl {

namespace TeamPrefs {
void sendPrefsKeyValMissingWarning(SkWsWorker* w, const char* key);
void sendObjPrefsValConversionWarning(SkWsWorker* w, const char* key);
}

// The four workspace fields from a "prefs" object; the hash is the caller's.
void setWspaceInfoDataFromTeamPrefs(SkWsWorker* w, Sk::WspaceInfoData* out, const SkJs::Obj& prefs);
// Appends the ids of "A,B,C"; empty pieces and pieces of 30 bytes or more
// are skipped, pieces that do not pack are counted in `failures`.
void parseCommaSeparatedSkIds(const SkJs::Str& text, QVector<SkId>* ids, int* failures);

} // namespace SkImpl

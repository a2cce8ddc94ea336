#pragma once

#include "core/EvLogCore.h"

#include <array>
#include <QtCore/QString>

namespace EvLog {
// "None", a single category's word, "Multiple" or "Unknown" (16 and above).
const QString& toString(Category category);
// "Debug" ... "Critical"; "Unknown" for 5 and above.
const QString& toString(Severity severity);

inline constexpr std::array<Category, 4> singleCategories = {Application, Networking, Images, Audio};
inline constexpr std::array<Severity, 6> severities = {Debug, Info, Warn, Error, Critical, UnknownSeverity};
}

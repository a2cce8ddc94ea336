#pragma once

#include "core/EvLogCore.h"

#include <QtGui/QIcon>

// Icons of categories and severities, used by the event-log viewer.
namespace EvLog {
// Empty for no category or several.
QIcon toIcon(Category category);
QIcon toIcon(Severity severity);
}

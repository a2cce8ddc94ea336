#pragma once

// Audit-log action numbers and their display texts.

#include <QtCore/QString>

namespace DisAuditLog {

namespace Action {
using Type = int;
}

// True, with the value stored, for one of the known action numbers.
bool sanitizeActionType(Action::Type* out, int value);
// Translated; null for an unknown number.
QString actionTypeString(int value);

} // namespace DisAuditLog

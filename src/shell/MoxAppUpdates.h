#pragma once

namespace MoxAppUpdates {
// Set by main from MOXTREL_ALLOW_UPDATES=0; while true the checker never checks.
extern bool isForcefullyDisabled;
}

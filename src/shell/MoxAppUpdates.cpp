#include "shell/MoxAppUpdates.h"

bool MoxAppUpdates::isForcefullyDisabled = false;

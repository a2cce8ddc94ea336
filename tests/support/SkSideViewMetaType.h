#pragma once

// Sk::SideView in QVariant and in data-driven test rows, declared once for
// every test that needs it.

#include "slack/ui/SkSideView.h"

#include <QtCore/QMetaType>

Q_DECLARE_METATYPE(Sk::SideView)

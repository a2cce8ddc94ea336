#pragma once

// The Slack side panels this layer builds, handed to the views through
// their side-view factory.

#include "slack/ui/SkSideView.h"

namespace SkBrowse {

// A null answer means the kind is not built here; the opener then shows
// an empty widget.
QWidget* createSideView(Sk::SideView kind, SkWorld world, SkId id, QWidget* parent);

} // namespace SkBrowse

#pragma once

// The content of the Slack side panels (search, mentions, pins, members,
// channel browser, channel details, file browser) as the views open them.
// The panels belong to a layer above the views: it registers a factory at
// start-up. Callers keep their own windows, titles and margins.

#include "core/SkCore.h"

#include <functional>

class QWidget;

namespace Sk {

enum class SideView {
    MsgSearch,
    Mentions,
    Pins,
    WspaceMembers,
    ChanMembers,
    MemberDetails,
    ChansBrowser,
    ChanDetails,
    FilesBrowser,
};

// `id`: the channel for Pins, ChanMembers and ChanDetails, the user for
// MemberDetails, else 0. A null answer stands for "not built here".
using SideViewFactory = std::function<QWidget*(SideView kind, SkWorld world, SkId id, QWidget* parent)>;

// An empty function removes the factory.
void setSideViewFactory(SideViewFactory fn);
// The panel bound to (world, id), or an empty widget without a factory or
// answer; never null.
QWidget* createSideView(SideView kind, SkWorld world, SkId id, QWidget* parent);

} // namespace Sk

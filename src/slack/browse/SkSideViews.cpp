#include "slack/browse/SkSideViews.h"

#include "slack/browse/SkAllChansView.h"
#include "slack/browse/SkChanDetailWidget.h"

namespace SkBrowse {

QWidget* createSideView(Sk::SideView kind, SkWorld world, SkId id, QWidget* parent)
{
    switch (kind) {
    case Sk::SideView::MsgSearch:
    case Sk::SideView::Mentions:
    case Sk::SideView::Pins:
    case Sk::SideView::WspaceMembers:
    case Sk::SideView::ChanMembers:
    case Sk::SideView::MemberDetails:
        break;
    case Sk::SideView::ChansBrowser: {
        auto* w = new SkAllChansView(parent);
        w->setWorld(world);
        return w;
    }
    case Sk::SideView::ChanDetails: {
        auto* w = new SkChanDetailWidget(parent);
        w->setWorldAndChan(world, id);
        return w;
    }
    case Sk::SideView::FilesBrowser:
        break;
    }
    return nullptr;
}

} // namespace SkBrowse

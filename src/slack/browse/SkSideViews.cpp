#include "slack/browse/SkSideViews.h"

#include "slack/browse/SkAllFilesList.h"

namespace SkBrowse {

QWidget* createSideView(Sk::SideView kind, SkWorld world, SkId id, QWidget* parent)
{
    Q_UNUSED(world);
    Q_UNUSED(id);
    Q_UNUSED(parent);
    switch (kind) {
    case Sk::SideView::MsgSearch:
    case Sk::SideView::Mentions:
    case Sk::SideView::Pins:
    case Sk::SideView::WspaceMembers:
    case Sk::SideView::ChanMembers:
    case Sk::SideView::MemberDetails:
    case Sk::SideView::ChansBrowser:
    case Sk::SideView::ChanDetails:
        break;
    case Sk::SideView::FilesBrowser: {
        auto* w = new SkAllFilesListWidget(parent);
        w->setWorld(world);
        return w;
    }
    }
    return nullptr;
}

} // namespace SkBrowse

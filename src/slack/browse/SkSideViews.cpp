#include "slack/browse/SkSideViews.h"

#include "slack/browse/SkAllChansView.h"
#include "slack/browse/SkAllFilesList.h"
#include "slack/browse/SkChanDetailWidget.h"
#include "slack/browse/SkMemberDetail.h"
#include "slack/browse/SkMembersList.h"

namespace SkBrowse {

QWidget* createSideView(Sk::SideView kind, SkWorld world, SkId id, QWidget* parent)
{
    switch (kind) {
    case Sk::SideView::MsgSearch:
    case Sk::SideView::Mentions:
    case Sk::SideView::Pins:
        break;
    case Sk::SideView::WspaceMembers: {
        auto* w = new SkMembersListWidget(parent);
        w->setAsWorkspace(world);
        return w;
    }
    case Sk::SideView::ChanMembers: {
        auto* w = new SkMembersListWidget(parent);
        w->setAsChan(world, id);
        return w;
    }
    case Sk::SideView::MemberDetails: {
        auto* w = new SkMemberDetailWidget(parent);
        w->setWorldAndUser(world, id);
        return w;
    }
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
    case Sk::SideView::FilesBrowser: {
        auto* w = new SkAllFilesListWidget(parent);
        w->setWorld(world);
        return w;
    }
    }
    return nullptr;
}

} // namespace SkBrowse

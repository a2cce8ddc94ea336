/*
 * Turns a side-view kind into the matching panel widget, already pointed at its world and, where
 * the kind needs one, at its channel or user.
 */
#include "slack/browse/SkSideViews.h"

#include "slack/browse/SkAllChansView.h"
#include "slack/browse/SkAllFilesList.h"
#include "slack/browse/SkChanDetailWidget.h"
#include "slack/browse/SkChanPinsWidget.h"
#include "slack/browse/SkMemberDetail.h"
#include "slack/browse/SkMembersList.h"
#include "slack/browse/SkMentionsWidget.h"
#include "slack/browse/SkMsgSearchWidget.h"

namespace SkBrowse {

// What `id` means depends on the kind: a channel for Pins, ChanMembers and ChanDetails, a user for
// MemberDetails. The other kinds ignore it. The new widget belongs to `parent`, or to the caller
// when that is null.
QWidget* createSideView(Sk::SideView kind, SkWorld world, SkId id, QWidget* parent)
{
    // There is no default label, so a compiler that checks enum switches can report a kind without
    // a case. Such a kind reaches the null return below.
    switch (kind) {
    case Sk::SideView::Pins: {
        auto* w = new SkChanPinsWidget(parent);
        // Opened as a window of its own, where a frame would only add a border.
        w->setFrameStyle(0);
        w->setParams(world, id);
        return w;
    }
    case Sk::SideView::MsgSearch: {
        auto* w = new SkMsgSearchWidget(parent);
        w->setWorld(world);
        return w;
    }
    case Sk::SideView::Mentions: {
        auto* w = new SkMentionsWidget(parent);
        w->setWorld(world);
        return w;
    }
    case Sk::SideView::WspaceMembers: {
        // The same widget class serves ChanMembers; only the setter called decides which members
        // it lists.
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

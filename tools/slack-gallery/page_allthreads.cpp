// The Threads Overview tab in a chat window, on the fixture workspace:
// "allthreads": "Threads - Acme" with its unread badge, the list's actions
// at the right of the tool bar and the "Thread" menu open;
// "allthreadsfetching": the same tab while the followed threads load again
// (the fake never answers), with the "Fetching…" overlay.

#include "GalleryFollowedThreads.h"
#include "GalleryPages.h"

#include "support/SkTestWorld.h"

#include "shell/MoxChatWindow.h"
#include "shell/MoxMainTabs.h"
#include "slack/browse/SkAllThreadsView.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/ui/SkChanWidget.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtCore/QTimer>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

namespace page_allthreads {

void registerPages()
{
    if (MoxTabs::hasRegisteredPage(MoxNav::Type::Slack, MoxNav::SlackView::AllThreads))
        return;
    MoxTabs::registerPage<SkChanWidget>(MoxNav::Type::Slack, MoxNav::SlackView::Channel);
    MoxTabs::registerPage<SkChanWidget>(MoxNav::Type::Slack, MoxNav::SlackView::Thread);
    MoxTabs::registerPage<SkAllThreadsView>(MoxNav::Type::Slack, MoxNav::SlackView::AllThreads);
}

// The followed threads fetched again; the fake keeps the answer back.
void refetchStalled(SkTestWorld* tw, SkWorld world)
{
    tw->rig.slack.web.route("POST", "/api/subscriptions.thread.getView", LoopbackSlack::stall());
    using SkMngImpl::FullSession;
    FullSession* s = SkMngImpl::getSessionForWorld(world);
    if (!s)
        return;
    s->setFlag(FullSession::OwnThreadsWanted, true);
    s->ownThreadsTimer.start(0, s);
}

// Opens the tab's "Thread" menu from the window's menu bar.
void openThreadMenu(MoxChatWindow* window)
{
    auto* view = qobject_cast<SkAllThreadsView*>(window->mainTabs()->currentWidget());
    QMenuBar* bar = window->menuBar();
    if (!view || !bar)
        return;
    bar->setActiveAction(view->threadMenu()->menuAction());
}

QWidget* allThreadsPage(SkTestWorld* tw, bool fetching)
{
    MoxBadgePaint::initGlobalData();
    const SkWorld world = serveGalleryThreads(tw);
    registerPages();

    auto* window = new MoxChatWindow;
    window->setWindowFlags(Qt::Widget);
    window->setMinimumSize(1000, 400);
    window->mainTabs()->openNavLoc(MoxNavLoc::slackAllThreads(world), MoxTabs::TargetHint::CurrentTab,
        MoxTabs::SubstitueHint::NoSubstitute, MoxTabs::ChangeToHint::ChangeTo);
    if (auto* view = qobject_cast<SkAllThreadsView*>(window->mainTabs()->currentWidget()))
        dressGalleryThreadsList(tw, view->threadsList());
    // The overlay shows only in the active window.
    QTimer::singleShot(0, window, [window] {
        window->window()->activateWindow();
        QApplication::setActiveWindow(window->window());
    });
    QTimer::singleShot(600, window, [tw, window, world, fetching] {
        if (fetching)
            refetchStalled(tw, world);
        else
            openThreadMenu(window);
    });
    return window;
}

const GalleryPage overview(QStringLiteral("allthreads"), [](SkTestWorld* tw) { return allThreadsPage(tw, false); });
const GalleryPage fetchingPage(QStringLiteral("allthreadsfetching"),
    [](SkTestWorld* tw) { return allThreadsPage(tw, true); });

} // namespace page_allthreads

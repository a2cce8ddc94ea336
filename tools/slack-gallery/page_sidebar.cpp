// "sidebar": the chat window's sidebar with two workspaces. The fixture
// workspace is connected and expanded: Threads with a count, the Channels
// and Direct Messages buttons with their badges, an unread channel, a muted
// one, a direct conversation with its presence dot and a multi-person one
// with its member pill. A second workspace is offline and collapsed, with
// its connection icon.

#include "GalleryPages.h"

#include "support/SkTestWorld.h"

#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"
#include "slack/model/SkCache.h"
#include "slack/model/SkManagerPriv.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtCore/QTimer>

namespace page_sidebar {

SkId id(const char* text)
{
    return SkId::pack(text, qstrlen(text));
}

void setUnread(SkMngImpl::FullSession* s, const char* chan, quint32 count)
{
    SkMngImpl::ChanReadInfo info;
    info.unreadCount = count;
    s->readInfos[Sk::HistKey{id(chan), SkTs()}] = info;
}

QWidget* sidebarPage(SkTestWorld* tw)
{
    MoxBadgePaint::initGlobalData();
    const SkWorld acme = tw->addFixtureWorld();
    const SkWorld globex = tw->addWorld(LoopbackSlack::helloFor("U7", "T7"), QStringLiteral("xoxs-globex"));
    SkMngImpl::FullSession* s = acme ? SkMngImpl::getSessionForWorld(acme) : nullptr;
    if (!s || !globex) {
        qWarning("The fake workspaces did not answer");
        return new QWidget;
    }
    tw->feed(acme, R"({"type":"presence_change","users":["U2"],"presence":"active"})");
    if (s->cache)
        s->cache->setChanUserCount(id("G1"), 3);
    setUnread(s, "C1", 4);
    setUnread(s, "C3", 7); // muted: known, not shown
    setUnread(s, "D1", 2);
    const Sk::MngSessId offline = tw->sessOf(globex);
    tw->manager()->sessCloseConn(offline);
    tw->rig.waitUntil([&] { return tw->manager()->sessConnState(offline) == Sk::ConnState::Disconnected; });

    auto* view = new MoxSbarView;
    view->setMinimumSize(300, 520);
    if (MoxSbar::SkWorldData* w = view->priv()->skWorlds.value(acme).data())
        MoxSbar::setFatGroupCollapsed(view, w->groupItem, w->contentsItem, false);
    // After the model's own idle passes, which recount the threads.
    QTimer::singleShot(300, view, [acme] {
        if (SkMngImpl::FullSession* fs = SkMngImpl::getSessionForWorld(acme)) {
            fs->subscrThreadsUnread = 3;
            SkMngImpl::dispatchTopLevelUnreads(SkMngImpl::UsesGM(), fs, 3);
        }
    });
    return view;
}

const GalleryPage registered(QStringLiteral("sidebar"), sidebarPage);

} // namespace page_sidebar

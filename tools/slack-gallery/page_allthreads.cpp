// The Threads Overview tab in a chat window, on the fixture workspace:
// "allthreads": "Threads - Acme" with its unread badge, the list's actions
// at the right of the tool bar and the "Thread" menu open;
// "allthreadsfetching": the same tab while the followed threads load again
// (the fake never answers), with the "Fetching…" overlay.

#include "GalleryPages.h"

#include "support/SkTestWorld.h"
#include "support/SkThreadsFixture.h"

#include "shell/MoxChatWindow.h"
#include "shell/MoxMainTabs.h"
#include "slack/browse/SkAllThreadsView.h"
#include "slack/browse/SkThreadsListImpl.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/ui/SkChanWidget.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

namespace {

using namespace SkThreadsFixture;

SharedImage letterAvatar(const QColor& colour, const QString& letter, int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(img.rect(), size / 5, size / 5);
        p.setPen(Qt::white);
        QFont f;
        f.setPixelSize(size * 2 / 3);
        f.setBold(true);
        p.setFont(f);
        p.drawText(img.rect(), Qt::AlignCenter, letter);
    }
    return SharedImage::createPlain(QPixmap::fromImage(img), img.size());
}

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
    QVector<Thread> threads = standard();
    threads.append({"C1", 150,
                    QStringLiteral("The installer needs a signature before Thursday, and the release notes still "
                                   "miss the migration steps for older profiles"),
                    "U3", {"U3", "U6"}, 450, 3});
    serve(*tw, threads);
    const SkWorld world = tw->addFixtureWorld();
    if (!world || !fetched(*tw, world))
        qWarning("The fake workspace did not answer");
    SkTestWorld::setUnread(world, threads[A].key(), 12, true);
    registerPages();

    auto* window = new MoxChatWindow;
    window->setWindowFlags(Qt::Widget);
    window->setMinimumSize(1000, 400);
    window->mainTabs()->openNavLoc(MoxNavLoc::slackAllThreads(world), MoxTabs::TargetHint::CurrentTab,
                                   MoxTabs::SubstitueHint::NoSubstitute, MoxTabs::ChangeToHint::ChangeTo);
    if (auto* view = qobject_cast<SkAllThreadsView*>(window->mainTabs()->currentWidget())) {
        SkThreadsList* list = view->threadsList();
        const Sk::HistKey selected = threads[C].key();
        QObject::connect(list, &SkThreadsList::dataBecameAvailable, list,
                         [list, selected] { SkThreadsListImpl::setSelectionState(list, selected, {selected}); });
        // Avatars reach the observers that the first paint made.
        QTimer::singleShot(300, list, [tw, list] {
            const int size = list->impl()->del->avatarSize;
            tw->deliverAvatar(SkId::literal("U2"), size, letterAvatar(QColor(0x2e, 0x7d, 0xd2), "B", size));
            tw->deliverAvatar(SkId::literal("U3"), size, letterAvatar(QColor(0xc6, 0x28, 0x28), "C", size));
            tw->deliverAvatar(SkId::literal("U6"), size, letterAvatar(QColor(0x2e, 0x9d, 0x4e), "D", size));
        });
    }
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

} // namespace

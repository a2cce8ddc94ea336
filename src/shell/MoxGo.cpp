/*
 * Routes requests to show a navigation location to a chat window. A request picks its window at
 * once, then posts the tab change with a zero timer, so the caller returns before any tab has
 * changed; the window is raised after that change. The queued step holds the window through a
 * QPointer and does nothing if it has gone. Once quitting has begun, the opening and activating
 * calls return early, so they create no window during shutdown.
 */
#include "shell/MoxGo.h"

#include "core/MoxAppLifecycle.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxMainTabs.h"
#include "toolkit/MoxConnStatusLabel.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

namespace {

bool quitting()
{
    return MoxAppLifecycle::didBeginQuit();
}

// Only the minimised bit is cleared, so a maximised window comes back maximised.
void raiseWindow(MoxChatWindow* w)
{
    if (w->windowState() & Qt::WindowMinimized)
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    if (!w->isActiveWindow()) {
        w->raise();
        w->activateWindow();
    }
}

MoxChatWindow* viableOrNew()
{
    MoxChatWindow* w = MoxGo::mostViableWindow();
    if (!w) {
        w = MoxChatWindow::createInitialChatWindow();
        w->show();
    }
    return w;
}
}

MoxChatWindow* MoxGo::mostViableWindow()
{
    // When a dialog or another kind of window is active, the cast gives null and the choice falls
    // to the list below.
    if (auto* active = qobject_cast<MoxChatWindow*>(QApplication::activeWindow()))
        return active;
    const QVector<MoxChatWindow*> all = MoxChatWindow::chatWindows();
    for (MoxChatWindow* w : all) {
        if (!(w->windowState() & Qt::WindowMinimized))
            return w;
    }
    return all.isEmpty() ? nullptr : all.first();
}

void MoxGo::openNavLoc(const MoxNavLoc& loc, OpenMode mode, QWidget* origin)
{
    if (quitting())
        return;
    MoxChatWindow* w = origin ? qobject_cast<MoxChatWindow*>(origin->window()) : nullptr;
    if (!w)
        w = viableOrNew();
    QPointer<MoxChatWindow> guard(w);
    QTimer::singleShot(0, w, [guard, loc, mode] {
        if (!guard)
            return;
        MoxMainTabs* tabs = guard->mainTabs();
        switch (mode) {
        case OpenMode::CurrentTab:
            tabs->openNavLoc(loc, MoxTabs::TargetHint::CurrentTab, MoxTabs::SubstitueHint::Substitute,
                MoxTabs::ChangeToHint::ChangeTo);
            break;
        case OpenMode::ExistingOrNewTab:
            tabs->openNavLoc(loc, MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::Substitute,
                MoxTabs::ChangeToHint::ChangeTo);
            break;
        // The two background modes differ only in the substitute hint, and both still raise the
        // window below.
        case OpenMode::NewBackgroundTab:
            tabs->openNavLoc(loc, MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::NoSubstitute,
                MoxTabs::ChangeToHint::DontChangeTo);
            break;
        case OpenMode::ExistingOrNewBackgroundTab:
            tabs->openNavLoc(loc, MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::Substitute,
                MoxTabs::ChangeToHint::DontChangeTo);
            break;
        // An unknown mode returns before raiseWindow, so the window is left as it was.
        default:
            return;
        }
        raiseWindow(guard);
    });
}

void MoxGo::openNavLocAsIfFromNotification(const MoxNavLoc& loc)
{
    if (quitting())
        return;
    MoxChatWindow* w = MoxGo::mostViableWindow();
    // The most viable window wins if it has the tab. Otherwise the first window in list order that
    // has it is taken: with A active but the tab only in B, B is used.
    if (!w || !w->mainTabs()->hasAnyTabWithNavLoc(loc)) {
        MoxChatWindow* holder = nullptr;
        for (MoxChatWindow* c : MoxChatWindow::chatWindows()) {
            if (c->mainTabs()->hasAnyTabWithNavLoc(loc)) {
                holder = c;
                break;
            }
        }
        w = holder ? holder : viableOrNew();
    }
    QPointer<MoxChatWindow> guard(w);
    QTimer::singleShot(0, w, [guard, loc] {
        if (!guard)
            return;
        guard->mainTabs()->openNavLoc(loc, MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::Substitute,
            MoxTabs::ChangeToHint::ChangeTo);
        raiseWindow(guard);
    });
}

void MoxGo::activateAnyChatWindow()
{
    if (quitting())
        return;
    raiseWindow(viableOrNew());
}

MoxNavLoc MoxGo::navLocOf(QWidget* widget)
{
    if (!widget)
        return MoxNavLoc();
    auto* w = qobject_cast<MoxChatWindow*>(widget->window());
    // A widget outside a chat window yields an empty location, as a null widget does.
    return w ? w->mainTabs()->currentNavLoc() : MoxNavLoc();
}

void MoxGo::installToolkitHooks()
{
    // Passing the clicked widget as origin opens the accounts tab in its own window when that is a
    // chat window.
    MoxConnStatusLabel::setProblemClickHandler(
        [](QWidget* from) { openNavLoc(MoxNavLoc::accounts(), OpenMode::ExistingOrNewTab, from); });
}

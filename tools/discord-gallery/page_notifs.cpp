// The notifications tab with its tool bar: an update with Dismiss and
// "Open Website", a dismissable multi-line notification, and one without
// buttons. The caret is on the first, its second button chosen, and the
// pointer holds the second's Dismiss.

#include "GalleryPages.h"

#include "shell/MoxNotifsView.h"
#include "shell/MoxTextNotif.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

namespace page_notifs {

// Sets up three notifications and a view over them, then drives the view with synthetic input to
// reach a state that normally needs a user. Everything hangs off the page, which owns the
// notifications, the tool bar and the view. The input waits for a timer, because it needs a view
// that is laid out and painted. Keys come first, then a forced paint, then the mouse events aimed
// at a rectangle read from the view.
QWidget* notifsPage(DisTestEnv*)
{
    // The manager is set up before the first notification, and one that another page made is kept.
    if (!MoxNotif::g_moxNotifManager)
        MoxNotif::createGlobalData();
    auto* page = new QWidget;
    auto* update = new MoxTextNotif(page);
    update->setText(QStringLiteral("Moxtrel 0.9 is available."));
    update->setActions({MoxNotifAction(MoxGuiIcons::qiconOfShape(191), QStringLiteral("Open Website"))});
    update->setEnabled(true);
    auto* friends = new MoxTextNotif(page);
    friends->setMultiline(true);
    friends->setText(QStringLiteral("alice and bob sent you friend requests. Open the friends page to answer them."));
    friends->setEnabled(true);
    auto* plain = new MoxTextNotif(page);
    plain->setText(QStringLiteral("All accounts are connected."));
    plain->setDismissable(false);
    plain->setEnabled(true);

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(page);
    auto* view = new MoxNotifsView(page);
    view->tabAddToolBarItems(bar);
    layout->addWidget(bar);
    layout->addWidget(view, 1);
    // With the view as context, the timer's call is dropped if the view is destroyed first.
    QTimer::singleShot(100, view, [view, friends] {
        for (int key : {Qt::Key_J, Qt::Key_L}) {
            QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(view, &e);
        }
        // Unlike update(), repaint() paints at once, so the rectangles read next belong to a view
        // that has already handled both keys.
        view->scrollArea()->viewport()->repaint();
        for (const MoxNotifsViewImpl::VisRectTuple& t : view->visibleTuples()) {
            if (t.pair.item != friends->item())
                continue;
            QWidget* vp = view->scrollArea()->viewport();
            const QPoint at = t.dismissRect.center();
            // The move carries no buttons, as a real pointer would arrive before pressing.
            QMouseEvent move(QEvent::MouseMove, at, vp->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(vp, &move);
            // No release follows, which is what keeps the button drawn as held down.
            QMouseEvent press(QEvent::MouseButtonPress, at, vp->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                Qt::NoModifier);
            QApplication::sendEvent(vp, &press);
        }
    });
    return page;
}

const GalleryPage registered(QStringLiteral("notifications"), notifsPage);

} // namespace page_notifs

/*
 * Tracks one shared overlay window and moves it between owners. A request from the present owner
 * reuses the window; a request from another retires it and builds a new one. The text function
 * adds a label only to a new window, then updates text, size and position in that order.
 * initGlobalData must run before a window is taken.
 */
#include "toolkit/MoxGlobalTooltipWindow.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace {
QPointer<MoxOverlayWindow>* g_tooltipOverlayWindow = nullptr;
}

void MoxGlobalTooltipWindow::initGlobalData()
{
    if (!g_tooltipOverlayWindow)
        g_tooltipOverlayWindow = new QPointer<MoxOverlayWindow>();
}

void MoxGlobalTooltipWindow::deinitGlobalData()
{
    delete g_tooltipOverlayWindow;
    g_tooltipOverlayWindow = nullptr;
}

MoxOverlayWindow* MoxGlobalTooltipWindow::current()
{
    return g_tooltipOverlayWindow ? g_tooltipOverlayWindow->data() : nullptr;
}

bool Mox::takeGlobalTooltipWindow(QPointer<MoxOverlayWindow>* holder, QObject* owner)
{
    Q_ASSERT(g_tooltipOverlayWindow);
    if (MoxOverlayWindow* w = g_tooltipOverlayWindow->data()) {
        if (w->pseudoParent() == owner) {
            // An owner that passes a fresh holder still gets the window.
            if (holder->isNull())
                *holder = w;
            return false;
        }
        // Detached first, then deleted from the event loop, so the old window survives if its own
        // code is still running. Until then the previous owner's holder is not yet null.
        w->setPseudoParent(nullptr);
        w->deleteLater();
    }
    auto* w = new MoxOverlayWindow(owner);
    *g_tooltipOverlayWindow = w;
    *holder = w;
    return true;
}

void Mox::takeAndSetTextTooltipWindow(QPointer<MoxOverlayWindow>* holder, QObject* owner, const QString& text,
    const QPoint& globalPos)
{
    const bool created = takeGlobalTooltipWindow(holder, owner);
    MoxOverlayWindow* w = holder->data();
    if (!w)
        return;
    QLabel* label = nullptr;
    if (created) {
        auto* layout = new QVBoxLayout(w);
        layout->setContentsMargins(0, 0, 0, 0);
        label = new QLabel(w);
        label->setTextFormat(Qt::PlainText);
        label->setContentsMargins(7, 5, 7, 5);
        QPalette pal = label->palette();
        // The plate follows the theme: a light window colour gives a translucent white, a dark one
        // a near-black, both about 75 percent opaque (190 of 255).
        const bool light = pal.color(QPalette::Window).lightness() > 127;
        pal.setColor(QPalette::Window, light ? QColor(255, 255, 255, 190) : QColor(20, 20, 20, 190));
        label->setPalette(pal);
        label->setAutoFillBackground(true);
        layout->addWidget(label);
        w->show();
        w->raise();
    } else {
        // No name is asked for, so this finds a label child whatever it is called. If there is
        // none, only the position is updated.
        label = w->findChild<QLabel*>(QString());
    }
    if (label && label->text() != text) {
        label->setText(text);
        w->adjustSize();
    }
    // Read after adjustSize, because the position depends on the new size: a 100 by 30 plate for
    // (500, 400) goes to (450, 370).
    const QRect g = w->geometry();
    const QPoint target(globalPos.x() - g.width() / 2, globalPos.y() - g.height());
    if (w->pos() != target)
        w->move(target);
}

/*
 * Keeps a borderless window at the top corner of a target widget by polling: on each timer tick
 * the wanted rectangle is computed from the target's screen position and applied if it differs
 * from the current geometry. The timer's state is worked out again whenever the target changes or
 * the window is shown or hidden. Owners can drive it through the static helpers: one picks out the
 * events worth a re-check, one decides whether an overlay may appear, and one creates or retires a
 * panel held in the owner's QPointer.
 */
#include "slack/ui/SkAlignedOverlay.h"

#include "toolkit/MoxSpinner.h"

#include <QtCore/QEvent>
#include <QtCore/QTimerEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

namespace {
constexpr int AlignIntervalMs = 15;
constexpr int Inset = 5;
} // namespace

void SkAlignedOverlayImpl::updateTimerActive(SkAlignedOverlay* o)
{
    if (o->m_target && o->isVisible()) {
        // Starting a running timer again would restart its interval, so repeated calls leave it
        // alone.
        if (!o->m_timer.isActive())
            o->m_timer.start(AlignIntervalMs, o);
    } else {
        o->m_timer.stop();
    }
}

SkAlignedOverlay::SkAlignedOverlay(QWidget* parent)
    : QWidget(parent,
        Qt::ToolTip | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowTransparentForInput
            | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
}

SkAlignedOverlay::~SkAlignedOverlay() = default;

void SkAlignedOverlay::setTarget(QWidget* target)
{
    if (target == m_target.data())
        return;
    m_target = target;
    SkAlignedOverlayImpl::updateTimerActive(this);
}

void SkAlignedOverlay::alignToTarget()
{
    // The QPointer turns null when the target is destroyed; the next tick then ends the polling.
    if (!m_target) {
        m_timer.stop();
        return;
    }
    const QRect area =
        QRect(m_target->mapToGlobal(QPoint(0, 0)), m_target->size()).adjusted(Inset, Inset, -Inset, -Inset);
    // In a right-to-left target AlignRight is mirrored to the left corner. For a left-to-right
    // target at (100, 100) sized 400x300 and a 120x30 hint, the area starts at (105, 105) and is
    // 390 wide, so the overlay goes to (375, 105).
    const QRect r = QStyle::alignedRect(m_target->layoutDirection(), Qt::AlignRight | Qt::AlignTop, sizeHint(), area);
    if (r != geometry())
        setGeometry(r);
}

void SkAlignedOverlay::alignShowAndRaise()
{
    // Placed before it is shown, so it does not first appear at its old position.
    alignToTarget();
    show();
    raise();
}

bool SkAlignedOverlay::widgetHasViableStateForShowingOverlay(QWidget* w)
{
    if (!w || !w->isVisible())
        return false;
    QWidget* window = w->window();
    if (!window || (window->windowState() & Qt::WindowMinimized))
        return false;
    const Qt::ApplicationState state = QGuiApplication::applicationState();
    if (state == Qt::ApplicationHidden || state == Qt::ApplicationInactive)
        return false;
    return QApplication::activeWindow() == window;
}

bool SkAlignedOverlay::eventChangesViability(const QEvent* e)
{
    switch (e->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        return true;
    default:
        return false;
    }
}

void SkAlignedOverlay::showOrHideBusyPanel(QPointer<SkAlignedOverlay>& overlay, bool show, QWidget* parent,
    QWidget* target, const QString& text)
{
    if (!show) {
        // Showing the panel can change which window is active, and that
        // lands here while the panel is still inside show(): it goes later.
        if (SkAlignedOverlay* gone = overlay.data()) {
            // The owner's pointer is cleared before hide(), so a nested call made while hiding
            // finds no panel to retire.
            overlay = nullptr;
            gone->hide();
            gone->deleteLater();
        }
        return;
    }
    // A panel that already exists keeps the text and target it was made with.
    if (overlay)
        return;
    overlay = new SkAlignedOverlay(parent);
    overlay->setTarget(target);
    auto* outer = new QVBoxLayout(overlay);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(overlay);
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    outer->addWidget(frame);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(6, 3, 6, 3);
    row->addWidget(new QLabel(text, frame), 1);
    auto* spinner = new MoxSpinner(frame);
    spinner->setFrameDrawn(false);
    spinner->setActive(true);
    row->addWidget(spinner);
    overlay->alignShowAndRaise();
}

bool SkAlignedOverlay::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::Show:
    case QEvent::Hide: {
        // The visible flag is already up to date when either event arrives, so the timer helper
        // reads the new state.
        const bool r = QWidget::event(e);
        SkAlignedOverlayImpl::updateTimerActive(this);
        return r;
    }
    case QEvent::Timer:
        if (static_cast<QTimerEvent*>(e)->timerId() == m_timer.timerId()) {
            alignToTarget();
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

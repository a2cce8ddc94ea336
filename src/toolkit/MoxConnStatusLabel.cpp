/*
 * Turns the global connection status and problem flag into text, an icon and a background. Both
 * event slots lead to updateDisplay, which compares the global state with what was last taken
 * over, rewrites the labels and changes the look when the problem flag flips. The stored flag also
 * decides what mousePressEvent and paintEvent do, so click and background agree with the text. The
 * hide timer blanks the labels but leaves the stored status alone, so the same status reported
 * again does not bring the text back.
 */
#include "toolkit/MoxConnStatusLabel.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QTimerEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

namespace MoxConnStatusLabelImpl {
MoxConnStatusLabel::ProblemClickHandler g_problemClickHandler = nullptr;

struct Priv {
    QBasicTimer hideTimer;
    QLabel* text = nullptr;
    QLabel* icon = nullptr;
    QHBoxLayout* layout = nullptr;
    MoxGenericConnStatus shownStatus = MoxGenericConnStatus::None;
    bool problemShown = false;
};
}

MoxConnStatusLabel::MoxConnStatusLabel(QWidget* parent) : QWidget(parent), d(new MoxConnStatusLabelImpl::Priv)
{
    d->text = new QLabel(this);
    d->icon = new QLabel(this);
    d->layout = new QHBoxLayout(this);
    d->layout->setContentsMargins(0, 0, 0, 0);
    d->layout->setSpacing(0);
    d->layout->addSpacing(4);
    d->layout->addWidget(d->text);
    d->layout->addSpacing(4);
    d->layout->addWidget(d->icon);
    // The connections are made only here, so the global events object has to exist before the
    // label is built.
    if (g_globalEvents) {
        connect(g_globalEvents, &MoxGlobalEvents::connStatusChanged, this, &MoxConnStatusLabel::connStatusChanged);
        connect(g_globalEvents, &MoxGlobalEvents::anyAccountConnectionProblemChanged, this,
            &MoxConnStatusLabel::anyProblemChanged);
        // A problem that already exists shows at once; an ordinary status waits for its next
        // signal.
        if (g_globalEvents->anyAccountConnectionProblem())
            updateDisplay();
    }
}

MoxConnStatusLabel::~MoxConnStatusLabel() = default;

void MoxConnStatusLabel::connStatusChanged(MoxGenericConnStatus)
{
    updateDisplay();
}

void MoxConnStatusLabel::anyProblemChanged()
{
    updateDisplay();
}

MoxGenericConnStatus MoxConnStatusLabel::displayedStatus() const
{
    return d->shownStatus;
}

int MoxConnStatusLabel::hideTimerId() const
{
    return d->hideTimer.isActive() ? d->hideTimer.timerId() : 0;
}

void MoxConnStatusLabel::updateDisplay()
{
    if (!g_globalEvents)
        return;
    const MoxGenericConnStatus status = g_globalEvents->lastConnStatus();
    const bool problem = g_globalEvents->anyAccountConnectionProblem();
    // While the failure shows, status changes are not taken over.
    if (problem == d->problemShown && (status == d->shownStatus || problem))
        return;
    // Reached when the flag flips, or when the status changes with no problem showing. Connected
    // to Connecting gets here; the same change during a failure returned above. When the failure
    // ends, the flag flips and the latest status is shown, whatever happened in between.
    const bool problemChanged = problem != d->problemShown;
    d->shownStatus = status;
    d->problemShown = problem;
    // A timer still running for the previous status would otherwise blank a failure message that
    // is meant to stay.
    d->hideTimer.stop();

    QString text;
    Orvo::Type shape = 0;
    if (problem) {
        text = tr("Connection Failure");
        shape = 42;
    } else {
        switch (status) {
        case MoxGenericConnStatus::Disconnected:
            text = tr("Disconnected");
            shape = 155;
            break;
        case MoxGenericConnStatus::Connecting:
            text = tr("Connecting\u2026");
            shape = 204;
            break;
        case MoxGenericConnStatus::Connected:
            text = tr("Connected");
            shape = 242;
            break;
        case MoxGenericConnStatus::Reconnecting:
            text = tr("Reconnecting\u2026");
            shape = 204;
            break;
        case MoxGenericConnStatus::Disconnecting:
            text = tr("Disconnecting\u2026");
            shape = 204;
            break;
        default:
            break;
        }
    }
    // A status without a case above, such as None, has neither text nor shape and empties both
    // labels.
    if (text.isEmpty())
        d->text->clear();
    else
        d->text->setText(text);
    // Shape 0 means no icon, as shape numbers start at 1. Selected mode draws the icon in the
    // highlighted-text colour, which suits the highlight background of a failure.
    if (shape)
        d->icon->setPixmap(MoxGuiIcons::qiconOfShape(shape).pixmap(QSize(12, 12),
            problem ? QIcon::Selected : QIcon::Normal, QIcon::Off));
    else
        d->icon->clear();
    if (!problem)
        d->hideTimer.start(4000, this);

    if (problemChanged) {
        // The extra 4 pixels on the right keep the icon off the edge of the highlighted plate; the
        // spacing on the left is there in both states.
        QMargins m = d->layout->contentsMargins();
        if (problem) {
            setCursor(Qt::PointingHandCursor);
            d->text->setForegroundRole(QPalette::HighlightedText);
            m.setRight(4);
        } else {
            unsetCursor();
            d->text->setForegroundRole(QPalette::WindowText);
            m.setRight(0);
        }
        d->layout->setContentsMargins(m);
        update();
    }
}

void MoxConnStatusLabel::timerEvent(QTimerEvent* event)
{
    // The id must be compared while the timer is active, before stop() below resets it.
    if (event->timerId() != d->hideTimer.timerId() || !d->hideTimer.isActive())
        return;
    d->hideTimer.stop();
    d->text->clear();
    d->icon->clear();
}

void MoxConnStatusLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && d->problemShown && MoxConnStatusLabelImpl::g_problemClickHandler)
        MoxConnStatusLabelImpl::g_problemClickHandler(this);
}

void MoxConnStatusLabel::setProblemClickHandler(ProblemClickHandler handler)
{
    MoxConnStatusLabelImpl::g_problemClickHandler = handler;
}

void MoxConnStatusLabel::paintEvent(QPaintEvent*)
{
    if (!d->problemShown)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Highlight));
    // Leaves one pixel free above and below: in a widget 20 pixels high the plate runs from y = 1
    // to y = 19.
    p.drawRoundedRect(QRectF(0, 1, width(), height() - 2), 3.0, 3.0, Qt::AbsoluteSize);
}

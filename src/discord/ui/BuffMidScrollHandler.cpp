/*
 * Turns the cursor's vertical distance from a starting point into scroll steps. toggle() records
 * the origin, sets the override cursor and filters the whole application's events; each timer tick
 * emits scrollBy(), and end() undoes all of it, whether called by toggle(), a click, Escape, a
 * hidden or inactive window, or destruction.
 */
#include "discord/ui/BuffMidScrollHandler.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxClock.h"
#include "discord/ui/DisChanBuff.h"

#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>

#include <cmath>

BuffMidScrollHandler::BuffMidScrollHandler(DisChanBuff* buffer)
    : QObject(buffer), m_buffer(buffer), m_timer(new QTimer(this))
{
    m_timer->setInterval(TickMs);
    connect(m_timer, &QTimer::timeout, this, &BuffMidScrollHandler::tick);
}

BuffMidScrollHandler::~BuffMidScrollHandler()
{
    // The buffer is the parent and may already be in its own destructor, so end() must not touch
    // m_buffer.
    end();
}

void BuffMidScrollHandler::toggle()
{
    if (m_active) {
        end();
        return;
    }
    if (!m_buffer->window())
        return;
    m_active = true;
    m_moved = false;
    QApplication::setOverrideCursor(Qt::SizeVerCursor);
    qApp->installEventFilter(this);
    m_origin = QCursor::pos();
    m_carry = 0;
    m_lastTickMs = MoxClock::monotonicMs();
    m_timer->start();
}

void BuffMidScrollHandler::end()
{
    if (!m_active)
        return;
    m_active = false;
    m_moved = false;
    QApplication::restoreOverrideCursor();
    m_timer->stop();
    if (qApp)
        qApp->removeEventFilter(this);
}

void BuffMidScrollHandler::tick()
{
    if (!m_active)
        return;
    QWidget* window = m_buffer->window();
    if (!m_buffer->isVisible() || !window || !window->isActiveWindow()) {
        end();
        return;
    }
    const int dy = QCursor::pos().y() - m_origin.y();
    const qint64 now = MoxClock::monotonicMs();
    const double elapsedUs = double(now - m_lastTickMs) * 1000.0;
    // Updated before the dead zone test, so time spent resting there does not turn into a jump
    // later.
    m_lastTickMs = now;
    if (std::abs(dy) < DeadZonePx)
        return;
    m_moved = true;
    const double speed = g_preferences ? g_preferences->mouse_middle_click_scroll_speed : 1.0;
    const double amount = double(dy > 0 ? dy - DeadZonePx : dy + DeadZonePx) * elapsedUs * -0.00001 * speed + m_carry;
    // Keeps the fraction for the next tick. At speed 1 and dy = 13, a 10 ms tick gives 3 * 10000 *
    // -0.00001 = -0.3; the fourth reaches -1.2, emits -1 and carries -0.2.
    m_carry = std::fmod(amount, 1.0);
    const int whole = int(std::trunc(amount));
    if (whole != 0)
        emit scrollBy(whole);
}

bool BuffMidScrollHandler::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_active)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        end();
        return true;
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        // Releasing after a drag ends the mode, while releasing on the spot leaves it on until the
        // next click. Sideways movement is tested here because tick() follows only the vertical.
        if (me->button() == Qt::MiddleButton
            && (m_moved || std::abs(qRound(me->screenPos().x()) - m_origin.x()) >= DeadZonePx))
            end();
        return false;
    }
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            end();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

/*
 * Asks the X server every four seconds, from a timer, how long the user has been idle and emits
 * the answer as a signal. A poll that fails emits nothing, and the next one starts afresh.
 */
#include "core/gui/MoxIdleDetection.h"

#include <QtCore/QTimerEvent>
#include <X11/extensions/scrnsaver.h>
#include <X11/Xlib.h>

MoxIdleDetection* g_idleDetection = nullptr;

MoxIdleDetection::MoxIdleDetection(QObject* parent) : QObject(parent)
{
    m_timerId = startTimer(4000, Qt::CoarseTimer);
}

MoxIdleDetection::~MoxIdleDetection()
{
    if (m_timerId)
        killTimer(m_timerId);
    m_timerId = 0;
}

void MoxIdleDetection::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timerId && m_timerId)
        detectionTimeout();
}

void MoxIdleDetection::detectionTimeout()
{
    // A fresh connection each time: nothing to keep alive or to lose.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) {
        XCloseDisplay(display);
        return;
    }
    if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), info)) {
        XFree(info);
        XCloseDisplay(display);
        return;
    }
    // Copied out because info is freed before the value is used.
    const unsigned long idle = info->idle;
    XFree(info);
    XCloseDisplay(display);
    // The signal carries an int, so longer times, past about 24.8 days in milliseconds, are
    // dropped rather than wrapped to negative.
    if (idle <= 2147483647UL)
        Q_EMIT idleTimeUpdated(int(idle));
}

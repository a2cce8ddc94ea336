#pragma once

// Timers in tests are fired, never waited for: find the timer, read its
// interval if it matters, and run its handler now.

#include <functional>
#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QBasicTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QLatin1String>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QTimerEvent>

// The QTimer an object (or one of its children) named with setObjectName.
inline QTimer* findTimer(QObject* owner, const char* objectName)
{
    return owner->findChild<QTimer*>(QLatin1String(objectName));
}

// Runs the timer's handler now instead of waiting for it. A single-shot
// timer stops first, as it has when it times out for real.
inline void fire(QTimer* t)
{
    if (t->isSingleShot())
        t->stop();
    QMetaObject::invokeMethod(t, "timeout");
}

// Runs a QBasicTimer's (or startTimer's) handler now: the owner gets the
// timer event with that id. False when no timer runs (id 0).
inline bool fire(QObject* owner, int timerId)
{
    if (timerId <= 0)
        return false;
    QTimerEvent e(timerId);
    QCoreApplication::sendEvent(owner, &e);
    return true;
}

// The interval in ms of a QBasicTimer's (or startTimer's) running timer on
// its owner; -1 when none runs under that id.
inline int timerInterval(QObject* owner, int timerId)
{
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(owner->thread());
    if (!dispatcher || timerId <= 0)
        return -1;
    for (const QAbstractEventDispatcher::TimerInfo& t : dispatcher->registeredTimers(owner)) {
        if (t.timerId == timerId)
            return t.interval;
    }
    return -1;
}

// Holds back the expiries of one of an owner's basic timers, so that only
// the test runs its handler (fire()); the timer itself keeps running. For
// short real timers whose expiry would otherwise race the test's checks.
// `currentId` names a timer kept behind a wrapper: its running id, 0 when idle.
class TimerHold : public QObject {
public:
    TimerHold(QObject* owner, const QBasicTimer* timer)
        : TimerHold(owner, [timer] { return timer->isActive() ? timer->timerId() : 0; })
    {
    }
    TimerHold(QObject* owner, std::function<int()> currentId) : m_owner(owner), m_id(std::move(currentId))
    {
        owner->installEventFilter(this);
    }
    ~TimerHold() override { release(); }

    // Lets the timer's expiries through again.
    void release()
    {
        if (m_owner)
            m_owner->removeEventFilter(this);
        m_owner = nullptr;
    }

    bool fire()
    {
        m_pass = true;
        const bool fired = m_owner && ::fire(m_owner, m_id());
        m_pass = false;
        return fired;
    }

    bool eventFilter(QObject*, QEvent* e) override
    {
        if (m_pass || e->type() != QEvent::Timer)
            return false;
        const int id = m_id();
        return id != 0 && static_cast<QTimerEvent*>(e)->timerId() == id;
    }

private:
    QPointer<QObject> m_owner; // may go before the hold
    std::function<int()> m_id;
    bool m_pass = false;
};

// Holds back the real expiries of every QTimer named `objectName` on the
// main thread, made before the hold or while it lasts, so that only fire()
// runs them; the timers keep running. For short real timers a product makes
// as it goes.
class NamedTimerHold : public QObject {
public:
    explicit NamedTimerHold(const char* objectName) : m_name(QString::fromLatin1(objectName))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject* o, QEvent* e) override
    {
        return e->type() == QEvent::Timer && qobject_cast<QTimer*>(o) && o->objectName() == m_name;
    }

private:
    QString m_name;
};

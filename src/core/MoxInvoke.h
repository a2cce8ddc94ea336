#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <type_traits>
#include <utility>

namespace Utils {

// Runs `function` on the thread of `target`, after earlier posted events, and
// only while the target still exists. The captures are destroyed either way.
template <typename F>
void invokeOnThread(QObject* target, F&& function)
{
    using Fn = std::decay_t<F>;
    class FnInvokeEvent final : public QEvent {
    public:
        FnInvokeEvent(QObject* t, Fn&& fn) : QEvent(QEvent::None), m_target(t), m_fn(std::move(fn)) {}
        FnInvokeEvent(QObject* t, const Fn& fn) : QEvent(QEvent::None), m_target(t), m_fn(fn) {}
        ~FnInvokeEvent() override
        {
            if (m_target)
                m_fn();
        }

    private:
        QPointer<QObject> m_target;
        Fn m_fn;
    };
    if (!target) {
        Fn discard(std::forward<F>(function));
        (void)discard;
        return;
    }
    QCoreApplication::postEvent(target, new FnInvokeEvent(target, std::forward<F>(function)), Qt::NormalEventPriority);
}

}

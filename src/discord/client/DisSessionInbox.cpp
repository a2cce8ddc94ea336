#include "discord/client/DisSessionInbox.h"

#include "core/MoxInvoke.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QMutexLocker>

namespace {
const QEvent::Type SliceEvent = QEvent::Type(QEvent::registerEventType());
}

DisSessionInbox::DisSessionInbox(QObject* parent) : QObject(parent)
{
}

DisSessionInbox::~DisSessionInbox()
{
    for (Item& item : m_items)
        Utils::invokeOnThread(item.target.data(), std::move(item.fn));
}

void DisSessionInbox::post(QObject* target, std::function<void()> fn)
{
    QMutexLocker lock(&m_mutex);
    m_items.push_back(Item{QPointer<QObject>(target), std::move(fn)});
    if (!m_slicePosted)
        postSliceLocked();
}

void DisSessionInbox::postSliceLocked()
{
    m_slicePosted = true;
    QCoreApplication::postEvent(this, new QEvent(SliceEvent), Qt::NormalEventPriority);
}

bool DisSessionInbox::event(QEvent* e)
{
    if (e->type() != SliceEvent)
        return QObject::event(e);
    runSlice();
    return true;
}

// A slice already posted while one runs waits for the next turn. One is
// posted before each item runs while more wait, so an item that runs a nested
// event loop does not hold the rest back.
void DisSessionInbox::runSlice()
{
    QPointer<DisSessionInbox> self(this);
    {
        QMutexLocker lock(&m_mutex);
        m_slicePosted = false;
    }
    for (int n = 0; n < ItemsPerTurn; ++n) {
        Item item;
        {
            QMutexLocker lock(&m_mutex);
            if (m_items.empty())
                return;
            item = std::move(m_items.front());
            m_items.pop_front();
            if (!m_items.empty() && !m_slicePosted)
                postSliceLocked();
        }
        if (item.target)
            item.fn();
        if (!self)
            return;
    }
}

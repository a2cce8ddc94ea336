#pragma once

// What the gateway worker hands to the GUI thread, in the order it was
// handed, a bounded number of items per turn of the GUI's event loop: a
// burst of events stored faster than the GUI takes them reaches the views
// over several turns, and the window answers in between.

#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <deque>
#include <functional>

class DisSessionInbox : public QObject {
public:
    // Enough for a turn to cost what its items cost, rather than what posting
    // an event per item would.
    static constexpr int ItemsPerTurn = 256;

    explicit DisSessionInbox(QObject* parent = nullptr);
    // Items still queued go on to their targets as plain posted calls, but
    // only to targets that still exist: none aimed at the session, whose
    // destruction ends its inbox, runs.
    ~DisSessionInbox() override;

    // Any thread: runs `fn` on this object's thread after every item posted
    // before it, and only while `target` still exists.
    void post(QObject* target, std::function<void()> fn);

protected:
    bool event(QEvent* e) override;

private:
    struct Item {
        QPointer<QObject> target;
        std::function<void()> fn;
    };
    void runSlice();
    void postSliceLocked();

    QMutex m_mutex;
    std::deque<Item> m_items;
    bool m_slicePosted = false;
};

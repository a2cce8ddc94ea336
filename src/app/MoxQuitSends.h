#pragma once

// A quit waits for the user's messages still on their way, on both services:
// Discord's channel lines drain in order and Slack's texts wait for their
// answers, for a few seconds at most, with a note in every chat window and
// a way to quit now. Then each Discord line drains in order without waiting
// for answers, and the quit goes on once every send it wrote is answered,
// or a few seconds later; every copy not known to be posted is named in the
// event log.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVector>

class QTimer;
class QWidget;

class MoxQuitSends : public QObject {
    Q_OBJECT
public:
    // How long the lines may drain in order, and how long the sends made at
    // once then have to be written.
    static constexpr int DrainMs = 5000;
    static constexpr int WriteMs = 3000;

    // Whether a quit has anything to wait for.
    static bool anyUnderway();
    // Every copy not known to be posted, on both services, is named in the
    // event log (once); before the services close.
    static void nameWhatIsLeft();

    explicit MoxQuitSends(QObject* parent);
    ~MoxQuitSends() override;

    void start();
    // The user's "Quit Now": everything still waiting leaves, in order.
    void sendAllNow();

signals:
    // The quit may go on.
    void done();

private:
    void progressed();
    void finish();
    void showNotes(int count);

    void startBound(int ms);

    // The drain's bound, then the write bound (monotonic ms): a wake-up
    // before it waits again.
    QTimer* m_bound = nullptr;
    qint64 m_boundAtMs = 0;
    bool m_allSent = false;
    bool m_finished = false;
    QVector<QPointer<QWidget>> m_notes;
};

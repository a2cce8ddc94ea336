#pragma once

// A quit waits for the user's Discord messages still on their way: their
// channels' lines drain in order for a few seconds at most, with a note in
// every chat window and a way to quit now. Then each line drains in order
// without waiting for answers, and the quit goes on once every request is
// written, or a few seconds later, naming in the event log what could not
// be written.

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

    QTimer* m_bound = nullptr;
    bool m_allSent = false;
    bool m_finished = false;
    QVector<QPointer<QWidget>> m_notes;
};

#pragma once

#include <QtCore/QObject>

// Polls the X screen saver for the time since the last user input. Without a
// display or the extension it reports nothing.
class MoxIdleDetection final : public QObject {
    Q_OBJECT
public:
    explicit MoxIdleDetection(QObject* parent);
    ~MoxIdleDetection() override;

    void detectionTimeout();

Q_SIGNALS:
    void idleTimeUpdated(int msecsIdle);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    int m_timerId = 0;
};

extern MoxIdleDetection* g_idleDetection;

#pragma once

#include <QtCore/QObject>
#include <QtCore/QPoint>

class DisChanBuff;
class QTimer;

// Middle-click auto-scrolling of a message log: while on, the distance of
// the cursor above or below where the mode started scrolls the log, faster
// the further away, on a 10 ms tick.
class BuffMidScrollHandler : public QObject {
    Q_OBJECT
public:
    // The cursor may stray this far from the origin without scrolling.
    static constexpr int DeadZonePx = 10;
    static constexpr int TickMs = 10;

    explicit BuffMidScrollHandler(DisChanBuff* buffer);
    ~BuffMidScrollHandler() override;

    bool isActive() const { return m_active; }
    bool hasMoved() const { return m_moved; }
    QPoint origin() const { return m_origin; }
    double carry() const { return m_carry; }

    // On when off, off when on.
    void toggle();
    // One step of the scroll; run by the tick timer.
    void tick();
    // Restores the cursor and stops listening; nothing when already off.
    void end();

    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // Whole pixels to scroll, positive towards older messages.
    void scrollBy(int delta);

private:
    DisChanBuff* m_buffer;
    QTimer* m_timer;
    qint64 m_lastTickMs = 0;
    QPoint m_origin;
    double m_carry = 0;
    bool m_active = false;
    bool m_moved = false;
};

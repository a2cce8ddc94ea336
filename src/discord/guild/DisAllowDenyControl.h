#pragma once

// A three-part toggle for one permission flag: deny, neutral, allow.

#include <QtWidgets/QWidget>

#include <memory>

class DisAllowDenyControl : public QWidget {
    Q_OBJECT
public:
    enum State : int { Deny = 0, Neutral = 1, Allow = 2 };
    Q_ENUM(State)

    explicit DisAllowDenyControl(QWidget* parent);
    ~DisAllowDenyControl() override;

    State state() const;
    // Never emits stateEdited.
    void setState(State state);

    // The x range [first, last] of one part at a given width; the pixels
    // left over by the division lie between deny and neutral.
    static QPair<int, int> partSpan(State part, int width);
    // The part at x, or -1 for the gap and outside.
    static int partAt(int x, int width);

    QSize sizeHint() const override;

Q_SIGNALS:
    // Only when the user picks a part other than the current one.
    void stateEdited(const DisAllowDenyControl::State& state);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Priv;
    std::unique_ptr<Priv> d;
};

#pragma once

#include <QtCore/QScopedPointer>
#include <QtWidgets/QWidget>

namespace MoxSpinnerImpl {
struct Priv;
}

// A small busy indicator: four squares in a two-by-two grid; the head moves one
// cell clockwise every 75 ms with a fading tail.
class MoxSpinner : public QWidget {
    Q_OBJECT
public:
    explicit MoxSpinner(QWidget* parent);
    ~MoxSpinner() override;

    bool isActive() const;
    void setActive(bool active);
    bool isFrameDrawn() const;
    void setFrameDrawn(bool drawn);

    QSize sizeHint() const override;

protected:
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QScopedPointer<MoxSpinnerImpl::Priv> d;
};

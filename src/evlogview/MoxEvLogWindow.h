#pragma once

#include <QtWidgets/QMainWindow>

namespace MoxEvLogWindowImpl {
class Priv;
}

// Tails an event-log file (by default the running program's own) with
// severity and category filters.
class MoxEvLogWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MoxEvLogWindow(QWidget* parent);
    ~MoxEvLogWindow() override;

    QSize sizeHint() const override;

private:
    MoxEvLogWindowImpl::Priv* d;
};

#pragma once

#include "core/MoxGlobalEvents.h"

#include <QtCore/QScopedPointer>
#include <QtWidgets/QWidget>

namespace MoxConnStatusLabelImpl {
struct Priv;
}

// The status-bar widget for the aggregate connection state: a normal status
// shows for four seconds after each change; a connection problem shows a
// highlighted "Connection Failure" that stays and opens the accounts view
// when clicked.
class MoxConnStatusLabel : public QWidget {
    Q_OBJECT
public:
    explicit MoxConnStatusLabel(QWidget* parent);
    ~MoxConnStatusLabel() override;

    void connStatusChanged(MoxGenericConnStatus status);
    void anyProblemChanged();
    MoxGenericConnStatus displayedStatus() const;

    // For tests: the id of the running hide timer, or 0.
    int hideTimerId() const;

    // What a click on a shown problem does (the shell opens the accounts
    // view); installed at start-up, nothing without it.
    using ProblemClickHandler = void (*)(QWidget* from);
    static void setProblemClickHandler(ProblemClickHandler handler);

protected:
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateDisplay();
    QScopedPointer<MoxConnStatusLabelImpl::Priv> d;
};

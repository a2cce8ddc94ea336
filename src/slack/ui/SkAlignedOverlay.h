#pragma once

// A small borderless window kept over the top corner of another widget, its
// target, without taking focus or input: the "Fetching…" indicator of the
// Slack views. Being a separate window it follows its target itself, on a
// timer that runs only while it is shown. GUI thread only.

#include <QtCore/QBasicTimer>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class SkAlignedOverlay;

namespace SkAlignedOverlayImpl {
// Runs the align timer exactly while a target exists and the overlay is shown.
void updateTimerActive(SkAlignedOverlay* o);
}

class SkAlignedOverlay : public QWidget {
    Q_OBJECT
public:
    explicit SkAlignedOverlay(QWidget* parent = nullptr);
    ~SkAlignedOverlay() override;

    QWidget* target() const { return m_target.data(); }
    void setTarget(QWidget* target);
    void alignToTarget();
    void alignShowAndRaise();
    // Whether `w` may show an overlay now: visible, in a window that is not
    // minimised and is the active one, while the application is active.
    static bool widgetHasViableStateForShowingOverlay(QWidget* w);
    // Whether the owner's event may change that answer: show, hide, window
    // activation or deactivation.
    static bool eventChangesViability(const QEvent* e);
    // Keeps `overlay` (a child of `parent`) over `target` exactly while
    // `show` holds: a raised panel with `text` and a running spinner, made
    // when it is missing; one not wanted is hidden and deleted later.
    static void showOrHideBusyPanel(QPointer<SkAlignedOverlay>& overlay, bool show, QWidget* parent, QWidget* target,
        const QString& text);

    // For tests: the align timer's id (0 when stopped).
    int alignTimerId() const { return m_timer.timerId(); }

protected:
    bool event(QEvent* e) override;

private:
    friend void SkAlignedOverlayImpl::updateTimerActive(SkAlignedOverlay* o);
    QBasicTimer m_timer;
    QPointer<QWidget> m_target;
};

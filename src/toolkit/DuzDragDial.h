#pragma once

#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QWidgetAction>

#include <functional>

class QWheelEvent;

// A strip that reports relative scroll movement from dragging or the wheel,
// instead of holding a position of its own.
class DuzDragDial : public QScrollBar {
    Q_OBJECT
public:
    explicit DuzDragDial(QWidget* parent = nullptr);

    double dragScale() const { return m_dragScale; }
    void setDragScale(double s) { m_dragScale = s; }
    double wheelScale() const { return m_wheelScale; }
    void setWheelScale(double s) { m_wheelScale = s; }
    bool isPressed() const { return m_pressed; }
    bool isHovered() const { return m_hovered; }
    double remainder() const { return m_remainder; }

    // Handles a wheel event that another widget received, by the same rules.
    void injectWheelEvent(QWheelEvent* e);
    void applyFloatMovement(double delta);
    void preferencesChanged();
    QSize sizeHint() const override;

signals:
    void movedReal(double delta);
    void movedInt(int delta);

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    double m_dragScale = 1.0;
    double m_wheelScale = 0.5;
    double m_remainder = 0;
    QPoint m_lastPos;
    bool m_invertDrag = false;
    bool m_invertWheel = false;
    bool m_pressed = false;
    bool m_hovered = false;
    bool m_highVisibility = false;
};

// The 40-pixel button under the drag dial; it only paints.
class DuzLockButton : public QPushButton {
    Q_OBJECT
public:
    explicit DuzLockButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    void preferencesChanged();
    void remakePalettes();
    bool palettesValid() const { return m_palettesValid; }
    const QPalette& enabledPalette() const { return m_enabledPalette; }
    const QPalette& disabledPalette() const { return m_disabledPalette; }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QPalette m_disabledPalette;
    QPalette m_enabledPalette;
    bool m_palettesValid = false;
    bool m_highVisibility = false;
};

namespace DuzDialPaint {
// The flat look shared by the dial and the lock button: a one-pixel separator
// column on the leading edge, the rest in the base colour.
void paintMinimal(QPainter* p, const QRect& r, const QPalette& pal, Qt::LayoutDirection dir);
}

namespace Util {

class LambdaWidgetAction : public QWidgetAction {
public:
    using Fn = std::function<QWidget*(QWidget*)>;
    LambdaWidgetAction(QObject* parent, Fn fn) : QWidgetAction(parent), m_fn(std::move(fn)) {}

protected:
    QWidget* createWidget(QWidget* parent) override { return m_fn ? m_fn(parent) : nullptr; }

private:
    Fn m_fn;
};

LambdaWidgetAction* wrappedWidgetActionFn(QObject* parent, std::function<QWidget*(QWidget*)> fn);

}

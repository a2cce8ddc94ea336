#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidgetAction>

class MoxToolButtonPriv;
class MoxToolBarButtonPriv;

// A tool button whose icon can be drawn smaller than the button.
class MoxToolButton : public QToolButton {
    Q_OBJECT
public:
    explicit MoxToolButton(QWidget* parent = nullptr);
    ~MoxToolButton() override;

    // Text beside the icon of a shape of the icon set (0: no icon), as the
    // buttons of forms and settings pages are.
    static MoxToolButton* withTextBesideIcon(QWidget* parent, const QString& text, qint32 shape);

    QSize iconPadding() const;
    void setIconPadding(const QSize& padding);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    MoxToolButtonPriv* d;
};

// The main tool bar's button: sized by the font, icon scaled to its height,
// raised under the mouse, with an optional alternate action for a middle
// click or Ctrl+click.
class MoxToolBarButton : public QToolButton {
    Q_OBJECT
public:
    explicit MoxToolBarButton(QWidget* parent = nullptr);
    ~MoxToolBarButton() override;

    double iconScale() const;
    void setIconScale(double scale);
    QAction* alternateAction() const;
    void setAlternateAction(QAction* action);
    QSize sizeHint() const override;
    // The style option the button paints with (for tests and subclasses).
    void paintOption(QStyleOptionToolButton* opt) const;

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    MoxToolBarButtonPriv* d;
};

// Wraps an ordinary action so every tool bar or menu it is added to gets a
// MoxToolBarButton for it.
class MoxToolBarWidgetAction : public QWidgetAction {
    Q_OBJECT
public:
    MoxToolBarWidgetAction(QAction* action, QObject* parent);

    void setIconScale(double scale) { m_iconScale = scale; }
    void setAlternateAction(QAction* action) { m_alternate = action; }
    void setMinDigitHack(int digits) { m_minDigits = digits; }
    bool showText() const { return m_showText; }
    void setShowText(bool show);

protected:
    QWidget* createWidget(QWidget* parent) override;

private:
    QPointer<QAction> m_action;
    QPointer<QAction> m_alternate;
    double m_iconScale = 1.0;
    qint32 m_minDigits = 0;
    bool m_showText = false;
};

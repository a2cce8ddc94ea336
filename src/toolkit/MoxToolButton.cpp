/*
 * Provides tool buttons that adjust the style option before the style draws them, and an action
 * that creates such buttons for tool bars and menus. The plain button derives its icon size from
 * its own size less a padding. The tool bar button derives its size from the font and its icon
 * from its height. The widget action copies its settings into a button when a container asks for
 * one, and later changes to the text setting also reach the buttons that exist.
 */
#include "toolkit/MoxToolButton.h"

#include "toolkit/MoxGuiIcons.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyleOptionToolButton>
#include <QtWidgets/QStylePainter>
#include <QtWidgets/QToolBar>

class MoxToolButtonPriv {
public:
    // The invalid default, like a size of 0 by 0, leaves the icon size to Qt.
    QSize iconPadding{-1, -1};
};

class MoxToolBarButtonPriv {
public:
    // Goes null by itself if the action is deleted, after which the click is handled as an
    // ordinary one.
    QPointer<QAction> alternate;
    double iconScale = 1.0;
    // Cached font height; a value below 1 means it must be measured again.
    qint32 lineHeight = -1;
};

MoxToolButton::MoxToolButton(QWidget* parent) : QToolButton(parent), d(new MoxToolButtonPriv)
{
}

MoxToolButton::~MoxToolButton()
{
    delete d;
}

MoxToolButton* MoxToolButton::withTextBesideIcon(QWidget* parent, const QString& text, qint32 shape)
{
    auto* button = new MoxToolButton(parent);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    if (shape)
        button->setIcon(MoxGuiIcons::qiconOfShape(shape));
    button->setText(text);
    return button;
}

QSize MoxToolButton::iconPadding() const
{
    return d->iconPadding;
}

void MoxToolButton::setIconPadding(const QSize& padding)
{
    if (padding == d->iconPadding)
        return;
    d->iconPadding = padding;
    updateGeometry();
}

void MoxToolButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    const QSize pad = d->iconPadding;
    // A 30 by 24 button with a padding of 6 by 6 offers the icon 24 by 18.
    if (pad.isValid() && !pad.isNull())
        opt.iconSize = opt.rect.size() - pad;
    p.drawComplexControl(QStyle::CC_ToolButton, opt);
}

MoxToolBarButton::MoxToolBarButton(QWidget* parent) : QToolButton(parent), d(new MoxToolBarButtonPriv)
{
}

MoxToolBarButton::~MoxToolBarButton()
{
    delete d;
}

double MoxToolBarButton::iconScale() const
{
    return d->iconScale;
}

void MoxToolBarButton::setIconScale(double scale)
{
    d->iconScale = scale;
    update();
}

QAction* MoxToolBarButton::alternateAction() const
{
    return d->alternate.data();
}

void MoxToolBarButton::setAlternateAction(QAction* action)
{
    d->alternate = action;
}

bool MoxToolBarButton::event(QEvent* e)
{
    // The cached height is dropped before the base handles the change, so a size hint asked for
    // meanwhile measures the new font.
    if (e->type() == QEvent::FontChange)
        d->lineHeight = -1;
    return QToolButton::event(e);
}

QSize MoxToolBarButton::sizeHint() const
{
    if (d->lineHeight < 1)
        d->lineHeight = QFontMetrics(font()).height();
    // Halving first makes the side even: a line height of 16 gives half 11 and side 22, and 17
    // gives 12 and 24.
    const int half = (d->lineHeight + 7) / 2;
    const int side = 2 * half;
    if (toolButtonStyle() == Qt::ToolButtonIconOnly)
        return QSize(side, side);
    if (toolButtonStyle() == Qt::ToolButtonTextBesideIcon && !qobject_cast<QMenu*>(parentWidget())) {
        QSize s = QToolButton::sizeHint();
        QStyleOptionToolButton opt;
        initStyleOption(&opt);
        if (!opt.icon.isNull()) {
            // Takes half a side off Qt's width when there is an icon and gives a third back for a
            // menu arrow: with side 22, minus 11 and plus 7. Buttons inside a menu keep Qt's own
            // hint.
            s.rwidth() -= half;
            if (opt.features & QStyleOptionToolButton::HasMenu)
                s.rwidth() += side / 3;
        }
        s.setHeight(side);
        return s;
    }
    return QToolButton::sizeHint();
}

void MoxToolBarButton::mousePressEvent(QMouseEvent* e)
{
    const bool alt = e->button() == Qt::MiddleButton
        || (e->button() == Qt::LeftButton && (e->modifiers() & Qt::ControlModifier));
    // The alternate runs on the press itself, and the base does not see the event, so the button
    // does not go down and its default action is not triggered.
    if (alt && d->alternate) {
        e->accept();
        d->alternate->activate(QAction::Trigger);
        return;
    }
    QToolButton::mousePressEvent(e);
}

void MoxToolBarButton::paintOption(QStyleOptionToolButton* opt) const
{
    initStyleOption(opt);
    const QStyle::State hoveredRaise = QStyle::State_Enabled | QStyle::State_AutoRaise | QStyle::State_MouseOver;
    // All three bits must be set, so disabled buttons and those without auto-raise keep their
    // state.
    if ((opt->state & hoveredRaise) == hoveredRaise) {
        opt->state &= ~QStyle::State_AutoRaise;
        opt->state |= QStyle::State_Raised;
    }
    if (toolButtonStyle() == Qt::ToolButtonIconOnly || toolButtonStyle() == Qt::ToolButtonTextBesideIcon) {
        // The scaled height is cut to a whole number before 2 is taken off: height 22 at scale 0.8
        // gives 17 - 2 = 15.
        const int e = int(opt->rect.height() * d->iconScale) - 2;
        opt->iconSize = QSize(e, e);
    }
}

void MoxToolBarButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    paintOption(&opt);
    p.drawComplexControl(QStyle::CC_ToolButton, opt);
}

MoxToolBarWidgetAction::MoxToolBarWidgetAction(QAction* action, QObject* parent)
    : QWidgetAction(parent), m_action(action)
{
}

void MoxToolBarWidgetAction::setShowText(bool show)
{
    if (show == m_showText)
        return;
    m_showText = show;
    for (QWidget* w : createdWidgets())
        if (auto* b = qobject_cast<MoxToolBarButton*>(w))
            b->setToolButtonStyle(show ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
}

// Icon scale, alternate action and digit count are read here, so setting them on the action later
// affects only buttons made afterwards.
QWidget* MoxToolBarWidgetAction::createWidget(QWidget* parent)
{
    auto* b = new MoxToolBarButton(parent);
    b->setDefaultAction(m_action.data());
    if (m_alternate)
        b->setAlternateAction(m_alternate.data());
    b->setIconScale(m_iconScale);
    if (qobject_cast<QToolBar*>(parent)) {
        if (m_showText) {
            if (m_minDigits > 0) {
                // The icon-only style is set for a moment so that the size hint yields the bare
                // square. For 3 digits, a zero 8 pixels wide and a square of 22, the minimum width
                // is 5 * 8 + 22 = 62, which keeps the button from changing width as short numbers
                // change.
                b->setToolButtonStyle(Qt::ToolButtonIconOnly);
                const int w = b->sizeHint().width();
                b->setMinimumWidth((m_minDigits + 2) * QFontMetrics(b->font()).horizontalAdvance(QLatin1Char('0')) + w);
            }
            b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
    } else if (qobject_cast<QMenu*>(parent)) {
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
    }
    if (m_action && m_action->menu())
        b->setPopupMode(QToolButton::InstantPopup);
    return b;
}

/*
 * Paints a drop target in one of two looks, using style primitives in place of QFrame's own
 * drawing. The setters store the state and request a repaint only on a real change; paintEvent
 * then works out the whole look from that state. The label is a child widget drawn over the panel,
 * so setShiny also switches its text role to stay readable on the highlight.
 */
#include "toolkit/MoxDropZone.h"

#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFrame>
#include <QtWidgets/QStyleOptionTabWidgetFrame>
#include <QtWidgets/QVBoxLayout>

MoxDropZone::MoxDropZone(QWidget* parent) : QFrame(parent), m_label(new QLabel(this))
{
    // Characters such as < and & in the text show as typed and are not read as markup.
    m_label->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label, 0, Qt::AlignCenter);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
}

MoxDropZone::~MoxDropZone()
{
    // A deleted child removes itself from its parent, so the later clean-up of children does not
    // delete the label twice.
    delete m_label;
}

QString MoxDropZone::text() const
{
    return m_label->text();
}

void MoxDropZone::setText(const QString& text)
{
    m_label->setText(text);
}

void MoxDropZone::setShiny(bool shiny)
{
    if (shiny == m_shiny)
        return;
    m_shiny = shiny;
    m_label->setForegroundRole(shiny ? QPalette::HighlightedText : QPalette::Text);
    update();
}

void MoxDropZone::setBoxStyle(BoxStyle style)
{
    if (style == m_boxStyle)
        return;
    m_boxStyle = style;
    update();
}

QSize MoxDropZone::minimumSizeHint() const
{
    QSize s = QWidget::minimumSizeHint();
    // Adds one line of text to the layout's minimum: a hint 40 pixels high with a 16-pixel font
    // becomes 56.
    s.rheight() += m_label->fontMetrics().height();
    return s;
}

void MoxDropZone::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (m_boxStyle == TabFrameBox) {
        QStyleOptionTabWidgetFrame opt;
        opt.initFrom(this);
        opt.rect = rect();
        if (m_shiny) {
            const QColor hi = opt.palette.color(QPalette::Highlight);
            const QColor hiText = opt.palette.color(QPalette::HighlightedText);
            // The option holds its own copy of the palette, so these changes last for this paint
            // only.
            opt.palette.setColor(QPalette::Button, hi);
            opt.palette.setColor(QPalette::Window, hi);
            opt.palette.setColor(QPalette::Text, hiText);
            opt.palette.setColor(QPalette::WindowText, hiText);
        } else {
            opt.palette.setColor(QPalette::Window, opt.palette.color(QPalette::Button));
        }
        // The fill has to come first, since the frame primitive draws over it.
        p.fillRect(rect(), opt.palette.color(QPalette::Window));
        style()->drawPrimitive(QStyle::PE_FrameTabWidget, &opt, &p, this);
        return;
    }

    QStyleOptionFrame opt;
    opt.initFrom(this);
    opt.lineWidth = 1;
    opt.frameShape = QFrame::StyledPanel;
    opt.state |= QStyle::State_Sunken;
    if (m_shiny) {
        // The line-edit panel is filled with the Base colour, so the highlight goes there.
        // Inactive gets the active highlight too, which keeps the zone bright when a drag comes
        // from another window and this one is not active.
        const QColor active = opt.palette.color(QPalette::Active, QPalette::Highlight);
        opt.palette.setColor(QPalette::Active, QPalette::Base, active);
        opt.palette.setColor(QPalette::Inactive, QPalette::Base, active);
        opt.palette.setColor(QPalette::Disabled, QPalette::Base,
            opt.palette.color(QPalette::Disabled, QPalette::Highlight));
    }
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &p, this);
    // The dashed outline is an invitation to drop, so a shiny or disabled zone ends here with just
    // the panel.
    if (m_shiny || !(opt.state & QStyle::State_Enabled))
        return;

    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this);
    const QRect all = rect();
    // Takes the widest of the four style margins, so the outline has the same distance on each
    // side. With margins of 3 and 2 in a 200 by 100 widget, m is 3 and the outline is 186 by 86 at
    // (7, 7). A fifth of 86 is 17.2, so the radius is capped at 10.
    const int m = qMax(qMax(contents.left() - all.left(), contents.top() - all.top()),
        qMax(all.right() - contents.right(), all.bottom() - contents.bottom()));
    const QRectF outline(m + 4, m + 4, width() - 2 * m - 8, height() - 2 * m - 8);
    const qreal radius = qMin(qMin(outline.width(), outline.height()) / 5.0, 10.0);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(
        QPen(opt.palette.color(QPalette::Disabled, QPalette::Text), 2.0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outline, radius, radius, Qt::AbsoluteSize);
}

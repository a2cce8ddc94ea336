/*
 * Implements a plain text notification as three cooperating objects. MoxTextNotif holds the text
 * and forwards flags, actions and tray calls to its item, whose signals it passes on. The item
 * creates visuals on request and records each in the notification's list, so that a text change
 * can repaint them. Visuals read the text back through a guarded pointer and take themselves off
 * the list when destroyed, so either side may go first.
 */
#include "shell/MoxTextNotif.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>

namespace {
// Height of the box the wrapped text is measured in: more than any notification needs.
constexpr int WrapBoxHeight = 5000;
// Shared by measuring and painting, so lines break at the same places in both.
constexpr int WrapFlags = Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft;
}

MoxTextNotif::MoxTextNotif(QObject* parent) : QObject(parent), m_item(new MoxTextNotifItem(this))
{
    connect(m_item, &MoxNotifItem::dismissed, this, &MoxTextNotif::dismissed);
    connect(m_item, &MoxNotifItem::actionTriggered, this, &MoxTextNotif::actionTriggered);
    connect(m_item, &MoxNotifItem::trayMessageClicked, this, &MoxTextNotif::trayMessageClicked);
}

MoxTextNotif::~MoxTextNotif()
{
    // First, so the list drops the item while this object is still whole.
    delete m_item;
    m_item = nullptr;
}

void MoxTextNotif::setText(const QString& text)
{
    m_text = text;
    // Only repaints. A longer text does not change a visual's height here.
    for (MoxTextNotifVis* vis : qAsConst(m_visuals))
        vis->invalidate(vis->rect());
}

bool MoxTextNotif::isDismissable() const
{
    return m_item->isDismissable();
}

void MoxTextNotif::setDismissable(bool dismissable)
{
    if (dismissable != m_item->isDismissable())
        m_item->setDismissable(dismissable);
}

bool MoxTextNotif::isEnabled() const
{
    return m_item->isEnabled();
}

void MoxTextNotif::setEnabled(bool enabled)
{
    m_item->setEnabled(enabled);
}

QVector<MoxNotifAction> MoxTextNotif::actions() const
{
    return m_item->actions();
}

void MoxTextNotif::setActions(const QVector<MoxNotifAction>& actions)
{
    m_item->setActions(actions);
}

bool MoxTextNotif::trayMessagesEnabled() const
{
    return m_item->trayMessagesEnabled();
}

bool MoxTextNotif::shouldCreateTrayMessages() const
{
    return m_item->shouldCreateTrayMessages();
}

void MoxTextNotif::showTrayMessage(const QString& title, const QString& text, const QIcon& icon)
{
    m_item->showTrayMessage(title, text, icon);
}

MoxNotifItem* MoxTextNotif::item() const
{
    return m_item;
}

// The notification keeps the pointer only to reach the visual later. It never deletes it.
MoxNotifVis* MoxTextNotifItem::createVis(const MoxNotif::VisCtorParams& params)
{
    auto* vis = new MoxTextNotifVis(params, m_notif);
    m_notif->m_visuals.append(vis);
    return vis;
}

MoxTextNotifVis::MoxTextNotifVis(const MoxNotif::VisCtorParams& params, MoxTextNotif* notif)
    : MoxNotifVis(params), m_notif(notif)
{
}

MoxTextNotifVis::~MoxTextNotifVis()
{
    // Once the notification is gone, so is the list this visual would be removed from.
    if (!m_notif)
        return;
    auto& visuals = m_notif->m_visuals;
    const int i = visuals.indexOf(this);
    if (i >= 0)
        visuals.remove(i);
}

// The argument is not needed because the layout reads width() itself.
void MoxTextNotifVis::widthChanged(int)
{
    updateTextLayout();
}

void MoxTextNotifVis::updateTextLayout()
{
    if (!m_notif)
        return;
    setHeight(textHeight(*style(), width(), m_notif->m_text, m_notif->m_multiline));
}

void MoxTextNotifVis::paint(QPainter* painter, const QRect& rect, const QRegion&)
{
    if (!m_notif)
        return;
    paintText(painter, rect, *style(), m_notif->m_text, m_notif->m_multiline);
}

// A single line gets the font height plus 2, rounded up to an even number: heights 15 and 16 both
// give 18, and 17 gives 20. Width matters only for wrapped text, which is measured in a tall box
// and gets one extra pixel.
int MoxTextNotifVis::textHeight(const MoxNotifVisStyle& style, int width, const QString& text, bool multiline)
{
    const QFontMetrics fm(style.font);
    const int vertical = style.margins.top() + style.margins.bottom();
    if (!multiline)
        return ((fm.height() + 3) / 2) * 2 + vertical;
    const int textWidth = width - style.margins.left() - style.margins.right();
    return fm.boundingRect(QRect(0, 0, textWidth, WrapBoxHeight), WrapFlags, text).height() + vertical + 1;
}

void MoxTextNotifVis::paintText(QPainter* painter, const QRect& rect, const MoxNotifVisStyle& style,
    const QString& text, bool multiline)
{
    painter->setPen(style.palette.color(QPalette::Text));
    QRect box = rect.marginsRemoved(style.margins);
    if (multiline) {
        painter->drawText(box, WrapFlags, text);
        return;
    }
    // Drops the lowest pixel row before centring. For a font height of 15, the 18 rows of the text
    // box become 17, leaving one row above and one below.
    box.setBottom(box.bottom() - 1);
    painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

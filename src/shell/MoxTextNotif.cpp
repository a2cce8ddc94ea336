#include "shell/MoxTextNotif.h"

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

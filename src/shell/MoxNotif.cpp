#include "shell/MoxNotif.h"

#include "core/gui/MoxSettings.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxGo.h"
#include "shell/MoxTrayPicture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimerEvent>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

MoxNotifManager* MoxNotif::g_moxNotifManager = nullptr;

namespace {
QString trTray(const char* text)
{
    return QCoreApplication::translate("Mox_Tray_Icon", text);
}
}

MoxNotifManager::MoxNotifManager() : QObject(nullptr)
{
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setToolTip(trTray("Moxtrel"));
    trayIcon->setIcon(MoxTrayPicture::icon());
    connect(trayIcon, &QSystemTrayIcon::activated, this, [](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            MoxGo::activateAnyChatWindow();
    });
    connect(trayIcon, &QSystemTrayIcon::messageClicked, this, [this] {
        if (lastTrayItem)
            emit lastTrayItem->trayMessageClicked();
        else
            MoxGo::activateAnyChatWindow();
    });
    updateTrayIconVisibility();
}

MoxNotifManager::~MoxNotifManager()
{
    delete trayMenu.data();
    for (MoxNotifItem* item : itemList)
        item->enabled = false;
}

bool MoxNotifManager::isTrayIconShown() const
{
    return trayIcon && trayIcon->isVisible();
}

void MoxNotifManager::updateTrayIconVisibility()
{
    const bool want = g_preferences && g_preferences->show_system_tray_icon;
    if (want && !trayMenu) {
        auto* menu = new QMenu();
        menu->addAction(trTray("Open Chat Window"), [] { MoxGo::activateAnyChatWindow(); });
        menu->addSeparator();
        QAction* quit = menu->addAction(trTray("Quit Moxtrel"));
        // Queued so the quit never runs inside the menu's own event handling.
        if (QCoreApplication::instance())
            connect(quit, SIGNAL(triggered()), QCoreApplication::instance(), SLOT(beginQuit()), Qt::QueuedConnection);
        trayMenu = menu;
        trayIcon->setContextMenu(menu);
    }
    trayIcon->setVisible(want);
}

void MoxNotifManager::dismissAll()
{
    const QVector<MoxNotifItem*> copy = itemList;
    for (MoxNotifItem* item : copy) {
        if (item->isDismissable())
            emit item->dismissed();
    }
}

void MoxNotifManager::setItemEnabled(MoxNotifItem* item, bool enabled)
{
    if (!countTimer.isActive())
        countTimer.start(0, this);
    if (enabled) {
        itemList.append(item);
        emit itemAdded(item);
    } else {
        if (lastTrayItem == item)
            lastTrayItem = nullptr;
        itemList.removeOne(item);
        emit itemRemoved(item);
    }
}

void MoxNotifManager::timerEvent(QTimerEvent* event)
{
    QObject::timerEvent(event);
    if (event->timerId() == countTimer.timerId()) {
        countTimer.stop();
        emit countChanged();
    }
}

MoxNotifItem::MoxNotifItem(QObject* parent) : QObject(parent)
{
}

MoxNotifItem::~MoxNotifItem()
{
    if (enabled && MoxNotif::g_moxNotifManager)
        MoxNotif::g_moxNotifManager->setItemEnabled(this, false);
    // A tray message outliving its item activates a window instead.
    if (MoxNotif::g_moxNotifManager && MoxNotif::g_moxNotifManager->lastTrayItem == this)
        MoxNotif::g_moxNotifManager->lastTrayItem = nullptr;
}

void MoxNotifItem::setEnabled(bool e)
{
    if (e == enabled)
        return;
    enabled = e;
    if (MoxNotif::g_moxNotifManager)
        MoxNotif::g_moxNotifManager->setItemEnabled(this, e);
}

void MoxNotifItem::setDismissable(bool d)
{
    const bool was = dismissable;
    dismissable = d;
    if (enabled && MoxNotif::g_moxNotifManager)
        emit MoxNotif::g_moxNotifManager->itemActionsChanged(this, was, actionList.size());
}

void MoxNotifItem::setActions(const QVector<MoxNotifAction>& actions)
{
    if (actions.isEmpty() && actionList.isEmpty())
        return;
    const int previous = actionList.size();
    actionList = actions;
    if (enabled && MoxNotif::g_moxNotifManager)
        emit MoxNotif::g_moxNotifManager->itemActionsChanged(this, dismissable, previous);
}

bool MoxNotifItem::trayMessagesEnabled() const
{
    return MoxNotif::g_moxNotifManager && MoxNotif::g_moxNotifManager->isTrayIconShown() && g_preferences &&
           g_preferences->use_system_tray_messages;
}

bool MoxNotifItem::shouldCreateTrayMessages() const
{
    if (!trayMessagesEnabled())
        return false;
    if (QGuiApplication::applicationState() != Qt::ApplicationActive)
        return true;
    const QVector<MoxChatWindow*> windows = MoxChatWindow::chatWindows();
    for (MoxChatWindow* w : windows) {
        if (!w->isMinimized())
            return false;
    }
    return true;
}

void MoxNotifItem::showTrayMessage(const QString& title, const QString& text, const QIcon& icon)
{
    MoxNotifManager* m = MoxNotif::g_moxNotifManager;
    if (!m || !m->isTrayIconShown())
        return;
    m->lastTrayItem = this;
    m->trayIcon->showMessage(title, text, icon, 10000);
}

void MoxNotif::createGlobalData()
{
    if (!g_moxNotifManager)
        g_moxNotifManager = new MoxNotifManager();
}

void MoxNotif::destroyGlobalData()
{
    delete g_moxNotifManager;
    g_moxNotifManager = nullptr;
}

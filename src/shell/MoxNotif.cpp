/*
 * Keeps the process-wide list of enabled notifications and shows their pop-ups through the system
 * tray icon. An item that is enabled or disabled tells the manager, which updates its list,
 * signals the change at once and reports the new count once per event loop turn. A pop-up
 * remembers the item that raised it, so that a later click reaches that item or else activates a
 * chat window. Visuals pass height and repaint news on to their container. While recording is on,
 * pop-ups and window alerts are also copied into a record that tests read.
 */
#include "shell/MoxNotif.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxGo.h"
#include "shell/MoxNotifTestSeam.h"
#include "shell/MoxTrayPicture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QTimerEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

MoxNotifManager* MoxNotif::g_moxNotifManager = nullptr;

namespace {

constexpr int TrayMessageMs = 10000;

struct SeamRecord {
    bool recording = false;
    QVector<MoxNotifTestSeam::Popup> popups;
    QVector<MoxNotifTestSeam::Alert> alerts;
};

SeamRecord& seam()
{
    // Built on first use, so it does not depend on the order in which globals are initialised.
    static SeamRecord r;
    return r;
}

QString trTray(const char* text)
{
    return QCoreApplication::translate("Mox_Tray_Icon", text);
}

// Desktop notification services read markup in the body; bodies quote other
// people's messages and must show as typed.
QString escapeBodyMarkup(const QString& text)
{
    QString out;
    // A lower bound, as replacements are longer than the character they stand for. The single pass
    // over the input keeps the ampersands written here from being escaped again.
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

} // namespace

uint MoxNotifAction::cacheKey() const
{
    // The text's hash seeds the icon's, so the key depends on both parts that operator== compares.
    return qHash(m_icon.cacheKey(), qHash(m_text));
}

// ---- Visuals

void MoxNotif::initStyleFromWidget(MoxNotifVisStyle* style, QWidget* widget)
{
    style->font = widget->font();
    style->palette = widget->palette();
    const int fh = QFontMetrics(style->font).height();
    // Rounds up to an even number: a font height of 15 gives 16, and 16 stays 16.
    style->lineHeight = ((fh + 1) / 2) * 2;
    style->margins = QMargins(5, 3, 5, 0);
}

MoxNotifVis::MoxNotifVis(const MoxNotif::VisCtorParams& params)
    : QObject(params.parent()), m_container(params.container())
{
}

void MoxNotifVis::mouseButtonPress(const QPoint&, const QMouseEvent*)
{
}

void MoxNotifVis::mouseButtonRelease(const QPoint&, const QMouseEvent*)
{
}

void MoxNotifVis::mouseMove(const QPoint&)
{
}

void MoxNotifVis::setHeight(int height)
{
    if (height == m_height)
        return;
    // Stored before the container is told, because the container may read height() from its
    // handler. The suppress flag starts out true, so heights set during the first layout are kept
    // without a callback.
    m_height = height;
    if (!m_suppressHeightChanged)
        m_container->heightChanged(this);
}

void MoxNotifVis::invalidate(const QRect& rect)
{
    m_container->rectDirtied(this, rect);
}

QWidget* MoxNotifVis::containingWidget() const
{
    return m_container->containingWidget(this);
}

const MoxNotifVisStyle* MoxNotifVis::style() const
{
    return m_container->style();
}

void MoxNotifVis::setWidthInContainer(int width)
{
    // Stored first so that width() already gives the new value inside widthChanged(). There is no
    // check for an equal width: the visual lays itself out on each call.
    m_width = width;
    widthChanged(width);
}

// ---- Manager and tray

MoxNotifManager::MoxNotifManager() : QObject(nullptr)
{
    trayIcon = new QSystemTrayIcon(this);
    connect(trayIcon, &QSystemTrayIcon::activated, this, [](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            MoxGo::activateAnyChatWindow();
    });
    connect(trayIcon, &QSystemTrayIcon::messageClicked, this, &MoxNotifManager::trayMessageClicked);
    // Connected just when the events object exists at this point; one created later would not be
    // picked up.
    if (g_globalEvents) {
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, &MoxNotifManager::updateTrayIconVisibility);
        connect(g_globalEvents, &MoxGlobalEvents::anyAccountConnectionProblemChanged, this,
            &MoxNotifManager::accountConnectionProblemChanged);
    }
    updateTrayIconVisibility();
}

MoxNotifManager::~MoxNotifManager()
{
    // The menu has no parent and QSystemTrayIcon does not take ownership of it, so it is deleted
    // here. The pointer is a QPointer, which makes this a no-op when no menu was created.
    delete trayMenu.data();
    countTimer.stop();
    // Items belong to others and may outlive the manager. Clearing their flag keeps their
    // destructors from calling back into it.
    for (MoxNotifItem* item : itemList)
        item->enabled = false;
}

bool MoxNotifManager::isTrayIconShown() const
{
    return trayIcon && trayIcon->isVisible();
}

void MoxNotifManager::updateTrayIconVisibility()
{
    // Without a preferences object the icon counts as unwanted.
    const bool want = g_preferences && g_preferences->show_system_tray_icon;
    if (!want) {
        if (trayIcon->isVisible())
            trayIcon->hide();
        return;
    }
    if (trayIcon->isVisible())
        return;
    // Icon, menu and tooltip are made the first time the icon is shown and kept while it is
    // hidden, so switching the preference back on just shows it again.
    if (trayIcon->icon().isNull())
        trayIcon->setIcon(MoxTrayPicture::icon());
    if (!trayMenu)
        createTrayMenu();
    if (trayIcon->toolTip().isEmpty())
        trayIcon->setToolTip(trTray("Moxtrel"));
    trayIcon->show();
}

void MoxNotifManager::createTrayMenu()
{
    auto* menu = new QMenu();
    menu->addAction(trTray("Open Chat Window"), [] { MoxGo::activateAnyChatWindow(); });
    menu->addSeparator();
    QAction* version = menu->addAction(trTray("Moxtrel %1").arg(QStringLiteral(MOXTREL_VERSION_STRING)));
    version->setEnabled(false);
    menu->addSeparator();
    QAction* quit = menu->addAction(trTray("Quit Moxtrel"));
    // Queued so the quit never runs inside the menu's own event handling.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && app->metaObject()->indexOfSlot("beginQuit()") >= 0)
        connect(quit, SIGNAL(triggered()), app, SLOT(beginQuit()), Qt::QueuedConnection);
    trayMenu = menu;
    trayIcon->setContextMenu(menu);
}

void MoxNotifManager::trayMessageClicked()
{
    // Null after the manager's own connection message, or once the item was disabled or deleted;
    // the click then opens a chat window.
    if (lastTrayItem)
        emit lastTrayItem->trayMessageClicked();
    else
        MoxGo::activateAnyChatWindow();
}

void MoxNotifManager::accountConnectionProblemChanged()
{
    if (!g_globalEvents || !g_globalEvents->anyAccountConnectionProblem())
        return;
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        return;
    const QVector<MoxChatWindow*> windows = MoxChatWindow::chatWindows();
    if (!windows.isEmpty())
        MoxNotif::alertWindow(windows.first(), 0);
    if (trayIcon->isVisible()) {
        // Cleared first, or a click on this message would be delivered to the item behind an
        // earlier pop-up.
        lastTrayItem = nullptr;
        showTrayMessage(QCoreApplication::translate("Mox_Notif_Misc", "Connection Failure"),
            QCoreApplication::translate("Mox_Notif_Misc", "Account connection lost"), QIcon(),
            QSystemTrayIcon::Information);
    }
}

void MoxNotifManager::showTrayMessage(const QString& title, const QString& text, const QIcon& icon,
    QSystemTrayIcon::MessageIcon standardIcon)
{
    const QString body = escapeBodyMarkup(text);
    if (seam().recording)
        seam().popups.append({title, text, icon, standardIcon, TrayMessageMs, body});
    // NoIcon selects the overload that takes the caller's own picture.
    if (standardIcon != QSystemTrayIcon::NoIcon)
        trayIcon->showMessage(title, body, standardIcon, TrayMessageMs);
    else
        trayIcon->showMessage(title, body, icon, TrayMessageMs);
}

void MoxNotifManager::dismissAll()
{
    // Owners may disable or delete other items from their handlers.
    QVector<QPointer<MoxNotifItem>> copy;
    copy.reserve(itemList.size());
    for (MoxNotifItem* item : qAsConst(itemList))
        copy.append(item);
    for (const QPointer<MoxNotifItem>& item : qAsConst(copy)) {
        // The copy's QPointer catches items deleted by an earlier handler, and the contains()
        // check those that were merely disabled. The signal is a request: the list changes when an
        // owner disables its item.
        if (item && itemList.contains(item.data()) && item->isDismissable())
            emit item->dismissed();
    }
}

// Reached through MoxNotifItem::setEnabled(), which drops calls that change nothing, so an item is
// listed once at most.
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
        // The item is already off the list here. When it comes from ~MoxNotifItem the subclass
        // part is gone, so receivers may compare the pointer but must not call its virtual
        // methods.
        emit itemRemoved(item);
    }
}

void MoxNotifManager::timerEvent(QTimerEvent* event)
{
    QObject::timerEvent(event);
    if (event->timerId() == countTimer.timerId()) {
        // A QBasicTimer repeats until stopped. Stopping before the signal lets a handler that
        // enables or disables items start it again.
        countTimer.stop();
        emit countChanged();
    }
}

// ---- Items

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
    // Signals even when the value is unchanged; the old value travels along so that receivers can
    // tell whether the button row appears or vanishes.
    dismissable = d;
    if (enabled && MoxNotif::g_moxNotifManager)
        emit MoxNotif::g_moxNotifManager->itemActionsChanged(this, was, actionList.size());
}

void MoxNotifItem::setActions(const QVector<MoxNotifAction>& actions)
{
    // Clearing an empty list is silent. Other calls signal without comparing old and new actions.
    if (actions.isEmpty() && actionList.isEmpty())
        return;
    const int previous = actionList.size();
    actionList = actions;
    if (enabled && MoxNotif::g_moxNotifManager)
        emit MoxNotif::g_moxNotifManager->itemActionsChanged(this, dismissable, previous);
}

bool MoxNotifItem::trayMessagesEnabled() const
{
    return MoxNotif::g_moxNotifManager && MoxNotif::g_moxNotifManager->isTrayIconShown() && g_preferences
        && g_preferences->use_system_tray_messages;
}

bool MoxNotifItem::shouldCreateTrayMessages() const
{
    if (!trayMessagesEnabled())
        return false;
    if (QGuiApplication::applicationState() != Qt::ApplicationActive)
        return true;
    // The application is active, so one chat window that is not minimized is enough to hold the
    // pop-up back. With none open, or with all of them minimized, the result is true.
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
    // Set before the message goes out so that a click finds this item. The tray message preference
    // is not looked at here; callers ask shouldCreateTrayMessages() for that.
    m->lastTrayItem = this;
    m->showTrayMessage(title, text, icon, QSystemTrayIcon::NoIcon);
}

// ---- Globals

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

void MoxNotif::alertWindow(QWidget* widget, int durationMs)
{
    if (seam().recording)
        seam().alerts.append({widget, durationMs});
    QApplication::alert(widget, durationMs);
}

// ---- Test seam

void MoxNotifTestSeam::setRecording(bool on)
{
    seam().recording = on;
    if (on) {
        seam().popups.clear();
        seam().alerts.clear();
    }
}

QVector<MoxNotifTestSeam::Popup> MoxNotifTestSeam::popups()
{
    return seam().popups;
}

QVector<MoxNotifTestSeam::Alert> MoxNotifTestSeam::alerts()
{
    return seam().alerts;
}

bool MoxNotifTestSeam::clickPopup()
{
    MoxNotifManager* m = MoxNotif::g_moxNotifManager;
    if (!m)
        return false;
    // The tray icon is found as a child of the manager, which is its parent. Emitting its signal
    // takes the same path as a real click.
    auto* icon = m->findChild<QSystemTrayIcon*>();
    if (!icon)
        return false;
    emit icon->messageClicked();
    return true;
}

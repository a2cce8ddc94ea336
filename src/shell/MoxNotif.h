#pragma once

#include <QtCore/QBasicTimer>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVector>
#include <QtGui/QIcon>

class MoxNotifItem;
class QMenu;

// One action button of a notification.
class MoxNotifAction {
public:
    MoxNotifAction() = default;
    explicit MoxNotifAction(const QString& text) : m_text(text) {}
    MoxNotifAction(const QIcon& icon, const QString& text) : m_icon(icon), m_text(text) {}

    QIcon icon() const { return m_icon; }
    void setIcon(const QIcon& icon) { m_icon = icon; }
    QString text() const { return m_text; }
    void setText(const QString& text) { m_text = text; }

    bool operator==(const MoxNotifAction& o) const
    {
        return m_text == o.m_text && m_icon.cacheKey() == o.m_icon.cacheKey();
    }
    bool operator!=(const MoxNotifAction& o) const { return !(*this == o); }

private:
    QIcon m_icon;
    QString m_text;
};
class QSystemTrayIcon;

// The process-wide list of enabled notifications and the tray icon.
class MoxNotifManager : public QObject {
    Q_OBJECT
public:
    MoxNotifManager();
    ~MoxNotifManager() override;

    QVector<MoxNotifItem*> items() const { return itemList; }
    int count() const { return itemList.size(); }
    // Whether the tray icon is on screen; with it the program may outlive its windows.
    bool isTrayIconShown() const;
    // Shows or hides the tray icon after a preference change.
    void updateTrayIconVisibility();

signals:
    void itemAdded(MoxNotifItem* item);
    void itemRemoved(MoxNotifItem* item);
    // The item's action row before the change: dismissable and action count.
    void itemActionsChanged(MoxNotifItem* item, bool wasDismissable, int previousActionsCount);
    void countChanged();

public slots:
    void dismissAll();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    friend class MoxNotifItem;
    void setItemEnabled(MoxNotifItem* item, bool enabled);

    QVector<MoxNotifItem*> itemList;
    MoxNotifItem* lastTrayItem = nullptr;
    QBasicTimer countTimer;
    QSystemTrayIcon* trayIcon = nullptr;
    QPointer<QMenu> trayMenu;
};

// One notification entry, owned by whoever raised it.
class MoxNotifItem : public QObject {
    Q_OBJECT
public:
    explicit MoxNotifItem(QObject* parent = nullptr);
    ~MoxNotifItem() override;

    bool isEnabled() const { return enabled; }
    void setEnabled(bool enabled);
    bool isDismissable() const { return dismissable; }
    void setDismissable(bool d);

    QVector<MoxNotifAction> actions() const { return actionList; }
    void setActions(const QVector<MoxNotifAction>& actions);
    void clearActions() { setActions({}); }
    int actionsCount() const { return actionList.size(); }

    // The tray icon is shown and the preferences allow tray messages.
    bool trayMessagesEnabled() const;
    // Tray messages are allowed and the user is not looking at a chat window.
    bool shouldCreateTrayMessages() const;
    void showTrayMessage(const QString& title, const QString& text, const QIcon& icon);

signals:
    void dismissed();
    void actionTriggered(int index, QObject* source);
    void trayMessageClicked();

private:
    friend class MoxNotifManager;
    bool enabled = false;
    bool dismissable = true;
    QVector<MoxNotifAction> actionList;
};

namespace MoxNotif {
extern MoxNotifManager* g_moxNotifManager;
void createGlobalData();
void destroyGlobalData();
}

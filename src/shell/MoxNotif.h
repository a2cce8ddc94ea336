#pragma once

#include <QtCore/QBasicTimer>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVector>
#include <QtGui/QIcon>

class MoxNotifItem;
class QMenu;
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
    void setDismissable(bool d) { dismissable = d; }

signals:
    void dismissed();
    void actionTriggered(int index, QObject* source);
    void trayMessageClicked();

private:
    friend class MoxNotifManager;
    bool enabled = false;
    bool dismissable = true;
};

namespace MoxNotif {
extern MoxNotifManager* g_moxNotifManager;
void createGlobalData();
void destroyGlobalData();
}

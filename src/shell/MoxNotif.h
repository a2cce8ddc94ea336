#pragma once

#include <QtCore/QBasicTimer>
#include <QtCore/QMargins>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QVector>
#include <QtGui/QFont>
#include <QtGui/QIcon>
#include <QtGui/QPalette>
#include <QtWidgets/QSystemTrayIcon>

class MoxNotifItem;
class MoxNotifVis;
class QMenu;
class QMouseEvent;
class QPainter;
class QRegion;
class QWidget;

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
    // Equal actions have equal keys.
    uint cacheKey() const;

    bool operator==(const MoxNotifAction& o) const
    {
        return m_text == o.m_text && m_icon.cacheKey() == o.m_icon.cacheKey();
    }
    bool operator!=(const MoxNotifAction& o) const { return !(*this == o); }

private:
    QIcon m_icon;
    QString m_text;
};

// How every visual of one notifications tab paints: the tab's font and
// palette, an even line height and the margins around a notification's text.
struct MoxNotifVisStyle {
    QFont font;
    QPalette palette;
    int lineHeight = 0;
    QMargins margins;
};

// What shows visuals (a notifications tab): told when a visual's height
// changes or part of it needs repainting.
class MoxNotifVisContainerInterface {
public:
    virtual ~MoxNotifVisContainerInterface() = 0;
    virtual void heightChanged(MoxNotifVis* vis) = 0;
    // `rect` is in the visual's own coordinates.
    virtual void rectDirtied(MoxNotifVis* vis, const QRect& rect) = 0;
    virtual QWidget* containingWidget(const MoxNotifVis* vis) = 0;
    virtual const MoxNotifVisStyle* style() const = 0;
};

inline MoxNotifVisContainerInterface::~MoxNotifVisContainerInterface() = default;

namespace MoxNotif {
// What a visual is created with.
class VisCtorParams {
public:
    VisCtorParams(QObject* parent, MoxNotifVisContainerInterface* container) : m_parent(parent), m_container(container)
    {
    }
    QObject* parent() const { return m_parent; }
    MoxNotifVisContainerInterface* container() const { return m_container; }

private:
    QObject* m_parent;
    MoxNotifVisContainerInterface* m_container;
};

// Font and palette of the widget, its line height rounded up to even, and
// the notification margins.
void initStyleFromWidget(MoxNotifVisStyle* style, QWidget* widget);
}

// The painted form of one notification in one container. The container sets
// the width; the visual lays itself out and reports its height.
class MoxNotifVis : public QObject {
    Q_OBJECT
public:
    explicit MoxNotifVis(const MoxNotif::VisCtorParams& params);

    virtual void widthChanged(int width) = 0;
    // Paints into `rect` of the container's viewport, restricted to `region`.
    virtual void paint(QPainter* painter, const QRect& rect, const QRegion& region) = 0;
    // Pointer events in the visual's own coordinates.
    virtual void mouseButtonPress(const QPoint& pos, const QMouseEvent* event);
    virtual void mouseButtonRelease(const QPoint& pos, const QMouseEvent* event);
    virtual void mouseMove(const QPoint& pos);

    int width() const { return m_width; }
    int height() const { return m_height; }
    void setHeight(int height);
    QRect rect() const { return QRect(0, 0, m_width, m_height); }
    void invalidate(const QRect& rect);
    QWidget* containingWidget() const;
    const MoxNotifVisStyle* style() const;
    MoxNotifVisContainerInterface* container() const { return m_container; }
    void setWidthInContainer(int width);
    void setContainerReady(bool ready) { m_suppressHeightChanged = ready; }

private:
    MoxNotifVisContainerInterface* m_container;
    int m_width = -1;
    int m_height = 0;
    // Containers take up new heights at their own relayouts.
    bool m_suppressHeightChanged = true;
};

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
    // Shows or hides the tray icon per the preference.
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
    void createTrayMenu();
    void trayMessageClicked();
    void accountConnectionProblemChanged();
    void showTrayMessage(const QString& title, const QString& text, const QIcon& icon,
        QSystemTrayIcon::MessageIcon standardIcon);

    QVector<MoxNotifItem*> itemList;
    MoxNotifItem* lastTrayItem = nullptr;
    QBasicTimer countTimer;
    QSystemTrayIcon* trayIcon = nullptr;
    QPointer<QMenu> trayMenu;
};

// One notification entry, owned by whoever raised it; subclasses decide how
// it looks.
class MoxNotifItem : public QObject {
    Q_OBJECT
public:
    explicit MoxNotifItem(QObject* parent = nullptr);
    ~MoxNotifItem() override;

    // A new visual for one container, which owns it.
    virtual MoxNotifVis* createVis(const MoxNotif::VisCtorParams& params) = 0;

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
// Asks the desktop to draw attention to the widget's window (0 ms: until
// the window is activated). Every window alert of the program goes here.
void alertWindow(QWidget* widget, int durationMs);
}

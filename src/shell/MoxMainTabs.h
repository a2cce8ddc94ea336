#pragma once

#include "shell/IMoxTabbedWidget.h"
#include "shell/MoxNavLoc.h"

#include <QtCore/QString>
#include <QtGui/QIcon>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QWidget>

class QAction;
struct QMetaObject;

namespace MoxTabs {
enum class TargetHint : unsigned { CurrentTab = 0, NewTab = 1 };
enum class SubstitueHint : unsigned { NoSubstitute = 0, Substitute = 1 };
enum class ChangeToHint : unsigned { ChangeTo = 0, DontChangeTo = 1 };

// The page registry: which page class shows a kind of location. The view is
// the location's sub-kind (built-in, Discord or Slack view number); the none
// location is never registered and always gives an empty tab.
using PageCtor = QWidget* (*)(QWidget* parent);
bool registerPageClass(MoxNav::Type type, quint32 view, const QMetaObject* meta, PageCtor ctor);
void unregisterPage(MoxNav::Type type, quint32 view);
bool hasRegisteredPage(MoxNav::Type type, quint32 view);

// Registers Page (constructed with its host as parent) for one kind of location.
// Refused, with a critical log line, when the class lacks either page signal
// in its exact spelling.
template <class Page>
bool registerPage(MoxNav::Type type, quint32 view)
{
    return registerPageClass(type, view, &Page::staticMetaObject,
        [](QWidget* parent) -> QWidget* { return new Page(parent); });
}

// The registry key of a location.
quint32 viewOfNavLoc(const MoxNavLoc& loc);
}

// Stands in for a page whose service is not loaded: it keeps the location so
// substitution, history and the saved tab list still see it.
class MoxPlaceholderPage : public QWidget, public IMoxTabbedWidget {
    Q_OBJECT
    Q_INTERFACES(IMoxTabbedWidget)
public:
    explicit MoxPlaceholderPage(QWidget* parent = nullptr);
    ~MoxPlaceholderPage() override;

    QString tabText() override;
    QIcon tabIcon() override;
    MoxNavLoc tabNavLoc() const override;
    void tabNavBegin(const MoxNavLoc& loc, MoxTabNavBeginOpts& opts) override;

signals:
    void tabDataChanged(const MoxTabbedDataChangeFlags& flags);
    void tabStatusUpdated(const QRect& rect);

private:
    MoxNavLoc loc;
};

class MoxTabWidgetPriv;
class MoxMainTabs;
namespace MoxTabWidgetImpl {
MoxTabWidgetPriv* privOf(MoxMainTabs* tabs);
}

// The tab bar of a chat window's tab area: the tabs share its whole width.
class MoxTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit MoxTabBar(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A middle click on a tab, also when close buttons are hidden.
    void tabCloseReallyRequested(int index);

protected:
    QSize tabSizeHint(int index) const override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The tab area of a chat window. Each tab hosts at most one page for one
// location, its own tool bar and its own back/forward history.
class MoxMainTabs : public QWidget {
    Q_OBJECT
public:
    explicit MoxMainTabs(QWidget* parent = nullptr);
    ~MoxMainTabs() override;

    void openNavLoc(const MoxNavLoc& loc, MoxTabs::TargetHint target, MoxTabs::SubstitueHint substitute,
        MoxTabs::ChangeToHint changeTo);
    void insertTab(const MoxNavLoc& loc, int index, MoxTabs::ChangeToHint changeTo);

    int count() const;
    int currentIndex() const;
    void setCurrentIndex(int index);
    // The page shown at the index (not the host the tab widget holds), or null.
    QWidget* widget(int index) const;
    int indexOf(QWidget* page) const;
    void setCurrentWidget(QWidget* page);
    QWidget* currentWidget() const;

    QString currentTitleText() const;
    QIcon currentIcon() const;
    QVector<QAction*> currentMenuActions() const;
    MoxNavLoc navLocAtIndex(int index) const;
    bool hasAnyTabWithNavLoc(const MoxNavLoc& loc) const;
    MoxNavLoc currentNavLoc() const;
    bool badgeTotal() const;
    // The window's status area; recreated when the previous one was destroyed.
    QWidget* statusWidget();
    void setTabsClosable(bool closable);
    QTabBar* tabBar() const;
    // The tab's own tool bar (for tests and pages' neighbours), or null.
    QWidget* toolBarAt(int index) const;
    // Closed tabs that can still be reopened.
    int closedTabCount() const;

    QAction* backAction() const;
    QAction* forwardAction() const;
    QAction* reopenAction() const;

    void goBackInCurrentTabHistory();
    void goForwardInCurrentTabHistory();
    void reopenClosedTab();
    void closeTab(int index);
    void closeOtherTabs(int index);
    void duplicateTab(int from, int to, MoxTabs::ChangeToHint changeTo);
    static void transferTab(MoxMainTabs* from, int index, MoxMainTabs* to);

    QSize minimumSizeHint() const override;

signals:
    void titleTextChanged(const QString& text);
    void iconChanged(const QIcon& icon);
    void badgeTotalChanged();
    void menusChanged();
    void navLocChanged(const MoxNavLoc& old, const MoxNavLoc& cur);
    void currentChanged(int index);
    void tabCloseRequested(int index);
    void moveToNewWindowRequested(int index);

public slots:
    void tabDataChanged(const MoxTabbedDataChangeFlags& flags);
    void tabStatusUpdated(const QRect& rect);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class MoxTabWidgetPriv;
    friend MoxTabWidgetPriv* MoxTabWidgetImpl::privOf(MoxMainTabs* tabs);
    MoxTabWidgetPriv* d;
};

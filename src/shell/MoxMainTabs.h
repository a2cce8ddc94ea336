#pragma once

#include "shell/IMoxTabbedWidget.h"
#include "shell/MoxNavLoc.h"

#include <QtCore/QString>
#include <QtGui/QIcon>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QWidget>

#include <functional>

namespace MoxTabs {
enum class TargetHint : unsigned { CurrentTab = 0, NewTab = 1 };
enum class SubstitueHint : unsigned { NoSubstitute = 0, Substitute = 1 };
enum class ChangeToHint : unsigned { ChangeTo = 0, DontChangeTo = 1 };

// Makes pages for locations the built-in pages do not cover; returns the
// previous factory. Service pages plug in here until each has its own entry.
using PageFactory = std::function<QWidget*(const MoxNavLoc& loc, QWidget* parent)>;
PageFactory setExtraPageFactory(PageFactory factory);
}

class MoxTabWidgetPriv;

// The tab bar of a chat window's tab area: the tabs share its whole width.
class MoxTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit MoxTabBar(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void tabCloseReallyRequested(int index);

protected:
    QSize tabSizeHint(int index) const override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The tab area of a chat window. Each tab hosts at most one page for one location.
class MoxMainTabs : public QWidget {
    Q_OBJECT
public:
    explicit MoxMainTabs(QWidget* parent = nullptr);
    ~MoxMainTabs() override;

    void openNavLoc(const MoxNavLoc& loc, MoxTabs::TargetHint target, MoxTabs::SubstitueHint substitute,
                    MoxTabs::ChangeToHint changeTo);
    void insertTab(const MoxNavLoc& loc, int index, MoxTabs::ChangeToHint changeTo);
    void closeTab(int index);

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
    void setTabsClosable(bool closable);
    QTabBar* tabBar() const;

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

private:
    friend class MoxTabWidgetPriv;
    MoxTabWidgetPriv* d;
};

#pragma once

#include "shell/MoxNavLoc.h"

#include "toolkit/MoxStyledWindow.h"
#include <QtCore/QVector>
#include <QtWidgets/QSplitter>

class MoxChatWindowPriv;
class MoxMainTabs;
class MoxJumpView;
class QAction;

namespace MoxChatWindowImpl {
// Lets the next window built restore the saved tab list again.
void allowTabRestoreAgainForTesting();
}

// The sidebar/tab-area splitter: a one-pixel line between the two, with a
// handle that takes the mouse over its whole width.
class MoxChatSplitter : public QSplitter {
    Q_OBJECT
public:
    explicit MoxChatSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    QSplitterHandle* createHandle() override;
    void paintEvent(QPaintEvent* event) override;
};

class MoxChatSplitterHandle : public QSplitterHandle {
    Q_OBJECT
public:
    MoxChatSplitterHandle(Qt::Orientation orientation, QSplitter* parent);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// The program's main window: sidebar, tab area, bottom bar and menus.
class MoxChatWindow : public MoxStyledWindow {
    Q_OBJECT
public:
    explicit MoxChatWindow(QWidget* parent = nullptr);
    ~MoxChatWindow() override;

    // Every top-level chat window, in the application's top-level order.
    static QVector<MoxChatWindow*> chatWindows();
    // A window with the stored geometry and sidebar state, not shown yet.
    static MoxChatWindow* createInitialChatWindow();

    MoxMainTabs* mainTabs() const;
    int tabbedWidgetCount() const;
    QWidget* tabbedWidgetAt(int index) const;
    int currentTabIndex() const;
    void setCurrentTabIndex(int index);

    // Queued openers: they return before the tab exists.
    void openTabWithNavLoc(const MoxNavLoc& loc);
    void openTabWithNavLocInBackground(const MoxNavLoc& loc);
    void openTabWithNavLocNoOverwrite(const MoxNavLoc& loc);
    void openAccountsTab();

    // The window's actions by their untranslated text ("New Tab", "Go to…"),
    // and its parts, for the program's own tests and neighbours.
    QAction* windowAction(const char* text) const;
    QSplitter* splitter() const;
    QWidget* sidebar() const;
    QWidget* bottomBar() const;
    MoxJumpView* jumpView() const;
    int rememberedSidebarWidth() const;

    // Stores the tab list in "settings.ini" when this window may write it.
    void trySaveTabsToPrefsFile();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void sidebarPicked(const MoxNavLoc& loc);
    void sidebarMiddlePicked(const MoxNavLoc& loc);

private:
    explicit MoxChatWindow(bool mayRestoreTabs, QWidget* parent);
    // The constructor's steps, in the order it runs them.
    struct MenuActions;
    MenuActions createActions();
    void createMenuBarAndWidgets();
    void setUpShortcutsAndIcons(const MenuActions& a);
    void layOutBottomBar();
    void layOutSplitterAndCentralWidget();
    void fillMenus(const MenuActions& a);
    void connectSignals(const MenuActions& a);

    friend class MoxChatWindowPriv;
    MoxChatWindowPriv* d;
};

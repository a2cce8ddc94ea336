#pragma once

#include "shell/MoxNavLoc.h"

#include <QtCore/QVector>
#include "toolkit/MoxStyledWindow.h"

class MoxChatWindowPriv;
class MoxMainTabs;

// The program's main window: the tab area, and later the sidebar and bottom bar.
class MoxChatWindow : public MoxStyledWindow {
    Q_OBJECT
public:
    explicit MoxChatWindow(QWidget* parent = nullptr);
    ~MoxChatWindow() override;

    // Every top-level chat window, in the application's top-level order.
    static QVector<MoxChatWindow*> chatWindows();
    // A window with the stored geometry, not shown yet.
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

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    MoxChatWindowPriv* d;
};

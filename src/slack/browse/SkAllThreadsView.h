#pragma once

// The Threads Overview tab of one Slack workspace: its followed threads in
// one list, with the workspace and "Thread" menus, the list's actions in
// the tool bar and a "Fetching…" indicator while the threads load. Back and
// forward in the tab bring each step's selection and scroll position back.

#include "core/SkCore.h"
#include "shell/IMoxTabbedWidget.h"

#include <QtWidgets/QWidget>

class QMenu;
class SkAlignedOverlay;
class SkThreadsList;
class SkWspaceMenu;

namespace SkAllThreadsViewImpl {
class Priv;
}

class SkAllThreadsView : public QWidget, public IMoxTabbedWidget {
    Q_OBJECT
    Q_INTERFACES(IMoxTabbedWidget)
public:
    explicit SkAllThreadsView(QWidget* parent = nullptr);
    ~SkAllThreadsView() override;

    SkWorld world() const;
    void setWorld(SkWorld world);
    // Not called by the tab area: a Slack all-threads location re-targets the view.
    void tabSetNavLoc(const MoxNavLoc& loc);

    QString tabText() override;
    QIcon tabIcon() override;
    int tabBadge() override;
    QVector<QAction*> tabMenuBarActions() override;
    MoxNavLoc tabNavLoc() const override;
    bool tabAcceptsNavLoc(const MoxNavLoc& loc) const override;
    void tabNavBegin(const MoxNavLoc& loc, MoxTabNavBeginOpts& opts) override;
    void tabNavUpdate(const MoxNavLoc& loc, MoxTabNavUpdateOpts& opts) override;
    void tabNavEnd(MoxTabNavEndOpts& opts) override;
    void tabAddToolBarItems(QToolBar* toolBar) override;

    // For tests and the gallery.
    SkThreadsList* threadsList() const;
    SkWspaceMenu* wspaceMenu() const;
    QMenu* threadMenu() const;
    SkAlignedOverlay* fetchingOverlay() const;

Q_SIGNALS:
    void tabDataChanged(const MoxTabbedDataChangeFlags& flags);
    void tabStatusUpdated(const QRect& rect);

protected:
    bool event(QEvent* e) override;

private:
    friend class SkAllThreadsViewImpl::Priv;
    SkAllThreadsViewImpl::Priv* d;
};

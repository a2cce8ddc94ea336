#pragma once

#include "shell/IMoxTabbedWidget.h"

#include <QtWidgets/QTreeView>
#include <QtWidgets/QWidget>

class MoxAcctsViewPriv;

namespace MoxAcctsViewImpl {
// The accounts tree: the mouse's back and forward buttons go on to the
// window (tab history); Return or Enter activates the current row.
class TreeView : public QTreeView {
    Q_OBJECT
public:
    explicit TreeView(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
}

// The tab page of the built-in accounts location: both services' accounts,
// a detail area, and the account commands routed to each service's component.
class MoxAcctsView : public QWidget, public IMoxTabbedWidget {
    Q_OBJECT
    Q_INTERFACES(IMoxTabbedWidget)
public:
    explicit MoxAcctsView(QWidget* parent = nullptr);
    ~MoxAcctsView() override;

    QString tabText() override;
    QIcon tabIcon() override;
    int tabBadge() override;
    QVector<QAction*> tabMenuBarActions() override;
    MoxNavLoc tabNavLoc() const override;
    void tabAddToolBarItems(QToolBar* toolBar) override;

    MoxAcctsViewImpl::TreeView* treeView() const;
    // The detail area's current page.
    QWidget* currentDetailPage() const;

public slots:
    void anyAccountConnectionProblemChanged();

signals:
    void tabDataChanged(const MoxTabbedDataChangeFlags& flags);
    void tabStatusUpdated(const QRect& rect);

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    friend class MoxAcctsViewPriv;
    MoxAcctsViewPriv* d;
};

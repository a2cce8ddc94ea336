#pragma once

#include "shell/IMoxTabbedWidget.h"
#include "shell/MoxNotif.h"

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QVarLengthArray>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QWidget>

class MoxNotifsView;
class MoxNotifsViewPriv;

namespace MoxNotifsViewImpl {

struct NotifVisPair {
    MoxNotifItem* item = nullptr;
    MoxNotifVis* vis = nullptr;
    // Visual and button row as last laid out, so that walking the list to
    // the scroll position reads this array alone.
    int block = 0;
};

// One notification inside the viewport; rectangles in viewport coordinates.
// The button rectangles are known once the row has been painted.
struct VisRectTuple {
    NotifVisPair pair;
    QRect visRect;
    QRect actionsRect;
    QRect dismissRect;
    QVarLengthArray<QRect, 3> actionRects;
};

struct HitResult {
    enum Kind { None = 0, Visual = 1, Dismiss = 2, Action = 3 };
    int kind = None;
    NotifVisPair pair;
    QPoint localPos;
    int actionIndex = -1;

    bool sameTarget(const HitResult& o) const;
    // A Dismiss or action button.
    bool isButton() const { return kind == Dismiss || kind == Action; }
};

using VisRects = QVarLengthArray<VisRectTuple, 64>;

}

// The notifications list's scroll area: hands its viewport's pointer, paint
// and resize events to the view.
class MoxNotifsScrollArea : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit MoxNotifsScrollArea(MoxNotifsView* view);

protected:
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    MoxNotifsView* m_view;
};

// The tab page of the built-in notifications location: every listed
// notification's visual with its button row below, driven by mouse or by a
// keyboard caret. Each tab has its own visuals over the manager's one list.
class MoxNotifsView : public QWidget, public IMoxTabbedWidget {
    Q_OBJECT
    Q_INTERFACES(IMoxTabbedWidget)
public:
    explicit MoxNotifsView(QWidget* parent = nullptr);
    ~MoxNotifsView() override;

    QString tabText() override;
    QIcon tabIcon() override;
    int tabBadge() override;
    QVector<QAction*> tabMenuBarActions() override;
    MoxNavLoc tabNavLoc() const override;
    void tabAddToolBarItems(QToolBar* toolBar) override;

    MoxNotifsScrollArea* scrollArea() const;
    QAction* dismissAllAction() const;
    // The notifications inside the viewport, in list order.
    const MoxNotifsViewImpl::VisRects& visibleTuples() const;
    // This tab's visual of a listed item, or null.
    MoxNotifVis* visOf(MoxNotifItem* item) const;
    MoxNotifItem* caretItem() const;
    // Caret position in the row: Dismiss, when offered, is 0.
    int caretActionIndex() const;
    int actionsHeight() const;

signals:
    void tabDataChanged(const MoxTabbedDataChangeFlags& flags);
    void tabStatusUpdated(const QRect& rect);

protected:
    bool event(QEvent* event) override;

private:
    friend class MoxNotifsViewPriv;
    friend class MoxNotifsScrollArea;
    MoxNotifsViewPriv* d;
};

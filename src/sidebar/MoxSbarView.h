#pragma once

#include "shell/MoxChatWindowHooks.h"
#include "shell/MoxNavLoc.h"
#include "toolkit/LitItemView.h"

namespace MoxSbar {
struct ViewPriv;
}

// The chat window's sidebar: Notifications, bookmark folders, the active
// Discord account's conversations and servers, and Slack workspaces, as one
// tree of items. Visual data exists only for the rows on screen. The logic
// lives in free functions of MoxSbar that take the view first.
class MoxSbarView : public LitItemView, public IMoxChatSidebar {
    Q_OBJECT
    Q_INTERFACES(IMoxChatSidebar)
public:
    explicit MoxSbarView(QWidget* parent = nullptr);
    ~MoxSbarView() override;

    MoxNavLoc activeNavLoc() const override;
    void setActiveNavLoc(const MoxNavLoc& loc) override;

    MoxSbar::ViewPriv* priv() const { return d; }

signals:
    void pickedByClicking(const MoxNavLoc& loc);
    void pickedByMiddleClicking(const MoxNavLoc& loc);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void paintItem(QPainter* painter, uint32_t item, const QRect& band, const QRect& exposed,
        const QRegion& region) override;
    void visibleItemsChanged() override;

private:
    MoxSbar::ViewPriv* d;
};

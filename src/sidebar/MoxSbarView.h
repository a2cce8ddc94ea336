#pragma once

#include "shell/MoxChatWindowHooks.h"
#include "shell/MoxNavLoc.h"

#include <QtWidgets/QWidget>

// The chat window's sidebar. It lists nothing yet; it keeps the highlighted
// location and offers the two pick signals the window listens to.
class MoxSbarView : public QWidget, public IMoxChatSidebar {
    Q_OBJECT
    Q_INTERFACES(IMoxChatSidebar)
public:
    explicit MoxSbarView(QWidget* parent = nullptr);
    ~MoxSbarView() override;

    MoxNavLoc activeNavLoc() const override { return active; }
    void setActiveNavLoc(const MoxNavLoc& loc) override;

signals:
    void pickedByClicking(const MoxNavLoc& loc);
    void pickedByMiddleClicking(const MoxNavLoc& loc);

private:
    MoxNavLoc active;
};

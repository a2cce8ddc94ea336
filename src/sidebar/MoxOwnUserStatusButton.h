#pragma once

#include "shell/MoxChatWindowHooks.h"
#include "shell/MoxNavLoc.h"

#include <QtWidgets/QWidget>

// The own-account button of the chat window's bottom bar. It shows nothing
// yet; the location chooses which account it will show.
class MoxOwnUserStatusButton : public QWidget, public IMoxOwnAccountButton {
    Q_OBJECT
    Q_INTERFACES(IMoxOwnAccountButton)
public:
    explicit MoxOwnUserStatusButton(QWidget* parent = nullptr);
    ~MoxOwnUserStatusButton() override;

    MoxNavLoc navLoc() const override { return loc; }
    void setNavLoc(const MoxNavLoc& l) override { loc = l; }

private:
    MoxNavLoc loc;
};

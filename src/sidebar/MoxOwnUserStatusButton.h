#pragma once

#include "core/FlakeId.h"
#include "shell/MoxChatWindowHooks.h"
#include "shell/MoxNavLoc.h"
#include "slack/model/SkObs.h"

#include <QtCore/QHash>
#include <QtGui/QIcon>
#include <QtWidgets/QWidget>

#include <memory>

class DisUserListener;
class QMenu;
class MoxOwnUserStatusButton;

namespace MoxOwnUserStatusButtonImpl {
struct WorldObs : Sk::Obs::World {
    MoxOwnUserStatusButton* owner = nullptr;
};
struct UserObs : Sk::Obs::User {
    MoxOwnUserStatusButton* owner = nullptr;
};
}

struct MoxOwnUserStatusButtonPriv {
    MoxOwnUserStatusButton* q = nullptr;
    MoxNavLoc loc;
    QHash<int, QIcon> statusIcons;
    DisUserListener* disUser = nullptr;
    MoxOwnUserStatusButtonImpl::WorldObs skWorld;
    MoxOwnUserStatusButtonImpl::UserObs skUser;
};

// The own-account button of the chat window's bottom bar: the account the
// current tab belongs to, with avatar, name and status; a left click on a
// Discord account opens the status menu.
class MoxOwnUserStatusButton : public QWidget, public IMoxOwnAccountButton {
    Q_OBJECT
    Q_INTERFACES(IMoxOwnAccountButton)
public:
    explicit MoxOwnUserStatusButton(QWidget* parent = nullptr);
    ~MoxOwnUserStatusButton() override;

    MoxNavLoc navLoc() const override;
    void setNavLoc(const MoxNavLoc& loc) override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    MoxOwnUserStatusButtonPriv* priv() const { return d.get(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<MoxOwnUserStatusButtonPriv> d;
};

namespace MoxOwnUserStatusButtonImpl {
// Where the parts are painted, for the button's size and direction.
struct Layout {
    QRect avatar;
    QRect dot;
    QRect text;
    QRect divider; // under the program's style
};
Layout layoutFor(const MoxOwnUserStatusButton* button);
void updateCurAcct(MoxOwnUserStatusButton* button);
void setCurAcctAnyIfNone(MoxOwnUserStatusButton* button);
// Each returns whether an account of its service is shown afterwards.
bool setCurAcctDiscordOrNone(MoxOwnUserStatusButton* button);
bool setCurAcctSlackOrNone(MoxOwnUserStatusButton* button);
void clearDisAcct(MoxOwnUserStatusButton* button);
void clearSlackAcct(MoxOwnUserStatusButton* button);
void updateSlackUserObs(MoxOwnUserStatusButton* button);
void disActiveUserChanged(MoxOwnUserStatusButton* button);
void disUserLnrPropsChanged(MoxOwnUserStatusButton* button);
// The menu, shown without blocking; deleted when it hides.
QMenu* showDiscordStatusChangeMenu(MoxOwnUserStatusButton* button, FlakeId user);
}

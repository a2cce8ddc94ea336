#pragma once

#include "core/FlakeId.h"

#include <QtCore/QString>
#include <QtGui/QIcon>

#include <functional>

class QWidget;

// What a user can do to a relationship with another user.
namespace DisRelationship {
enum ActionType : int {
    AddFriend = 0,
    RemoveFriend = 1,
    AcceptFriendRequest = 2,
    RevokeFriendRequest = 3,
    DeclineFriendRequest = 4,
    Block = 5,
    Unblock = 6,
};

// Empty for a value outside the table.
QIcon iconForAction(ActionType action);
QString textForAction(ActionType action);

// Asks for confirmation and performs the action. The social views install the
// confirmation dialog; until then a placeholder window opens.
using StartActionHook = std::function<void(FlakeId own, FlakeId other, ActionType action, QWidget* parent)>;
void startAction(FlakeId own, FlakeId other, ActionType action, QWidget* parent);
void setStartActionHook(StartActionHook hook);
}

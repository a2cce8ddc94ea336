/*
 * Holds the pane's state: the user shown, the two observers and the widgets they fill. The widget
 * pointers are null until SkMemberDetailWidget's constructor sets them, so neither update method
 * may run earlier.
 */
#pragma once

// The member detail pane's parts, for its own file and its tests.

#include "slack/browse/SkMemberDetail.h"

#include "slack/model/SkObs.h"

#include <QtCore/QObject>

class QLabel;
class QLineEdit;

namespace Sk {
class UserBannerWidget;
}

namespace SkMemberDetailImpl {

// The properties the pane subscribes to; a row whose bit is absent here would not be filled by the
// first update.
constexpr Sk::Obs::User::Props UserProps = 758;

struct Priv : QObject {
    explicit Priv(SkMemberDetailWidget* q);

    void updateUserData(bool first, Sk::Obs::User::Props changed);
    void updateTeamData(Sk::Obs::Team::Props changed);

    struct UserObs : Sk::Obs::User {
        Priv* owner = nullptr;
    };
    struct TeamObs : Sk::Obs::Team {
        Priv* owner = nullptr;
    };

    // The pane that owns this object as its QObject parent.
    SkMemberDetailWidget* q;
    SkWorld world = 0;
    SkId user;
    UserObs userObs;
    TeamObs teamObs;

    Sk::UserBannerWidget* banner = nullptr;
    QLabel* team = nullptr;
    QLineEdit* displayName = nullptr;
    QLineEdit* realName = nullptr;
    QLineEdit* statusEmoji = nullptr;
    QLabel* presence = nullptr;
    QLabel* bot = nullptr;
    QLabel* admin = nullptr;
    QLineEdit* userId = nullptr;
    QLineEdit* teamId = nullptr;
    SkUserAvatarWidget* avatar = nullptr;
};

} // namespace SkMemberDetailImpl

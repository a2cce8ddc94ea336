#pragma once

// The Members page of the server settings window: the guild's members with a
// name filter, the roles of the selected member to give or take, and kicking
// and renaming the selected member.

#include "core/FlakeId.h"

#include <QtWidgets/QWidget>

#include <memory>

namespace DisGuildMembersImpl {
struct PagePriv;
}

class DisGuildMembers : public QWidget {
    Q_OBJECT
public:
    explicit DisGuildMembers(QWidget* parent);
    ~DisGuildMembers() override;

    FlakeId guildId() const;
    void setGuildId(FlakeId guild);
    FlakeId ownUserId() const;
    void setOwnUserId(FlakeId own);
    // Selects the member as soon as the store knows them; a null id does nothing.
    void goToUser(FlakeId user);
    // The member still waited for; null when none.
    FlakeId pendingUserId() const;

private:
    std::unique_ptr<DisGuildMembersImpl::PagePriv> d;
};

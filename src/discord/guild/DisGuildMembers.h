#pragma once

#include "discord/guild/DisGuildLeastPage.h"

class DisGuildMembers : public DisGuildLeastPage {
    Q_OBJECT
public:
    using DisGuildLeastPage::DisGuildLeastPage;

    // A null id does nothing; otherwise the member the page goes to.
    void goToUser(FlakeId user)
    {
        if (!user.isNull())
            m_pendingUser = user;
    }
    FlakeId pendingUserId() const { return m_pendingUser; }

private:
    FlakeId m_pendingUser;
};

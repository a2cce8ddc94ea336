#pragma once

#include "discord/guild/DisGuildLeastPage.h"

class DisGuildRoles : public DisGuildLeastPage {
    Q_OBJECT
public:
    using DisGuildLeastPage::DisGuildLeastPage;
};

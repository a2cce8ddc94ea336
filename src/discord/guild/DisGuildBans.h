#pragma once

#include "discord/guild/DisGuildLeastPage.h"

class DisGuildBans : public DisGuildLeastPage {
    Q_OBJECT
public:
    using DisGuildLeastPage::DisGuildLeastPage;
};

#pragma once

#include "discord/guild/DisGuildLeastPage.h"

class DisGuildEmoji : public DisGuildLeastPage {
    Q_OBJECT
public:
    using DisGuildLeastPage::DisGuildLeastPage;
};

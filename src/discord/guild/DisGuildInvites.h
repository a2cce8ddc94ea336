#pragma once

#include "discord/guild/DisGuildLeastPage.h"

class DisGuildInvites : public DisGuildLeastPage {
    Q_OBJECT
public:
    using DisGuildLeastPage::DisGuildLeastPage;
};

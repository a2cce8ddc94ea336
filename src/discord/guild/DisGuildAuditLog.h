#pragma once

#include "discord/guild/DisGuildLeastPage.h"

class DisGuildAuditLog : public DisGuildLeastPage {
    Q_OBJECT
public:
    using DisGuildLeastPage::DisGuildLeastPage;
};

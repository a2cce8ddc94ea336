#pragma once

#include "discord/guild/DisGuildLeastPage.h"

class DisGuildChannels : public DisGuildLeastPage {
    Q_OBJECT
public:
    using DisGuildLeastPage::DisGuildLeastPage;

    // Selects the channel in the page once it has a channel tree.
    void goToChannelId(FlakeId channel) { m_channel = channel; }
    FlakeId goneToChannelId() const { return m_channel; }

private:
    FlakeId m_channel;
};

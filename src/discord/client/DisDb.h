#pragma once

// Provisional: the kinds the read side needs until the store unit lands.

enum DisChannelType : int {
    DisChannelType_None = 0,
    GuildText = 1,
    GuildVoice = 2,
    GuildCategory = 3,
    PrivateOneToOne = 4,
    PrivateGroup = 5,
};

enum DisUserStatusCode : int {
    DisUserStatus_Unknown = 0,
    DisUserStatus_Offline = 1,
    DisUserStatus_Idle = 2,
    DisUserStatus_DoNotDisturb = 3,
    DisUserStatus_Online = 4,
};

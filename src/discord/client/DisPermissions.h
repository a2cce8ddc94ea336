#pragma once

// Discord permission bits, the order in which they are shown, and the eight
// channel capability bits the read cache derives from them.

#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace DisPerms {

enum Flag : quint32 {
    CreateInstantInvite = 0x1,
    KickMembers = 0x2,
    BanMembers = 0x4,
    Administrator = 0x8,
    ManageChannels = 0x10,
    ManageGuild = 0x20,
    AddReactions = 0x40,
    ViewAuditLog = 0x80,
    PrioritySpeaker = 0x100,
    ReadMessages = 0x400,
    SendMessages = 0x800,
    SendTtsMessages = 0x1000,
    ManageMessages = 0x2000,
    EmbedLinks = 0x4000,
    AttachFiles = 0x8000,
    ReadMessageHistory = 0x10000,
    MentionEveryone = 0x20000,
    UseExternalEmojis = 0x40000,
    Connect = 0x100000,
    Speak = 0x200000,
    MuteMembers = 0x400000,
    DeafenMembers = 0x800000,
    MoveMembers = 0x1000000,
    UseVad = 0x2000000,
    ChangeNickname = 0x4000000,
    ManageNicknames = 0x8000000,
    ManageRoles = 0x10000000,
    ManageWebhooks = 0x20000000,
    ManageEmojis = 0x40000000,
};

constexpr int FlagCount = 29;
// In the order shown to the user.
extern const Flag flagsArray[FlagCount];

// Translated; empty for a value that is not one of the flags.
QString flagDisplayName(Flag flag);

// Channel capability bits, each copying one permission bit.
enum Capability : quint32 {
    CapAccess = 1,          // Read Messages
    CapManageChannel = 2,   // Manage Channels
    CapEditPermissions = 4, // Manage Roles
    CapExternalEmoji = 8,   // Use External Emojis
    CapManageMessages = 16, // Manage Messages
    CapCreateInvite = 32,   // Create Instant Invite
    CapConnect = 64,        // Connect
    CapReadHistory = 128,   // Read Message History
    CapAll = 255,
};

quint32 capabilitiesFromPermissions(quint32 permissions);

} // namespace DisPerms

/*
 * Lists the permission flags in a fixed order, gives each a translated name, and reduces a raw
 * permission mask to the client's own capability bits. A name is found in two steps: a switch
 * yields the English source text, marked for translation but not yet translated, and the public
 * function looks it up when called. The capability mapping is separate from the names and works on
 * a whole mask rather than one flag. Nothing here changes state.
 */
#include "discord/client/DisPermissions.h"

#include <QtCore/QCoreApplication>

namespace DisPerms {

// The array is sized by FlagCount, not by its list: an entry too many fails to compile, but one
// too few compiles and leaves a zero at the end. A new flag needs an entry here, a case in
// flagSourceText and a matching FlagCount.
const Flag flagsArray[FlagCount] = {
    CreateInstantInvite,
    KickMembers,
    BanMembers,
    Administrator,
    ManageChannels,
    ManageGuild,
    AddReactions,
    ViewAuditLog,
    ReadMessages,
    SendMessages,
    SendTtsMessages,
    ManageMessages,
    EmbedLinks,
    AttachFiles,
    ReadMessageHistory,
    MentionEveryone,
    UseExternalEmojis,
    Connect,
    Speak,
    MuteMembers,
    DeafenMembers,
    MoveMembers,
    UseVad,
    PrioritySpeaker,
    ChangeNickname,
    ManageNicknames,
    ManageRoles,
    ManageWebhooks,
    ManageEmojis,
};

namespace {

// QT_TRANSLATE_NOOP only marks the literal for Qt's string extraction and returns it unchanged, so
// the context written here must stay the same as the one flagDisplayName passes to translate, or
// the lookup finds no translation.
const char* flagSourceText(Flag flag)
{
    // With no default label, compilers can warn when an enumerator lacks a case.
    switch (flag) {
    case CreateInstantInvite:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Create Instant Invite");
    case KickMembers:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Kick Members");
    case BanMembers:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Ban Members");
    case Administrator:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Administrator");
    case ManageChannels:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Manage Channels");
    case ManageGuild:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Manage Guild");
    case AddReactions:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Add Reactions");
    case ViewAuditLog:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "View Audit Log");
    case PrioritySpeaker:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Priority Speaker");
    case ReadMessages:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Read Messages");
    case SendMessages:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Send Messages");
    case SendTtsMessages:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Send TTS Messages");
    case ManageMessages:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Manage Messages");
    case EmbedLinks:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Embed Links");
    case AttachFiles:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Attach Files");
    case ReadMessageHistory:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Read Message History");
    case MentionEveryone:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Mention Everyone");
    case UseExternalEmojis:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Use External Emojis");
    case Connect:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Connect");
    case Speak:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Speak");
    case MuteMembers:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Mute Members");
    case DeafenMembers:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Deafen Members");
    case MoveMembers:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Move Members");
    case UseVad:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Use VAD");
    case ChangeNickname:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Change Nickname");
    case ManageNicknames:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Manage Nicknames");
    case ManageRoles:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Manage Roles");
    case ManageWebhooks:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Manage Webhooks");
    case ManageEmojis:
        return QT_TRANSLATE_NOOP("Discord_Permission_Flags", "Manage Emojis");
    }
    // Reached by a value that matches no single flag, such as two flags combined.
    return nullptr;
}

} // namespace

// Translates on each call, so the result follows the translators installed at that moment; without
// a translation Qt returns the English text. A value with no source text gives a null QString.
QString flagDisplayName(Flag flag)
{
    const char* text = flagSourceText(flag);
    return text ? QCoreApplication::translate("Discord_Permission_Flags", text) : QString();
}

// Each bit is tested on its own, and permissions without a branch are dropped: ReadMessages |
// Connect | Speak gives CapAccess | CapConnect. Administrator has no branch either, so whatever it
// implies counts only if those bits are also set in `p`.
quint32 capabilitiesFromPermissions(quint32 p)
{
    quint32 caps = 0;
    if (p & ReadMessages)
        caps |= CapAccess;
    if (p & ManageChannels)
        caps |= CapManageChannel;
    if (p & ManageRoles)
        caps |= CapEditPermissions;
    if (p & UseExternalEmojis)
        caps |= CapExternalEmoji;
    if (p & ManageMessages)
        caps |= CapManageMessages;
    if (p & CreateInstantInvite)
        caps |= CapCreateInvite;
    if (p & Connect)
        caps |= CapConnect;
    if (p & ReadMessageHistory)
        caps |= CapReadHistory;
    return caps;
}

} // namespace DisPerms

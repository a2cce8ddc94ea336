/*
 * Maps a gateway event's name to its number, and that number to the function that handles it. Two
 * constant tables share the event number as their index: one holds the wire names, the other the
 * handler addresses. A dispatch takes two steps: eventNameToEnum turns the received text into a
 * number, then eventHandler turns the number into a function pointer, which may be null. Nothing
 * here calls a handler or keeps state between calls.
 */
#include "discord/client/DisSeg.h"
#include "discord/client/DisSessionAccount.h"
#include "discord/client/DisSessionPresence.h"
#include "discord/client/DisSessionProtocol.h"
#include "discord/client/DisSessionStoreEvents.h"
#include "discord/client/DisSessionVoice.h"

// The gateway's event handlers by event number. To handle an event, declare
// the handler (a GatewayEventHandler) in the module's header, include it here
// and put its address on the event's row in place of nullptr.

namespace {

using namespace DisClientImpl;

// Indexed by position alone: the number in each row's comment is not checked by the compiler, so a
// row that is inserted, dropped or moved shifts the handlers after it. A null row marks a number
// that has no handler.
const GatewayEventHandler kHandlers[Ev_Count] = {
    /*  0 (empty name)              */ nullptr,
    /*  1 (never produced)          */ nullptr,
    /*  2 (unknown name)            */ nullptr,
    /*  3 READY                     */ &handleReady,
    /*  4 RESUMED                   */ &handleResumed,
    /*  5 GUILD_CREATE              */ &handleGuildCreate,
    /*  6 GUILD_UPDATE              */ &handleGuildUpdate,
    /*  7 GUILD_DELETE              */ &handleGuildDelete,
    /*  8 GUILD_MEMBER_ADD          */ &handleGuildMemberAdd,
    /*  9 GUILD_MEMBER_UPDATE       */ &handleGuildMemberUpdate,
    /* 10 GUILD_MEMBER_REMOVE       */ &handleGuildMemberRemove,
    /* 11 GUILD_BAN_ADD             */ &handleGuildBanAdd,
    /* 12 GUILD_BAN_REMOVE          */ &handleGuildBanRemove,
    /* 13 GUILD_ROLE_CREATE         */ &handleGuildRoleCreate,
    /* 14 GUILD_ROLE_UPDATE         */ &handleGuildRoleUpdate,
    /* 15 GUILD_ROLE_DELETE         */ &handleGuildRoleDelete,
    /* 16 GUILD_EMOJIS_UPDATE       */ &handleGuildEmojisUpdate,
    /* 17 CHANNEL_CREATE            */ &handleChannelCreate,
    /* 18 CHANNEL_UPDATE            */ &handleChannelUpdate,
    /* 19 CHANNEL_DELETE            */ &handleChannelDelete,
    /* 20 CHANNEL_RECIPIENT_ADD     */ &handleChannelRecipientAdd,
    /* 21 CHANNEL_RECIPIENT_REMOVE  */ &handleChannelRecipientRemove,
    /* 22 MESSAGE_CREATE            */ &handleMessageCreate,
    /* 23 MESSAGE_UPDATE            */ &handleMessageUpdate,
    /* 24 MESSAGE_DELETE            */ &handleMessageDelete,
    /* 25 MESSAGE_ACK               */ &handleMessageAck,
    /* 26 MESSAGE_REACTION_ADD      */ &handleMessageReactionAdd,
    /* 27 MESSAGE_REACTION_REMOVE   */ &handleMessageReactionRemove,
    /* 28 USER_UPDATE (ignored)     */ nullptr,
    /* 29 PRESENCE_UPDATE           */ &handlePresenceUpdate,
    /* 30 VOICE_STATE_UPDATE        */ &handleVoiceStateUpdate,
    /* 31 VOICE_SERVER_UPDATE       */ &handleVoiceServerUpdate,
    /* 32 USER_SETTINGS_UPDATE      */ &handleUserSettingsUpdate,
    /* 33 USER_GUILD_SETTINGS_UPDATE */ &handleUserGuildSettingsUpdate,
    /* 34 TYPING_START              */ &handleTypingStart,
    /* 35 GUILD_SYNC                */ &handleGuildSync,
    /* 36 GUILD_MEMBER_LIST_UPDATE  */ &handleGuildMemberListUpdate,
    /* 37 RELATIONSHIP_ADD          */ &handleRelationshipAdd,
    /* 38 RELATIONSHIP_REMOVE       */ &handleRelationshipRemove,
    /* 39 CALL_CREATE               */ &handleCallCreate,
    /* 40 CALL_UPDATE (ignored)     */ nullptr,
    /* 41 CALL_DELETE               */ &handleCallDelete,
    /* 42 MESSAGE_DELETE_BULK       */ &handleMessageDeleteBulk,
};

// Must stay in the same order as kHandlers, since a name's position here becomes the index there.
// "GUILD_BAN_ADD" stands at index 11, so it reaches handleGuildBanAdd. The three leading nulls
// keep the two tables aligned.
const char* const kNames[Ev_Count] = {
    nullptr,
    nullptr,
    nullptr,
    "READY",
    "RESUMED",
    "GUILD_CREATE",
    "GUILD_UPDATE",
    "GUILD_DELETE",
    "GUILD_MEMBER_ADD",
    "GUILD_MEMBER_UPDATE",
    "GUILD_MEMBER_REMOVE",
    "GUILD_BAN_ADD",
    "GUILD_BAN_REMOVE",
    "GUILD_ROLE_CREATE",
    "GUILD_ROLE_UPDATE",
    "GUILD_ROLE_DELETE",
    "GUILD_EMOJIS_UPDATE",
    "CHANNEL_CREATE",
    "CHANNEL_UPDATE",
    "CHANNEL_DELETE",
    "CHANNEL_RECIPIENT_ADD",
    "CHANNEL_RECIPIENT_REMOVE",
    "MESSAGE_CREATE",
    "MESSAGE_UPDATE",
    "MESSAGE_DELETE",
    "MESSAGE_ACK",
    "MESSAGE_REACTION_ADD",
    "MESSAGE_REACTION_REMOVE",
    "USER_UPDATE",
    "PRESENCE_UPDATE",
    "VOICE_STATE_UPDATE",
    "VOICE_SERVER_UPDATE",
    "USER_SETTINGS_UPDATE",
    "USER_GUILD_SETTINGS_UPDATE",
    "TYPING_START",
    "GUILD_SYNC",
    "GUILD_MEMBER_LIST_UPDATE",
    "RELATIONSHIP_ADD",
    "RELATIONSHIP_REMOVE",
    "CALL_CREATE",
    "CALL_UPDATE",
    "CALL_DELETE",
    "MESSAGE_DELETE_BULK",
};

}

int DisClientImpl::eventNameToEnum(Dread::VString name)
{
    // Rejecting lengths of zero and below here also keeps the casts to unsigned types further down
    // from turning a negative length into a huge one.
    if (!name.data || name.length <= 0)
        return Ev_Invalid;
    // Starts at READY because the rows before it have no name to compare.
    for (int i = Ev_READY; i < Ev_Count; ++i) {
        const char* n = kNames[i];
        // The name comes with a length, so no terminator is relied on. Comparing lengths first
        // keeps memcmp inside both strings and tells prefixes apart: the 19 characters of
        // "MESSAGE_DELETE_BULK" fail against the 14 of "MESSAGE_DELETE" at row 24 and match at row
        // 42.
        if (qstrlen(n) == uint(name.length) && std::memcmp(n, name.data, size_t(name.length)) == 0)
            return i;
    }
    return Ev_Unknown;
}

// Null means either a number outside the table or an event without a handler, so the caller must
// test the result before calling it.
DisClientImpl::GatewayEventHandler DisClientImpl::eventHandler(int event)
{
    if (event < 0 || event >= Ev_Count)
        return nullptr;
    return kHandlers[event];
}

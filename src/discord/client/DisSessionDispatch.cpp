#include "discord/client/DisSessionProtocol.h"
#include "discord/client/DisSessionAccount.h"
#include "discord/client/DisSessionPresence.h"
#include "discord/client/DisSessionVoice.h"

// The gateway's event handlers by event number. To handle an event, declare
// the handler (a GatewayEventHandler) in the module's header, include it here
// and put its address on the event's row in place of nullptr.

namespace {

using namespace DisClientImpl;

const GatewayEventHandler kHandlers[Ev_Count] = {
    /*  0 (empty name)              */ nullptr,
    /*  1 (never produced)          */ nullptr,
    /*  2 (unknown name)            */ nullptr,
    /*  3 READY                     */ &handleReady,
    /*  4 RESUMED                   */ &handleResumed,
    /*  5 GUILD_CREATE              */ nullptr,
    /*  6 GUILD_UPDATE              */ nullptr,
    /*  7 GUILD_DELETE              */ nullptr,
    /*  8 GUILD_MEMBER_ADD          */ nullptr,
    /*  9 GUILD_MEMBER_UPDATE       */ nullptr,
    /* 10 GUILD_MEMBER_REMOVE       */ nullptr,
    /* 11 GUILD_BAN_ADD             */ nullptr,
    /* 12 GUILD_BAN_REMOVE          */ nullptr,
    /* 13 GUILD_ROLE_CREATE         */ nullptr,
    /* 14 GUILD_ROLE_UPDATE         */ nullptr,
    /* 15 GUILD_ROLE_DELETE         */ nullptr,
    /* 16 GUILD_EMOJIS_UPDATE       */ nullptr,
    /* 17 CHANNEL_CREATE            */ nullptr,
    /* 18 CHANNEL_UPDATE            */ nullptr,
    /* 19 CHANNEL_DELETE            */ nullptr,
    /* 20 CHANNEL_RECIPIENT_ADD     */ nullptr,
    /* 21 CHANNEL_RECIPIENT_REMOVE  */ nullptr,
    /* 22 MESSAGE_CREATE            */ nullptr,
    /* 23 MESSAGE_UPDATE            */ nullptr,
    /* 24 MESSAGE_DELETE            */ nullptr,
    /* 25 MESSAGE_ACK               */ nullptr,
    /* 26 MESSAGE_REACTION_ADD      */ nullptr,
    /* 27 MESSAGE_REACTION_REMOVE   */ nullptr,
    /* 28 USER_UPDATE (ignored)     */ nullptr,
    /* 29 PRESENCE_UPDATE           */ &handlePresenceUpdate,
    /* 30 VOICE_STATE_UPDATE        */ &handleVoiceStateUpdate,
    /* 31 VOICE_SERVER_UPDATE       */ &handleVoiceServerUpdate,
    /* 32 USER_SETTINGS_UPDATE      */ &handleUserSettingsUpdate,
    /* 33 USER_GUILD_SETTINGS_UPDATE */ &handleUserGuildSettingsUpdate,
    /* 34 TYPING_START              */ &handleTypingStart,
    /* 35 GUILD_SYNC                */ &handleGuildSync,
    /* 36 GUILD_MEMBER_LIST_UPDATE  */ nullptr,
    /* 37 RELATIONSHIP_ADD          */ nullptr,
    /* 38 RELATIONSHIP_REMOVE       */ nullptr,
    /* 39 CALL_CREATE               */ &handleCallCreate,
    /* 40 CALL_UPDATE (ignored)     */ nullptr,
    /* 41 CALL_DELETE               */ &handleCallDelete,
};

const char* const kNames[Ev_Count] = {
    nullptr, nullptr, nullptr, "READY", "RESUMED", "GUILD_CREATE", "GUILD_UPDATE", "GUILD_DELETE",
    "GUILD_MEMBER_ADD", "GUILD_MEMBER_UPDATE", "GUILD_MEMBER_REMOVE", "GUILD_BAN_ADD", "GUILD_BAN_REMOVE",
    "GUILD_ROLE_CREATE", "GUILD_ROLE_UPDATE", "GUILD_ROLE_DELETE", "GUILD_EMOJIS_UPDATE", "CHANNEL_CREATE",
    "CHANNEL_UPDATE", "CHANNEL_DELETE", "CHANNEL_RECIPIENT_ADD", "CHANNEL_RECIPIENT_REMOVE", "MESSAGE_CREATE",
    "MESSAGE_UPDATE", "MESSAGE_DELETE", "MESSAGE_ACK", "MESSAGE_REACTION_ADD", "MESSAGE_REACTION_REMOVE",
    "USER_UPDATE", "PRESENCE_UPDATE", "VOICE_STATE_UPDATE", "VOICE_SERVER_UPDATE", "USER_SETTINGS_UPDATE",
    "USER_GUILD_SETTINGS_UPDATE", "TYPING_START", "GUILD_SYNC", "GUILD_MEMBER_LIST_UPDATE", "RELATIONSHIP_ADD",
    "RELATIONSHIP_REMOVE", "CALL_CREATE", "CALL_UPDATE", "CALL_DELETE",
};

}

int DisClientImpl::eventNameToEnum(Dread::VString name)
{
    if (!name.data || name.length <= 0)
        return Ev_Invalid;
    for (int i = Ev_READY; i < Ev_Count; ++i) {
        const char* n = kNames[i];
        if (qstrlen(n) == uint(name.length) && std::memcmp(n, name.data, size_t(name.length)) == 0)
            return i;
    }
    return Ev_Unknown;
}

DisClientImpl::GatewayEventHandler DisClientImpl::eventHandler(int event)
{
    if (event < 0 || event >= Ev_Count)
        return nullptr;
    return kHandlers[event];
}

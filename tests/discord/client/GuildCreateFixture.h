#pragma once

// One GUILD_CREATE payload with every kind of channel, overwrite, role, member,
// presence, voice state and emoji the guild writer reads, shared by the store
// writer tests and the gateway event tests.
inline constexpr char kGuildCreate[] = R"({
  "id": "100", "name": "G", "icon": "ic", "owner_id": "8", "afk_channel_id": "202",
  "members": [
    {"user": {"id": "8", "username": "bob", "discriminator": "0002"}, "nick": "bobby", "roles": ["300"]},
    {"user": {"id": "9", "username": "newname", "discriminator": "0003", "avatar": "a9", "bot": true},
     "nick": null, "roles": []}
  ],
  "presences": [
    {"user": {"id": "8"}, "status": "online", "game": {"name": "Chess"}},
    {"user": {"id": "9"}, "status": "idle"},
    {"user": {"id": "55"}, "status": "dnd"}
  ],
  "voice_states": [{"session_id": "s1", "user_id": "8", "channel_id": "202", "self_mute": true}],
  "roles": [
    {"id": "100", "name": "@everyone", "permissions": 104324673, "position": 0},
    {"id": "300", "name": "mods", "color": 16711680, "hoist": true, "position": 1, "permissions": 2147483648,
     "mentionable": true}
  ],
  "channels": [
    {"id": "201", "type": 0, "name": "general", "position": 1, "parent_id": "203", "topic": "hi", "nsfw": false,
     "rate_limit_per_user": 5, "last_message_id": "999",
     "permission_overwrites": [
       {"id": "300", "type": "role", "allow": 1024, "deny": 0},
       {"id": "8", "type": "member", "allow": 0, "deny": 2048},
       {"id": "9", "type": "user", "allow": 1, "deny": 1}]},
    {"id": "202", "type": 2, "name": "Voice", "position": 2, "bitrate": 64000, "user_limit": 0, "parent_id": null,
     "permission_overwrites": []},
    {"id": "203", "type": 4, "name": "Cat", "position": 0, "permission_overwrites": []},
    {"id": "204", "type": 5, "name": "news", "position": 3, "last_message_id": null, "permission_overwrites": []}
  ],
  "emojis": [
    {"id": "401", "name": "open", "managed": false, "require_colons": true, "animated": false, "roles": []},
    {"id": "402", "name": "locked", "managed": false, "require_colons": true, "animated": true, "roles": ["300"]},
    {"id": "403", "name": "nocolons", "managed": false, "animated": false}
  ]
})";

#pragma once

// The per-run Discord store: schema, channel kinds and user status codes.

#include <QtCore/QString>

struct sqlite3;

// Kind of a channel, stored in any_channel.type.
enum class DisChannelType : int {
    NoChannel = 0,       // what lookups answer when the store has no row
    GuildText = 1,       // Discord types 0 and 5
    GuildVoice = 2,      // Discord type 2
    GuildCategory = 3,   // Discord type 4
    PrivateOneToOne = 4, // Discord type 1
    PrivateGroup = 5,    // Discord type 3
};

// Stored in user.status.
enum class DisUserStatusCode : int {
    Unknown = 0,
    Offline = 1,
    Idle = 2,
    DoNotDisturb = 3,
    Online = 4,
};

// An incoming status text ("dnd", "idle", "online", "offline") is decoded
// from its byte length alone; other lengths are unknown.
inline DisUserStatusCode disStatusCodeFromLength(int length)
{
    switch (length) {
    case 3:
        return DisUserStatusCode::DoNotDisturb;
    case 4:
        return DisUserStatusCode::Idle;
    case 6:
        return DisUserStatusCode::Online;
    case 7:
        return DisUserStatusCode::Offline;
    default:
        return DisUserStatusCode::Unknown;
    }
}

namespace DisDb {

constexpr const char* FileName = "discord_client.moxdb";

// Pragmas first, then every table and index; run once on a fresh file.
extern const char SchemaScript[];

// Removes whatever is at `path` (with its journal side files), creates the
// file and runs the schema. A failure ends the program.
sqlite3* createFreshStore(const QString& path);
// Removes the store file and its side files.
void removeStoreFiles(const QString& path);

} // namespace DisDb

/*
 * Builds a large, fully repeatable READY frame by walking one value tree and emitting it as JSON
 * and ETF side by side. Small functions each write a part of the tree through a shared DualWriter,
 * and a running counter passed by reference gives out fresh ids. Containers announce their size
 * before their contents and nothing checks it, so each count passed to mapBegin or listBegin must
 * match what follows. Guilds are written first because later sections reuse the channel and guild
 * ids collected there. Ids and values come from loop indexes alone, so two runs give the same
 * bytes.
 */
#pragma once

// A synthetic READY of a large account, written once as the gateway sends it
// (ETF: atom keys, integer ids) and once as JSON (string ids). 100 guilds of
// 250 members with half of them present, 8 roles and 50 channels each (5,000
// channels, overwrites for roles and members), a read state for every text
// channel, a few private channels, friends and the user's guild order and
// settings. Every element is one the store writers accept, so the rows
// written match the data.

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

#include <cstring>
#include <utility>
#include <vector>

namespace SyntheticReady {

// Must be a multiple of 4 for the length of the guild settings list to be right, and at most 101
// for member ids to stay distinct.
constexpr int Guilds = 100;
// Must be even: the presence list announces Members / 2 entries, while its loop visits members 0,
// 2, 4 and so on.
constexpr int Members = 250;
// With 50, a guild has 1 category, 5 voice channels (9, 19, 29, 39 and 49) and 44 text channels.
constexpr int Channels = 50;
constexpr int Roles = 8;
// Recipients are taken from the guild with the same index, so this must not exceed Guilds if they
// are to be members of one.
constexpr int PrivateChannels = 40;

// Writes one value tree twice, as JSON text and as ETF.
class DualWriter {
public:
    QByteArray json;
    QByteArray etf;

    // An ETF term starts with the version byte 131, written once for the whole frame and not for
    // nested values.
    DualWriter() { etf.append(char(131)); }

    // n is the number of key and value pairs. ETF stores it ahead of them, while JSON needs no
    // count, so a wrong n breaks only the ETF.
    void mapBegin(int n)
    {
        value();
        json.append('{');
        etf.append(char(116));
        u32(quint32(n));
        m_first.push_back(true);
    }
    // ETF has no end mark for a map; the count in its header closes it.
    void mapEnd()
    {
        json.append('}');
        m_first.pop_back();
    }
    void listBegin(int n)
    {
        value();
        json.append('[');
        // ETF writes an empty list as the single byte 106, without a header or a length.
        if (n == 0) {
            etf.append(char(106));
        } else {
            etf.append(char(108));
            u32(quint32(n));
        }
        m_first.push_back(true);
        // Kept until listEnd, which must know whether the list was empty.
        m_listLen.push_back(n);
    }
    void listEnd()
    {
        json.append(']');
        // A non-empty ETF list ends with an empty list as its tail. An empty one was already
        // written whole by listBegin, and a second 106 would be read as another value.
        if (m_listLen.back() != 0)
            etf.append(char(106));
        m_listLen.pop_back();
        m_first.pop_back();
    }
    // Writes the separator itself and then marks the next value as keyed. The atom's length is a
    // single byte, so a key can have at most 255 bytes.
    void key(const char* k)
    {
        comma();
        const int n = int(std::strlen(k));
        json.append('"').append(k, n).append("\":");
        etf.append(char(115)).append(char(n)).append(k, n);
        m_keyed = true;
    }
    // The text goes into the JSON without escaping, so it must not hold quotes, backslashes or
    // control characters. ETF stores its length in bytes.
    void str(const QByteArray& s)
    {
        value();
        json.append('"').append(s).append('"');
        etf.append(char(109));
        u32(quint32(s.size()));
        etf.append(s);
    }
    // JSON gets a string, because many readers hold numbers as doubles and would round a 64-bit
    // id. ETF gets a big integer: 8 digits, sign 0, lowest byte first, so 0x0102 becomes 02 01 and
    // six zero bytes.
    void id(quint64 v)
    {
        value();
        json.append('"').append(QByteArray::number(v)).append('"');
        etf.append(char(110)).append(char(8)).append(char(0));
        for (int i = 0; i < 8; ++i)
            etf.append(char((v >> (8 * i)) & 0xff));
    }
    void integer(int v)
    {
        value();
        json.append(QByteArray::number(v));
        // ETF has a one-byte form for 0 to 255 and a signed 32-bit form for the rest: 250 becomes
        // 97 250, and 64000 becomes 98 followed by 00 00 FA 00.
        if (v >= 0 && v <= 255) {
            etf.append(char(97)).append(char(v));
        } else {
            etf.append(char(98));
            u32(quint32(v));
        }
    }
    void boolean(bool b)
    {
        value();
        json.append(b ? "true" : "false");
        // ETF has no boolean type; true and false are atoms, whose length byte (4 or 5) must match
        // the text.
        etf.append(char(115));
        if (b)
            etf.append(char(4)).append("true");
        else
            etf.append(char(5)).append("false");
    }
    void null()
    {
        value();
        json.append("null");
        // The ETF side uses the atom nil, which differs from the empty list written as 106.
        etf.append(char(115)).append(char(3)).append("nil");
    }

private:
    void u32(quint32 v)
    {
        // ETF lengths and 32-bit integers have the highest byte first, the reverse of the digits
        // in id().
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        etf.append(b, 4);
    }
    void comma()
    {
        // The stack is empty at the top level, where the single root value needs no comma.
        if (!m_first.empty()) {
            if (!m_first.back())
                json.append(',');
            m_first.back() = false;
        }
    }
    void value()
    {
        // A value after a key takes no comma, since key() has written it; a list element has to
        // write its own. For two pairs, the first key finds the flag set and clears it, and the
        // second key writes the comma.
        if (m_keyed)
            m_keyed = false;
        else
            comma();
    }
    // One flag per open map or list, true until its first entry is written.
    std::vector<bool> m_first;
    std::vector<int> m_listLen;
    bool m_keyed = false;
};

inline quint64 flake(quint64 n)
{
    // A larger n gives a larger id, since each step adds 977 above the low 22 bits. flake(1) has
    // 1420070400977 in the upper part and 1 in the lower. The ids made here stay below 2^63 and so
    // fit SQLite's signed integers.
    return (quint64(1420070400000ull + n * 977) << 22) | (n & 0x3fffff);
}

inline QByteArray hex32(quint64 seed)
{
    // The product wraps modulo 2^64, which is well defined for unsigned values. Padding to 16
    // digits before doubling keeps the length at 32 even when the product has leading zeros.
    QByteArray h = QByteArray::number(seed * 0x9E3779B97F4A7C15ull, 16).rightJustified(16, '0');
    return h + h;
}

inline quint64 ownUserId()
{
    return flake(1);
}

inline quint64 memberUserId(int guild, int member)
{
    // The offset keeps users clear of the counter that numbers guilds, roles and channels, which
    // stays below 7,000. Since 37 and 101 share no factor, two members could only collide if their
    // guilds were 101 apart: guild 101, member 0 would equal guild 0, member 37.
    return flake(100000 + quint64(guild) * 37 + quint64(member) * 101);
}

inline void writeUser(DualWriter& w, quint64 id, const QByteArray& name, int discrim, bool avatar)
{
    w.mapBegin(4);
    w.key("id");
    w.id(id);
    w.key("username");
    w.str(name);
    w.key("discriminator");
    w.str(QByteArray::number(discrim));
    w.key("avatar");
    // The hash comes from the id, so a user written with an avatar has the same one wherever it
    // appears.
    if (avatar)
        w.str(hex32(id));
    else
        w.null();
    w.mapEnd();
}

inline void writeOverwrite(DualWriter& w, quint64 target, bool member, int allow, int deny)
{
    w.mapBegin(4);
    w.key("id");
    w.id(target);
    w.key("type");
    w.str(member ? "member" : "role");
    w.key("allow");
    w.integer(allow);
    w.key("deny");
    w.integer(deny);
    w.mapEnd();
}

// The keys every guild starts with: id, name, icon, owner, member count, large.
inline quint64 writeGuildHead(DualWriter& w, int g, quint64& next)
{
    // Takes one id from the shared counter. The six pairs written here are part of the count the
    // caller gave to mapBegin: 10 for a full guild, 9 for a plain one.
    const quint64 guildId = flake(next++);
    w.key("id");
    w.id(guildId);
    w.key("name");
    w.str("Guild number " + QByteArray::number(g));
    w.key("icon");
    w.str(hex32(guildId));
    w.key("owner_id");
    w.id(flake(next + 5));
    w.key("member_count");
    w.integer(Members);
    w.key("large");
    w.boolean(false);
    return guildId;
}

// The "roles" key and list; the role ids. The first READY sent the
// permissions as text.
inline std::vector<quint64> writeRoles(DualWriter& w, quint64& next, bool permissionsAsText)
{
    w.key("roles");
    w.listBegin(Roles);
    std::vector<quint64> roles;
    for (int r = 0; r < Roles; ++r) {
        // Kept in order of r, because members and overwrites pick their roles from the returned
        // list by index.
        roles.push_back(flake(next++));
        w.mapBegin(7);
        w.key("id");
        w.id(roles.back());
        w.key("name");
        w.str("role " + QByteArray::number(r));
        w.key("color");
        w.integer(r * 123457);
        w.key("position");
        w.integer(r);
        w.key("permissions");
        if (permissionsAsText)
            w.str(QByteArray::number(104324673 + r));
        else
            w.integer(104324673 + r);
        w.key("hoist");
        w.boolean(r % 2 == 0);
        w.key("mentionable");
        w.boolean(false);
        w.mapEnd();
    }
    w.listEnd();
    return roles;
}

// A guild channel's first keys: id, name, type, position, parent (the first
// channel is the category the others sit in).
inline void writeChannelStart(DualWriter& w, quint64 id, int c, int type, quint64 category)
{
    // Writes five pairs, which the caller includes in the size of the channel's map.
    w.key("id");
    w.id(id);
    w.key("name");
    w.str("channel-" + QByteArray::number(c));
    w.key("type");
    w.integer(type);
    w.key("position");
    w.integer(c);
    w.key("parent_id");
    if (c == 0)
        w.null();
    else
        w.id(category);
}

inline void writeTopic(DualWriter& w, int c)
{
    w.key("topic");
    if (c % 3 == 0)
        w.str("Talk about topic " + QByteArray::number(c) + " here");
    else
        w.null();
}

// The "members" key and list.
inline void writeMembers(DualWriter& w, int g, const std::vector<quint64>& roles)
{
    w.key("members");
    w.listBegin(Members);
    for (int m = 0; m < Members; ++m) {
        const quint64 userId = memberUserId(g, m);
        w.mapBegin(4);
        w.key("user");
        writeUser(w, userId, "member" + QByteArray::number(m + 100 * g), 1000 + m, m % 4 == 1);
        w.key("roles");
        // Members hold 0, 1 or 2 roles in turn. Member 5 gets two, roles 5 and 6; neighbouring
        // indexes modulo 8 cannot repeat a role.
        w.listBegin(m % 3);
        for (int r = 0; r < m % 3; ++r)
            w.id(roles[size_t(r + m) % roles.size()]);
        w.listEnd();
        w.key("joined_at");
        // The month is 1 + m % 9, so it stays a single digit from 1 to 9 and the fixed "0" in
        // front gives a valid date.
        w.str("2020-0" + QByteArray::number(1 + m % 9) + "-12T10:20:30+00:00");
        w.key("nick");
        if (m % 5 == 0)
            w.str("nick" + QByteArray::number(m));
        else
            w.null();
        w.mapEnd();
    }
    w.listEnd();
}

inline void writeGuild(DualWriter& w, int g, quint64& next, std::vector<std::pair<quint64, quint64>>& textChannels,
    std::vector<quint64>& guildIds)
{
    w.mapBegin(10);
    guildIds.push_back(writeGuildHead(w, g, next));
    // Roles come before channels because the channels' overwrites need their ids.
    const std::vector<quint64> roles = writeRoles(w, next, false);
    w.key("channels");
    w.listBegin(Channels);
    // Reads the counter without advancing it: channel 0 takes this same id in the loop, which
    // makes it the parent of the others.
    const quint64 category = flake(next);
    for (int c = 0; c < Channels; ++c) {
        const quint64 channelId = flake(next++);
        const int type = c == 0 ? 4 : (c % 10 == 9 ? 2 : 0);
        // Eight pairs are common to all channels. A voice channel adds bitrate and user limit to
        // make 10; the others add a topic to make 9.
        w.mapBegin(type == 2 ? 10 : 9);
        writeChannelStart(w, channelId, c, type, category);
        if (type == 2) {
            w.key("bitrate");
            w.integer(64000);
            w.key("user_limit");
            w.integer(c % 3 == 0 ? 0 : 10);
        } else {
            writeTopic(w, c);
        }
        w.key("nsfw");
        w.boolean(false);
        w.key("last_message_id");
        if (type == 0) {
            // The message id is numbered a million above the channel counter, so it is newer than
            // the channel and apart from the user ids.
            textChannels.emplace_back(channelId, flake(next + 1000000 + quint64(c)));
            w.id(textChannels.back().second);
        } else {
            w.null();
        }
        w.key("permission_overwrites");
        // Every fourth channel, 13 per guild, has one overwrite for a role and one for a member.
        // Channel 12 uses role 12 % 8 = 4 and member 12.
        const int overwrites = c % 4 == 0 ? 2 : 0;
        w.listBegin(overwrites);
        if (overwrites) {
            writeOverwrite(w, roles[size_t(c) % roles.size()], false, 1024, 2048);
            writeOverwrite(w, memberUserId(g, c % Members), true, 2048, 0);
        }
        w.listEnd();
        w.mapEnd();
    }
    w.listEnd();
    writeMembers(w, g, roles);
    w.key("presences");
    w.listBegin(Members / 2);
    static const char* const statuses[] = {"online", "idle", "dnd", "offline"};
    for (int m = 0; m < Members; m += 2) {
        const bool playing = m % 6 == 0;
        // The third pair is the game, present for every third member of this loop: 0, 6, 12 and so
        // on.
        w.mapBegin(playing ? 3 : 2);
        w.key("user");
        w.mapBegin(1);
        w.key("id");
        w.id(memberUserId(g, m));
        w.mapEnd();
        w.key("status");
        // m is even here, so halving it first lets all four statuses occur: members 0, 2, 4 and 6
        // are online, idle, dnd and offline.
        w.str(statuses[(m / 2) % 4]);
        if (playing) {
            w.key("game");
            w.mapBegin(2);
            w.key("name");
            w.str("Game " + QByteArray::number(m % 17));
            w.key("type");
            w.integer(0);
            w.mapEnd();
        }
        w.mapEnd();
    }
    w.listEnd();
    w.mapEnd();
}

// A READY frame up to the value of "d"'s "user" key: op 0, "s" 1, "t" READY
// and the first keys of the "d" map of `dKeys` keys.
inline void writeReadyStart(DualWriter& w, int dKeys)
{
    // Two maps are left open and the "user" key is waiting, so the caller must write the user
    // value next and close both maps at the end. dKeys includes the three keys written here.
    w.mapBegin(4);
    w.key("op");
    w.integer(0);
    w.key("s");
    w.integer(1);
    w.key("t");
    w.str("READY");
    w.key("d");
    w.mapBegin(dKeys);
    w.key("v");
    w.integer(9);
    w.key("session_id");
    w.str(hex32(7));
    w.key("user");
}

// The whole gateway frame: op 0, "s" 1, "t" READY and the "d" map.
inline void writeReady(DualWriter& w)
{
    writeReadyStart(w, 9);
    w.mapBegin(5);
    w.key("id");
    w.id(ownUserId());
    w.key("username");
    w.str("benchmark");
    w.key("discriminator");
    w.str("0001");
    w.key("premium");
    w.boolean(true);
    w.key("verified");
    w.boolean(true);
    w.mapEnd();

    // Channels with messages, with their last message id.
    std::vector<std::pair<quint64, quint64>> textChannels;
    std::vector<quint64> guildIds;
    std::vector<quint64> friends;
    // Starts well above the 1 used for the own user. Guilds and private channels draw from this
    // same counter, so their ids cannot clash.
    quint64 next = 1000;
    w.key("guilds");
    w.listBegin(Guilds);
    for (int g = 0; g < Guilds; ++g)
        writeGuild(w, g, next, textChannels, guildIds);
    w.listEnd();

    w.key("private_channels");
    w.listBegin(PrivateChannels);
    for (int p = 0; p < PrivateChannels; ++p) {
        const quint64 channelId = flake(next++);
        // Every fifth private channel is a group with a name and three recipients: 8 groups and 32
        // direct channels out of 40.
        const bool group = p % 5 == 4;
        // Appended to the guild text channels so that the read states below cover private channels
        // too, 4,440 in all.
        textChannels.emplace_back(channelId, flake(next + 2000000));
        w.mapBegin(group ? 5 : 4);
        w.key("id");
        w.id(channelId);
        w.key("type");
        w.integer(group ? 3 : 1);
        w.key("last_message_id");
        w.id(textChannels.back().second);
        if (group) {
            w.key("name");
            w.str("group " + QByteArray::number(p));
        }
        w.key("recipients");
        w.listBegin(group ? 3 : 1);
        for (int r = 0; r < (group ? 3 : 1); ++r) {
            // Takes members 3, 4 and 5 of guild p, with the same name and number as in the member
            // list, so the store meets users it has already seen.
            const quint64 userId = memberUserId(p, r + 3);
            if (!group)
                friends.push_back(userId);
            writeUser(w, userId, "member" + QByteArray::number(r + 3 + 100 * p), 1003 + r, false);
        }
        w.listEnd();
        w.mapEnd();
    }
    w.listEnd();

    // Every other channel read up to its last message; the rest behind.
    w.key("read_state");
    w.listBegin(int(textChannels.size()));
    for (size_t i = 0; i < textChannels.size(); ++i) {
        w.mapBegin(3);
        w.key("id");
        w.id(textChannels[i].first);
        w.key("last_message_id");
        // Subtracting 1 << 22 lowers the part above the low 22 bits by one, which gives an id just
        // older than the last message. Channels at even indexes are therefore behind.
        w.id(i % 2 ? textChannels[i].second : textChannels[i].second - (quint64(1) << 22));
        w.key("mention_count");
        w.integer(int(i % 3));
        w.mapEnd();
    }
    w.listEnd();

    w.key("relationships");
    w.listBegin(int(friends.size()));
    for (size_t i = 0; i < friends.size(); ++i) {
        w.mapBegin(3);
        w.key("id");
        w.id(friends[i]);
        w.key("type");
        w.integer(1);
        w.key("user");
        writeUser(w, friends[i], "member" + QByteArray::number(int(i)), 1003, false);
        w.mapEnd();
    }
    w.listEnd();

    w.key("user_settings");
    w.mapBegin(2);
    w.key("theme");
    w.str("dark");
    w.key("guild_positions");
    w.listBegin(Guilds);
    // The reverse of the order the guilds were sent in, so the user's order differs from the id
    // order.
    for (int g = Guilds - 1; g >= 0; --g)
        w.id(guildIds[size_t(g)]);
    w.listEnd();
    w.mapEnd();

    w.key("user_guild_settings");
    w.listBegin(Guilds / 4);
    for (int g = 0; g < Guilds; g += 4) {
        w.mapBegin(6);
        w.key("guild_id");
        w.id(guildIds[size_t(g)]);
        w.key("message_notifications");
        w.integer(g % 3);
        w.key("mobile_push");
        w.boolean(true);
        w.key("muted");
        w.boolean(g % 8 == 0);
        w.key("suppress_everyone");
        w.boolean(false);
        w.key("channel_overrides");
        w.listBegin(2);
        for (int o = 0; o < 2; ++o) {
            w.mapBegin(3);
            w.key("channel_id");
            // Each settings entry takes the next two text channels: g = 8 uses indexes 4 and 5,
            // and g = 96 uses 48 and 49. No channel is overridden twice.
            w.id(textChannels[size_t(g / 4 * 2 + o)].first);
            w.key("message_notifications");
            w.integer(o);
            w.key("muted");
            w.boolean(o == 1);
            w.mapEnd();
        }
        w.listEnd();
        w.mapEnd();
    }
    w.listEnd();

    // Closes "d" and then the frame, both opened by writeReadyStart.
    w.mapEnd();
    w.mapEnd();
}

// The first, plainer READY (about 5 MB of ETF): the same 100 guilds with
// roles, channels and members only; no presences, read states, private
// channels or settings.
inline void writePlainReady(DualWriter& w)
{
    writeReadyStart(w, 5);
    writeUser(w, ownUserId(), "benchmark", 1, false);
    // An empty list still needs its listEnd, which closes the JSON bracket and takes the list off
    // the writer's stacks.
    w.key("private_channels");
    w.listBegin(0);
    w.listEnd();
    w.key("guilds");
    w.listBegin(Guilds);
    quint64 next = 1000;
    for (int g = 0; g < Guilds; ++g) {
        w.mapBegin(9);
        writeGuildHead(w, g, next);
        const std::vector<quint64> roles = writeRoles(w, next, true);
        w.key("channels");
        w.listBegin(Channels);
        // As in writeGuild, this is the id channel 0 is about to take.
        const quint64 category = flake(next);
        for (int c = 0; c < Channels; ++c) {
            w.mapBegin(8);
            writeChannelStart(w, flake(next++), c, c == 0 ? 4 : (c % 10 == 9 ? 2 : 0), category);
            writeTopic(w, c);
            w.key("nsfw");
            w.boolean(false);
            w.key("permission_overwrites");
            // The length and the condition below must agree: one role overwrite on every fourth
            // channel, none elsewhere.
            w.listBegin(c % 4 == 0 ? 1 : 0);
            if (c % 4 == 0)
                writeOverwrite(w, roles[size_t(c) % roles.size()], false, 1024, 2048);
            w.listEnd();
            w.mapEnd();
        }
        w.listEnd();
        writeMembers(w, g, roles);
        w.mapEnd();
    }
    w.listEnd();
    w.mapEnd();
    w.mapEnd();
}

}

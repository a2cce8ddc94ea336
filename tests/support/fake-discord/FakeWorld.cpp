/*
 * Holds the scripted world in memory and builds the JSON payloads a client sees of it. load()
 * reads the world file and expands its short rules into full users and messages; after that the
 * read methods assemble READY, guilds, history pages and member lists afresh from that state, so a
 * post, a removal or a changed overwrite shows in the next payload. Messages lie in one list per
 * channel, oldest first with rising ids, and paging, last_message_id and post() all lean on that
 * order. load() has to succeed before anything else is useful.
 */
#include "FakeWorld.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>

#include <algorithm>

namespace {

// The epoch snowflakes count from, 2015-01-01 UTC in Unix milliseconds. snowflakeAt() subtracts it
// and post() adds it back when reading a time out of an id, so both have to use the same value.
const qint64 DiscordEpochMs = 1420070400000LL;

// A missing key or a value that is not a string gives an empty string, which callers treat as
// "absent". Ids are JSON strings because a JSON number, read as a double, cannot hold every 64-bit
// id.
QString str(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// A file may name a "base", looked up relative to its own directory, and then holds only what
// differs from it. Bases are read recursively, so a chain has to end in a file without one. *out
// is written only on success; on failure *error says which file was at fault.
bool readJsonFile(const QString& path, QJsonObject* out, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, f.errorString());
        return false;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (!doc.isObject()) {
        *error = QStringLiteral("%1: %2").arg(path, pe.errorString());
        return false;
    }
    QJsonObject o = doc.object();
    const QString base = o.value(QStringLiteral("base")).toString();
    if (base.isEmpty()) {
        *out = o;
        return true;
    }
    QJsonObject merged;
    if (!readJsonFile(QFileInfo(path).dir().filePath(base), &merged, error))
        return false;
    for (auto it = o.begin(); it != o.end(); ++it) {
        // "history" is merged key by key, so a file can change just its "count" and keep the
        // base's texts and authors. Any other key replaces the base's value whole: a "guilds"
        // array here drops all guilds of the base.
        if (it.key() == QLatin1String("history")) {
            QJsonObject h = merged.value(it.key()).toObject();
            const QJsonObject over = it.value().toObject();
            for (auto jt = over.begin(); jt != over.end(); ++jt)
                h.insert(jt.key(), jt.value());
            merged.insert(it.key(), h);
        } else if (it.key() != QLatin1String("base")) {
            merged.insert(it.key(), it.value());
        }
    }
    *out = merged;
    return true;
}

// Works on its own copy and replaces every "%1". Unlike QString::arg(), a text without the marker
// passes through unchanged and without a warning.
QString withIndex(QString text, int index)
{
    return text.replace(QLatin1String("%1"), QString::number(index));
}

} // namespace

// The milliseconds since the Discord epoch go above bit 22, the increment into the low 12 bits;
// the bits between stay 0. One millisecond after the epoch with increment 3 gives (1 << 22) | 3 =
// 4194307. Later times thus give larger ids, which is why ids can be compared as numbers.
QString FakeWorld::snowflakeAt(qint64 msSinceEpoch, int increment)
{
    return QString::number((quint64(msSinceEpoch - DiscordEpochMs) << 22) | quint64(increment & 0xfff));
}

bool FakeWorld::load(const QString& path, QString* error)
{
    QJsonObject w;
    if (!readJsonFile(path, &w, error))
        return false;
    m_me = w.value(QStringLiteral("me")).toObject();
    if (str(m_me, "id").isEmpty()) {
        *error = QStringLiteral("%1: no own user").arg(path);
        return false;
    }
    m_heartbeatMs = w.value(QStringLiteral("heartbeatMs")).toInt(41250);

    // Members: ids count up from firstId.
    const QJsonObject mr = w.value(QStringLiteral("members")).toObject();
    // At most 1000 members keeps the discriminators below, 1000 + i, at four digits: 1000 to 1999.
    const int count = qBound(0, mr.value(QStringLiteral("count")).toInt(), 1000);
    const quint64 first = str(mr, "firstId").toULongLong();
    // For both periods 0, the default, means none; the tests for > 0 further down also keep the
    // modulo from dividing by zero.
    const int avatarEvery = mr.value(QStringLiteral("avatarEvery")).toInt(0);
    const int botEvery = mr.value(QStringLiteral("botEvery")).toInt(0);
    for (int i = 0; i < count; ++i) {
        QJsonObject u;
        u.insert(QStringLiteral("id"), QString::number(first + quint64(i)));
        u.insert(QStringLiteral("username"), withIndex(str(mr, "name"), i));
        u.insert(QStringLiteral("discriminator"), QStringLiteral("%1").arg(1000 + i, 4, 10, QLatin1Char('0')));
        // A made-up but distinct 32-digit hex hash: i in hex, padded on the left with 'b'. Member
        // 10 gets 31 times 'b' and then 'a'.
        if (avatarEvery > 0 && i % avatarEvery == 0)
            u.insert(QStringLiteral("avatar"), QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('b')));
        else
            u.insert(QStringLiteral("avatar"), QJsonValue::Null);
        // Counts from the end of each period, whereas avatars count from its start: with both at
        // 5, members 0, 5, 10 have an avatar and 4, 9, 14 are bots.
        if (botEvery > 0 && i % botEvery == botEvery - 1)
            u.insert(QStringLiteral("bot"), true);
        m_users.append(u);
    }

    m_guilds = w.value(QStringLiteral("guilds")).toArray();
    m_guildPositions = w.value(QStringLiteral("guildPositions")).toArray();
    m_privateChannels = w.value(QStringLiteral("privateChannels")).toArray();
    m_readStates = w.value(QStringLiteral("readStates")).toArray();
    m_relationships = w.value(QStringLiteral("relationships")).toArray();
    // Index from channel id to guild id. Private channels are entered with an empty guild id, so
    // hasChannel() knows them while guildOfChannel() gives an empty string.
    for (const QJsonValue& g : qAsConst(m_guilds)) {
        const QJsonObject go = g.toObject();
        for (const QJsonValue& c : go.value(QStringLiteral("channels")).toArray())
            m_channelGuild.insert(str(c.toObject(), "id"), str(go, "id"));
    }
    for (const QJsonValue& c : qAsConst(m_privateChannels))
        m_channelGuild.insert(str(c.toObject(), "id"), QString());

    // History: message i is sent `stepSeconds` after message i-1.
    const QJsonObject h = w.value(QStringLiteral("history")).toObject();
    const QString channel = str(h, "channel");
    if (!channel.isEmpty()) {
        // An override of 0 or more wins over the file's count, so 0 can force an empty history; a
        // negative one leaves the file's count in force.
        const int n = qBound(0,
            m_historyCountOverride >= 0 ? m_historyCountOverride : h.value(QStringLiteral("count")).toInt(), 100000);
        // The entry is created even when n is 0, so a channel can be present with an empty list.
        // Code that takes last() has to test for that as well.
        QVector<QJsonObject>& list = m_messages[channel];
        list.reserve(n);
        for (int i = 0; i < n; ++i)
            list.append(expandMessage(i, h));
        if (n > 0) {
            const QString last = str(list.last(), "id");
            // Index of the last message read; without the key everything is read. With 100
            // messages and readUpTo 89, the read state names message 89 and the mentions are
            // counted over messages 90 to 99.
            const int readUpTo = qMin(h.value(QStringLiteral("readUpTo")).toInt(n - 1), n - 1);
            QJsonObject rs;
            rs.insert(QStringLiteral("id"), channel);
            rs.insert(QStringLiteral("last_message_id"), str(list.at(qBound(0, readUpTo, n - 1)), "id"));
            int mentions = 0;
            // Counts messages, not users: one that mentions three users adds 1.
            for (int i = readUpTo + 1; i < n; ++i)
                mentions += list.at(i).value(QStringLiteral("mentions")).toArray().isEmpty() ? 0 : 1;
            rs.insert(QStringLiteral("mention_count"), mentions);
            m_readStates.append(rs);
        }
    }
    return true;
}

// Any index outside the generated members stands for the own user, so world files can write -1 for
// it among authors and recipients.
QJsonObject FakeWorld::user(int index) const
{
    if (index < 0 || index >= m_users.size())
        return m_me;
    return m_users.at(index).toObject();
}

// A message with no mentions, attachments, embeds or edit: what both the
// generated history and posted messages start from.
static QJsonObject plainMessage(const QString& id, const QString& channelId, const QString& guildId,
    const QJsonObject& author, const QString& content, qint64 ms)
{
    QJsonObject m;
    m.insert(QStringLiteral("id"), id);
    m.insert(QStringLiteral("channel_id"), channelId);
    if (!guildId.isEmpty())
        m.insert(QStringLiteral("guild_id"), guildId);
    m.insert(QStringLiteral("type"), 0);
    m.insert(QStringLiteral("author"), author);
    m.insert(QStringLiteral("content"), content);
    m.insert(QStringLiteral("timestamp"), QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs));
    m.insert(QStringLiteral("edited_timestamp"), QJsonValue::Null);
    m.insert(QStringLiteral("mentions"), QJsonArray());
    m.insert(QStringLiteral("attachments"), QJsonArray());
    m.insert(QStringLiteral("embeds"), QJsonArray());
    m.insert(QStringLiteral("pinned"), false);
    return m;
}

// Builds message `index` from the rules alone, so the same world file gives the same ids and texts
// on every run. Ids come from the time with increment 0, so stepSeconds has to be positive for
// them to be distinct and rising.
QJsonObject FakeWorld::expandMessage(int index, const QJsonObject& h) const
{
    const QDateTime start = QDateTime::fromString(str(h, "start"), Qt::ISODate);
    // Widened to 64 bits before multiplying: at 60 seconds a step, message 50000 comes
    // 3,000,000,000 ms after the start, more than a 32-bit int holds.
    const qint64 ms = start.toMSecsSinceEpoch()
        + qint64(index) * 1000 * h.value(QStringLiteral("stepSeconds")).toInt(60);
    const QJsonArray authors = h.value(QStringLiteral("authors")).toArray();
    const QJsonArray texts = h.value(QStringLiteral("texts")).toArray();
    // Authors and texts repeat in turn, each with its own period. With authors [0, -1], message 5
    // takes entry 5 % 2 = 1, the own user. Without authors all messages are the own user's, and
    // without texts the content is the bare index.
    const int author = authors.isEmpty() ? -1 : authors.at(index % authors.size()).toInt(-1);
    QJsonObject m = plainMessage(snowflakeAt(ms, 0), str(h, "channel"), QString(), user(author),
        texts.isEmpty() ? QString::number(index) : withIndex(texts.at(index % texts.size()).toString(), index), ms);
    // Entries with this message's index in "at" overwrite fields of the plain message, in file
    // order, so a later entry for the same index wins. An entry without "at" reads as -1 and
    // matches no message.
    for (const QJsonValue& sv : h.value(QStringLiteral("special")).toArray()) {
        const QJsonObject s = sv.toObject();
        if (s.value(QStringLiteral("at")).toInt(-1) != index)
            continue;
        for (auto it = s.begin(); it != s.end(); ++it) {
            if (it.key() == QLatin1String("at"))
                continue;
            if (it.key() == QLatin1String("content"))
                m.insert(it.key(), withIndex(it.value().toString(), index));
            else if (it.key() == QLatin1String("mentionMe"))
                m.insert(QStringLiteral("mentions"), QJsonArray{m_me});
            else
                m.insert(it.key(), it.value());
        }
    }
    return m;
}

// Turns a guild as the world file describes it into the payload form: the member rule becomes real
// lists, and keys that only the world file uses are taken out. Forgotten guilds are not filtered
// here; ready() does that.
QJsonObject FakeWorld::guildJson(const QJsonObject& g) const
{
    QJsonObject out = g;
    const QString gid = str(g, "id");
    // Members: "all" or the first n.
    const QJsonValue mv = g.value(QStringLiteral("members"));
    // Any string counts as "all"; a number is clamped to the members that exist.
    const int n = mv.isString() ? m_users.size() : qBound(0, mv.toInt(), m_users.size());
    const QJsonObject roleRule = g.value(QStringLiteral("memberRoles")).toObject();
    const int every = roleRule.value(QStringLiteral("every")).toInt(0);
    QJsonArray members;
    QJsonArray presences;
    QJsonObject meMember;
    meMember.insert(QStringLiteral("user"), m_me);
    meMember.insert(QStringLiteral("roles"), QJsonArray());
    // The own user is added first and on top of n, so member_count is n + 1. No presence is made
    // for it.
    members.append(meMember);
    static const char* const statuses[] = {"online", "idle", "dnd", "offline"};
    for (int i = 0; i < n; ++i) {
        QJsonObject m;
        m.insert(QStringLiteral("user"), m_users.at(i));
        QJsonArray roles;
        // With "every" at 10, members 0, 10, 20 and so on get the role; 0 gives it to none.
        if (every > 0 && i % every == 0)
            roles.append(roleRule.value(QStringLiteral("role")));
        m.insert(QStringLiteral("roles"), roles);
        m.insert(QStringLiteral("nick"), QJsonValue::Null);
        members.append(m);
        QJsonObject p;
        p.insert(QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), str(m_users.at(i).toObject(), "id")}});
        p.insert(QStringLiteral("status"), QLatin1String(statuses[i % 4]));
        presences.append(p);
    }
    out.insert(QStringLiteral("members"), members);
    out.insert(QStringLiteral("presences"), presences);
    out.insert(QStringLiteral("member_count"), members.size());
    out.remove(QStringLiteral("memberRoles"));
    QJsonArray channels;
    for (const QJsonValue& cv : g.value(QStringLiteral("channels")).toArray()) {
        QJsonObject c = cv.toObject();
        c.remove(QStringLiteral("history"));
        c.insert(QStringLiteral("guild_id"), gid);
        if (!c.contains(QStringLiteral("permission_overwrites")))
            c.insert(QStringLiteral("permission_overwrites"), QJsonArray());
        // constFind() rather than operator[], which on a const container would copy the whole
        // message list. The value follows posts and removals, since it is read from the list each
        // time.
        const auto msgs = m_messages.constFind(str(c, "id"));
        if (msgs != m_messages.constEnd() && !msgs->isEmpty())
            c.insert(QStringLiteral("last_message_id"), str(msgs->last(), "id"));
        channels.append(c);
    }
    out.insert(QStringLiteral("channels"), channels);
    if (!out.contains(QStringLiteral("emojis")))
        out.insert(QStringLiteral("emojis"), QJsonArray());
    out.insert(QStringLiteral("voice_states"), QJsonArray());
    return out;
}

// An unknown id gives an empty object. A forgotten guild is still returned here; hasGuild() is the
// test for that.
QJsonObject FakeWorld::guild(const QString& guildId) const
{
    for (const QJsonValue& g : m_guilds) {
        if (str(g.toObject(), "id") == guildId)
            return guildJson(g.toObject());
    }
    return QJsonObject();
}

QJsonObject FakeWorld::ready(const QString& sessionId) const
{
    QJsonObject d;
    d.insert(QStringLiteral("v"), 6);
    d.insert(QStringLiteral("session_id"), sessionId);
    d.insert(QStringLiteral("user"), m_me);
    QJsonArray guilds;
    for (const QJsonValue& g : m_guilds) {
        if (!m_forgottenGuilds.contains(str(g.toObject(), "id")))
            guilds.append(guildJson(g.toObject()));
    }
    d.insert(QStringLiteral("guilds"), guilds);
    QJsonArray privates;
    for (const QJsonValue& pv : m_privateChannels) {
        QJsonObject p = pv.toObject();
        QJsonArray recipients;
        // The world file lists recipients as member indexes; the client gets whole user objects.
        for (const QJsonValue& r : p.value(QStringLiteral("recipients")).toArray())
            recipients.append(user(r.toInt()));
        p.insert(QStringLiteral("recipients"), recipients);
        const auto msgs = m_messages.constFind(str(p, "id"));
        if (msgs != m_messages.constEnd() && !msgs->isEmpty())
            p.insert(QStringLiteral("last_message_id"), str(msgs->last(), "id"));
        privates.append(p);
    }
    d.insert(QStringLiteral("private_channels"), privates);
    d.insert(QStringLiteral("read_state"), m_readStates);
    QJsonArray positions;
    // Filtered like the guilds above, so the positions do not name a guild this READY leaves out.
    for (const QJsonValue& p : m_guildPositions) {
        if (!m_forgottenGuilds.contains(p.toString()))
            positions.append(p);
    }
    d.insert(QStringLiteral("user_settings"), QJsonObject{{QStringLiteral("guild_positions"), positions}});
    QJsonArray relationships;
    for (const QJsonValue& rv : qAsConst(m_relationships)) {
        const QJsonObject other = user(rv.toObject().value(QStringLiteral("user")).toInt());
        relationships.append(QJsonObject{{QStringLiteral("id"), other.value(QStringLiteral("id"))},
            {QStringLiteral("type"), rv.toObject().value(QStringLiteral("type"))}, {QStringLiteral("user"), other}});
    }
    d.insert(QStringLiteral("relationships"), relationships);
    d.insert(QStringLiteral("user_guild_settings"), QJsonArray());
    return d;
}

bool FakeWorld::hasGuild(const QString& guildId) const
{
    for (const QJsonValue& g : m_guilds) {
        if (str(g.toObject(), "id") == guildId)
            return !m_forgottenGuilds.contains(guildId);
    }
    return false;
}

// Only marks the guild: its channels and messages stay in place and can still be looked up. A
// second call for the same guild returns false, as hasGuild() no longer finds it.
bool FakeWorld::forgetGuild(const QString& guildId)
{
    if (!hasGuild(guildId))
        return false;
    m_forgottenGuilds.append(guildId);
    return true;
}

bool FakeWorld::hasChannel(const QString& channelId) const
{
    return m_channelGuild.contains(channelId);
}

// Returns the channel as a CHANNEL_UPDATE would carry it, or an empty object when no guild has the
// channel, which includes private ones.
QJsonObject FakeWorld::setMemberOverwrite(const QString& channelId, const QString& userId, qint64 allow, qint64 deny)
{
    for (int gi = 0; gi < m_guilds.size(); ++gi) {
        QJsonObject g = m_guilds[gi].toObject();
        QJsonArray channels = g.value(QStringLiteral("channels")).toArray();
        for (int ci = 0; ci < channels.size(); ++ci) {
            QJsonObject c = channels[ci].toObject();
            if (str(c, "id") != channelId)
                continue;
            QJsonArray overwrites;
            // Copies every overwrite but this user's, then adds the new one, so a user has at most
            // one and repeated calls replace rather than pile up.
            for (const QJsonValue& o : c.value(QStringLiteral("permission_overwrites")).toArray()) {
                if (str(o.toObject(), "id") != userId)
                    overwrites.append(o);
            }
            overwrites.append(
                QJsonObject{{QStringLiteral("id"), userId}, {QStringLiteral("type"), QStringLiteral("member")},
                    {QStringLiteral("allow"), double(allow)}, {QStringLiteral("deny"), double(deny)}});
            c.insert(QStringLiteral("permission_overwrites"), overwrites);
            // Qt's JSON values are copies, so the change has to be written back level by level,
            // channel to array to guild to m_guilds. Without this, later READYs would show the old
            // overwrites.
            channels[ci] = c;
            g.insert(QStringLiteral("channels"), channels);
            m_guilds[gi] = g;
            // After the write-back, so these payload edits touch the returned copy and not the
            // stored channel.
            c.remove(QStringLiteral("history"));
            c.insert(QStringLiteral("guild_id"), str(g, "id"));
            return c;
        }
    }
    return QJsonObject();
}

// Empty both for a private channel and for an unknown one; hasChannel() tells them apart.
QString FakeWorld::guildOfChannel(const QString& channelId) const
{
    return m_channelGuild.value(channelId);
}

// One SYNC of the first range of the list. All members are put in a single "online" group,
// whatever status guildJson() gave them.
QJsonObject FakeWorld::memberListUpdate(const QString& guildId) const
{
    QJsonObject guild;
    for (const QJsonValue& g : m_guilds) {
        if (str(g.toObject(), "id") == guildId)
            guild = guildJson(g.toObject());
    }
    const QJsonArray members = guild.value(QStringLiteral("members")).toArray();
    QJsonArray items;
    items.append(QJsonObject{{QStringLiteral("group"),
        QJsonObject{{QStringLiteral("id"), QStringLiteral("online")}, {QStringLiteral("count"), members.size()}}}});
    // The group header takes one of the 100 items that range 0 to 99 covers, so at most 99 members
    // follow. A guild of 150 lists 99 of them while the counts still say 150.
    for (int i = 0; i < members.size() && items.size() < 100; ++i) {
        QJsonObject m = members.at(i).toObject();
        m.insert(QStringLiteral("presence"),
            QJsonObject{{QStringLiteral("status"), QStringLiteral("online")},
                {QStringLiteral("user"),
                    QJsonObject{{QStringLiteral("id"), str(m.value(QStringLiteral("user")).toObject(), "id")}}}});
        items.append(QJsonObject{{QStringLiteral("member"), m}});
    }
    QJsonObject sync;
    sync.insert(QStringLiteral("op"), QStringLiteral("SYNC"));
    sync.insert(QStringLiteral("range"), QJsonArray{0, 99});
    sync.insert(QStringLiteral("items"), items);
    QJsonObject d;
    d.insert(QStringLiteral("guild_id"), guildId);
    d.insert(QStringLiteral("id"), QStringLiteral("everyone"));
    d.insert(QStringLiteral("member_count"), members.size());
    d.insert(QStringLiteral("online_count"), members.size());
    d.insert(QStringLiteral("groups"),
        QJsonArray{
            QJsonObject{{QStringLiteral("id"), QStringLiteral("online")}, {QStringLiteral("count"), members.size()}}});
    d.insert(QStringLiteral("ops"), QJsonArray{sync});
    return d;
}

// A page runs from newest to oldest, the reverse of the stored order, and `before` itself is
// excluded. With ids 10, 20, 30, 40, a limit of 2 and before 40, the page is 30, 20.
QJsonArray FakeWorld::history(const QString& channelId, int limit, const QString& before) const
{
    const QVector<QJsonObject> list = m_messages.value(channelId);
    // No `before` becomes the largest 64-bit value, which lets every real id through. A `before`
    // that is not a number parses as 0 and gives an empty page.
    const quint64 beforeId = before.isEmpty() ? ~quint64(0) : before.toULongLong();
    QJsonArray out;
    for (int i = list.size() - 1; i >= 0 && out.size() < limit; --i) {
        if (str(list.at(i), "id").toULongLong() >= beforeId)
            continue;
        // A copy, so the URLs are worked out per request from the current origin and the stored
        // message keeps its "image" key.
        QJsonObject m = list.at(i);
        // Attachment URLs point at the fake's own origin.
        QJsonArray atts = m.value(QStringLiteral("attachments")).toArray();
        for (int a = 0; a < atts.size(); ++a) {
            QJsonObject att = atts.at(a).toObject();
            const QString url = QStringLiteral("%1/attachments/%2/%3/%4")
                                    .arg(m_origin, channelId, str(att, "id"), str(att, "filename"));
            att.insert(QStringLiteral("url"), url);
            att.insert(QStringLiteral("proxy_url"), url);
            att.remove(QStringLiteral("image"));
            atts[a] = att;
        }
        m.insert(QStringLiteral("attachments"), atts);
        out.append(m);
    }
    return out;
}

QJsonArray FakeWorld::pins(const QString& channelId) const
{
    QJsonArray out;
    // The limit is there only to be out of reach. Going through history() gives pins the same
    // order and attachment URLs as a normal page.
    const QJsonArray all = history(channelId, 1 << 30, QString());
    for (const QJsonValue& m : all) {
        if (m.toObject().value(QStringLiteral("pinned")).toBool())
            out.append(m);
    }
    return out;
}

QJsonArray FakeWorld::mentionsOfMe(int limit) const
{
    QVector<QJsonObject> found;
    for (auto it = m_messages.cbegin(); it != m_messages.cend(); ++it) {
        for (const QJsonValue& v : history(it.key(), 1 << 30, QString())) {
            const QJsonObject m = v.toObject();
            for (const QJsonValue& u : m.value(QStringLiteral("mentions")).toArray()) {
                if (str(u.toObject(), "id") == meId())
                    found.append(m);
            }
        }
    }
    // Matches were gathered channel by channel, so they are sorted newest first across all
    // channels before the limit cuts. Ids are compared as numbers: as strings, "9" would come
    // after "10".
    std::sort(found.begin(), found.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return str(a, "id").toULongLong() > str(b, "id").toULongLong();
    });
    QJsonArray out;
    for (int i = 0; i < found.size() && i < limit; ++i)
        out.append(found.at(i));
    return out;
}

// Appends the message and returns it as stored; telling clients about it is left to the caller.
// The channel is not checked: an id the world does not know gets a list of its own and a message
// without guild_id.
QJsonObject FakeWorld::post(const QString& channelId, const QJsonObject& author, const QString& content,
    const QString& nonce)
{
    QVector<QJsonObject>& list = m_messages[channelId];
    qint64 ms = QDateTime::currentMSecsSinceEpoch();
    if (!list.isEmpty()) {
        // Takes the time back out of the newest id and goes at least 1 ms past it, so the list
        // stays in id order even when the generated history reaches beyond the present.
        const qint64 lastMs = qint64(str(list.last(), "id").toULongLong() >> 22) + DiscordEpochMs;
        ms = qMax(ms, lastMs + 1);
    }
    // m_lastIdMs is shared by all channels. Two posts in different channels within one millisecond
    // get the same time and increments 0 and 1, so their ids differ. It also keeps an id from
    // being given out again when the newest message was removed in between.
    if (ms <= m_lastIdMs) {
        ms = m_lastIdMs;
        ++m_idIncrement;
    } else {
        m_idIncrement = 0;
    }
    m_lastIdMs = ms;
    QJsonObject m = plainMessage(snowflakeAt(ms, m_idIncrement), channelId, m_channelGuild.value(channelId), author,
        content, ms);
    if (!nonce.isEmpty())
        m.insert(QStringLiteral("nonce"), nonce);
    list.append(m);
    return m;
}

// Points into the stored list, so changes through it show in later history pages. Use it at once:
// a post to or removal from the channel can leave it dangling. Leave the id alone, as the list's
// order depends on it.
QJsonObject* FakeWorld::findMessage(const QString& channelId, const QString& messageId)
{
    auto it = m_messages.find(channelId);
    if (it == m_messages.end())
        return nullptr;
    for (QJsonObject& m : *it) {
        if (str(m, "id") == messageId)
            return &m;
    }
    return nullptr;
}

// The remaining messages keep their order, and last_message_id falls back to the new last one.
// Removing the same id again returns false; a channel emptied this way keeps its empty list.
bool FakeWorld::removeMessage(const QString& channelId, const QString& messageId)
{
    auto it = m_messages.find(channelId);
    if (it == m_messages.end())
        return false;
    for (int i = 0; i < it->size(); ++i) {
        if (str(it->at(i), "id") == messageId) {
            it->remove(i);
            return true;
        }
    }
    return false;
}

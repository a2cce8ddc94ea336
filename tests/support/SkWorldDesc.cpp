#include "SkWorldDesc.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>

namespace {

QString s(const char* text)
{
    return QString::fromLatin1(text);
}

bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

QJsonObject userRecord(const QJsonObject& u, const QString& team)
{
    const QJsonArray flags = u.value(s("flags")).toArray();
    const auto has = [&flags](const char* f) { return flags.contains(QJsonValue(s(f))); };
    QJsonObject profile{{s("display_name"), u.value(s("display_name")).toString()},
        {s("real_name"), u.value(s("real_name")).toString()}};
    for (const char* key : {"avatar_hash", "status_emoji"}) {
        if (u.contains(s(key)))
            profile.insert(s(key), u.value(s(key)));
    }
    return QJsonObject{{s("id"), u.value(s("id"))}, {s("team_id"), team}, {s("name"), u.value(s("name")).toString()},
        {s("updated"), 1}, {s("is_owner"), has("owner")}, {s("is_admin"), has("admin")}, {s("is_bot"), has("bot")},
        {s("is_ultra_restricted"), has("guest")}, {s("profile"), profile}};
}

QJsonObject hello(const QJsonObject& self, const QJsonObject& team, const QString& domain, const QJsonArray& channels,
    const QJsonArray& ims, const QJsonArray& mpims, const QStringList& muted)
{
    QJsonObject teamRecord{{s("domain"), domain}, {s("name"), team.value(s("name")).toString()},
        {s("prefs"),
            QJsonObject{{s("display_real_names"), false}, {s("who_can_at_everyone"), s("regular")},
                {s("who_can_at_channel"), s("ra")}, {s("who_can_post_general"), s("ra")}}}};
    if (team.contains(s("icon")))
        teamRecord.insert(s("icon"), QJsonObject{{s("image_230"), team.value(s("icon"))}});
    const QJsonObject rtm{{s("team"), teamRecord},
        {s("self"), QJsonObject{{s("prefs"), QJsonObject{{s("muted_channels"), muted.join(',')}}}}},
        {s("channels"), channels}, {s("ims"), ims}, {s("mpims"), mpims}};
    return QJsonObject{{s("type"), s("hello")}, {s("host_id"), s("loopback")}, {s("region"), s("lo")},
        {s("self"), self}, {s("start"), QJsonObject{{s("rtm_start"), rtm}}}};
}

QJsonObject channelRecord(const QJsonObject& c)
{
    const QString type = c.value(s("type")).toString();
    if (type == s("direct"))
        return QJsonObject{{s("id"), c.value(s("id"))}, {s("user"), c.value(s("user"))}, {s("is_im"), true},
            {s("is_open"), c.value(s("open")).toBool(true)}};
    if (type == s("group"))
        return QJsonObject{{s("id"), c.value(s("id"))}, {s("name"), c.value(s("name"))}, {s("is_group"), true},
            {s("is_mpim"), true}, {s("is_open"), c.value(s("open")).toBool(true)},
            {s("members"), c.value(s("members"))}};
    return QJsonObject{{s("id"), c.value(s("id"))}, {s("name"), c.value(s("name"))}, {s("is_channel"), true},
        {s("is_private"), c.value(s("private")).toBool()}, {s("is_archived"), c.value(s("archived")).toBool()},
        {s("is_shared"), c.value(s("shared")).toBool()}, {s("is_general"), c.value(s("general")).toBool()},
        {s("is_member"), c.value(s("member")).toBool(true)},
        {s("topic"),
            QJsonObject{{s("value"), c.value(s("topic")).toString()}, {s("creator"), QString()}, {s("last_set"), 0}}}};
}

// What a message carries beyond the members the description reads itself.
QJsonObject extraOf(QJsonObject m)
{
    for (const char* own : {"ts", "user", "text", "replies"})
        m.remove(s(own));
    return m;
}

} // namespace

bool SkWorldDesc::read(const QByteArray& json, QVector<Space>* out, QString* error, int historyCount)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (!doc.isObject())
        return fail(error, pe.errorString());
    const QJsonArray spaces = doc.object().value(s("workspaces")).toArray();
    if (spaces.isEmpty())
        return fail(error, s("no workspaces"));
    int nextTs = 1;
    const auto tsOf = [&nextTs](const QJsonObject& m) {
        if (m.contains(s("ts")))
            return m.value(s("ts")).toString().toUtf8();
        return "1700000000." + QByteArray::number(nextTs++).rightJustified(6, '0');
    };
    out->clear();
    for (const QJsonValue& v : spaces) {
        const QJsonObject w = v.toObject();
        Space sp;
        const QJsonObject team = w.value(s("team")).toObject();
        sp.team = team.value(s("id")).toString().toUtf8();
        sp.domain = w.value(s("domain")).toString(s("acme"));
        sp.fake.token = w.value(s("token")).toString().toUtf8();
        sp.fake.self = w.value(s("self")).toString().toUtf8();
        if (sp.team.isEmpty() || sp.fake.token.isEmpty() || sp.fake.self.isEmpty())
            return fail(error, s("a workspace needs a token, a team id and a self user"));

        QJsonObject self{{s("id"), QString::fromUtf8(sp.fake.self)}, {s("team_id"), QString::fromUtf8(sp.team)}};
        for (const QJsonValue& u : w.value(s("users")).toArray()) {
            // A user of another team (a shared channel's guest) names it.
            const QJsonObject rec = userRecord(u.toObject(),
                u.toObject().value(s("team")).toString(QString::fromUtf8(sp.team)));
            const QByteArray id = rec.value(s("id")).toString().toUtf8();
            sp.fake.users.insert(id, rec);
            if (id == sp.fake.self)
                self = rec;
        }

        QJsonArray channels, ims, mpims;
        QStringList muted;
        for (const QJsonValue& cv : w.value(s("channels")).toArray()) {
            const QJsonObject c = cv.toObject();
            const QString type = c.value(s("type")).toString(s("channel"));
            const QByteArray id = c.value(s("id")).toString().toUtf8();
            (type == s("direct") ? ims : type == s("group") ? mpims : channels).append(channelRecord(c));
            if (c.value(s("muted")).toBool())
                muted << QString::fromUtf8(id);
            if (c.contains(s("members"))) {
                for (const QJsonValue& m : c.value(s("members")).toArray())
                    sp.fake.chanMembers[id].append(m.toString().toUtf8());
            }
            if (c.contains(s("member_count")))
                sp.fake.memberCounts.insert(id, c.value(s("member_count")).toInt());
            if (c.contains(s("pin_count")))
                sp.fake.pinCounts.insert(id, c.value(s("pin_count")).toInt());
            QVector<LoopbackSlack::StoredMsg>& history = sp.fake.history[id];
            QByteArray latest;
            const QJsonArray listed = c.value(s("history")).toArray();
            const QJsonObject filler = c.value(s("filler")).toObject();
            const QJsonArray fillerUsers = filler.value(s("users")).toArray();
            const QJsonArray fillerTexts = filler.value(s("texts")).toArray();
            const int fillerCount = historyCount >= 0 && !filler.isEmpty() ? qMax(0, historyCount - listed.size())
                                                                           : filler.value(s("count")).toInt();
            if (fillerCount > 0 && (fillerUsers.isEmpty() || fillerTexts.isEmpty()))
                return fail(error, s("a filler needs users and texts"));
            for (int i = 0; i < fillerCount; ++i) {
                const QByteArray ts = tsOf(QJsonObject());
                latest = ts;
                history.append({ts, fillerUsers.at(i % fillerUsers.size()).toString().toUtf8(),
                    fillerTexts.at(i % fillerTexts.size()).toString().arg(i + 1), {}, {}});
            }
            for (const QJsonValue& mv : listed) {
                const QJsonObject m = mv.toObject();
                const QByteArray ts = tsOf(m);
                latest = ts;
                history.append(
                    {ts, m.value(s("user")).toString().toUtf8(), m.value(s("text")).toString(), {}, extraOf(m)});
                for (const QJsonValue& rv : m.value(s("replies")).toArray()) {
                    const QJsonObject r = rv.toObject();
                    history.append({tsOf(r), r.value(s("user")).toString().toUtf8(), r.value(s("text")).toString(), ts,
                        extraOf(r)});
                }
            }
            const QString lastRead = c.value(s("last_read")).toString(QString::fromUtf8(latest));
            if (!lastRead.isEmpty()) {
                const QString kind = type == s("direct") ? s("ims") : type == s("group") ? s("mpims") : s("channels");
                QJsonArray list = sp.fake.readStates.value(kind).toArray();
                list.append(QJsonObject{{s("id"), QString::fromUtf8(id)},
                    {s("latest"), latest.isEmpty() ? lastRead : QString::fromUtf8(latest)}, {s("last_read"), lastRead},
                    {s("mention_count"), c.value(s("mentions")).toInt()}});
                sp.fake.readStates.insert(kind, list);
            }
        }
        sp.fake.emoji = w.value(s("emoji")).toObject();
        sp.fake.files = w.value(s("files")).toArray();

        for (const QJsonValue& sv : w.value(s("subscriptions")).toArray()) {
            const QJsonObject sub = sv.toObject();
            const QByteArray chan = sub.value(s("channel")).toString().toUtf8();
            const QByteArray thread = sub.value(s("thread")).toString().toUtf8();
            const QVector<LoopbackSlack::StoredMsg> history = sp.fake.history.value(chan);
            QJsonObject root;
            QByteArray latest = thread;
            int replies = 0;
            for (const LoopbackSlack::StoredMsg& m : history) {
                if (m.ts == thread)
                    root = QJsonObject{{s("type"), s("message")}, {s("channel"), QString::fromUtf8(chan)},
                        {s("user"), QString::fromUtf8(m.user)}, {s("text"), m.text}, {s("ts"), QString::fromUtf8(m.ts)},
                        {s("thread_ts"), QString::fromUtf8(m.ts)}};
                else if (m.threadTs == thread)
                    latest = m.ts, ++replies;
            }
            if (root.isEmpty())
                return fail(error, s("a subscription names no message of its channel"));
            root.insert(s("latest_reply"), QString::fromUtf8(latest));
            root.insert(s("last_read"), QString::fromUtf8(latest));
            root.insert(s("reply_count"), replies);
            root.insert(s("subscribed"), true);
            sp.fake.ownThreads.append(QJsonObject{{s("root_msg"), root}, {s("unread_replies"), QJsonArray()}});
        }

        sp.fake.hello =
            QJsonDocument(hello(self, team, sp.domain, channels, ims, mpims, muted)).toJson(QJsonDocument::Compact);
        out->append(sp);
    }
    return true;
}

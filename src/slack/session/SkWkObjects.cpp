/*
 * Turns the service's channel and user JSON into stored rows. writeChanObject picks one of three
 * channel writers from the object's kind booleans, and writeUserObject takes either a profile path
 * or an app-bot path. A missing mandatory member raises a worker warning and returns the default
 * result, outcome 0 with a null id, before anything is stored. Membership is handled apart from
 * the channel row: asOf lets the session's own later writes win over an older answer, and a change
 * of the joined list alone makes a normal channel count as changed.
 */
#include "slack/session/SkWkObjects.h"

#include "slack/session/SkWsWorker.h"

#include <utility>

using namespace SkImpl;

namespace {

// A missing member and an explicit false look the same here; readBool is for callers that must
// tell them apart.
bool boolTrue(const SkJs::Obj& o, SkJs::Key key)
{
    return o.get(key).isTrue();
}

// A boolean member; false when missing or of another kind.
bool readBool(const SkJs::Obj& o, SkJs::Key key, bool* out)
{
    const SkJs::Value v = o.get(key);
    // A value can be neither true nor false, so both are tested; *out then keeps what the caller
    // put there.
    if (!v.isTrue() && !v.isFalse())
        return false;
    *out = v.isTrue();
    return true;
}

SkId slackbotId()
{
    // Built on the first call and reused by later ones.
    static const SkId id = SkId::literal("USLACKBOT");
    return id;
}

// "is_member" as a boolean, unless the session wrote the channel's
// membership after `asOf`: an answer to an older request is older news.
bool readMembership(SkWsWorker* w, SkId id, const SkJs::Obj& o, quint64 asOf, bool* member)
{
    // The member is read first, so *member may be set even when the result is false; callers must
    // gate its use on the result.
    return readBool(o, "is_member", member) && !w->db().membershipWrittenSince(id, asOf);
}

// Reads everything into c before the first write, so an early return stores nothing. The name and
// is_archived are mandatory, and so is is_private unless groupLike; a missing is_shared or topic
// costs only a warning or log line and the row is still written.
WrittenChanInfo writeNormalChan(SkWsWorker* w, SkId id, const SkJs::Obj& o, bool groupLike, quint64 asOf)
{
    WrittenChanInfo out;
    Db::NormalChan c;
    if (!readBool(o, "is_private", &c.is_private)) {
        if (!groupLike) {
            w->sendWarning(WkWarn::Confounded,
                QStringLiteral("Channel object is said to be normal channel, but is missing 'is_private' field, and "
                               "'is_group' is not true."));
            return out;
        }
        w->log(EvLog::Debug) << "'is_private' is missing on channel data JSON object, but 'is_group' is true. "
                                "Proceeding under the assumption it's a private normal channel.";
        c.is_private = true;
    }
    if (!o.getStr("name", &c.name)) {
        w->sendWarning(WkWarn::MissingData, QStringLiteral("Channel object missing 'name' field"));
        return out;
    }
    if (!readBool(o, "is_archived", &c.is_archived)) {
        w->sendWarning(WkWarn::MissingData, QStringLiteral("Channel object missing 'is_archived' field"));
        return out;
    }
    if (!readBool(o, "is_shared", &c.is_shared)) {
        c.is_shared = false;
        if (groupLike)
            w->log(EvLog::Debug) << "'is_shared' is missing on channel data JSON object, but 'is_group' is true. "
                                    "Proceeding under the assumption that it's not a shared channel.";
        else
            w->sendWarning(WkWarn::Confounded,
                QStringLiteral("Channel object missing 'is_shared' field, and 'is_group' is not true."));
    }
    c.is_general = boolTrue(o, "is_general");
    SkJs::Obj topic;
    // Without a topic object the topic members of c keep their defaults.
    if (!o.getObj("topic", &topic)) {
        w->sendWarning(WkWarn::MissingData, QStringLiteral("Channel object missing 'topic' field"));
    } else {
        if (!topic.getStr("value", &c.topic_text))
            w->sendWarning(WkWarn::MissingData, QStringLiteral("Channel topic object missing 'value' field"));
        // A missing creator is accepted without a warning, unlike a missing value or last_set.
        topic.getSkId("creator", &c.topic_user_id);
        double lastSet = 0;
        if (topic.get("last_set").toWholeNumber(&lastSet))
            c.topic_timestamp = qint64(lastSet);
        else
            w->sendWarning(WkWarn::MissingData, QStringLiteral("Channel topic object missing 'last_set' field"));
    }
    const bool written = w->db().writeNormalChannel(id, c);
    bool member = false;
    const bool memberKnown = readMembership(w, id, o, asOf, &member);
    bool joinedChanged = false;
    // With membership unknown the joined list is left untouched, since a missing answer must not
    // remove the channel from it.
    if (memberKnown)
        joinedChanged = member ? w->db().tryAddJoinedChannel(id) : w->db().tryRemoveJoinedChannel(id);
    out.id = id;
    out.type = Sk::MaybeChanType(Sk::ChanType::Normal);
    // Either change counts: an unchanged row whose joined state flipped gives 2, and only when
    // both stayed the same is it 1.
    out.outcome = written || joinedChanged ? 2 : 1;
    // MemberKnown without Member means known not to be a member; neither bit means the object did
    // not say or its answer was outdated. An archived channel newly added to the joined list gives
    // 1 + 2 + 4 + 8 + 16 = 31.
    out.flags = (c.is_archived ? WrittenChanInfo::Archived : 0) | WrittenChanInfo::ArchivedKnown
        | (memberKnown && member ? WrittenChanInfo::Member : 0) | (memberKnown ? WrittenChanInfo::MemberKnown : 0)
        | (joinedChanged ? WrittenChanInfo::JoinedChanged : 0);
    return out;
}

// Both members and is_open are checked before the first write. An accepted object gives outcome 2
// even if it repeats what is stored, because no comparison with the old row feeds the result.
WrittenChanInfo writeMultiChan(SkWsWorker* w, SkId id, const SkJs::Obj& o, quint64 asOf)
{
    WrittenChanInfo out;
    SkJs::Arr members;
    if (!o.getArr("members", &members)) {
        w->sendWarning(WkWarn::Confounded,
            QStringLiteral("Channel object appears to be MPIM but is missing 'members' array field"));
        return out;
    }
    bool isOpen = false;
    if (!readBool(o, "is_open", &isOpen)) {
        w->sendWarning(WkWarn::Confounded,
            QStringLiteral("Channel object appears to be MPIM but is missing 'is_open' field"));
        return out;
    }
    w->db().writeMultiChannel(id, isOpen);
    bool member = false;
    const bool memberKnown = readMembership(w, id, o, asOf, &member);
    // A list the session wrote after this answer's request is newer news,
    // and so is the own user's place in it.
    if (!w->db().membersWrittenSince(id, asOf)) {
        QVector<SkId> users;
        users.reserve(int(members.length()));
        for (size_t i = 0; i < members.length(); ++i) {
            const SkId user = skIdOfValue(members.at(i));
            // An unreadable entry is dropped and the rest of the list is still stored.
            if (user.isNull())
                continue;
            users.append(user);
            // Finding the own user in the list outweighs an is_member of false. When membership is
            // unknown this has no effect, as the later uses of member are gated on memberKnown.
            if (!member && user == w->selfId())
                member = true;
        }
        w->db().writeChannelMembers(id, users);
    }
    bool joinedChanged = false;
    // Must follow the scan of the list, which can still set member.
    if (memberKnown)
        joinedChanged = member ? w->db().tryAddJoinedChannel(id) : w->db().tryRemoveJoinedChannel(id);
    out.id = id;
    out.type = Sk::MaybeChanType(Sk::ChanType::Multi);
    out.outcome = 2;
    out.flags = (memberKnown && member ? WrittenChanInfo::Member : 0) | (memberKnown ? WrittenChanInfo::MemberKnown : 0)
        | (joinedChanged ? WrittenChanInfo::JoinedChanged : 0);
    return out;
}

// Sets no membership or archive flags, so flags stays 0, and takes no asOf because no membership
// is read. As with a group chat, an accepted object gives outcome 2.
WrittenChanInfo writeDirectChan(SkWsWorker* w, SkId id, const SkJs::Obj& o)
{
    WrittenChanInfo out;
    SkId user;
    if (!o.getSkId("user", &user)) {
        w->sendWarning(WkWarn::Confounded,
            QStringLiteral("Channel object is said to be an IM channel, but is missing 'user' field"));
        return out;
    }
    bool isOpen = false;
    if (!readBool(o, "is_open", &isOpen)) {
        w->sendWarning(WkWarn::Confounded,
            QStringLiteral("Channel object appears to be DM but is missing 'is_open' field"));
        return out;
    }
    w->db().writeDirectChannel(id, user, isOpen);
    out.id = id;
    out.type = Sk::MaybeChanType(Sk::ChanType::Direct);
    out.outcome = 2;
    return out;
}

} // namespace

namespace SkImpl {

SkId skIdOfValue(const SkJs::Value& v)
{
    // The kind is checked before toStr; whether the text is a usable id is left to SkId::pack.
    if (!v.isString())
        return SkId();
    const SkJs::Str s = v.toStr();
    return SkId::pack(s.data(), s.size());
}

WrittenChanInfo writeChanObject(SkWsWorker* w, const SkJs::Obj& o, quint64 asOf)
{
    SkId id;
    if (!o.getSkId("id", &id)) {
        w->sendWarning(WkWarn::MissingData, QStringLiteral("Channel object missing id field"));
        return {};
    }
    const bool isChannel = boolTrue(o, "is_channel");
    const bool isGroup = boolTrue(o, "is_group");
    const bool isMpim = boolTrue(o, "is_mpim");
    // The order of these tests matters. is_channel wins over the rest, with is_group then only
    // loosening the checks in writeNormalChan; is_mpim counts only together with is_group. So
    // is_channel plus is_mpim is stored as a normal channel.
    if (isChannel)
        return writeNormalChan(w, id, o, isGroup, asOf);
    if (isGroup && !isMpim)
        return writeNormalChan(w, id, o, true, asOf);
    if (isGroup && isMpim)
        return writeMultiChan(w, id, o, asOf);
    if (boolTrue(o, "is_im"))
        return writeDirectChan(w, id, o);
    // Reached when no kind is set, and also by is_mpim alone.
    w->sendWarning(WkWarn::UnsupportedData, QStringLiteral("Unable to write unsupported channel type"));
    return {};
}

// Accepts two shapes. With a team id and a profile the object is stored as a user; otherwise it
// needs app_id and deleted to be stored as a bot user, or it is discarded.
WrittenUserInfo writeUserObject(SkWsWorker* w, const SkJs::Obj& o)
{
    WrittenUserInfo out;
    SkId id;
    SkJs::Str name;
    int updated = 0;
    if (!o.getSkId("id", &id) || !o.getStr("name", &name) || !o.getInt("updated", &updated)) {
        w->sendWarning(WkWarn::MissingData, QStringLiteral("User object missing mandatory fields"));
        return out;
    }
    quint32 teamFlag = 0;
    SkId team;
    if (!o.getSkId("team_id", &team)) {
        o.getSkId("enterprise_id", &team);
        // Set even if enterprise_id cannot be read, which does no harm: team is then null and the
        // profile branch, the only reader of the flag, is not entered.
        teamFlag = Sk::UserFlags::TeamFromEnterpriseId;
    }
    SkJs::Obj profile;
    if (!team.isNull() && o.getObj("profile", &profile)) {
        // The built-in bot gets exactly Bot; its own booleans and teamFlag are ignored.
        quint32 flags = Sk::UserFlags::Bot;
        const bool isBuiltInBot = id == slackbotId();
        if (!isBuiltInBot) {
            flags = teamFlag;
            const std::pair<SkJs::Key, quint32> bits[] = {{"is_bot", Sk::UserFlags::Bot},
                {"is_ultra_restricted", Sk::UserFlags::UltraRestricted}, {"is_admin", Sk::UserFlags::Admin},
                {"is_owner", Sk::UserFlags::Owner}, {"deleted", Sk::UserFlags::Deleted}};
            // Adds to teamFlag: is_admin and is_owner both true, with the team taken from
            // enterprise_id, give TeamFromEnterpriseId, Admin and Owner together.
            for (const auto& b : bits) {
                if (boolTrue(o, b.first))
                    flags |= b.second;
            }
        }
        SkJs::Str displayName, realName, avatarHash, statusText, statusEmoji;
        // These five are optional, so the results of the reads are ignored.
        profile.getStr("display_name", &displayName);
        profile.getStr("real_name", &realName);
        profile.getStr("avatar_hash", &avatarHash);
        profile.getStr("status_text", &statusText);
        profile.getStr("status_emoji", &statusEmoji);
        WkDb& db = w->db();
        // One transaction covers the user row and its proxy bot row. Each path below reaches
        // endTx; an early return added in between would leave the transaction open.
        db.beginTx();
        const bool written = db.tryWriteUser(id, updated, team, name, displayName, realName, avatarHash, statusText,
            statusEmoji, Sk::UserFlags::Type(flags));
        SkId botId;
        // Requires written, so an object no newer than the stored row cannot change the bot link.
        if (written && !isBuiltInBot && boolTrue(o, "is_bot") && profile.getSkId("bot_id", &botId)) {
            // An unusual first letter is only logged; the link is written either way.
            if (botId.leadingChar() != 'B')
                w->log(EvLog::Warn)
                    << "Found a 'normal' user, which appears to be a bot-derived (proxy?) user, with a bot_id in their "
                       "profile, but the bot_id doesn't appear to be a standard bot ID starting with 'B'. This "
                       "shouldn't matter, but it's highly suspicious. \"user\" ID:"
                    << id.toString() << "\"bot_id\" ID:" << botId.toString();
            db.writeProxyBotUser(id, botId);
        }
        db.endTx();
        out.id = id;
        out.updated = updated;
        out.outcome = written ? 2 : 1;
        return out;
    }
    // Reached when the team or the profile is missing.
    SkId appId;
    bool deleted = false;
    if (!o.getSkId("app_id", &appId) || !readBool(o, "deleted", &deleted)) {
        w->sendWarning(WkWarn::UnsupportedData,
            QStringLiteral("User object does not appear to be a regular user or bot. Discarding."));
        return out;
    }
    SkJs::Str avatar;
    SkJs::Obj icons;
    if (o.getObj("icons", &icons))
        icons.getStr("image_72", &avatar);
    // The session's own team stands in when neither team_id nor enterprise_id was readable. Bot is
    // set whatever the object says, and of the other flags only Deleted is carried over.
    const bool written = w->db().tryWriteWeirdBotUser(id, updated, team.isNull() ? w->teamId() : team, appId, avatar,
        name, Sk::UserFlags::Type(quint32(Sk::UserFlags::Bot) | (deleted ? quint32(Sk::UserFlags::Deleted) : 0u)));
    out.id = id;
    out.updated = updated;
    out.outcome = written ? 2 : 1;
    return out;
}

} // namespace SkImpl

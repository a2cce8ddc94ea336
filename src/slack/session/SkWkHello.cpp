/*
 * Turns the hello message into the session's starting state. The required parts are gathered and
 * checked first, so that a hello refused there never reaches the database. After that come the
 * workspace settings and muted channels, then one transaction for the team, the conversations and
 * our own user, then the events to the session, and last the running state. Two collections travel
 * through the transaction: the list of changed channels to announce and, when the hello has
 * "my_channels", the set of channels stated as joined. That set must be complete and sorted before
 * the database's joined rows are held against it.
 */
#include "slack/session/SkWkHello.h"

#include "slack/session/SkEndpoints.h"
#include "slack/session/SkWkChanEvents.h"
#include "slack/session/SkWkObjects.h"
#include "slack/session/SkWsWorker.h"

#include <algorithm>
#include <memory>
#include <vector>

using namespace SkImpl;

namespace {

// The parts of a hello that everything after the checks works on.
struct HelloParts {
    SkJs::Obj self;
    SkId user;
    SkId team;
    SkJs::Obj start;
    SkJs::Obj rtm;
    SkJs::Obj teamObj;
    SkJs::Arr channels;
    SkJs::Arr groups;
    SkJs::Arr ims;
    SkJs::Arr mpims;
    SkJs::Obj myChannels;
    // Decides who settles membership: if true, the stated set does, and joined rows outside it are
    // removed; if false, rows are added but none is removed here.
    bool hasMyChannels = false;
    SkJs::Str domain;
    SkJs::Str name;
};

// The reason a hello cannot be used; null when it can. The ids are kept in
// the worker as soon as they are read, whatever comes after them.
const char* readHelloParts(SkWsWorker* w, const SkJs::Obj& hello, HelloParts& p)
{
    if (!hello.getObj("self", &p.self))
        return "Self field not present in hello message";
    if (!p.self.getSkId("id", &p.user) || !p.self.getSkId("team_id", &p.team))
        return "Unable to find self ID or team ID in server hello message.";
    w->setOwnIds(p.user, p.team);
    if (!hello.getObj("start", &p.start) || !p.start.getObj("rtm_start", &p.rtm))
        return "Unable to find basic RTM start data";
    if (!p.rtm.getObj("team", &p.teamObj))
        return "Unable to find 'team' in RTM start data";
    // The list directly under "start" wins; the one in "rtm_start" is read when the first is
    // absent.
    if (!p.start.getArr("channels", &p.channels) && !p.rtm.getArr("channels", &p.channels))
        return "Unable to find 'channels' in RTM start data";
    if (!p.rtm.getArr("ims", &p.ims) || !p.rtm.getArr("mpims", &p.mpims))
        return "Unable to IM/MPIM channel data in RTM start data";
    // Optional, unlike the lists above: the result is ignored and a missing "groups" does not
    // refuse the hello.
    p.rtm.getArr("groups", &p.groups);
    p.hasMyChannels = p.start.getObj("my_channels", &p.myChannels);
    // The domain names the host that receives the token with every request.
    if (!p.teamObj.getStr("domain", &p.domain) || p.domain.isEmpty()
        || !SkEndpoints::isValidWorkspaceDomain(p.domain.toQString()))
        return "Unable to find team workspace domain in RTM data";
    if (!p.teamObj.getStr("name", &p.name))
        return "Unable to find team name in RTM data";
    return nullptr;
}

Sk::WspaceInfo readWspaceInfo(SkWsWorker* w, const SkJs::Obj& teamObj)
{
    auto* data = new Sk::WspaceInfoData;
    const Sk::WspaceInfo info(data); // owns `data` from here on
    SkJs::Obj prefs;
    if (teamObj.getObj("prefs", &prefs))
        setWspaceInfoDataFromTeamPrefs(w, data, prefs);
    else
        w->sendWarning(WkWarn::MissingData,
            QStringLiteral("'prefs' subobject missing on 'team' object in 'hello' event."));
    // Must follow the last change to the data; without "prefs" it runs over the data as
    // constructed.
    data->updateHash();
    return info;
}

QVector<SkId> readMutedChans(SkWsWorker* w, const SkJs::Obj& rtm)
{
    QVector<SkId> muted;
    const QString prefsMissing = QStringLiteral("'prefs' subobject missing on 'self' object in 'hello' event.");
    // This is the "self" inside "rtm_start", not the top-level one that gave the ids and is later
    // written as our user.
    SkJs::Obj self;
    SkJs::Obj prefs;
    SkJs::Str text;
    if (!rtm.getObj("self", &self)) {
        w->sendWarning(WkWarn::MissingData,
            QStringLiteral("'self' subobject missing on 'rtm_start' object in 'hello' event."));
        w->sendWarning(WkWarn::MissingData, prefsMissing);
    } else if (!self.getObj("prefs", &prefs)) {
        w->sendWarning(WkWarn::MissingData, prefsMissing);
    } else if (!prefs.getStr("muted_channels", &text)) {
        w->sendWarning(WkWarn::MissingData,
            QStringLiteral("'muted_channels' missing on 'prefs' object in 'hello' event."));
    } else {
        int failures = 0;
        // Unreadable ids cost a warning, not the hello: the list is returned whatever the count of
        // failures.
        parseCommaSeparatedSkIds(text, &muted, &failures);
        if (failures != 0)
            w->sendWarning(WkWarn::MalformedMessage,
                QStringLiteral("'muted_channels' prefs in 'hello' event had %1 "
                               "unreadable channel IDs.")
                    .arg(failures));
    }
    return muted;
}

// The joined set that a hello with "my_channels" states in full; every
// other joined row is left over from before a gap.
class StatedJoined {
public:
    void add(SkId id) { m_ids.push_back(id.value()); }
    // Call after the last add and before the first contains: the binary search needs sorted ids,
    // and a later add would append out of order. Duplicates do no harm.
    void seal() { std::sort(m_ids.begin(), m_ids.end()); }
    bool contains(SkId id) const { return std::binary_search(m_ids.begin(), m_ids.end(), id.value()); }

private:
    std::vector<quint64> m_ids;
};

void writeConversations(SkWsWorker* w, const HelloParts& p, StatedJoined& stated, ChansUpdated& changed)
{
    WkDb& db = w->db();
    for (const SkJs::Arr* list : {&p.channels, &p.groups, &p.ims, &p.mpims}) {
        const size_t n = list->length();
        for (size_t i = 0; i < n; ++i) {
            const SkJs::Value v = list->at(i);
            if (!v.isObject())
                continue;
            const WrittenChanInfo r = writeChanObject(w, v.toObj());
            if (r.outcome == 0)
                continue;
            if (r.outcome == 2) {
                changed.append(Sk::Cue::ChanUpdated{r.id, Sk::ChanType(r.type)});
                // With no "my_channels" and an object silent about membership, a conversation with
                // outcome 2 is taken as joined.
                if (!p.hasMyChannels && !(r.flags & WrittenChanInfo::MemberKnown))
                    db.tryAddJoinedChannel(r.id);
            }
            // Tested outside the outcome 2 branch on purpose: a member conversation that announces
            // no change must still be stated, or removeUnstatedJoined would delete its joined row.
            if (p.hasMyChannels && (r.flags & WrittenChanInfo::Member))
                stated.add(r.id);
        }
    }
}

void writeMyChannels(SkWsWorker* w, const SkJs::Obj& myChannels, StatedJoined& stated)
{
    // A sorted copy to search in, because the loop keeps appending to the original, which stays
    // unsorted until the caller seals it.
    StatedJoined byObjects = stated;
    byObjects.seal();
    const size_t n = myChannels.length();
    for (size_t i = 0; i < n; ++i) {
        const SkJs::Value v = myChannels.valueAt(i);
        if (!v.isString())
            continue;
        const SkJs::Str ts = v.toStr();
        // Keys are channel ids and values are timestamp texts; an entry whose value does not parse
        // as a timestamp is not counted as joined.
        if (SkTs::parse(ts.data(), ts.size()).isNull())
            continue;
        const SkJs::Str key = myChannels.keyAt(i);
        const SkId id = SkId::pack(key.data(), key.size());
        if (id.isNull() || byObjects.contains(id))
            continue; // an object that said it is a member has joined it already
        w->db().tryAddJoinedChannel(id);
        stated.add(id);
    }
}

// Channels left while the connection was down are still joined in the
// database; the hello would never say otherwise.
void removeUnstatedJoined(SkWsWorker* w, const StatedJoined& stated, ChansUpdated& changed)
{
    WkDb& db = w->db();
    // With rows 1, 2 and 3 joined in the database and 1 and 2 stated, this ends up holding just 3.
    QVector<SkId> stale;
    {
        // The ids are collected first and the block closes the statement, so no row is deleted
        // from the table while it is still being read.
        Sk::Stmt joined(db.connRef(), "select id from joined_channel");
        while (joined.step()) {
            const SkId id = joined.colSkId(0);
            if (!stated.contains(id))
                stale.append(id);
        }
    }
    if (stale.isEmpty())
        return;
    // Used here as a plain id set: channels already in the list to announce, so that a removed one
    // is not announced twice.
    StatedJoined announced;
    for (const Sk::Cue::ChanUpdated& c : changed)
        announced.add(c.chan);
    announced.seal();
    for (const SkId id : qAsConst(stale)) {
        db.tryRemoveJoinedChannel(id);
        // A type of 0 gives nothing to announce, but the joined row is removed all the same.
        const Sk::MaybeChanType type = db.getChanType(id);
        if (type != 0 && !announced.contains(id))
            changed.append(Sk::Cue::ChanUpdated{id, Sk::ChanType(type)});
    }
}

} // namespace

namespace SkImpl {

void workerHelloEvent(SkWsWorker* w, const SkJs::Obj& hello)
{
    HelloParts p;
    if (const char* failure = readHelloParts(w, hello, p)) {
        w->disconnectWithFailure(WkError::MissingData, QString::fromLatin1(failure));
        return;
    }
    const Sk::WspaceInfo wspace = readWspaceInfo(w, p.teamObj);
    w->setWspace(wspace);
    const QVector<SkId> muted = readMutedChans(w, p.rtm);

    SkJs::Str iconUrl;
    bool iconIsDefault = false;
    SkJs::Obj icon;
    if (p.teamObj.getObj("icon", &icon)) {
        icon.getStr("image_230", &iconUrl);
        iconIsDefault = icon.get("image_default").isTrue();
    }
    w->markReconnected();

    std::unique_ptr<GotInfoFromHelloEvent> info(new GotInfoFromHelloEvent);
    info->userId = p.user;
    info->teamId = p.team;
    info->domain = p.domain.toQString();
    info->wspace = wspace;

    WkDb& db = w->db();
    db.beginTx();
    if (db.tryWriteTeam(p.team, p.name, iconUrl, iconIsDefault))
        info->upd.teams.append(Sk::Cue::TeamUpdated{p.team});
    StatedJoined stated;
    writeConversations(w, p, stated, info->upd.chans);
    if (p.hasMyChannels) {
        writeMyChannels(w, p.myChannels, stated);
        // Sealed once both writers have added their ids; removeUnstatedJoined searches it straight
        // away.
        stated.seal();
        removeUnstatedJoined(w, stated, info->upd.chans);
    }
    const WrittenUserInfo self = writeUserObject(w, p.self);
    db.endTx();

    if (self.outcome == 2)
        info->upd.users.append(Sk::Cue::UserUpdated{self.id, self.updated});
    // Posted after the transaction has ended, so the updates it carries refer to rows already
    // written. Ownership leaves the unique_ptr here.
    w->postToSession(info.release());
    auto* cue = new SingleCueEvent<Sk::Cue::MutedChansChangedEvent>;
    // Sent even when empty, so a hello that mutes nothing is reported too.
    cue->ev.chans = muted;
    w->postToSession(cue);
    // Last: whoever sees the session connected finds the hello's ids and
    // workspace settings in place.
    w->setWkState(WkState::Running);
}

} // namespace SkImpl

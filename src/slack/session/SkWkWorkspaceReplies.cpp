/*
 * Turns parsed HTTP replies about channels, read states, emoji, apps, files, dialogs and users
 * into the response events the session waits for. Each handler takes the worker, the reply's root
 * object, the operation id and the pending record, tests the fields it needs, writes what belongs
 * in the local database inside a transaction, and returns a success or error event. Writers report
 * an outcome per object: 0 is a failure, 2 is a change to announce, and other values pass without
 * an announcement. Changes gather in the event's upd member and are bundled by carryUpdates, so
 * that call has to come after the last append.
 */
#include "slack/session/SkWkHttpReplies.h"

#include "slack/session/SkWkObjects.h"
#include "slack/session/SkWkReplyHelpers.h"
#include "slack/session/SkWsWorker.h"

#include <algorithm>
#include <cstring>
#include <QtCore/QHash>

namespace SkImpl {

namespace {

// Every caller passes an info with outcome 2, so id and type come from an object that was just
// written.
Sk::Cue::ChanUpdated chanUpdate(const WrittenChanInfo& info)
{
    return {info.id, Sk::ChanType(info.type)};
}

// The bundle is built from what upd holds at this moment; an update appended afterwards would not
// be part of this call.
template <HttpReqType T>
void carryUpdates(OpRespHttpReqBySpec<T>* e)
{
    setMiscUpdatesOnBundle(&e->bundle, &e->upd);
}

// One element of a read-states array; false when it lacks an id or either
// timestamp.
bool readStateOf(const SkJs::Obj& o, Sk::Cue::ChanReadInfo* out)
{
    // The || chain stops at the first field that cannot be read, so out may be half filled on
    // false and the caller must drop it.
    if (!o.getSkId("id", &out->chan) || !o.getSkTs("latest", &out->latest) || !o.getSkTs("last_read", &out->lastRead))
        return false;
    bool hasUnreads = false;
    // An explicit has_unreads wins. Without one the timestamps decide: latest 200 against
    // last_read 150 means unread, while equal stamps mean read.
    out->hasUnreads = o.getBool("has_unreads", &hasUnreads) ? hasUnreads : out->latest > out->lastRead;
    bool present = false;
    // present tells an absent mention_count from one that is 0. With mention_count 0 and dm_count
    // 4 the result is 0; with no mention_count it is 4.
    out->mentionCount = clampedCount<quint16>(o.get("mention_count"), &present);
    if (!present)
        out->mentionCount = clampedCount<quint16>(o.get("dm_count"));
    return true;
}

// T names the request kind for both the error and the success event, so the three option requests
// share one body and still answer with their own event type.
template <HttpReqType T>
OpRespEvent* optionsReply(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op)
{
    QVector<Sk::SelOptionGroup> groups;
    if (!readCommonOptionsFetchJsonData(root, groups))
        return BadMakerHttpAny{w, op, T}.malformed(QStringLiteral("Neither 'option_groups' nor 'options' were found"));
    auto* e = success<T>(op);
    // groups is not read again after this, so its contents move into the event instead of being
    // copied.
    e->resp.groups = std::move(groups);
    return e;
}

} // namespace

OpRespEvent* httpResponseCase_ChansList(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::ChansList>& rec)
{
    // bad carries the worker, operation and request kind, so each error or warning below names the
    // same request.
    const BadMakerHttpAny bad{w, op, HttpReqType::ChansList};
    SkJs::Arr chans;
    if (!root.getArr("channels", &chans))
        return bad.missingField("channels");
    // The event is created after the required field is known to exist; the early error return
    // therefore has no event to free.
    auto* e = success<HttpReqType::ChansList>(op);
    QVector<SkId>& ids = e->owned.chans;
    ids.reserve(int(chans.length()));
    e->upd.chans.reserve(int(chans.length()));
    int failed = 0;
    WkDb& db = w->db();
    // One transaction spans the whole listing, so a reader on another connection sees either the
    // old channel set or the complete new one, and the database commits once instead of once per
    // channel.
    db.beginTx();
    for (size_t i = 0; i < chans.length(); ++i) {
        const SkJs::Obj o = chans.at(i).toObj();
        // A join or leave that came while the listing was on its way is newer.
        const WrittenChanInfo info = o.isValid() ? writeChanObject(w, o, rec.membershipCount) : WrittenChanInfo();
        // Outcomes 2, 0, 1 for three channels leave the first and third in ids, the first alone in
        // upd.chans, and failed at 1. An element that is not an object gets the default info, and
        // the loop goes on past whatever fails.
        if (info.outcome == 0) {
            ++failed;
            continue;
        }
        ids.append(info.id);
        if (info.outcome == 2)
            e->upd.chans.append(chanUpdate(info));
    }
    db.endTx();
    if (failed > 0)
        bad.warn(WkWarn::Confounded, QStringLiteral("Failed to handle data for %1 channels").arg(failed));
    // The slice is taken once ids has reached its final size, and ids itself lives in the event,
    // so the two travel together.
    e->resp.chans = Sk::Slice<SkId>::of(ids);
    carryUpdates(e);
    return e;
}

OpRespEvent* httpResponseCase_ReadStates(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::ReadStates>&)
{
    const BadMakerHttpAny bad{w, op, HttpReqType::ReadStates};
    static const char* const kKeys[] = {"channels", "groups", "ims", "mpims"};
    // The four lists are fetched before any element is read, so the output can be reserved once
    // for their total length.
    SkJs::Arr lists[4];
    size_t total = 0;
    for (int k = 0; k < 4; ++k) {
        // A missing kind draws a warning and no error: the read states of the other kinds are
        // still worth delivering.
        if (!root.getArr(SkJs::Key(kKeys[k], strlen(kKeys[k])), &lists[k]))
            w->sendWarning(WkWarn::MissingData,
                QStringLiteral("ReadStates fetch root object missing array field '%1' (processing continues)")
                    .arg(QLatin1String(kKeys[k])));
        total += lists[k].length();
    }
    if (!root.get("threads").isObject())
        bad.warn(WkWarn::MissingData, QStringLiteral("root missing object field 'threads' (processing continues)"));
    auto* e = success<HttpReqType::ReadStates>(op);
    QVector<Sk::Cue::ChanReadInfo>& out = e->owned.chans;
    out.reserve(int(total));
    for (const SkJs::Arr& list : lists) {
        for (size_t i = 0; i < list.length(); ++i) {
            Sk::Cue::ChanReadInfo info;
            const SkJs::Obj o = list.at(i).toObj();
            // Elements that are not objects or lack an id or timestamp are left out without a
            // warning, so the result can be shorter than the reserved total.
            if (o.isValid() && readStateOf(o, &info))
                out.append(info);
        }
    }
    e->resp.chans = Sk::Slice<Sk::Cue::ChanReadInfo>::of(out);
    return e;
}

OpRespEvent* httpResponseCase_CustomEmoji(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::CustomEmoji>&)
{
    const BadMakerHttpAny bad{w, op, HttpReqType::CustomEmoji};
    SkJs::Obj list;
    if (!root.getObj("emoji", &list))
        return bad.missingField("emoji");
    // The size is tested before the reserve and the resolving loop, so an oversized map costs
    // neither memory nor time.
    if (list.length() > CustomEmojiLimit)
        return bad.malformed(QStringLiteral("Too many custom emoji (> 100000)"));
    QVector<EmojiResolution> resolved;
    resolved.reserve(int(list.length()));
    // The length serves as the "none found" value, since no index can equal it. With 5 entries of
    // which 2 and 4 are invalid, it goes from 5 to 2 and stays there, so the warning names the
    // first one.
    size_t firstInvalid = list.length();
    for (size_t i = 0; i < list.length(); ++i) {
        // Resolving takes the whole list and an index because an alias may point at another entry
        // of the same list. It happens before the database is touched.
        EmojiResolution r = tryResolveEmoji(list, i);
        if (r.status == EmojiResolution::Resolved) {
            resolved.append(r);
        } else if (r.status == EmojiResolution::TooDeep) {
            bad.warn(WkWarn::Confounded,
                QStringLiteral("Exceeded alias redirection depth when parsing custom emoji list"));
            // One alias chain that is too deep rejects the entire reply. As the delete below has
            // not run yet, the stored emoji stay as they were.
            return createHttpReqRespError(op, HttpReqType::CustomEmoji, Sk::Cue::RespError::InvalidServerResponse);
        } else if (firstInvalid == list.length()) {
            firstInvalid = i;
        }
    }
    WkDb& db = w->db();
    db.beginTx();
    // The reply is the full set, so the old rows go first; an emoji removed on the server would
    // otherwise remain. Delete and inserts share one transaction, which keeps readers from seeing
    // an empty table in between. An empty map clears the table.
    db.deleteAllCustomEmoji();
    for (const EmojiResolution& r : resolved)
        db.writeCustomEmoji(r.name, r.firstAlias, r.finalAlias, r.imageUrl);
    db.endTx();
    if (firstInvalid != list.length())
        bad.warn(WkWarn::Confounded,
            QStringLiteral("Unable to parse custom emoji with name: ") + list.keyAt(firstInvalid).toQString()
                + QStringLiteral(" (further invalid emojis ignored)"));
    return success<HttpReqType::CustomEmoji>(op);
}

OpRespEvent* httpResponseCase_AppsList(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::AppsList>&)
{
    const BadMakerHttpAny bad{w, op, HttpReqType::AppsList};
    SkJs::Arr apps;
    // readList returns null when apps was filled, otherwise the finished error event, which is
    // passed on before any row is deleted.
    if (OpRespEvent* error = readList(bad, root, "apps", AppsLimit, "Too many apps (> 100000)", &apps))
        return error;
    WkDb& db = w->db();
    db.beginTx();
    // The table is replaced as a whole within the transaction, so apps no longer in the reply
    // disappear. An entry without an id or a name is skipped and does not stop the others.
    db.deleteAllApps();
    for (size_t i = 0; i < apps.length(); ++i) {
        const SkJs::Obj app = apps.at(i).toObj();
        SkId id;
        SkJs::Str name;
        if (app.isValid() && app.getSkId("id", &id) && app.getStr("name", &name))
            db.writeApp(id, name);
    }
    db.endTx();
    return success<HttpReqType::AppsList>(op);
}

OpRespEvent* httpResponseCase_FilesList(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::FilesList>&)
{
    const BadMakerHttpAny bad{w, op, HttpReqType::FilesList};
    SkJs::Arr files;
    if (OpRespEvent* error = readList(bad, root, "files", FilesLimit, "Files array too large", &files))
        return error;
    auto* e = success<HttpReqType::FilesList>(op);
    // Files are handed to the session in the event itself; this handler writes nothing to the
    // database.
    e->resp.files.reserve(int(files.length()));
    int failed = 0;
    for (size_t i = 0; i < files.length(); ++i) {
        const SkJs::Obj o = files.at(i).toObj();
        // An element that is not an object gives a default FileInfo, which tests false and is
        // counted like one that could not be read.
        Sk::FileInfo file = o.isValid() ? Sk::FileInfo::makeFromJs(o) : Sk::FileInfo();
        if (file)
            e->resp.files.append(std::move(file));
        else
            ++failed;
    }
    if (failed > 0)
        bad.warn(WkWarn::Confounded, QStringLiteral("Failed to read File Info data for %1 array items").arg(failed));
    return e;
}

// Shared by the join and leave replies. updates receives at most one entry for the channel written
// and one for the requested channel, and the second is added just when the first does not already
// name it.
void httpRespJoinOrLeaveChan(SkWsWorker* w, const SkJs::Obj& root, SkId channel, bool join, ChansUpdated& updates)
{
    WkDb& db = w->db();
    db.beginTx();
    bool changed = false;
    if (join) {
        SkJs::Obj o;
        // The channel object is optional: without it the membership row below is still changed. It
        // is written first, so that its type can already be found by getChanType further down.
        if (root.getObj("channel", &o)) {
            const WrittenChanInfo info = writeChanObject(w, o);
            if (info.outcome == 2)
                updates.append(chanUpdate(info));
        }
        changed = db.tryAddJoinedChannel(channel);
    } else {
        changed = db.tryRemoveJoinedChannel(channel);
    }
    // A join whose object was written with outcome 2 has already listed the channel; announcing
    // the changed membership too would tell the session twice.
    const bool listed = std::any_of(updates.cbegin(), updates.cend(),
        [channel](const Sk::Cue::ChanUpdated& u) { return u.chan == channel; });
    if (changed && !listed) {
        const Sk::MaybeChanType type = db.getChanType(channel);
        // A channel of unknown type (0) gets no update, because ChanUpdated has to carry a type.
        if (type != 0)
            updates.append(Sk::Cue::ChanUpdated{channel, Sk::ChanType(type)});
    }
    db.endTx();
}

OpRespEvent* httpResponseCase_JoinChan(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::JoinChan>& rec)
{
    auto* e = success<HttpReqType::JoinChan>(op);
    // The channel comes from the request and not from the reply, so the membership changes even
    // when the reply has nothing but ok.
    httpRespJoinOrLeaveChan(w, root, rec.params.chan, true, e->upd.chans);
    carryUpdates(e);
    return e;
}

OpRespEvent* httpResponseCase_LeaveChan(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::LeaveChan>& rec)
{
    auto* e = success<HttpReqType::LeaveChan>(op);
    httpRespJoinOrLeaveChan(w, root, rec.params.chan, false, e->upd.chans);
    carryUpdates(e);
    return e;
}

OpRespEvent* httpResponseCase_OpenConvUsers(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::OpenConvUsers>& rec)
{
    const BadMakerHttpAny bad{w, op, HttpReqType::OpenConvUsers};
    SkJs::Obj o;
    if (!root.getObj("channel", &o))
        return bad.missingField("channel");
    w->db().beginTx();
    // A member list or membership that came while it was on its way is newer.
    const WrittenChanInfo info = writeChanObject(w, o, rec.membershipCount);
    w->db().endTx();
    auto* e = success<HttpReqType::OpenConvUsers>(op);
    // The conversation was opened on the server even when its object cannot be stored, so the
    // answer stays a success, with a warning and with resp.chan left at its default.
    if (info.outcome == 0)
        bad.warn(WkWarn::Confounded, QStringLiteral("Unable to write channel object data"));
    else
        e->resp.chan = info.id;
    if (info.outcome == 2)
        e->upd.chans.append(chanUpdate(info));
    carryUpdates(e);
    return e;
}

OpRespEvent* httpResponseCase_OpenConvChan(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::OpenConvChan>& rec)
{
    const BadMakerHttpAny bad{w, op, HttpReqType::OpenConvChan};
    const SkId requested = rec.params.chan;
    auto* e = success<HttpReqType::OpenConvChan>(op);
    SkJs::Obj o;
    // The object is optional in this reply. Having it means write and announce; lacking it leads
    // to the check of the local type below, and every path ends in a success event.
    if (root.getObj("channel", &o)) {
        // In a transaction all the same: a reader never sees half an object.
        w->db().beginTx();
        const WrittenChanInfo info = writeChanObject(w, o, rec.membershipCount);
        w->db().endTx();
        if (info.outcome == 0) {
            bad.warn(WkWarn::Confounded, QStringLiteral("Invalid channel object data"));
            return e;
        }
        if (info.outcome == 2)
            e->upd.chans.append(chanUpdate(info));
        // A different id draws a warning only: the object was written under its own id and its
        // update is still carried.
        if (info.id != requested)
            bad.warn(WkWarn::LocalDataMismatch,
                QStringLiteral("Response channel ID %1 does not match requested channel ID %2")
                    .arg(info.id.toString(), requested.toString()));
        carryUpdates(e);
        return e;
    }
    const Sk::MaybeChanType type = w->db().getChanType(requested);
    // With no object in the reply the locally stored type has to do. A Multi conversation passes
    // silently, while an unknown or other type is reported.
    if (type == 0)
        bad.warn(WkWarn::Confounded,
            QStringLiteral("'channel' object not found in response JSON, and the channel type is missing in the local "
                           "database. This may result in unresolved channel data."));
    else if (type != Sk::MaybeChanType(Sk::ChanType::Multi))
        bad.warn(WkWarn::Confounded,
            QStringLiteral("'channel' object not found in response JSON, and the channel type is not a Multi DM. "
                           "Found type: %1")
                .arg(type));
    return e;
}

OpRespEvent* httpResponseCase_AttachSuggests(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::AttachSuggests>&)
{
    return optionsReply<HttpReqType::AttachSuggests>(w, root, op);
}

OpRespEvent* httpResponseCase_DiaglopSuggests(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::DiaglopSuggests>&)
{
    return optionsReply<HttpReqType::DiaglopSuggests>(w, root, op);
}

OpRespEvent* httpResponseCase_FetchBupWagOptions(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::FetchBupWagOptions>&)
{
    return optionsReply<HttpReqType::FetchBupWagOptions>(w, root, op);
}

OpRespEvent* httpResponseCase_DiaglopDescr(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::DiaglopDescr>&)
{
    SkJs::Obj dialog;
    if (!root.getObj("dialog", &dialog))
        return BadMakerHttpAny{w, op, HttpReqType::DiaglopDescr}.missingField("dialog");
    // Allocated after the dialog object was found, so the error path above has nothing to release.
    auto* e = success<HttpReqType::DiaglopDescr>(op);
    e->resp.diaglop = Sk::Diaglop::makeFromJs(dialog);
    return e;
}

OpRespEvent* httpResponseCase_SendCram(SkWsWorker*, const SkJs::Obj&, Sk::OpId op, const PendBy<HttpReqType::SendCram>&)
{
    return success<HttpReqType::SendCram>(op);
}

OpRespEvent* httpResponseCase_UserInfoQueryFallback(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::UserInfoQueryFallback>& rec)
{
    const BadMakerHttpAny bad{w, op, HttpReqType::UserInfoQueryFallback};
    SkJs::Arr users;
    if (OpRespEvent* error = readList(bad, root, "users", UsersFallbackLimit, "'users' array too large (>10000)",
            &users))
        return error;
    auto* e = success<HttpReqType::UserInfoQueryFallback>(op);
    // How often each requested id is still missing: no search per user.
    QHash<SkId, int> stillMissing;
    // Ids may repeat in a request. For U1, U2, U1 the counts are U1: 2 and U2: 1; a reply with U1
    // once lowers the first to 1.
    for (SkId id : rec.params.ids)
        ++stillMissing[id];
    e->upd.users.reserve(int(users.length()));
    int inoperable = 0;
    WkDb& db = w->db();
    db.beginTx();
    for (size_t i = 0; i < users.length(); ++i) {
        const SkJs::Obj o = users.at(i).toObj();
        const WrittenUserInfo info = o.isValid() ? writeUserObject(w, o) : WrittenUserInfo();
        // A user that could not be written skips the decrement below, so its id is also reported
        // as missing.
        if (info.outcome == 0) {
            ++inoperable;
            continue;
        }
        const auto it = stillMissing.find(info.id);
        // The test above zero keeps a user sent more often than asked for from driving the count
        // negative; users nobody asked for are stored all the same.
        if (it != stillMissing.end() && *it > 0)
            --*it;
        if (info.outcome == 2)
            e->upd.users.append(Sk::Cue::UserUpdated{info.id, info.updated});
    }
    db.endTx();
    QVector<SkId>& missing = e->owned.missing;
    // Walking the request again keeps its order. In the example above, U1 has 1 left and is
    // appended, U2 is appended, and the second U1 finds 0 left, so missing is U1, U2.
    for (SkId id : rec.params.ids) {
        int& left = stillMissing[id];
        if (left > 0) {
            missing.append(id);
            --left;
        }
    }
    if (inoperable > 0)
        bad.warn(WkWarn::Confounded, QStringLiteral("Found %1 inoperable user entries in response").arg(inoperable));
    e->resp.missing = Sk::Slice<SkId>::of(missing);
    carryUpdates(e);
    return e;
}

} // namespace SkImpl

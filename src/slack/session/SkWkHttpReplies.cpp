#include "slack/session/SkWkHttpReplies.h"

#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWkEvents.h"
#include "slack/session/SkWkMsg.h"
#include "slack/session/SkWkReplyHelpers.h"
#include "slack/session/SkWsWorker.h"

#include <algorithm>
#include <limits>

namespace SkImpl {

namespace {

bool hasBasicValidMsgData(const MsgLikeFields& f)
{
    return !f.ts.isNull() && hasAuthorOrIsBotMsg(f) && f.hasText;
}

void widen(Sk::TsRange& range, SkTs ts)
{
    if (range.isNull()) {
        range = Sk::TsRange{ts, ts};
        return;
    }
    range.first = qMin(range.first, ts);
    range.last = qMax(range.last, ts);
}

// A history page: every message object of the reply read in one transaction;
// `take` writes those it accepts and says so, and they make the response's
// list and range.
struct HistPage {
    QVector<Sk::Cue::HistMsg>& msgs;
    SkId self;
    Sk::TsRange range;
    WriteMsgBuffers buffers;
    QVector<SkTs> listed; // every row the page lists, taken or not: its span runs between them
    QVector<SkTs> named;  // roots its replies name: known to exist, yet no end of the span

    template <class Take>
    void read(WkDb& db, qint64 askedMs, const SkJs::Arr& list, Take take)
    {
        msgs.reserve(int(list.length()));
        const WkDb::PageWrites asAsked(db, askedMs);
        db.beginTx();
        for (size_t i = 0; i < list.length(); ++i) {
            const SkJs::Obj obj = list.at(i).toObj();
            if (!obj.isValid())
                continue;
            const MsgLikeFields f = readMsgLikeFieldsNonStrict(obj);
            if (!f.ts.isNull())
                listed.append(f.ts);
            SkJs::Obj root; // a reply sent to the channel names its root, however old
            SkTs rootTs;
            if (obj.getObj("root", &root) && root.getSkTs("ts", &rootTs))
                named.append(rootTs);
            if (!take(obj, f))
                continue;
            const bool own = !self.isNull() && f.user == self && f.hasText;
            msgs.append(Sk::Cue::HistMsg{f.ts, f.user, own ? hashMsgText_expensive(f.text) : 0});
            widen(range, f.ts);
        }
        db.endTx();
    }
};

// A page may have been answered before an edit or a deletion that the
// session has stored since, or before any live change to the row (a
// preview, a reaction): it never brings the older row back.
WkDb::PageRow writePageRow(WkDb& db, WriteMsgBuffers& buffers, SkId chan, const MsgLikeFields& f, bool listed,
    quint64 asOf)
{
    WkDb::PageRow fate = db.pageRowFate(chan, f.ts, f.editedTs, asOf);
    if (fate == WkDb::PageRow::Write && db.msgWrittenSince(chan, f.ts, asOf) && db.chanMsgExists(chan, f.ts))
        fate = WkDb::PageRow::KeepStored;
    if (fate == WkDb::PageRow::Write)
        writeChanMsgFromFields(db, buffers, chan, f, listed);
    return fate;
}

// Nor does it put back a thread's reply count or latest reply told since.
void writeRootOf(SkWsWorker* w, SkId chan, const MsgLikeFields& root, const SkJs::Obj& rootObj, quint64 asOf)
{
    if (!w->db().threadRootWrittenSince(chan, root.threadTs, asOf))
        writeThreadRootInfo(w, chan, root);
    tryWriteThreadReplyUsers(w, chan, root.threadTs, rootObj); // only ever adds
}

// A fresh page lists everything the service holds in the span it shows,
// from its oldest to its newest row, down to the beginning when it says
// there is nothing older and up to the present for a newest page. A root
// that a listed reply names is known to exist but bounds nothing: a reply to
// an old thread would otherwise stretch the span over rows the page never
// looked at. A stored row in the span that the page leaves out was deleted
// unheard, unless it was written shortly before the page was asked (a
// replica may not list it yet; this machine's clock, not the service's) or
// by a live change since. True when it left a judgement open: it inferred a
// delete, or left out a row only for being too recent.
bool dropUnlisted(SkWsWorker* w, const PendData& rec, SkId chan, SkTs thread, HistPage& page, bool toBeginning,
    bool newest)
{
    QVector<SkTs>& listed = page.listed;
    QVector<SkTs>& named = page.named;
    const bool whole = toBeginning && newest; // no end of its span is taken from its rows
    if ((listed.isEmpty() && (!whole || named.isEmpty())) || rec.resetCount != w->resetCount())
        return false;
    std::sort(listed.begin(), listed.end());
    std::sort(named.begin(), named.end());
    WkDb& db = w->db();
    const SkTs from = toBeginning ? SkTs() : listed.first();
    const SkTs to = newest ? SkTs(quint64(std::numeric_limits<qint64>::max())) : listed.last(); // stored signed
    const qint64 settledBeforeMs = rec.askedMs - SkSessionTestSeam::pageLagMs();
    QVector<WkDb::ListableRow> gone;
    bool tooRecent = false;
    for (const WkDb::ListableRow& r : db.pageListableRows(chan, thread, from, to)) {
        if (std::binary_search(listed.begin(), listed.end(), r.ts)
            || std::binary_search(named.begin(), named.end(), r.ts)
            || db.msgWrittenSince(chan, r.ts, rec.msgWriteCount))
            continue;
        if (db.msgWrittenAtMs(chan, r.ts) <= settledBeforeMs)
            gone.append(r);
        else
            tooRecent = true;
    }
    if (gone.isEmpty())
        return tooRecent;
    db.beginTx();
    for (const WkDb::ListableRow& r : gone)
        db.markMsgDeletedByPage(chan, r.ts, rec.msgWriteCount);
    db.endTx();
    for (const WkDb::ListableRow& r : gone) {
        auto* e = new MsgReceivedEvent;
        e->kind = Sk::Cue::MsgCudType::Deleted;
        e->chan = chan;
        e->user = r.user;
        e->ts = r.ts;
        e->threadTs = r.thread;
        w->postToSession(e);
    }
    return true;
}

// A newest page leaves open what it judged or could not judge yet, and one
// that lands after a page of its conversation asked later may have judged
// by older evidence: the model asks the newest page once more.
bool leftOpen(SkWsWorker* w, const PendData& rec, SkId chan, SkTs thread, bool newest, bool judgedOpen)
{
    const bool late = w->db().pageLandedLate(chan, thread, rec.msgWriteCount);
    return newest && (judgedOpen || late);
}

// One message of a history page that passed: its thread root data and, for
// a reply sent to the channel too, the root it carries.
void writeChanHistThreadParts(SkWsWorker* w, const BadMakerHttpAny& bad, WriteMsgBuffers& buffers, SkId chan,
    const MsgLikeFields& f, const SkJs::Obj& obj, quint64 asOf)
{
    if (f.threadTs == f.ts) {
        if (const char* why = invalidThreadRootErrorString(f))
            bad.warn(WkWarn::Confounded,
                QStringLiteral("Error when reading root properties of expected thread root in fetched history "
                               "message: ")
                    + QLatin1String(why));
        else
            writeRootOf(w, chan, f, obj, asOf);
    }
    SkJs::Obj rootObj;
    if (f.threadTs.isNull() || !obj.getObj("root", &rootObj))
        return;
    const MsgLikeFields root = readMsgLikeFieldsNonStrict(rootObj);
    if (const char* why = invalidThreadRootErrorString(root)) {
        bad.warn(WkWarn::Confounded,
            QStringLiteral("Error when reading 'root' of fetched history message: ") + QLatin1String(why));
        return;
    }
    if (writePageRow(w->db(), buffers, chan, root, true, asOf) != WkDb::PageRow::Deleted)
        writeRootOf(w, chan, root, rootObj, asOf);
}

// A summary for each message object whose channel is known; failed ones are
// left out.
bool appendPith(QVector<Sk::MsgPith>& out, const SkJs::Obj& message, SkId chan)
{
    MsgPithResult r = msgPithOfJsObj(message, chan);
    if (r.failed)
        return false;
    out.append(std::move(r.pith));
    return true;
}

bool isKnownMentionType(const SkJs::Str& t)
{
    return t == "word" || t == "at" || t == "everyone" || t == "reaction";
}

} // namespace

OpRespEvent* httpResponseCase_ShareMsg(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::ShareMsg>&)
{
    const BadMakerHttpAny bad{w, op, HttpReqType::ShareMsg};
    SkTs ts;
    SkId chan;
    if (!root.getSkTs("ts", &ts))
        return bad.missingField("ts");
    if (!root.getSkId("channel", &chan))
        return bad.missingField("channel");
    auto* e = success<HttpReqType::ShareMsg>(op);
    e->resp.ts = ts;
    return e;
}

OpRespEvent* httpResponseCase_ChanHist(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::ChanHist>& rec)
{
    const BadMakerHttpAny bad{w, op, HttpReqType::ChanHist};
    SkJs::Arr msgs;
    if (!root.getArr("messages", &msgs))
        return bad.missingField("messages");
    const bool more = root.isTrue("has_more");
    int pinCount = 0;
    const bool pinCountKnown = root.getInt("pin_count", &pinCount) && pinCount >= 0;
    if (!pinCountKnown) {
        pinCount = 0;
        if (rec.params.options & Sk::FetchChanHistParams::IncludePinCount)
            w->log(EvLog::Warn) << "Requested inclusion of pin count when fetching channel history, but 'pin_count' "
                                   "was not found in response";
    }
    if (msgs.length() > ChanHistMsgLimit)
        return bad.malformed(QStringLiteral("More than 100,000 messages returned. Too large."));

    auto* e = success<HttpReqType::ChanHist>(op);
    HistPage page{e->owned.msgs, w->selfId(), {}, {}, {}, {}};
    const SkId chan = rec.params.chan;
    bool sawNonMsg = false;
    bool sawInvalid = false;
    page.read(w->db(), rec.askedMs, msgs, [&](const SkJs::Obj& obj, const MsgLikeFields& f) {
        if (f.type != "message") {
            sawNonMsg = true;
            return false;
        }
        if (!hasBasicValidMsgData(f)) {
            sawInvalid = true;
            return false;
        }
        if (writePageRow(w->db(), page.buffers, chan, f, true, rec.msgWriteCount) != WkDb::PageRow::Deleted)
            writeChanHistThreadParts(w, bad, page.buffers, chan, f, obj, rec.msgWriteCount);
        return true;
    });
    const bool newest = rec.params.latest.isNull();
    const bool open = leftOpen(w, rec, chan, SkTs(), newest,
        dropUnlisted(w, rec, chan, SkTs(), page, !more && rec.params.oldest.isNull(), newest));
    if (sawNonMsg)
        w->sendWarning(WkWarn::UnsupportedData,
            QStringLiteral("Chan hist fetch: at least one message was not a 'message' type"));
    if (sawInvalid)
        w->sendWarning(WkWarn::UnsupportedData,
            QStringLiteral("Chan hist fetch: at least one message did not have basic valid message data"));

    e->resp.msgs = Sk::Slice<Sk::Cue::HistMsg>::of(e->owned.msgs);
    e->resp.range = page.range;
    e->resp.pinCount = quint32(pinCount);
    e->resp.flags = (more ? Sk::Cue::FetchChanHist::MoreAvailable : 0)
        | (pinCountKnown ? Sk::Cue::FetchChanHist::PinCountKnown : 0) | (open ? Sk::Cue::FetchChanHist::LeftOpen : 0);
    return e;
}

OpRespEvent* httpResponseCase_ThreadHist(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::ThreadHist>& rec)
{
    const BadMakerHttpAny bad{w, op, HttpReqType::ThreadHist};
    SkJs::Arr msgs;
    if (!root.getArr("messages", &msgs))
        return bad.missingField("messages");
    auto* e = success<HttpReqType::ThreadHist>(op);
    HistPage page{e->owned.msgs, w->selfId(), {}, {}, {}, {}};
    const SkId chan = rec.params.chan;
    const SkTs thread = rec.params.threadTs;
    page.read(w->db(), rec.askedMs, msgs, [&](const SkJs::Obj&, const MsgLikeFields& f) {
        if (f.type != "message" || f.threadTs != thread || !hasBasicValidMsgData(f))
            return false;
        writePageRow(w->db(), page.buffers, chan, f, f.ts == thread || f.subtype == "thread_broadcast",
            rec.msgWriteCount);
        return true;
    });
    // Any page of a thread may begin with its root, whichever replies it
    // shows: the root is named, never an end of the span.
    if (page.listed.removeAll(thread) > 0)
        page.named.append(thread);
    // A cut page of replies proves only what it lists, whichever end it was cut at.
    const bool whole = !root.isTrue("has_more");
    e->resp.leftOpen = leftOpen(w, rec, chan, thread, rec.params.latest.isNull(),
        dropUnlisted(w, rec, chan, thread, page, whole && rec.params.oldest.isNull(),
            whole && rec.params.latest.isNull()));
    e->resp.msgs = Sk::Slice<Sk::Cue::HistMsg>::of(e->owned.msgs);
    e->resp.range = page.range;
    e->resp.moreAvailable = root.isTrue("has_more");
    return e;
}

OpRespEvent* httpResponseCase_ChanPins(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::ChanPins>&)
{
    const BadMakerHttpAny bad{w, op, HttpReqType::ChanPins};
    SkJs::Arr items;
    if (OpRespEvent* error = readList(bad, root, "items", PinsItemLimit, "'items' array is too large (> 5000)", &items))
        return error;
    auto* e = success<HttpReqType::ChanPins>(op);
    e->resp.pins.reserve(int(items.length()));
    for (size_t i = 0; i < items.length(); ++i) {
        const SkJs::Obj item = items.at(i).toObj();
        SkJs::Str type;
        SkId chan;
        SkJs::Obj message;
        if (item.getStr("type", &type) && type == "message" && item.getSkId("channel", &chan)
            && item.getObj("message", &message))
            appendPith(e->resp.pins, message, chan);
    }
    return e;
}

OpRespEvent* httpResponseCase_Mentions(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::Mentions>& rec)
{
    const BadMakerHttpAny bad{w, op, HttpReqType::Mentions};
    SkJs::Arr mentions;
    if (OpRespEvent* error = readList(bad, root, "mentions", MentionsLimit, "Too many results (> 5000)", &mentions))
        return error;
    auto* e = success<HttpReqType::Mentions>(op);
    QVector<Sk::MsgPith>& out = e->resp.msgs;
    out.reserve(int(mentions.length()));
    int unknownTypes = 0;
    for (size_t i = 0; i < mentions.length(); ++i) {
        const SkJs::Obj m = mentions.at(i).toObj();
        if (!m.isValid())
            continue;
        SkJs::Str type;
        if (m.getStr("type", &type) && !isKnownMentionType(type))
            ++unknownTypes;
        SkId chan;
        SkJs::Obj message;
        if (m.getSkId("channel", &chan) && m.getObj("message", &message))
            appendPith(out, message, chan);
    }
    if (unknownTypes > 0)
        bad.warn(WkWarn::UnsupportedData, QStringLiteral("Found %1 unknown mention types.").arg(unknownTypes));
    if (rec.params.mode == 1)
        std::sort(out.begin(), out.end(), [](const Sk::MsgPith& a, const Sk::MsgPith& b) { return a.ts() < b.ts(); });
    return e;
}

OpRespEvent* httpResponseCase_SearchMsgs(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::SearchMsgs>&)
{
    const BadMakerHttpAny bad{w, op, HttpReqType::SearchMsgs};
    SkJs::Arr items;
    if (OpRespEvent* error = readList(bad, root, "items", SearchItemLimit,
            "'items' array has too many entries (> 50000)", &items))
        return error;
    QVector<Sk::MsgPith> found;
    int unusableItems = 0;
    int unusableMsgs = 0;
    for (size_t i = 0; i < items.length(); ++i) {
        const SkJs::Obj item = items.at(i).toObj();
        SkId team;
        SkJs::Obj chanObj;
        SkId chan;
        SkJs::Arr msgs;
        if (!item.getSkId("team", &team) || !item.getObj("channel", &chanObj) || !chanObj.getSkId("id", &chan)
            || !item.getArr("messages", &msgs)) {
            ++unusableItems;
            continue;
        }
        if (msgs.length() > SearchItemLimit)
            return bad.malformed(QStringLiteral("'messages' array has too many entries (> 50000)"));
        for (size_t j = 0; j < msgs.length(); ++j) {
            const SkJs::Obj m = msgs.at(j).toObj();
            if (!m.isValid() || !appendPith(found, m, chan))
                ++unusableMsgs;
        }
    }
    if (unusableItems > 0)
        w->sendWarning(WkWarn::UnsupportedData,
            QStringLiteral("Found %1 unusable elements in \"items\"").arg(unusableItems));
    if (unusableMsgs > 0)
        w->sendWarning(WkWarn::UnsupportedData,
            QStringLiteral("Found %1 unusable messages in results").arg(unusableMsgs));
    auto* e = success<HttpReqType::SearchMsgs>(op);
    e->resp.msgs = std::move(found);
    return e;
}

// Marks every followed thread of the database that `listed` leaves out as
// no longer followed.
static void unfollowUnlisted(WkDb& db, const QVector<Sk::Cue::FetchedThreadRoot>& listed)
{
    for (const auto& key : db.subscribedThreads()) {
        const bool kept = std::any_of(listed.begin(), listed.end(),
            [&](const Sk::Cue::FetchedThreadRoot& r) { return r.chan == key.first && r.ts == key.second; });
        if (!kept)
            db.updateThreadSubscribed(key.first, key.second, false);
    }
}

OpRespEvent* httpResponseCase_OwnThreads(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::OwnThreads>& rec)
{
    const BadMakerHttpAny bad{w, op, HttpReqType::OwnThreads};
    SkJs::Arr threads;
    if (!root.getArr("threads", &threads))
        return bad.missingField("threads");
    int total = 0;
    root.getInt("total_unread_replies", &total);
    auto* e = success<HttpReqType::OwnThreads>(op);
    QVector<Sk::Cue::FetchedThreadRoot>& roots = e->owned.roots;
    roots.reserve(int(threads.length()));
    WkDb& db = w->db();
    WriteMsgBuffers buffers;
    const WkDb::PageWrites asAsked(db, rec.askedMs);
    db.beginTx();
    int listed = 0;
    for (size_t i = 0; i < threads.length(); ++i) {
        const SkJs::Obj thread = threads.at(i).toObj();
        if (!thread.isValid())
            continue;
        ++listed;
        SkJs::Obj rootObj;
        if (!thread.getObj("root_msg", &rootObj)) {
            bad.warn(WkWarn::MissingData, QStringLiteral("Missing 'root_msg' in threads array"));
            continue;
        }
        const MsgLikeFields f = readMsgLikeFieldsNonStrict(rootObj);
        if (const char* why = invalidThreadRootErrorString(f)) {
            bad.warn(WkWarn::Confounded,
                QStringLiteral("Error reading data from root_msg from own threads listing: ") + QLatin1String(why));
            continue;
        }
        SkId chan;
        if (!rootObj.getSkId("channel", &chan)) {
            bad.warn(WkWarn::MissingData, QStringLiteral("Root message of thread missing 'channel'"));
            continue;
        }
        if (f.ts != f.threadTs) {
            bad.warn(WkWarn::Confounded, QStringLiteral("Root message of thread does not have ts == thread_ts"));
            continue;
        }
        Sk::Cue::FetchedThreadRoot r;
        r.chan = chan;
        r.ts = f.ts;
        r.user = f.user;
        if (!rootObj.getSkTs("latest_reply", &r.latestReply))
            bad.warn(WkWarn::MissingData, QStringLiteral("Root message of thread missing 'latest_reply'"));
        if (!rootObj.getSkTs("last_read", &r.lastRead))
            bad.warn(WkWarn::MissingData, QStringLiteral("Root message of thread missing 'last_read'"));
        SkJs::Arr unread;
        thread.getArr("unread_replies", &unread);
        r.unreadReplies = quint32(unread.length());
        roots.append(r);
        if (writePageRow(db, buffers, chan, f, true, rec.msgWriteCount) != WkDb::PageRow::Deleted)
            writeRootOf(w, chan, f, rootObj, rec.msgWriteCount);
    }
    // Threads unfollowed while no event could reach us stay followed in the
    // database until a whole listing leaves them out. A full page may be cut
    // short, so only a shorter one counts, and one whose every thread was read.
    if (threads.length() < OwnThreadsPage && roots.size() == listed)
        unfollowUnlisted(db, roots);
    db.endTx();
    e->resp.roots = Sk::Slice<Sk::Cue::FetchedThreadRoot>::of(roots);
    e->resp.totalUnreadReplies = quint32(qMax(0, total));
    return e;
}

OpRespEvent* httpResponseCase(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op, const PendHttpReq& rec)
{
#define SK_CASE(Name)                                                                                                  \
    case HttpReqType::Name:                                                                                            \
        return httpResponseCase_##Name(w, root, op, static_cast<const PendBy<HttpReqType::Name>&>(rec))
    switch (HttpReqType(rec.callType)) {
        SK_CASE(ShareMsg);
        SK_CASE(ChanHist);
        SK_CASE(ThreadHist);
        SK_CASE(ChanPins);
        SK_CASE(Mentions);
        SK_CASE(SearchMsgs);
        SK_CASE(OwnThreads);
        SK_CASE(ChansList);
        SK_CASE(ReadStates);
        SK_CASE(CustomEmoji);
        SK_CASE(AppsList);
        SK_CASE(FilesList);
        SK_CASE(JoinChan);
        SK_CASE(LeaveChan);
        SK_CASE(OpenConvUsers);
        SK_CASE(OpenConvChan);
        SK_CASE(AttachSuggests);
        SK_CASE(DiaglopDescr);
        SK_CASE(DiaglopSuggests);
        SK_CASE(FetchBupWagOptions);
        SK_CASE(SendCram);
        SK_CASE(UserInfoQueryFallback);
    default:
        return nullptr;
    }
#undef SK_CASE
}

} // namespace SkImpl

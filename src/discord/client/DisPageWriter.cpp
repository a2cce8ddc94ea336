// The gateway worker's writing of channel history pages and pins replies:
// a page's rows, the stretch it makes whole and what its silence says, in
// one transaction per page.
//
// A page judges only rows it could have seen:
// - It judges the stored rows of the span it proves whole, marking those it
//   does not list deleted; a newest page of rows also those above its newest
//   listed row. A row written by anything but a channel history page (a live
//   event, the own echo, a pins or mentions reply) after the page was asked,
//   or less than PageLagMs (10 s) before it (a lagging read), is not judged
//   by it, nor one a channel page asked after it listed: only a page asked
//   later speaks for it.
// - A delete so inferred is recorded apart from a told one, with the time
//   its page was asked. A page asked later that lists the row heals it: the
//   row is stored and shown again. A page asked before never heals it,
//   whenever it lands. A delete the gateway told sticks.
// - A page of rows, however short (a lagging read, a page cut short), proves
//   and claims its listed span only, and the page below is asked as usual;
//   it joins the channel's beginning only where a stretch already held down
//   to it reaches its oldest listed row. Only an empty answer, through an
//   account that may read the history, claims the beginning, and a row of
//   the channel stored later below what that claim saw withdraws it. A row
//   below a page's oldest listed row is judged only by a page that lists
//   rows below it.

#include "discord/client/DisPageWriter.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisDbMessage.h"
#include "discord/client/DisDbPrepared.h"
#include "discord/client/DisDbStretch.h"
#include "discord/client/DisPermissions.h"
#include "discord/client/DisSession.h"

#include "core/EvLogCore.h"
#include "core/MoxSql.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QVector>

#include <algorithm>
#include <limits>

using DisPageWriter::PageOutcome;

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DisSession", text);
}

// Worker thread: every map of the list through the message writer, in the
// caller's transaction. Returns how many were written. `live`: not a
// channel history page, so its rows' write time is noted.
int writeMessages(DisSessionWorker* w, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VList list, qint64 askedMs,
    bool live)
{
    int written = 0;
    for (quint32 i = 0; i < list.count; ++i) {
        Dread::VMap message;
        if (!Dread::as(Dread::listItem(ctx, list, i), &message))
            continue;
        updateAllChannelMessageStuff(*w->prepared, ownUser, ctx, message, askedMs, !live);
        if (live) {
            const FlakeId id = Dread::findOr(ctx, message, "id", FlakeId());
            noteMessageWrittenLive(*w->prepared, id);
            if (!id.isNull())
                DisStretch::withdrawBeginningBelow(w->db, Dread::findOr(ctx, message, "channel_id", FlakeId()),
                    qint64(id.value()));
        }
        ++written;
    }
    return written;
}

// What a history page tells of the asked channel: only its own messages count.
struct PageBounds {
    qint64 oldest = -1;
    qint64 newest = -1;
    qint64 oldestBelowAnchor = -1;
    // Some row of the channel at or above an earlier page's anchor.
    bool aboveAnchor = false;
    // The channel's ids the page lists, ascending.
    QVector<qint64> ids;
};

PageBounds pageBounds(const Dread::Ctx* ctx, Dread::VList list, const DisQueuedChanFetch& fetch)
{
    PageBounds b;
    for (quint32 i = 0; i < list.count; ++i) {
        Dread::VMap message;
        FlakeId id, channel;
        if (!Dread::as(Dread::listItem(ctx, list, i), &message) || !Dread::find(ctx, message, "id", &id)
            || !Dread::find(ctx, message, "channel_id", &channel) || channel != fetch.channel || id.isNull())
            continue;
        const qint64 v = qint64(id.value());
        if (b.oldest < 0 || v < b.oldest)
            b.oldest = v;
        if (v > b.newest)
            b.newest = v;
        b.ids.append(v);
        if (fetch.kind != DisQueuedChanFetch::EarlierThan)
            continue;
        if (v >= qint64(fetch.message.value()))
            b.aboveAnchor = true;
        else if (b.oldestBelowAnchor < 0 || v < b.oldestBelowAnchor)
            b.oldestBelowAnchor = v;
    }
    std::sort(b.ids.begin(), b.ids.end());
    return b;
}

// Worker thread: whether the account receives the channel's events now, on
// evidence only: a guild channel the store holds, whose guild arrived
// available in this gateway session and has not gone away since, and that
// the account's access lets it read; or a private channel the store holds
// with the account among its participants. Whatever the store does not know
// is not received. And whether the account may read the channel's history
// (where the store cannot tell, it may).
struct Reception {
    bool receives = false;
    bool readsHistory = true;
};

Reception reception(DisSessionWorker* w, FlakeId channel)
{
    Reception r;
    DisCache::ChannelAccessQuery access(w->db);
    FlakeId guild;
    const quint32 caps = access.caps(w->userId, channel, &guild);
    if (!guild.isNull()) {
        r.receives = w->presentGuilds.contains(guild) && !w->awayGuilds.contains(guild) && (caps & DisPerms::CapAccess);
        r.readsHistory = caps & DisPerms::CapReadHistory;
        return r;
    }
    r.receives = access.participates(w->userId, channel);
    return r;
}

// Whether the stretch holding `id` reaches the channel's beginning.
bool beginningReaches(sqlite3* db, FlakeId channel, qint64 id)
{
    MoxStmt q(db, "select exists (select 1 from history_stretch where channel_id = ? and lo = 0 and hi >= ?)");
    q.bind(1, channel);
    q.bind(2, (long long)id);
    return q.step() && q.colBool(0);
}

// Whether the store names a last message of the channel: it has not always
// been empty (the message may since have been deleted).
bool lastMessageKnown(sqlite3* db, FlakeId channel)
{
    MoxStmt q(db,
        "select coalesce((select last_message_id from guild_channel where id = ?1), "
        "(select last_message_id from private_channel where id = ?1), -1)");
    q.bind(1, channel);
    return q.step() && q.colIsNotNull(0) && q.colInt64(0) != -1;
}

// Whether the store holds a row of the channel with an id in [lo, hi] that
// may still exist: a row told deleted contradicts no empty answer.
bool holdsRowsIn(sqlite3* db, FlakeId channel, qint64 lo, qint64 hi)
{
    MoxStmt q(db, "select exists (select 1 from message where channel_id = ? and id >= ? and id <= ? and deleted = 0)");
    q.bind(1, channel);
    q.bind(2, (long long)lo);
    q.bind(3, (long long)hi);
    return q.step() && q.colBool(0);
}

// Worker thread, in the page's transaction: the stretch the page shows to be
// held whole.
void recordPageStretch(DisSessionWorker* w, const DisQueuedChanFetch& fetch, const PageBounds& b, quint32 count,
    const Reception& r, PageOutcome* out)
{
    const bool shortPage = count < quint32(DisClientImpl::HistoryPageSize);
    if (fetch.kind == DisQueuedChanFetch::MostRecent) {
        // All posted after the page's snapshot came live only when the account
        // received the channel from the page's sending until now without a
        // break: only then does the page join the account's live stretch. A
        // page sent while it did not, or overtaken by a break, is asked again
        // if it does now.
        const bool unbroken = !w->gatewaySessionId.isEmpty() && fetch.breaks != 0 && fetch.breaks == w->deliveryBreaks
            && !w->userId.isNull();
        const bool live = unbroken && fetch.receivedAtSend && r.receives;
        out->overtaken = (fetch.breaks != w->deliveryBreaks || !fetch.receivedAtSend) && r.receives;
        out->held = !r.receives;
        const FlakeId liveUser = live ? w->userId : FlakeId();
        if (b.newest < 0) {
            if (!live || count != 0)
                return;
            // Empty says the channel is: only when nothing contradicts it. A
            // service answers empty where the account may not read history;
            // a known last message says there was one. Such a page claims
            // nothing: held until a reopen or a change of access, so a
            // channel really empty is asked at each opening.
            const DisStretch::Stretch s = DisStretch::liveFor(w->db, fetch.channel, liveUser);
            const qint64 hi = qMax<qint64>(0, s.hi);
            if (!r.readsHistory || lastMessageKnown(w->db, fetch.channel)
                || holdsRowsIn(w->db, fetch.channel, 0, std::numeric_limits<qint64>::max())) {
                out->held = true;
                return;
            }
            DisStretch::add(w->db, fetch.channel, 0, hi, liveUser, true);
            DisStretch::claimBeginning(w->db, fetch.channel, hi + 1);
            out->beginning = true;
            return;
        }
        qint64 hi = b.newest;
        if (live)
            hi = qMax(hi, DisStretch::liveFor(w->db, fetch.channel, liveUser).hi);
        DisStretch::add(w->db, fetch.channel, b.oldest, hi, liveUser, true);
        out->beginning = beginningReaches(w->db, fetch.channel, b.oldest);
        return;
    }
    const qint64 anchor = qint64(fetch.message.value());
    if (anchor <= 0)
        return;
    qint64 lo = b.oldestBelowAnchor;
    if (lo < 0 && (count == 0 || shortPage)) {
        // Nothing below the anchor, unless the store knows better or the
        // account may not read the history.
        if (!r.readsHistory || holdsRowsIn(w->db, fetch.channel, 0, anchor - 1)) {
            out->held = true;
            return;
        }
        lo = 0;
        DisStretch::claimBeginning(w->db, fetch.channel, anchor);
    } else if (lo < 0) {
        // A service or a cache that ignores `before` would be asked the same
        // page for ever: the walk ends here.
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
            tr("Channel %1: a history page before %2 brought nothing older; taking it as the channel's beginning")
                .arg(fetch.channel.toString(), fetch.message.toString()));
        lo = 0;
        DisStretch::claimBeginning(w->db, fetch.channel, anchor);
    }
    DisStretch::add(w->db, fetch.channel, lo, anchor - 1, FlakeId(), false);
    out->beginning = lo == 0 || beginningReaches(w->db, fetch.channel, lo);
}

// Worker thread, in the page's transaction: the ids a fresh channel history
// page proves whole, [lo, hi]; false when it proves nothing. Only a page of
// rows asked by an account that may read the history counts, for its listed
// span. An earlier page that brought nothing below its bound proves nothing.
bool pageProvenSpan(const DisQueuedChanFetch& fetch, const PageBounds& b, const Reception& r, qint64* lo, qint64* hi)
{
    if (!r.readsHistory || b.ids.isEmpty())
        return false;
    const bool earlier = fetch.kind == DisQueuedChanFetch::EarlierThan;
    if (earlier && b.oldestBelowAnchor < 0)
        return false;
    *lo = b.oldest;
    *hi = b.newest;
    return true;
}

// Worker thread, in the page's transaction: the stored rows of the channel
// inside the span the page proves whole that it does not list were deleted
// while no delete was told (a guild away, a lagging connection), save those
// it could not have seen. Marked as inferred by this page, and announced as
// a delete is. One range read of the channel's rows per page, with one key
// lookup of each row's write time. True when the page left a judgement
// open: it inferred a delete, or left out a row written less than PageLagMs
// before its ask.
bool markRowsMissingFromPageDeleted(DisSessionWorker* w, const DisQueuedChanFetch& fetch, const PageBounds& b,
    qint64 lo, qint64 hi, DisStoreAnnouncement* out)
{
    QVector<qint64> gone;
    bool leftOut = false;
    {
        MoxStmt q(w->db,
            "select m.id, coalesce((select l.written_ms from message_written_live l where l.message_id = m.id), "
            "-1), m.paged_ms from message m where m.channel_id = ?1 and m.id >= ?2 and m.id <= ?3 and m.deleted = 0");
        q.bind(1, fetch.channel);
        q.bind(2, (long long)lo);
        q.bind(3, (long long)hi);
        const qint64 lagFrom = fetch.sentMs - DisClientImpl::PageLagMs;
        while (q.step()) {
            const qint64 id = q.colInt64(0);
            // Listed by this page, or by one asked after it.
            if (q.colInt64(2) >= fetch.sentMs || std::binary_search(b.ids.cbegin(), b.ids.cend(), id))
                continue;
            const qint64 written = q.colInt64(1);
            if (written < lagFrom)
                gone.append(id);
            else if (written < fetch.sentMs)
                leftOut = true;
        }
    }
    for (qint64 id : qAsConst(gone)) {
        inferMessageDeleted(*w->prepared, FlakeId(quint64(id)), fetch.channel, fetch.sentMs);
        disAddChange(&out->changes, DisChange::MessageDeleted, FlakeId(quint64(id)), fetch.channel);
    }
    return leftOut || !gone.isEmpty();
}

// Worker thread, in the page's transaction, before its rows are written:
// the rows it lists whose delete a page asked before it inferred exist
// after all.
QVector<FlakeId> healRowsListedByPage(DisSessionWorker* w, const DisQueuedChanFetch& fetch, const PageBounds& b)
{
    QVector<FlakeId> healed;
    if (b.ids.isEmpty())
        return healed;
    // One range read of the deletes inferred within the page's ids (a seek
    // on the key), rather than a key delete per listed row.
    QVector<qint64> inferred;
    {
        MoxStmt q(w->db,
            "select id from deleted_message where id >= ?1 and id <= ?2 and channel_id = ?3 and inferred_ms is not "
            "null and inferred_ms < ?4");
        q.bind(1, (long long)b.ids.first());
        q.bind(2, (long long)b.ids.last());
        q.bind(3, fetch.channel);
        q.bind(4, (long long)fetch.sentMs);
        while (q.step())
            inferred.append(q.colInt64(0));
    }
    for (qint64 id : qAsConst(inferred)) {
        const FlakeId message{quint64(id)};
        if (std::binary_search(b.ids.cbegin(), b.ids.cend(), id)
            && healInferredDelete(*w->prepared, message, fetch.channel, fetch.sentMs))
            healed.append(message);
    }
    return healed;
}

// Worker thread, once the page's rows are written: the rows shown again,
// announced as changed so every view redraws them.
void announceHealed(DisSessionWorker* w, FlakeId channel, const QVector<FlakeId>& healed, DisStoreAnnouncement* out)
{
    for (FlakeId message : healed) {
        MoxStmt author(w->db, "select author_id from message where id = ?");
        author.bind(1, message);
        disAddChange(&out->changes, DisChange::MessageChanged, message, channel,
            author.step() ? author.colFlake(0) : FlakeId());
    }
}

} // namespace

DisPageWriter::WrittenPage DisPageWriter::writeHistoryPage(DisSessionWorker* w, FlakeId ownUser, const Dread::Ctx* ctx,
    Dread::VList list, const DisQueuedChanFetch& fetch)
{
    PageBounds bounds = pageBounds(ctx, list, fetch);
    WrittenPage page;
    PageOutcome& outcome = page.outcome;
    // Deletes inferred and undone.
    DisStoreAnnouncement& deletes = page.deletes;
    qint64& hole = page.hole;
    // The rows and the stretch they make whole in one transaction: no
    // reader sees one without the other. A page asked before the store
    // was last emptied writes nothing.
    MoxSql::beginImmediateTransaction(w->db);
    {
        MoxStmt gen(w->db, "select n from store_generation");
        outcome.discarded = !gen.step() || quint64(gen.colInt64(0)) != fetch.generation;
    }
    if (!outcome.discarded) {
        const QVector<FlakeId> healed = healRowsListedByPage(w, fetch, bounds);
        writeMessages(w, ownUser, ctx, list, fetch.sentMs, false);
        announceHealed(w, fetch.channel, healed, &deletes);
        outcome.withdrawn = !bounds.ids.isEmpty()
            && DisStretch::withdrawBeginningBelow(w->db, fetch.channel, bounds.ids.first());
        const Reception r = reception(w, fetch.channel);
        recordPageStretch(w, fetch, bounds, list.count, r, &outcome);
        qint64 lo = 0, hi = 0;
        if (pageProvenSpan(fetch, bounds, r, &lo, &hi)) {
            // A newest page also speaks for what lies above its newest row.
            const qint64 judgedHi = fetch.kind == DisQueuedChanFetch::MostRecent ? std::numeric_limits<qint64>::max()
                                                                                 : hi;
            const bool open = markRowsMissingFromPageDeleted(w, fetch, bounds, lo, judgedHi, &deletes);
            outcome.judged = open && fetch.kind == DisQueuedChanFetch::MostRecent;
            outcome.provenLo = lo;
            outcome.provenHi = hi;
        }
        outcome.oldest = fetch.kind == DisQueuedChanFetch::EarlierThan ? bounds.oldestBelowAnchor : bounds.oldest;
        outcome.count = int(list.count);
        // A hole between this page's stretch and one held below it (what
        // was stored before a fresh READY) is filled page by page, each
        // anchored at the stretch's lower end as stored.
        const qint64 point = fetch.kind == DisQueuedChanFetch::EarlierThan ? qint64(fetch.message.value()) - 1
                                                                           : bounds.newest;
        hole = point > 0 ? DisStretch::holeBelow(w->db, fetch.channel, point) : -1;
    }
    MoxSql::endTransaction(w->db);
    return page;
}

int DisPageWriter::writeMessagePage(DisSessionWorker* w, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VList list,
    qint64 askedMs)
{
    MoxSql::beginImmediateTransaction(w->db);
    const int written = writeMessages(w, ownUser, ctx, list, askedMs, true);
    MoxSql::endTransaction(w->db);
    return written;
}

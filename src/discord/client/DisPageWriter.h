#pragma once

// The gateway worker's writing of a channel history page or a pins reply
// (see DisPageWriter.cpp for the rule a page's silence follows).

#include "core/FlakeId.h"
#include "discord/client/DisClientHistory.h"
#include "discord/client/DisDbEvents.h"
#include "discord/client/Dread.h"

class DisSessionWorker;

namespace DisPageWriter {

// What writing a page came to, for the GUI thread.
struct PageOutcome {
    // Sent before the store's last reset: nothing written.
    bool discarded = false;
    bool beginning = false;
    // A newest page the account may not rely on: it does not receive the
    // channel now, or an empty page claimed nothing. The channel is held.
    bool held = false;
    // A row it listed lies below what a claimed beginning saw: the claim
    // is withdrawn.
    bool withdrawn = false;
    // A newest page that a break overtook while the account receives the
    // channel now: asked again.
    bool overtaken = false;
    // What the page brought: its oldest row of the channel (-1 none) and
    // how many rows.
    qint64 oldest = -1;
    int count = 0;
    // A newest page inferred a delete, or left out a stored row it would
    // have judged but for the lag allowed (written less than PageLagMs
    // before its ask): a page asked later settles it.
    bool judged = false;
    // The ids the page proves whole; -1 when none.
    qint64 provenLo = -1;
    qint64 provenHi = -1;
};

struct WrittenPage {
    PageOutcome outcome;
    // Deletes inferred and undone, for the worker to post.
    DisStoreAnnouncement deletes;
    // Where to ask the page below, filling a hole between this page's
    // stretch and one held below it; -1 none.
    qint64 hole = -1;
};

// Worker thread: the channel history page `list` answering `fetch`, its
// rows and the stretch they make whole in one transaction.
WrittenPage writeHistoryPage(DisSessionWorker* w, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VList list,
    const DisQueuedChanFetch& fetch);

// Worker thread: rows that are no channel history page (pinned messages, the
// mentions), in a transaction of their own, their write time noted. Returns
// how many.
int writeMessagePage(DisSessionWorker* w, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VList list, qint64 askedMs);

} // namespace DisPageWriter

#pragma once

// The Discord log's insides, split by job:
//  - DisChanBuffSeq.cpp: the message sequence and its walk through the store;
//  - DisChanBuffLayout.cpp: turns, groups and their widgets, the reading
//    position, and the scroll;
//  - DisChanBuffInput.cpp: highlight, selection, the pending menu, keys and
//    the pointer;
//  - DisChanBuff.cpp: life cycle, the client's change slots and the near-end
//    check.
//
// What is listed: every stored row of the channel whose author is not
// ignored, oldest first, then the channel's pending copies in nonce order;
// a copy its line passed and a later send's row overtook shows instead
// just above that row (copyPlaces), in its own group.
// Nothing stored leaves the log but by the ignore list or a store reset: a
// deleted message stays, drawn as deleted.
//
// Holes: where some id between two neighbours lies in no stretch of the
// store (for a pending one, up to the newest stored row), the log has a
// hole, drawn as a band above the newer one's group. Where that is decided:
//  - holeBetween (DisChanBuffSeq.cpp): whether a hole lies between two
//    neighbours, read from the stretches;
//  - close (DisChanBuffSeq.cpp) and DisRunPlaces, given holeBetween: no
//    group and no run joins across one;
//  - fillGroup (DisChanBuffLayout.cpp): a group whose older neighbour lies
//    across one carries the band (DisBuffGroupParams::holeAbove);
//  - settleArrivals and movesCopiesBand (DisChanBuffSeq.cpp): arrivals that
//    change the holes, or come above the row the copies' band was drawn
//    against, have the groups there derived again;
//  - heldFromBeginning (DisChanBuffSeq.cpp) and fillGroup: the oldest
//    group, when the rows below it are not held from the channel's
//    beginning, carries the top edge's band (DisBuffGroupParams::edgeAbove),
//    whose page is the one asked below the oldest row shown;
//  - nearBands and checkOldestMessage (DisChanBuff.cpp): a page is asked
//    below the hole of each band in the view, until pages in a row bring
//    nothing to show; refreshBands reads what is known of each page
//    (bandStateFor: from the client's memory, also before a band's row is
//    learned), and readerMoved asks failed ones again;
//  - refreshEmptyNote (DisChanBuff.cpp): the note above an empty log, on
//    the channel's newest page, or on the page below stored rows that are
//    all hidden (asked by checkOldestMessage under the same limit);
//  - DisBuffGroupWidget (DisBuffGroupWidget.cpp): the band's height,
//    colours and text (holeBandColors).
//
// What each change drops:
//  - groupList holds the groups handed to the view, each with the
//    generation it was last derived in (groupGen). A new generation
//    (newGeneration()) drops the memos of the ends, the newest row, both
//    adjacency caches and the pending places; a group of an older one is
//    derived again from its first message and compared message by message
//    before the view walks from it (syncListed), and the view only ever
//    gets groups of the current generation (groupWidgetFor).
//  - runs (the places of stored messages in their runs and the shown
//    neighbours learned on the way), handovers, the rows known stored and
//    the stretches are what was read from the store: kept across arrivals
//    and generations, dropped as a whole by forgetStoreReads().
//  - A stored arrival inside the newest stretch: the runs forget only what
//    it moves (noteStored), then a new generation. One outside the known
//    stretches waits for the turn's others (outside); settleArrivals reads
//    the stretches again and drops what was derived above the lowest id
//    whose holding changed.
//  - A pending copy added, sent (its echo stored), cancelled or resent: a
//    new generation. A copy's change of state (a MessageChanged for its
//    nonce), its account connecting or ending (refreshCopies), and an
//    edit, a reaction, a delete or any other change the store tells of a
//    listed message (a MessageChanged: a delete a later page undid) fill
//    its widget again and derive nothing (refreshWhere).
//  - A page of history, pinned or other messages stored without a word
//    each, the ignore list and a store reset: forgetStoreReads().
//  - Preferences: every current group is filled again; one of an older
//    generation forgets what it shows until it is derived again.
//
// The per-turn allowance: a layout owed to a change runs once per turn of
// the event loop, and only once the places it needs are known; its reads
// are bounded per turn (allowance(), DisChanBuff::RowsReadPerTurn),
// and the view's own walk in it reads within the same allowance. One that
// runs short shows nothing new until a later turn completes it
// (settleLayout). The near-end check's read of whether an empty log shows
// anything goes under the same allowance, and is asked again at the next
// check when it stops short. The user's own scroll and the rows of the
// groups laid out are not bounded.
//
// The reading position: a layout after a change keeps the message read
// (the first of the second group, or the first to start on screen when one
// group fills the view) at the height the last layout left it (Reading):
// heights that changed since above it do not move it, and a scroll moves it
// by the scroll alone.

#include "core/MoxKVCache.h"
#include "core/MoxSql.h"
#include "discord/client/DisClientTypes.h"
#include "discord/client/DisDbStretch.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisChanBuff.h"
#include "discord/ui/DisRunPlaces.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QVector>

#include <functional>

class QLabel;
class QTimer;

class DisChanBuffPriv {
public:
    explicit DisChanBuffPriv(DisChanBuff* q)
        : q(q),
          runs(
              DisChanBuff::GroupGapMs, [](FlakeId author) { return DisChanBuffHooks::isUserIgnored(author); },
              [this](FlakeId older, FlakeId newer) { return holeBetween(older, newer); }),
          reader(this)
    {
    }

    struct Context {
        int kind = 0; // 0 not set, 1 guild text channel, 2 private channel
        FlakeId channelId;
        FlakeId guildId;
    };

    // The store read backwards for the run places.
    struct BackReader : DisRunPlaces::Reader {
        explicit BackReader(DisChanBuffPriv* d) : d(d) {}
        void begin(FlakeId before) override
        {
            d->runBackStmt.bind(1, d->channel);
            d->runBackStmt.bind(2, before);
        }
        bool next(DisRunPlaces::Row* row) override
        {
            ++d->steps;
            if (!d->runBackStmt.step())
                return false;
            row->id = d->runBackStmt.colFlake(0);
            row->author = d->runBackStmt.colFlake(1);
            return !row->id.isNull();
        }
        void end() override { d->runBackStmt.reset(); }
        DisChanBuffPriv* d;
    };

    // A listed group whose first message is no longer shown (its author
    // ignored, its row gone) hands over to the next shown message. The walk
    // over hidden rows to it is kept between turns, until a shown message
    // comes within what it read.
    struct Handover {
        FlakeId cursor;
        DisBuffItem found;
        bool done = false;
    };

    // Whether reads in this scope stopped short; afterwards, the outer
    // scope learns it too.
    struct ShortScope {
        explicit ShortScope(DisChanBuffPriv* d) : d(d), was(d->shortOfSteps) { d->shortOfSteps = false; }
        ~ShortScope() { d->shortOfSteps = d->shortOfSteps || was; }
        bool failed() const { return d->shortOfSteps; }
        DisChanBuffPriv* d;
        bool was;
    };

    // Where the reader reads, taken before the groups on screen are derived
    // again: the first message of the second group and its height in the
    // view. The layout that follows keeps that message (or the next one
    // shown) where it was, as a log opened there would show it.
    struct Reading {
        DisBuffItem item;
        int y = 0;
        bool set = false;
    };

    DisChanBuff* q;
    FlakeId channel;
    Context context;

    // The widgets.
    DisBuffWidgetsManager* pool = nullptr;
    DuzView* view = nullptr;
    DuzDragDial* dial = nullptr;
    DuzLockButton* lockButton = nullptr;
    QAction* copyAction = nullptr;
    BuffMidScrollHandler* midScroll = nullptr;

    // What the view holds.
    QVector<std::pair<DisBuffSpan, DisBuffGroupWidget*>> groupList;
    QVector<quint64> groupGen; // beside groupList: the generation each was derived in
    quint64 gen = 1;
    quint64 syncedGen = 0;
    QSet<FlakeId> listedIds; // what the listed groups show, read again when listedDirty
    QSet<FlakeId> listedPending;
    bool listedDirty = true;
    bool stuckToEnd = true;

    // Memos of one generation.
    DisBuffItem oldest, newest;
    DisBuffSpan oldestSpanValue, newestSpanValue;
    bool oldestKnown = false, newestKnown = false, oldestSpanKnown = false, newestSpanKnown = false;
    FlakeId newestRowId;
    bool newestRowKnown = false;
    FlakeId endsReadAt; // the newest row when the ends of the shown rows were last read
    MoxKVCache<DisBuffItem, DisBuffAdjacentItems> itemCache;
    MoxKVCache<DisBuffSpan, DisBuffAdjacentSpans> spanCache;
    QHash<FlakeId, int> pendingPlaces;
    // Where the channel's copies show: a copy whose line passed it, just
    // above the shown stored row of the first send typed after it that
    // was posted (`above`, by row, in the order typed); the rest at the
    // end (`atEnd`).
    struct CopyPlaces {
        bool known = false;
        QHash<FlakeId, QVector<FlakeId>> above;
        QHash<FlakeId, FlakeId> rowOfCopy; // nonce -> the row it shows above
        QHash<FlakeId, FlakeId> rowAuthor; // row -> its author; null: not shown
        QVector<FlakeId> atEnd;
    };
    CopyPlaces copies;

    // What was read from the store.
    DisRunPlaces runs;
    BackReader reader;
    QHash<FlakeId, Handover> handovers;
    QSet<FlakeId> storedRows;
    QVector<DisStretch::Stretch> held; // the stretches, merged
    bool stretchesKnown = false;
    QVector<DisRunPlaces::Row> outside; // stored arrivals told outside the known stretches, not yet placed
    MoxStmt prevStmt, nextStmt, oldestStmt, newestStmt, runBackStmt, rowStmt, stretchStmt, fromStmt, nearHoleStmt;

    // The turn.
    bool relayoutWanted = false;
    bool laidOutThisTurn = false;
    bool budgeted = false;
    bool shortOfSteps = false;
    qint64 turnStart = 0;

    // The reading position.
    Reading reading;
    Reading seen;

    // The near-end check.
    QTimer* checkTimer = nullptr;
    QSet<FlakeId> askedNear; // the rows pages were asked below this approach
    // Per band, keyed by the first message of the group under it: the row
    // its page was last asked below, and how many pages in a row moved that
    // row without a message to show (a hole of ignored authors). After
    // FruitlessPagesBeforeWaiting the band waits for the reader to move.
    struct BandAsk {
        FlakeId row;
        int fruitless = 0;
    };
    QHash<FlakeId, BandAsk> bandAsks;
    static constexpr int FruitlessPagesBeforeWaiting = 3;
    bool bandWaitsForReader(FlakeId key) const;
    // What a band tells of its page, from the client's memory alone: by its
    // row once the check learned it, else by any page asked within its
    // hole (`before`: the shown item below it, null at the top edge, where
    // the channel's newest page also counts while it is owed). *waitS: the
    // seconds until a failed page is asked again.
    DisBandState bandStateFor(FlakeId key, FlakeId row, bool edge, const DisBuffItem& before, const DisBuffItem& first,
        int* waitS) const;
    // Gives a band its state; true when it counts a wait down.
    bool showBandState(DisBuffGroupWidget* w);
    // Every band in the view reads its page's state again.
    void refreshBands();
    // The reader moved: bands wait no more, and failed pages in view are
    // asked again (an empty log's too), each once per failure the reader
    // did not bring about.
    void readerMoved();
    // Whether nothing older than the item is missing: held from the
    // channel's beginning. A group whose older neighbour is none and
    // that is not held so carries the top edge's band.
    bool heldFromBeginning(const DisBuffItem& item);
    // Top of an empty log (refreshEmptyNote): what is known of the
    // channel's newest page, or, over stored rows all hidden, of the page
    // below the oldest of them (emptyPageRow), asked under the fruitless
    // pages' limit.
    QLabel* emptyNote = nullptr;
    FlakeId emptyPageRow;
    bool emptyOverHidden = false;
    void refreshEmptyNote();
    FlakeId pageBelowHiddenRows();
    // Counts shown waits down while a band or the note tells one.
    QTimer* waitTick = nullptr;
    void tickWaits(bool counting);

    // Highlight and selection.
    DisChanBuffHighlight highlight;
    bool textSelection = false;

    // Counts for tests and benchmarks.
    qint64 steps = 0;
    qint64 fills = 0;

    // The sequence and its walk through the store (DisChanBuffSeq.cpp).
    const QVector<DisStretch::Stretch>& stretches();
    const DisStretch::Stretch* stretchOf(qint64 id);
    bool inNewestStretch(FlakeId id);
    bool holeBetween(FlakeId older, FlakeId newer);
    bool holeBetween(const DisBuffItem& a, const DisBuffItem& b);
    FlakeId newestRow();
    FlakeId rowFrom(qint64 id);
    FlakeId rowAboveHole(FlakeId older);
    FlakeId endBelow(FlakeId id);
    bool knownBefore(const DisBuffItem& item, DisBuffItem* out);
    bool settleArrivals();
    bool movesCopiesBand(FlakeId id);
    static qint64 firstChange(const QVector<DisStretch::Stretch>& a, const QVector<DisStretch::Stretch>& b);
    bool stepRow(MoxStmt& st, FlakeId messageId, FlakeId* id, FlakeId* author);
    static DisBuffItem storedItem(FlakeId id, FlakeId author);
    static DisRunPlaces::Row rowOf(const DisBuffItem& item) { return DisRunPlaces::Row{item.id, item.authorId}; }
    static bool sameItem(const DisBuffItem& a, const DisBuffItem& b) { return a.id == b.id && a.kind == b.kind; }
    DisBuffItem storedBefore(const DisBuffItem& item);
    DisBuffItem storedAfter(const DisBuffItem& item);
    DisBuffItem pendingItem(FlakeId nonce, const DisPendingMsg& m);
    DisBuffItem oldestPending();
    const CopyPlaces& copyPlaces();
    // The stored row a copy shows just above; null for a stored item or a
    // copy at the end.
    FlakeId rowUnder(const DisBuffItem& item);
    DisBuffItem copyAt(const QVector<FlakeId>& nonces, int i);
    DisBuffItem copyAbove(FlakeId row, bool last);
    DisBuffItem endCopy(bool newest);
    bool oldestStoredWithin(int* budget, DisBuffItem* out);
    DisBuffItem oldestStored();
    bool newestStoredWithin(int* budget, DisBuffItem* out);
    DisBuffItem newestStored();
    DisBuffItem oldestItem();
    DisBuffItem newestItem();
    DisBuffAdjacentItems adjacent(const DisBuffItem& item);
    bool close(const DisBuffItem& a, const DisBuffItem& b);
    void rememberPlace(const DisBuffItem& item, int place);
    int placeInRun(const DisBuffItem& item);
    DisBuffSpan spanOf(const DisBuffItem& item);
    DisBuffAdjacentSpans adjacentSpans(const DisBuffSpan& span);
    DisBuffSpan newestSpan();
    DisBuffSpan oldestSpan();
    DisBuffSpan endSpan(DisBuffItem (DisChanBuffPriv::*end)(), bool* known, DisBuffSpan* value);
    void newGeneration();
    void forgetStoreReads();
    FlakeId noteStored(FlakeId id, FlakeId author);
    bool handOver(FlakeId from, int* budget, DisBuffItem* out);
    void dropHandoversAcross(FlakeId id);
    bool stillStored(FlakeId id);

    // Turns, groups, widgets and the reading position (DisChanBuffLayout.cpp).
    void queueSettle();
    void queueRelayout();
    void openTurn();
    void layOutForTurn();
    void nextTurn();
    int allowance() const;
    bool within(bool done);
    void settleLayout();
    bool placeForLayout();
    bool walkBelow(DisBuffItem x, int* budget);
    bool placeAbove(const DisBuffItem& item, int groups, int* budget);
    int groupIndexOf(const QWidget* w) const;
    bool isCurrent(const QWidget* w) const;
    DisBuffGroupWidget* listedFor(const DisBuffSpan& span) const;
    QVector<DisBuffItem> itemsOf(const DisBuffSpan& span);
    void fillGroup(DisBuffGroupWidget* w, const DisBuffSpan& span, bool keepShown = false);
    void setGroup(int i, const DisBuffSpan& span);
    DisBuffItem currentItem(const DisBuffItem& old);
    void syncListed();
    DisBuffGroupWidget* groupWidgetFor(const DisBuffSpan& span);
    DisBuffGroupWidget* neighbourGroup(const QWidget* w, bool older);
    void noteReading();
    void noteSeen();
    Reading measureReading() const;
    bool layOutFromReading(int delta);
    bool scrollFromSeen(int delta);
    void keepEndsInView();
    void pinNewest();
    void setStuck(bool stuck);
    void refreshWhere(const std::function<bool(const DisBuffItem&)>& match, bool* any);
    // Every listed copy's line read again (its account connected or ended).
    void refreshCopies();
    void forgetStoreReadsAndRelayout();
    void updateListedIds();
    bool listedFrom(FlakeId id);
    bool isListed(FlakeId id);
    bool listedPendingGone();
    DisBuffMsgContentWidget* firstListedContent(FlakeId id) const;

    // Highlight, selection and the pending menu (DisChanBuffInput.cpp).
    void setHighlightFromUser(const DisChanBuffHighlight& h);
    void execPendingMenu(FlakeId nonce, const QPoint& pos);
    void copySelected();

    // Life cycle and the near-end check (DisChanBuff.cpp).
    void computeContext();
    // The bands in the view (the group under each, its key and its row)
    // and the end below the oldest message shown once the reader nears it.
    struct NearBand {
        DisBuffGroupWidget* widget = nullptr;
        FlakeId key;
        FlakeId row;
        bool edge = false; // the top's band: its page is the end's
    };
    QVector<NearBand> nearBands(FlakeId* end);
};

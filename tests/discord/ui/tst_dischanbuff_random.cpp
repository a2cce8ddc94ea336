#include "core/MoxSql.h"
#include "DisChanBuffTestEnv.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientTest.h"
#include "discord/client/DisDbStretch.h"
#include "discord/client/DisPendingSends.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisChanBuff.h"
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/RandomSeeds.h"

#include "support/TestMain.h"
#include <QtCore/QRandomGenerator>
#include <QtTest/QtTest>

#include <algorithm>
#include <map>

namespace tst_dischanbuff_random {
namespace {

// Every copy ends through the client's one way out.
void clearCopies()
{
    const QList<FlakeId> nonces = g_disClient->pendingMessages().keys();
    for (FlakeId nonce : nonces)
        DisClientTest::takePendingCopy(g_disClient, nonce);
}

constexpr FlakeId Own(10);
constexpr FlakeId Ann(11);
constexpr FlakeId Bob(12);
constexpr FlakeId Cat(13);
constexpr FlakeId Ign(14); // ignored throughout
constexpr FlakeId Guild(100);
constexpr FlakeId Other(399); // a second channel to switch to

const QDateTime T0(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);

QSet<FlakeId> g_ignored;
bool ignoredInTest(FlakeId user)
{
    return user == Ign || g_ignored.contains(user);
}

// The seeds to run: MOX_CHANBUFF_SEEDS (a seed, a range or a list, see
// RandomSeeds) instead of the few kept for every run. Seeds that once left
// a message told live after the account's live stretch closed unlisted at
// the end (7, 26), moved the message read with an edit above it (8), read
// the stretch again for each arrival above it (14), or led a row followed
// by ignored rows and then shown ones to the own copies, from a stale end
// of the shown rows (13079) or a read over the ignored rows that stopped
// short (13138). Those that, on the near-end check's timer, read a long run
// of ignored rows or of rows stored ahead without the turn's allowance
// (13149, 15226, 15234, 15327, 15369) play under CTest as a test of their
// own, tst_dischanbuff_random_budget (tests/CMakeLists.txt).
QVector<quint32> seedsToRun()
{
    return RandomSeeds::fromEnv("MOX_CHANBUFF_SEEDS", {7, 8, 14, 26, 13079, 13138});
}

// One shown message of the log as a log opened afresh would group it.
struct Shown {
    FlakeId id;
    FlakeId author;
    qint64 timeMs;
    bool pending;
    // A copy its line passed, shown just above this stored row; null for
    // one at the end.
    FlakeId under = FlakeId();
};

// Seeded sequences of store changes, each told to the log as the client
// tells it (or not at all, as a page of history is), against the grouping
// of the same store counted afresh: after every step, once the event loop
// is idle, every group on screen holds what the store grouped by the rules
// holds at that place, and what a second log opened afresh over the same
// store derives from the group's first message.
class TestDisChanBuffRandom : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisStoreFixture> store;
    quint64 m_nextChannel = 400;

    // The run under way.
    QRandomGenerator rng;
    FlakeId chan;
    std::unique_ptr<DisChanBuff> buff;
    qint64 now = 0; // ms after T0 of the newest stored message
    quint32 seq = 0;
    std::map<FlakeId, FlakeId> authorOf;
    QVector<FlakeId> unannounced;
    QVector<FlakeId> pendingNonces;
    QString failure;
    QString step;
    bool userScroll = false;
    bool walking = false;
    qint64 mostInTurn = 0;
    // Over every seed run: the most store steps in one turn by kind of step.
    std::map<QString, qint64> mostByKind;
    int checks = 0;
    // Holes: the store keeps stretches as the gateway worker keeps them, and
    // `posted` is the service's history, stored or not. A fresh session
    // owes the channel's newest page (refused while `refused`); `holeAnchor`
    // is the page a hole below a page asks next.
    static constexpr int PageSize = 100;
    bool holes = false;
    std::map<FlakeId, FlakeId> posted;
    bool newestPageDue = false;
    bool refused = false;
    qint64 holeAnchor = -1;
    // Own sends: the nonce of each and, once stored, its echo.
    std::map<FlakeId, FlakeId> echoOf;
    // Messages told live into the open channel.
    QSet<FlakeId> deliveredLive;
    // Own sends' lines pass a head without its answer, and a later send of
    // the line is posted before it (passedHeads).
    bool passHeads = false;

    // A message id of that time held by no other message of the store, so
    // that a seed runs the same alone or after others.
    FlakeId idAtMs(qint64 ms)
    {
        MoxStmt taken(store->db(), "select 1 from message where id = ?");
        for (;;) {
            const FlakeId id = DisStoreFixture::idAt(T0.addMSecs(ms), ++seq);
            taken.bind(1, id);
            const bool held = taken.step();
            taken.reset();
            if (!held && !authorOf.count(id) && !posted.count(id))
                return id;
        }
    }

    // A message posted and delivered live; with holes, it extends the
    // stretch live for the account as the gateway worker does, or starts
    // one. `rowOnly`: stored without a stretch (pins, mentions).
    FlakeId put(qint64 ms, FlakeId author, bool rowOnly = false)
    {
        const FlakeId id = idAtMs(ms);
        store->addMessage(id, chan, author, QStringLiteral("m"));
        authorOf[id] = author;
        if (holes) {
            posted[id] = author;
            if (!rowOnly)
                DisStretch::arrival(store->db(), chan, id, Own);
        }
        return id;
    }

    // Posted while the account's session could not deliver it: only the
    // service's history holds it.
    void postUnseen(int n)
    {
        for (int i = 0; i < n; ++i) {
            const FlakeId id = idAtMs(now += rng.bounded(500, 60000));
            posted[id] = randomAuthor();
        }
    }

    // One page of the service's history as the worker stores it: the
    // newest (joined to the account's live stretch, as within one session)
    // or the one before `anchor`. The hole it leaves below is asked next.
    void storePage(qint64 anchor)
    {
        QVector<std::pair<FlakeId, FlakeId>> rows;
        auto it = anchor < 0 ? posted.end() : posted.lower_bound(FlakeId(quint64(anchor)));
        while (it != posted.begin() && rows.size() < PageSize) {
            --it;
            rows.append({it->first, it->second});
        }
        store->exec("begin");
        for (const auto& row : qAsConst(rows)) {
            if (authorOf.count(row.first))
                continue;
            store->addMessage(row.first, chan, row.second, QStringLiteral("m"));
            authorOf[row.first] = row.second;
        }
        const bool shortPage = rows.size() < PageSize;
        const qint64 oldest = rows.isEmpty() ? -1 : qint64(rows.last().first.value());
        qint64 point;
        if (anchor < 0) {
            const qint64 newest = rows.isEmpty() ? -1 : qint64(rows.first().first.value());
            const DisStretch::Stretch live = DisStretch::liveFor(store->db(), chan, Own);
            DisStretch::add(store->db(), chan, shortPage ? 0 : oldest, qMax(qMax<qint64>(0, newest), live.hi), Own,
                true);
            point = newest;
        } else {
            DisStretch::add(store->db(), chan, shortPage ? 0 : oldest, anchor - 1, FlakeId(), false);
            point = anchor - 1;
        }
        const qint64 hole = point > 0 ? DisStretch::holeBelow(store->db(), chan, point) : -1;
        store->exec("commit");
        holeAnchor = hole > 0 ? hole : -1;
    }

    FlakeId append(qint64 gapMs, FlakeId author) { return put(now += gapMs, author); }

    void announce(FlakeId id)
    {
        const FlakeId author = authorOf.at(id);
        deliveredLive.insert(id);
        emit g_disClient->messageCreated(id, chan, author, FlakeId());
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, id, chan, author));
    }

    FlakeId randomAuthor() { return QVector<FlakeId>{Ann, Bob, Cat}[rng.bounded(3)]; }

    // One whose messages show: the own user when everyone else is ignored.
    FlakeId shownAuthor()
    {
        const FlakeId a = randomAuthor();
        return ignoredInTest(a) ? Own : a;
    }

    FlakeId randomStored()
    {
        if (authorOf.empty())
            return FlakeId();
        auto it = authorOf.begin();
        std::advance(it, rng.bounded(int(authorOf.size())));
        return it->first;
    }

    // The store's messages as a fresh log shows them, grouped.
    // The channel's stretches, lowest first.
    QVector<std::pair<qint64, qint64>> stretches()
    {
        QVector<std::pair<qint64, qint64>> out;
        MoxStmt st(store->db(), "select lo, hi from history_stretch where channel_id = ? order by lo");
        st.bind(1, chan);
        while (st.step())
            out.append({st.colInt64(0), st.colInt64(1)});
        return out;
    }

    // Whether some id strictly between the two lies in no stretch.
    static bool holeBetween(const QVector<std::pair<qint64, qint64>>& held, qint64 older, qint64 newer)
    {
        qint64 from = older + 1;
        for (const auto& st : held) {
            if (from >= newer)
                break;
            if (st.first > from)
                return true;
            from = qMax(from, st.second + 1);
        }
        return from < newer;
    }

    // Whether a copy shows above the row of a later send: that row is
    // stored and shown.
    bool shownAboveRow(const DisPendingMsg& m)
    {
        if (m.shownBefore.isNull())
            return false;
        MoxStmt row(store->db(), "select author_id from message where channel_id = ? and id = ?");
        row.bind(1, chan);
        row.bind(2, m.shownBefore);
        return row.step() && !ignoredInTest(row.colFlake(0));
    }

    // The store's messages as a fresh log shows them, grouped: every row
    // stored, then the own messages on their way, no group across a hole
    // (for a message on its way, one below the newest stored row). A copy
    // its line passed whose later send's row is shown stands alone just
    // above that row, and the runs of the stored rows are counted without
    // it. Each group's band: a hole between it and the item before.
    QVector<QVector<Shown>> freshGroups(QVector<bool>* bandOfGroup = nullptr)
    {
        QVector<Shown> seqShown;
        const QVector<std::pair<qint64, qint64>> held = stretches();
        const auto& pending = g_disClient->pendingMessages();
        std::map<FlakeId, QVector<Shown>> above;
        QVector<Shown> atEnd;
        for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
            if (it->channelId != chan)
                continue;
            const FlakeId row = it->shownBefore;
            const bool placed = shownAboveRow(*it);
            const Shown copy{it.key(), it->userId, it->created, true, placed ? row : FlakeId()};
            if (placed)
                above[row].append(copy);
            else
                atEnd.append(copy);
        }
        MoxStmt st(store->db(), "select id, author_id from message where channel_id = ? order by id");
        st.bind(1, chan);
        qint64 newestRow = -1;
        while (st.step()) {
            const FlakeId id = st.colFlake(0);
            const FlakeId author = st.colFlake(1);
            newestRow = qint64(id.value());
            if (ignoredInTest(author))
                continue;
            const auto a = above.find(id);
            if (a != above.end())
                seqShown += a->second;
            seqShown.append({id, author, qint64(id.toMSecsSinceEpoch_Discord()), false});
        }
        seqShown += atEnd;
        const auto hole = [&](const Shown& a, const Shown& b) {
            if (a.pending && a.under.isNull())
                return false;
            const qint64 olderTop = a.pending ? qint64(a.under.value()) - 1 : qint64(a.id.value());
            const qint64 newer = !b.pending ? qint64(b.id.value())
                : b.under.isNull()          ? newestRow + 1
                                            : qint64(b.under.value());
            return holeBetween(held, olderTop, newer);
        };
        const auto near = [](const Shown& a, const Shown& b) {
            return a.author == b.author && qAbs(a.timeMs - b.timeMs) <= DisChanBuff::GroupGapMs;
        };
        QVector<QVector<Shown>> groups;
        int place = 0;
        const Shown* prevStored = nullptr;
        for (int i = 0; i < seqShown.size(); ++i) {
            const Shown& s = seqShown[i];
            const bool band = i > 0 && hole(seqShown[i - 1], s);
            bool newGroup;
            if (s.pending && !s.under.isNull()) {
                newGroup = true;
            } else if (!s.pending) {
                const bool close = prevStored && near(*prevStored, s)
                    && !holeBetween(held, qint64(prevStored->id.value()), qint64(s.id.value()));
                place = close ? place + 1 : 0;
                newGroup = place % DisChanBuff::MaxGroupMessages == 0
                    || (i > 0 && seqShown[i - 1].pending && !seqShown[i - 1].under.isNull());
                prevStored = &s;
            } else {
                const Shown& prev = seqShown[qMax(0, i - 1)];
                const bool close = i > 0 && !band && (!prev.pending || prev.under.isNull()) && near(prev, s);
                place = close ? place + 1 : 0;
                newGroup = place % DisChanBuff::MaxGroupMessages == 0;
            }
            if (newGroup) {
                groups.append(QVector<Shown>());
                if (bandOfGroup)
                    bandOfGroup->append(band);
            }
            groups.last().append(s);
        }
        return groups;
    }

    // What the open log lists on screen, against the store grouped afresh:
    // the same groups in the same order with the same bands, and at the
    // end the newest group; then against a second log opened afresh.
    bool check()
    {
        QVector<bool> bandOfGroup;
        const QVector<QVector<Shown>> fresh = freshGroups(&bandOfGroup);
        QHash<FlakeId, int> groupOf;
        for (int g = 0; g < fresh.size(); ++g) {
            for (const Shown& s : fresh[g])
                groupOf.insert(s.id, g);
        }
        const auto& pending = g_disClient->pendingMessages();
        QSet<FlakeId> listed;
        int prevGroup = -1;
        DuzView* view = buff->view();
        for (int i = 0; i < view->count(); ++i) {
            const auto* w = static_cast<DisBuffGroupWidget*>(view->itemAt(i).widget);
            QVector<FlakeId> ids;
            for (const auto& entry : w->contents) {
                ids.append(entry.first.id);
                if (listed.contains(entry.first.id))
                    return fail(QStringLiteral("%1 listed twice").arg(entry.first.id.toString()));
                listed.insert(entry.first.id);
                if (entry.first.kind == DisBuffItem::Pending && !pending.contains(entry.first.id))
                    return fail(QStringLiteral("pending %1 listed beside its echo").arg(entry.first.id.toString()));
            }
            if (ids.isEmpty())
                return fail(QStringLiteral("an empty group"));
            const int g = groupOf.value(ids.first(), -1);
            if (g < 0)
                return fail(QStringLiteral("%1 listed, not in the store").arg(ids.first().toString()));
            QVector<FlakeId> want;
            for (const Shown& s : fresh[g])
                want.append(s.id);
            if (ids != want)
                return fail(QStringLiteral("group %1 of %2 lists %3 messages from %4, a fresh log %5 from %6")
                                .arg(i)
                                .arg(view->count())
                                .arg(ids.size())
                                .arg(ids.first().toString())
                                .arg(want.size())
                                .arg(want.first().toString()));
            if (w->showsHoleAbove() != bandOfGroup[g])
                return fail(QStringLiteral("group %1 from %2 %3 a band; a hole %4 below it")
                                .arg(i)
                                .arg(ids.first().toString())
                                .arg(w->showsHoleAbove() ? QStringLiteral("shows") : QStringLiteral("lacks"))
                                .arg(bandOfGroup[g] ? QStringLiteral("lies") : QStringLiteral("lies not")));
            if (prevGroup >= 0 && g != prevGroup + 1)
                return fail(QStringLiteral("group %1 follows group %2 of a fresh log").arg(g).arg(prevGroup));
            prevGroup = g;
        }
        if (buff->isStuckToEnd() && !fresh.isEmpty() && prevGroup != fresh.size() - 1)
            return fail(
                QStringLiteral("pinned to the end without the newest group (%1 of %2 listed last; %3 stretches)")
                    .arg(prevGroup)
                    .arg(fresh.size())
                    .arg(stretches().size()));
        ++checks;
        return checkAgainstSecondLog();
    }

    // Each listed group against what a log opened afresh over the same store
    // derives from the group's first message.
    bool checkAgainstSecondLog()
    {
        DisChanBuff second;
        second.setChannelId(chan);
        const DisBuffItem oldest = second.oldestBuffItem();
        DuzView* view = buff->view();
        for (int i = 0; i < view->count(); ++i) {
            const auto* w = static_cast<DisBuffGroupWidget*>(view->itemAt(i).widget);
            const DisBuffItem& first = w->contents.front().first;
            if (first.kind == DisBuffItem::Stored && (oldest.isNull() || first.id < oldest.id))
                return fail(QStringLiteral("group %1 starts at %2, below what a second log lists")
                                .arg(i)
                                .arg(first.id.toString()));
            QVector<FlakeId> ids;
            for (const auto& entry : w->contents)
                ids.append(entry.first.id);
            const DisBuffSpan span = second.findSpanContainingItem(w->contents.front().first);
            QVector<FlakeId> want;
            for (DisBuffItem item = span.first; !item.isNull() && want.size() <= DisChanBuff::MaxGroupMessages;
                 item = second.findAdjacentItems(item).after) {
                want.append(item.id);
                if (item.id == span.last.id && item.kind == span.last.kind)
                    break;
            }
            if (ids != want)
                return fail(QStringLiteral("group %1 lists %2 messages from %3, a second log %4 from %5")
                                .arg(i)
                                .arg(ids.size())
                                .arg(ids.first().toString())
                                .arg(want.size())
                                .arg(want.isEmpty() ? QStringLiteral("-") : want.first().toString()));
        }
        return true;
    }

    // The first shown stored message from `id` on; null for none.
    FlakeId nextShown(FlakeId id)
    {
        for (const QVector<Shown>& g : freshGroups()) {
            for (const Shown& s : g) {
                if (!s.pending && !(s.id < id))
                    return s.id;
            }
        }
        return FlakeId();
    }

    // The group holding `id`, or else the first shown message after it, is
    // listed: where the reader was reading.
    bool positionKept(FlakeId id)
    {
        const FlakeId want = nextShown(id);
        if (want.isNull())
            return true;
        DuzView* view = buff->view();
        for (int i = 0; i < view->count(); ++i) {
            for (const auto& entry : static_cast<DisBuffGroupWidget*>(view->itemAt(i).widget)->contents) {
                if (entry.first.id == want)
                    return true;
            }
        }
        if (qEnvironmentVariableIsSet("MOX_TRACE_STEPS")) {
            for (int i = 0; i < view->count(); ++i) {
                const auto* w = static_cast<DisBuffGroupWidget*>(view->itemAt(i).widget);
                qDebug() << "listed" << i << view->itemAt(i).offset << w->contents.front().first.id.value()
                         << w->contents.back().first.id.value() << w->contents.size();
            }
            qDebug() << "wanted" << want.value() << "read" << id.value();
        }
        return fail(QStringLiteral("the reading position at %1 was lost (stuck to the end: %2)")
                        .arg(want.toString())
                        .arg(buff->isStuckToEnd()));
    }

    // Where the reader reads: the first message of the second group on
    // screen, or, when one group fills the view, the first of its messages
    // that starts on screen (else the one the view's top cuts); its height
    // in the view, at most the view's last row. Unset at the end.
    struct Reading {
        FlakeId id;
        int y = 0;
        bool set = false;
        bool atEnd = false;
    };

    static int contentTop(const DuzViewItem& at, const DisBuffGroupWidget* w, const DisBuffMsgContentWidget* c)
    {
        return at.offset + c->mapTo(const_cast<DisBuffGroupWidget*>(w), QPoint()).y();
    }

    Reading readingNow()
    {
        Reading r;
        DuzView* view = buff->view();
        r.atEnd = buff->isStuckToEnd();
        if (r.atEnd || view->count() == 0)
            return r;
        const DuzViewItem at = view->itemAt(view->count() > 1 ? 1 : 0);
        const auto* w = static_cast<DisBuffGroupWidget*>(at.widget);
        if (w->contents.empty())
            return r;
        r.id = w->contents.front().first.id;
        r.y = contentTop(at, w, w->contents.front().second);
        if (view->count() == 1) {
            for (const auto& entry : w->contents) {
                const int top = contentTop(at, w, entry.second);
                if (entry.first.isNull() || top > 0)
                    break;
                r.id = entry.first.id;
                r.y = top;
            }
        }
        r.y = qMin(r.y, view->height() - 1);
        r.set = true;
        return r;
    }

    // The height of a listed message in the view, or false.
    bool listedAt(FlakeId id, int* y, FlakeId* found = nullptr)
    {
        DuzView* view = buff->view();
        for (int i = 0; i < view->count(); ++i) {
            const DuzViewItem at = view->itemAt(i);
            const auto* w = static_cast<DisBuffGroupWidget*>(at.widget);
            for (const auto& entry : w->contents) {
                if (entry.first.id == id
                    || (found && !(entry.first.id < id) && entry.first.kind == DisBuffItem::Stored)) {
                    *y = contentTop(at, w, entry.second);
                    if (found)
                        *found = entry.first.id;
                    return true;
                }
            }
        }
        return false;
    }

    // After a turn that was not the user's own: a reader at the end is
    // still there, and one who was not reads the same message (or the next
    // one shown) at the same height, unless an end of the log clamps.
    bool readingHeld(const Reading& was)
    {
        DuzView* view = buff->view();
        const int H = view->height();
        if (was.atEnd) {
            if (!buff->isStuckToEnd())
                return fail(QStringLiteral("a reader at the end was taken away from it"));
            if (view->count() > 0) {
                const DuzViewItem last = view->itemAt(view->count() - 1);
                if (last.offset + last.height != H)
                    return fail(QStringLiteral("pinned to the end, the newest group ends at %1 of %2")
                                    .arg(last.offset + last.height)
                                    .arg(H));
            }
            return true;
        }
        if (!was.set || view->count() == 0)
            return true;
        FlakeId id = was.id;
        // A copy whose echo is stored but not yet known as its echo stays.
        const auto echo = echoOf.find(id);
        if (echo != echoOf.end() && !echo->second.isNull() && !g_disClient->pendingMessages().contains(id))
            id = echo->second;
        // An end clamps: the oldest group's top at the view's top, or the
        // newest group's bottom at its bottom.
        const DuzViewItem first = view->itemAt(0);
        const DuzViewItem last = view->itemAt(view->count() - 1);
        const auto* fw = static_cast<DisBuffGroupWidget*>(first.widget);
        const auto* lw = static_cast<DisBuffGroupWidget*>(last.widget);
        const DisBuffItem oldest = buff->oldestBuffItem();
        const DisBuffItem newest = buff->newestBuffItem();
        if ((first.offset == 0 && !fw->contents.empty() && fw->contents.front().first.id == oldest.id)
            || (last.offset + last.height == H && !lw->contents.empty() && lw->contents.back().first.id == newest.id))
            return true;
        int y = 0;
        FlakeId at;
        if (!listedAt(id, &y)) {
            // No longer shown (ignored, or gone with a reset): the next one.
            if (authorOf.count(id) && !ignoredInTest(authorOf.at(id)))
                return fail(QStringLiteral("the message read, %1, is no longer listed").arg(id.toString()));
            at = nextShown(id);
            if (at.isNull())
                return true;
            if (!listedAt(at, &y)) {
                // Off screen: only above it, where the message read began.
                FlakeId first;
                int firstY = 0;
                if (was.y < 0 && listedAt(at, &firstY, &first))
                    return true;
                return fail(QStringLiteral("the message read, %1, was at %2 px; the next shown one, %3, is off screen")
                                .arg(id.toString())
                                .arg(was.y)
                                .arg(at.toString()));
            }
        }
        y = qMin(y, H - 1);
        if (y != was.y)
            return fail(QStringLiteral("the message read, %1, moved from %2 to %3 px")
                            .arg((at.isNull() ? id : at).toString())
                            .arg(was.y)
                            .arg(y));
        return true;
    }

    // Pinned to the end, the log shows the newest message when it was told
    // live, and the newest own message still on its way.
    bool newestListedAtEnd()
    {
        if (!buff->isStuckToEnd())
            return true;
        // The newest shown row, when it came live.
        FlakeId newestLive;
        for (auto it = authorOf.rbegin(); it != authorOf.rend(); ++it) {
            if (!ignoredInTest(it->second)) {
                if (deliveredLive.contains(it->first))
                    newestLive = it->first;
                break;
            }
        }
        // The newest copy at the end: one shown above a later row stands
        // where that row is.
        FlakeId newestPending;
        const auto& pending = g_disClient->pendingMessages();
        for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
            if (it->channelId == chan && !shownAboveRow(*it))
                newestPending = it.key();
        }
        int y = 0;
        if (!newestLive.isNull() && !listedAt(newestLive, &y)) {
            QString held;
            for (const auto& st : stretches())
                held += QStringLiteral(" [%1, %2]").arg(st.first).arg(st.second);
            const DuzView* view = buff->view();
            const auto* last = view->count() ? static_cast<DisBuffGroupWidget*>(view->itemAt(view->count() - 1).widget)
                                             : nullptr;
            return fail(QStringLiteral("pinned to the end without %1, told live (listed last: %2; stretches:%3)")
                            .arg(newestLive.toString())
                            .arg(last && !last->contents.empty() ? last->contents.back().first.id.toString()
                                                                 : QStringLiteral("none"))
                            .arg(held));
        }
        if (!newestPending.isNull() && !listedAt(newestPending, &y))
            return fail(QStringLiteral("pinned to the end without the own message %1 on its way")
                            .arg(newestPending.toString()));
        return true;
    }

    bool fail(const QString& what)
    {
        failure = QStringLiteral("%1: %2").arg(step, what);
        return false;
    }

    // Store steps a turn may take: the per-turn allowance and the rows of
    // the groups it lays out.
    qint64 turnAllowance() const
    {
        return DisChanBuff::RowsReadPerTurn + qint64(DisChanBuff::MaxGroupMessages) * 3 * (buff->view()->count() + 2);
    }

    bool withinTurn(qint64 stepsBefore, const char* what)
    {
        const qint64 spent = buff->storeSteps() - stepsBefore;
        mostInTurn = qMax(mostInTurn, spent);
        qint64& most = mostByKind[step];
        most = qMax(most, spent);
        // The user's own scroll into a long run may read it in one go.
        if (spent > turnAllowance() && !userScroll)
            return fail(QStringLiteral("%1 store steps in one turn (%2)").arg(spent).arg(QLatin1String(what)));
        return true;
    }

    // Runs `act` as one turn of the event loop, then every turn it queued
    // until the log is idle, each within the allowance.
    // The channel switched away and back, as the user does; the first
    // layout of a freshly opened channel may walk its newest run.
    bool reopen()
    {
        buff->setChannelId(Other);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        buff->setChannelId(chan);
        userScroll = true;
        return turn([] {});
    }

    // The stored rows wholly on screen.
    QVector<DisBuffItem> rowsOnScreen()
    {
        QVector<DisBuffItem> out;
        DuzView* view = buff->view();
        for (int i = 0; i < view->count(); ++i) {
            const DuzViewItem at = view->itemAt(i);
            const auto* w = static_cast<DisBuffGroupWidget*>(at.widget);
            for (const auto& entry : w->contents) {
                const int top = contentTop(at, w, entry.second);
                if (entry.first.kind == DisBuffItem::Stored && top >= 0
                    && top + entry.second->height() <= view->height())
                    out.append(entry.first);
            }
        }
        return out;
    }

    // Whether the open log lists a stored row: its neighbours name it back.
    bool logLists(const DisBuffItem& item)
    {
        const DisBuffAdjacentItems adj = buff->findAdjacentItems(item);
        if (!adj.before.isNull() && buff->findAdjacentItems(adj.before).after.id != item.id)
            return false;
        if (!adj.after.isNull() && buff->findAdjacentItems(adj.after).before.id != item.id)
            return false;
        return !adj.before.isNull() || !adj.after.isNull() || buff->oldestBuffItem().id == item.id;
    }

    // After a turn that was not the user's own: every row that was wholly
    // on screen is still listed, unless it left the store or its author
    // was ignored.
    bool rowsStayListed(const QVector<DisBuffItem>& was)
    {
        for (const DisBuffItem& item : was) {
            const auto it = authorOf.find(item.id);
            if (it == authorOf.end() || ignoredInTest(it->second))
                continue;
            if (!logLists(item))
                return fail(QStringLiteral("%1, on screen, is no longer listed (%2, told live: %3)")
                                .arg(item.id.toString())
                                .arg(it->second == Own ? QStringLiteral("own") : QStringLiteral("not own"))
                                .arg(deliveredLive.contains(item.id)));
        }
        return true;
    }

    template <typename Act>
    bool turn(Act act)
    {
        const Reading was = userScroll ? Reading() : readingNow();
        const QVector<DisBuffItem> onScreen = userScroll ? QVector<DisBuffItem>() : rowsOnScreen();
        qint64 before = buff->storeSteps();
        act();
        if (!withinTurn(before, "handling"))
            return false;
        int quiet = 0;
        for (int n = 0; n < 100 && quiet < 3; ++n) {
            before = buff->storeSteps();
            QCoreApplication::processEvents();
            if (!withinTurn(before, "queued"))
                return false;
            quiet = buff->storeSteps() == before ? quiet + 1 : 0;
        }
        if (quiet < 3)
            return fail(QStringLiteral("still reading the store after 100 turns"));
        // A walk over the whole log checks what it saw at its end.
        if (walking)
            return true;
        if (!userScroll && (!readingHeld(was) || !rowsStayListed(onScreen)))
            return false;
        // Messages stored but not yet told may or may not show.
        return !unannounced.isEmpty() || (check() && newestListedAtEnd());
    }

    void retire(FlakeId nonce)
    {
        DisClientTest::takePendingCopy(g_disClient, nonce);
        pendingNonces.removeAll(nonce);
    }

    // Rows at random places, not told one by one.
    void storeQuietly(int n)
    {
        const FlakeId author = randomAuthor();
        const qint64 at = rng.bounded(int(now) + 1);
        for (int i = 0; i < n; ++i)
            put(qMin(now, at + i * rng.bounded(1, 30000)), rng.bounded(4) ? author : randomAuthor(), true);
    }

    // The first stored message of the group the reader reads (the second
    // listed), or null while pinned to the end.
    FlakeId readingAt()
    {
        DuzView* view = buff->view();
        if (buff->isStuckToEnd() || view->count() < 2)
            return FlakeId();
        for (const auto& entry : static_cast<DisBuffGroupWidget*>(view->itemAt(1).widget)->contents) {
            if (entry.first.kind == DisBuffItem::Stored)
                return entry.first.id;
        }
        return FlakeId();
    }

    // A head left without its answer lets its line go on: the next send
    // is posted and its echo stored, and the head shows above that row.
    bool passStep()
    {
        const auto& map = g_disClient->pendingMessages();
        int h = 0;
        while (h < pendingNonces.size() - 1 && map.value(pendingNonces[h]).state == DisPendingMsg::Failed)
            ++h;
        int l = h + 1;
        while (l < pendingNonces.size() && map.value(pendingNonces[l]).state == DisPendingMsg::Failed)
            ++l;
        if (l >= pendingNonces.size())
            return echoStep();
        const FlakeId head = pendingNonces[h], later = pendingNonces[l];
        step = QStringLiteral("a later send posted past its head");
        if (!turn([&] {
                DisPendingSends::copyOf(g_disClient, head)->linePassed = true;
                emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageChanged, head, chan, Own));
            }))
            return false;
        const FlakeId echo = append(rng.bounded(100, 5000), Own);
        echoOf[later] = echo;
        return turn([&] {
            DisClientTest::takePendingCopy(g_disClient, later, echo);
            pendingNonces.removeAll(later);
            deliveredLive.insert(echo);
            emit g_disClient->messageCreated(echo, chan, Own, later);
            emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, echo, chan, Own));
        });
    }

    bool echoStep()
    {
        if (passHeads && pendingNonces.size() > 1 && rng.bounded(2))
            return passStep();
        const FlakeId nonce = pendingNonces.first();
        const int kind = rng.bounded(5);
        // A send that failed has no answer to come.
        if (kind == 4 && g_disClient->pendingMessages().value(nonce).state != DisPendingMsg::Failed) {
            // Its gateway echo belonged to a session that ended: the row
            // comes with a page, before or after the send's answer named it.
            step = QStringLiteral("echo only through a page");
            const FlakeId echo = append(rng.bounded(100, 5000), Own);
            echoOf[nonce] = echo;
            const bool answerFirst = rng.bounded(2);
            const auto& map = g_disClient->pendingMessages();
            const auto answered = [&] { DisPendingSends::move(g_disClient, nonce, DisPendingMsg::Answered, echo); };
            if (!turn([&] {
                    if (answerFirst)
                        answered();
                    g_disClient->retireStoredPendingMessages();
                    emit g_disClient->channelHistoryFetched(chan);
                }))
                return false;
            if (!answerFirst) {
                if (!turn([&] {
                        answered();
                        g_disClient->retireStoredPendingMessages();
                    }))
                    return false;
            }
            if (map.contains(nonce))
                return fail(QStringLiteral("the pending copy stays beside its stored row"));
            pendingNonces.removeAll(nonce);
            return true;
        }
        const FlakeId echo = append(rng.bounded(100, 5000), Own);
        const bool storedAhead = kind >= 1;
        step = storedAhead ? QStringLiteral("echo laid out before it is told") : QStringLiteral("echo");
        if (storedAhead) {
            // Something else told meanwhile lays the echo out beside its copy.
            const FlakeId other = append(rng.bounded(100, 5000), shownAuthor());
            if (!turn([&] { announce(other); }))
                return false;
        }
        if (kind >= 3 && buff->view()->count() > 1) {
            // The copy scrolled off screen, the echo still listed.
            step = QStringLiteral("echo told while listed, its copy off screen");
            const DuzViewItem last = buff->view()->itemAt(buff->view()->count() - 1);
            userScroll = true;
            if (!turn([&] { buff->updateViewWithDelta(last.height + 10); }))
                return false;
            userScroll = false;
        }
        echoOf[nonce] = echo;
        return turn([&] {
            retire(nonce);
            deliveredLive.insert(echo);
            emit g_disClient->messageCreated(echo, chan, Own, nonce);
            emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, echo, chan, Own));
        });
    }

    // Stored messages on screen above (or below) the reader's height, or
    // anywhere on screen while pinned to the end.
    QVector<FlakeId> listedStored(bool above, int readingY, bool anywhere)
    {
        QVector<FlakeId> out;
        DuzView* view = buff->view();
        for (int i = 0; i < view->count(); ++i) {
            const DuzViewItem at = view->itemAt(i);
            const auto* w = static_cast<DisBuffGroupWidget*>(at.widget);
            for (const auto& entry : w->contents) {
                if (entry.first.kind != DisBuffItem::Stored || !authorOf.count(entry.first.id))
                    continue;
                const int y = contentTop(at, w, entry.second);
                if (anywhere || (above ? y < readingY : y > readingY))
                    out.append(entry.first.id);
            }
        }
        return out;
    }

    // Changes that move what lies around the message read: edits that
    // change a message's height, reactions, deletes of the message read and
    // of messages above it, a bulk delete of what is listed.
    bool readerStep()
    {
        const Reading r = readingNow();
        const int kind = rng.bounded(7);
        const bool above = kind % 2 == 0;
        const QVector<FlakeId> near = listedStored(above, r.y, !r.set);
        if (kind <= 3) {
            if (near.isEmpty())
                return true;
            const FlakeId id = near[rng.bounded(near.size())];
            if (kind <= 1) {
                const int lines = rng.bounded(3) == 0 ? 1 : rng.bounded(2, 9);
                step = QStringLiteral("an edit to %1 lines %2 the message read")
                           .arg(lines)
                           .arg(above ? QStringLiteral("above") : QStringLiteral("below"));
                QStringList text;
                for (int i = 0; i < lines; ++i)
                    text << QStringLiteral("line %1").arg(i);
                store->addMessage(id, chan, authorOf.at(id), text.join(QLatin1Char('\n')), 0, false,
                    T0.toMSecsSinceEpoch() + now);
            } else {
                step = QStringLiteral("a reaction %1 the message read")
                           .arg(above ? QStringLiteral("above") : QStringLiteral("below"));
                store->addReaction(id, randomAuthor(), FlakeId(),
                    QVector<QString>{QStringLiteral("👍"), QStringLiteral("🎉"), QStringLiteral("👀")}[rng.bounded(3)]);
            }
            return turn([&] { emit g_disClient->messageCreated(id, chan, authorOf.at(id), FlakeId()); });
        }
        QVector<FlakeId> gone;
        if (kind == 4) {
            step = QStringLiteral("a delete of the message read");
            if (r.set && authorOf.count(r.id))
                gone.append(r.id);
        } else if (kind == 5) {
            step = QStringLiteral("a delete of messages above the message read");
            const QVector<FlakeId> aboveIds = listedStored(true, r.y, !r.set);
            for (int i = rng.bounded(1, 6); i > 0 && !aboveIds.isEmpty(); --i)
                gone.append(aboveIds[rng.bounded(aboveIds.size())]);
        } else {
            step = QStringLiteral("a bulk delete of the listed range");
            const QVector<FlakeId> all = listedStored(true, 0, true);
            if (!all.isEmpty()) {
                const int from = rng.bounded(all.size());
                gone = all.mid(from, rng.bounded(1, all.size() - from + 1));
            }
        }
        if (gone.isEmpty())
            return true;
        DisChangeBuilder changes;
        store->exec("begin");
        for (FlakeId id : qAsConst(gone)) {
            posted.erase(id);
            store->addMessage(id, chan, authorOf.at(id), QStringLiteral("m"), 0, true);
            changes.add(DisChange::MessageDeleted, id, chan);
        }
        store->exec("commit");
        return turn([&] { emit g_disClient->disChanges(changes); });
    }

    // What a log lists: the shown rows, oldest first, then the own
    // messages on their way.
    QVector<FlakeId> wantedListed()
    {
        QVector<FlakeId> out;
        MoxStmt st(store->db(), "select id, author_id from message m where channel_id = ?1 order by id");
        st.bind(1, chan);
        while (st.step()) {
            if (!ignoredInTest(st.colFlake(1)))
                out.append(st.colFlake(0));
        }
        const auto& pending = g_disClient->pendingMessages();
        for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
            if (it->channelId == chan)
                out.append(it.key());
        }
        return out;
    }

    // From the end to the top, a page at a time as a reader scrolls: every
    // shown row of what is held whole, every message told live and every
    // own message is listed.
    bool walkListsEverything()
    {
        step = QStringLiteral("a walk from the end to the top");
        userScroll = true;
        walking = true;
        QSet<FlakeId> seen;
        DuzView* view = buff->view();
        FlakeId lastTop;
        int lastOffset = 0;
        for (int n = 0; n < 2000; ++n) {
            for (int i = 0; i < view->count(); ++i) {
                for (const auto& entry : static_cast<DisBuffGroupWidget*>(view->itemAt(i).widget)->contents)
                    seen.insert(entry.first.id);
            }
            if (view->count() == 0)
                break;
            const DuzViewItem first = view->itemAt(0);
            const FlakeId top = static_cast<DisBuffGroupWidget*>(first.widget)->contents.front().first.id;
            if (n > 0 && top == lastTop && first.offset == lastOffset)
                break;
            lastTop = top;
            lastOffset = first.offset;
            if (!turn([&] { buff->updateViewWithDelta(view->height() - 40); }))
                return false;
        }
        userScroll = false;
        walking = false;
        for (FlakeId id : wantedListed()) {
            if (!seen.contains(id))
                return fail(QStringLiteral("%1 not listed (%2 of %3 listed; told live: %4, own: %5)")
                                .arg(id.toString())
                                .arg(seen.size())
                                .arg(wantedListed().size())
                                .arg(deliveredLive.contains(id))
                                .arg(authorOf.count(id) ? authorOf.at(id) == Own : true));
        }
        return true;
    }

    // Scrolls up as the reader does until the log's top stays where it is.
    bool scrollToTop()
    {
        userScroll = true;
        DuzView* view = buff->view();
        for (int n = 0; n < 400 && view->count() > 0; ++n) {
            const DuzViewItem first = view->itemAt(0);
            const auto* w = static_cast<DisBuffGroupWidget*>(first.widget);
            const FlakeId top = w->contents.empty() ? FlakeId() : w->contents.front().first.id;
            if (!turn([&] { buff->updateViewWithDelta(view->height() - 40); }))
                return false;
            const DuzViewItem now = view->itemAt(0);
            const auto* nw = static_cast<DisBuffGroupWidget*>(now.widget);
            if (now.offset == first.offset && !nw->contents.empty() && nw->contents.front().first.id == top)
                break;
        }
        userScroll = false;
        return true;
    }

    // What the service and the worker do to the stretches: a fresh
    // session with posts in the wait, read access lost and back, the
    // newest page (refused until the channel is opened again), the hole
    // below it filled page by page, a page below the listed stretch.
    bool holeStep()
    {
        const int kind = rng.bounded(10);
        if (kind <= 1) {
            const int n = rng.bounded(3) == 0 ? rng.bounded(0, 10) : rng.bounded(0, 261);
            const bool access = kind == 1;
            step = QStringLiteral("%1 with %2 posts in the wait%3")
                       .arg(access ? QStringLiteral("read access lost and back") : QStringLiteral("a fresh READY"))
                       .arg(n)
                       .arg(buff->isStuckToEnd() ? QString() : QStringLiteral(", scrolled up"));
            postUnseen(n);
            newestPageDue = true;
            refused = rng.bounded(3) == 0;
            if (access) {
                DisStretch::dropAccountForChannel(store->db(), Own, chan);
                return turn([] {});
            }
            DisStretch::dropAccount(store->db(), Own);
            return turn([&] {
                DisChanges all;
                all.typeMask = DisChange::AllChangedMask;
                emit g_disClient->disChanges(all);
            });
        }
        if (kind <= 3 && newestPageDue && !refused) {
            step = QStringLiteral("the newest page");
            newestPageDue = false;
            storePage(-1);
            if (holeAnchor > 0)
                step += QStringLiteral(", above a hole");
            return turn([&] { emit g_disClient->channelHistoryFetched(chan); });
        }
        if (kind <= 3 && refused) {
            // Opened again, the channel asks its newest page again.
            step = QStringLiteral("the channel opened again after its newest page was refused");
            refused = false;
            return reopen();
        }
        if (kind <= 7 && holeAnchor > 0) {
            step = QStringLiteral("a page of the hole");
            storePage(holeAnchor);
            return turn([&] { emit g_disClient->channelHistoryFetched(chan); });
        }
        const QVector<std::pair<qint64, qint64>> held = stretches();
        if (kind >= 8 && held.size() >= 3 && !authorOf.empty()) {
            // Hidden rows from the oldest stored to the newest, in every
            // stretch and the holes between: walks over them cross them all.
            const bool told = rng.bounded(2) == 0;
            step = told ? QStringLiteral("a long run of hidden rows across the stretches, told")
                        : QStringLiteral("a long run of hidden rows across the stretches, stored apart");
            const qint64 from = qint64(authorOf.begin()->first.toMSecsSinceEpoch_Discord()) - T0.toMSecsSinceEpoch();
            QVector<FlakeId> hidden;
            store->exec("begin");
            for (int i = 0; i < 600; ++i)
                hidden.append(put(from + (now - from) * i / 600, Ign, true));
            store->exec("commit");
            return turn([&] {
                if (!told) {
                    emit g_disClient->channelHistoryFetched(chan);
                    return;
                }
                for (FlakeId id : hidden)
                    announce(id);
            });
        }
        if (!held.isEmpty() && held.first().first > 0 && holeAnchor < 0) {
            step = QStringLiteral("a page below the lowest stretch, the reader at its top");
            if (!scrollToTop())
                return false;
            storePage(held.first().first);
            return turn([&] { emit g_disClient->channelHistoryFetched(chan); });
        }
        return true;
    }

    // Whatever the service owes comes, and the holes fill.
    bool settleHoles()
    {
        if (!holes)
            return true;
        if (refused) {
            refused = false;
            step = QStringLiteral("the channel opened again at last");
            buff->setChannelId(Other);
            buff->setChannelId(chan);
            userScroll = true;
            if (!turn([] {}))
                return false;
            userScroll = false;
        }
        if (newestPageDue) {
            newestPageDue = false;
            step = QStringLiteral("the newest page at last");
            storePage(-1);
            if (!turn([&] { emit g_disClient->channelHistoryFetched(chan); }))
                return false;
        }
        for (int n = 0; n < 1000 && holeAnchor > 0; ++n) {
            step = QStringLiteral("a page of the hole at last");
            storePage(holeAnchor);
            if (!turn([&] { emit g_disClient->channelHistoryFetched(chan); }))
                return false;
        }
        return true;
    }

    // One random step; false on the first fault found.
    bool randomStep(bool* floodDone)
    {
        userScroll = false;
        if (holes && rng.bounded(100) < 15)
            return holeStep();
        if (rng.bounded(100) < 15)
            return readerStep();
        const int r = rng.bounded(100);
        if (r < 14) {
            step = QStringLiteral("append");
            const int n = rng.bounded(1, 5);
            FlakeId author = randomAuthor();
            QVector<FlakeId> ids;
            for (int i = 0; i < n; ++i) {
                if (rng.bounded(3) == 0)
                    author = randomAuthor();
                ids.append(append(rng.bounded(4) ? rng.bounded(1000, 60000) : rng.bounded(60000, 600000), author));
            }
            return turn([&] {
                for (FlakeId id : ids)
                    announce(id);
            });
        }
        if (r < 27) {
            // Stored before the first is told: the layouts that causes see
            // them all; the rest is told over the next turns.
            const bool longRun = rng.bounded(8) == 0;
            step = longRun ? QStringLiteral("a long run stored ahead") : QStringLiteral("stored ahead");
            const int n = longRun ? 6000 : rng.bounded(5, 150);
            const FlakeId author = randomAuthor();
            store->exec("begin");
            for (int i = 0; i < n; ++i)
                unannounced.append(
                    append(rng.bounded(500, 3000), longRun || rng.bounded(10) ? author : randomAuthor()));
            store->exec("commit");
            while (!unannounced.isEmpty()) {
                const QVector<FlakeId> ids = unannounced.mid(0, rng.bounded(1, unannounced.size() + 1));
                unannounced.remove(0, ids.size());
                if (!turn([&] {
                        for (FlakeId id : ids)
                            announce(id);
                    }))
                    return false;
            }
            return true;
        }
        if (r < 33) {
            // Late, or inside a group on screen: joining a run, or splitting it.
            const bool inListed = rng.bounded(2) && buff->view()->count() > 0;
            qint64 ms = rng.bounded(int(now) + 1);
            FlakeId author = randomAuthor();
            if (inListed) {
                const auto* w = static_cast<DisBuffGroupWidget*>(
                    buff->view()->itemAt(rng.bounded(buff->view()->count())).widget);
                const int k = rng.bounded(qMax(1, int(w->contents.size()) - 1));
                const DisBuffItem a = w->contents[size_t(k)].first;
                const DisBuffItem b = k + 1 < int(w->contents.size()) ? w->contents[size_t(k) + 1].first : a;
                if (a.kind != DisBuffItem::Stored || b.kind != DisBuffItem::Stored)
                    return true;
                ms = (a.timeMs + b.timeMs) / 2 - T0.toMSecsSinceEpoch();
                author = rng.bounded(2) ? a.authorId : (a.authorId == Ann ? Bob : Ann);
            }
            step = inListed ? QStringLiteral("inside a listed group") : QStringLiteral("late");
            const FlakeId id = put(ms, author);
            return turn([&] { announce(id); });
        }
        if (r < 37) {
            const int kind = rng.bounded(3);
            step = kind == 0 ? QStringLiteral("a history page filling holes")
                : kind == 1  ? QStringLiteral("pinned messages stored")
                             : QStringLiteral("mentions stored");
            storeQuietly(rng.bounded(1, 30));
            return turn([&] {
                if (kind == 0)
                    emit g_disClient->channelHistoryFetched(chan);
                else if (kind == 1)
                    emit g_disClient->channelPinnedMessagesFetched(chan);
                else
                    emit g_disClient->channelMessagesStored(chan);
            });
        }
        if (r < 41 && !authorOf.empty()) {
            step = QStringLiteral("edit");
            const FlakeId id = randomStored();
            store->addMessage(id, chan, authorOf.at(id), QStringLiteral("edited"), 0, false,
                T0.toMSecsSinceEpoch() + now);
            return turn([&] { emit g_disClient->messageCreated(id, chan, authorOf.at(id), FlakeId()); });
        }
        if (r < 44 && !authorOf.empty()) {
            step = QStringLiteral("delete");
            DisChangeBuilder changes;
            for (int i = rng.bounded(1, 6); i > 0; --i) {
                const FlakeId id = randomStored();
                posted.erase(id);
                store->addMessage(id, chan, authorOf.at(id), QStringLiteral("m"), 0, true);
                changes.add(DisChange::MessageDeleted, id, chan);
            }
            return turn([&] { emit g_disClient->disChanges(changes); });
        }
        if (r < 50) {
            step = QStringLiteral("own send");
            const FlakeId nonce(DisStoreFixture::idAt(T0.addMSecs(now + 1)).value() + 7 + pendingNonces.size());
            DisClientTest::putPendingCopy(g_disClient, nonce,
                DisPendingMsg{Own, chan, T0.toMSecsSinceEpoch() + now + 1, QStringLiteral("sending"),
                    DisPendingMsg::Sent});
            pendingNonces.append(nonce);
            echoOf[nonce] = FlakeId();
            return turn([&] {
                emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, nonce, chan, Own));
            });
        }
        if (r < 57 && !pendingNonces.isEmpty())
            return echoStep();
        if (r < 60 && !pendingNonces.isEmpty()) {
            const FlakeId nonce = pendingNonces.last();
            const auto& map = g_disClient->pendingMessages();
            if (map.value(nonce).state != DisPendingMsg::Failed) {
                step = QStringLiteral("send failed");
                DisPendingSends::move(g_disClient, nonce, DisPendingMsg::Failed);
                return true;
            }
            step = QStringLiteral("failed send cancelled");
            return turn([&] {
                retire(nonce);
                emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageDeleted, nonce, chan));
            });
        }
        if (r < 62 && !*floodDone) {
            // At the end of the shown channel, told 256 a turn as the
            // session's inbox hands them over.
            step = QStringLiteral("a trailing flood by an ignored user, told over turns");
            *floodDone = true;
            QVector<FlakeId> flood;
            store->exec("begin");
            for (int i = 0; i < 3000; ++i)
                flood.append(append(40, Ign));
            store->exec("commit");
            for (int i = 0; i < flood.size(); i += 256) {
                if (!turn([&] {
                        for (int k = i; k < qMin(flood.size(), i + 256); ++k)
                            announce(flood[k]);
                    }))
                    return false;
            }
            const FlakeId after = append(1000, randomAuthor());
            return turn([&] { announce(after); });
        }
        if (r < 68) {
            const FlakeId who = randomAuthor();
            const bool on = !g_ignored.contains(who);
            const bool withPreferences = rng.bounded(4) == 0;
            step = on ? QStringLiteral("an author ignored") : QStringLiteral("an author shown again");
            const FlakeId reading = readingAt();
            if (qEnvironmentVariableIsSet("MOX_TRACE_STEPS")) {
                qDebug() << "ignore" << who.value() << on;
                for (int i = 0; i < buff->view()->count(); ++i) {
                    const auto* w = static_cast<DisBuffGroupWidget*>(buff->view()->itemAt(i).widget);
                    qDebug() << "before" << i << buff->view()->itemAt(i).offset << w->contents.front().first.id.value()
                             << w->contents.front().first.authorId.value() << w->contents.size();
                }
            }
            if (!turn([&] {
                    if (on)
                        g_ignored.insert(who);
                    else
                        g_ignored.remove(who);
                    buff->receiveIgnoreListChanged();
                    if (withPreferences)
                        buff->receivePreferencesChanged();
                }))
                return false;
            return reading.isNull() || positionKept(reading);
        }
        if (r < 69) {
            step = QStringLiteral("store reset");
            store->exec(QStringLiteral(
                "delete from message where channel_id = %1; delete from history_stretch where channel_id = %1")
                            .arg(chan.value())
                            .toUtf8()
                            .constData());
            authorOf.clear();
            deliveredLive.clear();
            newestPageDue = holes;
            holeAnchor = -1;
            return turn([&] {
                DisChanges all;
                all.typeMask = DisChange::AllChangedMask;
                emit g_disClient->disChanges(all);
            });
        }
        if (r < 71) {
            step = QStringLiteral("channel switched away and back");
            return reopen();
        }
        if (r < 73) {
            step = QStringLiteral("preferences changed");
            return turn([&] { buff->receivePreferencesChanged(); });
        }
        if (r < 93) {
            const int kind = rng.bounded(5);
            step = kind == 4 ? QStringLiteral("scroll to the end") : QStringLiteral("scroll");
            userScroll = true;
            const int delta = kind == 4 ? 0 : (kind < 3 ? 1 : -1) * rng.bounded(40, 1500);
            return turn([&] {
                if (kind == 4)
                    buff->scrollEnd();
                else
                    buff->updateViewWithDelta(delta);
            });
        }
        step = QStringLiteral("history fetched again");
        return turn([&] { emit g_disClient->channelHistoryFetched(chan); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(DisChanBuffTestEnv::start(env, store));
        store->addUser(Own, QStringLiteral("me"));
        store->addUser(Ann, QStringLiteral("ann"));
        store->addUser(Bob, QStringLiteral("bob"));
        store->addUser(Cat, QStringLiteral("cat"));
        store->addUser(Ign, QStringLiteral("spam"));
        store->addGuild(Guild, QStringLiteral("guild"));
        store->addGuildTextChannel(Guild, Other, QStringLiteral("other"));
        store->fillMessages(Other, {Ann, Bob}, 30, T0, 60000);
        DisChanBuffHooks::isUserIgnored = ignoredInTest;
    }

    void cleanupTestCase()
    {
        // The figures a long run over many seeds reports.
        if (qEnvironmentVariableIsSet("MOX_CHANBUFF_SEEDS")) {
            qInfo("%d checks; most store steps in one turn by kind of step:", checks);
            for (const auto& k : mostByKind)
                qInfo("  %-55s %lld", qPrintable(k.first), static_cast<long long>(k.second));
        }
        DisChanBuffTestEnv::stop(env, store);
    }

    void randomChanges_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : seedsToRun())
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void randomChanges()
    {
        QFETCH(quint32, seed);
        passHeads = false;
        play(seed);
    }

    // The seeds to run with own sends passing their heads:
    // MOX_CHANBUFF_PASS_SEEDS, else a few kept for every run.
    void passedHeads_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : RandomSeeds::fromEnv("MOX_CHANBUFF_PASS_SEEDS", {1, 2, 6}))
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void passedHeads()
    {
        QFETCH(quint32, seed);
        passHeads = true;
        play(seed);
        passHeads = false;
    }

private:
    void play(quint32 seed)
    {
        rng.seed(seed);
        seq = 0;
        chan = FlakeId(m_nextChannel++);
        store->addGuildTextChannel(Guild, chan, QStringLiteral("c%1").arg(chan.value()));
        now = 0;
        authorOf.clear();
        unannounced.clear();
        pendingNonces.clear();
        echoOf.clear();
        deliveredLive.clear();
        clearCopies();
        g_ignored.clear();
        failure.clear();
        mostInTurn = 0;
        posted.clear();
        holes = rng.bounded(3) != 0;
        newestPageDue = false;
        refused = false;
        holeAnchor = -1;
        if (holes) {
            // Rows held below a hole (from an earlier session), reaching the
            // beginning or not, and the stretch a newest page joined above.
            store->keepStretches(chan);
            QVector<FlakeId> ids;
            for (int i = 0; i < 200; ++i) {
                ids.append(idAtMs(now += rng.bounded(3) ? rng.bounded(1000, 90000) : rng.bounded(90000, 900000)));
                posted[ids.last()] = i % 7 < 4 ? Ann : randomAuthor();
            }
            const int from = rng.bounded(3) == 0 ? 0 : rng.bounded(1, 40);
            const int below = qMin(150, from + rng.bounded(0, 100));
            const int above = qMax(below, rng.bounded(60, 151));
            store->exec("begin");
            for (int i = 0; i < 200; ++i) {
                if ((i >= from && i < below) || i >= above) {
                    store->addMessage(ids[i], chan, posted.at(ids[i]), QStringLiteral("m"));
                    authorOf[ids[i]] = posted.at(ids[i]);
                }
            }
            if (below > from)
                DisStretch::add(store->db(), chan, from == 0 ? 0 : qint64(ids[from].value()),
                    qint64(ids[below - 1].value()), FlakeId(), false);
            DisStretch::add(store->db(), chan, qint64(ids[above].value()), qint64(ids.last().value()), Own, true);
            holeAnchor = qMax<qint64>(-1, DisStretch::holeBelow(store->db(), chan, qint64(ids.last().value())));
            store->exec("commit");
        } else {
            store->exec("begin");
            for (int i = 0; i < 200; ++i)
                append(rng.bounded(3) ? rng.bounded(1000, 90000) : rng.bounded(90000, 900000),
                    i % 7 < 4 ? Ann : randomAuthor());
            store->exec("commit");
        }

        buff.reset(new DisChanBuff);
        buff->resize(500, 600);
        buff->show();
        QVERIFY(QTest::qWaitForWindowExposed(buff.get()));
        // The first layout of a freshly opened channel may walk its newest run.
        buff->setChannelId(chan);
        step = QStringLiteral("open");
        QVERIFY2(turn([] {}), qPrintable(failure));

        bool floodDone = false;
        for (int n = 0; n < 200; ++n) {
            if (qEnvironmentVariableIsSet("MOX_TRACE_STEPS"))
                qDebug() << n << step << buff->isStuckToEnd() << unannounced.size();
            if (!randomStep(&floodDone))
                QFAIL(qPrintable(QStringLiteral("seed %1, step %2, %3").arg(seed).arg(n).arg(failure)));
        }
        QVERIFY2(settleHoles(), qPrintable(QStringLiteral("seed %1, %2").arg(seed).arg(failure)));
        // Told everything at last, pinned to the end.
        step = QStringLiteral("the rest told");
        const QVector<FlakeId> rest = unannounced;
        unannounced.clear();
        QVERIFY2(turn([&] {
            for (FlakeId id : rest)
                announce(id);
            buff->scrollEnd();
        }),
            qPrintable(failure));
        QVERIFY2(walkListsEverything(), qPrintable(QStringLiteral("seed %1, %2").arg(seed).arg(failure)));
        buff.reset();
        clearCopies();
        g_ignored.clear();
    }
};

MOX_RANDOM_TEST_MAIN(TestDisChanBuffRandom)

} // namespace
} // namespace tst_dischanbuff_random

#include "tst_dischanbuff_random.moc"

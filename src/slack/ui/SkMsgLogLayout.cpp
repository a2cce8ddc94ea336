// The log's layout pass: anchors on a message the user is looking at, walks
// outward from it through the adjacency cache, groups consecutive messages
// of one author, reuses the previous entries by identity and moves the
// viewport's pixels instead of repainting them.

#include "slack/ui/SkMsgLog.h"

#include <QtCore/QVarLengthArray>
#include <QtGui/QFontMetrics>

#include <algorithm>
#include <vector>

namespace SkMsgLogImpl {
namespace Layout {

using SkMsgAdj::MsgInfo;

// The gap is measured between neighbouring messages, so a run that keeps going can last far longer
// than this. A gap of 299 seconds stays in the group, one of 300 starts a new one.
constexpr unsigned GroupBreakSecs = 300;

bool sameGroup(const MsgInfo& a, const MsgInfo& b)
{
    if (a.user != b.user)
        return false;
    const unsigned x = secsOfKey(a.key), y = secsOfKey(b.key);
    // The keys are unsigned seconds and may come in either order, depending on the walk's
    // direction. Subtracting the smaller from the larger keeps the difference from wrapping.
    return (x > y ? x - y : y - x) < GroupBreakSecs;
}

// One step of a walk. msg is filled for Message; author and seconds are filled for GroupLine. End
// carries nothing, and a default Yield is an End.
struct Yield {
    enum Kind { End, Message, GroupLine } kind = End;
    MsgInfo msg;
    SkId author;
    unsigned seconds = 0;
};

// Walks from a message one way, yielding the group lines between runs of one
// author: later, a line heads the run it precedes; earlier, the run just
// finished (and the oldest run when the walk ends).
class Stepper {
public:
    Stepper(SkMsgAdj::MsgAdjCache& adj, MsgInfo cur, SkMsgAdj::Dir dir) : m_adj(adj), m_cur(cur), m_dir(dir) {}
    // Between runs a step finds two things but can return only one, so it returns the group line
    // and keeps the message in m_cur for the next call. For A1, A2, B1 walked earlier from B1, it
    // yields B's line, A2, A1, A's line, then End. Walked later from A1, it yields A2, B's line,
    // B1, End. The starting message itself is not yielded.
    Yield step()
    {
        if (m_state == 2) {
            m_state = 1;
            return {Yield::Message, m_cur, SkId(), 0};
        }
        if (m_state == 0)
            return {};
        const bool earlier = m_dir == SkMsgAdj::Earlier;
        // Built before m_cur moves on, because going earlier the line belongs to the run being
        // left. Its time is then that of the run's oldest message. Going later gives the same
        // time, since the first message met in a run is its oldest, so a line keeps its identity
        // whichever way it was reached.
        const Yield head{Yield::GroupLine, MsgInfo(), m_cur.user, secsOfKey(m_cur.key)};
        const MsgInfo r = m_adj.adjacent(m_cur, m_dir);
        if (r.isNull()) {
            m_state = 0;
            return earlier ? head : Yield();
        }
        // Must be compared before m_cur is overwritten with the neighbour.
        const bool same = sameGroup(m_cur, r);
        m_cur = r;
        if (same)
            return {Yield::Message, r, SkId(), 0};
        m_state = 2;
        return earlier ? head : Yield{Yield::GroupLine, MsgInfo(), r.user, secsOfKey(r.key)};
    }

private:
    SkMsgAdj::MsgAdjCache& m_adj;
    MsgInfo m_cur;
    SkMsgAdj::Dir m_dir;
    int m_state = 1; // 0 finished, 1 walking, 2 holding a message
};

// Entries above the anchor grow upward, those below it downward; top to
// bottom is the earlier side reversed, then the later side.
template <typename T>
struct TwinStack {
    std::vector<T> earlier;
    std::vector<T> later;
};

MsgInfo newestInfo(SkMsgAdj::MsgAdjCache& adj)
{
    const MsgKey k = adj.newest();
    return k ? MsgInfo{k, adj.newestUser()} : MsgInfo();
}

// Where an entry stood before this pass. The pointer serves as an identity and does not own the
// entry.
struct OldPos {
    Jig* jig;
    int top;
};

// State shared by the steps of one layout. prev refers to the live entry list itself, so taking an
// entry for reuse removes it there, and what remains at the end is what the new layout did not
// want.
struct Pass {
    SkMsgLog* log;
    Priv* d;
    int W = 0;
    int H = 0;
    int msgWidth = 0;
    int keepAbove = 0; // entries this far above the viewport are kept too
    QVector<QSharedPointer<Jig>>& prev;
    QVarLengthArray<OldPos, 128> oldPos;

    Pass(SkMsgLog* l) : log(l), d(l->priv()), prev(l->priv()->entries) {}

    bool oldTopOf(const Jig* j, int* out) const
    {
        for (const OldPos& o : oldPos) {
            if (o.jig == j) {
                *out = o.top;
                return true;
            }
        }
        return false;
    }

    // Drops the old position of an entry whose pixels are out of date. Without one, the entry has
    // no say in the blit distance and is repainted whole. The order of oldPos carries no meaning,
    // so the last element fills the hole.
    void forget(Jig* j)
    {
        for (int i = 0; i < oldPos.size(); ++i) {
            if (oldPos[i].jig == j) {
                oldPos[i] = oldPos.back();
                oldPos.removeLast();
                return;
            }
        }
    }

    template <typename Pred>
    QSharedPointer<Jig> takeReusable(Pred pred)
    {
        // A match is moved out and the last element takes its place, so an entry is handed out at
        // most once and the predicate does not meet an emptied slot. This scrambles the order of
        // prev, so anything relying on top to bottom order has to read it before the first reuse.
        for (int i = 0; i < prev.size(); ++i) {
            if (pred(prev[i].data())) {
                QSharedPointer<Jig> j = std::move(prev[i]);
                prev[i] = std::move(prev.last());
                prev.removeLast();
                return j;
            }
        }
        return {};
    }

    void setMsgWidth(Msg* m)
    {
        m->view.setMaxWidth(msgWidth);
        m->rect.setWidth(msgWidth);
        m->runLayout();
    }

    // Finds the message by key alone, so an entry survives a change of author with its contents
    // reloaded. It is laid out again only if its width changed or its view is dirty; otherwise its
    // old position stays and its pixels can be moved.
    QSharedPointer<Jig> makeMsg(const MsgInfo& info)
    {
        QSharedPointer<Jig> j = takeReusable(
            [&](Jig* e) { return e->kind == Jig::KindMsg && static_cast<Msg*>(e)->key == info.key; });
        if (j) {
            auto* m = static_cast<Msg*>(j.data());
            if (m->author != info.user) // stored anew by another author
                setMsgContents(log, m, info.key, info.user);
            m->rect.moveLeft(d->leftIndent);
            if (m->rect.width() != msgWidth || m->view.isLayoutDirty()) {
                setMsgWidth(m);
                forget(m);
            }
            return j;
        }
        auto m = QSharedPointer<Msg>::create(log);
        setMsgContents(log, m.data(), info.key, info.user);
        m->rect = QRect(d->leftIndent, 0, msgWidth, 0);
        setMsgWidth(m.data());
        return m;
    }

    QSharedPointer<Jig> makeGroupLine(SkId author, unsigned seconds)
    {
        // Both author and time must match. When older history lengthens a run, its oldest message
        // changes, and with it the time, so a new line is made.
        QSharedPointer<Jig> j = takeReusable([&](Jig* e) {
            if (e->kind != Jig::KindGroupLine)
                return false;
            auto* g = static_cast<GroupLine*>(e);
            return g->author == author && g->seconds == seconds;
        });
        const QSize size(W, d->groupLineHeight);
        if (j) {
            auto* g = static_cast<GroupLine*>(j.data());
            // The dirty bit can be cleared here because forgetting the old position guarantees a
            // repaint in this pass.
            if ((g->flags & 1) || g->rect.size() != size) {
                g->flags &= ~1;
                g->rect.setSize(size);
                forget(g);
            }
            return j;
        }
        auto g = QSharedPointer<GroupLine>::create(log);
        setGroupLineContents(log, g.data(), author, seconds);
        g->rect = QRect(QPoint(0, 0), size);
        return g;
    }

    // Anything that is not a Message is made as a group line, so callers must check for End first.
    QSharedPointer<Jig> make(const Yield& y)
    {
        return y.kind == Yield::Message ? makeMsg(y.msg) : makeGroupLine(y.author, y.seconds);
    }
};

// Makes the entries below the anchor, then the end spacer once.
class LaterProducer {
public:
    LaterProducer(Pass& pass, MsgInfo anchor) : m_pass(pass), m_stepper(pass.d->adj, anchor, SkMsgAdj::Later) {}
    // Returns null only after the spacer has been handed out, which is how callers learn that
    // nothing is left below. The stepper keeps its place between calls, so realignTop continues
    // where fillDown stopped.
    QSharedPointer<Jig> next()
    {
        if (m_done)
            return {};
        const Yield y = m_stepper.step();
        if (y.kind != Yield::End)
            return m_pass.make(y);
        m_done = true;
        QSharedPointer<Jig> j = m_pass.takeReusable([](Jig* e) { return e->kind == Jig::KindEndSpacer; });
        const QSize size(m_pass.W, m_pass.d->bottomMargin);
        if (!j)
            j = QSharedPointer<EndSpacer>::create(m_pass.log);
        if (j->rect.size() != size) {
            j->rect.setSize(size);
            m_pass.forget(j.data());
        }
        return j;
    }

private:
    Pass& m_pass;
    Stepper m_stepper;
    bool m_done = false;
};

namespace {

// The entries made around the anchor, the earlier side growing upward, and the content's edges so far.
struct Walk {
    Walk(Pass& p, const MsgInfo& anchor) : pass(p), later(p, anchor) {}
    Pass& pass;
    LaterProducer later;
    TwinStack<QSharedPointer<Jig>> twin;
    int top = 0;
    int bottom = 0;
};

// The lowest message of the previous entries the cache still knows, moved by
// the scroll; else the newest, at the bottom. Null when there is nothing to show.
MsgInfo chooseAnchor(Priv* d, int H, int* anchorBottom)
{
    MsgInfo anchor;
    // With nothing to show, a pending scroll is dropped so that it does not act on later contents.
    if (d->chan.isNull() || !d->adj.hasStatements()) {
        d->scrollOffset = 0;
        return anchor;
    }
    // ShowNewest is a marker stored in scrollOffset, so it has to be caught before the offset is
    // added as pixels. The last condition keeps a log that rests at the newest message there as
    // more arrive.
    if (d->entries.isEmpty() || d->scrollOffset == Priv::ShowNewest || (d->scrollOffset == 0 && d->atNewest)) {
        anchor = newestInfo(d->adj);
        *anchorBottom = H - d->bottomMargin;
        d->atNewest = true;
    } else {
        // Runs from the end to find the lowest message first; the floating avatars stored after
        // the rest are skipped by kind. The position below adds 1 because QRect::bottom() is the
        // last row inside: a bottom of 499 with an offset of 40 gives 540.
        for (int i = d->entries.size() - 1; i >= 0; --i) {
            const Jig* j = d->entries[i].data();
            if (j->kind != Jig::KindMsg)
                continue;
            auto* m = static_cast<const Msg*>(j);
            const MsgInfo info{m->key, m->author};
            if (d->adj.isValid(info)) {
                anchor = info;
                *anchorBottom = m->rect.bottom() + 1 + d->scrollOffset;
                break;
            }
        }
        if (anchor.isNull()) {
            anchor = newestInfo(d->adj);
            *anchorBottom = H - d->bottomMargin;
            d->atNewest = true;
        } else {
            // Provisional: the fill steps set it again if they reach the end of the log.
            d->atNewest = false;
        }
    }
    d->scrollOffset = 0;
    return anchor;
}

// Fill downward; running dry pins the content to the bottom edge.
void fillDown(Walk& w)
{
    const int H = w.pass.H;
    bool dry = false;
    while (w.bottom < H) {
        QSharedPointer<Jig> j = w.later.next();
        if (!j) {
            dry = true;
            break;
        }
        w.bottom += j->rect.height();
        w.twin.later.push_back(std::move(j));
    }
    if (dry) {
        w.pass.d->atNewest = true;
        // The top moves by the same distance as the bottom, so the content keeps its height. With
        // H at 600 and content ending at 560, both edges go down by 40.
        w.top += H - w.bottom;
        // The spacer can land exactly on the edge, and the loop then ends without running dry. An
        // anchor at 590 with a margin of 10 ends at 600, which is still the newest position.
        w.bottom = H;
    } else if (w.bottom == H && !w.twin.later.empty() && w.twin.later.back()->kind == Jig::KindEndSpacer) {
        w.pass.d->atNewest = true;
    }
}

// Fill upward to the keep margin.
void fillUp(Walk& w, const MsgInfo& anchor)
{
    Stepper earlier(w.pass.d->adj, anchor, SkMsgAdj::Earlier);
    // The anchor is already the first element of the earlier side, so each entry made here goes
    // above it. The last one may reach past the margin.
    while (w.top > -w.pass.keepAbove) {
        const Yield y = earlier.step();
        if (y.kind == Yield::End)
            break;
        QSharedPointer<Jig> j = w.pass.make(y);
        w.top -= j->rect.height();
        w.twin.earlier.push_back(std::move(j));
    }
}

// History ran out above the viewport: more from below, then the top edge re-aligned.
void realignTop(Walk& w)
{
    const int H = w.pass.H;
    while (w.bottom - w.top < H) {
        QSharedPointer<Jig> j = w.later.next();
        if (!j)
            break;
        w.bottom += j->rect.height();
        w.twin.later.push_back(std::move(j));
    }
    // Still too short after taking everything below, so the content rests on the bottom edge: a
    // top of 50 and a bottom of 620 in a height of 600 give a top of 30. Otherwise the oldest
    // entry starts at row 0. Only top is corrected, as placement works from it alone.
    if (w.bottom - w.top < H) {
        w.top += H - w.bottom;
        w.pass.d->atNewest = true;
    } else {
        w.top = 0;
    }
}

// Place top to bottom, keeping what shows or lies within the keep margin, and
// note the range of messages kept.
void placeAndKeep(Walk& w)
{
    Priv* d = w.pass.d;
    const int H = w.pass.H, keepAbove = w.pass.keepAbove;
    QVector<QSharedPointer<Jig>>& next = d->entriesNext;
    MsgKey lo = 0, hi = 0;
    int y = w.top;
    auto place = [&](QSharedPointer<Jig>& j) {
        j->rect.moveTop(y);
        y += j->rect.height();
        // The margin exists only above the viewport; an entry starting at H or lower is dropped.
        // Dropped entries stay in the twin stack and are let go when it is cleared.
        if (j->rect.top() < H && j->rect.bottom() + 1 >= -keepAbove) {
            if (j->kind == Jig::KindMsg) {
                const MsgKey k = static_cast<Msg*>(j.data())->key;
                // Keys that are not positive stay out of the range, which lets 0 in lo mean that
                // no message has been counted yet.
                if (k > 0) {
                    lo = lo == 0 ? k : qMin(lo, k);
                    hi = qMax(hi, k);
                }
            }
            next.append(std::move(j));
        }
    };
    for (auto it = w.twin.earlier.rbegin(); it != w.twin.earlier.rend(); ++it)
        place(*it);
    for (QSharedPointer<Jig>& j : w.twin.later)
        place(j);
    w.twin.earlier.clear();
    w.twin.later.clear();
    d->rangeLo = lo;
    d->rangeHi = hi;
}

// Floating avatars over their group lines, after all the kept entries.
void addFloatingAvatars(Pass& pass)
{
    Priv* d = pass.d;
    QVector<QSharedPointer<Jig>>& next = d->entriesNext;
    // Collected apart because appending to next would disturb the loop over it. Going last also
    // keeps the first entry of the list the topmost one, which the content's top edge is read
    // from.
    QVarLengthArray<QSharedPointer<Jig>, 32> avatars;
    for (const QSharedPointer<Jig>& j : next) {
        if (j->kind != Jig::KindGroupLine)
            continue;
        auto* g = static_cast<GroupLine*>(j.data());
        QSharedPointer<Jig> fa = pass.takeReusable([&](Jig* e) {
            if (e->kind != Jig::KindFloatingAvatar)
                return false;
            auto* f = static_cast<FloatingAvatar*>(e);
            return f->author == g->author && f->seconds == g->seconds;
        });
        const QSize size(d->avatarSize, d->avatarSize);
        if (!fa) {
            auto f = QSharedPointer<FloatingAvatar>::create(pass.log);
            f->author = g->author;
            f->seconds = g->seconds;
            f->authorData = getAuthorData(pass.log, g->author);
            fa = f;
        }
        if (fa->rect.size() != size) {
            fa->rect.setSize(size);
            pass.forget(fa.data());
        }
        fa->rect.moveTo(g->rect.left() + 3, g->rect.top() + d->topPad + d->sepThickness + d->gap);
        avatars.append(std::move(fa));
    }
    for (QSharedPointer<Jig>& fa : avatars)
        next.append(std::move(fa));
}

// Blit by the movement most of the kept height shares; returns that movement.
int blitByCommonShift(Pass& pass)
{
    // Total height of the entries that moved by dy. If 240 pixels of messages moved by -40 and a
    // 20 pixel line stayed, -40 wins and only the line needs repainting. New and forgotten entries
    // do not count, and on a tie the first distance found wins.
    struct Bucket {
        int dy;
        int weight;
    };
    QVarLengthArray<Bucket, 32> buckets;
    for (const QSharedPointer<Jig>& j : pass.d->entries) {
        int ot;
        if (!pass.oldTopOf(j.data(), &ot))
            continue;
        const int dy = j->rect.top() - ot;
        auto b = std::find_if(buckets.begin(), buckets.end(), [&](const Bucket& x) { return x.dy == dy; });
        if (b == buckets.end())
            buckets.append({dy, j->rect.height()});
        else
            b->weight += j->rect.height();
    }
    int winner = 0, best = -1;
    for (const Bucket& b : buckets) {
        if (b.weight > best) {
            best = b.weight;
            winner = b.dy;
        }
    }
    if (winner != 0)
        pass.log->scrollViewport(winner);
    return winner;
}

// Repaint what the blit did not bring.
void repaintUnblitted(Pass& pass, int oldTop, int winner, const QVector<QSharedPointer<Jig>>& leftovers)
{
    Priv* d = pass.d;
    SkMsgLog* log = pass.log;
    // If the content now starts lower than before, the rows between the two tops held entries and
    // must become background: an old top of 0 and a new top of 30 repaint rows 0 to 29. An empty
    // log counts as starting at H, which clears everything from the old top down.
    const int newTop = d->entries.isEmpty() ? pass.H : qMax(0, d->entries.first()->rect.top());
    if (oldTop < newTop)
        log->repaintRect(QRect(QPoint(0, oldTop), QPoint(pass.W - 1, newTop - 1)));
    for (const QSharedPointer<Jig>& j : d->entries) {
        int ot;
        if (!pass.oldTopOf(j.data(), &ot) || j->rect.top() - ot != winner) {
            QRect r = j->rect;
            // Widened to the left edge so that the indent beside a message is repainted with it.
            r.setLeft(0);
            log->repaintRect(r);
        }
    }
    if (d->flags & Priv::FloatingAvatars) {
        for (const QSharedPointer<Jig>& j : leftovers) {
            // The blit carried the pixels of removed entries along too, so they are looked for at
            // the shifted place.
            QRect r = j->rect.translated(0, winner);
            if (j->kind == Jig::KindMsg)
                r.adjust(0, -1, 0, 1);
            log->repaintRect(r);
        }
    }
}

} // namespace

} // namespace Layout

// Runs one full pass in a fixed order: note old positions, choose the anchor, fill, place, swap
// the lists, blit, repaint. Old positions must be read first because reuse and placement change
// the rectangles, and the anchor must be chosen while the old list is whole and in order.
void layoutEntries(SkMsgLog* log)
{
    using namespace Layout;
    Pass pass(log);
    Priv* d = pass.d;
    const QRect vp = log->viewportRect();
    pass.W = vp.width();
    pass.H = vp.height();
    // Clamped so that a viewport narrower than the indent gives a width of 0 and not a negative
    // one.
    pass.msgWidth = qMax(0, pass.W - 4 - d->leftIndent);
    // At least an avatar's height, so that a group line just above the viewport is kept along with
    // the avatar hanging from it.
    pass.keepAbove = qMax(QFontMetrics(d->boldFont).height(), d->avatarSize);

    QVector<QSharedPointer<Jig>>& next = d->entriesNext;
    next.clear();

    // Old positions, and the old top of the content.
    for (const QSharedPointer<Jig>& j : d->entries)
        pass.oldPos.append({j.data(), j->rect.top()});
    const int oldTop = d->entries.isEmpty() ? pass.H : qMax(0, d->entries.first()->rect.top());

    int anchorBottom = 0;
    const MsgInfo anchor = chooseAnchor(d, pass.H, &anchorBottom);
    if (!anchor.isNull()) {
        Walk walk(pass, anchor);
        QSharedPointer<Jig> a = pass.makeMsg(anchor);
        walk.top = anchorBottom - a->rect.height();
        walk.bottom = anchorBottom;
        walk.twin.earlier.push_back(std::move(a));
        fillDown(walk);
        fillUp(walk, anchor);
        // A gap at the top is closed only away from the newest position; at the newest, a short
        // log stays at the bottom with the space above it.
        if (walk.top > 0 && !d->atNewest)
            realignTop(walk);
        placeAndKeep(walk);
        if (d->flags & Priv::FloatingAvatars)
            addFloatingAvatars(pass);
    } else {
        d->atNewest = true;
        d->rangeLo = d->rangeHi = 0;
    }

    // Swap in; the previous list now holds the leftovers.
    d->entries.swap(next);
    QVector<QSharedPointer<Jig>>& leftovers = next;

    if (d->rangeLo > 0)
        d->histObs.setTsRange({SkTs(quint64(d->rangeLo)), SkTs(quint64(d->rangeHi))});
    else
        d->histObs.setTsRange({});

    // The blit comes before the repaints because those use the new coordinates and only cover what
    // the blit could not bring.
    const int winner = blitByCommonShift(pass);
    repaintUnblitted(pass, oldTop, winner, leftovers);
    // Released only now, since the repaint above still reads their rectangles. The emptied list
    // serves as the buffer for the next pass.
    leftovers.clear();
    log->layoutFinished();
}

} // namespace SkMsgLogImpl

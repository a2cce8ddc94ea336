/*
 * Shows the messages of one channel or thread as a scrolling list of entries: messages, group
 * lines, avatars and an end spacer. Database, event, history and connection feeds call handlers
 * that refresh the entries concerned, flush the neighbour cache where the order may have changed,
 * and ask for a layout pass. These requests are gathered by a zero timer, so many changes cost one
 * pass; a resize runs the pass at once. All state sits in Priv, which the handlers reach through
 * the log pointer each feed carries. Style changes rebuild the shared measures first and then hand
 * new data to the entries.
 */
#include "slack/ui/SkMsgLog.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "slack/model/SkCache.h"
#include "slack/model/SkQuery.h"
#include "slack/session/SkCue.h"
#include "slack/ui/SkFgManager.h"
#include "slack/ui/SkPlainString.h"
#include "toolkit/DuzDragDial.h"

#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QCursor>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QBoxLayout>

using namespace SkMsgLogImpl;

namespace {

constexpr Sk::Obs::World::Props WorldProps = 1 | 4; // own user, net state
constexpr Sk::HistObs::Props HistProps = Sk::HistObs::KeepNewest | Sk::HistObs::ReportFetching
    | Sk::HistObs::ReportPending;

// Runs when the world's database connection changes. The cached neighbours came from the old
// connection, so setDbCon flushes them, and the log goes back to the newest message because the
// old position may mean nothing in the new data.
void onDb(Sk::Relay::WorldDb* h, const Sk::DbConnRef& conn, const SkCacheRef& cache)
{
    SkMsgLog* log = static_cast<Priv::WorldDb*>(h)->log;
    Priv* d = log->priv();
    d->cache = cache;
    d->adj.setDbCon(conn);
    d->adj.setParams(d->world, d->chan, d->thread);
    d->scrollOffset = Priv::ShowNewest;
    log->startLayoutTimer();
}

void onCue(Sk::Relay::WorldCue* h, const Sk::Cue::Bundle& bundle)
{
    cueBundle(static_cast<Priv::WorldCue*>(h)->log, bundle);
}

// Nothing to do here: fetched pages reach the log through cueBundle.
void onFetchFinished(Sk::HistObs*, const Sk::TsRange&)
{
}

void onFetchingChanged(Sk::HistObs* h)
{
    SkMsgLog* log = static_cast<Priv::HistObs*>(h)->log;
    emit log->isFetchingChanged(log->isFetching());
}

void onPendingChanged(Sk::HistObs* h)
{
    SkMsgLog* log = static_cast<Priv::HistObs*>(h)->log;
    Priv* d = log->priv();
    // The neighbour cache holds its own copy of the unsent list, which is out of date now.
    d->adj.flushAll();
    // A copy shown may have failed meanwhile: its entry reads its state again.
    for (const QSharedPointer<Jig>& j : d->entries) {
        auto* m = j->kind == Jig::KindMsg ? static_cast<Msg*>(j.data()) : nullptr;
        if (!m || !isPendingKey(m->key))
            continue;
        // Contents are read again for each unsent entry, but its layout runs only if the flags or
        // the reason differ, so unaffected entries cost little.
        const quint8 was = m->flags;
        const QString wasReason = m->notSentReason;
        setMsgContents(log, m, m->key, m->author);
        if (m->flags != was || m->notSentReason != wasReason)
            m->runLayout(); // the not-sent line comes, goes or says another reason
    }
    log->startLayoutTimer();
}

const Sk::HistObs::Callbacks histObsCbs{onFetchFinished, onFetchingChanged, onPendingChanged};

// Connected or not: what a failed copy's line offers changes with it.
void onWorld(Sk::Obs::World* o, Sk::Obs::World::Props props)
{
    if (!(props & 4))
        return;
    SkMsgLog* log = static_cast<Priv::WorldObs*>(o)->log;
    bool any = false;
    for (const QSharedPointer<Jig>& j : log->priv()->entries) {
        auto* m = j->kind == Jig::KindMsg ? static_cast<Msg*>(j.data()) : nullptr;
        if (m && (m->flags & Msg::NotSent)) {
            m->runLayout();
            any = true;
        }
    }
    // The new line may be taller or shorter, which moves the entries below it; hence a pass as
    // well as a repaint.
    if (any) {
        log->viewport()->update();
        log->startLayoutTimer();
    }
}

// Searches only the entries currently laid out, so null means not shown, not that the message is
// gone.
Msg* msgEntry(const Priv* d, MsgKey key)
{
    for (const QSharedPointer<Jig>& j : d->entries) {
        if (j->kind == Jig::KindMsg && static_cast<Msg*>(j.data())->key == key)
            return static_cast<Msg*>(j.data());
    }
    return nullptr;
}

// Compares in the outside form, which for an unsent message keeps the id and drops the creation
// time: id 7 is {2, 7} whatever its seconds. Callers check for kind 0 first, as that means no
// selection.
Msg* selectedEntry(const Priv* d, Sk::MsgLogKey key)
{
    for (const QSharedPointer<Jig>& j : d->entries) {
        if (j->kind == Jig::KindMsg && keyToExtKey(static_cast<Msg*>(j.data())->key) == key)
            return static_cast<Msg*>(j.data());
    }
    return nullptr;
}

} // namespace

Scroll::Scroll(SkMsgLog* log) : QWidget(log), m_log(log)
{
    // Delivers mouse moves without a pressed button, which hovering needs.
    setMouseTracking(true);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void Scroll::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    m_log->paintEntries(p, e->rect());
}

void Scroll::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    m_log->viewportResized();
}

void Scroll::wheelEvent(QWheelEvent* e)
{
    // The dial turns the wheel into movedInt, so wheel and drag both end in scrollByPixels.
    m_log->dial()->injectWheelEvent(e);
}

void SkMsgLogImpl::updateMessage(SkMsgLog* log, SkTs ts)
{
    Priv* d = log->priv();
    // A stored message's key is its ts, so this cannot hit an unsent entry, whose key is negative.
    Msg* m = msgEntry(d, MsgKey(ts.value()));
    if (!m)
        return;
    // A message stored anew under its ts may have another author: the entry
    // takes the stored one, and the pass groups it under that author.
    SkId author = m->author;
    if (const SkCacheRef cache = Sk::getWorldCache(d->world)) {
        const SkId stored = cache->msgAuthor(d->chan, ts);
        // With no author in the cache the entry keeps the one it has.
        if (!stored.isNull())
            author = stored;
    }
    setMsgContents(log, m, m->key, author);
    m->view.setMaxWidth(m->rect.width());
    m->bumpTip();
    // The new contents may have another height or belong in another group, which only a pass over
    // the list can settle.
    log->startLayoutTimer();
}

// Takes a batch of server responses and events and applies what concerns this log. A history page
// is looked for first; otherwise reactions refresh one entry each, while messages also flush the
// neighbour cache and ask for one pass at the end.
void SkMsgLogImpl::cueBundle(SkMsgLog* log, const Sk::Cue::Bundle& bundle)
{
    Priv* d = log->priv();
    if (d->chan.isNull())
        return;
    // A history page anywhere in the workspace can fill a gap in this log.
    for (quint64 i = 0; i < bundle.resps.count; ++i) {
        const Sk::Cue::RespType t = bundle.resps.ptr[i]->type;
        if (t == Sk::Cue::RespType::FetchChanHist || t == Sk::Cue::RespType::FetchThreadHist) {
            // Shown messages the page stored again are shown as stored.
            const Sk::Slice<Sk::Cue::HistMsg> msgs = t == Sk::Cue::RespType::FetchChanHist
                ? static_cast<const Sk::Cue::FetchChanHist*>(bundle.resps.ptr[i])->msgs
                : static_cast<const Sk::Cue::FetchThreadHist*>(bundle.resps.ptr[i])->msgs;
            // The page may be from another channel. That does no harm: updateMessage looks among
            // the shown entries and reads the cache for this log's channel.
            for (const Sk::Cue::HistMsg& m : msgs)
                updateMessage(log, m.ts);
            d->adj.flushAll();
            log->startLayoutTimer();
            return;
        }
    }
    bool msgs = false;
    for (quint64 i = 0; i < bundle.events.count; ++i) {
        const Sk::Cue::Event* e = bundle.events.ptr[i];
        if (e->type == Sk::Cue::EventType::EmojiRxn) {
            const auto* r = static_cast<const Sk::Cue::EmojiRxnEvent*>(e);
            // A reaction changes no order, so the neighbour cache stays.
            if (r->chan == d->chan)
                updateMessage(log, r->ts);
        } else if (e->type == Sk::Cue::EventType::Message) {
            const auto* m = static_cast<const Sk::Cue::MsgEvent*>(e);
            if (m->chan != d->chan)
                continue;
            msgs = true;
            // A message that is new or deleted changes who stands next to whom, so remembered
            // neighbours cannot be kept.
            d->adj.flushAll();
            updateMessage(log, m->ts);
            if (m->ts.isNull() || m->threadTs.isNull() || m->kind == Sk::Cue::MsgCudType::Deleted)
                continue;
            // Messages of one thread share a single ThreadData, so one update serves them all and
            // only their rectangles need repainting. The map is weak: without a result no entry is
            // using that thread's data.
            if (const QSharedPointer<ThreadData> t = d->maps.threads->get(ThreadKey{d->chan, m->threadTs})) {
                updateThreadDataText(t.data());
                updateThreadDataTextLayout(t.data());
                for (const QSharedPointer<Jig>& j : d->entries) {
                    if (j->kind == Jig::KindMsg && static_cast<Msg*>(j.data())->threadData == t)
                        log->repaintRect(j->rect);
                }
            }
        }
    }
    if (msgs)
        log->startLayoutTimer();
}

SkMsgLog::SkMsgLog(QWidget* parent) : QWidget(parent), d(new Priv)
{
    // The handlers cast a feed back to its own type and follow this pointer, so it is set before
    // any feed can call.
    d->dbFeed.log = this;
    d->cueFeed.log = this;
    d->worldObs.log = this;
    d->worldObs.setCallback(onWorld);
    d->histObs.log = this;
    d->histObs.setCallbacks(&histObsCbs);
    d->scrollOffset = 0;
    d->atNewest = true;

    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    d->viewport = new Scroll(this);
    box->addWidget(d->viewport, 1);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    d->dial = new DuzDragDial(this);
    d->lockButton = new DuzLockButton(this);
    column->addWidget(d->dial, 1);
    column->addWidget(d->lockButton, 0);
    box->addLayout(column, 0);
    // A fixed column, so the viewport's width is known before layout.
    d->dialColumnWidth = qMax(d->dial->sizeHint().width(), 16);
    d->dial->setFixedWidth(d->dialColumnWidth);
    d->lockButton->setFixedWidth(d->dialColumnWidth);
    // Pressing the button leaves the keyboard focus where it was.
    d->lockButton->setFocusPolicy(Qt::NoFocus);

    connect(d->dial, &DuzDragDial::movedInt, this, &SkMsgLog::scrollByPixels);
    connect(d->lockButton, &QPushButton::pressed, this, &SkMsgLog::scrollEnd);
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, &SkMsgLog::preferencesChanged);
    if (g_preferences) {
        d->dial->setDragScale(g_preferences->mouse_drag_buffer_scroll_speed);
        d->dial->setWheelScale(g_preferences->mouse_wheel_buffer_scroll_speed);
        setJoinsShown(g_preferences->join_leave_messages_mode != 0);
        // 0 means no avatars, 1 inline ones, and any other value floating ones.
        const quint8 mode = g_preferences->chat_avatar_mode;
        m_avatarMode = mode == 1 ? InlineAvatars : mode == 0 ? NoAvatars : FloatingAvatars;
        m_extraPadding = qBound(0, g_preferences->extra_message_group_padding, 100);
        m_normalFont = g_preferences->message_buffer;
        m_codeFont = g_preferences->message_monospace;
    }
    // Called once after all the inputs are set, and also without preferences, when the members'
    // defaults apply.
    updateStyles();
}

SkMsgLog::~SkMsgLog()
{
    // The manager must not keep a widget that is about to go.
    if (d->fgCandidate && Sk::g_fgManager)
        Sk::g_fgManager->removeCandidateWidget(this);
    // Entries and their shared data call back into the state.
    d->entries.clear();
    d->entriesNext.clear();
    delete d;
}

QWidget* SkMsgLog::viewport() const
{
    return d->viewport;
}

void SkMsgLog::setParams(SkWorld world, SkId chan, SkTs thread)
{
    if (world == d->world && chan == d->chan && thread == d->thread)
        return;
    // The candidate was registered under the old world and conversation. updateFgCandidacy only
    // compares wanted with registered, so without this it would see no change and leave the old
    // conversation registered.
    if (d->fgCandidate) {
        if (Sk::g_fgManager)
            Sk::g_fgManager->removeCandidateWidget(this);
        d->fgCandidate = false;
    }
    d->world = world;
    d->chan = chan;
    d->thread = thread;
    // The selected key belongs to the old conversation and could match nothing, or a different
    // message, in the new one.
    if (hasSelection()) {
        d->selection = Sk::MsgLogKey();
        postSelectionChanged();
    }
    // The feeds are set after world, channel and thread are stored, so that a handler they call
    // reads the new values.
    d->dbFeed.set(world, onDb);
    d->worldObs.setParams(world, WorldProps);
    d->cueFeed.set(world, onCue);
    d->histObs.setParams(world, chan, thread, HistProps);
    d->cache = Sk::getWorldCache(world);
    // World 0 gives a null connection, which drops the prepared statements.
    d->adj.setDbCon(world ? Sk::getWorldDbConn(world) : Sk::DbConnRef());
    d->adj.setParams(world, chan, thread);
    d->scrollOffset = Priv::ShowNewest;
    d->entries.clear();
    d->viewport->update();
    startLayoutTimer();
}

// Merges the requests of one event loop turn into a single pass. An active timer is left alone; it
// keeps firing until layoutFinished or viewportResized stops it.
void SkMsgLog::startLayoutTimer()
{
    if (!d->layoutTimer.isActive())
        d->layoutTimer.start(0, this);
}

void SkMsgLog::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == d->layoutTimer.timerId())
        layoutEntries(this);
    else
        QWidget::timerEvent(e);
}

// Positive dy scrolls towards older messages, as scrollPageUp shows: offset 100 and dy 40 give
// 140. While a jump to the newest message is waiting for its pass, scrolling is ignored.
void SkMsgLog::scrollByPixels(int dy)
{
    if (d->scrollOffset == Priv::ShowNewest)
        return;
    // The sum is made in 64 bits so it cannot overflow, and the bounds stop one short of
    // ShowNewest, so that plain scrolling cannot produce that special value.
    d->scrollOffset = int(qBound<qint64>(-Priv::ShowNewest + 1, qint64(d->scrollOffset) + dy, Priv::ShowNewest - 1));
    startLayoutTimer();
}

void SkMsgLog::scrollPageUp()
{
    scrollByPixels(viewportRect().height());
}

void SkMsgLog::scrollPageDown()
{
    scrollByPixels(-viewportRect().height());
}

void SkMsgLog::scrollEnd()
{
    d->scrollOffset = Priv::ShowNewest;
    startLayoutTimer();
}

void SkMsgLog::layoutFinished()
{
    // The timer repeats by itself, so without this the pass would run in every turn of the event
    // loop.
    d->layoutTimer.stop();
    // At the newest message the button has nowhere to go.
    d->lockButton->setEnabled(!d->atNewest);
    updateFgCandidacy();
    // Entries moved under a still pointer.
    updateWithMousePos(this, d->viewport->mapFromGlobal(QCursor::pos()));
}

// Registers the log with the foreground manager while it shows the newest message and its history
// range has both ends, and removes it otherwise. It acts only when the wish changes, so it can be
// called after every pass.
void SkMsgLog::updateFgCandidacy()
{
    const Sk::TsRange range = d->histObs.tsRange();
    const bool want = d->world && !d->chan.isNull() && d->atNewest && !range.first.isNull() && !range.last.isNull();
    if (want == d->fgCandidate)
        return;
    d->fgCandidate = want;
    if (!Sk::g_fgManager)
        return;
    if (want)
        Sk::g_fgManager->addCandidateWidget(this, d->world, Sk::HistKey{d->chan, d->thread});
    else
        Sk::g_fgManager->removeCandidateWidget(this);
}

void SkMsgLog::scrollViewport(int dy)
{
    // Moves the pixels already drawn and repaints just the strip that comes free.
    d->viewport->scroll(0, dy);
}

void SkMsgLog::repaintRect(const QRect& r)
{
    d->viewport->update(r);
}

void SkMsgLog::viewportResized()
{
    // A log that stood at the newest message stays there when its height changes; otherwise the
    // offset is kept.
    if (d->atNewest)
        d->scrollOffset = Priv::ShowNewest;
    // The pass runs directly below, so a waiting one is not needed.
    d->layoutTimer.stop();
    // Thread lines are elided to the width.
    d->maps.threads = WeakMap<ThreadKey, ThreadData>::create();
    // Thread lines appear only in a channel log, not in the log of a thread.
    if (d->thread.isNull()) {
        for (const QSharedPointer<Jig>& j : d->entries) {
            if (j->kind != Jig::KindMsg)
                continue;
            auto* m = static_cast<Msg*>(j.data());
            if (!m->threadTs.isNull())
                m->threadData = getThreadData(this, d->chan, m->threadTs);
        }
    }
    layoutEntries(this);
}

// Starts no pass itself: the constructor has nothing to show yet, and preferencesChanged goes on
// to setStyleInputs, which asks for one.
void SkMsgLog::setJoinsShown(bool shown)
{
    if (shown == d->joinsShown)
        return;
    d->joinsShown = shown;
    d->adj.setFilterFn(shown ? SkMsgAdj::filterAllowAll : SkMsgAdj::filterNoJoins);
    d->adj.flushAll();
}

void SkMsgLog::preferencesChanged()
{
    if (!g_preferences)
        return;
    d->dial->setDragScale(g_preferences->mouse_drag_buffer_scroll_speed);
    d->dial->setWheelScale(g_preferences->mouse_wheel_buffer_scroll_speed);
    setJoinsShown(g_preferences->join_leave_messages_mode != 0);
    const quint8 mode = g_preferences->chat_avatar_mode;
    setStyleInputs(mode == 1 ? InlineAvatars
            : mode == 0      ? NoAvatars
                             : FloatingAvatars,
        qBound(0, g_preferences->extra_message_group_padding, 100), g_preferences->message_buffer,
        g_preferences->message_monospace);
}

QRect SkMsgLog::selectionBand(Sk::MsgLogKey key) const
{
    const Msg* m = key.kind ? selectedEntry(d, key) : nullptr;
    // The rectangle grows by 2 pixels on each side to cover the border; a message not shown gives
    // a null rectangle.
    return m ? m->rect.adjusted(-2, -2, 2, 2) : QRect();
}

void SkMsgLog::setSelection(Sk::MsgLogKey key)
{
    if (key == d->selection)
        return;
    // Only the border band of the old and the new selection changes.
    for (const Sk::MsgLogKey k : {d->selection, key}) {
        // Kind 0 means no selection on that side, so selecting the first message repaints one
        // border and moving the selection repaints two.
        const Msg* m = k.kind ? selectedEntry(d, k) : nullptr;
        if (!m)
            continue;
        const QRect r = m->rect;
        const int x1 = r.left(), y1 = r.top(), x2 = r.right(), y2 = r.bottom();
        // Four strips run along the edges: top, left, right, bottom. An entry from (10, 20) to
        // (109, 49) gives a top strip of x 8 to 111 and y 18 to 22, and a left one of x 8 to 12
        // and y 23 to 48. The sides start below the top strip, so nothing there is asked for
        // twice.
        repaintRect(QRect(QPoint(x1 - 2, y1 - 2), QPoint(x2 + 2, y1 + 2)));
        repaintRect(QRect(QPoint(x1 - 2, y1 + 3), QPoint(x1 + 2, y2 - 1)));
        repaintRect(QRect(QPoint(x2 - 3, y1 + 3), QPoint(x2 + 1, y2 - 1)));
        repaintRect(QRect(QPoint(x1 - 2, y2 - 3), QPoint(x2 + 2, y2 + 1)));
    }
    // Setting this after the repaint requests is fine, as update() only queues the painting, which
    // then finds the new selection.
    d->selection = key;
    postSelectionChanged();
}

void SkMsgLog::postSelectionChanged()
{
    // Delivered from the event loop, so receivers do not run in the middle of setParams, which
    // clears the selection before the feeds have moved. The signal is dropped if the log is
    // destroyed first.
    QTimer::singleShot(0, this, &SkMsgLog::selectionChanged);
}

void SkMsgLog::copySelectionToClipboard()
{
    // Only an entry that is currently laid out can be copied; otherwise the clipboard keeps its
    // content.
    const Msg* m = hasSelection() ? selectedEntry(d, d->selection) : nullptr;
    if (m)
        QGuiApplication::clipboard()->setText(Sk::resolvePlainStringImmediately(d->world, m->text));
}

SkMsgLog::SelBorderMode SkMsgLog::selectionBorderMode() const
{
    return (d->flags & Priv::SelBorderQuickEditFlag) ? SelBorderQuickEdit : SelBorderNormal;
}

void SkMsgLog::setSelectionBorderMode(SelBorderMode mode)
{
    if (mode == selectionBorderMode())
        return;
    // Flipping the bit is enough, since the check above has shown that the mode differs.
    d->flags ^= Priv::SelBorderQuickEditFlag;
    const QRect band = selectionBand(d->selection);
    if (!band.isNull())
        repaintRect(band);
}

void SkMsgLog::setStyleInputs(AvatarMode mode, int extraGroupPadding, const QFont& normal, const QFont& code)
{
    m_avatarMode = mode;
    m_extraPadding = extraGroupPadding;
    m_normalFont = normal;
    m_codeFont = code;
    applyStyleChange();
}

void SkMsgLog::applyStyleChange()
{
    // New data takes the new style.
    d->maps = RefcDataMaps();
    d->ephemLine.reset();
    d->pinnedLine.reset();
    // Has to come before the loop, because the data fetched there is built from the new fonts and
    // measures.
    updateStyles();
    for (const QSharedPointer<Jig>& j : d->entries) {
        switch (j->kind) {
        case Jig::KindFloatingAvatar:
            // Refreshed only if the new style still has floating avatars.
            if ((d->flags & Priv::FloatingAvatars) && d->avatarSize > 0) {
                auto* f = static_cast<FloatingAvatar*>(j.data());
                f->authorData = getAuthorData(this, f->author);
                f->rect.setSize(QSize(d->avatarSize, d->avatarSize));
            }
            break;
        case Jig::KindGroupLine: {
            auto* g = static_cast<GroupLine*>(j.data());
            setGroupLineContents(this, g, g->author, g->seconds);
            g->flags |= 1;
            break;
        }
        case Jig::KindMsg: {
            auto* m = static_cast<Msg*>(j.data());
            m->view.setStyle(d->msgViewStyle);
            if (!m->threadTs.isNull() && d->thread.isNull())
                m->threadData = getThreadData(this, d->chan, m->threadTs);
            break;
        }
        }
    }
    startLayoutTimer();
}

// Derives the fonts and all measures from the style inputs. It touches no entry, so after a change
// applyStyleChange must follow up with the existing ones.
void SkMsgLog::updateStyles()
{
    // Both bits are cleared first so that at most one is set afterwards.
    d->flags &= ~(Priv::InlineAvatars | Priv::FloatingAvatars);
    if (m_avatarMode == InlineAvatars)
        d->flags |= Priv::InlineAvatars;
    else if (m_avatarMode == FloatingAvatars)
        d->flags |= Priv::FloatingAvatars;
    // A default font counts as no choice: the widget's own font is used, and for code the system's
    // fixed one.
    d->normalFont = m_normalFont == QFont() ? font() : m_normalFont;
    d->boldFont = d->normalFont;
    d->boldFont.setWeight(75);
    d->lineHeight = QFontMetrics(d->normalFont).height();
    const QFont code = m_codeFont == QFont() ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : m_codeFont;
    d->msgViewStyle = Sk::MsgViewStyle::create(d->normalFont, code, palette(),
        g_preferences ? g_preferences->emoji_reaction_size_mode : 0);
    d->userLineStyle = Sk::UserLineStyle::create(layoutDirection(), d->boldFont, palette());
    const int b = QFontMetrics(d->boldFont).height();
    switch (m_avatarMode) {
    case NoAvatars:
        d->avatarSize = 0;
        d->leftIndent = 3;
        break;
    case InlineAvatars:
        d->avatarSize = d->userLineStyle.textHeight();
        d->leftIndent = 3;
        break;
    case FloatingAvatars:
        d->avatarSize = 2 * b;
        // The avatar starts at x 3 and is 2 * b wide, which leaves 4 pixels before the text. With
        // b = 16 the avatar is 32 wide and the text starts at 39.
        d->leftIndent = 2 * b + 7;
        break;
    }
    const int e = m_extraPadding;
    d->topPad = e + 3;
    d->sepThickness = 1;
    d->gap = e + 3;
    d->userLineHeight = b;
    // The sum of topPad, sepThickness, gap and the name's height. With b = 16 and e = 2 it is 5 +
    // 1 + 5 + 16 = 27.
    d->groupLineHeight = b + 2 * e + 7;
    d->bottomMargin = e + 3;
    d->threadIcon.clear();
}

// Stacks the entries from the top in list order, each starting on the row after the bottom of the
// one before.
void SkMsgLog::placeEntries()
{
    const int w = viewportRect().width();
    int y = 0;
    QRect lastGroup;
    for (const QSharedPointer<Jig>& j : d->entries) {
        switch (j->kind) {
        case Jig::KindMsg: {
            auto* m = static_cast<Msg*>(j.data());
            // Leaves 4 pixels free on the right and never goes below 0 in a very narrow window:
            // width 400 and indent 39 give 357.
            const int mw = qMax(0, w - 4 - d->leftIndent);
            // The height is still unknown here; runLayout sets it for this width, so the next y
            // can be read only after that call.
            m->rect = QRect(d->leftIndent, y, mw, 0);
            m->view.setMaxWidth(mw);
            m->runLayout();
            y = m->rect.bottom() + 1;
            break;
        }
        case Jig::KindGroupLine:
            j->rect = QRect(0, y, w, d->groupLineHeight);
            lastGroup = j->rect;
            y = j->rect.bottom() + 1;
            break;
        case Jig::KindEndSpacer:
            j->rect = QRect(0, y, w, d->bottomMargin);
            y = j->rect.bottom() + 1;
            break;
        case Jig::KindFloatingAvatar:
            // Placed against the group line met last, so an avatar must come after its line in the
            // list. It does not advance y: with b = 16 and no extra padding it starts 7 below the
            // line's top and reaches 16 pixels past the line's bottom, into the indent that the
            // messages leave free.
            j->rect = QRect(lastGroup.left() + 3, lastGroup.top() + d->topPad + d->sepThickness + d->gap, d->avatarSize,
                d->avatarSize);
            break;
        }
    }
    d->viewport->update();
}

void SkMsgLog::paintEntries(QPainter& p, const QRect& area)
{
    p.setPen(palette().color(QPalette::Text));
    for (const QSharedPointer<Jig>& j : d->entries) {
        // Entries outside the area are skipped, and the others get just their own part of it. List
        // order is also the order of drawing.
        if (j->rect.intersects(area))
            j->paint(p, area & j->rect);
    }
}

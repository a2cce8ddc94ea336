// Mouse interaction in the message log: the viewport dispatches mini events
// to the entry under the pointer, and the entries react.

#include "shell/MoxGo.h"
#include "slack/model/SkCache.h"
#include "slack/model/SkDo.h"
#include "slack/model/SkHistObs.h"
#include "slack/ui/SkAppPopups.h"
#include "slack/ui/SkMenu.h"
#include "slack/ui/SkMsgLog.h"
#include "slack/ui/SkSelPick.h"
#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QClipboard>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QMenu>

using namespace SkMsgLogImpl;
using Sk::MsgViewHit::Highlight;
using Sk::MsgViewHit::Result;

namespace {

// Upper limit on the user mentions listed in a reaction tip; setTipToEmojiRxn folds the rest into
// one "more not shown" line.
constexpr int MaxTipUsers = 20;

QString trC(const char* text)
{
    return QCoreApplication::translate("Slack_Common_Menus", text);
}

Priv* dOf(const SkMsgLog* log)
{
    return log->priv();
}

// Expects r from makeMsgSubRects(m) and p relative to the entry's top left. A message without
// threadData has no thread line, so rects 2 and 3 count only when it is set.
bool inThreadLine(const Msg* m, const std::array<QRect, 4>& r, const QPoint& p)
{
    return m->threadData && (r[2].contains(p) || r[3].contains(p));
}

// Writes *taken only for a press. A release has no result, so callers pass a dummy for it.
void sendMini(Jig* j, const MiniEvent::MouseButtonEvent& e, bool press, bool* taken)
{
    if (press)
        *taken = j->miniMousePressEvent(e);
    else
        j->miniMouseReleaseEvent(e);
}

// Keeps two coordinate systems apart: local is relative to the entry and serves hit tests, while
// globalPos is in screen coordinates and places menus.
MiniEvent::MouseButtonEvent buttonEvent(const QPoint& local, const QPoint& globalPos, Qt::MouseButton button,
    Qt::KeyboardModifiers modifiers)
{
    MiniEvent::MouseButtonEvent e;
    e.pos = local;
    e.globalPos = globalPos;
    e.button = button;
    e.modifiers = modifiers;
    return e;
}

// Replaces the open picker with a select picker, opened as a sub-window;
// the caller gives it its source.
Sk::SelPickerWidget* openSelPicker(SkMsgLog* log)
{
    Priv* d = dOf(log);
    // deleteLater puts off destruction until control is back in the event loop, so the old picker
    // may still be on the call stack here.
    if (d->openPicker)
        d->openPicker->deleteLater();
    auto* picker = new Sk::SelPickerWidget(log);
    picker->setWindowTitle(QCoreApplication::translate("Slack_Interactivity", "Select Option"));
    // Accepting and rejecting both just close the window.
    QObject::connect(picker, &Sk::SelPickerWidget::accepted, picker, &QWidget::close);
    QObject::connect(picker, &Sk::SelPickerWidget::rejected, picker, &QWidget::close);
    d->openPicker = picker;
    WindowUtils::openWidgetAsSubWindow(picker);
    return picker;
}

} // namespace

// Viewport events.

void Scroll::mouseMoveEvent(QMouseEvent* e)
{
    updateWithMousePos(m_log, e->pos());
}

void Scroll::enterEvent(QEvent*)
{
    // A plain QEvent carries no position, so the pointer is read globally and mapped into the
    // viewport. The entry under it becomes hovered without waiting for the first move.
    updateWithMousePos(m_log, mapFromGlobal(QCursor::pos()));
}

void Scroll::leaveEvent(QEvent*)
{
    // Nothing stays hovered once the pointer left the viewport.
    updateWithMousePos(m_log, QPoint(-1, -1));
}

void Scroll::mousePressEvent(QMouseEvent* e)
{
    // An ignored mouse event goes on to the parent widget, so the result of the dispatch decides
    // whether the press stops here.
    e->setAccepted(mousePressAtPos(m_log, e->pos(), e->globalPos(), e->button(), e->modifiers()));
}

void Scroll::mouseReleaseEvent(QMouseEvent* e)
{
    e->setAccepted(mouseReleaseAtPos(m_log, e->pos(), e->globalPos(), e->button(), e->modifiers()));
}

// Dispatch.

QSharedPointer<Jig> SkMsgLogImpl::findEntryAtViewportPos(const SkMsgLog* log, const QPoint& pos)
{
    const Priv* d = dOf(log);
    // Positions outside the viewport match nothing, even if an entry's rect reaches beyond it. The
    // (-1, -1) sent by leaveEvent relies on this.
    if (!d->viewport->rect().contains(pos))
        return {};
    QSharedPointer<Jig> best;
    for (const QSharedPointer<Jig>& j : d->entries) {
        // Entries can overlap, and the highest z wins: with z 0 and z 1 both under the pointer,
        // the second is returned. The comparison is strict, so on equal z the earlier one in
        // d->entries stays.
        if (j->rect.contains(pos) && (!best || j->z > best->z))
            best = j;
    }
    return best;
}

// The result is a plain pointer that keeps nothing alive, as the strong reference ends with this
// function; don't hold it across anything that may drop entries. *rect is written only when a
// message is found.
Msg* SkMsgLogImpl::findMsgAtViewportPos(const SkMsgLog* log, const QPoint& pos, QRect* rect)
{
    const QSharedPointer<Jig> j = findEntryAtViewportPos(log, pos);
    if (!j || j->kind != Jig::KindMsg)
        return nullptr;
    if (rect)
        *rect = j->rect;
    // The downcast relies on the KindMsg check above.
    return static_cast<Msg*>(j.data());
}

// Turns a pointer position into leave and update events. hovered is a weak reference, so an entry
// destroyed since the last move simply gets no leave event.
void SkMsgLogImpl::updateWithMousePos(SkMsgLog* log, const QPoint& pos)
{
    Priv* d = dOf(log);
    const QSharedPointer<Jig> over = findEntryAtViewportPos(log, pos);
    const QSharedPointer<Jig> was = d->hovered.toStrongRef();
    if (over) {
        const QPoint local = pos - over->rect.topLeft();
        // The same entry at the same local position needs no new event. The local position is
        // compared, so an entry that moved under a still pointer is updated again.
        if (over == was && local == d->hoveredPos)
            return;
        // The leave must come before the update below: leaving clears the viewport cursor, and in
        // the reverse order it would wipe the shape the new entry has just set.
        if (was && was != over)
            was->miniMouseLeaveEvent({});
        d->hovered = over;
        d->hoveredPos = local;
        MiniEvent::MouseUpdateEvent e;
        e.pos = local;
        over->miniMouseUpdateEvent(e);
    } else {
        if (was)
            was->miniMouseLeaveEvent({});
        d->hovered.clear();
    }
    // With nothing hovered, no entry is left to reset the cursor, so it is done here.
    if (!d->hovered)
        clearCurrentCursor(log);
}

// Offers the press to the topmost entry and remembers that entry only if it took the press;
// mouseReleaseAtPos delivers a release to no other. The local strong reference keeps the entry
// alive through its handler, even if the handler removes it from the log.
bool SkMsgLogImpl::mousePressAtPos(SkMsgLog* log, const QPoint& pos, const QPoint& globalPos, Qt::MouseButton button,
    Qt::KeyboardModifiers modifiers)
{
    Priv* d = dOf(log);
    const QSharedPointer<Jig> over = findEntryAtViewportPos(log, pos);
    if (!over) {
        // A press on empty space first ends one that is still open. The default event, with no
        // button or position filled in, tells the entry that its press was cancelled.
        if (const QSharedPointer<Jig> p = d->pressed.toStrongRef()) {
            d->pressed.clear();
            bool unused = false;
            sendMini(p.data(), MiniEvent::MouseButtonEvent(), false, &unused);
        }
        return false;
    }
    bool taken = false;
    // For an entry at (10, 40), a press at viewport (110, 55) arrives as local (100, 15).
    sendMini(over.data(), buttonEvent(pos - over->rect.topLeft(), globalPos, button, modifiers), true, &taken);
    if (taken)
        d->pressed = over;
    return taken;
}

// The release goes to the entry that took the press, wherever the pointer is now. Over that same
// entry it gets the real event; elsewhere it gets a default one, which Msg treats as a cancel.
// Without an open press the release is left unaccepted.
bool SkMsgLogImpl::mouseReleaseAtPos(SkMsgLog* log, const QPoint& pos, const QPoint& globalPos, Qt::MouseButton button,
    Qt::KeyboardModifiers modifiers)
{
    Priv* d = dOf(log);
    const QSharedPointer<Jig> p = d->pressed.toStrongRef();
    if (!p)
        return false;
    // Cleared before the handler runs, so code that re-enters the dispatch from there finds no
    // press and can't deliver it twice.
    d->pressed.clear();
    bool unused = false;
    if (findEntryAtViewportPos(log, pos) == p)
        sendMini(p.data(), buttonEvent(pos - p->rect.topLeft(), globalPos, button, modifiers), false, &unused);
    else
        sendMini(p.data(), MiniEvent::MouseButtonEvent(), false, &unused);
    return true;
}

void SkMsgLogImpl::setCurrentCursorShape(SkMsgLog* log, Qt::CursorShape shape)
{
    Priv* d = dOf(log);
    // The shape alone isn't enough to compare: a widget without its own cursor reports an
    // inherited one. customCursor records that the shape was set here, and lets clearCurrentCursor
    // skip needless resets.
    if (d->customCursor && d->viewport->cursor().shape() == shape)
        return;
    d->viewport->setCursor(shape);
    d->customCursor = true;
}

void SkMsgLogImpl::clearCurrentCursor(SkMsgLog* log)
{
    Priv* d = dOf(log);
    if (!d->customCursor)
        return;
    d->viewport->unsetCursor();
    d->customCursor = false;
}

// Menus and actions.

bool SkMsgLogImpl::showUserAuthorDataCtxMenu(SkMsgLog* log, const AuthorData* author, const QPoint& globalPos,
    Qt::MouseButton button)
{
    // Returns false when no menu opens, so the press stays untaken. A null author is allowed and
    // gives no menu.
    if (!author || (button != Qt::LeftButton && button != Qt::RightButton))
        return false;
    auto* menu = new QMenu(log);
    // popup() returns at once and the menu outlives this call, so it deletes itself on closing.
    // The other menus here do the same.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    SkMenu::addUserMenuActions(menu, log->world(), author->author, log);
    menu->popup(globalPos);
    return true;
}

void SkMsgLogImpl::showMsgCtxMenu_Normal(SkMsgLog* log, const Msg* m, const QPoint& globalPos)
{
    Priv* d = dOf(log);
    const SkCacheRef cache = Sk::getWorldCache(d->world);
    if (!cache)
        return;
    // Selects the message the menu acts on. This comes after the cache check, so a missing cache
    // leaves the selection alone.
    log->setSelection(keyToExtKey(m->key));
    const SkTs ts{quint64(m->key)};
    quint8 flags = 0;
    Sk::CacheLoad::Msg req;
    // msgLoad reports through the pointers in req. flags starts at 0, which is what the menu gets
    // if the load writes nothing.
    req.flags = &flags;
    cache->msgLoad(d->chan, ts, req);
    auto* menu = new QMenu(log);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    Sk::addNormalMsgQActions(menu, log, d->world, d->chan, m->author, ts, m->threadTs, m->text, flags);
    menu->popup(globalPos);
}

void SkMsgLogImpl::showMsgCtxMenu_Pending(SkMsgLog* log, const Msg* m, const QPoint& globalPos)
{
    Priv* d = dOf(log);
    log->setSelection(keyToExtKey(m->key));
    const SkWorld world = d->world;
    const Sk::PendMsgId id = pendIdOfKey(m->key);
    Sk::HistPendingMsg rec;
    const bool found = Sk::hack_getHistPendingMsg(world, id, &rec);
    // Resend and Cancel need a record that still exists and is marked Failed, plus a net state of
    // 2. This is decided once, when the menu opens, and isn't updated while it stays open.
    const bool retry = found && (rec.flags & Sk::HistPendingMsg::Failed) && d->worldObs.netState() == 2;
    auto* menu = new QMenu(log);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* resend = menu->addAction(MoxGuiIcons::qiconOfShape(Orvo::Type(44)), trC("Resend"));
    resend->setEnabled(retry);
    // The lambdas hold world and id by value, never m, because the entry may be gone by the time
    // an action is chosen.
    QObject::connect(resend, &QAction::triggered, menu, [world, id] { Sk::Do::resendPendingMessage(world, id); });
    QAction* cancel = menu->addAction(MoxGuiIcons::qiconOfShape(Orvo::Type(226)), trC("Cancel"));
    cancel->setEnabled(retry);
    QObject::connect(cancel, &QAction::triggered, menu, [world, id] { Sk::Do::cancelPendingMessage(world, id); });
    menu->addSeparator();
    QAction* copy = menu->addAction(MoxGuiIcons::qiconOfShape(Orvo::Type(32)), trC("Copy Message to Clipboard"));
    QObject::connect(copy, &QAction::triggered, menu, [world, id] {
        // The record is looked up again on the click, so the text copied is the current one. If
        // the record has gone by then, the clipboard is left as it was.
        Sk::HistPendingMsg now;
        if (Sk::hack_getHistPendingMsg(world, id, &now))
            QGuiApplication::clipboard()->setText(now.text);
    });
    menu->popup(globalPos);
}

void SkMsgLogImpl::showMsgCtxMenu(SkMsgLog* log, const Msg* m, const QPoint& globalPos)
{
    if (isPendingKey(m->key))
        showMsgCtxMenu_Pending(log, m, globalPos);
    else
        showMsgCtxMenu_Normal(log, m, globalPos);
}

void SkMsgLogImpl::openThread(SkMsgLog* log, SkTs thread, bool newTab)
{
    // The entry may be dropped by what opening does; copy what is needed.
    const QPointer<SkMsgLog> guard = log;
    MoxGo::openNavLoc(MoxNavLoc::slackThread(log->world(), log->chan(), thread),
        newTab ? MoxGo::OpenMode::NewBackgroundTab : MoxGo::OpenMode::CurrentTab, guard.data());
}

void SkMsgLogImpl::attachAxnClicked(SkMsgLog* log, SkId author, SkTs ts, bool ephemeral, const Sk::AttachInfo& attach,
    const Sk::AttachAxn& axn)
{
    Priv* d = dOf(log);
    if (!d->world || d->chan.isNull())
        return;
    // A select has no value to send yet, so a picker is opened and given the full context of the
    // action. Other types send their payload at once.
    if (axn.type() == Sk::AttachAxn::Select) {
        openSelPicker(log)->setSourceAsAttachAxn(d->world, d->chan, author, ts, ephemeral, attach, axn);
        return;
    }
    const QByteArray payload = Sk::makeSendAttachAxnButtonJsonPayload(d->chan, ts, ephemeral, attach, axn);
    // An empty payload means there is nothing to send.
    if (!payload.isEmpty())
        Sk::Do::sendAttachAction(d->world, author, payload);
}

// Finds the clicked element by its path, then acts by type: a button sends at once, while the
// others open a menu or picker that receives the ids, block and element. m is used only to place
// the overflow menu and may be null.
void SkMsgLogImpl::bupWagClicked(SkMsgLog* log, const Msg* m, SkId author, SkTs ts, bool ephemeral,
    const QVector<Sk::TopBup>& blocks, const Sk::BupWagPath& path)
{
    Priv* d = dOf(log);
    if (!d->world || d->chan.isNull())
        return;
    Sk::TopBup block;
    Sk::BupWag element;
    // Fills block and element; a path that no longer matches the blocks ends the click with no
    // effect.
    if (!Sk::findBupWagPathInList(blocks, path, &block, &element))
        return;
    switch (element.wagType()) {
    case Sk::BupWag::Button: {
        const QByteArray actions = Sk::makeSendBupWagButtonJson(block, element.toButton());
        if (!actions.isEmpty())
            Sk::Do::sendBupWag(d->world, author, actions, Sk::makeSendBupWagMsgContainerJson(d->chan, ts, ephemeral));
        break;
    }
    case Sk::BupWag::Overflow: {
        auto* menu = new Sk::BupWagOverflowMenu(log);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->setParams(d->world, d->chan, author, ts, ephemeral, block, element.toOverflow());
        QRect r = m ? m->view.rectOfBupWag(path) : QRect();
        QPoint at = QCursor::pos();
        if (m && !r.isEmpty()) {
            // Adds up three nested origins: the entry in the viewport, the view in the entry, and
            // the element in the view. With (0, 200), (50, 20) and (10, 30) the menu opens at
            // viewport (60, 250). Without a message or an element rect, the pointer position is
            // used.
            const QPoint local = m->rect.topLeft() + makeMsgSubRects(m)[1].topLeft() + r.topLeft();
            if (local != QPoint(0, 0))
                at = d->viewport->mapToGlobal(local);
        }
        menu->popup(at);
        break;
    }
    case Sk::BupWag::DatePicker: {
        auto* picker = new Sk::DatePickerWidget(log);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        picker->setParams(d->world, d->chan, author, ts, ephemeral, block, element.toDatePicker());
        picker->setWindowTitle(QStringLiteral("Select Date"));
        d->openPicker = picker;
        WindowUtils::openWidgetAsSubWindow(picker);
        break;
    }
    case Sk::BupWag::Selector:
        openSelPicker(log)->setSourceAsBupWag(d->world, d->chan, author, ts, ephemeral, block, element.toSelector());
        break;
    default:
        break;
    }
}

// Message entries.

MsgEmojiRxnTip::MsgEmojiRxnTip()
{
    // The callback receives only the string object, so text carries a pointer back to its tip.
    // Each callback runs show() again, which passes the current output to the tooltip window.
    text.tip = this;
    text.setCallback([](Sk::PlainString* s) { static_cast<Text*>(s)->tip->show(); });
}

MsgEmojiRxnTip::~MsgEmojiRxnTip()
{
    // The tip takes its window down with it, so resetting Msg::tip is enough to hide the tooltip.
    // Deleting null is harmless if no window was made.
    delete window.data();
}

// Needs msg and anchor to be set. The anchor is relative to the entry, so the screen position is
// worked out from the entry's current rect on each call.
void MsgEmojiRxnTip::show()
{
    SkMsgLog* log = msg->owner;
    const QPoint at = log->viewport()->mapToGlobal(msg->rect.topLeft() + anchor);
    Mox::takeAndSetTextTooltipWindow(&window, log, text.output(), at);
}

Msg::~Msg() = default;

// The one path by which this class changes the view's highlight. setHighlight returns the changed
// area in view coordinates, which is shifted by the view's and the entry's origins before
// repainting. Nothing is repainted if the area is null or the layout is dirty.
void Msg::applyHighlight(const Highlight& h)
{
    const QRect changed = view.setHighlight(h);
    if (!changed.isNull() && !view.isLayoutDirty())
        owner->repaintRect(changed.translated(rect.topLeft() + makeMsgSubRects(this)[1].topLeft()));
}

void Msg::clearMsgHighlight()
{
    applyHighlight(Highlight());
}

void Msg::clearTip()
{
    tip.reset();
}

QString Msg::tipText()
{
    return tip && tip->window ? tip->text.output() : QString();
}

// Returns a pointer into the view's own list, or null. Use it before the view's reactions change.
const Sk::EmojiRxn* Msg::findRxnInMsgViewByRawName(const QString& name) const
{
    for (const Sk::EmojiRxn& r : view.emojiRxns()) {
        if (r.name == name)
            return &r;
    }
    return nullptr;
}

void Msg::setTipToEmojiRxn(const QPoint& point, const Sk::EmojiRxn& rxn)
{
    if (rxn.name.isEmpty()) {
        clearTip();
        return;
    }
    // Moving within one reaction keeps the existing tip instead of rebuilding it. Because only the
    // name is compared, new users don't show up this way; bumpTip clears the tip first for that
    // reason.
    if (tip && tip->rxn.name == rxn.name)
        return;
    tip.reset(new MsgEmojiRxnTip);
    // msg and anchor are set before text gets its parameters, since the text callback leads to
    // show(), which uses both.
    tip->msg = this;
    tip->rxn = rxn;
    tip->anchor = point;
    QString markup = rxn.name + QLatin1Char('\n');
    const int shown = qMin(MaxTipUsers, rxn.users.size());
    for (int i = 0; i < shown; ++i)
        markup += QStringLiteral("\n<@%1>").arg(rxn.users[i].toString());
    // The user list can be shorter than the count, so the larger number is the total. With 12
    // users and a count of 30, 12 are listed and "18 more" follows; with 25 users and a count of
    // 25, 20 are listed and 5 remain.
    const int total = qMax(rxn.users.size(), rxn.count);
    if (total > shown)
        markup += QLatin1Char('\n')
            + QCoreApplication::translate("Slack_Chatting", "…and %n more not shown", nullptr, total - shown);
    Sk::PlainStringParams p;
    p.world = dOf(owner)->world;
    p.text = markup;
    tip->text.setParams(p);
    tip->show();
}

// Rebuilds a visible tip from the view's present data. If the reaction has gone, the tip just
// stays closed.
void Msg::bumpTip()
{
    if (!tip || !tip->window || !tip->window->isVisible())
        return;
    // The name is copied because clearTip destroys the tip that holds it.
    const QString name = tip->rxn.name;
    clearTip();
    // The reaction's rect is only meaningful after layout, so a dirty view is laid out before
    // asking for it.
    if (view.isLayoutDirty())
        view.runLayout();
    const Sk::EmojiRxn* r = findRxnInMsgViewByRawName(name);
    const QRect rr = view.rectOfEmojiRxn(name);
    if (r && !rr.isNull()) {
        const QPoint top = makeMsgSubRects(this)[1].topLeft() + QPoint(rr.center().x(), rr.top());
        setTipToEmojiRxn(top, *r);
    }
}

// Updates highlight, cursor and tip for a pointer inside the entry. While a target is pressed the
// highlight stays on it, and only its Hovered flag follows the pointer: press A and drag to B, and
// A loses Hovered while B gets nothing; go back to A and Hovered returns.
void Msg::miniMouseUpdateEvent(const MiniEvent::MouseUpdateEvent& e)
{
    const std::array<QRect, 4> r = makeMsgSubRects(this);
    Highlight h = view.highlight();
    if (!r[1].contains(e.pos)) {
        clearTip();
        // Off the view, a pressed target is kept without Hovered so that coming back can restore
        // it. An unpressed highlight is dropped.
        if (h.flags & Highlight::Pressed)
            h.flags &= ~Highlight::Hovered;
        else
            h = Highlight();
        applyHighlight(h);
        if (inThreadLine(this, r, e.pos)) {
            setCurrentCursorShape(owner, Qt::PointingHandCursor);
            return;
        }
        clearCurrentCursor(owner);
        return;
    }
    const Result hit = view.hitTest(e.pos - r[1].topLeft());
    if (h.flags & Highlight::Pressed) {
        if (h.sameTarget(Highlight::ofHit(hit, 0)))
            h.flags |= Highlight::Hovered;
        else
            h.flags &= ~Highlight::Hovered;
    } else {
        h = Highlight::ofHit(hit, Highlight::Hovered);
    }
    if (hit.kind == Result::LinkUrl)
        setCurrentCursorShape(owner, Qt::PointingHandCursor);
    else
        clearCurrentCursor(owner);
    applyHighlight(h);
    // Read back after applyHighlight, so the tip follows the highlight in force, not the raw hit.
    // During a drag that is still the pressed target.
    const Highlight& now = view.highlight();
    const Sk::EmojiRxn* rxn = now.kind == Highlight::EmojiRxnKind ? findRxnInMsgViewByRawName(now.rxnName) : nullptr;
    if (rxn) {
        const QRect rr = view.rectOfEmojiRxn(rxn->name);
        setTipToEmojiRxn(r[1].topLeft() + QPoint(rr.center().x(), rr.top()), *rxn);
    } else {
        clearTip();
    }
}

void Msg::miniMouseLeaveEvent(const MiniEvent::MouseLeaveEvent&)
{
    clearCurrentCursor(owner);
    clearTip();
    // A pressed highlight survives leaving, because miniMouseReleaseEvent compares it with the
    // release target or clears it.
    if (!(view.highlight().flags & Highlight::Pressed))
        clearMsgHighlight();
}

// Tries links, then other targets in the view, then the thread line, then the entry as a whole.
// Returning true makes the dispatcher remember this entry and send it the release, which a pressed
// highlight needs in order to be completed or cleared.
bool Msg::miniMousePressEvent(const MiniEvent::MouseButtonEvent& e)
{
    const std::array<QRect, 4> r = makeMsgSubRects(this);
    SkMsgLog* log = owner;
    if (r[1].contains(e.pos)) {
        const Result hit = view.hitTest(e.pos - r[1].topLeft());
        if (hit.kind == Result::LinkUrl)
            return Sk::mousePressInWidgetOnUrl(log->world(), log, hit.url, e.globalPos, e.button);
        // Only a right press on an image is handled as a URL; other buttons go on to the checks
        // below.
        if (hit.kind == Result::ImageUrl && e.button == Qt::RightButton)
            return Sk::mousePressInWidgetOnUrl(log->world(), log, hit.url, e.globalPos, e.button);
        const Highlight h = Highlight::ofHit(hit, Highlight::Hovered | Highlight::Pressed);
        if (h.kind != Highlight::None && e.button == Qt::LeftButton) {
            applyHighlight(h);
            return true;
        }
    }
    if (inThreadLine(this, r, e.pos)) {
        // Copied to a local because opening the thread may drop this entry; no member is touched
        // after that.
        const SkTs thread = threadTs;
        const bool ctrl = e.modifiers & Qt::ControlModifier;
        if (e.button == Qt::MiddleButton || (e.button == Qt::LeftButton && ctrl)) {
            openThread(log, thread, true);
        } else if (e.button == Qt::LeftButton) {
            openThread(log, thread, false);
        } else if (e.button == Qt::RightButton) {
            auto* menu = new QMenu(log);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            QAction* a = menu->addAction(MoxGuiIcons::qiconOfShape(Orvo::Type(75)), trC("Open Thread in New Tab"));
            const QPointer<SkMsgLog> guard = log;
            QObject::connect(a, &QAction::triggered, menu, [guard, thread] {
                // The action runs later, when the log may be gone, so it goes through the guarded
                // pointer.
                if (guard)
                    openThread(guard, thread, true);
            });
            menu->popup(e.globalPos);
        }
        return true;
    }
    if (e.button == Qt::RightButton) {
        showMsgCtxMenu(log, this, e.globalPos);
        // The menu is shown, yet the press counts as not taken, so no release follows for this
        // entry.
        return false;
    }
    if (e.button == Qt::LeftButton && e.modifiers == Qt::NoModifier) {
        const Sk::MsgLogKey k = keyToExtKey(key);
        // A plain click toggles: clicking the selected message clears the selection, and clicking
        // another one moves it there.
        log->setSelection(log->selection() == k ? Sk::MsgLogKey() : k);
        return true;
    }
    return false;
}

// Completes a click only if the release lands on the target that was pressed. Pressing button A
// and releasing on B gives same == false, so B is merely hovered and nothing is sent.
void Msg::miniMouseReleaseEvent(const MiniEvent::MouseButtonEvent& e)
{
    const std::array<QRect, 4> r = makeMsgSubRects(this);
    // A cancelled press, or a release off the view, leaves nothing behind.
    if (e.button == Qt::NoButton || !r[1].contains(e.pos)) {
        clearMsgHighlight();
        return;
    }
    SkMsgLog* log = owner;
    Priv* d = dOf(log);
    // Taken by value before applyHighlight(target) below replaces the view's highlight; otherwise
    // the pressed target would be lost before the comparison.
    const Highlight pressed = view.highlight();
    const bool wasPressed = pressed.flags & Highlight::Pressed;
    const Result hit = view.hitTest(e.pos - r[1].topLeft());
    const Highlight target = Highlight::ofHit(hit, Highlight::Hovered);
    const bool same = wasPressed && pressed.sameTarget(target);
    // Actions need a positive key, as it is also what ts is built from.
    const bool stored = key > 0;
    const SkTs ts{quint64(key)};
    const bool ephemeral = flags & Ephemeral;
    // Copies: what the handlers do may reload this entry.
    applyHighlight(target);
    switch (hit.kind) {
    case Result::AttachAxnKind:
        if (same && stored)
            attachAxnClicked(log, author, ts, ephemeral, hit.attach, hit.axn);
        break;
    case Result::BupWagKind:
        if (same && stored)
            bupWagClicked(log, this, author, ts, ephemeral, view.bups(), hit.path);
        break;
    case Result::EmojiRxnKind:
        if (same && e.button == Qt::LeftButton && !hit.rxn.name.isEmpty() && d->world && !d->chan.isNull() && stored) {
            // A click toggles the user's own reaction: if the current user is already among its
            // users, add is false and the reaction is removed.
            const bool add = !hit.rxn.users.contains(d->worldObs.user());
            Sk::Do::addRemEmojiRxn(d->world, d->chan, ts, hit.rxn.name, add);
        }
        break;
    default:
        break;
    }
}

// Group lines and floating avatars.

void GroupLine::miniMouseUpdateEvent(const MiniEvent::MouseUpdateEvent& e)
{
    // Only rect 0 of the line reacts to the pointer; miniMousePressEvent tests the same rect, so
    // the hand cursor matches the clickable area.
    if (makeGroupLineRects(this)[0].contains(e.pos))
        setCurrentCursorShape(owner, Qt::PointingHandCursor);
    else
        clearCurrentCursor(owner);
}

void GroupLine::miniMouseLeaveEvent(const MiniEvent::MouseLeaveEvent&)
{
    clearCurrentCursor(owner);
}

bool GroupLine::miniMousePressEvent(const MiniEvent::MouseButtonEvent& e)
{
    if (!makeGroupLineRects(this)[0].contains(e.pos))
        return false;
    return showUserAuthorDataCtxMenu(owner, authorData.data(), e.globalPos, e.button);
}

void FloatingAvatar::miniMouseUpdateEvent(const MiniEvent::MouseUpdateEvent&)
{
    // No hand cursor without author data, since a press would then open no menu. The whole avatar
    // is active, so no rect is tested.
    if (authorData)
        setCurrentCursorShape(owner, Qt::PointingHandCursor);
}

void FloatingAvatar::miniMouseLeaveEvent(const MiniEvent::MouseLeaveEvent&)
{
    clearCurrentCursor(owner);
}

bool FloatingAvatar::miniMousePressEvent(const MiniEvent::MouseButtonEvent& e)
{
    return showUserAuthorDataCtxMenu(owner, authorData.data(), e.globalPos, e.button);
}

/*
 * Fills a picker with rows, paints them and acts on the one that is picked. Filter text goes to
 * the current source: an option source either narrows its list locally or waits one pass of the
 * event loop and queries a server, one query at a time. The tree keeps a single identity proxy
 * while sources are swapped beneath it, so an index from the view has to be mapped before a source
 * sees it. Rows carry their kind and ids in data roles, which the filter, the delegate and the
 * getters read. Depending on the source's perform mode, a picked row is sent by the source or left
 * for the owner to read after accepted().
 */
#include "slack/ui/SkSelPick.h"

#include "slack/model/SkCache.h"
#include "slack/model/SkDo.h"
#include "slack/ui/SkSelPick_p.h"
#include "toolkit/ModelViewUtil.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimerEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>

#include <set>

namespace {

// Looks the text up at run time in one fixed context, so free functions and item classes that are
// no QObject can translate too. A text without a translation comes back unchanged.
QString trB(const char* text)
{
    return QCoreApplication::translate("Slack_Bot_Popups", text);
}

QVariant idVariant(SkId id)
{
    return QVariant::fromValue(id);
}

} // namespace

namespace SkSel {

// ---- Rows ----

MsgItem::MsgItem(const QString& text) : QStandardItem(text)
{
    // Without flags the row can't be selected, and isValidChoice() turns its kind down as well, so
    // a message can't end up as an answer.
    setData(MsgKind, KindRole);
    setFlags(Qt::NoItemFlags);
}

GroupItem::GroupItem(const QString& label) : QStandardItem(label)
{
    // The heading itself can't be selected; its options can, since each item answers for its own
    // flags.
    setData(GroupKind, KindRole);
    setFlags(Qt::NoItemFlags);
}

// The row keeps two texts. OptTextRole holds the text as received, which goes back in an answer;
// DisplayRole holds the converted one, which is what the user sees and what the filter matches.
OptItem::OptItem(SkWorld world, const Sk::SelOption& option)
{
    setData(OptKind, KindRole);
    setData(option.text, OptTextRole);
    setData(option.value, OptValueRole);
    // ItemIsEditable is left out, as a double click would otherwise open an editor in the row.
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
    // The callback reaches the row through this pointer, so it is set before the callback is.
    m_plain.item = this;
    m_plain.setCallback(optItemPlainStringCb);
    m_plain.setParams(Sk::PlainStringParams{world, option.text, Sk::PlainStringParams::UnicodeEmoji});
    setData(m_plain.output(), Qt::DisplayRole);
}

// Copies a later output of the converted text into the row. The string is the Plain member of an
// OptItem, which makes the cast valid, and setData() has the model tell its views.
void OptItem::optItemPlainStringCb(Sk::PlainString* s)
{
    auto* plain = static_cast<Plain*>(s);
    plain->item->setData(plain->output(), Qt::DisplayRole);
}

// Holds just the id and no display text: ItemDel looks the name up while painting, so a rename
// needs no change in the model.
ChanItem::ChanItem(SkId chan) : m_id(chan)
{
    setData(ChanKind, KindRole);
    setData(idVariant(chan), ChanIdRole);
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
}

UserItem::UserItem(SkId user) : m_id(user)
{
    setData(UserKind, KindRole);
    setData(idVariant(user), UserIdRole);
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
}

// ---- Parameters ----

bool AxnSrcParams::complete() const
{
    // ephemeral isn't tested because false is a proper value for it. The option source asks this
    // before it fetches and before it sends, so one missing part stops both.
    return world && !chan.isNull() && !serviceId.isNull() && attach && action && !messageTs.isNull();
}

bool BupWagSrcParams::complete() const
{
    return world && !chan.isNull() && !serviceId.isNull() && block && element && !messageTs.isNull();
}

bool DglSrcParams::complete() const
{
    // A dialog's query is addressed by the dialog id and the element's name, so no channel,
    // service or message is required.
    return world && !dialogId.isEmpty() && element;
}

// ---- Sources ----

PickSrc::PickSrc(PickSrcType t, PickSrcPerformMode mode, QObject* parent) : QObject(parent), type(t), performMode(mode)
{
}

PickSrc::~PickSrc()
{
    batchTimer.stop();
}

// Does nothing by default. treeItemActivated() calls it only in SourcePerforms mode; otherwise the
// owner reads the choice from the widget.
void PickSrc::performChoice(const QModelIndex&)
{
}

// Runs once per batch with the timer already stopped, so an override may start the next batch from
// here.
void PickSrc::batchTimeout()
{
}

void PickSrc::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != batchTimer.timerId()) {
        QObject::timerEvent(e);
        return;
    }
    // A QBasicTimer repeats until stopped. Stopping it before the call, not after, keeps a batch
    // that batchTimeout() itself starts.
    batchTimer.stop();
    batchTimeout();
}

// The request is built at the timeout and not here, so it carries the filter text as it stands by
// then.
void PickSrc::startBatch()
{
    // 0 ms: every change in one pass of the event loop makes one request.
    if (!batchTimer.isActive())
        batchTimer.start(0, this);
}

// ---- Option models ----

void OptsModel::setOptGroups(SkWorld world, const QVector<Sk::SelOptionGroup>& groups)
{
    // clear() resets the model. The widget hears of it as modelReset and refreshes its buttons,
    // because the selection is gone with the old rows.
    clear();
    // A single group without a label is a flat list, so its options become top-level rows. With
    // two or more groups, one with an empty label still gets a heading row.
    if (groups.size() == 1 && groups.first().label.isEmpty()) {
        for (const Sk::SelOption& o : groups.first().options)
            appendRow(new OptItem(world, o));
        return;
    }
    // Each group is filled before it is attached, so the model announces it once, complete with
    // its options.
    for (const Sk::SelOptionGroup& g : groups) {
        auto* group = new GroupItem(g.label);
        for (const Sk::SelOption& o : g.options)
            group->appendRow(new OptItem(world, o));
        appendRow(group);
    }
}

// Replaces the rows with one message. The reason is translated by itself and then put into the
// frame: untranslated, Offline gives "Error: Offline". A code without a case here reads "Unknown",
// so a new code needs its own.
void OptsModel::setError(Sk::OptionsQueryError code)
{
    const char* reason = "Unknown";
    switch (code) {
    case Sk::OptionsQueryError::Offline:
        reason = "Offline";
        break;
    case Sk::OptionsQueryError::ServerFailure:
        reason = "The Slack server reported an error";
        break;
    case Sk::OptionsQueryError::InvalidResponse:
        reason = "The bot/app sent invalid data";
        break;
    case Sk::OptionsQueryError::TimedOut:
        reason = "The Slack server, bot or app took too long";
        break;
    default:
        break;
    }
    setSingleMsg(trB("Error: %1").arg(trB(reason)));
}

void OptsModel::setSingleMsg(const QString& text)
{
    clear();
    appendRow(new MsgItem(text));
}

OptsFilterProxy::OptsFilterProxy(QObject* parent) : QSortFilterProxyModel(parent)
{
    setFilterCaseSensitivity(Qt::CaseInsensitive);
}

// Messages and headings pass whatever is typed, so an error stays readable, and a heading remains
// even when none of its options match.
bool OptsFilterProxy::filterAcceptsRow(int row, const QModelIndex& parent) const
{
    const QModelIndex i = sourceModel()->index(row, 0, parent);
    switch (i.data(KindRole).toInt()) {
    case MsgKind:
    case GroupKind:
        return true;
    case OptKind:
        // setFilterFixedString() stores the text as it is, so pattern() returns what was typed and
        // "a.b" matches a real dot only. An empty filter is contained in any text and lets every
        // option through.
        return i.data(Qt::DisplayRole).toString().contains(filterRegExp().pattern(), Qt::CaseInsensitive);
    default:
        return false;
    }
}

// ---- Option sources ----

OptsSrcBase::OptsSrcBase(PickSrcType t, PickSrcPerformMode mode, QObject* parent)
    : PickSrc(t, mode, parent), opts(this), proxy(this)
{
    proxy.setSourceModel(&opts);
}

// Judges by the kind role alone, so it works for an index of the option model and of the filter
// proxy alike.
bool OptsSrcBase::isValidChoice(const QModelIndex& index)
{
    return index.isValid() && index.data(KindRole).toInt() == OptKind;
}

// With an external source the server does the matching, so the proxy's filter is left alone;
// applying the text here again could hide answers that matched on something else.
void OptsSrcBase::queryStringChanged()
{
    if (flags & External)
        startBatch();
    else
        proxy.setFilterFixedString(queryString);
}

// Keeps one query running at a time. If "a" is on its way when the text becomes "ab", the timeout
// only sets QueryAgain; the answer for "a" then starts a new batch, which asks for "ab".
void OptsSrcBase::batchTimeout()
{
    if (queryRunning()) {
        flags |= QueryAgain;
        return;
    }
    // Nothing could be asked, so old rows must not stay as if they answered the current text.
    if (!startFetch())
        opts.clear();
}

// Starts over for new parameters. The plain assignment to flags also drops a QueryAgain left from
// the former ones, and the cancelled query and batch can't bring old data into the new list.
void OptsSrcBase::resetForParams(quint8 dataSource, SkWorld world, const QVector<Sk::SelOptionGroup>& groups)
{
    flags = dataSource == 1 ? External : 0;
    cancelQuery();
    batchTimer.stop();
    if (flags & External) {
        flags |= ShowFetching;
        // A static list may have left its filter behind, which would hide rows of the server's
        // answer.
        proxy.setFilterFixedString(QString());
        // Asks even when nothing was typed, so the picker opens with a first list.
        startBatch();
    } else {
        opts.setOptGroups(world, groups);
        proxy.setFilterFixedString(queryString);
    }
}

void OptsSrcBase::gotResults(SkWorld world, const QVector<Sk::SelOptionGroup>& groups, bool expand)
{
    // The new batch runs on a later pass of the event loop, so the answer at hand is still shown
    // until the next one arrives.
    if (flags & QueryAgain) {
        flags &= ~QueryAgain;
        startBatch();
    }
    opts.setOptGroups(world, groups);
    // The reset has collapsed the tree, so groups that should stand open must be expanded again.
    if (expand)
        emit wantsTreeViewExpand();
}

void OptsSrcBase::gotError(Sk::OptionsQueryError code)
{
    // An error doesn't cancel a waiting request: the message shows for the moment, and the newer
    // text is still asked for.
    if (flags & QueryAgain) {
        flags &= ~QueryAgain;
        startBatch();
    }
    opts.setError(code);
}

namespace {
// Shown only before the first fetch; later fetches keep the rows until their answer.
void showFetchingOnce(OptsSrcBase* src)
{
    // resetForParams() is what sets the flag, so the text appears once for each new set of
    // parameters.
    if (src->flags & OptsSrcBase::ShowFetching) {
        src->flags &= ~OptsSrcBase::ShowFetching;
        src->opts.setSingleMsg(trB("Fetching from server…"));
    }
}
} // namespace

void AxnOptsSrc::setParams(const AxnSrcParams& p)
{
    params = p;
    // A null action counts as a static list without options, which leaves the list empty and asks
    // no server.
    resetForParams(p.action ? p.action.dataSource() : 0, p.world,
        p.action ? p.action.options() : QVector<Sk::SelOptionGroup>());
}

bool AxnOptsSrc::startFetch()
{
    if (!params.complete())
        return false;
    const QByteArray payload = Sk::makeGetAttachOptionsJsonPayload(params.chan, params.messageTs, params.attach,
        params.action, queryString);
    if (payload.isEmpty())
        return false;
    // Comes after the checks, since a return of false makes batchTimeout() clear the list.
    showFetchingOnce(this);
    m_query.start(params.world, params.serviceId, payload);
    return true;
}

// Sends the option's value, not its text. An incomplete source, a row that is no option or an
// empty payload sends nothing.
void AxnOptsSrc::performChoice(const QModelIndex& index)
{
    if (!params.complete() || !isValidChoice(index))
        return;
    const QByteArray payload = Sk::makeSendAttachAxnSelValJsonPayload(params.chan, params.messageTs, params.ephemeral,
        params.attach, params.action, index.data(OptValueRole).toString());
    if (!payload.isEmpty())
        Sk::Do::sendAttachAction(params.world, params.serviceId, payload);
}

void DglOptsSrc::setParams(const DglSrcParams& p)
{
    params = p;
    resetForParams(p.element ? p.element.dataSrc() : 0, p.world,
        p.element ? p.element.options() : QVector<Sk::SelOptionGroup>());
}

bool DglOptsSrc::startFetch()
{
    if (!params.complete())
        return false;
    showFetchingOnce(this);
    m_query.start(params.world, params.dialogId, params.element.name(), queryString);
    return true;
}

void BupWagOptsSrc::setParams(const BupWagSrcParams& p)
{
    params = p;
    // The selector's type doubles as the data-source code, so 1 means external here as it does in
    // makeSource().
    resetForParams(p.element.selType(), p.world, p.element.options());
}

bool BupWagOptsSrc::startFetch()
{
    if (!params.complete())
        return false;
    showFetchingOnce(this);
    m_query.start(params.world, params.chan, params.serviceId, params.messageTs, params.ephemeral, params.block,
        params.element, queryString);
    return true;
}

namespace {
// Joins the two parts of a request: the choice, which the caller has already made into JSON, and
// the message it was made in.
void sendBupWagChoice(const BupWagSrcParams& p, const QByteArray& actions)
{
    Sk::Do::sendBupWag(p.world, p.serviceId, actions,
        Sk::makeSendBupWagMsgContainerJson(p.chan, p.messageTs, p.ephemeral));
}
} // namespace

void BupWagOptsSrc::performChoice(const QModelIndex& index)
{
    if (!params.complete() || !isValidChoice(index))
        return;
    // Rebuilt from the texts as received; the display text has been converted and might not match
    // the app's own option.
    const Sk::SelOption option{index.data(OptTextRole).toString(), index.data(OptValueRole).toString()};
    sendBupWagChoice(params, Sk::makeSendBupWagSelectorOptionJson(params.block, params.element, option));
}

// ---- Channel and user models ----

template <class Item>
void IdListModel::setIds(Sk::Slice<SkId> ids)
{
    // Updates the rows by difference instead of a reset, so a row whose id stays keeps its item
    // and its selection. With rows A, B and ids B, C: B is kept, C appended and A removed, which
    // leaves B, C. Kept rows don't move, so ids B, A over rows A, B change nothing.
    std::map<SkId, QStandardItem*> kept;
    for (SkId id : ids) {
        // An id given twice gets one row.
        if (kept.count(id))
            continue;
        const auto it = m_items.find(id);
        if (it != m_items.end()) {
            kept.emplace(id, it->second);
            continue;
        }
        auto* item = new Item(id);
        appendRow(item);
        kept.emplace(id, item);
    }
    // Goes from the end, so removing a row doesn't shift the ones still to be visited.
    for (int row = rowCount() - 1; row >= 0; --row) {
        const QStandardItem* it = item(row);
        // Whatever isn't a channel is cast to a user, so a third kind of row needs a branch here.
        const SkId id = it->type() == ChanKind ? static_cast<const ChanItem*>(it)->id()
                                               : static_cast<const UserItem*>(it)->id();
        const auto k = kept.find(id);
        if (k == kept.end() || k->second != it)
            removeRow(row);
    }
    // removeRow() has deleted the dropped items, so the old map, which still points to them, must
    // be replaced before the next call.
    m_items = std::move(kept);
}

ChansModel::ChansModel(QObject* parent) : IdListModel(parent)
{
    m_query.model = this;
    m_query.setCallback(results);
}

void ChansModel::setChans(Sk::Slice<SkId> ids)
{
    // The late answer of an earlier search would otherwise replace the list set here.
    m_query.cancel();
    setIds<ChanItem>(ids);
}

void ChansModel::results(Sk::ChanNameQuery* q, Sk::Slice<const Sk::Cue::ChanNameResult> found)
{
    // The ids are copied first, so nothing of `found` is read once setChans() has cancelled the
    // query.
    QVector<SkId> ids;
    for (const Sk::Cue::ChanNameResult& r : found)
        ids.append(r.chan);
    static_cast<Query*>(q)->model->setChans(Sk::Slice<SkId>::of(ids));
}

void ChansModel::startSearch(SkWorld world, const QString& text)
{
    m_query.startSearch(world, text, 20, 0);
}

void ChansModel::setRecent(SkWorld world)
{
    // Without a cache for the world the rows stay as they are, and a running search goes on.
    if (const SkCacheRef cache = Sk::getWorldCache(world)) {
        const QVector<SkId> ids = cache->recentChans();
        setChans(Sk::Slice<SkId>::of(ids));
    }
}

UsersModel::UsersModel(QObject* parent) : IdListModel(parent)
{
    m_query.model = this;
    m_query.setCallback(results);
}

void UsersModel::setUsers(Sk::Slice<SkId> ids)
{
    m_query.cancel();
    setIds<UserItem>(ids);
}

void UsersModel::results(Sk::UserNameQuery* q, Sk::Slice<const Sk::Cue::UserNameResult> found)
{
    static_cast<Query*>(q)->model->update(found);
}

void UsersModel::update(Sk::Slice<const Sk::Cue::UserNameResult> found)
{
    QVector<SkId> ids;
    for (const Sk::Cue::UserNameResult& r : found)
        ids.append(r.user);
    setUsers(Sk::Slice<SkId>::of(ids));
}

void UsersModel::startSearch(SkWorld world, const QString& text)
{
    // The only option bit a name search has: deleted users stay out.
    m_query.startSearch(world, text, 25, 1);
}

void UsersModel::setRecent(SkWorld world)
{
    if (const SkCacheRef cache = Sk::getWorldCache(world)) {
        const QVector<SkId> ids = cache->recentUsers();
        setUsers(Sk::Slice<SkId>::of(ids));
    }
}

// ---- Channel and user choices ----

namespace {
// Serves the channel and the user source of attachments alike: either id goes out as text, in the
// place where an option's value would go. A null id means there is nothing to send.
template <class Src>
void sendAttachIdChoice(Src* s, const QModelIndex& index)
{
    const SkId id = s->choiceId(index);
    if (id.isNull())
        return;
    const AxnSrcParams& p = s->params;
    const QByteArray payload = Sk::makeSendAttachAxnSelValJsonPayload(p.chan, p.messageTs, p.ephemeral, p.attach,
        p.action, id.toString());
    if (!payload.isEmpty())
        Sk::Do::sendAttachAction(p.world, p.serviceId, payload);
}
} // namespace

void AxnChansSrc::performChoice(const QModelIndex& index)
{
    sendAttachIdChoice(this, index);
}

void AxnUsersSrc::performChoice(const QModelIndex& index)
{
    sendAttachIdChoice(this, index);
}

void BupWagChansSrc::performChoice(const QModelIndex& index)
{
    const SkId id = choiceId(index);
    if (id.isNull())
        return;
    const BupWagSrcParams& p = params;
    // One source class serves channel and conversation selects, codes 3 and 4 in makeSource(), but
    // each has its own form of answer.
    sendBupWagChoice(p,
        p.element.selType() == Sk::BupWagSelector::Channels
            ? Sk::makeSendBupWagSelectorChanJson(p.block, p.element, id)
            : Sk::makeSendBupWagSelectorConversationJson(p.block, p.element, id));
}

void BupWagUsersSrc::performChoice(const QModelIndex& index)
{
    const SkId id = choiceId(index);
    if (!id.isNull())
        sendBupWagChoice(params, Sk::makeSendBupWagSelectorUserJson(params.block, params.element, id));
}

} // namespace SkSel

// ---- Delegate ----

namespace Sk {
namespace PickerWidgetImpl {

namespace {
const UserLineFeats::Flags PickerUserFeats = UserLineFeats::Name | UserLineFeats::Pres | UserLineFeats::Avatar
    | UserLineFeats::StatusEmoji | UserLineFeats::BotTag;

// The delegate has no later layout step for these lines, so a line is laid out again as soon as it
// reports. It doesn't know which row shows it, hence the repaint of the whole viewport.
const EasyUserLine::Callbacks userVisCbs{
    [](EasyUserLine* line) {
        line->runLayout();
        static_cast<UserVis*>(line)->del->updateViewport();
    },
    [](EasyUserLine* line, const QRect&) { static_cast<UserVis*>(line)->del->updateViewport(); },
};
} // namespace

ItemDel::ItemDel(QObject* parent) : QStyledItemDelegate(parent)
{
}

ItemDel::~ItemDel()
{
    m_pruneTimer.stop();
}

// Takes font, palette and direction from the tree as they are now; a later change of them needs
// another call. Cached lines get the new style, and paint() lays them out when they are next
// drawn.
void ItemDel::setView(QTreeView* tree)
{
    m_tree = tree;
    m_rowHeight = tree->fontMetrics().height();
    m_style = UserLineStyle::create(tree->layoutDirection(), tree->font(), tree->palette());
    // One height serves all rows: with a font height of 16 and an avatar line of 20, channel and
    // option rows are 20 high too.
    m_rowHeight = qMax(m_rowHeight, m_style.heightWithAvatar());
    for (auto& u : m_users)
        u.second->setStyle(m_style);
}

void ItemDel::setWorld(SkWorld world)
{
    if (m_world == world)
        return;
    m_world = world;
    // Cached lines and channels were set up with the former world, so they can't be used for the
    // new one.
    m_users.clear();
    m_chans.clear();
}

void ItemDel::updateViewport() const
{
    if (m_tree)
        m_tree->viewport()->update();
}

// Returns the cached line of a user or makes one during painting. Each lookup makes sure the prune
// timer runs, so don't keep the pointer beyond the current call: pruning or a change of world
// deletes the line.
UserVis* ItemDel::getUserVis(SkId user) const
{
    if (!m_pruneTimer.isActive())
        m_pruneTimer.start(10, const_cast<ItemDel*>(this));
    auto it = m_users.find(user);
    if (it != m_users.end())
        return it->second.get();
    auto vis = std::make_shared<UserVis>();
    vis->del = const_cast<ItemDel*>(this);
    vis->setCallbacks(&userVisCbs);
    vis->setStyle(m_style);
    vis->setParams(m_world, user, PickerUserFeats);
    vis->runLayout();
    return m_users.emplace(user, std::move(vis)).first->second.get();
}

// Works like getUserVis(), but needs no layout: the object just watches type and name, and the
// style draws the text.
ChanVis* ItemDel::getChanVis(SkId chan) const
{
    if (!m_pruneTimer.isActive())
        m_pruneTimer.start(10, const_cast<ItemDel*>(this));
    auto it = m_chans.find(chan);
    if (it != m_chans.end())
        return it->second.get();
    auto vis = std::make_shared<ChanVis>();
    vis->del = const_cast<ItemDel*>(this);
    vis->setCallback([](Obs::Chan* c, Obs::Chan::Props) { static_cast<ChanVis*>(c)->del->updateViewport(); });
    // The type too, so a channel shows with its '#'.
    vis->setParams(m_world, chan, Obs::Chan::Type | Obs::Chan::Name);
    return m_chans.emplace(chan, std::move(vis)).first->second.get();
}

void ItemDel::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    switch (index.data(SkSel::KindRole).toInt()) {
    case SkSel::UserKind: {
        // The base class draws background and selection; a user row has no display text, so the
        // line goes on top without overlap.
        QStyledItemDelegate::paint(p, option, index);
        UserVis* vis = getUserVis(index.data(SkSel::UserIdRole).value<SkId>());
        // A layout is run only for a new width or when the line is dirty, for example after
        // setView() gave it another style.
        if (vis->maxWidth() != option.rect.width()) {
            vis->setMaxWidth(option.rect.width());
            vis->runLayout();
        } else if (vis->isLayoutDirty()) {
            vis->runLayout();
        }
        p->save();
        p->setClipRect(option.rect, Qt::IntersectClip);
        vis->paint(p, option.state & QStyle::State_Selected ? UserLineState::Selected : UserLineState::Normal,
            option.rect.topLeft(), option.rect);
        p->restore();
        return;
    }
    case SkSel::ChanKind: {
        // The style draws the row from a copy of the option with the name filled in, so a channel
        // gets the same selection look and eliding as an ordinary row.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text = chanText(index.data(SkSel::ChanIdRole).value<SkId>());
        const QWidget* w = option.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
        return;
    }
    default:
        QStyledItemDelegate::paint(p, option, index);
    }
}

QString ItemDel::chanText(SkId chan) const
{
    const ChanVis* vis = getChanVis(chan);
    // Until a name is there, the row shows the placeholder; the watched channel then reports the
    // change, and the viewport is repainted.
    return vis->displayName().isEmpty() ? unknownUserName() : chanDisplayText(vis->type(), vis->displayName());
}

QSize ItemDel::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The tree has uniform row heights switched on, so the answer must not depend on the row. The
    // width hardly matters, as the view's last column stretches.
    return QSize(1, m_rowHeight);
}

void ItemDel::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != m_pruneTimer.timerId()) {
        QStyledItemDelegate::timerEvent(e);
        return;
    }
    // Makes the timer a single shot; the next lookup in the cache starts it again.
    m_pruneTimer.stop();
    pruneVis();
}

void ItemDel::pruneVis()
{
    if (!m_tree) {
        m_users.clear();
        return;
    }
    // Collects the ids the iterator meets in the tree and drops every cached object not among
    // them. A dropped one is built anew when its row is painted again.
    std::set<SkId> users, chans;
    ModelViewUtil::TreeViewItemIter it(m_tree);
    QRect rect;
    QModelIndex index;
    while (it.step(&rect, &index)) {
        const int kind = index.data(SkSel::KindRole).toInt();
        if (kind == SkSel::UserKind)
            users.insert(index.data(SkSel::UserIdRole).value<SkId>());
        else if (kind == SkSel::ChanKind)
            chans.insert(index.data(SkSel::ChanIdRole).value<SkId>());
    }
    for (auto i = m_users.begin(); i != m_users.end();)
        i = users.count(i->first) ? std::next(i) : m_users.erase(i);
    for (auto i = m_chans.begin(); i != m_chans.end();)
        i = chans.count(i->first) ? std::next(i) : m_chans.erase(i);
}

// ---- Widget steps ----

namespace {
Priv* dOf(const SelPickerWidget* w)
{
    return w->priv();
}

// The view's indexes belong to the identity proxy, while a source understands those of its own
// model.
QModelIndex toSourceIndex(const Priv* d, const QModelIndex& index)
{
    return d->proxy->mapToSource(index);
}
} // namespace

// Gives an index of the view's proxy, or an invalid one when nothing is selected. data() on an
// invalid index is an empty variant, so callers may read roles without a check.
QModelIndex firstSelected(const SelPickerWidget* w)
{
    const Priv* d = dOf(w);
    const QItemSelectionModel* sel = d->tree->selectionModel();
    if (!sel)
        return QModelIndex();
    const QModelIndexList rows = sel->selectedIndexes();
    return rows.isEmpty() ? QModelIndex() : rows.first();
}

void updateButtonEnabled(SelPickerWidget* w)
{
    Priv* d = dOf(w);
    // Layout 2, Cancel and Submit, is for a source that sends the choice itself. Layout 1, Cancel,
    // Clear and Confirm, is for a choice the owner reads, and also holds while there is no source.
    const quint8 wanted = d->source && d->source->performMode == SkSel::SourcePerforms ? 2 : 1;
    if (wanted != d->buttonLayout) {
        d->buttonLayout = wanted;
        // clear() deletes the old buttons, so both branches below must set both pointers, one of
        // them to null.
        d->buttons->clear();
        d->buttons->addButton(QDialogButtonBox::Cancel);
        if (wanted == 2) {
            d->submit = d->buttons->addButton(trB("Submit"), QDialogButtonBox::AcceptRole);
            d->clear = nullptr;
        } else {
            d->clear = d->buttons->addButton(trB("Clear"), QDialogButtonBox::ResetRole);
            // Clearing the selection emits selectionChanged, which leads back into this function
            // and disables the button.
            QObject::connect(d->clear, &QPushButton::clicked, w, [d] {
                if (d->tree->selectionModel())
                    d->tree->selectionModel()->clearSelection();
            });
            d->buttons->addButton(trB("Confirm"), QDialogButtonBox::AcceptRole);
            d->submit = nullptr;
        }
    }
    const QModelIndex first = firstSelected(w);
    if (d->submit) {
        d->submit->setEnabled(d->tree->selectionModel() && d->source && d->source->model() && first.isValid()
            && d->source->isValidChoice(toSourceIndex(d, first)));
    }
    if (d->clear)
        d->clear->setEnabled(first.isValid());
}

// Takes an index of the view, from a double click, the Enter key or the accept button. Rows that
// are no valid choice are ignored without a signal.
void treeItemActivated(SelPickerWidget* w, const QModelIndex& index)
{
    Priv* d = dOf(w);
    if (!d->source || !d->source->model() || !index.isValid())
        return;
    const QModelIndex src = toSourceIndex(d, index);
    if (!d->source->isValidChoice(src))
        return;
    // Sends before accepted() is emitted, as the owner may close the picker on that signal.
    if (d->source->performMode == SkSel::SourcePerforms)
        d->source->performChoice(src);
    emit w->accepted();
}

void tryActivateSelection(SelPickerWidget* w)
{
    const QModelIndex first = firstSelected(w);
    if (first.isValid())
        treeItemActivated(w, first);
    else if (dOf(w)->buttonLayout == 1)
        emit w->accepted();
}

// The conversion check turns a missing value into a null id: with an option selected, selUser()
// and selChan() are both null.
SkId selDataOrDefault(const SelPickerWidget* w, int role)
{
    const QModelIndex first = firstSelected(w);
    const QVariant v = first.isValid() ? first.data(role) : QVariant();
    return v.canConvert<SkId>() ? v.value<SkId>() : SkId();
}

} // namespace PickerWidgetImpl

// ---- The widget ----

using namespace PickerWidgetImpl;

SelPickerWidget::SelPickerWidget(QWidget* parent) : QWidget(parent), d(new Priv)
{
    d->proxy = new QIdentityProxyModel(this);
    d->filter = new QLineEdit(this);
    d->notice = new QLabel(trB("Input may be sent to external server"), this);
    d->notice->setTextFormat(Qt::PlainText);
    d->notice->setEnabled(false);
    d->tree = new QTreeView(this);
    d->delegate = new ItemDel(this);
    d->buttons = new QDialogButtonBox(this);

    d->tree->setHeaderHidden(true);
    d->tree->setUniformRowHeights(true);
    d->tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    d->delegate->setView(d->tree);
    d->tree->setItemDelegate(d->delegate);
    // setModel() gives the tree a new selection model, so the connection to selectionChanged below
    // has to come later. As this proxy stays for good, that connection outlives each change of
    // source.
    d->tree->setModel(d->proxy);
    d->notice->hide();

    connect(d->filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Text the source already has is not announced again, which saves a needless query.
        if (d->source && d->source->queryString != text) {
            d->source->queryString = text;
            d->source->queryStringChanged();
        }
    });
    connect(d->buttons, &QDialogButtonBox::rejected, this, &SelPickerWidget::rejected);
    // The box's accepted() doesn't end the picker by itself; the selection is checked first.
    connect(d->buttons, &QDialogButtonBox::accepted, this, [this] { tryActivateSelection(this); });
    connect(d->tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        updateButtonEnabled(this);
        emit selectionChanged();
    });
    connect(d->tree, &QTreeView::activated, this, [this](const QModelIndex& i) { treeItemActivated(this, i); });
    // A reset drops the selection without telling; new answers reset the options.
    connect(d->proxy, &QAbstractItemModel::modelReset, this, [this] { updateButtonEnabled(this); });

    auto* box = new QVBoxLayout(this);
    box->addWidget(d->filter);
    box->addWidget(d->notice);
    box->addWidget(d->tree, 1);
    box->addWidget(d->buttons);
    setFocusProxy(d->filter);
    // Makes the first set of buttons, before any source exists.
    updateButtonEnabled(this);
}

// Defined here because QScopedPointer needs the complete Priv to delete it.
SelPickerWidget::~SelPickerWidget() = default;

namespace {

// The steps every source shares once it was made and given its parameters.
void installSource(SelPickerWidget* w, SkSel::PickSrc* src, SkWorld world, const QString& placeholder)
{
    Priv* d = w->priv();
    // deleteLater() keeps the old source and its model alive until the proxy has moved to the new
    // one further down.
    if (d->source) {
        d->source->deleteLater();
        d->source = nullptr;
    }
    d->source = src;
    // Text already in the field carries over to the new source. An external one has its batch
    // waiting since setParams(), so this makes no second request.
    if (d->filter->text() != src->queryString) {
        src->queryString = d->filter->text();
        src->queryStringChanged();
    }
    QObject::connect(src, &SkSel::PickSrc::wantsTreeViewExpand, d->tree, &QTreeView::expandAll);
    // The proxy resets here and so calls updateButtonEnabled(), which reads d->source; that must
    // already be the new one.
    d->proxy->setSourceModel(src->model());
    d->tree->expandAll();
    d->delegate->setWorld(world);
    d->notice->setVisible(src->isExternal());
    d->filter->setPlaceholderText(placeholder.isEmpty() ? trB("Query") : placeholder);
    updateButtonEnabled(w);
}

// A channel or user source starts from its parameters on the next pass.
template <class Src, class Params>
SkSel::PickSrc* namesSrc(QObject* parent, const Params& params)
{
    auto* s = new Src(parent);
    s->params = params;
    // The timeout comes after installSource() has handed over the filter text, so the first list
    // already takes it into account.
    s->batchTimer.start(0, s);
    return s;
}

// Data-source codes: 0 static, 1 external, 2 users, 3 channels, 4 conversations.
template <class Opts, class Chans, class Users, class Params>
SkSel::PickSrc* makeSource(QObject* parent, quint8 dataSource, const Params& params)
{
    switch (dataSource) {
    case 0:
    case 1: {
        auto* s = new Opts(parent);
        s->setParams(params);
        return s;
    }
    case 2:
        return namesSrc<Users>(parent, params);
    case 3:
    case 4:
        return namesSrc<Chans>(parent, params);
    // An unknown code makes no source, and the callers then leave the former one in place.
    default:
        return nullptr;
    }
}

} // namespace

void SelPickerWidget::setSourceAsAttachAxn(SkWorld world, SkId chan, SkId serviceId, SkTs messageTs, bool ephemeral,
    const AttachInfo& attach, const AttachAxn& action)
{
    const SkSel::AxnSrcParams p{world, chan, serviceId, attach, action, messageTs, ephemeral};
    // A null action becomes code 0, so an empty static list replaces the former source and its
    // choices don't linger.
    SkSel::PickSrc* s = makeSource<SkSel::AxnOptsSrc, SkSel::AxnChansSrc, SkSel::AxnUsersSrc>(this,
        action ? action.dataSource() : 0, p);
    if (s)
        installSource(this, s, world, action ? action.text() : QString());
}

void SelPickerWidget::setSourceAsDiaglopElm(SkWorld world, const QByteArray& dialogId, const DiaglopElm& element)
{
    const SkSel::DglSrcParams p{world, dialogId, element};
    SkSel::PickSrc* s = makeSource<SkSel::DglOptsSrc, SkSel::DglChansSrc, SkSel::DglUsersSrc>(this,
        element ? element.dataSrc() : 0, p);
    if (s)
        installSource(this, s, world, element ? element.placeholder() : QString());
}

void SelPickerWidget::setSourceAsBupWag(SkWorld world, SkId chan, SkId serviceId, SkTs messageTs, bool ephemeral,
    const TopBup& block, const BupWagSelector& selector)
{
    const SkSel::BupWagSrcParams p{world, chan, serviceId, block, selector, messageTs, ephemeral};
    SkSel::PickSrc* s = makeSource<SkSel::BupWagOptsSrc, SkSel::BupWagChansSrc, SkSel::BupWagUsersSrc>(this,
        selector.selType(), p);
    if (s)
        installSource(this, s, world, selector.placeholder());
}

QSize SelPickerWidget::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    return QSize(50 * fm.averageCharWidth(), 25 * fm.height());
}

int SelPickerWidget::selType() const
{
    switch (firstSelected(this).data(SkSel::KindRole).toInt()) {
    case SkSel::OptKind:
        return 1;
    case SkSel::UserKind:
        return 2;
    case SkSel::ChanKind:
        return 3;
    default:
        return 0;
    }
}

QString SelPickerWidget::selOptText() const
{
    // The text as the app sent it, which may differ from the converted one in the row.
    return firstSelected(this).data(SkSel::OptTextRole).toString();
}

QString SelPickerWidget::selOptValue() const
{
    return firstSelected(this).data(SkSel::OptValueRole).toString();
}

SkId SelPickerWidget::selUser() const
{
    return selDataOrDefault(this, SkSel::UserIdRole);
}

SkId SelPickerWidget::selChan() const
{
    return selDataOrDefault(this, SkSel::ChanIdRole);
}

QString SelPickerWidget::selAsString() const
{
    // Gives the same text that the attachment sources send for a choice: an option's value, or the
    // id of a user or channel.
    switch (selType()) {
    case 1:
        return selOptValue();
    case 2:
        return selUser().toString();
    case 3:
        return selChan().toString();
    default:
        return QString();
    }
}

} // namespace Sk

// The Slack section: one group per world with its threads row and its
// channel and conversation lists, read from the world's session database at
// each new connection and at each change bundle that touches channels, and
// the unread numbers of the group headers.

#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"
#include "slack/model/SkAccountsManager.h"
#include "slack/model/SkManager.h"
#include "slack/model/SkQuery.h"
#include "slack/ui/SkPlainString.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QVarLengthArray>

#include <absl/container/btree_set.h>

namespace MoxSbar {

SkSharedUnreads::SkSharedUnreads(QWeakPointer<SkWorldData>&& w) : world(std::move(w))
{
    topLevel.owner = this;
}

namespace {

QString trSlack(const char* s)
{
    return QCoreApplication::translate("Slack_Sidebar", s);
}

const char* const NormalChansSql =
    "select joined_channel.id from joined_channel, channel_normal where channel_normal.is_archived = 0 and "
    "channel_normal.is_deleted = 0 and joined_channel.id = channel_normal.id order by channel_normal.name asc";
const char* const DirectChansSql = "select id from channel_direct where is_open = 1";
const char* const MultiChansSql =
    "select channel_multi.id, (select count() from joined_channel where joined_channel.id = channel_multi.id) "
    "from channel_multi where is_open = 1 order by id asc";

SkWorld worldOf(const Info& info)
{
    return SkWorld(info.u64(0));
}

Info skInfo(uint32_t kind, SkWorld world, SkId chan = SkId())
{
    Info i;
    i.kind = kind;
    i.setU64(0, world);
    i.setU64(2, chan.value());
    return i;
}

uint32_t newItem(MoxSbarView* view, const Info& info, uint32_t style)
{
    const uint32_t item = createItemWithInfo(view, info);
    if (style != NoItem)
        view->setItemStyle(item, style);
    return item;
}

template <typename V>
V* visOf(MoxSbarView* view, uint32_t item, uint32_t kind)
{
    ViewPriv* d = view->priv();
    if (d->kindOf(item) != kind)
        return nullptr;
    return static_cast<V*>(d->visData.value(item));
}

// The record of a world; the callbacks keep it alive while they run, so a
// pass that ends in the world's removal never works on a freed record.
QSharedPointer<SkWorldData> keepOf(SkWorldData* w)
{
    return w->sharedFromThis();
}

void onWorldDb(Sk::Relay::WorldDb* r, const Sk::DbConnRef& conn, const SkCacheRef&)
{
    SkWorldData* w = static_cast<SkObsIn<Sk::Relay::WorldDb, SkWorldData>*>(r)->owner;
    const QSharedPointer<SkWorldData> keep = keepOf(w);
    skWorldDbChanged(w, conn);
}

void onWorldCue(Sk::Relay::WorldCue* r, const Sk::Cue::Bundle& bundle)
{
    SkWorldData* w = static_cast<SkObsIn<Sk::Relay::WorldCue, SkWorldData>*>(r)->owner;
    const QSharedPointer<SkWorldData> keep = keepOf(w);
    skCueBundle(w, bundle);
}

void onWorldObs(Sk::Obs::World* o, Sk::Obs::World::Props props)
{
    SkWorldData* w = static_cast<SkObsIn<Sk::Obs::World, SkWorldData>*>(o)->owner;
    const QSharedPointer<SkWorldData> keep = keepOf(w);
    skWorldObsChanged(w, props);
}

void onTopLevel(Sk::Relay::TopLevelUnreads* r, Sk::Relay::TopLevelUnreads::Props props)
{
    skSharedUnreadsUpdateAndMarkRepaint(static_cast<SkObsIn<Sk::Relay::TopLevelUnreads, SkSharedUnreads>*>(r)->owner,
        props);
}

void deleteWorldItems(MoxSbarView* view, const SkWorldData& w)
{
    // Detached sub-lists are nobody's descendants: each goes by itself,
    // children before parents.
    for (uint32_t item : {w.threadsItem, w.chansListItem, w.chansSubItem, w.chansButtonItem, w.directListItem,
             w.multiListItem, w.dmsSubItem, w.dmsButtonItem, w.contentsItem, w.groupItem})
        deleteItemWithVis(view, item);
}

QSharedPointer<SkWorldData> makeWorld(MoxSbarView* view, SkWorld world)
{
    const StyleIds& st = view->priv()->styleIds;
    QSharedPointer<SkWorldData> w(new SkWorldData);
    w->view = view;
    w->world = world;
    w->groupItem = newItem(view, skInfo(Sk_WorldGroup, world), NoItem);
    w->contentsItem = setupAsFatGroup(view, w->groupItem, false);
    w->threadsItem = newItem(view, skInfo(Sk_AllThreads, world), st.rowStyle);
    w->chansButtonItem = newItem(view, skInfo(Sk_ChansGroupButton, world), st.skButtonStyle);
    w->chansSubItem = newItem(view, Info(), st.gapStyle);
    w->chansListItem = newItem(view, Info(), NoItem);
    view->appendChild(w->chansSubItem, w->chansListItem);
    view->prependChild(w->chansButtonItem, w->chansSubItem);
    w->dmsButtonItem = newItem(view, skInfo(Sk_DmsGroupButton, world), st.skButtonStyle);
    w->dmsSubItem = newItem(view, Info(), st.gapStyle);
    w->directListItem = newItem(view, Info(), NoItem);
    w->multiListItem = newItem(view, Info(), NoItem);
    view->appendChild(w->dmsSubItem, w->directListItem);
    view->appendChild(w->dmsSubItem, w->multiListItem);
    view->prependChild(w->dmsButtonItem, w->dmsSubItem);
    view->appendChild(w->contentsItem, w->threadsItem);
    view->appendChild(w->contentsItem, newItem(view, Info(), st.gapStyle));
    view->appendChild(w->contentsItem, w->chansButtonItem);
    view->appendChild(w->contentsItem, newItem(view, Info(), st.gapStyle));
    view->appendChild(w->contentsItem, w->dmsButtonItem);
    view->appendChild(view->priv()->slackContentItem, w->groupItem);

    w->worldObs.owner = w.data();
    w->worldDbRelay.owner = w.data();
    w->worldCueRelay.owner = w.data();
    w->worldObs.setParams(world, 7);
    return w;
}

void installHandles(SkWorldData* w)
{
    w->worldDbRelay.set(w->world, onWorldDb);
    w->worldCueRelay.set(w->world, onWorldCue);
    w->worldObs.setCallback(onWorldObs);
}

uint32_t newChanRow(SkWorldData* w, SkId id, uint32_t kind, uint32_t list)
{
    MoxSbarView* view = w->view;
    const uint32_t row = newItem(view, skInfo(kind, w->world, id), view->priv()->styleIds.rowStyle);
    view->appendChild(list, row);
    w->chans.insert(id, SkChanData{row});
    return row;
}

// Rows of one conversation statement: new ids appended, nothing re-sorted.
bool addConvRows(SkWorldData* w, Sk::Stmt& st, uint32_t list, absl::btree_set<SkId>* seen)
{
    bool changed = false;
    while (st.step()) {
        const SkId id = st.colSkId(0);
        if (!w->chans.contains(id)) {
            newChanRow(w, id, Sk_DmChan, list);
            changed = true;
        }
        seen->insert(id);
    }
    st.reset();
    return changed;
}

SkWorldData* recordOf(MoxSbarView* view, SkWorld world)
{
    return view->priv()->skWorlds.value(world).data();
}

template <typename Owner, typename Handle>
Owner* ownerOf(Handle* h)
{
    return static_cast<SkObsIn<Handle, Owner>*>(h)->owner;
}

// ---- Visual callbacks ----

void groupUserChanged(Sk::Obs::User* o, Sk::Obs::User::Props props, bool avatar)
{
    auto* v = ownerOf<Vis_Sk_WorldGroup>(o);
    skWorldSectUserObsChanged(v->view, o->world(), props, avatar);
}

void groupTeamChanged(Sk::Obs::Team* o, Sk::Obs::Team::Props props, bool icon)
{
    auto* v = ownerOf<Vis_Sk_WorldGroup>(o);
    skWorldSectTeamObsChanged(v->view, o->world(), props, icon);
}

template <typename V>
void repaintOwnerRow(V* v)
{
    repaintRow(v->view, v->item);
}

void normChanChanged(Sk::Obs::Chan* o, Sk::Obs::Chan::Props)
{
    repaintOwnerRow(ownerOf<Vis_Sk_NormChan>(o));
}

void normUnreadChanged(Sk::Obs::UnreadCount* o)
{
    repaintOwnerRow(ownerOf<Vis_Sk_NormChan>(o));
}

void dmChanChanged(Sk::Obs::Chan* o, Sk::Obs::Chan::Props props)
{
    auto* v = ownerOf<Vis_Sk_DmChan>(o);
    skDmChanObsChanged(v->view, v->item, o->world(), o->chan(), props);
}

void dmUserChanged(Sk::Obs::User* o, Sk::Obs::User::Props, bool)
{
    repaintOwnerRow(ownerOf<Vis_Sk_DmChan>(o));
}

void dmUnreadChanged(Sk::Obs::UnreadCount* o)
{
    repaintOwnerRow(ownerOf<Vis_Sk_DmChan>(o));
}

void plistWorldChanged(Sk::Obs::World* o, Sk::Obs::World::Props)
{
    auto* v = ownerOf<Vis_PL_SlackChannel>(o);
    skPlistVisSetFromWorldObs(v->view, v);
    repaintOwnerRow(v);
}

void plistChanChanged(Sk::Obs::Chan* o, Sk::Obs::Chan::Props props)
{
    auto* v = ownerOf<Vis_PL_SlackChannel>(o);
    skPlistChanObsChanged(v->view, v->item, props);
}

void plistTeamChanged(Sk::Obs::Team* o, Sk::Obs::Team::Props, bool)
{
    repaintOwnerRow(ownerOf<Vis_PL_SlackChannel>(o));
}

void plistUserChanged(Sk::Obs::User* o, Sk::Obs::User::Props, bool)
{
    repaintOwnerRow(ownerOf<Vis_PL_SlackChannel>(o));
}

void plistUnreadChanged(Sk::Obs::UnreadCount* o)
{
    repaintOwnerRow(ownerOf<Vis_PL_SlackChannel>(o));
}

// A channel or conversation row's visual with its channel and unread-count
// observers.
template <typename V>
V* newChanVis(MoxSbarView* view, uint32_t item, SkWorld world, SkId chan, Sk::Obs::Chan::Props props,
    Sk::Obs::Chan::Callback chanCb, Sk::Obs::UnreadCount::Callback unreadCb)
{
    auto* v = new V;
    v->view = view;
    v->item = item;
    v->chanObs.owner = v;
    v->chanObs.setCallback(chanCb);
    v->chanObs.setParams(world, chan, props);
    v->unreadObs.owner = v;
    v->unreadObs.setCallback(unreadCb);
    v->unreadObs.setParams(world, chan, SkTs());
    return v;
}

} // namespace

// ---- Worlds ----

void skWorldsChanged(MoxSbarView* view)
{
    ViewPriv* d = view->priv();
    QVarLengthArray<SkWorld, 16> worlds;
    if (Sk::g_manager) {
        for (int i = 0, n = Sk::g_manager->worldCount(); i < n; ++i)
            worlds.append(Sk::g_manager->worldAt(i));
    }
    const auto listed = [&worlds](SkWorld w) { return std::find(worlds.begin(), worlds.end(), w) != worlds.end(); };

    view->beginEdit();
    for (auto it = d->skWorlds.begin(); it != d->skWorlds.end();) {
        if (listed(it.key())) {
            ++it;
            continue;
        }
        deleteWorldItems(view, *it.value());
        it = d->skWorlds.erase(it);
    }
    for (SkWorld world : worlds) {
        if (d->skWorlds.contains(world))
            continue;
        const QSharedPointer<SkWorldData> w = makeWorld(view, world);
        d->skWorlds.insert(world, w);
        installHandles(w.data());
        skWorldDbChanged(w.data(), Sk::getWorldDbConn(world));
    }

    QVarLengthArray<uint32_t, 16> groups;
    if (Sk::g_accountsManager) {
        for (SkWorld world : Sk::g_accountsManager->acctWorldsOrdered()) {
            if (SkWorldData* w = recordOf(view, world))
                groups.append(w->groupItem);
        }
    }
    reorderItems(view, groups.constData(), groups.size());

    const bool attached = view->parent(d->slackSectionItem) >= 0;
    if (d->skWorlds.isEmpty() && attached)
        view->detach(d->slackSectionItem);
    else if (!d->skWorlds.isEmpty() && !attached)
        view->appendChild(view->rootItem(), d->slackSectionItem);
    view->endEdit();
}

// ---- Channel rows ----

void skWorldDbChanged(SkWorldData* w, const Sk::DbConnRef& conn)
{
    if (conn.isNull()) {
        w->normalChansStmt = Sk::Stmt();
        w->directChansStmt = Sk::Stmt();
        w->multiChansStmt = Sk::Stmt();
    } else {
        w->normalChansStmt = Sk::Stmt(conn, NormalChansSql);
        w->directChansStmt = Sk::Stmt(conn, DirectChansSql);
        w->multiChansStmt = Sk::Stmt(conn, MultiChansSql);
    }
    skAddRemoveChansAndUpdateVisTopLevelCounters(w);
}

void skAddRemoveChans(SkWorldData* w, SkAddRemChansResult* result)
{
    MoxSbarView* view = w->view;
    absl::btree_set<SkId> seen;
    QVector<uint32_t> order;
    quint8 flags = 0;
    view->beginEdit();
    if (!w->normalChansStmt.isNull()) {
        Sk::Stmt& st = w->normalChansStmt;
        while (st.step()) {
            const SkId id = st.colSkId(0);
            auto it = w->chans.constFind(id);
            uint32_t row;
            if (it == w->chans.constEnd()) {
                row = newChanRow(w, id, Sk_NormChan, w->chansListItem);
                flags |= 1;
            } else {
                row = it->item;
            }
            seen.insert(id);
            order.append(row);
        }
        st.reset();
        // New rows were appended: the whole list follows the names again.
        reorderItems(view, order.constData(), order.size());
    }
    if (!w->directChansStmt.isNull() && addConvRows(w, w->directChansStmt, w->directListItem, &seen))
        flags |= 2;
    if (!w->multiChansStmt.isNull() && addConvRows(w, w->multiChansStmt, w->multiListItem, &seen))
        flags |= 4;
    ViewPriv* d = view->priv();
    for (auto it = w->chans.begin(); it != w->chans.end();) {
        if (seen.count(it.key())) {
            ++it;
            continue;
        }
        flags |= d->kindOf(it->item) == Sk_NormChan ? 1 : 2 | 4;
        deleteItemWithVis(view, it->item);
        it = w->chans.erase(it);
    }
    view->endEdit();
    if (result)
        result->flags = flags;
}

void skAddRemoveChansAndUpdateVisTopLevelCounters(SkWorldData* w)
{
    SkAddRemChansResult r;
    skAddRemoveChans(w, &r);
    if (r.flags == 0)
        return;
    if (const QSharedPointer<SkSharedUnreads> counters = w->sharedUnreads.toStrongRef())
        skSharedUnreadsUpdateAndMarkRepaint(counters.data(), 1);
}

void skCueBundle(SkWorldData* w, const Sk::Cue::Bundle& bundle)
{
    if (bundle.chans.count != 0)
        skAddRemoveChansAndUpdateVisTopLevelCounters(w);
}

// ---- Unread numbers ----

QSharedPointer<SkSharedUnreads> skGetOrMakeSharedUnreads(const QSharedPointer<SkWorldData>& w)
{
    if (QSharedPointer<SkSharedUnreads> live = w->sharedUnreads.toStrongRef())
        return live;
    QSharedPointer<SkSharedUnreads> c(new SkSharedUnreads(w.toWeakRef()));
    w->sharedUnreads = c;
    c->topLevel.setParams(w->world, 3);
    c->topLevel.setCallback(onTopLevel);
    skSharedUnreadsUpdateCountsFromProps(c.data(), c->topLevel.props());
    return c;
}

quint8 skSharedUnreadsUpdateCountsFromProps(SkSharedUnreads* c, Sk::Relay::TopLevelUnreads::Props props)
{
    using R = Sk::Relay::TopLevelUnreads;
    if (props == 0)
        return 0;
    const QSharedPointer<SkWorldData> w = c->world.toStrongRef();
    if (!w)
        return 0;
    quint8 changed = 0;
    if (props & 1) {
        const quint32 normal = skCountNormUnreadItems(w->view, c->topLevel, w->chansListItem);
        const quint32 dms = quint32(skCountDmUnreadItems(w->view, c->topLevel, w->directListItem)
            + skCountDmUnreadItems(w->view, c->topLevel, w->multiListItem));
        if (normal != c->normalCount) {
            c->normalCount = normal;
            changed |= 1;
        }
        if (dms != c->dmCount) {
            c->dmCount = dms;
            changed |= 2;
        }
    }
    if (props & 2) {
        const quint32 v = c->topLevel.topLevelThreads();
        quint32 count = 0;
        bool mention = false;
        if (v & R::Valid) {
            mention = v & R::HasPlus;
            count = v & R::CountMask;
            if (mention && count == 0)
                count = 1;
        }
        if (count != c->threadsCount || mention != c->threadsMention()) {
            c->threadsCount = count;
            c->flags = mention ? 1 : 0;
            changed |= 4;
        }
    }
    return changed;
}

void skSharedUnreadsUpdateAndMarkRepaint(SkSharedUnreads* c, Sk::Relay::TopLevelUnreads::Props props)
{
    const quint8 changed = skSharedUnreadsUpdateCountsFromProps(c, props);
    const QSharedPointer<SkWorldData> w = c->world.toStrongRef();
    if (!w || changed == 0)
        return;
    if (changed & 1)
        markItemHeaderDirty(w->view, w->chansButtonItem);
    if (changed & 2)
        markItemHeaderDirty(w->view, w->dmsButtonItem);
    if (changed & 4)
        markItemHeaderDirty(w->view, w->threadsItem);
    markItemHeaderDirty(w->view, w->groupItem);
}

namespace {

// Rows of `kind` under `list` whose channel has a valid, non-zero count; a
// mention alone does not count.
unsigned countUnreadRows(MoxSbarView* view, const Sk::Relay::TopLevelUnreads& relay, uint32_t list, uint32_t kind)
{
    using R = Sk::Relay::TopLevelUnreads;
    if (list == NoItem || !view->itemExists(list))
        return 0;
    const ViewPriv* d = view->priv();
    unsigned n = 0;
    for (int c = view->firstChild(list); c >= 0; c = view->nextSibling(uint32_t(c))) {
        const Info* info = d->info(uint32_t(c));
        if (!info || info->kind != kind)
            continue;
        const quint32 v = relay.queryChan(SkId(info->u64(2)));
        n += (v & R::Valid) && (v & R::CountMask);
    }
    return n;
}

} // namespace

unsigned skCountNormUnreadItems(MoxSbarView* view, const Sk::Relay::TopLevelUnreads& relay, uint32_t list)
{
    return countUnreadRows(view, relay, list, Sk_NormChan);
}

int skCountDmUnreadItems(MoxSbarView* view, const Sk::Relay::TopLevelUnreads& relay, uint32_t list)
{
    return int(countUnreadRows(view, relay, list, Sk_DmChan));
}

// ---- Workspace group row ----

void skWorldObsChanged(SkWorldData* w, Sk::Obs::World::Props props)
{
    auto* vis = visOf<Vis_Sk_WorldGroup>(w->view, w->groupItem, Sk_WorldGroup);
    if (!vis)
        return;
    if (props & 3) {
        vis->userObs.setParams(vis->userObs.world(), w->worldObs.user(), vis->userObs.props(),
            vis->userObs.avatarSize());
        vis->teamObs.setParams(vis->teamObs.world(), w->worldObs.team(), vis->teamObs.props(), vis->teamObs.iconSize());
    } else if (!(props & 4)) {
        return;
    }
    skUpdateWorldTitle(w->view, w, vis);
    repaintRow(w->view, w->groupItem);
}

namespace {

void groupNameChanged(MoxSbarView* view, SkWorld world, bool named)
{
    SkWorldData* w = recordOf(view, world);
    if (!w)
        return;
    if (named) {
        if (auto* vis = visOf<Vis_Sk_WorldGroup>(view, w->groupItem, Sk_WorldGroup))
            skUpdateWorldTitle(view, w, vis);
    }
    repaintRow(view, w->groupItem);
}

} // namespace

void skWorldSectUserObsChanged(MoxSbarView* view, SkWorld world, const Sk::Obs::User::Props& props, bool)
{
    groupNameChanged(view, world, props & Sk::Obs::User::AutoName);
}

void skWorldSectTeamObsChanged(MoxSbarView* view, SkWorld world, Sk::Obs::Team::Props props, bool)
{
    groupNameChanged(view, world, props & 1);
}

void skUpdateWorldTitle(MoxSbarView*, SkWorldData* w, Vis_Sk_WorldGroup* vis)
{
    vis->title.clear();
    switch (w->worldObs.netState()) {
    case 0:
        vis->icon = MoxGuiIcons::qiconOfShape(247);
        break;
    case 1:
    case 3:
        vis->icon = MoxGuiIcons::qiconOfShape(204);
        break;
    case 2:
        vis->icon = QIcon();
        break;
    default:
        break;
    }
    const QString& user = vis->userObs.autoName();
    const QString& team = vis->teamObs.name();
    if (user.isEmpty() && team.isEmpty()) {
        vis->title = Sk::unknownUserName();
        return;
    }
    vis->title = (team.isEmpty() ? Sk::unknownUserName() : team) + QLatin1String(" - ")
        + (user.isEmpty() ? Sk::unknownUserName() : user);
}

void skDmChanObsChanged(MoxSbarView* view, uint32_t item, SkWorld world, SkId channel, Sk::Obs::Chan::Props props)
{
    const Info* info = view->priv()->info(item);
    if (!info || info->kind != Sk_DmChan || worldOf(*info) != world || SkId(info->u64(2)) != channel)
        return;
    auto* vis = visOf<Vis_Sk_DmChan>(view, item, Sk_DmChan);
    if (!vis)
        return;
    if (props & Sk::Obs::Chan::DirectUser)
        vis->userObs.setParams(vis->userObs.world(), vis->chanObs.directUser(), vis->userObs.props(),
            vis->userObs.avatarSize());
    repaintRow(view, item);
}

// ---- Visuals ----

Vis_Base* createSkVisibleData(MoxSbarView* view, uint32_t item, const Info& info)
{
    ViewPriv* d = view->priv();
    const SkWorld world = worldOf(info);
    const QSharedPointer<SkWorldData> w = d->skWorlds.value(world);
    if (!w)
        return nullptr;
    const MoxStyle::SbarViewStyle& s = d->style;
    switch (info.kind) {
    case Sk_WorldGroup: {
        auto* v = new Vis_Sk_WorldGroup;
        v->view = view;
        v->userObs.owner = v;
        v->userObs.setCallback(groupUserChanged);
        v->userObs.setParams(world, w->worldObs.user(), Sk::Obs::User::AutoName, 0);
        v->teamObs.owner = v;
        v->teamObs.setCallback(groupTeamChanged);
        v->teamObs.setParams(world, w->worldObs.team(), 1, s.groupIconSize);
        v->unreads = skGetOrMakeSharedUnreads(w);
        skUpdateWorldTitle(view, w.data(), v);
        return v;
    }
    case Sk_AllThreads: {
        auto* v = new Vis_Sk_AllThreads;
        v->view = view;
        v->item = item;
        v->unreads = skGetOrMakeSharedUnreads(w);
        v->icon = MoxGuiIcons::qiconOfShape(47);
        v->title = trSlack("Threads");
        return v;
    }
    case Sk_ChansGroupButton:
    case Sk_DmsGroupButton: {
        Vis_Sk_ChansGroupButton* v = info.kind == Sk_ChansGroupButton ? new Vis_Sk_ChansGroupButton
                                                                      : new Vis_Sk_DmsGroupButton;
        v->view = view;
        v->item = item;
        v->unreads = skGetOrMakeSharedUnreads(w);
        v->title = info.kind == Sk_ChansGroupButton ? trSlack("Channels") : trSlack("Direct Messages");
        return v;
    }
    case Sk_NormChan:
        return newChanVis<Vis_Sk_NormChan>(view, item, world, SkId(info.u64(2)), 539, normChanChanged,
            normUnreadChanged);
    case Sk_DmChan: {
        auto* v = newChanVis<Vis_Sk_DmChan>(view, item, world, SkId(info.u64(2)), 583, dmChanChanged, dmUnreadChanged);
        v->userObs.owner = v;
        v->userObs.setCallback(dmUserChanged);
        v->userObs.setParams(world, v->chanObs.directUser(), Sk::Obs::User::Presence, s.rowIconSize);
        return v;
    }
    default:
        return nullptr;
    }
}

// ---- Bookmark entries ----

Vis_PL_SlackChannel* createVisPlistSlackChannel(MoxSbarView* view, uint32_t item, SkWorld world, SkId channel,
    SkTs thread)
{
    auto* v = new Vis_PL_SlackChannel;
    v->view = view;
    v->item = item;
    v->world = world;
    v->channel = channel;
    v->thread = thread;
    v->worldObs.owner = v;
    v->teamObs.owner = v;
    v->chanObs.owner = v;
    v->userObs.owner = v;
    v->unreadObs.owner = v;
    v->worldObs.setCallback(plistWorldChanged);
    v->worldObs.setParams(world, 2);
    v->teamObs.setCallback(plistTeamChanged);
    skPlistVisSetFromWorldObs(view, v);
    v->chanObs.setCallback(plistChanChanged);
    v->chanObs.setParams(world, channel, 543);
    v->userObs.setCallback(plistUserChanged);
    skPlistVisSetFromChanObs(view, v);
    v->unreadObs.setCallback(plistUnreadChanged);
    v->unreadObs.setParams(world, channel, SkTs());
    return v;
}

Vis_PL_SlackChannel* skGetVisPlistChan(MoxSbarView* view, uint32_t item)
{
    auto* pl = visOf<Vis_PL_Base>(view, item, PlaylistEntry);
    return pl && pl->sort == 2 ? static_cast<Vis_PL_SlackChannel*>(pl) : nullptr;
}

QString skChanRowText(const Sk::Obs::Chan& chan)
{
    const QString& name = chan.displayName();
    return name.isEmpty() ? QString() : Sk::chanDisplayText(chan.type(), name);
}

QString skPlistChanRowText(const Sk::Obs::Chan& chan)
{
    const QString& name = chan.displayName();
    return name.isEmpty() ? Sk::unknownUserName() : Sk::chanDisplayText(chan.type(), name);
}

void skPlistVisSetFromWorldObs(MoxSbarView* view, Vis_PL_SlackChannel* entry)
{
    entry->teamObs.setParams(entry->worldObs.world(), entry->worldObs.team(), 0, view->priv()->style.rowIconSize);
}

void skPlistVisSetFromChanObs(MoxSbarView* view, Vis_PL_SlackChannel* entry)
{
    const Sk::Obs::Chan& c = entry->chanObs;
    if (c.type() == 2)
        entry->userObs.setParams(c.world(), c.directUser(), Sk::Obs::User::Presence, view->priv()->style.rowIconSize);
    else
        entry->userObs.setParams(0, SkId(), 0, 0);
}

void skPlistChanObsChanged(MoxSbarView* view, uint32_t item, Sk::Obs::Chan::Props)
{
    Vis_PL_SlackChannel* entry = skGetVisPlistChan(view, item);
    if (!entry)
        return;
    skPlistVisSetFromChanObs(view, entry);
    repaintRow(view, item);
}

} // namespace MoxSbar

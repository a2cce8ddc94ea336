/*
 * Turns what the application shows at one moment into JSON and PNG files. writeDump() makes a full
 * dump: it takes the state from stateObject(), which in turn calls sidebarRows(), channelState()
 * and slackTabState(), then grabs the windows that shownTopLevels() lists and writes state.json
 * last. The walkers read live widgets, the views' private data and the message table. Missing
 * windows, managers and pages are expected and give empty values, so state.json has the same
 * top-level keys with or without them.
 */
#include "app/MoxTestSeamPriv.h"

#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisMessageSend.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisBuffMsgWidgets.h"
#include "discord/ui/DisChanBuff.h"
#include "discord/ui/DisChannelViewPriv.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxGo.h"
#include "shell/MoxMainTabs.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"
#include "slack/model/SkManager.h"
#include "slack/ui/SkChanWidget.h"
#include "slack/ui/SkMsgLog.h"
#include "slack/ui/SkMsgLogJig.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QSaveFile>
#include <QtCore/QSet>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTabBar>

#include <algorithm>
#include <memory>

// The state dump: the walkers behind state.json and the window grabs.

namespace MoxTestSeam {

namespace {

// A null id becomes an empty string, so a reader of the dump can test for no id without knowing
// how a null FlakeId prints.
QString idText(FlakeId id)
{
    return id.isNull() ? QString() : id.toString();
}

} // namespace

// ---- Sidebar ----

const char* kindName(uint32_t kind)
{
    using namespace MoxSbar;
    // walkRow() writes these strings under the kind key. A null result makes it leave the item out
    // and list the item's children in its place, so a kind newly added to the sidebar stays out of
    // the dump until it gets a case here.
    switch (kind) {
    case BookmarksSection:
    case DiscordSection:
    case SlackSection:
        return "section";
    case Playlist:
        return "bookmark-folder";
    case PlaylistEntry:
        return "bookmark";
    case Notifications:
        return "notifications";
    case DiscordGuild:
        return "guild";
    case DiscordGuildTextChannel:
        return "channel";
    case DiscordGuildVoiceChannel:
        return "voice-channel";
    case DiscordGuildChannelCategory:
        return "category";
    case DiscordVoiceUser:
        return "voice-user";
    case DiscordPrivsGroup:
        return "account";
    case DiscordPrivChannel:
        return "dm";
    case Sk_WorldGroup:
        return "slack-workspace";
    case Sk_AllThreads:
        return "slack-threads";
    // Both buttons get the same string, so a reader has to tell them apart by the other keys of
    // the row.
    case Sk_ChansGroupButton:
    case Sk_DmsGroupButton:
        return "slack-group";
    case Sk_NormChan:
        return "slack-channel";
    case Sk_DmChan:
        return "slack-dm";
    default:
        // Structural items (roots, contents, directories) are no rows.
        return nullptr;
    }
}

namespace {

// The sidebar item holds the id packed into 64 bits; going through SkId gives the null check and
// the text form.
QString skIdText(quint64 packed)
{
    const SkId id(packed);
    return id.isNull() ? QString() : id.toString();
}

// The Slack rows as the sidebar paints them: names, and the counts on their
// badges.
RowText slackRowText(const MoxSbar::Info& info, const MoxSbar::Vis_Base* vis)
{
    using namespace MoxSbar;
    // The kind decides which class `vis` really is. The static casts check nothing, here and in
    // rowText(), so each case has to name exactly the class the sidebar uses for that kind.
    RowText r;
    switch (info.kind) {
    case Sk_WorldGroup: {
        const auto* v = static_cast<const Vis_Sk_WorldGroup*>(vis);
        r.name = v->title;
        // Without unread data the badge keeps its default of 0, which walkRow() reports as not
        // unread.
        if (v->unreads)
            r.badge = int(skWorldGroupBadge(*v->unreads));
        // As text, a 64-bit value survives readers that take JSON numbers as doubles, which hold
        // every integer only up to 2^53 = 9007199254740992.
        r.id = QString::number(info.u64(0));
        break;
    }
    case Sk_AllThreads: {
        const auto* v = static_cast<const Vis_Sk_AllThreads*>(vis);
        r.name = v->title;
        r.badge = v->unreads ? int(v->unreads->threadsCount) : 0;
        break;
    }
    case Sk_ChansGroupButton:
    case Sk_DmsGroupButton: {
        // The second button uses the same class as the first; it is info.kind, passed on to
        // skGroupButtonBadge(), that separates their counts.
        const auto* v = static_cast<const Vis_Sk_ChansGroupButton*>(vis);
        r.name = v->title;
        if (v->unreads)
            r.badge = int(skGroupButtonBadge(*v->unreads, info.kind));
        break;
    }
    case Sk_NormChan: {
        const auto* v = static_cast<const Vis_Sk_NormChan*>(vis);
        r.name = skChanRowText(v->chanObs);
        r.badge = int(v->unreadObs.unreadCount());
        // Index 2 gives the packed id of the row's own channel, while index 0 is where the
        // workspace row and foldedContent() read the world.
        r.id = skIdText(info.u64(2));
        break;
    }
    case Sk_DmChan: {
        const auto* v = static_cast<const Vis_Sk_DmChan*>(vis);
        r.name = v->chanObs.displayName();
        r.badge = int(v->unreadObs.unreadCount());
        r.id = skIdText(info.u64(2));
        break;
    }
    default:
        break;
    }
    return r;
}

} // namespace

// Picks the visual data class by kind and copies out what the row displays. Fields that a kind
// doesn't set keep their defaults, so a voice channel reports badge 0 and a section an empty id. A
// null `vis` gives an empty RowText.
RowText rowText(const MoxSbar::Info& info, const MoxSbar::Vis_Base* vis)
{
    using namespace MoxSbar;
    RowText r;
    if (!vis)
        return r;
    switch (info.kind) {
    case BookmarksSection:
    case DiscordSection:
    case SlackSection:
        r.name = static_cast<const Vis_Section*>(vis)->title;
        break;
    case Playlist: {
        const auto* v = static_cast<const Vis_Playlist*>(vis);
        r.name = v->name;
        r.badge = int(v->count);
        break;
    }
    case Notifications: {
        const auto* v = static_cast<const Vis_Notifications*>(vis);
        r.name = v->title;
        r.badge = v->count;
        break;
    }
    case DiscordGuild: {
        const auto* v = static_cast<const Vis_DiscordGuild*>(vis);
        r.name = v->name;
        r.badge = int(v->unread);
        r.id = idText(v->guild);
        break;
    }
    case DiscordGuildTextChannel: {
        const auto* v = static_cast<const Vis_DiscordGuildTextChannel*>(vis);
        r.name = v->name;
        r.badge = int(v->unread);
        r.id = idText(v->channel);
        break;
    }
    case DiscordGuildVoiceChannel: {
        const auto* v = static_cast<const Vis_DiscordGuildVoiceChannel*>(vis);
        r.name = v->name;
        r.id = idText(v->channel);
        break;
    }
    case DiscordGuildChannelCategory: {
        const auto* v = static_cast<const Vis_DiscordGuildChannelCategory*>(vis);
        r.name = v->name;
        r.id = idText(v->category);
        break;
    }
    case DiscordVoiceUser: {
        const auto* v = static_cast<const Vis_DiscordVoiceUser*>(vis);
        r.name = v->name;
        r.id = idText(v->user);
        break;
    }
    case DiscordPrivsGroup: {
        const auto* v = static_cast<const Vis_DiscordPrivsGroup*>(vis);
        r.name = v->title;
        r.badge = int(v->unread);
        r.id = idText(v->account);
        break;
    }
    case DiscordPrivChannel: {
        const auto* v = static_cast<const Vis_DiscordPrivChannel*>(vis);
        r.name = v->name;
        r.badge = int(v->unread);
        r.id = idText(v->channel);
        break;
    }
    // Kinds without a case above go on to slackRowText(), whose own default returns an empty
    // RowText, so an unknown kind is no error.
    default:
        return slackRowText(info, vis);
    }
    return r;
}

namespace {

// What a collapsed row hides: its detached content, in display order.
QVector<uint32_t> foldedContent(MoxSbarView* view, uint32_t item, const MoxSbar::Info& info)
{
    using namespace MoxSbar;
    QVector<uint32_t> out;
    // Each kind keeps the number of its content item in a different word of the Info, so a new
    // foldable kind needs its own case. A kind without one is taken to hide nothing.
    switch (info.kind) {
    case BookmarksSection:
    case DiscordSection:
        out << info.w[0];
        break;
    case Playlist:
        out << info.w[1];
        break;
    case DiscordGuild:
    case DiscordPrivsGroup:
        out << info.w[2];
        break;
    case DiscordGuildChannelCategory: {
        // A category can hide three content items; they are pushed in the order in which the dump
        // lists them.
        const GuildDirectory dir = info.dir(2);
        out << dir.textFolder << dir.voiceFolder << dir.categoryFolder;
        break;
    }
    case Sk_WorldGroup:
    case Sk_ChansGroupButton:
    case Sk_DmsGroupButton:
        // Slack rows find their content items through the world's own data instead of the Info. A
        // world without data adds nothing.
        if (const SkWorldData* w = view->priv()->skWorlds.value(SkWorld(info.u64(0))).data()) {
            out << (info.kind == Sk_WorldGroup         ? w->contentsItem
                    : info.kind == Sk_ChansGroupButton ? w->chansSubItem
                                                       : w->dmsSubItem);
        }
        break;
    default:
        break;
    }
    QVector<uint32_t> detached;
    for (uint32_t c : out) {
        // Only content without a parent counts as folded. Attached content has been listed by
        // walkRows() already, and taking it again would put its rows into the dump twice. The test
        // against `item` keeps a row that names itself from recursing for ever, and itemExists()
        // has to pass before the parent is asked for.
        if (c != item && view->itemExists(c) && view->parent(c) < 0)
            detached << c;
    }
    return detached;
}

// Declared ahead because walkRow() and walkRows() call each other.
void walkRows(MoxSbarView* view, uint32_t parent, int depth, bool shown, QJsonArray* out);

// Appends one row and then all that lies below it, so the nesting can be rebuilt from the flat
// array by depth alone. A collapsed guild in an open section, for example, gives the section at
// depth 0 and the guild at depth 1, both with shown true, then the guild's channels outside any
// category at depth 2 with shown false.
void walkRow(MoxSbarView* view, uint32_t item, int depth, bool shown, QJsonArray* out)
{
    MoxSbar::ViewPriv* d = view->priv();
    const MoxSbar::Info* info = d->info(item);
    const char* name = info ? kindName(info->kind) : nullptr;
    // An item that is no row is transparent: its children get the depth it was given, as if they
    // hung directly on the row above.
    if (!name) {
        walkRows(view, item, depth, shown, out);
        return;
    }
    // Rows off screen have no visual data: make it the way painting would,
    // and drop it again.
    std::unique_ptr<MoxSbar::Vis_Base> made;
    // `vis` points either at data the view owns, which must not be freed here, or at the object
    // held by `made`, which lives until this call returns.
    const MoxSbar::Vis_Base* vis = d->visData.value(item);
    if (!vis) {
        made.reset(MoxSbar::createVisibleData(view, item));
        vis = made.get();
    }
    const RowText r = rowText(*info, vis);
    QJsonObject row;
    row.insert(QStringLiteral("kind"), QLatin1String(name));
    row.insert(QStringLiteral("name"), r.name);
    row.insert(QStringLiteral("badge"), r.badge);
    row.insert(QStringLiteral("unread"), r.badge > 0);
    row.insert(QStringLiteral("depth"), depth);
    row.insert(QStringLiteral("id"), r.id);
    // False means that the row lies in folded content. A row that is merely scrolled out of sight
    // still has true.
    row.insert(QStringLiteral("shown"), shown);
    out->append(row);
    // Taken by value so that foldedContent() does not depend on the pointer into the view's items
    // staying good through the walk of the children.
    const MoxSbar::Info copy = *info;
    walkRows(view, item, depth + 1, shown, out);
    // False is handed down unchanged through the recursion, so nothing below a folded row is
    // reported as shown, even if it is itself expanded.
    for (uint32_t c : foldedContent(view, item, copy))
        walkRow(view, c, depth + 1, false, out);
}

void walkRows(MoxSbarView* view, uint32_t parent, int depth, bool shown, QJsonArray* out)
{
    // A negative number marks the end of the children, which is why the loop variable is signed
    // while items are uint32_t.
    for (int c = view->firstChild(parent); c >= 0; c = view->nextSibling(uint32_t(c)))
        walkRow(view, uint32_t(c), depth, shown, out);
}

} // namespace

// ---- Channel tab ----

DisChannelView* shownChannelView()
{
    MoxChatWindow* window = MoxGo::mostViableWindow();
    if (!window)
        return nullptr;
    // The cast gives null for a tab of another kind and also when there is no current tab, so
    // callers need only one test.
    return qobject_cast<DisChannelView*>(window->mainTabs()->currentWidget());
}

namespace {

// The line under a copy shown in `buff`, saying how its send stands.
const QWidget* sendStateLine(DisChanBuff* buff, FlakeId nonce)
{
    // A pending entry carries its nonce where a stored one has its message id, so the nonce is
    // compared with the id of each entry's key. The first match ends the search. Null means that
    // no entry matched or that its widget has no child named sendState.
    for (const auto& g : buff->groups()) {
        for (const auto& entry : g.second->contents) {
            if (entry.first.id == nonce)
                return entry.second->findChild<QWidget*>(QStringLiteral("sendState"));
        }
    }
    return nullptr;
}

// Follows the buffer from its oldest item forward and makes one object per item. A stored message
// takes its text and flags from the database, a pending one its text from the client's pending
// list, where the nonce is the key. Without a buffer, a channel or a client the array is empty.
QJsonArray bufferItems(DisChanBuff* buff)
{
    QJsonArray out;
    if (!buff || buff->channelId().isNull() || !g_disClient)
        return out;
    // One statement serves the whole loop: it is bound and stepped for each stored message and has
    // to be reset before the next bind.
    MoxStmt content(g_disClient->db, "select content, deleted, edited from message where id = :id");
    const auto& pending = g_disClient->pendingMessages();
    // Guards against a cycle: if the item after this one has been visited before, the walk ends
    // instead of running for ever.
    QSet<FlakeId> seen;
    for (DisBuffItem item = buff->oldestBuffItem(); !item.isNull() && !seen.contains(item.id);
         item = buff->findAdjacentItems(item).after) {
        seen.insert(item.id);
        QJsonObject m;
        const bool isPending = item.kind == DisBuffItem::Pending;
        // The same field of the item goes under one of two keys. A pending item has its nonce
        // there and an empty id, a stored message the reverse.
        m.insert(QStringLiteral("id"), isPending ? QString() : item.id.toString());
        m.insert(QStringLiteral("nonce"), isPending ? item.id.toString() : QString());
        m.insert(QStringLiteral("author"), idText(item.authorId));
        QString text;
        if (isPending) {
            text = pending.value(item.id).content;
        } else {
            content.bind(1, item.id);
            // A stored message without a row keeps an empty text and gets neither the deleted nor
            // the edited key, so a reader can tell it from a row with both flags false.
            if (content.step()) {
                text = content.colString(0);
                m.insert(QStringLiteral("deleted"), content.colBool(1));
                m.insert(QStringLiteral("edited"), content.colBool(2));
            }
            content.reset();
        }
        m.insert(QStringLiteral("text"), text);
        m.insert(QStringLiteral("pending"), isPending);
        // An item marked pending whose entry is not in the list gets none of the three keys set
        // below, and its text is empty.
        if (isPending && pending.contains(item.id)) {
            // What the copy offers the user: a copy never offers nothing for
            // longer than its answer's wait.
            const DisPendingMsg& copy = pending[item.id];
            // The numeric value of the state is the index, so the names must keep the order of the
            // state's values, from 0 for waiting to 5 for answered, and a new state needs a name
            // here.
            static const char* const states[] = {"waiting", "uploading", "sent", "checking", "failed", "answered"};
            m.insert(QStringLiteral("sendState"), QLatin1String(states[copy.state]));
            QJsonArray offers;
            if (disPendingOffersCancel(copy))
                offers.append(QStringLiteral("Cancel"));
            if (disPendingOffersResend(copy))
                offers.append(QStringLiteral("Resend"));
            m.insert(QStringLiteral("offers"), offers);
            // The words its line shows.
            if (const QWidget* line = sendStateLine(buff, item.id))
                m.insert(QStringLiteral("stateText"), line->accessibleName());
        }
        out.append(m);
    }
    return out;
}

} // namespace

// ---- Slack tab ----

SkChanWidget* shownSlackTab()
{
    MoxChatWindow* window = MoxGo::mostViableWindow();
    if (!window)
        return nullptr;
    return qobject_cast<SkChanWidget*>(window->mainTabs()->currentWidget());
}

namespace {

// A null ts is written as an empty string, in the same manner as a null id.
QString tsText(SkTs ts)
{
    return ts.isNull() ? QString() : ts.toString();
}

// The log's message entries, oldest first: the stored ones by ts, the unsent
// ones pending.
QJsonArray slackLogMessages(SkMsgLog* log)
{
    using namespace SkMsgLogImpl;
    QJsonArray out;
    for (const QSharedPointer<Jig>& j : log->priv()->entries) {
        // The kind has to be checked before the cast, which is valid for message entries alone.
        if (j->kind != Jig::KindMsg)
            continue;
        const auto* m = static_cast<const Msg*>(j.data());
        // A stored message's key is its ts as a number. A pending key is no ts, so the ts is left
        // empty rather than filled with a time that means nothing.
        const bool pending = isPendingKey(m->key);
        QJsonObject o;
        o.insert(QStringLiteral("ts"), pending ? QString() : tsText(SkTs(quint64(m->key))));
        o.insert(QStringLiteral("author"), m->author.isNull() ? QString() : m->author.toString());
        o.insert(QStringLiteral("text"), m->text);
        o.insert(QStringLiteral("pending"), pending);
        o.insert(QStringLiteral("thread"), tsText(m->threadTs));
        out.append(o);
    }
    return out;
}

// An empty object says that the page is no Slack channel tab. A Slack tab has all the keys, with
// an empty array if its log holds no messages.
QJsonObject slackTabState(QWidget* page)
{
    auto* tab = qobject_cast<SkChanWidget*>(page);
    if (!tab)
        return QJsonObject();
    return QJsonObject{{QStringLiteral("world"), QString::number(tab->world())},
        {QStringLiteral("channel"), tab->channel().isNull() ? QString() : tab->channel().toString()},
        {QStringLiteral("thread"), tsText(tab->thread())},
        {QStringLiteral("fetching"), tab->messageLog()->isFetching()},
        {QStringLiteral("messages"), slackLogMessages(tab->messageLog())}};
}

} // namespace

// ---- Windows ----

QVector<QWidget*> shownTopLevels()
{
    // The position in this list becomes the number in the picture's file name in writeDump(), so
    // an unchanged set of windows should come out in the same order each time.
    QVector<QWidget*> out;
    for (MoxChatWindow* w : MoxChatWindow::chatWindows()) {
        if (w->isVisible())
            out.append(w);
    }
    QVector<QWidget*> others;
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops) {
        // Chat windows are top-level widgets too, so those taken above must be skipped here or
        // they would be listed twice.
        if (w->isVisible() && w->windowType() != Qt::Desktop && !out.contains(w))
            others.append(w);
    }
    // topLevelWidgets() has no stable order of its own.
    std::stable_sort(others.begin(), others.end(), [](QWidget* a, QWidget* b) {
        // Class comes first, then title, then position from the top down and from left to right.
        // Two dialogs with the same class and title at y 40 and y 300 come out in that order
        // whatever their x is. Windows equal in all of these keep the order Qt gave them.
        const int byClass = qstrcmp(a->metaObject()->className(), b->metaObject()->className());
        if (byClass != 0)
            return byClass < 0;
        if (a->windowTitle() != b->windowTitle())
            return a->windowTitle() < b->windowTitle();
        if (a->y() != b->y())
            return a->y() < b->y();
        return a->x() < b->x();
    });
    out += others;
    return out;
}

namespace {

// QSaveFile writes to a temporary file, and commit() moves it over the target, so a reader finds
// the old content or the new, not half a file. If opening, writing the full size or committing
// fails, the target stays as it was and `error`, which must not be null, gets the reason.
bool saveAtomically(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        *error = QStringLiteral("cannot write ") + QFileInfo(path).fileName() + QStringLiteral(": ") + f.errorString();
        return false;
    }
    return true;
}

} // namespace

// ---- Public ----

QJsonArray sidebarRows(QWidget* sidebar)
{
    QJsonArray out;
    // A null widget and one of another class both give an empty array. The root item itself is not
    // listed; the walk starts with its children at depth 0.
    if (auto* view = qobject_cast<MoxSbarView*>(sidebar))
        walkRows(view, view->rootItem(), 0, true, &out);
    return out;
}

QJsonObject channelState(QWidget* page)
{
    QJsonObject out;
    auto* view = qobject_cast<DisChannelView*>(page);
    out.insert(QStringLiteral("id"), view ? idText(view->channelId()) : QString());
    out.insert(QStringLiteral("messages"), view ? bufferItems(view->priv()->buff) : QJsonArray());
    // Stays -1 when no member list is visible, which differs from 0, a visible list without
    // members.
    int members = -1;
    if (view) {
        DisMembersListView* list = view->priv()->membersList;
        if (list && list->isVisible())
            members = list->common()->userIds.size();
    }
    out.insert(QStringLiteral("memberCount"), members);
    return out;
}

// Reads widgets directly, so it has to run on the GUI thread.
QJsonObject stateObject()
{
    QJsonObject out;
    const FlakeId user = g_disManager ? g_disManager->activeUserId() : FlakeId();
    out.insert(QStringLiteral("activeUserId"), idText(user));

    MoxChatWindow* window = MoxGo::mostViableWindow();
    out.insert(QStringLiteral("sidebar"), window ? sidebarRows(window->sidebar()) : QJsonArray());
    QJsonArray tabs;
    // Without a window the tab list is empty, the index stays -1 and the null page makes the
    // channel and slack values below their empty forms.
    int current = -1;
    QWidget* page = nullptr;
    if (window) {
        MoxMainTabs* mt = window->mainTabs();
        for (int i = 0; i < mt->count(); ++i) {
            QJsonObject tab;
            // The tab bar is asked only for an index it has. If that gives no text, the page's own
            // tab text is used, and a page that is no IMoxTabbedWidget keeps an empty title.
            QString title = i < mt->tabBar()->count() ? mt->tabBar()->tabText(i) : QString();
            if (title.isEmpty()) {
                if (IMoxTabbedWidget* t = MoxTabs::tabbedOf(mt->widget(i)))
                    title = t->tabText();
            }
            tab.insert(QStringLiteral("title"), title);
            tab.insert(QStringLiteral("location"), MoxNav::saveToJson(mt->navLocAtIndex(i)));
            IMoxTabbedWidget* tabbed = MoxTabs::tabbedOf(mt->widget(i));
            tab.insert(QStringLiteral("badge"), tabbed ? tabbed->tabBadge() : 0);
            tabs.append(tab);
        }
        current = mt->currentIndex();
        page = mt->currentWidget();
    }
    out.insert(QStringLiteral("tabs"), tabs);
    out.insert(QStringLiteral("currentTab"), current);
    // Both keys are written whatever page is in front. With a Slack tab, channel has an empty id
    // and memberCount -1; with a Discord channel, slack is an empty object.
    out.insert(QStringLiteral("channel"), channelState(page));
    out.insert(QStringLiteral("slack"), slackTabState(page));
    // A workspace counts as connected once its session takes calls, which is
    // later than the service sees the socket open.
    QJsonArray slackConnected;
    if (Sk::g_manager) {
        for (int i = 0; i < Sk::g_manager->sessCount(); ++i) {
            const Sk::MngSessId id = Sk::g_manager->sessIdAt(i);
            if (Sk::g_manager->sessConnState(id) == Sk::ConnState::Connected)
                slackConnected.append(QString::number(Sk::g_manager->sessWorld(id)));
        }
    }
    out.insert(QStringLiteral("slackConnected"), slackConnected);

    QJsonObject counts;
    if (g_disManager) {
        const QHash<FlakeId, int> unreads = g_disManager->unreadCounts();
        for (auto it = unreads.begin(); it != unreads.end(); ++it) {
            // Zeros are left out, so an id that does not appear under unreadCounts has nothing
            // unread.
            if (it.value() != 0)
                counts.insert(it.key().toString(), it.value());
        }
    }
    out.insert(QStringLiteral("unreadCounts"), counts);
    return out;
}

// The pictures are written before state.json, so by the time a new state.json appears the files it
// names are in place. If a picture cannot be saved, the method stops with `error` set: the old
// state.json remains, while pictures saved before that one are already replaced.
bool writeDump(const QString& dir, int seq, const QString& reason, QString* error)
{
    QJsonObject state = stateObject();
    state.insert(QStringLiteral("seq"), seq);
    state.insert(QStringLiteral("reason"), reason);
    const QDir d(dir);
    QJsonArray names;
    const QVector<QWidget*> windows = shownTopLevels();
    QJsonArray shown;
    for (int i = 0; i < windows.size(); ++i) {
        const QString name = QStringLiteral("window-%1.png").arg(i);
        shown.append(QJsonObject{{QStringLiteral("png"), name}, {QStringLiteral("title"), windows[i]->windowTitle()},
            {QStringLiteral("class"), QLatin1String(windows[i]->metaObject()->className())}});
        QByteArray png;
        {
            // The buffer writes into `png` and goes out of scope before the bytes are saved.
            QBuffer buf(&png);
            buf.open(QIODevice::WriteOnly);
            windows[i]->grab().save(&buf, "PNG");
        }
        if (!saveAtomically(d.filePath(name), png, error))
            return false;
        names.append(name);
    }
    // Grabs of windows closed since the last dump would mislead.
    for (int i = windows.size(); QFile::exists(d.filePath(QStringLiteral("window-%1.png").arg(i))); ++i)
        QFile::remove(d.filePath(QStringLiteral("window-%1.png").arg(i)));
    state.insert(QStringLiteral("windows"), names);
    state.insert(QStringLiteral("shownWindows"), shown);
    return saveAtomically(d.filePath(QStringLiteral("state.json")),
        QJsonDocument(state).toJson(QJsonDocument::Indented), error);
}

} // namespace MoxTestSeam

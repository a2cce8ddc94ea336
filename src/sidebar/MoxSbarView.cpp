/*
 * Builds and drives a sidebar tree of bookmark, Discord and Slack rows. An item id is tied to an
 * Info record that says what the row stands for, while its paint data is created when the row
 * comes into view and deleted when it leaves. Folding detaches content items and attaches them
 * again later, so folded rows keep their ids. A click finds the deepest item under the pointer and
 * either folds it, opens a menu or emits a location; the highlight moves separately, through
 * setActiveSource. ViewPriv holds the state that these free functions share.
 */
#include "sidebar/MoxSbarView.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxNotif.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarPaint.h"
#include "sidebar/MoxSbarPlaylistStore.h"
#include "slack/model/SkManager.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/nimbralstyle.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>

namespace MoxSbar {

// VisDataMap deletes the various row types through Vis_Base pointers, so this destructor has to be
// virtual.
Vis_Base::~Vis_Base() = default;

// ---- VisDataMap ----

void VisDataMap::set(uint32_t item, Vis_Base* vis)
{
    // The map owns its values. The new pointer is stored before the old object is deleted, so the
    // map doesn't hold a dangling pointer while that destructor runs. The vis passed in must be a
    // different object from the stored one. It may be null, which records the item as having
    // nothing to paint.
    auto it = m_map.find(item);
    if (it == m_map.end()) {
        m_map.insert(item, vis);
        return;
    }
    Vis_Base* old = it.value();
    it.value() = vis;
    delete old;
}

void VisDataMap::remove(uint32_t item)
{
    auto it = m_map.find(item);
    if (it == m_map.end())
        return;
    Vis_Base* old = it.value();
    m_map.erase(it);
    delete old;
}

void VisDataMap::clear()
{
    // The map is emptied before the first delete, so code reached from a destructor would see an
    // empty map and not half-deleted entries.
    const QHash<uint32_t, Vis_Base*> old = std::exchange(m_map, {});
    for (Vis_Base* v : old)
        delete v;
}

// Null entries are skipped, so the result can be smaller than the number of keys: keys 3, 4 and 5
// with a null under 4 give 2.
int VisDataMap::liveCount() const
{
    int n = 0;
    for (Vis_Base* v : m_map)
        n += v != nullptr;
    return n;
}

// Item ids index the table directly, and it grows on demand: storing id 7 in a table of 3 resizes
// it to 8, with default records in between. NoItem is rejected first, because it is a marker and
// not an index. Growing can move the records, so don't keep a pointer into the table across a call
// that may add items.
void ViewPriv::setInfo(uint32_t item, const Info& i)
{
    if (item == NoItem)
        return;
    if (item >= uint32_t(infos.size()))
        infos.resize(int(item) + 1);
    infos[int(item)] = i;
}

namespace {

// Upper limit on steps in walkUp, so that a cycle in the owner links ends the walk and doesn't
// hang the interface.
constexpr int MaxWalk = 100000;

QString trSidebar(const char* s)
{
    return QCoreApplication::translate("Mox_Sidebar", s);
}

// NoItem is tested before the view is asked about the child. The parent comes back as a signed int
// that is negative for a detached item, hence the cast; a detached child therefore gives false.
bool attachedTo(const MoxSbarView* view, uint32_t child, uint32_t parent)
{
    return child != NoItem && view->itemExists(child) && view->parent(child) == int(parent);
}

// QMenu::popup returns at once, so the menu lives on the heap and deletes itself when closed. The
// fill callback runs before popup, so the menu has its entries when it is sized and placed.
void popupItemMenu(MoxSbarView* view, const QPoint& globalPos, const std::function<void(QMenu*)>& fill)
{
    auto* menu = new QMenu(view);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fill(menu);
    menu->popup(globalPos);
}

// Gives a null pointer when the world is no longer in the table, so callers have to test the
// result before using its item ids.
QSharedPointer<SkWorldData> worldRecord(const MoxSbarView* view, const Info& info)
{
    return view->priv()->skWorlds.value(SkWorld(info.u64(0)));
}

// Detaches `child` when it hangs anywhere, else attaches it under `parent`
// (as its first child when `first`).
void toggleAttached(MoxSbarView* view, uint32_t parent, uint32_t child, bool first)
{
    if (!view->itemExists(parent) || !view->itemExists(child))
        return;
    view->beginEdit();
    if (view->parent(child) >= 0)
        view->detach(child);
    else if (first)
        view->prependChild(parent, child);
    else
        view->appendChild(parent, child);
    view->endEdit();
}

} // namespace

// Tags the new item straight away. It is returned detached, and the caller decides where it goes
// in the tree.
uint32_t createItemWithInfo(MoxSbarView* view, const Info& info)
{
    const uint32_t item = view->createItem();
    view->priv()->setInfo(item, info);
    return item;
}

void setItemInfo(MoxSbarView* view, uint32_t item, const Info& info)
{
    view->priv()->setInfo(item, info);
}

// ---- Items and styles ----

void createInitialItemsAndStyles(MoxSbarView* view)
{
    ViewPriv* d = view->priv();
    // Every style starts with a height of 1 as a placeholder. The real heights come from
    // setStyleHeights, which the constructor calls right after this function.
    view->beginEdit();
    StyleIds& s = d->styleIds;
    s.rootStyle = view->createStyle(1);
    s.sectionStyle = view->createStyle(1);
    s.fatGroupStyle = view->createStyle(1);
    s.fatTailStyle = view->createStyle(1);
    s.fatContentStyle = view->createStyle(1);
    s.rowStyle = view->createStyle(1);
    s.notificationsStyle = view->createStyle(1);
    s.skButtonStyle = view->createStyle(1);
    s.gapStyle = view->createStyle(1);
    const uint32_t root = view->rootItem();
    view->setItemStyle(root, s.rootStyle);
    d->setInfo(root, kindInfo(None));

    d->topItem = createItemWithInfo(view, kindInfo(None));
    d->notificationsItem = createItemWithInfo(view, kindInfo(Notifications));
    view->setItemStyle(d->notificationsItem, s.notificationsStyle);

    // The section's content item has to exist before the section's Info is written, because word 0
    // of that Info holds the content id. A folded section has no tree link to its content, so this
    // stored id is how a click finds it again.
    d->bookmarksSectionItem = view->createItem();
    d->bookmarksContentItem = createItemWithInfo(view, kindInfo(None));
    Info bi = kindInfo(BookmarksSection);
    bi.w[0] = d->bookmarksContentItem;
    d->setInfo(d->bookmarksSectionItem, bi);
    view->setItemStyle(d->bookmarksSectionItem, s.sectionStyle);

    view->appendChild(root, d->topItem);
    // Without preferences the row is shown. The item exists either way, so preferencesChanged can
    // attach or detach it later.
    if (!g_preferences || g_preferences->show_notifications_in_sidebar)
        view->appendChild(d->topItem, d->notificationsItem);
    view->appendChild(d->bookmarksSectionItem, d->bookmarksContentItem);
    view->appendChild(root, d->bookmarksSectionItem);

    d->discordSectionItem = view->createItem();
    d->discordContentItem = createItemWithInfo(view, kindInfo(None));
    Info di = kindInfo(DiscordSection);
    di.w[0] = d->discordContentItem;
    d->setInfo(d->discordSectionItem, di);
    view->setItemStyle(d->discordSectionItem, s.sectionStyle);
    view->appendChild(d->discordSectionItem, d->discordContentItem);
    // The section is built even with no active user, and is then left detached until
    // activeDisUserChanged inserts it. The bookmarks section must already be under the root, as it
    // is the anchor for the insertion.
    if (!d->activeDisUserId.isNull())
        view->insertAfter(d->bookmarksSectionItem, d->discordSectionItem);

    // The Slack section gets its content child but is not put under the root in this function.
    d->slackSectionItem = view->createItem();
    d->slackContentItem = createItemWithInfo(view, kindInfo(None));
    Info si = kindInfo(SlackSection);
    si.w[0] = d->slackContentItem;
    d->setInfo(d->slackSectionItem, si);
    view->setItemStyle(d->slackSectionItem, s.sectionStyle);
    view->appendChild(d->slackSectionItem, d->slackContentItem);
    view->endEdit();
}

// Reads the sizes computed by updateStyleFromPrefs, so that must run first. With a row height of
// 22 and a group icon size of 28, sections get 28, fat groups 29, notifications 30 and Slack
// buttons 24. Changed headers alter the length of every item using them, so the lengths are
// rebuilt before the edit ends.
void setStyleHeights(MoxSbarView* view)
{
    ViewPriv* d = view->priv();
    const MoxStyle::SbarViewStyle& st = d->style;
    const StyleIds& s = d->styleIds;
    view->beginEdit();
    view->setStyleHeader(s.rootStyle, 1);
    view->setStyleHeader(s.sectionStyle, st.sectionRowHeight + 6);
    view->setStyleHeader(s.fatGroupStyle, st.groupIconSize + 1);
    view->setStyleHeader(s.fatTailStyle, 5);
    view->setStyleHeader(s.fatContentStyle, 3);
    view->setStyleHeader(s.rowStyle, st.rowHeight);
    view->setStyleHeader(s.notificationsStyle, st.rowHeight + 8);
    view->setStyleHeader(s.skButtonStyle, st.rowHeight + 2);
    view->setStyleHeader(s.gapStyle, 2);
    view->rebuildAllLengths();
    view->endEdit();
}

// Recomputes fonts, sizes, colours and icons from the preferences and the palette. It changes only
// the style data: the caller must then call setStyleHeights and recreate the paint data of visible
// rows, as preferencesChanged does.
void updateStyleFromPrefs(MoxSbarView* view)
{
    MoxStyle::SbarViewStyle& s = view->priv()->style;
    const QFont pref = g_preferences ? g_preferences->source_list : QFont();
    view->setFont(pref);
    // The font is read back from the widget, since Qt resolves unset attributes against inherited
    // ones. The string is taken from the preference itself, so that preferencesChanged compares
    // like with like.
    s.font = view->font();
    s.fontString = pref.toString();

    const QPalette pal = view->palette();
    // Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
    const bool dark = pal.color(QPalette::Window).lightness() < 128;
    if (!dark)
        view->viewport()->setBackgroundRole(QPalette::Window);

    const int fh = QFontMetrics(s.font).height();
    // Row heights are forced to be even. A font height of 16 gives 21, raised to 22, so row icons
    // are 20 and group icons 28; a font height of 15 gives 20 and stays there.
    s.rowHeight = qMax(1, fh + 5);
    if (s.rowHeight & 1)
        s.rowHeight += 1;
    s.rowIconSize = qMax(1, s.rowHeight - 2);
    s.groupIconSize = s.rowHeight + 6;
    s.sectionRowHeight = s.rowHeight;
    s.sectionIconSize = s.rowIconSize;
    // Rounds the font height up to an even number: 15 becomes 16, and 16 stays 16.
    s.typeIconSize = fh > 0 ? ((fh + 1) & ~1) : 0;

    s.buttonColor = pal.color(QPalette::Button);
    s.groupBodyColor = dark ? pal.color(QPalette::AlternateBase) : pal.color(QPalette::Window);
    s.textColor = pal.color(QPalette::Text);
    s.highlightedTextColor = pal.color(QPalette::HighlightedText);
    s.disabledTextColor = pal.color(QPalette::Disabled, QPalette::Text);
    s.highlightColor = pal.color(QPalette::Highlight);
    s.shadowAlpha = dark ? 7 : 0;
    s.arrowColor = pal.color(QPalette::Text);
    s.headerBrush = QBrush(s.buttonColor);
    s.pressedHeaderBrush = QBrush(s.buttonColor.darker(120));
    s.groupBodyBrush = QBrush(s.groupBodyColor);
    s.rowBackgroundBrush = dark ? QBrush(s.groupBodyColor.lighter(120)) : QBrush(pal.color(QPalette::Button));
    s.activeRowBrush = QBrush(pal.color(QPalette::Highlight));
    s.textPen = QPen(s.textColor);
    s.activeTextPen = QPen(s.highlightedTextColor);
    s.sectionTextPen = QPen(s.arrowColor);

    s.voiceIcon = MoxGuiIcons::qiconOfShape(162);
    s.noAccessIcon = MoxGuiIcons::qiconOfShape(125);
    s.privateIcon = MoxGuiIcons::qiconOfShape(126);
    s.mutedIcon = MoxGuiIcons::qiconOfShape(26);
    s.afkIcon = MoxGuiIcons::qiconOfShape(27);
    s.sharedIcon = MoxGuiIcons::qiconOfShape(167);
    s.membersImage = MoxGuiIcons::imageOfShapeColorLength(1, s.textColor, 10);
    if (dark) {
        s.expandedArrowImage = MoxGuiIcons::imageOfShapeModeLength(217, QIcon::Disabled, s.rowIconSize);
        s.collapsedArrowImage = MoxGuiIcons::imageOfShapeModeLength(220, QIcon::Disabled, s.rowIconSize);
    } else {
        s.expandedArrowImage = MoxGuiIcons::imageOfShapeColorLength(217, MoxGuiIcons::normalIconColor(), s.rowIconSize);
        s.collapsedArrowImage = MoxGuiIcons::imageOfShapeColorLength(220, MoxGuiIcons::normalIconColor(),
            s.rowIconSize);
    }
    MoxBadgePaint::setColorsFromGlobalTheme(&s.badgeColors);
    // The badge font is derived from the row font, so this has to come after s.font is set.
    MoxBadgePaint::deriveFontDataFromLargerFont(&s.badgeFont, s.font);
    s.usingNimbralStyle = qobject_cast<NimbralStyle*>(view->style()) != nullptr;
}

// Handles each preference by comparing it with the current state, so a signal about some unrelated
// setting rebuilds nothing. Without a preferences object there is nothing to compare and the view
// stays as it is.
void preferencesChanged(MoxSbarView* view)
{
    ViewPriv* d = view->priv();
    if (!g_preferences)
        return;
    const QFont& pref = g_preferences->source_list;
    // The style strategy is compared separately, so a change in it alone still triggers the
    // rebuild when both font strings are equal.
    if (pref.toString() != d->style.fontString || pref.styleStrategy() != d->style.font.styleStrategy()) {
        view->beginEdit();
        updateStyleFromPrefs(view);
        setStyleHeights(view);
        // Paint data may hold images and sizes made for the old style, so each entry is recreated.
        // The keys are copied first because set() modifies the map during the loop. The styles
        // must already be updated, as createVisibleData reads them.
        const QList<uint32_t> items = d->visData.hash().keys();
        for (uint32_t item : items)
            d->visData.set(item, createVisibleData(view, item));
        view->endEdit();
        view->invalidate();
    }
    // The tree itself tells whether the row is shown, so no separate flag can drift from it, and a
    // repeated signal neither attaches nor detaches twice.
    const bool attached = attachedTo(view, d->notificationsItem, d->topItem);
    if (g_preferences->show_notifications_in_sidebar && !attached)
        view->appendChild(d->topItem, d->notificationsItem);
    else if (!g_preferences->show_notifications_in_sidebar && attached)
        view->detach(d->notificationsItem);
    view->setVerticalScrollBarPolicy(
        g_preferences->auto_hide_sidebar_scrollbar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn);
}

// Both arrow images are stored at creation, so folding a section doesn't need new paint data. A
// null icon leaves the icon field at its default.
Vis_Section* createVisSection(MoxSbarView* view, const QString& title, const SharedImage& icon)
{
    auto* v = new Vis_Section;
    v->title = title;
    if (!icon.isNull())
        v->icon = icon.pixmap();
    const auto arrows = makeSectionPaintData(view);
    v->expandedArrow = arrows.first;
    v->collapsedArrow = arrows.second;
    return v;
}

Vis_Base* createDiscordVisibleData(MoxSbarView* view, uint32_t item, const Info& info);

// Returns a new object that the caller must own, normally by handing it to VisDataMap::set. The
// result is null for an item without Info and for plain containers, which draw nothing. The
// concrete type follows from the kind, and the static_casts elsewhere rely on that pairing, so a
// kind must keep producing the type its handlers cast to.
Vis_Base* createVisibleData(MoxSbarView* view, uint32_t item)
{
    ViewPriv* d = view->priv();
    const Info* info = d->info(item);
    if (!info)
        return nullptr;
    const MoxStyle::SbarViewStyle& s = d->style;
    switch (info->kind) {
    case BookmarksSection:
        return createVisSection(view, trSidebar("Bookmarks"),
            MoxGuiIcons::imageOfShapeColorLength(39, MoxGuiIcons::normalIconColor(), s.sectionIconSize));
    case DiscordSection:
        return createVisSection(view, QCoreApplication::translate("Discord_Sidebar", "Discord"),
            MoxGuiIcons::imageOfShapeColorLength(271, MoxGuiIcons::normalIconColor(), s.sectionIconSize));
    case SlackSection:
        return createVisSection(view, QCoreApplication::translate("Slack_Sidebar", "Slack"),
            MoxGuiIcons::imageOfShapeColorLength(275, MoxGuiIcons::normalIconColor(), s.sectionIconSize));
    case Notifications: {
        auto* v = new Vis_Notifications;
        // The count is read afresh each time the row comes into view, which is why
        // notifsCountChanged can ignore changes while the row has no paint data.
        v->count = MoxNotif::g_moxNotifManager ? MoxNotif::g_moxNotifManager->count() : 0;
        v->title = trSidebar("Notifications");
        v->icon = MoxGuiIcons::qiconOfShape(191);
        return v;
    }
    case DiscordGuild:
    case DiscordGuildTextChannel:
    case DiscordGuildVoiceChannel:
    case DiscordGuildChannelCategory:
    case DiscordVoiceUser:
    case DiscordPrivsGroup:
    case DiscordPrivChannel:
        return createDiscordVisibleData(view, item, *info);
    default:
        // This range test depends on the order of the enum: a Slack kind is handled here only if
        // its value lies between Sk_WorldGroup and Sk_DmChan.
        if (info->kind >= Sk_WorldGroup && info->kind <= Sk_DmChan)
            return createSkVisibleData(view, item, *info);
        if (info->kind == Playlist || info->kind == PlaylistEntry)
            return createPlaylistVisibleData(view, item, *info);
        return nullptr;
    }
}

// Compares the items that have paint data with those now visible. With data for 4, 5 and 6 and
// with 5, 6 and 7 visible, hidden receives 4 and shown receives 7, while 5 and 6 keep their data.
// The map is only read here; the caller applies the changes afterwards.
void hiddenAndShown(QVector<uint32_t>* hidden, QVector<uint32_t>* shown, const VisDataMap& map,
    const QVector<LitVisibleItem>& visible)
{
    // The set avoids scanning the visible list once for every entry in the map.
    QSet<uint32_t> visibleSet;
    visibleSet.reserve(visible.size());
    for (const LitVisibleItem& v : visible)
        visibleSet.insert(v.item);
    for (auto it = map.hash().cbegin(); it != map.hash().cend(); ++it) {
        if (!visibleSet.contains(it.key()))
            hidden->append(it.key());
    }
    for (const LitVisibleItem& v : visible) {
        if (!map.contains(v.item))
            shown->append(v.item);
    }
}

// Use this instead of plain deleteItem for rows that may be visible, as it also frees the paint
// data of the whole subtree. The walk starts at the item itself and ends when nextDescendant turns
// negative. It has to finish before deleteItem, because it needs the subtree intact. Clearing the
// pressed mark makes a pending animation timer do nothing.
void deleteItemWithVis(MoxSbarView* view, uint32_t item)
{
    if (item == NoItem || !view->itemExists(item))
        return;
    ViewPriv* d = view->priv();
    int cur = int(item);
    while (cur >= 0) {
        d->visData.remove(uint32_t(cur));
        d->pressedItems.remove(uint32_t(cur));
        cur = view->nextDescendant(item, uint32_t(cur));
    }
    view->deleteItem(item);
}

// The first id is the anchor and isn't moved; each later id is placed after its predecessor unless
// it is already there. For siblings 3, 4, 5 and the wanted order 3, 5, 4, item 5 is inserted after
// 3, and item 4 then needs no call. The ids should be siblings that exist.
void reorderItems(LitItemView* view, const uint32_t* ids, int count)
{
    if (count < 2)
        return;
    view->beginEdit();
    for (int i = 1; i < count; ++i) {
        if (view->nextSibling(ids[i - 1]) != int(ids[i]))
            view->insertAfter(ids[i - 1], ids[i]);
    }
    view->endEdit();
}

// Keeps the position and width of the item's rectangle but replaces its height with that of the
// style's header, so the result leaves out any children below. An item that isn't visible or has
// no style gives an empty rectangle, which markItemHeaderDirty ignores.
QRect headerRectForVisibleItem(const MoxSbarView* view, uint32_t item)
{
    QRect r = view->rectForVisibleItem(item);
    if (r.isNull())
        return QRect();
    const int style = view->itemStyle(item);
    if (style < 0)
        return QRect();
    r.setHeight(view->styleHeader(uint32_t(style)));
    return r;
}

void markItemHeaderDirty(MoxSbarView* view, uint32_t item)
{
    const QRect r = headerRectForVisibleItem(view, item);
    if (r.isValid())
        view->invalidate(r);
}

// Invalidates the item's full rectangle, unlike markItemHeaderDirty. An empty rectangle is
// skipped: a default QRect has left 0 and right -1, so it fails the test.
void repaintRow(MoxSbarView* view, uint32_t item)
{
    const QRect r = view->rectForVisibleItem(item);
    if (r.left() <= r.right() && r.top() <= r.bottom())
        view->invalidate(r);
}

// ---- Folding ----

uint32_t setupAsFatGroup(MoxSbarView* view, uint32_t item, bool expanded)
{
    // Gives the group two children: a content item for the rows and, after it, a tail. Setting the
    // group up collapsed leaves the content detached and the tail without a style. The caller must
    // keep the returned content id, because a detached item can't be reached through the group.
    ViewPriv* d = view->priv();
    const uint32_t content = createItemWithInfo(view, kindInfo(None));
    const uint32_t tail = createItemWithInfo(view, kindInfo(None));
    view->setItemStyle(item, d->styleIds.fatGroupStyle);
    view->setItemStyle(content, d->styleIds.fatContentStyle);
    if (expanded) {
        view->setItemStyle(tail, d->styleIds.fatTailStyle);
        view->appendChild(item, content);
    }
    view->appendChild(item, tail);
    return content;
}

bool isFatGroupCollapsed(const MoxSbarView* view, uint32_t item, FatGroupItemInfo content)
{
    return !attachedTo(view, content, item);
}

// Collapsing detaches the content and takes the style, with its height, off the tail; expanding
// reverses both. The tail is found as the group's last child, so nothing may be appended to the
// group after it. A request for the state the group is already in changes nothing.
void setFatGroupCollapsed(MoxSbarView* view, uint32_t item, FatGroupItemInfo content, bool collapsed)
{
    if (!view->itemExists(item) || !view->itemExists(content))
        return;
    ViewPriv* d = view->priv();
    view->beginEdit();
    if (collapsed) {
        if (view->parent(content) >= 0) {
            view->detach(content);
            const int tail = view->lastChild(item);
            if (tail >= 0)
                view->setItemStyle(uint32_t(tail), Lit::None);
        }
    } else if (view->parent(content) != int(item)) {
        // The content may hang under some other item, so it is detached before it is attached
        // here. It goes in as first child to stay above the tail.
        if (view->parent(content) >= 0)
            view->detach(content);
        view->prependChild(item, content);
        const int tail = view->lastChild(item);
        // If the content is itself the last child, the group has no tail and the content must keep
        // its own style.
        if (tail >= 0 && uint32_t(tail) != content)
            view->setItemStyle(uint32_t(tail), d->styleIds.fatTailStyle);
    }
    view->endEdit();
}

void toggleFatGroupCollapsed(MoxSbarView* view, uint32_t item, FatGroupItemInfo content)
{
    // The present state is passed as the wanted one: attached content means expanded, so true here
    // asks for a collapse.
    setFatGroupCollapsed(view, item, content, attachedTo(view, content, item));
}

void toggleSectionCollapsed(MoxSbarView* view, uint32_t item, SectionData content)
{
    toggleAttached(view, item, content, false);
}

bool isCategoryCollapsed(const MoxSbarView* view, uint32_t category)
{
    const Info* info = view->priv()->info(category);
    if (!info || info->kind != DiscordGuildChannelCategory)
        return false;
    // The text folder stands for all three folders, since setCategoryCollapsed attaches and
    // detaches them together. Items that aren't categories count as not collapsed.
    const GuildDirectory dir = info->dir(2);
    return !attachedTo(view, dir.textFolder, dir.dirRoot);
}

void setCategoryCollapsed(MoxSbarView* view, uint32_t category, bool collapsed)
{
    const Info* info = view->priv()->info(category);
    if (!info || info->kind != DiscordGuildChannelCategory)
        return;
    if (isCategoryCollapsed(view, category) == collapsed)
        return;
    const GuildDirectory dir = info->dir(2);
    if (!view->itemExists(dir.dirRoot))
        return;
    view->beginEdit();
    // The order of this list is the order on screen: text channels, voice channels, then nested
    // categories. When expanding, each folder is detached even if it is already attached, so that
    // appending them one by one restores this order.
    for (uint32_t f : {dir.textFolder, dir.voiceFolder, dir.categoryFolder}) {
        if (!view->itemExists(f))
            continue;
        if (collapsed) {
            if (view->parent(f) >= 0)
                view->detach(f);
        } else {
            if (view->parent(f) >= 0)
                view->detach(f);
            view->appendChild(dir.dirRoot, f);
        }
    }
    view->endEdit();
    repaintRow(view, category);
}

void toggleCategoryCollapsed(MoxSbarView* view, uint32_t category)
{
    setCategoryCollapsed(view, category, !isCategoryCollapsed(view, category));
}

bool skIsSubExpanded(const MoxSbarView* view, uint32_t button, uint32_t sub)
{
    return attachedTo(view, sub, button);
}

void skToggleSubGroupExpanded(MoxSbarView* view, uint32_t button, uint32_t sub)
{
    // The sub-item goes in as the button's first child, ahead of any others it has.
    toggleAttached(view, button, sub, true);
}

// ---- Walks up the tree ----

namespace {

// Calls visit for the item and each ancestor, stepping from a directory
// folder to the folder's owner; stops when visit returns false.
template <typename F>
void walkUp(const MoxSbarView* view, uint32_t item, F visit)
{
    // The visitor gets each item before the walk steps up, so the starting item counts as its own
    // ancestor. Items without Info are reported with kind None and a null pointer, so a visitor
    // should check the kind before reading the Info.
    const ViewPriv* d = view->priv();
    uint32_t cur = item;
    for (int guard = 0; guard < MaxWalk && cur != NoItem && view->itemExists(cur); ++guard) {
        const Info* info = d->info(cur);
        const uint32_t kind = info ? info->kind : uint32_t(None);
        if (!visit(cur, kind, info))
            return;
        if (kind == DiscordGuildDirectory) {
            // Word 0 of a directory folder holds its owner's id. Following it works even when the
            // folder is detached by a collapsed category, where the parent link would end the
            // walk. A dead owner id is caught by the loop condition.
            cur = info->w[0];
            continue;
        }
        const int p = view->parent(cur);
        if (p < 0)
            return;
        cur = uint32_t(p);
    }
}

} // namespace

uint32_t parentGuildItemOfItem(const MoxSbarView* view, uint32_t item)
{
    uint32_t found = NoItem;
    walkUp(view, item, [&](uint32_t cur, uint32_t kind, const Info*) {
        if (kind == DiscordGuild) {
            found = cur;
            return false;
        }
        return true;
    });
    return found;
}

// Finds the nearest category, which is the item itself if it is one. The walk stops at the guild,
// so a channel outside any category gives a default FlakeId.
FlakeId parentCategoryOfItem(const MoxSbarView* view, uint32_t item)
{
    FlakeId found;
    walkUp(view, item, [&](uint32_t, uint32_t kind, const Info* info) {
        if (kind == DiscordGuildChannelCategory) {
            found = info->flake(0);
            return false;
        }
        return kind != DiscordGuild;
    });
    return found;
}

int categoryIndentationLevels(const MoxSbarView* view, uint32_t item)
{
    int n = 0;
    walkUp(view, item, [&](uint32_t, uint32_t kind, const Info*) {
        if (kind == DiscordGuildChannelCategory)
            ++n;
        return kind != DiscordGuild;
    });
    // The innermost category adds no indentation. A channel in a category nested in another counts
    // 2 and gets level 1; one in a single category counts 1 and gets 0; one with no category would
    // give -1, so it is held at 0.
    return qMax(0, n - 1);
}

// ---- Active location ----

uint32_t rowOfNavLoc(const MoxSbarView* view, const MoxNavLoc& loc)
{
    // Finds the row that belongs to a location, whether or not it is scrolled into view. Playlist
    // entries are not covered, because several can show the same channel; setActiveSource looks
    // for those itself. A Slack thread has no row of its own here and gives NoItem.
    const ViewPriv* d = view->priv();
    switch (loc.type) {
    case MoxNav::Type::Builtin:
        return loc.builtinView == MoxNav::BuiltinView::Notifications ? d->notificationsItem : NoItem;
    case MoxNav::Type::Discord:
        if (loc.disView != MoxNav::DiscordView::Channel)
            return NoItem;
        if (d->guildChannelItems.contains(loc.disChannel))
            return d->guildChannelItems.value(loc.disChannel);
        return d->privChannelItems.value(loc.disChannel, NoItem);
    case MoxNav::Type::Slack: {
        const QSharedPointer<SkWorldData> w = d->skWorlds.value(loc.skWorld);
        if (!w)
            return NoItem;
        if (loc.skView == MoxNav::SlackView::AllThreads)
            return w->threadsItem;
        if (loc.skView == MoxNav::SlackView::Channel)
            return w->chans.value(loc.skChannel).item;
        return NoItem;
    }
    default:
        return NoItem;
    }
}

namespace {

// The sort value tells which subclass the entry is, so it must be checked before the cast: 1 is a
// Discord channel, 2 a Slack channel or thread. Other values match nothing. An entry with a thread
// matches only that thread, and one without matches only the channel view, so opening a thread
// doesn't highlight its channel's entry.
bool playlistEntryShows(const Vis_PL_Base* v, const MoxNavLoc& loc)
{
    if (v->sort == 1) {
        const auto* dv = static_cast<const Vis_PL_DiscordTextChannel*>(v);
        return loc.type == MoxNav::Type::Discord && loc.disView == MoxNav::DiscordView::Channel
            && loc.disChannel == dv->channel;
    }
    if (v->sort == 2) {
        const auto* sv = static_cast<const Vis_PL_SlackChannel*>(v);
        if (loc.type != MoxNav::Type::Slack || loc.skWorld != sv->world || loc.skChannel != sv->channel)
            return false;
        if (sv->thread != SkTs())
            return loc.skView == MoxNav::SlackView::Thread && loc.skThread == sv->thread;
        return loc.skView == MoxNav::SlackView::Channel;
    }
    return false;
}

} // namespace

// Repaints the rows that lose or gain the highlight and stores the new location. It emits no
// signal, so a caller can answer a click signal with it without causing a loop. Rows outside the
// view need no repaint, since painting reads the stored location when they appear.
void setActiveSource(MoxSbarView* view, const MoxNavLoc& loc)
{
    ViewPriv* d = view->priv();
    const MoxNavLoc old = d->pickState.active;
    if (old == loc)
        return;
    QRegion region;
    for (const MoxNavLoc& l : {old, loc}) {
        const uint32_t row = rowOfNavLoc(view, l);
        if (row != NoItem)
            region += view->rectForVisibleItem(row);
    }
    // Any number of visible playlist entries may point to the old or the new location, so each one
    // is tested. An entry can have null paint data, which is skipped.
    for (const LitVisibleItem& v : view->visibleItems()) {
        if (d->kindOf(v.item) != PlaylistEntry)
            continue;
        const auto* vis = static_cast<const Vis_PL_Base*>(d->visData.value(v.item));
        if (vis && (playlistEntryShows(vis, old) || playlistEntryShows(vis, loc)))
            region += v.rect;
    }
    d->pickState.active = loc;
    if (!region.isEmpty())
        view->invalidate(region);
}

MoxNavLoc skPlistToNavLoc(const Vis_PL_SlackChannel* vis)
{
    if (vis->thread != SkTs())
        return MoxNavLoc::slackThread(vis->world, vis->channel, vis->thread);
    return MoxNavLoc::slackChannel(vis->world, vis->channel);
}

// ---- Mouse ----

void playPressedAnim(MoxSbarView* view, uint32_t item)
{
    // Marks the item as pressed for 80 ms. The view is the timer's context object, so the callback
    // doesn't run once the view is destroyed. If two clicks fall within that time, the first timer
    // clears the mark and the second finds nothing to remove.
    view->priv()->pressedItems.insert(item);
    QTimer::singleShot(80, view, [view, item] {
        ViewPriv* d = view->priv();
        if (!d->pressedItems.remove(item))
            return;
        markItemHeaderDirty(view, item);
    });
}

// Plain left clicks fold groups, while middle clicks and Ctrl with the left button only act on
// rows that open something. Picking a row merely emits a signal; the active location stays as it
// was until setActiveNavLoc is called.
void handleMouseClickEvent(MoxSbarView* view, QMouseEvent* e)
{
    const LitPath path = view->pathAtPoint(e->pos());
    if (path.isEmpty())
        return;
    ViewPriv* d = view->priv();
    // The last path entry is the deepest item at that point, so a click on a channel goes to the
    // channel and not to the guild around it.
    const uint32_t item = path.last().item;
    const Info* found = d->info(item);
    if (!found)
        return;
    // Copied because folding and the signal handlers below can change the items, and the pointer
    // into the table might not survive that.
    const Info info = *found;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool plain = e->button() == Qt::LeftButton && !ctrl;
    const bool middle = e->button() == Qt::MiddleButton || (e->button() == Qt::LeftButton && ctrl);
    if (!plain && !middle)
        return;
    const auto pick = [&](const MoxNavLoc& loc) {
        if (plain)
            emit view->pickedByClicking(loc);
        else
            emit view->pickedByMiddleClicking(loc);
    };
    switch (info.kind) {
    case BookmarksSection:
    case DiscordSection:
        if (plain)
            toggleSectionCollapsed(view, item, info.w[0]);
        break;
    case SlackSection:
        if (plain)
            toggleSectionCollapsed(view, item, d->slackContentItem);
        break;
    case Playlist:
        if (plain) {
            // The content id sits at a different word for each kind: word 1 for a playlist, whose
            // word 0 is the playlist id, and word 2 for guilds and private channel groups.
            toggleFatGroupCollapsed(view, item, info.w[1]);
            playPressedAnim(view, item);
        }
        break;
    case DiscordGuild:
    case DiscordPrivsGroup:
        if (plain) {
            toggleFatGroupCollapsed(view, item, info.w[2]);
            playPressedAnim(view, item);
        }
        break;
    case Sk_WorldGroup:
        if (plain) {
            // Slack content ids are kept in the world's record and not in the item's Info, so a
            // click does nothing if the world is gone.
            if (const QSharedPointer<SkWorldData> w = worldRecord(view, info)) {
                toggleFatGroupCollapsed(view, item, w->contentsItem);
                playPressedAnim(view, item);
            }
        }
        break;
    case Sk_ChansGroupButton:
    case Sk_DmsGroupButton:
        if (plain) {
            if (const QSharedPointer<SkWorldData> w = worldRecord(view, info)) {
                if (info.kind == Sk_ChansGroupButton)
                    skToggleSubGroupExpanded(view, w->chansButtonItem, w->chansSubItem);
                else
                    skToggleSubGroupExpanded(view, w->dmsButtonItem, w->dmsSubItem);
            }
        }
        break;
    case DiscordGuildChannelCategory:
        if (plain)
            toggleCategoryCollapsed(view, item);
        break;
    case DiscordGuildVoiceChannel:
        // Voice channels open their menu on a left or middle click and don't emit a location.
        if (d->visData.value(item)) {
            const FlakeId channel = info.flake(0);
            popupItemMenu(view, e->globalPos(),
                [view, channel](QMenu* m) { addDisGuildVoiceChannelMenuItems(view, m, channel); });
        }
        break;
    case Notifications:
        pick(MoxNavLoc::notifications());
        break;
    case DiscordGuildTextChannel:
        pick(MoxNavLoc::discordChannel(info.flake(0)));
        break;
    case DiscordPrivChannel:
        pick(MoxNavLoc::discordChannel(info.flake(2)));
        break;
    case Sk_AllThreads:
        pick(MoxNavLoc::slackAllThreads(SkWorld(info.u64(0))));
        break;
    case Sk_NormChan:
    case Sk_DmChan:
        pick(MoxNavLoc::slackChannel(SkWorld(info.u64(0)), SkId(info.u64(2))));
        break;
    case PlaylistEntry: {
        const auto* vis = static_cast<const Vis_PL_Base*>(d->visData.value(item));
        if (!vis)
            break;
        if (vis->sort == 2) {
            pick(skPlistToNavLoc(static_cast<const Vis_PL_SlackChannel*>(vis)));
        } else if (vis->sort == 1) {
            const auto* dv = static_cast<const Vis_PL_DiscordTextChannel*>(vis);
            // A Discord entry whose resolution is 0 ignores clicks.
            if (dv->resolution != 0)
                pick(MoxNavLoc::discordChannel(dv->channel));
        }
        break;
    }
    default:
        break;
    }
}

void handleContextMenuRequested(MoxSbarView* view, const QPoint& point)
{
    const LitPath path = view->pathAtPoint(point);
    if (path.isEmpty())
        return;
    ViewPriv* d = view->priv();
    const uint32_t item = path.last().item;
    const Info* found = d->info(item);
    if (!found)
        return;
    const Info info = *found;
    // Null when the item has no paint data; the cases that need it test this first.
    Vis_Base* vis = d->visData.value(item);
    const QPoint global = view->mapToGlobal(point);
    switch (info.kind) {
    case BookmarksSection:
        moxPlaylistSectionContextMenu(view, point);
        break;
    case Playlist:
        moxPlaylistContextMenu(view, point, qint32(info.w[0]));
        break;
    case PlaylistEntry: {
        qint32 folder = 0;
        if (vis && findPlaylistIdForEntryItem(view, item, &folder))
            moxPlaylistEntryContextMenu(view, point, folder, static_cast<Vis_PL_Base*>(vis), qint32(info.w[1]));
        break;
    }
    case DiscordSection:
        discordSectionContextMenu(view, point);
        break;
    case DiscordGuild:
        if (vis)
            disGuildContextMenu(view, point, static_cast<Vis_DiscordGuild*>(vis));
        break;
    case DiscordGuildTextChannel:
        if (vis) {
            const FlakeId channel = info.flake(0);
            popupItemMenu(view, global,
                [view, channel](QMenu* m) { addDisGuildTextChannelMenuItems(view, m, channel); });
        }
        break;
    case DiscordGuildVoiceChannel:
        if (vis) {
            const FlakeId channel = info.flake(0);
            popupItemMenu(view, global,
                [view, channel](QMenu* m) { addDisGuildVoiceChannelMenuItems(view, m, channel); });
        }
        break;
    case DiscordPrivChannel:
        if (vis) {
            const auto* pv = static_cast<const Vis_DiscordPrivChannel*>(vis);
            // The ids are copied out of the paint data, which is deleted as soon as the row leaves
            // the view, possibly while the menu is still open.
            const FlakeId channel = info.flake(2), account = info.flake(0), other = pv->otherParty;
            popupItemMenu(view, global,
                [=](QMenu* m) { addDisPrivChannelMenuItems(view, m, channel, account, other); });
        }
        break;
    case SlackSection:
        popupItemMenu(view, global, [view](QMenu* m) {
            const auto setAll = [view](bool collapsed) {
                ViewPriv* p = view->priv();
                // Edits nest: setFatGroupCollapsed has its own begin and end pair, and this outer
                // pair joins the changes of all worlds into one batch.
                view->beginEdit();
                for (const QSharedPointer<SkWorldData>& w : qAsConst(p->skWorlds))
                    setFatGroupCollapsed(view, w->groupItem, w->contentsItem, collapsed);
                view->endEdit();
            };
            // setAll is captured by value because it is local to the fill callback, which has
            // returned by the time an action is triggered.
            QObject::connect(m->addAction(MoxGuiIcons::qiconOfShape(122),
                                 QCoreApplication::translate("Slack_Sidebar", "Expand All in Slack")),
                &QAction::triggered, view, [setAll] { setAll(false); });
            QObject::connect(m->addAction(MoxGuiIcons::qiconOfShape(121),
                                 QCoreApplication::translate("Slack_Sidebar", "Collapse All in Slack")),
                &QAction::triggered, view, [setAll] { setAll(true); });
        });
        break;
    case Sk_WorldGroup:
    case Sk_ChansGroupButton:
    case Sk_DmsGroupButton:
        skPopupWspaceContextMenu(view, SkWorld(info.u64(0)), point);
        break;
    case Sk_NormChan:
    case Sk_DmChan:
        skChanContextMenu(view, SkWorld(info.u64(0)), SkId(info.u64(2)), point);
        break;
    default:
        break;
    }
}

// ---- Other handlers ----

void notifsCountChanged(MoxSbarView* view)
{
    // Updates the paint data in place and repaints only if the number really changed. A row out of
    // view has no paint data and picks up the count when it is next shown.
    ViewPriv* d = view->priv();
    auto* vis = static_cast<Vis_Notifications*>(d->visData.value(d->notificationsItem));
    if (!vis || !MoxNotif::g_moxNotifManager)
        return;
    const int count = MoxNotif::g_moxNotifManager->count();
    if (count == vis->count)
        return;
    vis->count = count;
    repaintRow(view, d->notificationsItem);
}

// Rebuilds the Discord items and the playlist entries that depend on them in one batch, then shows
// or hides the section. Signing out only detaches the section, so its item ids remain valid for
// the next user. An unchanged id returns early and avoids the rebuild.
void activeDisUserChanged(MoxSbarView* view, const FlakeId& user)
{
    ViewPriv* d = view->priv();
    if (user == d->activeDisUserId)
        return;
    d->activeDisUserId = user;
    view->beginEdit();
    queryAndCreateDiscordItems(view);
    createAnyPlaylistItems(view);
    updateAnyVisiblePlaylistItemsHavingDiscordContent(view);
    const bool attached = view->parent(d->discordSectionItem) >= 0;
    if (user.isNull()) {
        if (attached)
            view->detach(d->discordSectionItem);
    } else if (!attached) {
        // Inserting after the bookmarks section keeps the order fixed, wherever the Slack section
        // stands.
        view->insertAfter(d->bookmarksSectionItem, d->discordSectionItem);
    }
    view->endEdit();
}

} // namespace MoxSbar

// ---- The view ----

using namespace MoxSbar;

// The order matters. The active user is read first because it decides whether the Discord section
// is attached, and the style sizes must exist before setStyleHeights turns them into row heights.
// The fixed sections must be there before the final block fills them with rows.
MoxSbarView::MoxSbarView(QWidget* parent) : LitItemView(parent), d(new ViewPriv)
{
    MoxNav::registerMetaType();
    d->activeDisUserId = g_disManager ? g_disManager->activeUserId() : FlakeId();
    updateStyleFromPrefs(this);
    beginEdit();
    createInitialItemsAndStyles(this);
    setStyleHeights(this);
    endEdit();

    verticalScrollBar()->setSingleStep(15);
    const bool autoHide = g_preferences && g_preferences->auto_hide_sidebar_scrollbar;
    setVerticalScrollBarPolicy(autoHide ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Signals are connected only for global objects that exist at this moment, so they have to be
    // created before the view if it is to follow their changes.
    if (MoxNotif::g_moxNotifManager)
        connect(MoxNotif::g_moxNotifManager, &MoxNotifManager::countChanged, this,
            [this] { notifsCountChanged(this); });
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this,
            [this] { MoxSbar::preferencesChanged(this); });
    if (g_disAvatarImages) {
        connect(g_disAvatarImages, &DisAvatarImages::avatarPresented, this,
            [this](const FlakeId& user, int size, const SharedImage& img) {
                disAvatarPresented(this, user, size, img);
            });
        connect(g_disAvatarImages, &DisAvatarImages::guildIconPresented, this,
            [this](const FlakeId& guild, int size, const SharedImage& img) {
                disGuildIconPresented(this, guild, size, img);
            });
    }
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this,
            [this](const DisChanges& c) { MoxSbar::disChanges(this, c); });
    if (g_disManager) {
        connect(g_disManager, &DisManager::unreadsChanged, this,
            [this](const QHash<FlakeId, int>& counts) { disChanUnreadCountersChanged(this, counts); });
        connect(g_disManager, &DisManager::mutedChannelsChanged, this, [this] { disMutedChannelsChanged(this); });
        connect(g_disManager, &DisManager::activeUserIdChanged, this,
            [this](const FlakeId& user) { activeDisUserChanged(this, user); });
    }

    if (Sk::g_manager)
        connect(Sk::g_manager, &SkManager::worldsAddedRemoved, this, [this] { skWorldsChanged(this); });
    connect(MoxSbarPlaylistStore::notifier(), &MoxSbarPlaylistNotifier::playlistsChanged, this,
        [this](const MoxPlaylist::PlaylistsChanges& c) { moxPlaylistsChanged(this, c); });

    // Playlists, Discord and Slack are filled inside one edit, so the view handles the first load
    // as a single change.
    beginEdit();
    createAnyPlaylistItems(this);
    queryAndCreateDiscordItems(this);
    skWorldsChanged(this);
    endEdit();
}

// The handlers use d, so the signals that could still arrive are cut before it is freed. The
// pointer is set to null before the delete, so that visibleItemsChanged returns at its null test
// if it is called during the teardown.
MoxSbarView::~MoxSbarView()
{
    if (g_globalEvents)
        disconnect(g_globalEvents, nullptr, this, nullptr);
    if (g_disClient)
        disconnect(g_disClient, nullptr, this, nullptr);
    delete std::exchange(d, nullptr);
}

MoxNavLoc MoxSbarView::activeNavLoc() const
{
    return d->pickState.active;
}

void MoxSbarView::setActiveNavLoc(const MoxNavLoc& loc)
{
    setActiveSource(this, loc);
}

// The base class sees the press first, then the event is accepted so that it doesn't travel on to
// the parent widget. The pointer position is reported last, because the click may have folded rows
// and put a different one under the pointer.
void MoxSbarView::mousePressEvent(QMouseEvent* e)
{
    LitItemView::mousePressEvent(e);
    e->accept();
    if (e->button() == Qt::LeftButton || e->button() == Qt::MiddleButton)
        handleMouseClickEvent(this, e);
    else if (e->button() == Qt::RightButton)
        handleContextMenuRequested(this, e->pos());
    viewportMousePositionEvent(e->pos());
}

void MoxSbarView::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Not QWidget's handler: it would deliver the press a second time.
    e->accept();
    // The second press of a double click counts as a full click, so double-clicking a group folds
    // and unfolds it, ending where it began.
    if (e->button() == Qt::LeftButton || e->button() == Qt::MiddleButton)
        handleMouseClickEvent(this, e);
    viewportMousePositionEvent(e->pos());
}

void MoxSbarView::paintItem(QPainter* painter, uint32_t item, const QRect& band, const QRect& exposed,
    const QRegion& region)
{
    // Containers and directory folders have no look of their own and are skipped. Rows without
    // paint data are skipped too, so a row can only be drawn after visibleItemsChanged has created
    // its data.
    const Info* info = d->info(item);
    if (!info || info->kind == None || info->kind == DiscordGuildDirectory)
        return;
    const Vis_Base* vis = d->visData.value(item);
    if (!vis)
        return;
    paintContentItem(painter, this, item, band, exposed, region, Info(*info), vis, d->pickState, d->pressedItems,
        d->style);
}

// Keeps paint data in step with the scroll position, so its size follows the number of rows in
// view and not the size of the tree. Pointers to paint data are therefore valid only until the
// next call.
void MoxSbarView::visibleItemsChanged()
{
    if (!d)
        return;
    const QVector<LitVisibleItem> visible = visibleItems();
    QVector<uint32_t> hidden, shown;
    // Both lists are complete before the map is touched, since removing entries while iterating
    // over it would break the loop.
    hiddenAndShown(&hidden, &shown, d->visData, visible);
    for (uint32_t item : qAsConst(hidden))
        d->visData.remove(item);
    // A null result is stored as well, so the item has an entry even though it has nothing to
    // paint.
    for (uint32_t item : qAsConst(shown))
        d->visData.set(item, createVisibleData(this, item));
}

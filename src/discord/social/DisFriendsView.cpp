/*
 * Lists the own user's friends, requests and blocked users as a tab page, with toggles for which
 * kinds to show. Page and list share one CommonData: relist fills its keys from the store and then
 * tells the list, which reads them through keysList and keeps a cached DisFriendItemVis for the
 * rows in view. Change sets and arriving avatars update those cached values and mark only the rows
 * that differ for repainting. A full relist is kept for changes that can alter who is listed.
 */
#include "discord/social/DisFriendsView.h"

#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisContextMenus.h"
#include "discord/ui/DisDiscordMenu.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisPaintUtils.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxToolButton.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QVarLengthArray>
#include <QtWidgets/QActionGroup>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace DisFriendsViewImpl;

namespace {

QString trFriends(const char* text)
{
    return QCoreApplication::translate("DisFriendsView", text);
}

// Avatars are requested in this size, and avatarPresented compares against it, so the two must
// stay the same.
constexpr int AvatarSize = DisFriendsUniListView::RowHeight;
// Offsets in pixels from the row's left edge: the status mark starts at 22, and the name NameGap
// further on, at 33.
constexpr int StatusX = 22;
constexpr int StatusWidth = 6;
constexpr int NameGap = 11;
constexpr int IconInset = 2;
constexpr int IconRightInset = 5;
constexpr int TabShape = 38;

struct ToggleInfo {
    int shape;
    const char* text;
};
// Indexed by FriendsViewType, as m_typeActions is, so the entries must stay in the order of that
// enum.
const ToggleInfo Toggles[FriendsViewType::Count] = {
    {38, QT_TRANSLATE_NOOP("DisFriendsView", "Friends")},
    {204, QT_TRANSLATE_NOOP("DisFriendsView", "Pending")},
    {100, QT_TRANSLATE_NOOP("DisFriendsView", "Blocked")},
};

// The mark at a row's right end: blocked, incoming, outgoing request.
int relationshipShape(int type)
{
    switch (type) {
    case 2:
        return 100;
    case 3:
        return 105;
    case 4:
        return 204;
    default:
        // Zero means no mark, and paintItem then leaves the right end empty. A plain friend, type
        // 1, ends up here.
        return 0;
    }
}

} // namespace

// ---- the list

DisFriendsUniListView::DisFriendsUniListView(const QSharedPointer<CommonData>& common, QWidget* parent)
    : UniListView(parent), m_common(common)
{
    setRowHeight(RowHeight);
    verticalScrollBar()->setSingleStep(RowHeight);
    setSelectionMode(SingleSelection);
    // Keys that leave the listing leave the selection and the current row.
    _currentPolicy = 1;
    _selectionPolicy = 1;
}

DisFriendsUniListView::~DisFriendsUniListView() = default;

// Reads the user's current values into the cached row and reports whether anything differed, so
// that callers repaint only then. Without a client the row keeps what it had.
bool DisFriendsUniListView::updateVis(DisFriendItemVis* vis, FlakeId user) const
{
    if (!g_disClient)
        return false;
    bool changed = false;
    // Each field is compared and stored on its own, without stopping at the first difference;
    // otherwise the later fields would stay old.
    auto take = [&changed](auto& field, auto value) {
        if (field != value) {
            field = std::move(value);
            changed = true;
        }
    };
    take(vis->name, DisCache::userName(user));
    take(vis->discrim, DisCache::userDiscrimWithHash(user));
    take(vis->avatar, g_disAvatarImages ? g_disAvatarImages->getAvatar(user, AvatarSize) : SharedImage());
    take(vis->status, DisCache::userStatusCode(user));
    // The one value that depends on the own user as well, which is why setOwnUserId has the
    // visible rows updated.
    take(vis->relationship, DisCache::userRelationshipType(m_common->ownUserId, user));
    return changed;
}

void DisFriendsUniListView::updateAllVisible()
{
    QVarLengthArray<FlakeId, 64> dirty;
    for (const auto& row : qAsConst(_visible)) {
        if (updateVis(row.second.data(), row.first))
            dirty.append(row.first);
    }
    markKeysDirty(dirty.constData(), dirty.size());
}

// Hands out a pointer into the shared vector. It goes stale when relist refills the keys, so each
// refill has to end in listingChanged.
void DisFriendsUniListView::keysList(const FlakeId** keys, int* count)
{
    *keys = m_common->keys.constData();
    *count = m_common->keys.size();
}

void DisFriendsUniListView::paintItem(QPainter* painter, const QRegion& exposed, const QRect& rowRect,
    const FlakeId& user, const QSharedPointer<DisFriendItemVis>& vis)
{
    const QPalette& pal = palette();
    const bool selected = _selection.contains(user);
    const QPalette::ColorRole textRole = selected ? QPalette::HighlightedText : QPalette::Text;
    if (selected)
        painter->fillRect(rowRect, pal.color(QPalette::Highlight));

    if (!vis->avatar.isNull()) {
        const QSize size = vis->avatar.layoutSize();
        // Centres an image lower than the row: 16 high in a row of 20 starts 2 below the top.
        const int top = rowRect.top() + (rowRect.height() - size.height()) / 2;
        painter->drawPixmap(QRect(QPoint(rowRect.left(), top), size), vis->avatar.pixmap());
    }

    int x = rowRect.left() + StatusX;
    const QRect statusRect(x, rowRect.top(), StatusWidth, rowRect.height());
    if (exposed.intersects(statusRect))
        DisPaintUtils::drawUserStatusCircle(painter, statusRect, vis->status);

    x += NameGap;
    painter->setBrush(Qt::NoBrush);
    painter->setPen(pal.color(textRole));
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    QRect drawn;
    painter->drawText(QRect(QPoint(x, rowRect.top()), rowRect.bottomRight()), flags, vis->name, &drawn);
    // The name's measured width plus that of one underscore serves as the gap: a name 40 wide and
    // an underscore 6 wide put the discriminator at 33 + 40 + 6 = 79 from the left.
    x += drawn.width() + painter->fontMetrics().horizontalAdvance(QLatin1Char('_'));
    // The disabled shade of the same role sets the discriminator back from the name, on a selected
    // row too.
    painter->setPen(pal.color(QPalette::Disabled, textRole));
    painter->drawText(QRect(QPoint(x, rowRect.top()), rowRect.bottomRight()), flags, vis->discrim);

    const int shape = relationshipShape(vis->relationship);
    if (shape) {
        // The insets make a square. In a row 20 high whose right edge is 199, the icon spans x 179
        // to 194 and, from the row's top, y 2 to 17, which is 16 by 16 as QRect counts both
        // corners.
        const QRect iconRect(QPoint(rowRect.right() - rowRect.height(), rowRect.top() + IconInset),
            QPoint(rowRect.right() - IconRightInset, rowRect.bottom() - IconInset));
        MoxGuiIcons::qiconOfShape(shape).paint(painter, iconRect, Qt::AlignCenter,
            selected ? QIcon::Selected : QIcon::Normal, QIcon::Off);
    }
}

QSharedPointer<DisFriendItemVis> DisFriendsUniListView::mapItem(const FlakeId& user)
{
    auto vis = QSharedPointer<DisFriendItemVis>::create();
    // Filled at once, so the row does not have to wait for a change set to show its name and
    // status.
    updateVis(vis.data(), user);
    return vis;
}

// Nothing to release: the shared pointer frees the cached values with its last holder.
void DisFriendsUniListView::unmapItem(const FlakeId&, const QSharedPointer<DisFriendItemVis>&)
{
}

bool DisFriendsUniListView::itemContextMenuEvent(const FlakeId& user, QContextMenuEvent* event)
{
    // The user may have left the listing by now. The menu still opens then, only the current row
    // and the scrolling stay as they are.
    const int row = m_common->keys.indexOf(user);
    if (row >= 0) {
        setCurrentKey(user);
        ensureRowVisibleWithMinimumScrolling(row);
    }
    DisContextMenus::popupUserContextMenu(this, user, event->globalPos());
    return true;
}

// ---- the page

DisFriendsView::DisFriendsView(QWidget* parent) : QWidget(parent), m_common(QSharedPointer<CommonData>::create())
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The list gets the same CommonData object, not a copy, so keys written by the page are the
    // keys it shows.
    m_list = new DisFriendsUniListView(m_common, this);

    auto* group = new QActionGroup(this);
    // The toggles combine freely, so that friends and pending requests can be listed together.
    group->setExclusive(false);
    for (int i = 0; i < FriendsViewType::Count; ++i) {
        auto* a = new QAction(MoxGuiIcons::qiconOfShape(Toggles[i].shape), trFriends(Toggles[i].text), group);
        a->setIconVisibleInMenu(false);
        a->setCheckable(true);
        // The index starts at 0 and the keys at 1: Ctrl+Alt+1 toggles Friends, Ctrl+Alt+3 Blocked.
        a->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+%1").arg(i + 1)));
        // triggered fires on user action only, so the setChecked calls below do not start a
        // listing each.
        connect(a, &QAction::triggered, this, &DisFriendsView::relist);
        m_typeActions.append(a);
    }
    layout->addWidget(m_list, 1);

    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, &DisFriendsView::disChanges);
    if (g_disAvatarImages)
        connect(g_disAvatarImages, &DisAvatarImages::avatarPresented, this, &DisFriendsView::avatarPresented);

    // Blocked stays off, so blocked users are hidden until asked for.
    m_typeActions[FriendsViewType::Friends]->setChecked(true);
    m_typeActions[FriendsViewType::Pending]->setChecked(true);

    m_discordMenu = new DisDiscordMenu(this);
    m_discordMenu->setContextWidget(this);
    m_friendsMenu = new QMenu(trFriends("Friends"), this);
    m_menuBarActions.reserve(2);
    m_menuBarActions << m_discordMenu->menuAction() << m_friendsMenu->menuAction();
    // The menu shares its action objects with the shortcuts and the toolbar, so the checked state
    // is the same in all of them.
    m_friendsMenu->addActions(QList<QAction*>::fromVector(m_typeActions));

    if (g_disManager) {
        connect(g_disManager, &DisManager::activeUserIdChanged, this, &DisFriendsView::setOwnUserId);
        connect(g_disManager, &DisManager::pendingFriendRequestsCountChanged, this,
            &DisFriendsView::pendingCountChanged);
        // Requests already waiting show at once, not from the next change on.
        m_pendingCount = g_disManager->pendingFriendRequests();
        // Comes last because it runs relist, which reads the toggles and needs the list.
        setOwnUserId(g_disManager->activeUserId());
    }
}

DisFriendsView::~DisFriendsView() = default;

void DisFriendsView::setOwnUserId(FlakeId user)
{
    if (user == m_common->ownUserId)
        return;
    // Stored first, since both calls below read it: the rows in view for their relationship mark,
    // relist for its query.
    m_common->ownUserId = user;
    m_list->updateAllVisible();
    relist();
}

FlakeId DisFriendsView::ownUserId() const
{
    return m_common->ownUserId;
}

QVector<QAction*> DisFriendsView::friendsViewTypeActions() const
{
    return m_typeActions;
}

void DisFriendsView::relist()
{
    QVector<FlakeId>& keys = m_common->keys;
    keys.resize(0); // keeps the capacity
    const FlakeId own = m_common->ownUserId;
    if (!own.isNull() && g_disClient && g_disClient->db) {
        // Indexed by relationship type: 1 friend, 2 blocked, 3 and 4 incoming and outgoing
        // requests. With the starting toggles, types 1, 3 and 4 are let through. Type 0 is never
        // set and so never listed.
        bool admitted[5] = {};
        admitted[1] = m_typeActions[FriendsViewType::Friends]->isChecked();
        admitted[3] = admitted[4] = m_typeActions[FriendsViewType::Pending]->isChecked();
        admitted[2] = m_typeActions[FriendsViewType::Blocked]->isChecked();
        MoxStmt q(g_disClient->db, "select other_user_id, type from user_relationship where own_user_id = ?");
        q.bind(1, own);
        ++m_listingQueries;
        while (q.step()) {
            const int type = q.colInt(1);
            // The range test comes before the lookup, as the type is read from the store and could
            // lie outside the array.
            if (type >= 0 && type < 5 && admitted[type])
                keys.append(q.colFlake(0));
        }
    }
    // Reached without a user or database too, so that the list drops its old rows and shows none.
    m_list->listingChanged();
}

void DisFriendsView::disChanges(const DisChanges& changes)
{
    // A page still without a user takes the client's default one on an overflowed batch. If that
    // is null as well, the test below ends the call.
    if (changes.overflowed() && m_common->ownUserId.isNull() && g_disClient)
        setOwnUserId(g_disClient->hack_getDefaultUserId());
    const FlakeId own = m_common->ownUserId;
    if (own.isNull())
        return;
    if (changes.overflowed()) {
        // An overflowed batch does not name all that changed, so the visible rows and the listing
        // are both read anew.
        m_list->updateAllVisible();
        relist();
        return;
    }
    QVarLengthArray<FlakeId, 64> users;
    // Only rows in view are updated; a busy gateway names many other users.
    auto gather = [this, &users](FlakeId user) {
        // A user named several times in one batch is gathered once and so updated once.
        if (m_list->isKeyVisible(user) && !std::count(users.cbegin(), users.cend(), user))
            users.append(user);
    };
    bool relistWanted = false;
    using namespace DisChange;
    for (const Item& item : filteredItems(&changes,
             {UserChanged, PresenceChanged, GuildPositionsChanged, RelationshipAdded, RelationshipRemoved})) {
        switch (item.type) {
        case UserChanged:
            gather(item.id0);
            relistWanted = relistWanted || item.id0 == own;
            break;
        case PresenceChanged:
            gather(item.id0);
            break;
        case GuildPositionsChanged:
            relistWanted = relistWanted || item.id0 == own;
            break;
        default:
            // For relationship items id0 is the owning account and id1 the other user. That row is
            // gathered as well as relisted because it may stay listed with a new mark: an accepted
            // request goes from type 3 to type 1.
            gather(item.id1);
            relistWanted = relistWanted || item.id0 == own;
            break;
        }
    }
    QVarLengthArray<FlakeId, 64> dirty;
    for (FlakeId user : users) {
        QSharedPointer<DisFriendItemVis> vis;
        // A presence item that repeats the known status changes nothing here and costs no repaint.
        if (m_list->itemVis(user, &vis) && m_list->updateVis(vis.data(), user))
            dirty.append(user);
    }
    m_list->markKeysDirty(dirty.constData(), dirty.size());
    // Done once after the loop, however many items asked for it.
    if (relistWanted)
        relist();
}

void DisFriendsView::avatarPresented(const FlakeId& user, int size, const SharedImage& image)
{
    // The signal is shared by users of other avatar sizes.
    if (size != AvatarSize)
        return;
    QSharedPointer<DisFriendItemVis> vis;
    // Rows without cached values need nothing, as mapItem fetches the avatar when it makes them.
    if (!m_list->itemVis(user, &vis) || vis->avatar == image)
        return;
    vis->avatar = image;
    m_list->markKeyDirty(user);
}

void DisFriendsView::pendingCountChanged(int count)
{
    // An unchanged count emits nothing, so the tab's badge is not asked for again.
    if (count == m_pendingCount)
        return;
    m_pendingCount = count;
    emit tabDataChanged(MoxTabbedDataChangeFlag::Badge);
}

QString DisFriendsView::tabText()
{
    return trFriends("Discord Friends");
}

QIcon DisFriendsView::tabIcon()
{
    return MoxGuiIcons::qiconOfShape(TabShape);
}

int DisFriendsView::tabBadge()
{
    return m_pendingCount < 0 ? 0 : m_pendingCount * 2;
}

QVector<QAction*> DisFriendsView::tabMenuBarActions()
{
    return m_menuBarActions;
}

MoxNavLoc DisFriendsView::tabNavLoc() const
{
    return MoxNavLoc::discordFriends();
}

void DisFriendsView::tabAddToolBarItems(QToolBar* bar)
{
    // The expanding spacer takes up the free width and pushes the toggles to the far end of the
    // toolbar.
    auto* spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    for (QAction* a : qAsConst(m_typeActions)) {
        // Each bar gets a wrapper of its own around the shared action, with the bar as its parent.
        auto* item = new MoxToolBarWidgetAction(a, bar);
        item->setShowText(true);
        bar->addAction(item);
    }
}

#include "discord/ui/DisMembersListView.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisContextMenus.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisPaintUtils.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QFutureWatcher>
#include <QtCore/QMutex>
#include <QtCore/QThreadPool>
#include <QtWidgets/QAction>
#include <QtWidgets/QActionGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <sqlite3.h>

using namespace DisUsersListViewImpl;

namespace {

namespace IconShape {
constexpr Orvo::Type SizeMenu = 15;
constexpr Orvo::Type OwnerMark = 20;
constexpr Orvo::Type IgnoredMark = 145;
}

// Row geometry, in pixels.
constexpr int RoleStripWidth = 2;
constexpr int StatusGap = 4;
constexpr int StatusWidth = 6;
constexpr int NameGap = 10;
constexpr int MarkGap = 2;
constexpr int MarkInset = 2;
constexpr int MaxFilterLength = 100;

bool isUserMuted(FlakeId user)
{
    return g_disManager && g_disManager->isUserMuted(user);
}

QMutex g_hookMutex;
std::function<void(const QString&)> g_idQueryHook;

QFont listFont()
{
    return g_preferences ? g_preferences->source_list : QFont();
}

void runRowsQuery(MoxStmt& st, QVector<FlakeId>* out)
{
    while (st.step())
        out->append(st.colFlake(0));
}

void setRowSizeAction(CommonData* common)
{
    if (common->smallAction)
        common->smallAction->setChecked(common->rowSizing == SmallRows);
    if (common->largeAction)
        common->largeAction->setChecked(common->rowSizing == LargeRows);
}

} // namespace

// ---- row data ----

int DisUsersListViewImpl::rowHeightFor(int fontHeight, RowSizing sizing)
{
    const int small = (fontHeight + 3) & ~1;
    return sizing == LargeRows ? small * 2 : small;
}

bool DisUsersListViewImpl::updateVis(Vis* vis, FlakeId user, CommonData* common)
{
    bool changed = false;
    auto assign = [&changed](auto& field, const auto& value) {
        if (!(field == value)) {
            field = value;
            changed = true;
        }
    };
    const bool haveStore = g_disClient != nullptr;
    assign(vis->avatar, g_disAvatarImages ? g_disAvatarImages->getAvatar(user, common->rowHeight) : SharedImage());
    assign(vis->name, haveStore ? DisCache::userName(user) : QString());
    assign(vis->discrim, haveStore && common->displayDiscrims ? DisCache::userDiscrimWithHash(user) : QString());
    const bool inGuild = haveStore && !common->guildId.isNull();
    assign(vis->nick, inGuild && common->displayNicks ? DisCache::userNickInGuild(user, common->guildId) : QString());
    assign(vis->status, haveStore ? DisCache::userStatusCode(user) : DisUserStatusCode::Unknown);
    QColor role;
    if (inGuild) {
        const quint32 rgb = DisCache::userRoleColorInGuild(user, common->guildId);
        if (rgb != DisCache::NoColor)
            role = QColor::fromRgb(QRgb(rgb));
    }
    assign(vis->roleColor, role);
    quint32 flags = 0;
    if (!common->ownerId.isNull() && user == common->ownerId)
        flags |= OwnerFlag;
    if (isUserMuted(user))
        flags |= IgnoredFlag;
    assign(vis->flags, flags);
    return changed;
}

bool DisUsersListViewImpl::reloadChanDerived(CommonData* common, FlakeId channel)
{
    const FlakeId oldChannel = common->channelId;
    common->channelId = channel;
    common->ownerId = FlakeId();
    if (channel.isNull()) {
        const bool changed = common->channelType != DisChannelType::NoChannel || !common->guildId.isNull();
        common->channelType = DisChannelType::NoChannel;
        common->guildId = FlakeId();
        return changed;
    }
    const DisChannelType type = g_disClient ? DisCache::channelType(channel) : DisChannelType::NoChannel;
    bool changed = type != common->channelType;
    common->channelType = type;
    FlakeId guild;
    if (type == DisChannelType::PrivateGroup) {
        common->ownerId = DisCache::privateGroupChannelOwner(channel);
    } else if (type == DisChannelType::GuildText) {
        guild = DisCache::guildIdOfChannel(channel);
        if (!guild.isNull())
            common->ownerId = DisCache::guildOwner(guild);
    }
    if (guild != common->guildId || (guild.isNull() && channel != oldChannel))
        changed = true;
    common->guildId = guild;
    return changed;
}

// Runs on a pool thread, on copies only.
QVector<FlakeId> DisUsersListViewImpl::queryUserIds(const QString& dbPath, FlakeId channel, FlakeId guild,
    DisChannelType type, int reserve, const QString& filter)
{
    QVector<FlakeId> out;
    const bool privateChannel = type == DisChannelType::PrivateOneToOne || type == DisChannelType::PrivateGroup;
    if (!privateChannel && type != DisChannelType::GuildText)
        return out;
    if (type == DisChannelType::GuildText && filter == QLatin1String("@"))
        return out;
    sqlite3* db = MoxSql::tryOpenDbReadOnly(dbPath);
    if (!db)
        return out;
    out.reserve(reserve);
    {
        // The filter only ever reaches SQL as a bound parameter.
        if (privateChannel && filter.isEmpty()) {
            MoxStmt st(db, "select user_id from private_channel_participant where channel_id = ?");
            st.bind(1, channel);
            runRowsQuery(st, &out);
        } else if (privateChannel) {
            MoxStmt st(db,
                "select private_channel_participant.user_id from private_channel_participant, user "
                "where private_channel_participant.channel_id = ? "
                "and user.id = private_channel_participant.user_id and instr(lower(user.name), ?)");
            st.bind(1, channel);
            st.bind(2, filter);
            runRowsQuery(st, &out);
        } else if (filter.isEmpty()) {
            MoxStmt st(db, "select user_id from guild_member where guild_id = ?");
            st.bind(1, guild);
            runRowsQuery(st, &out);
        } else if (filter.startsWith(QLatin1Char('@'))) {
            MoxStmt st(db,
                "select distinct guild_member.user_id from guild_member, guild_member_role "
                "where guild_member.guild_id = :guild_id and guild_member_role.user_id = guild_member.user_id "
                "and guild_member_role.role_id in (select role.id from role "
                "where role.guild_id = :guild_id and instr(lower(role.name), :filter_text))");
            st.bind(sqlite3_bind_parameter_index(st.handle(), ":guild_id"), guild);
            st.bind(sqlite3_bind_parameter_index(st.handle(), ":filter_text"), filter.mid(1));
            runRowsQuery(st, &out);
        } else {
            MoxStmt st(db,
                "select guild_member.user_id from guild_member, user where guild_member.guild_id = ? "
                "and user.id = guild_member.user_id and instr(lower(user.name), ?)");
            st.bind(1, guild);
            st.bind(2, filter);
            runRowsQuery(st, &out);
        }
    }
    MoxSql::closeDb(db);
    return out;
}

void DisUsersListViewImpl::setIdQueryHook(std::function<void(const QString& filter)> hook)
{
    QMutexLocker lock(&g_hookMutex);
    g_idQueryHook = std::move(hook);
}

void DisUsersListViewImpl::reloadUserIds(DisUsersUniList* list)
{
    CommonData* common = list->common();
    if (common->taskRunning) {
        common->reloadPending = true;
        return;
    }
    common->taskRunning = true;
    ++list->m_queriesStarted;
    const QString dbPath = g_disClient ? g_disClient->dbPath() : QString();
    const FlakeId channel = common->channelId;
    const FlakeId guild = common->guildId;
    const DisChannelType type = common->channelType;
    const int reserve = common->userIds.size();
    const QString filter = common->filterText.toLower();
    std::function<void(const QString&)> hook;
    {
        QMutexLocker lock(&g_hookMutex);
        hook = g_idQueryHook;
    }
    auto* watcher = new QFutureWatcher<QVector<FlakeId>>(list);
    // The watcher dies with the list, so a late result is dropped with it.
    QObject::connect(watcher, &QFutureWatcherBase::finished, list, [list, watcher] {
        CommonData* c = list->common();
        c->userIds = watcher->result();
        list->listingChanged();
        c->taskRunning = false;
        watcher->deleteLater();
        if (c->reloadPending) {
            c->reloadPending = false;
            reloadUserIds(list);
        }
    });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [=] {
        if (hook)
            hook(filter);
        return queryUserIds(dbPath, channel, guild, type, reserve, filter);
    }));
}

void DisUsersListViewImpl::refreshVisibleData(DisUsersUniList* list)
{
    CommonData* common = list->common();
    QVector<FlakeId> dirty;
    for (const auto& item : list->visibleItems()) {
        if (updateVis(item.second.data(), item.first, common))
            dirty.append(item.first);
    }
    list->markKeysDirty(dirty.constData(), dirty.size());
}

void DisUsersListViewImpl::refreshVisibleData(DisMembersListView* view)
{
    refreshVisibleData(view->list());
}

void DisUsersListViewImpl::disChanges(DisUsersUniList* list, const DisChanges& changes)
{
    CommonData* common = list->common();
    const bool follows = list->followsChannel();
    const bool hasPlace = !common->channelId.isNull() || !common->guildId.isNull();
    if (changes.overflowed()) {
        if (follows && hasPlace) {
            reloadChanDerived(common, common->channelId);
            reloadUserIds(list);
        }
        refreshVisibleData(list);
        return;
    }
    const FlakeId guild = common->guildId;
    const FlakeId channel = common->channelId;
    bool recompute = false;
    bool reload = false;
    bool fullRefresh = false;
    QVector<FlakeId> rows;
    auto refreshRow = [&](FlakeId user) {
        if (list->_visibleIndex.contains(user) && !rows.contains(user))
            rows.append(user);
    };
    const bool ourGuild = follows && !guild.isNull();
    for (const DisChange::Item& item : DisChange::allItems(&changes)) {
        switch (item.type) {
        case DisChange::GuildChanged:
            if (follows
                && ((!guild.isNull() && item.id0 == guild)
                    || (!channel.isNull() && common->channelType == DisChannelType::NoChannel)))
                recompute = true;
            break;
        case DisChange::UserChanged:
        case DisChange::PresenceChanged:
            refreshRow(item.id0);
            break;
        case DisChange::GuildMemberAdded:
        case DisChange::GuildMemberRemoved:
            if (ourGuild && item.id0 == guild)
                reload = true;
            break;
        case DisChange::GuildMemberUpdated:
            if (ourGuild && item.id0 == guild) {
                reload = true;
                refreshRow(item.id1);
            }
            break;
        case DisChange::RoleCreated:
        case DisChange::RoleUpdated:
        case DisChange::RoleDeleted:
            if (ourGuild && item.id0 == guild)
                fullRefresh = true;
            break;
        case DisChange::PrivateRecipientAdded:
        case DisChange::PrivateRecipientRemoved:
            if (follows && !channel.isNull() && item.id0 == channel)
                reload = true;
            break;
        default:
            break;
        }
    }
    // A new owner or guild changes the marks and colours of every row.
    if (recompute && reloadChanDerived(common, channel)) {
        reload = true;
        fullRefresh = true;
    }
    if (fullRefresh) {
        refreshVisibleData(list);
        reload = reload || follows;
    } else if (!rows.isEmpty()) {
        QVector<FlakeId> dirty;
        for (const FlakeId& user : qAsConst(rows)) {
            QSharedPointer<Vis> vis;
            if (list->itemVis(user, &vis) && updateVis(vis.data(), user, common))
                dirty.append(user);
        }
        list->markKeysDirty(dirty.constData(), dirty.size());
    }
    if (reload && follows)
        reloadUserIds(list);
}

void DisUsersListViewImpl::mutedUsersChanged(DisMembersListView* view)
{
    refreshVisibleData(view);
}

void DisUsersListViewImpl::setRowSize(DisMembersListView* view, RowSizing sizing)
{
    CommonData* common = view->common();
    if (sizing == common->rowSizing)
        return;
    common->rowSizing = sizing;
    setRowSizeAction(common);
    common->rowHeight = rowHeightFor(QFontMetrics(view->list()->font()).height(), sizing);
    view->list()->setRowHeight(common->rowHeight);
    refreshVisibleData(view);
    if (g_preferences && g_preferences->user_list_row_size != int(sizing)) {
        g_preferences->user_list_row_size = int(sizing);
        g_preferences->saveToSettingsFile();
    }
}

void DisUsersListViewImpl::disAvatarPresented(DisUsersUniList* list, const FlakeId& user, int size,
    const SharedImage& image)
{
    if (size != list->common()->rowHeight)
        return;
    QSharedPointer<Vis> vis;
    if (!list->itemVis(user, &vis))
        return;
    vis->avatar = image;
    list->markKeyDirty(user);
}

// ---- DisUsersUniList ----

DisUsersUniList::DisUsersUniList(CommonData* common, QWidget* parent) : UniListView(parent), m_common(common)
{
    common->list = this;
    setSelectionMode(SingleSelection);
    setFont(listFont());
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this,
            [this](const DisChanges& changes) { DisUsersListViewImpl::disChanges(this, changes); });
    if (g_disAvatarImages)
        connect(g_disAvatarImages, &DisAvatarImages::avatarPresented, this,
            [this](const FlakeId& user, int size, const SharedImage& image) {
                disAvatarPresented(this, user, size, image);
            });
}

DisUsersUniList::~DisUsersUniList() = default;

void DisUsersUniList::keysList(const FlakeId** keys, int* count)
{
    *keys = m_common->userIds.constData();
    *count = m_common->userIds.size();
}

void DisUsersUniList::paintItem(QPainter* painter, const QRegion& exposed, const QRect& rowRect, const FlakeId& user,
    const QSharedPointer<Vis>& vis)
{
    painter->setClipRect(rowRect);
    const QPalette& pal = palette();
    const bool selected = _selection.contains(user);
    const int h = rowRect.height();
    int left = rowRect.left();
    if (vis->roleColor.isValid()) {
        painter->fillRect(QRect(left, rowRect.top(), RoleStripWidth, h), vis->roleColor);
        left += RoleStripWidth;
    }
    if (selected)
        painter->fillRect(QRect(left, rowRect.top(), rowRect.right() - left + 1, h), pal.color(QPalette::Highlight));

    const QRect avatarRect(left, rowRect.top(), h, h);
    if (!vis->avatar.isNull() && exposed.intersects(avatarRect))
        painter->drawPixmap(avatarRect, vis->avatar.pixmap());

    const int statusX = left + h + StatusGap;
    DisPaintUtils::drawUserStatusCircle(painter, QRect(statusX, rowRect.top(), StatusWidth, h), vis->status);

    const int textX = statusX + NameGap;
    const QFontMetrics fm = painter->fontMetrics();
    const QString& name = vis->nick.isEmpty() ? vis->name : vis->nick;
    QColor nameColor = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    if (!selected && vis->roleColor.isValid())
        nameColor = vis->roleColor;
    const QRect textRect(textX, rowRect.top(), rowRect.right() - textX + 1, h - 1);
    painter->setPen(nameColor);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    int textEnd = textX + fm.horizontalAdvance(name);
    if (!vis->discrim.isEmpty()) {
        const int discrimX = textEnd + fm.horizontalAdvance(QLatin1Char('_'));
        painter->setPen(
            selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Disabled, QPalette::Text));
        painter->drawText(QRect(discrimX, rowRect.top(), rowRect.right() - discrimX + 1, h - 1),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, vis->discrim);
        textEnd = discrimX + fm.horizontalAdvance(vis->discrim);
    }

    if (!(vis->flags & (OwnerFlag | IgnoredFlag)))
        return;
    // Marks sit right-aligned after the texts: the owner's at the right end,
    // the ignored one just left of it.
    const QIcon::Mode mode = selected ? QIcon::Selected : QIcon::Normal;
    const QRect marks(QPoint(textEnd + MarkGap, rowRect.top() + MarkInset),
        QPoint(rowRect.right() - MarkInset, rowRect.bottom() - MarkInset));
    const int side = marks.height();
    int right = marks.right();
    auto paintMark = [&](Orvo::Type shape) {
        const QRect square(right - side + 1, marks.top(), side, side);
        if (square.left() >= marks.left())
            MoxGuiIcons::qiconOfShape(shape).paint(painter, square, Qt::AlignCenter, mode);
    };
    if (vis->flags & OwnerFlag) {
        paintMark(IconShape::OwnerMark);
        right -= h - 2;
    }
    if (vis->flags & IgnoredFlag)
        paintMark(IconShape::IgnoredMark);
}

QSharedPointer<Vis> DisUsersUniList::mapItem(const FlakeId& user)
{
    QSharedPointer<Vis> vis(new Vis);
    updateVis(vis.data(), user, m_common);
    return vis;
}

void DisUsersUniList::unmapItem(const FlakeId&, const QSharedPointer<Vis>&)
{
}

bool DisUsersUniList::itemContextMenuEvent(const FlakeId& user, QContextMenuEvent* event)
{
    const QPoint at = event->globalPos();
    const FlakeId own = g_disClient ? g_disClient->hack_getDefaultUserId() : FlakeId();
    if (!m_common->guildId.isNull())
        DisContextMenus::popupGuildUserContextMenu(this, own, m_common->guildId, user, at);
    else if (m_common->channelType == DisChannelType::PrivateGroup && !m_common->channelId.isNull())
        DisContextMenus::popupPrivChanUserContextMenu(this, own, m_common->channelId, user, at);
    else
        DisContextMenus::popupUserContextMenu(this, user, at);
    return true;
}

bool DisUsersUniList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        auto* me = static_cast<QMouseEvent*>(event);
        const int row = me->button() == Qt::LeftButton && _rowHeight > 0 ? rowAt(qRound(me->localPos().y())) : -1;
        if (row >= 0 && row < m_common->userIds.size()) {
            emit userDoubleClicked(m_common->userIds[row]);
            return true;
        }
    }
    return UniListView::viewportEvent(event);
}

// ---- DisMembersListView ----

DisMembersListView::DisMembersListView(QWidget* parent)
    : QWidget(parent), m_common(new CommonData), m_segs(new DisSegListener(this))
{
    CommonData* c = m_common.get();
    c->rowSizing = g_preferences && g_preferences->user_list_row_size != 0 ? LargeRows : SmallRows;
    c->displayDiscrims = g_preferences && g_preferences->display_discriminator;
    c->displayNicks = g_preferences && g_preferences->display_discord_nicknames;

    auto* list = new DisUsersUniList(c, this);
    list->setFollowsChannel(true);
    c->rowHeight = rowHeightFor(QFontMetrics(list->font()).height(), c->rowSizing);
    list->setRowHeight(c->rowHeight);

    c->sizeGroup = new QActionGroup(this);
    c->sizeGroup->setExclusive(true);
    c->smallAction = c->sizeGroup->addAction(QCoreApplication::translate("Discord_Users_List", "Small"));
    c->largeAction = c->sizeGroup->addAction(QCoreApplication::translate("Discord_Users_List", "Large"));
    c->smallAction->setCheckable(true);
    c->largeAction->setCheckable(true);
    setRowSizeAction(c);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    m_filter = new QLineEdit(this);
    m_filter->setClearButtonEnabled(true);
    m_filter->setMaxLength(MaxFilterLength);
    top->addWidget(m_filter, 1);
    m_sizeButton = new QToolButton(this);
    m_sizeButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_sizeButton->setPopupMode(QToolButton::InstantPopup);
    m_sizeButton->addAction(c->smallAction);
    m_sizeButton->addAction(c->largeAction);
    m_sizeButton->setIcon(MoxGuiIcons::qiconOfShape(IconShape::SizeMenu));
    top->addWidget(m_sizeButton);
    layout->addLayout(top);
    layout->addWidget(list, 1);

    connect(m_filter, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_common->filterText = text;
        reloadUserIds(m_common->list);
    });
    if (g_disManager)
        connect(g_disManager, &DisManager::mutedUsersChanged, this, [this] { mutedUsersChanged(this); });
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, &DisMembersListView::preferencesChanged);
    connect(c->sizeGroup, &QActionGroup::triggered, this,
        [this](QAction* action) { setRowSize(this, action == m_common->smallAction ? SmallRows : LargeRows); });
    connect(list, &DisUsersUniList::userDoubleClicked, this, &DisMembersListView::userDoubleClicked);

    if (reloadChanDerived(c, FlakeId()))
        reloadUserIds(list);
}

// The list reads the common data until it is gone, so it goes first.
DisMembersListView::~DisMembersListView()
{
    delete m_common->list;
}

FlakeId DisMembersListView::channelId() const
{
    return m_common->channelId;
}

void DisMembersListView::setChannelId(FlakeId id)
{
    if (id == m_common->channelId)
        return;
    // Without a range the first hundred rows are asked for; only guild text
    // channels are subscribed.
    DisListen::SegParams segs;
    segs.channelId = id;
    m_segs->setParams(segs);
    if (!reloadChanDerived(m_common.get(), id))
        return;
    refreshVisibleData(this);
    reloadUserIds(m_common->list);
}

void DisMembersListView::preferencesChanged()
{
    if (!g_preferences)
        return;
    CommonData* c = m_common.get();
    bool flagChanged = false;
    if (c->displayDiscrims != g_preferences->display_discriminator) {
        c->displayDiscrims = g_preferences->display_discriminator;
        flagChanged = true;
    }
    if (c->displayNicks != g_preferences->display_discord_nicknames) {
        c->displayNicks = g_preferences->display_discord_nicknames;
        flagChanged = true;
    }
    const QFont wanted = g_preferences->source_list;
    const QFont current = c->list->font();
    if (wanted.toString() == current.toString() && wanted.styleStrategy() == current.styleStrategy()) {
        if (flagChanged)
            refreshVisibleData(this);
        return;
    }
    c->list->setFont(wanted);
    const int h = rowHeightFor(QFontMetrics(c->list->font()).height(), c->rowSizing);
    if (h != c->rowHeight) {
        c->rowHeight = h;
        c->list->setRowHeight(h);
    }
    refreshVisibleData(this);
}

// ---- DisUsersListPlain ----

DisUsersListPlain::DisUsersListPlain(QWidget* parent) : QWidget(parent), m_common(new CommonData)
{
    CommonData* c = m_common.get();
    c->displayDiscrims = g_preferences && g_preferences->display_discriminator;
    c->displayNicks = g_preferences && g_preferences->display_discord_nicknames;
    auto* list = new DisUsersUniList(c, this);
    c->rowHeight = rowHeightFor(QFontMetrics(list->font()).height(), SmallRows);
    list->setRowHeight(c->rowHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list);
    connect(list, &DisUsersUniList::userDoubleClicked, this, &DisUsersListPlain::userDoubleClicked);
}

DisUsersListPlain::~DisUsersListPlain()
{
    delete m_common->list;
}

QVector<FlakeId> DisUsersListPlain::userIds() const
{
    return m_common->userIds;
}

void DisUsersListPlain::setUserIds(const QVector<FlakeId>& ids)
{
    m_common->userIds = ids;
    m_common->list->listingChanged();
}

void DisUsersListPlain::clear()
{
    if (m_common->userIds.isEmpty())
        return;
    m_common->userIds.resize(0);
    m_common->list->listingChanged();
}

QVector<FlakeId>& DisUsersListPlain::hack_userIds()
{
    return m_common->userIds;
}

void DisUsersListPlain::hack_refresh()
{
    m_common->list->listingChanged();
}

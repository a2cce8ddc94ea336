#include "discord/guild/DisGuildMembersList.h"

#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisContextMenus.h"
#include "discord/ui/DisPaintUtils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

namespace DisGuildMembersImpl {

constexpr int StripeWidth = 4;
constexpr int AvatarLeft = 4;
constexpr int TextGap = 6;
constexpr int PartGap = 3;
constexpr int DotSize = 8;
constexpr int DotGap = 5;

struct ListPriv {
    FlakeId ownUserId;
    FlakeId guildId;
    QVector<FlakeId> userIds;
    QTimer* filterTimer = nullptr;
    QLineEdit* filter = nullptr;
    DisGuildMembersUniList* view = nullptr;
};

} // namespace DisGuildMembersImpl

using namespace DisGuildMembersImpl;

DisGuildMembersUniList::DisGuildMembersUniList(ListPriv* priv, QWidget* parent) : UniListView(parent), d(priv)
{
    setRowHeight(RowHeight);
    verticalScrollBar()->setSingleStep(RowHeight);
    setSelectionMode(SingleSelection);
    // Members who leave take their selection with them.
    _currentPolicy = 1;
    _selectionPolicy = 1;
}

DisGuildMembersUniList::~DisGuildMembersUniList() = default;

void DisGuildMembersUniList::reread(const FlakeId& user, Vis* vis)
{
    vis->userId = user;
    if (!g_disClient)
        return;
    const FlakeId guild = d->guildId;
    vis->name = DisCache::userName(user);
    vis->nick = DisCache::userNickInGuild(user, guild);
    vis->discrim = DisCache::userDiscrimWithHash(user);
    const DisUserStatusCode status = DisCache::userStatusCode(user);
    vis->statusText = DisPaintUtils::userStatusCodeToText(status);
    vis->statusColor = DisPaintUtils::userStatusCodeToColor(status);
    const quint32 rgb = DisCache::userRoleColorInGuild(user, guild);
    vis->roleColor = rgb == DisCache::NoColor ? QColor() : QColor::fromRgb(QRgb(rgb));
    vis->avatar = g_disAvatarImages ? g_disAvatarImages->getAvatar(user, RowHeight) : SharedImage();
}

void DisGuildMembersUniList::keysList(const FlakeId** keys, int* count)
{
    *keys = d->userIds.constData();
    *count = d->userIds.size();
}

void DisGuildMembersUniList::paintItem(QPainter* painter, const QRegion&, const QRect& rowRect, const FlakeId& user,
    const QSharedPointer<Vis>& vis)
{
    const QPalette& pal = palette();
    const bool selected = _selection.contains(user);
    const QPalette::ColorRole textRole = selected ? QPalette::HighlightedText : QPalette::Text;
    if (selected)
        painter->fillRect(rowRect, pal.color(QPalette::Highlight));
    if (vis->roleColor.isValid())
        painter->fillRect(QRect(rowRect.left(), rowRect.top(), StripeWidth, rowRect.height()), vis->roleColor);
    const QRect avatar(rowRect.left() + AvatarLeft, rowRect.top(), RowHeight, RowHeight);
    if (!vis->avatar.isNull())
        painter->drawPixmap(avatar, vis->avatar.pixmap());

    const int left = avatar.right() + 1 + TextGap;
    const int half = rowRect.height() / 2;
    const QRect upper(left, rowRect.top(), rowRect.right() - left + 1, half);
    const QRect lower(left, rowRect.top() + half, upper.width(), rowRect.height() - half);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    auto draw = [&](int x, const QRect& line, const QColor& color, const QString& text) {
        QRect bounds;
        painter->setPen(color);
        painter->drawText(QRect(x, line.top(), std::max(0, line.right() - x + 1), line.height()), flags, text, &bounds);
        return bounds.right() + 1;
    };

    const QColor text = pal.color(textRole);
    int x = draw(left, upper, !selected && vis->roleColor.isValid() ? vis->roleColor : text, vis->name);
    if (!vis->nick.isEmpty()) {
        QFont italic = painter->font();
        italic.setItalic(true);
        painter->save();
        painter->setFont(italic);
        x = draw(x + PartGap, upper, text, vis->nick);
        painter->restore();
    }
    draw(x + PartGap, upper, pal.color(QPalette::Disabled, textRole), vis->discrim);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(vis->statusColor);
    painter->drawEllipse(QRect(left, lower.top() + (lower.height() - DotSize) / 2, DotSize, DotSize));
    painter->restore();
    draw(left + DotSize + DotGap, lower, text, vis->statusText);
}

QSharedPointer<Vis> DisGuildMembersUniList::mapItem(const FlakeId& user)
{
    auto vis = QSharedPointer<Vis>::create();
    reread(user, vis.data());
    return vis;
}

void DisGuildMembersUniList::unmapItem(const FlakeId&, const QSharedPointer<Vis>&)
{
}

bool DisGuildMembersUniList::itemContextMenuEvent(const FlakeId& user, QContextMenuEvent* event)
{
    if (d->ownUserId.isNull() || d->guildId.isNull() || user.isNull())
        return false;
    DisContextMenus::popupGuildUserContextMenu(this, d->ownUserId, d->guildId, user, event->globalPos());
    event->accept();
    return true;
}

DisGuildMembersList::DisGuildMembersList(QWidget* parent) : QWidget(parent), d(new ListPriv)
{
    d->filterTimer = new QTimer(this);
    d->filterTimer->setObjectName(QStringLiteral("filterTimer"));
    d->filterTimer->setSingleShot(true);
    d->filterTimer->setInterval(FilterMs);
    d->filter = new QLineEdit(this);
    d->filter->setClearButtonEnabled(true);
    d->filter->setPlaceholderText(QCoreApplication::translate("Discord_Guild_Members_Edit", "Name"));
    d->view = new DisGuildMembersUniList(d.get(), this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(d->filter);
    layout->addWidget(d->view, 1);

    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, &DisGuildMembersList::disChanges);
    if (g_disAvatarImages) {
        connect(g_disAvatarImages, &DisAvatarImages::avatarPresented, this,
            [this](const FlakeId& user, int size, const SharedImage& image) {
                QSharedPointer<Vis> vis;
                if (size != RowHeight || !d->view->itemVis(user, &vis))
                    return;
                vis->avatar = image;
                d->view->markKeyDirty(user);
            });
    }
    connect(d->view, &UniListViewBase::selectionChanged, this, &DisGuildMembersList::selectionChanged);
    // Typing reloads at most once per timer interval, with the text of then.
    connect(d->filter, &QLineEdit::textChanged, this, [this] {
        if (!d->filterTimer->isActive())
            d->filterTimer->start();
    });
    connect(d->filterTimer, &QTimer::timeout, this, [this] {
        reload();
        d->view->listingChanged();
    });
}

DisGuildMembersList::~DisGuildMembersList()
{
    // The view's rows point into d; let it go first.
    delete d->view;
}

FlakeId DisGuildMembersList::guildId() const
{
    return d->guildId;
}

void DisGuildMembersList::setGuildId(FlakeId guild)
{
    if (guild == d->guildId)
        return;
    d->guildId = guild;
    reload();
    d->view->listingChanged();
}

FlakeId DisGuildMembersList::ownUserId() const
{
    return d->ownUserId;
}

void DisGuildMembersList::setOwnUserId(FlakeId own)
{
    d->ownUserId = own;
}

FlakeId DisGuildMembersList::selectedUserId() const
{
    const QSet<FlakeId> selected = d->view->selectedKeys();
    return selected.size() == 1 ? *selected.begin() : FlakeId();
}

const QVector<FlakeId>& DisGuildMembersList::userIds() const
{
    return d->userIds;
}

DisGuildMembersUniList* DisGuildMembersList::listView() const
{
    return d->view;
}

QLineEdit* DisGuildMembersList::filterEdit() const
{
    return d->filter;
}

void DisGuildMembersList::reload()
{
    d->userIds.clear();
    sqlite3* db = DisCache::connection();
    if (!db || d->guildId.isNull())
        return;
    const QString text = d->filter->text().trimmed();
    if (text.isEmpty()) {
        MoxStmt st(db, "select user_id from guild_member where guild_id = ?");
        st.bind(1, d->guildId);
        while (st.step())
            d->userIds.append(st.colFlake(0));
        return;
    }
    // Bound, and matched with instr: the text is taken literally.
    MoxStmt st(db,
        "select guild_member.user_id "
        "from guild_member, user "
        "where guild_member.guild_id = ? "
        "and user.id = guild_member.user_id "
        "and instr(lower(user.name), lower(?))");
    st.bind(1, d->guildId);
    st.bind(2, text);
    while (st.step())
        d->userIds.append(st.colFlake(0));
}

void DisGuildMembersList::disChanges(const DisChanges& changes)
{
    if (d->guildId.isNull())
        return;
    const FlakeId guild = d->guildId;
    bool reloadMark = changes.overflowed();
    bool repaintAll = reloadMark;
    QVector<FlakeId> refresh;
    // Only rows in view are reread; a busy gateway names many other users.
    auto addRefresh = [this, &refresh](FlakeId user) {
        if (d->view->isKeyVisible(user) && !refresh.contains(user))
            refresh.append(user);
    };
    for (const DisChange::Item& item : DisChange::filteredItems(&changes,
             {DisChange::UserChanged, DisChange::PresenceChanged, DisChange::GuildMemberAdded,
                 DisChange::GuildMemberUpdated, DisChange::GuildMemberRemoved, DisChange::RoleCreated,
                 DisChange::RoleUpdated, DisChange::RoleDeleted})) {
        switch (item.type) {
        case DisChange::UserChanged:
        case DisChange::PresenceChanged:
            addRefresh(item.id0);
            break;
        case DisChange::GuildMemberAdded:
        case DisChange::GuildMemberRemoved:
            reloadMark = reloadMark || item.id0 == guild;
            break;
        case DisChange::GuildMemberUpdated:
            if (item.id0 == guild)
                addRefresh(item.id1);
            break;
        default: // roles: colours may change
            repaintAll = repaintAll || item.id0 == guild;
            break;
        }
    }
    if (reloadMark)
        reload();
    if (repaintAll) {
        for (const auto& row : d->view->visibleItems())
            d->view->reread(row.first, row.second.data());
        d->view->viewport()->update();
    } else {
        for (const FlakeId& user : qAsConst(refresh)) {
            QSharedPointer<Vis> vis;
            if (d->view->itemVis(user, &vis)) {
                d->view->reread(user, vis.data());
                d->view->markKeyDirty(user);
            }
        }
    }
    if (reloadMark)
        d->view->listingChanged();
}

/*
 * Lists the targets of a channel's permission overwrites and keeps that list current. The widget
 * and its view share one Priv: reload fills its keys from the database and tells the view, which
 * reads them through keysList and builds a Vis per key in mapItem for paintItem to draw. Store
 * changes come in through disChanges, which reloads when the channel or its guild is affected, and
 * late avatars are put straight into an existing Vis.
 */
#include "discord/guild/DisChannelPermsList.h"

#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisUtils.h"
#include "discord/ui/DisAvatarImages.h"

#include <QtWidgets/QAction>
#include <QtWidgets/QVBoxLayout>

using namespace DisChannelPermsListImpl;

namespace {

constexpr int SwatchLeft = 2;
constexpr int TextGap = 5;

} // namespace

bool DisChannelPermsListImpl::concernsChannel(const DisChanges& changes, FlakeId channel, FlakeId guild)
{
    if (guild.isNull())
        return false;
    // id0 is compared with the channel for ChannelChanged and with the guild for the guild, member
    // and role types. One match is enough, as the answer only decides whether to reload.
    for (const DisChange::Item& item : DisChange::allItems(&changes)) {
        switch (item.type) {
        case DisChange::ChannelChanged:
            if (item.id0 == channel)
                return true;
            break;
        case DisChange::GuildChanged:
        case DisChange::GuildMemberAdded:
        case DisChange::GuildMemberUpdated:
        case DisChange::GuildMemberRemoved:
        case DisChange::RoleCreated:
        case DisChange::RoleUpdated:
        case DisChange::RoleDeleted:
            if (item.id0 == guild)
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

DisChanPermsUniList::DisChanPermsUniList(DisChannelPermsList* list, Priv* priv)
    : UniListView(list), m_list(list), d(priv)
{
    setRowHeight(RowHeight);
    setSelectionMode(MultiSelection);
    // With this policy Qt builds the context menu from the view's own actions, which
    // setContextMenuActions maintains.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    // Targets whose overwrite goes away leave the selection.
    _selectionPolicy = 1;
}

void DisChanPermsUniList::clearCurrent()
{
    if (!_hasCurrent)
        return;
    const Key* keys = d->keys.constData();
    _changeCurrentRow(-1, keys, d->keys.size(), false, false, RowSelNone);
}

// Hands out a pointer into d->keys, which a change to the vector can invalidate. That is why
// reload calls listingChanged after it alters the keys.
void DisChanPermsUniList::keysList(const Key** keys, int* count)
{
    *keys = d->keys.constData();
    *count = d->keys.size();
}

void DisChanPermsUniList::paintItem(QPainter* painter, const QRegion&, const QRect& rowRect, const Key& key,
    const QSharedPointer<Vis>& vis)
{
    const QPalette& pal = palette();
    const bool selected = _selection.contains(key);
    painter->fillRect(rowRect, pal.brush(selected ? QPalette::Highlight : QPalette::Base));
    const int side = rowRect.height();
    const QRect square(rowRect.left() + SwatchLeft, rowRect.top(), side, side);
    if (!vis->avatar.isNull())
        painter->drawPixmap(square, vis->avatar.pixmap());
    else if (vis->color.isValid())
        painter->fillRect(square, vis->color);
    // QRect::right() is the last pixel inside, hence the + 1. For a row at x 0, 200 wide and 16
    // high, the square covers 2 to 17 and the text starts at 23 with width 177. The space stays
    // reserved without avatar or colour, so names line up.
    const int left = square.right() + 1 + TextGap;
    const QRect text(left, rowRect.top(), rowRect.right() + 1 - left, side);
    painter->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // Names come from other people: drawn as text, never as markup.
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, vis->text);
}

QSharedPointer<Vis> DisChanPermsUniList::mapItem(const Key& key)
{
    auto vis = QSharedPointer<Vis>::create();
    if (key.kind == MemberKind) {
        vis->text = DisCache::userName(key.target);
        if (g_disAvatarImages)
            vis->avatar = g_disAvatarImages->getAvatar(key.target, RowHeight);
    } else {
        const DisUtils::RoleNameAndColor role = DisUtils::findRoleNameAndColor(key.target);
        if (role.found) {
            vis->text = role.name;
            // Colour 0 means the role has none, so vis->color stays invalid and no swatch is
            // drawn. The mask keeps the 24 RGB bits.
            if (role.color != 0)
                vis->color = QColor::fromRgb(QRgb(quint32(role.color) & 0xFFFFFFu));
        }
    }
    if (vis->text.isEmpty())
        vis->text = QStringLiteral("...");
    return vis;
}

// Nothing to release by hand: the Vis goes away with its last QSharedPointer.
void DisChanPermsUniList::unmapItem(const Key&, const QSharedPointer<Vis>&)
{
}

DisChannelPermsList::DisChannelPermsList(QWidget* parent) : QWidget(parent), d(new Priv)
{
    d->view = new DisChanPermsUniList(this, d.get());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(d->view);
    if (g_disAvatarImages) {
        connect(g_disAvatarImages, &DisAvatarImages::avatarPresented, this,
            [this](const FlakeId& user, int size, const SharedImage& image) {
                // The signal also reports other sizes; only images made for this row height are
                // used.
                if (size != DisChanPermsUniList::RowHeight)
                    return;
                const Key key{user, MemberKind};
                QSharedPointer<Vis> vis;
                if (!d->view->itemVis(key, &vis) || vis->avatar == image)
                    return;
                // The Vis is changed in place through the shared pointer, so the key only has to
                // be marked dirty.
                vis->avatar = image;
                d->view->markKeyDirty(key);
            });
    }
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, &DisChannelPermsList::disChanges);
    connect(d->view, &UniListViewBase::selectionChanged, this, [this] {
        // The copy is rebuilt before the signal is emitted, so listeners calling selectedTargets()
        // get the new selection. The kind is dropped; only ids are kept.
        d->selectedTargets.clear();
        for (const Key& key : d->view->selectedKeys())
            d->selectedTargets.append(key.target);
        emit selectionChanged();
    });
}

// Members are destroyed before the QWidget base deletes its children, so without the explicit
// delete the view would outlive the Priv it points to.
DisChannelPermsList::~DisChannelPermsList()
{
    // The view's rows point into d; let it go first.
    delete d->view;
}

FlakeId DisChannelPermsList::channelId() const
{
    return d->channelId;
}

void DisChannelPermsList::setChannelId(FlakeId channel)
{
    if (channel == d->channelId)
        return;
    d->channelId = channel;
    // Done before reload, while d->keys still holds the rows that the current row belongs to.
    d->view->clearCurrent();
    reload();
}

QVector<FlakeId> DisChannelPermsList::selectedTargets() const
{
    return d->selectedTargets;
}

QVector<QAction*> DisChannelPermsList::contextMenuActions() const
{
    return d->actions;
}

void DisChannelPermsList::setContextMenuActions(const QVector<QAction*>& actions)
{
    // The old actions come off first, so one present in both lists is added again in its new
    // position. The pointers are kept until the next call, so the actions must live that long.
    for (QAction* a : qAsConst(d->actions))
        d->view->removeAction(a);
    d->actions = actions;
    for (QAction* a : qAsConst(d->actions))
        d->view->addAction(a);
}

DisChanPermsUniList* DisChannelPermsList::listView() const
{
    return d->view;
}

void DisChannelPermsList::reload()
{
    // The guild is remembered because disChanges needs it to recognise role and member changes.
    d->guildId = d->channelId.isNull() ? FlakeId() : DisCache::guildIdOfChannel(d->channelId);
    sqlite3* db = DisCache::connection();
    if (d->guildId.isNull() || !db) {
        // Without a guild or a database the list becomes empty; the view is told only if it had
        // rows.
        if (!d->keys.isEmpty()) {
            d->keys.clear();
            d->view->listingChanged();
        }
        return;
    }
    d->keys.clear();
    MoxStmt st(db,
        "select target_id "
        "from guild_channel_permission "
        "where channel_id = ? "
        "and type = ?");
    // One query per kind puts roles ahead of members; within a kind the order is unspecified. The
    // Kind values are also the numbers compared with the type column, so they cannot be renumbered
    // freely.
    for (int kind : {RoleKind, MemberKind}) {
        st.bind(1, d->channelId);
        st.bind(2, kind);
        while (st.step())
            d->keys.append(Key{st.colFlake(0), kind});
        // SQLite refuses new bindings on a statement that has been stepped until it is reset, so
        // the second pass depends on this.
        st.reset();
    }
    d->view->listingChanged();
}

void DisChannelPermsList::disChanges(const DisChanges& changes)
{
    if (d->channelId.isNull())
        return;
    // An overflowed set leads to a reload without its items being consulted.
    if (changes.overflowed()) {
        reload();
        return;
    }
    if (concernsChannel(changes, d->channelId, d->guildId))
        reload();
}

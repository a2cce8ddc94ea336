/*
 * Lists a guild's roles from the store, highest position first. reload() fills roleIds with ids
 * alone and then calls listingChanged(), which has to follow a change to that vector because
 * keysList() hands out a pointer into it. The view turns an id into a Vis through mapItem() and
 * paints from that copy without a query. Store changes arrive in disChanges(), which rebuilds the
 * id list or rereads single rows. View and widget share one Priv, including its prepared
 * statement.
 */
#include "discord/guild/DisGuildRolesList.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"

#include <QtWidgets/QVBoxLayout>

namespace DisGuildRolesListImpl {

constexpr int RowPadding = 4;
constexpr int SwatchLeft = 2;
constexpr int NameGap = 5;

ListView::ListView(Priv* priv, QWidget* parent) : UniListView(parent), d(priv)
{
    // Text height plus padding, say 16 + 4 = 20. paintItem() draws the swatch as a square of this
    // side.
    const int h = fontMetrics().height() + RowPadding;
    setRowHeight(h);
    verticalScrollBar()->setSingleStep(h);
    setSelectionMode(SingleSelection);
    // Roles that go away leave the selection and the current row.
    _currentPolicy = 1;
    _selectionPolicy = 1;
}

bool ListView::reread(const FlakeId& role, Vis* vis)
{
    // Stays when there is no database connection or no row for the id, so a role that has just
    // gone still paints.
    QString name = QStringLiteral("...");
    QColor color;
    MoxStmt& st = d->roleStmt;
    if (!st.isNull()) {
        st.bind(1, role);
        if (st.step()) {
            name = st.colString(0);
            if (st.colIsNotNull(1)) {
                const qint64 rgb = st.colInt64(1);
                // Zero leaves the colour invalid and no swatch is drawn. Otherwise the low 24 bits
                // count: 0x3498DB gives red 52, green 152, blue 219.
                if (rgb != 0)
                    color = QColor::fromRgb(QRgb(quint32(rgb) & 0xFFFFFFu));
            }
        }
        // SQLite refuses new bindings on a statement that is still stepping, and the next row
        // reuses this one.
        st.reset();
    }
    if (name == vis->name && color == vis->color)
        return false;
    vis->name = name;
    vis->color = color;
    return true;
}

void ListView::keysList(const FlakeId** keys, int* count)
{
    *keys = d->roleIds.constData();
    *count = d->roleIds.size();
}

void ListView::paintItem(QPainter* painter, const QRegion&, const QRect& rowRect, const FlakeId& role,
    const QSharedPointer<Vis>& vis)
{
    const QPalette& pal = palette();
    const bool selected = _selection.contains(role);
    if (selected)
        painter->fillRect(rowRect, pal.color(QPalette::Highlight));
    const int side = rowRect.height();
    const QRect swatch(rowRect.left() + SwatchLeft, rowRect.top(), side, side);
    if (vis->color.isValid())
        painter->fillRect(swatch, vis->color);
    // right() is the last pixel inside a QRect. For a row at 0, 200 wide and 20 high, the swatch
    // covers 2 to 21 and the text 27 to 199.
    const QRect text(swatch.right() + 1 + NameGap, rowRect.top(), rowRect.right() - swatch.right() - NameGap, side);
    painter->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        painter->fontMetrics().elidedText(vis->name, Qt::ElideRight, text.width()));
}

QSharedPointer<Vis> ListView::mapItem(const FlakeId& role)
{
    auto vis = QSharedPointer<Vis>::create();
    reread(role, vis.data());
    return vis;
}

// The shared pointer frees the Vis; nothing else is held per row.
void ListView::unmapItem(const FlakeId&, const QSharedPointer<Vis>&)
{
}

} // namespace DisGuildRolesListImpl

using namespace DisGuildRolesListImpl;

DisGuildRolesList::DisGuildRolesList(QWidget* parent) : QWidget(parent), d(new Priv)
{
    if (sqlite3* db = DisCache::connection())
        d->roleStmt = MoxStmt(db, "select name, color from role where id = ?");
    d->view = new ListView(d.get(), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(d->view);
    connect(d->view, &UniListViewBase::selectionChanged, this, &DisGuildRolesList::selectionChanged);
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, &DisGuildRolesList::disChanges);
    d->view->listingChanged();
}

DisGuildRolesList::~DisGuildRolesList()
{
    // The view's rows point into d; let it go first.
    delete d->view;
}

FlakeId DisGuildRolesList::guildId() const
{
    return d->guildId;
}

void DisGuildRolesList::setGuildId(FlakeId guild)
{
    if (guild == d->guildId)
        return;
    d->guildId = guild;
    reload();
}

FlakeId DisGuildRolesList::selectedRole() const
{
    const QSet<FlakeId> selected = d->view->selectedKeys();
    return selected.size() == 1 ? *selected.begin() : FlakeId();
}

ListView* DisGuildRolesList::listView() const
{
    return d->view;
}

void DisGuildRolesList::reload()
{
    d->roleIds.clear();
    sqlite3* db = DisCache::connection();
    if (db && !d->guildId.isNull()) {
        MoxStmt st(db,
            "select id from role "
            "where guild_id = ? "
            "order by position desc");
        st.bind(1, d->guildId);
        while (st.step())
            d->roleIds.append(st.colFlake(0));
    }
    d->view->listingChanged();
}

void DisGuildRolesList::disChanges(const DisChanges& changes)
{
    if (d->guildId.isNull())
        return;
    // After an overflow the items are not consulted: the ids are read again, and visible rows are
    // reread too because each keeps its own copy of name and colour.
    if (changes.overflowed()) {
        reload();
        QVector<FlakeId> changed;
        for (const auto& row : d->view->visibleItems()) {
            if (d->view->reread(row.first, row.second.data()))
                changed.append(row.first);
        }
        d->view->markKeysDirty(changed.constData(), changed.size());
        return;
    }
    bool reloadNeeded = false;
    for (const DisChange::Item& item : DisChange::allItems(&changes)) {
        if (item.id0 != d->guildId)
            continue;
        switch (item.type) {
        case DisChange::GuildChanged:
        case DisChange::RoleCreated:
        case DisChange::RoleDeleted:
            reloadNeeded = true;
            break;
        case DisChange::RoleUpdated: {
            QSharedPointer<Vis> vis;
            // A role without a Vis needs nothing now; mapItem() reads the current values when its
            // row is mapped.
            if (d->view->itemVis(item.id1, &vis) && d->view->reread(item.id1, vis.data()))
                d->view->markKeyDirty(item.id1);
            break;
        }
        default:
            break;
        }
    }
    if (reloadNeeded)
        reload();
}

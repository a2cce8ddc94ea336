/*
 * Shows the bans stored for one guild and lets a permitted user fetch them again or lift one.
 * Setting the user or guild runs refresh(), which works out the permission, fetches if one is due,
 * and rebuilds the id list from the database. The page and its list view share one CommonData: the
 * page changes the ids and then tells the view, which reads them through a pointer and looks up
 * names and reasons only for the rows it maps. Change sets from the client patch the ids in place,
 * or lead to a full refresh when permissions may have changed.
 */
#include "discord/guild/DisGuildBans.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildPermWarningBanner.h"
#include "discord/ui/DisListen.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxToolButton.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtWidgets/QAction>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace DisGuildBansImpl {

// Shortest gap between two fetches for the same guild, in milliseconds.
constexpr int RefetchMs = 2000;
constexpr int TextMargin = 5;
constexpr int FieldGap = 11;

// Constructor and destructor are defined here because the header only declares DisUserListener,
// and the unique_ptr in Vis needs the complete type to delete it.
Vis::Vis() = default;
Vis::~Vis() = default;

struct Priv {
    FlakeId ownUserId;
    // The view keeps a pointer to this member, so Priv must outlive the view.
    CommonData common;
    QTimer* refetchTimer = nullptr;
    DisGuildPermWarningBanner* banner = nullptr;
    DisGuildBansListView* view = nullptr;
    QAction* fetchAction = nullptr;
    QAction* unbanAction = nullptr;
    // Set when a guild is chosen or a ban is added, and cleared once a fetch starts. It stays set
    // while an id or the permission is missing, so a later refresh() can still fetch.
    bool fetchNeeded = false;
    // Result of the last permission check, made in refresh(). Both actions go by it, so it is only
    // as fresh as that call.
    bool mayUseBans = false;

    bool hasParams() const { return !ownUserId.isNull() && !common.guildId.isNull(); }

    // Repeats the conditions of tryFetch(), so the action is on just when triggering it would
    // fetch. Run it after a change to any of the four.
    void updateFetchAction()
    {
        fetchAction->setEnabled(hasParams() && fetchNeeded && mayUseBans && !refetchTimer->isActive());
    }

    void updateUnbanAction() { unbanAction->setEnabled(mayUseBans && !view->selectedKeys().isEmpty()); }

    // Runs from refresh() as well as from the action, so it tests everything again and does
    // nothing when a fetch is not due.
    void tryFetch()
    {
        if (!fetchNeeded || !hasParams() || !mayUseBans || refetchTimer->isActive())
            return;
        // The running timer blocks another fetch for two seconds. A ban that arrives at 0.5 s sets
        // fetchNeeded, but the action comes on only at 2 s, when the timeout handler calls
        // updateFetchAction().
        refetchTimer->start();
        fetchNeeded = false;
        if (g_disClient)
            g_disClient->fetchGuildBans(ownUserId, common.guildId);
        updateFetchAction();
    }

    void rebuild()
    {
        // Cleared before the checks below, so without a database or a guild the page shows an
        // empty list, not that of the previous guild.
        common.userIds.clear();
        sqlite3* db = DisCache::connection();
        if (db && !common.guildId.isNull()) {
            // Ordered: change sets insert new bans at their sorted place.
            MoxStmt st(db,
                "select user_id from guild_ban "
                "where guild_id = ? "
                "order by user_id");
            st.bind(1, common.guildId);
            while (st.step())
                common.userIds.append(st.colFlake(0));
        }
        // Rows already in view keep the reason read when they were mapped, so a fetch that changes
        // only reasons would not show without this.
        view->reloadReasons();
        view->listingChanged();
    }

    // The order matters: tryFetch() and both action updates depend on the permission worked out
    // first.
    void refresh()
    {
        if (!hasParams()) {
            mayUseBans = false;
            banner->clear();
        } else {
            mayUseBans = DisCache::userCanUseBansInGuild(ownUserId, common.guildId);
            if (mayUseBans) {
                banner->clear();
            } else {
                banner->setWarning(ownUserId,
                    QCoreApplication::translate("Discord_Guild_Bans_Edit",
                        "%1 does not have permission to view or edit bans on this server."));
            }
            tryFetch();
        }
        // Runs with or without permission, so bans already in the database are listed in either
        // case.
        rebuild();
        updateFetchAction();
        updateUnbanAction();
    }

    // Sends the request and leaves the list alone. The row goes when a BanRemoved change comes
    // back.
    void unban()
    {
        const QSet<FlakeId> selected = view->selectedKeys();
        if (!hasParams() || selected.isEmpty() || !g_disClient)
            return;
        // The view allows a single selection, so the first entry is the whole of it. The emptiness
        // test above keeps begin() valid to dereference.
        g_disClient->removeGuildBan(ownUserId, common.guildId, *selected.begin());
    }

    void disChanges(const DisChanges& changes)
    {
        if (!hasParams())
            return;
        // An overflowed set cannot be relied on to name each change, so the state is read again
        // from the database.
        if (changes.overflowed()) {
            refresh();
            return;
        }
        const FlakeId guild = common.guildId;
        bool listingChanged = false;
        bool fetchBecameNeeded = false;
        for (const DisChange::Item& item : DisChange::filteredItems(&changes,
                 {DisChange::GuildChanged, DisChange::RoleCreated, DisChange::RoleUpdated, DisChange::RoleDeleted,
                     DisChange::GuildMemberAdded, DisChange::GuildMemberUpdated, DisChange::GuildMemberRemoved,
                     DisChange::BanAdded, DisChange::BanRemoved})) {
            if (item.id0 != guild)
                continue;
            switch (item.type) {
            case DisChange::GuildChanged:
            case DisChange::RoleCreated:
            case DisChange::RoleUpdated:
            case DisChange::RoleDeleted:
                // These can alter who may use bans. refresh() also rebuilds the list, which covers
                // the additions and removals handled earlier in this loop, so it is right to
                // return here.
                refresh();
                return;
            case DisChange::GuildMemberAdded:
            case DisChange::GuildMemberUpdated:
            case DisChange::GuildMemberRemoved:
                // Other members do not affect this user's permission, so their changes are passed
                // over.
                if (item.id1 == ownUserId) {
                    refresh();
                    return;
                }
                break;
            case DisChange::BanAdded: {
                QVector<FlakeId>& ids = common.userIds;
                // Binary search, which needs the ids ascending. With 10, 20, 40 in the list, a ban
                // of 30 finds 40 and goes in before it; a ban of 20 finds 20 itself and adds
                // nothing.
                const auto at = std::lower_bound(ids.begin(), ids.end(), item.id1);
                // A repeated event must not list the user twice.
                if (at == ids.end() || *at != item.id1) {
                    ids.insert(at, item.id1);
                    listingChanged = true;
                }
                // A new ban only makes a fetch available. It is not started here, so a run of bans
                // does not cause a run of requests.
                if (!fetchNeeded) {
                    fetchNeeded = true;
                    fetchBecameNeeded = true;
                }
                break;
            }
            case DisChange::BanRemoved:
                listingChanged = true;
                common.userIds.removeOne(item.id1);
                break;
            default:
                break;
            }
        }
        // Told once after the loop, however many ids came or went. The vector may have moved in
        // memory by then, so the view has to ask keysList() again.
        if (listingChanged)
            view->listingChanged();
        if (fetchBecameNeeded)
            updateFetchAction();
    }
};

} // namespace DisGuildBansImpl

using namespace DisGuildBansImpl;

DisGuildBansListView::DisGuildBansListView(CommonData* common, QWidget* parent) : UniListView(parent), m_common(common)
{
    setSelectionMode(SingleSelection);
    _currentPolicy = 1;
    _selectionPolicy = 1;
    const int h = fontMetrics().lineSpacing();
    setRowHeight(h);
    verticalScrollBar()->setSingleStep(h);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // Prepared once and used again for each row. Without a database it stays null, and
    // readReason() then returns an empty text.
    if (sqlite3* db = DisCache::connection()) {
        m_reasonStmt = MoxStmt(db,
            "select reason from guild_ban "
            "where guild_id = ? "
            "and user_id = ?");
    }
}

DisGuildBansListView::~DisGuildBansListView() = default;

QString DisGuildBansListView::readReason(FlakeId user)
{
    QString reason;
    if (m_reasonStmt.isNull())
        return reason;
    m_reasonStmt.bind(1, m_common->guildId);
    m_reasonStmt.bind(2, user);
    // A missing row and a NULL reason both give an empty text, which paintItem() leaves out.
    if (m_reasonStmt.step() && m_reasonStmt.colIsNotNull(0))
        reason = m_reasonStmt.colString(0);
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // row's lookup depends on this.
    m_reasonStmt.reset();
    return reason;
}

void DisGuildBansListView::reloadReasons()
{
    for (const auto& row : qAsConst(_visible)) {
        row.second->reason = readReason(row.first);
        markKeyDirty(row.first);
    }
}

// Hands out a pointer into the shared vector, not a copy. It holds only until the ids next change,
// which is why listingChanged() follows such changes.
void DisGuildBansListView::keysList(const FlakeId** keys, int* count)
{
    *keys = m_common->userIds.constData();
    *count = m_common->userIds.size();
}

void DisGuildBansListView::paintItem(QPainter* painter, const QRegion&, const QRect& rowRect, const FlakeId& user,
    const QSharedPointer<Vis>& vis)
{
    const QPalette& pal = palette();
    const bool selected = _selection.contains(user);
    const QPalette::ColorRole role = selected ? QPalette::HighlightedText : QPalette::Text;
    const QColor normal = pal.color(role);
    const QColor dimmed = pal.color(QPalette::Disabled, role);
    if (selected)
        painter->fillRect(rowRect, pal.color(QPalette::Highlight));
    const QRect area = rowRect.adjusted(TextMargin, 0, -TextMargin, 0);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    const QFontMetrics fm = painter->fontMetrics();
    // Draws one piece of text and returns the right edge it reached, from which the next piece is
    // placed.
    auto draw = [&](int left, const QColor& color, const QString& text) {
        QRect bounds;
        painter->setPen(color);
        // QRect::right() is the last pixel inside, hence the + 1. In a row 100 wide the area runs
        // from 5 to 94, so text starting at 50 has 94 - 50 + 1 = 45 pixels.
        painter->drawText(QRect(left, area.top(), area.right() - left + 1, area.height()), flags, text, &bounds);
        return bounds.right();
    };
    int right = draw(area.left(), normal, vis->listener->userName());
    right = draw(right + fm.horizontalAdvance(QLatin1Char(' ')) + 1, dimmed, vis->listener->userDiscrim());
    right = draw(right + FieldGap, normal, QStringLiteral("ID: ") + QString::number(user.value()));
    if (vis->reason.isEmpty())
        return;
    // The reason comes last and is the one part that is elided, taking whatever width the name and
    // id leave.
    const int left = right + FieldGap;
    draw(left, normal, fm.elidedText(vis->reason, Qt::ElideRight, area.right() - left + 1));
}

// Builds what a row needs when it comes into view, so a long ban list costs listeners and reason
// lookups only for mapped rows.
QSharedPointer<Vis> DisGuildBansListView::mapItem(const FlakeId& user)
{
    auto vis = QSharedPointer<Vis>::create();
    vis->listener.reset(new DisUserListener);
    DisListen::UserParams params;
    params.userId = user;
    params.props = DisListen::UserProps::Name | DisListen::UserProps::Discrim;
    vis->listener->setParams(params);
    // The lambda holds the id and not the Vis, so the connection does not keep the row alive. It
    // ends when the listener is deleted.
    connect(vis->listener.get(), &DisUserListener::propertiesChanged, this, [this, user] { markKeyDirty(user); });
    vis->reason = readReason(user);
    return vis;
}

// Nothing to undo: the listener belongs to the Vis and goes with the last shared pointer to it.
void DisGuildBansListView::unmapItem(const FlakeId&, const QSharedPointer<Vis>&)
{
}

DisGuildBans::DisGuildBans(QWidget* parent) : QWidget(parent), d(new Priv)
{
    d->refetchTimer = new QTimer(this);
    d->refetchTimer->setObjectName(QStringLiteral("refetchTimer"));
    d->refetchTimer->setSingleShot(true);
    d->refetchTimer->setInterval(RefetchMs);
    d->banner = new DisGuildPermWarningBanner(this);
    d->view = new DisGuildBansListView(&d->common, this);
    d->fetchAction = new QAction(MoxGuiIcons::qiconOfShape(152),
        QCoreApplication::translate("Discord_Guild_Edit_Misc", "Fetch New Data"), this);
    d->unbanAction = new QAction(MoxGuiIcons::qiconOfShape(137),
        QCoreApplication::translate("Discord_Guild_Bans_Edit", "Unban"), this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(d->banner);
    layout->addWidget(d->view, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    for (QAction* action : {d->fetchAction, d->unbanAction}) {
        auto* button = new MoxToolButton(this);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setDefaultAction(action);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    if (g_disClient) {
        connect(g_disClient, &DisClient::guildBansFetched, this, [this](const FlakeId& guild) {
            if (d->hasParams() && guild == d->common.guildId)
                d->rebuild();
        });
        connect(g_disClient, &DisClient::disChanges, this, [this](const DisChanges& c) { d->disChanges(c); });
    }
    // The cooldown's end does not fetch by itself; it only lets the action come on again if a
    // fetch is still wanted.
    connect(d->refetchTimer, &QTimer::timeout, this, [this] { d->updateFetchAction(); });
    connect(d->view, &UniListViewBase::selectionChanged, this, [this] { d->updateUnbanAction(); });
    connect(d->fetchAction, &QAction::triggered, this, [this] { d->tryFetch(); });
    connect(d->unbanAction, &QAction::triggered, this, [this] { d->unban(); });
    // Comes last because it uses the timer, banner, view and both actions. With no ids set yet it
    // leaves an empty list and both actions off.
    d->refresh();
}

// Qt deletes child widgets in the base destructor, after the members here are gone, so without
// this the view would outlive the data it points to.
DisGuildBans::~DisGuildBans()
{
    // The view reads the shared data in d; let it go first.
    delete d->view;
}

FlakeId DisGuildBans::ownUserId() const
{
    return d->ownUserId;
}

void DisGuildBans::setOwnUserId(FlakeId user)
{
    if (user == d->ownUserId)
        return;
    d->ownUserId = user;
    d->refresh();
}

FlakeId DisGuildBans::guildId() const
{
    return d->common.guildId;
}

void DisGuildBans::setGuildId(FlakeId guild)
{
    if (guild == d->common.guildId)
        return;
    d->common.guildId = guild;
    // The new guild has not been fetched. If the user id is still missing, the flag waits for
    // setOwnUserId() to refresh.
    d->fetchNeeded = true;
    // The cooldown belongs to the previous guild. Left running, it would make tryFetch() skip the
    // first fetch of this one.
    d->refetchTimer->stop();
    d->refresh();
}

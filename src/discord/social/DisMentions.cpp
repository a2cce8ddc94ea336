/*
 * Shows the recent messages that mention one of the user's own Discord accounts as a column of
 * cards. Rows reach the model from a fetched page and from live change sets, and merging the page
 * relies on the rows being in ascending message id. The view answers the model's row signals by
 * keeping card, layout position and model row at the same index, with a stretch after the last
 * card. Cards borrow their message widgets from the view's pool and must return them while it
 * exists. The tab hosts the view and points it at the active user.
 */
#include "discord/social/DisMentions.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientOps.h"
#include "discord/social/DisPooledMessages.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisBuffMsgWidgets.h"
#include "discord/ui/DisDiscordMenu.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxGo.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QVarLengthArray>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <utility>

using DisMentionsListModelImpl::RowData;

namespace {
constexpr Orvo::Type TabShape = 228;
constexpr int IconSize = 16;

// Smaller ids are older, so the newest mention ends up last. mergeFetched() needs this one
// ordering both for its sort and for its binary search.
bool byMessageId(const RowData& a, const RowData& b)
{
    return a.messageId.value() < b.messageId.value();
}

} // namespace

// ---------------------------------------------------------------- model

DisMentionsListModel::DisMentionsListModel(QObject* parent) : QAbstractListModel(parent)
{
    qRegisterMetaType<DisMentionsListModelEntry>("DisMentionsListModelEntry");
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, &DisMentionsListModel::disChanges);
}

DisMentionsListModel::~DisMentionsListModel() = default;

// Only resets the fetch state. The page of the new user is requested by the next
// fetchDataIfNecessary().
void DisMentionsListModel::setOwnUserId(FlakeId userId)
{
    if (userId == m_ownUserId)
        return;
    if (m_fetch) {
        // Without the disconnect, the late answer for the previous user would still reach
        // fetchFinished().
        m_fetch->disconnect(this);
        m_fetch->deleteLater();
        m_fetch.clear();
    }
    m_ownUserId = userId;
    m_fetched = false;
    m_fetchAgain = false;
}

// Can be called as often as wanted: it does nothing without a user or client, after a successful
// fetch, or while a request is running. A request that failed leaves m_fetched false, so the next
// call tries again.
void DisMentionsListModel::fetchDataIfNecessary()
{
    if (m_ownUserId.isNull() || m_fetched || m_fetch || !g_disClient)
        return;
    DisClientMentionsFetchParams params;
    params.ownUserId = m_ownUserId;
    m_fetch = g_disClient->fetchMentions(params, this);
    if (m_fetch)
        connect(m_fetch.data(), &DisClientFetchOp::finished, this, &DisMentionsListModel::fetchFinished);
}

void DisMentionsListModel::fetchFinished()
{
    DisDreadFetchOp* op = m_fetch.data();
    // Accepts only the answer of the request held now; a direct call, where sender() is null, is
    // dropped as well.
    if (!op || sender() != op)
        return;
    // Cleared before the merge, because fetchDataIfNecessary() below returns at once while m_fetch
    // is set. The deferred delete keeps op alive long enough for fetchedData() to be read.
    m_fetch.clear();
    op->deleteLater();
    mergeFetched(op->fetchedData());
    // This answer may predate what an "everything changed" set stood for.
    if (std::exchange(m_fetchAgain, false)) {
        // The merge has just set this flag, and fetchDataIfNecessary() would refuse to ask again
        // with it on.
        m_fetched = false;
        fetchDataIfNecessary();
    }
}

// Turns the answer into rows. If there is no data or its root is not a list, it leaves before
// m_fetched is set, so the fetch counts as not done.
void DisMentionsListModel::mergeFetched(const QSharedPointer<DisClientOp::DreadFetchData>& data)
{
    Dread::VList list;
    if (!data || !Dread::as(&data->root, &list))
        return;
    m_fetched = true;

    QVector<RowData> fetched;
    for (quint32 i = 0; i < list.count; ++i) {
        Dread::VMap msg, author;
        RowData row;
        // A row needs its channel, message and author ids. An element lacking one of them is
        // skipped and the rest of the page is still used.
        if (!Dread::as(Dread::listItem(&data->ctx, list, i), &msg)
            || !Dread::find(&data->ctx, msg, "channel_id", &row.channelId)
            || !Dread::find(&data->ctx, msg, "id", &row.messageId) || !Dread::find(&data->ctx, msg, "author", &author)
            || !Dread::find(&data->ctx, author, "id", &row.authorId))
            continue;
        fetched.append(row);
    }
    std::sort(fetched.begin(), fetched.end(), byMessageId);

    // Merged, not replaced: mentions that arrived live while the request ran
    // must not vanish when the reply lands.
    for (const RowData& row : qAsConst(fetched)) {
        // The search finds where the id belongs or already stands. With rows 30, 50 and a page of
        // 20, 30, 40: 20 goes in at 0, 30 is found at 1 and skipped, 40 goes in at 2, giving 20,
        // 30, 40, 50.
        const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), row, byMessageId);
        if (at != m_rows.end() && at->messageId == row.messageId)
            continue;
        const int pos = int(at - m_rows.begin());
        // Announced row by row, since the new rows need not be neighbours and each position
        // depends on the insertions before it.
        beginInsertRows(QModelIndex(), pos, pos);
        m_rows.insert(pos, row);
        endInsertRows();
    }
}

// Adds live mentions in two steps: collect the ids of messages mentioning the own user, then look
// those ids up among the created messages, which also carry the channel and author.
void DisMentionsListModel::disChanges(const DisChanges& changes)
{
    if (m_ownUserId.isNull())
        return;
    // Anything may have changed: after a reconnect the mentions written
    // meanwhile reach no set, and an overflowed one drops items. A list that
    // was fetched is fetched again; one never fetched waits to be shown.
    if (changes.overflowed()) {
        if (m_fetch) {
            // A second request cannot start while one is running, so the wish is noted and
            // fetchFinished() acts on it.
            m_fetchAgain = true;
        } else if (m_fetched) {
            // Dropped first, or fetchDataIfNecessary() would take the list as up to date. The
            // items that did arrive in this set are still handled below.
            m_fetched = false;
            fetchDataIfNecessary();
        }
    }
    if (changes.mentions.isEmpty())
        return;
    QVarLengthArray<quint64, 16> ids;
    for (const DisChange::MentionItem& m : changes.mentions) {
        if (m.kind == 0 && m.userId == m_ownUserId.value() && !ids.contains(m.messageId))
            ids.append(m.messageId);
    }
    if (ids.isEmpty())
        return;
    QVector<RowData> added;
    for (const DisChange::Item& item : DisChange::filteredItems(&changes, DisChange::MessageCreated)) {
        // The item holds message, channel, author, while RowData wants channel, message, author,
        // hence id1, id0, id2.
        if (ids.contains(item.id0.value()))
            added.append({item.id1, item.id0, item.id2});
    }
    if (added.isEmpty())
        return;
    // The last row is inclusive: with 4 rows and 2 added, the range is 4 to 5. Appending keeps the
    // order the merge needs as long as new messages have higher ids than the rows present.
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size() + added.size() - 1);
    m_rows += added;
    endInsertRows();
}

int DisMentionsListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant DisMentionsListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    const RowData& row = m_rows.at(index.row());
    switch (role) {
    case ChannelIdRole:
        return QVariant::fromValue(row.channelId);
    case MessageIdRole:
        return QVariant::fromValue(row.messageId);
    case AuthorIdRole:
        return QVariant::fromValue(row.authorId);
    case EntryRole:
        return QVariant::fromValue(DisMentionsListModelEntry(row.channelId, row.messageId, row.authorId));
    default:
        return QVariant();
    }
}

// ---------------------------------------------------------------- card

using DisMentionsImpl::Entry;
using DisMentionsImpl::EntryWidget;

EntryWidget::EntryWidget(DisMentions* view, QWidget* parent)
    : QWidget(parent), m_view(view), m_channel(new DisChannelListener(this)), m_guild(new DisGuildListener(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::AlternateBase);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(5, 2, 5, 2);
    row->setSpacing(5);
    m_icon = new QLabel(header);
    m_icon->setFixedSize(IconSize, IconSize);
    m_title = new QLabel(header);
    // Guild and channel names are text from other people and must not be read as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFixedHeight(fontMetrics().lineSpacing());
    m_go = new QToolButton(header);
    m_go->setText(QCoreApplication::translate("QWidget", "Go"));
    m_go->setEnabled(false);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_go, 0, Qt::AlignVCenter);
    m_layout->addWidget(header);

    connect(m_go, &QToolButton::clicked, this, &EntryWidget::goTriggered);
    connect(m_channel, &DisChannelListener::propertiesChanged, this,
        [this](DisListen::ChannelProps::Type props) { refreshHeader(props, false); });
    // The guild contributes nothing but its name to the header, so its other changes are ignored.
    connect(m_guild, &DisGuildListener::propertiesChanged, this, [this](DisListen::GuildProps::Type props) {
        if (props & DisListen::GuildProps::Name)
            refreshHeader(0, true);
    });
}

EntryWidget::~EntryWidget()
{
    clearGroupWidget();
}

FlakeId EntryWidget::channelId() const
{
    return m_channel->params().channelId;
}

QString EntryWidget::titleText() const
{
    return m_title->text();
}

// Fills a new card or refills a used one. The message widgets are swapped on each call, but the
// header listeners are set up again only when the channel differs.
void EntryWidget::setEntry(const Entry& entry)
{
    if (!m_view)
        return;
    // The old group must go back to the pool before m_group is overwritten, or the card would lose
    // track of it.
    clearGroupWidget();

    FlakeId guild;
    // For other channel types the guild stays null.
    if (DisCache::channelType(entry.channelId) == DisChannelType::GuildText)
        guild = DisCache::guildIdOfChannel(entry.channelId);
    DisBuffGroupWidget* group = DisPooledMessages::takeMessageGroup(m_view->widgetPool(), entry.channelId,
        entry.messageId, entry.authorId, guild, false);
    m_layout->addWidget(group);
    group->show();
    m_group = group;

    if (m_channel->params().channelId != entry.channelId) {
        DisListen::ChannelParams p;
        // A direct message is named after the partner, who is known only
        // relative to the own user.
        p.ownUserId = m_view->ownUserId();
        p.channelId = entry.channelId;
        p.imageSize = IconSize;
        p.props = DisListen::ChannelProps::All;
        m_channel->setParams(p);
        // Fills the header from what the listener knows already; later changes come through its
        // signal.
        refreshHeader(DisListen::ChannelProps::All, false);
        m_go->setEnabled(!entry.channelId.isNull());
    }
}

// Redraws just the header parts named by props. The guild listener is updated first, because the
// title below is built from its name.
void EntryWidget::refreshHeader(quint32 props, bool guildNameChanged)
{
    if (props & DisListen::ChannelProps::Identity) {
        const FlakeId guild = m_channel->isNull() ? FlakeId() : m_channel->guildId();
        // The guild is known only through the channel, so the second listener follows the first.
        // Comparing ids avoids setting it up again for the same guild.
        if (guild != m_guild->params().guildId) {
            if (guild.isNull()) {
                m_guild->clear();
            } else {
                DisListen::GuildParams g;
                g.guildId = guild;
                g.props = DisListen::GuildProps::Name;
                m_guild->setParams(g);
            }
        }
    }
    if (guildNameChanged || (props & (DisListen::ChannelProps::Name | DisListen::ChannelProps::Identity))) {
        const QString guildName = m_guild->isNull() ? QString() : m_guild->guildName();
        const QString channelName = m_channel->channelName();
        // A guild named "Club" with channel "general" gives "Club - general". Without a guild
        // name, as in a direct message, the channel name stands alone.
        m_title->setText(guildName.isEmpty() ? channelName : guildName + QLatin1String(" - ") + channelName);
    }
    if (props & DisListen::ChannelProps::Image) {
        const SharedImage image = m_channel->channelImage();
        if (image.isNull())
            m_icon->clear();
        else
            m_icon->setPixmap(image.pixmap());
    }
}

// m_group is emptied before the widget is handed on, so a second call, such as the destructor's
// after clearAll(), finds nothing to do.
void EntryWidget::clearGroupWidget()
{
    DisBuffGroupWidget* group = std::exchange(m_group, nullptr);
    if (!group)
        return;
    // m_view turns null once the view is being torn down. The pool cannot be reached then, and the
    // card disposes of the group itself.
    if (m_view) {
        m_layout->removeWidget(group);
        DisPooledMessages::releaseGroup(group, m_view->widgetPool());
    } else {
        group->deleteLater();
    }
}

void EntryWidget::clearAll()
{
    m_channel->clear();
    m_guild->clear();
    m_title->clear();
    m_icon->clear();
    m_go->setEnabled(false);
    clearGroupWidget();
}

void EntryWidget::goTriggered()
{
    const FlakeId channel = m_channel->params().channelId;
    if (!channel.isNull())
        MoxGo::openNavLoc(MoxNavLoc::discordChannel(channel), MoxGo::OpenMode::CurrentTab, this);
}

// ---------------------------------------------------------------- view

DisMentions::DisMentions(QWidget* parent) : QWidget(parent), m_pool(new DisBuffWidgetsManager(this))
{
    m_list = DisPooledMessages::addMessageColumn(this, &m_scroll);
    m_list->setSpacing(10);
    // m_stickToBottom is handed over by address, so it has to live as long as the connection to
    // the scroll bar.
    DisPooledMessages::followBottom(m_scroll->verticalScrollBar(), this, &m_stickToBottom);
}

DisMentions::~DisMentions()
{
    // Cards give their widgets back while the pool still exists.
    const QVector<EntryWidget*> cards = std::exchange(m_cards, {});
    // Left to the base destructor, the cards would find m_view already null and could not reach
    // the pool.
    qDeleteAll(cards);
}

void DisMentions::setOwnUserId(FlakeId userId)
{
    if (userId == m_ownUserId)
        return;
    // Set before rebuild(), because setEntry() reads the own user from the view for the channel
    // listener.
    m_ownUserId = userId;
    if (m_model) {
        // The model belongs to the manager, which keeps one per user, so it is only let go here
        // and not deleted.
        m_model->disconnect(this);
        m_model.clear();
    }
    if (!userId.isNull() && g_disManager) {
        m_model = g_disManager->mentionsListModelForUser(userId);
        if (DisMentionsListModel* model = m_model.data()) {
            // Rows present by the end of this method are picked up by rebuild() below; later ones
            // arrive through the signals connected next.
            model->fetchDataIfNecessary();
            connect(model, &QAbstractItemModel::rowsInserted, this, &DisMentions::rowsInserted);
            connect(model, &QAbstractItemModel::rowsRemoved, this, &DisMentions::rowsRemoved);
            connect(model, &QAbstractItemModel::rowsMoved, this, &DisMentions::rowsMoved);
            connect(model, &QAbstractItemModel::modelReset, this, &DisMentions::rebuild);
        }
    }
    rebuild();
}

Entry DisMentions::entryAt(int row) const
{
    const DisMentionsListModelEntry e =
        m_model->index(row, 0).data(DisMentionsListModel::EntryRole).value<DisMentionsListModelEntry>();
    return Entry{e.channelId, e.messageId, e.authorId};
}

// The widgets go back to the pool at once and the card vanishes at once, while its deletion waits
// for the event loop.
void DisMentions::discardCard(EntryWidget* card)
{
    m_list->removeWidget(card);
    card->clearAll();
    card->hide();
    card->deleteLater();
}

// Makes the cards match the model from scratch, reusing the old ones: with 5 cards and 3 rows, 3
// are refilled and 2 discarded.
void DisMentions::rebuild()
{
    QVector<EntryWidget*> spares = std::exchange(m_cards, {});
    for (EntryWidget* card : qAsConst(spares))
        m_list->removeWidget(card);
    // What remains in the layout is the old stretch. It has to go, or the new cards would be added
    // below it.
    while (QLayoutItem* item = m_list->takeAt(0))
        delete item;
    if (m_model) {
        const int rows = m_model->rowCount();
        for (int r = 0; r < rows; ++r) {
            EntryWidget* card = spares.isEmpty() ? new EntryWidget(this, nullptr) : spares.takeLast();
            card->setEntry(entryAt(r));
            m_list->addWidget(card);
            m_cards.append(card);
        }
    }
    for (EntryWidget* card : qAsConst(spares))
        discardCard(card);
    // Kept as the last item, so that layout index r is card r for the insertions below.
    m_list->addStretch(1);
}

void DisMentions::rowsInserted(const QModelIndex&, int first, int last)
{
    for (int r = first; r <= last; ++r) {
        auto* card = new EntryWidget(this, nullptr);
        card->setEntry(entryAt(r));
        m_list->insertWidget(r, card);
        m_cards.insert(r, card);
    }
}

void DisMentions::rowsRemoved(const QModelIndex&, int first, int last)
{
    // From the last row down, so that taking one card does not shift the indexes still to be
    // visited.
    for (int r = last; r >= first && r < m_cards.size(); --r)
        discardCard(m_cards.takeAt(r));
}

void DisMentions::rowsMoved(const QModelIndex&, int start, int end, const QModelIndex&, int row)
{
    const int n = end - start + 1;
    if (n <= 0 || end >= m_cards.size())
        return;
    QVector<EntryWidget*> block = m_cards.mid(start, n);
    m_cards.remove(start, n);
    // Qt gives the target row as counted before the move. Moving rows 1 to 2 of A B C D E to row 5
    // leaves A D E once the block is out, so dest is 5 - 2 = 3 and the result is A D E B C. A move
    // upwards needs no correction.
    const int dest = row > end ? row - n : row;
    for (int i = 0; i < n; ++i) {
        m_cards.insert(dest + i, block.at(i));
        m_list->removeWidget(block.at(i));
    }
    // A separate loop, because dest holds only once the whole block has left the layout.
    for (int i = 0; i < n; ++i)
        m_list->insertWidget(dest + i, block.at(i));
}

// ---------------------------------------------------------------- tab

DisMentionsTab::DisMentionsTab(QWidget* parent) : QWidget(parent), m_view(new DisMentions(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    auto* menu = new DisDiscordMenu(this);
    menu->setContextWidget(this);
    m_menuBarActions.append(menu->menuAction());
    if (g_disManager) {
        // The signal reports later changes only, so the current user is set by hand first.
        m_view->setOwnUserId(g_disManager->activeUserId());
        connect(g_disManager, &DisManager::activeUserIdChanged, m_view, &DisMentions::setOwnUserId);
    }
}

DisMentionsTab::~DisMentionsTab()
{
    // The manager may outlive the tab; no change of user should reach the view while the tab is
    // being destroyed.
    if (g_disManager) {
        g_disManager->disconnect(this);
        g_disManager->disconnect(m_view);
    }
}

QString DisMentionsTab::tabText()
{
    return QCoreApplication::translate("DisMentionsTab", "Mentions");
}

QIcon DisMentionsTab::tabIcon()
{
    return MoxGuiIcons::qiconOfShape(TabShape);
}

QVector<QAction*> DisMentionsTab::tabMenuBarActions()
{
    return m_menuBarActions;
}

MoxNavLoc DisMentionsTab::tabNavLoc() const
{
    return MoxNavLoc::discordMentions();
}

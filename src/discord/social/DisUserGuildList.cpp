/*
 * Lists the guilds a user belongs to in a table whose rows can be dragged into another order. The
 * model reads memberships and positions from the client's database and patches its rows in place.
 * A drop moves no rows itself: it sends the new order to the client, and the rows follow once a
 * position change is reported. The delegate asks for a guild's icon when its row is painted, and a
 * delayed pass lets go of icons it no longer finds on its way down from the top of the viewport.
 */
#include "discord/social/DisUserGuildList.h"

#include "core/MoxSql.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisManager.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <numeric>

using namespace DisUserGuildsTableModelImpl;

namespace {

constexpr int PruneDelayMs = 10;
constexpr int NameColumnWidth = 180;
constexpr int DataColumnWidth = 70;
constexpr int RowPadding = 8;

QString trTable(const char* text)
{
    return QCoreApplication::translate("QAbstractTableModel", text);
}

} // namespace

// Rows are held by shared pointer, so a listener keeps its address while its row moves within the
// vector.
struct DisUserGuildsTableModelImpl::TableRow {
    DisGuildListener listener;
    bool synchronized = false;
};

struct DisUserGuildListImpl::Priv {
    FlakeId ownUser;
    DisUserGuildsTableModel* model = nullptr;
    QTableView* view = nullptr;
};

// Reads the format mimeData writes: a 32-bit count, then that many 32-bit row numbers. The numbers
// are not compared with the table here; dropMimeData refuses those without a guild.
bool DisUserGuildsTableModelImpl::readRowList(const QByteArray& payload, QVector<int>* rows)
{
    QDataStream in(payload);
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return false;
    // The count comes with the payload: believe it only as far as the bytes go.
    const qint64 left = payload.size() - in.device()->pos();
    // Done in 64 bits so the product cannot overflow, and before reserve() so a false count cannot
    // ask for huge memory. A count of 3 needs 12 more bytes; a count of 1000 with 12 bytes left is
    // refused.
    if (qint64(count) * qint64(sizeof(qint32)) > left)
        return false;
    rows->clear();
    rows->reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        qint32 row = 0;
        in >> row;
        rows->append(row);
    }
    return in.status() == QDataStream::Ok;
}

// ---- the model

DisUserGuildsTableModel::DisUserGuildsTableModel(QObject* parent) : QAbstractTableModel(parent)
{
    if (!g_disClient)
        return;
    connect(g_disClient, &DisClient::disChanges, this, &DisUserGuildsTableModel::disChanges);
    connect(g_disClient, &DisClient::userGuildSyncsChanged, this, &DisUserGuildsTableModel::userGuildSyncsChanged);
}

DisUserGuildsTableModel::~DisUserGuildsTableModel() = default;

void DisUserGuildsTableModel::setUserId(FlakeId user)
{
    if (user == m_user)
        return;
    // Rows that survive a change from one user to another still carry the old user's state and
    // need a refresh. Coming from a null user there are no rows yet, and makeRow sets the state of
    // each new one.
    const bool hadUser = !m_user.isNull();
    m_user = user;
    reloadRows();
    if (hadUser)
        refreshSynchronized();
}

QSharedPointer<TableRow> DisUserGuildsTableModel::makeRow(FlakeId guild)
{
    auto row = QSharedPointer<TableRow>::create();
    DisListen::GuildParams params;
    params.guildId = guild;
    params.props = DisListen::GuildProps::Name;
    row->listener.setParams(params);
    row->synchronized = !m_user.isNull() && g_disClient
        && g_disClient->synchronizedGuildsForUser(m_user).contains(guild);
    // The guild is captured, not the row number, because rows move. The row is looked up when the
    // signal arrives, and -1 means the guild has no row at that moment.
    connect(&row->listener, &DisGuildListener::propertiesChanged, this, [this, guild] {
        const int r = rowForGuildId(guild);
        if (r >= 0)
            emit dataChanged(index(r, 0), index(r, 0));
    });
    return row;
}

// Brings the rows in line with the store through single inserts, moves and removals instead of a
// reset. Guilds that stay keep their listener and what it has loaded, and the view can keep its
// selection.
void DisUserGuildsTableModel::reloadRows()
{
    if (m_user.isNull()) {
        if (!m_rows.isEmpty()) {
            beginResetModel();
            m_rows.clear();
            endResetModel();
        }
        return;
    }
    QVector<FlakeId> ids;
    if (g_disClient && g_disClient->db) {
        MoxStmt stmt(g_disClient->db,
            "select guild_member.guild_id from guild_member "
            "where guild_member.user_id = :user_id "
            "order by "
            "(select user_guild_position.position from user_guild_position "
            "where user_guild_position.user_id = :user_id "
            "and user_guild_position.guild_id = guild_member.guild_id)");
        if (!stmt.isNull()) {
            // The parameter appears twice in the statement under one name, and this single bind
            // serves both places.
            stmt.bind(1, m_user);
            while (stmt.step())
                ids.append(stmt.colFlake(0));
        }
    }
    // After step i, rows 0 to i match the first i + 1 ids. With rows A, B, C and ids C, A, step 0
    // moves C to the front, giving C, A, B; step 1 finds A in place; B is then cut off as the
    // tail.
    for (int i = 0; i < ids.size(); ++i) {
        const FlakeId guild = ids.at(i);
        if (i >= m_rows.size()) {
            beginInsertRows(QModelIndex(), i, i);
            m_rows.insert(i, makeRow(guild));
            endInsertRows();
            continue;
        }
        int j = 0;
        while (j < m_rows.size() && m_rows.at(j)->listener.params().guildId != guild)
            ++j;
        if (j == m_rows.size()) {
            beginInsertRows(QModelIndex(), i, i);
            m_rows.insert(i, makeRow(guild));
            endInsertRows();
        } else if (j != i) {
            // With each guild listed once, j is greater than i, as the rows before i are already
            // placed. For such an upward move the destination is simply i; a downward move would
            // have to name the row after the target.
            beginMoveRows(QModelIndex(), j, j, QModelIndex(), i);
            m_rows.move(j, i);
            endMoveRows();
        }
    }
    // Guilds no longer listed have been pushed behind the wanted ones, so one removal at the end
    // is enough.
    if (ids.size() < m_rows.size()) {
        beginRemoveRows(QModelIndex(), ids.size(), m_rows.size() - 1);
        m_rows.resize(ids.size());
        endRemoveRows();
    }
}

FlakeId DisUserGuildsTableModel::guildIdForRow(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row)->listener.params().guildId : FlakeId();
}

int DisUserGuildsTableModel::rowForGuildId(FlakeId guild) const
{
    if (guild.isNull())
        return -1;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i)->listener.params().guildId == guild)
            return i;
    }
    return -1;
}

// The pointer belongs to the row and is valid only while that row exists. A row number outside the
// table, including the -1 of rowForGuildId, gives null.
DisGuildListener* DisUserGuildsTableModel::listenerForRow(int row) const
{
    return row >= 0 && row < m_rows.size() ? &m_rows.at(row)->listener : nullptr;
}

int DisUserGuildsTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int DisUserGuildsTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant DisUserGuildsTableModel::data(const QModelIndex& index, int role) const
{
    if (index.parent().isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const TableRow& row = *m_rows.at(index.row());
    // Both columns answer this role with the guild id, so any cell identifies its guild.
    if (role == Qt::UserRole)
        return QVariant::fromValue(row.listener.params().guildId);
    if (index.column() == 0 && role == Qt::DisplayRole)
        return row.listener.guildName();
    if (index.column() == 1 && role == Qt::DisplayRole)
        return row.synchronized ? trTable("On") : trTable("Off");
    if (index.column() == 1 && role == Qt::CheckStateRole)
        return row.synchronized ? Qt::Checked : Qt::Unchecked;
    return {};
}

// Refuses every edit: the check mark in the second column only displays the state that the client
// reports.
bool DisUserGuildsTableModel::setData(const QModelIndex&, const QVariant&, int)
{
    return false;
}

QVariant DisUserGuildsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section == 0)
        return trTable("Name");
    if (section == 1)
        return trTable("Data");
    return {};
}

QStringList DisUserGuildsTableModel::mimeTypes() const
{
    return {QString::fromLatin1(RowListMimeType)};
}

QMimeData* DisUserGuildsTableModel::mimeData(const QModelIndexList& indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    QVector<qint32> rows;
    for (const QModelIndex& index : indexes) {
        // Whole rows are selected, so each row arrives once per column. Selecting rows 2 and 4
        // gives four indexes but the payload 2, 2, 4.
        if (!rows.contains(index.row()))
            rows.append(index.row());
    }
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << qint32(rows.size());
    for (qint32 row : qAsConst(rows))
        out << row;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(RowListMimeType), payload);
    return data;
}

bool DisUserGuildsTableModel::canDropMimeData(const QMimeData*, Qt::DropAction action, int row, int,
    const QModelIndex&) const
{
    // A row of -1 means a drop onto a row or into empty space. Only drops between rows, which name
    // a position, are accepted.
    return action == Qt::MoveAction && row >= 0;
}

bool DisUserGuildsTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
    const QModelIndex&)
{
    if (action != Qt::MoveAction || row < 0 || m_user.isNull() || !data || data->formats().isEmpty())
        return false;
    QVector<int> dragged;
    if (!readRowList(data->data(data->formats().first()), &dragged))
        return false;
    // Sorting keeps the dragged rows in table order, whatever order they were selected in.
    std::sort(dragged.begin(), dragged.end());

    QVector<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    // The drop position counts the dragged rows too, so those above it are subtracted once they
    // are taken out. Dragging rows 1 and 3 of five to position 4 gives below = 2 and at = 2; 0, 2,
    // 4 remain, and the result is 0, 2, 1, 3, 4.
    const int below = int(std::count_if(dragged.begin(), dragged.end(), [row](int r) { return r < row; }));
    const int at = row - below;
    QVector<int> moved = order;
    for (int r : qAsConst(dragged))
        moved.removeOne(r);
    if (at < 0 || at > moved.size())
        return false;
    for (int i = 0; i < dragged.size(); ++i)
        moved.insert(at + i, dragged.at(i));
    // Dropping rows where they already were sends nothing to the client.
    if (moved == order)
        return false;

    QVector<FlakeId> ids;
    ids.reserve(moved.size());
    for (int r : qAsConst(moved)) {
        const FlakeId guild = guildIdForRow(r);
        // A row number from the payload that lies outside the table ends up here, and the whole
        // drop is refused before anything is sent.
        if (guild.isNull())
            return false;
        ids.append(guild);
    }
    if (g_disClient)
        g_disClient->setUserGuildPositions(m_user, ids);
    // The rows still stand in their old order here. They change when disChanges sees the new
    // positions and calls reloadRows.
    return true;
}

Qt::DropActions DisUserGuildsTableModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

Qt::ItemFlags DisUserGuildsTableModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the table itself. Only it takes drops, so rows can be dropped
    // between others but not onto one.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
}

void DisUserGuildsTableModel::disChanges(const DisChanges& changes)
{
    using namespace DisChange;
    if (m_user.isNull())
        return;
    bool reload = changes.overflowed();
    for (const Item& item : filteredItems(&changes, {GuildPositionsChanged, GuildMemberAdded, GuildMemberRemoved})) {
        if (reload)
            break;
        // A position change carries the user in id0, a membership change in id1. One match is
        // enough, since reloadRows reads the whole list again.
        reload = item.type == GuildPositionsChanged ? item.id0 == m_user : item.id1 == m_user;
    }
    if (reload)
        reloadRows();
}

// The row must exist, as it is not checked here. The view is told only of real changes, and only
// for the second column.
void DisUserGuildsTableModel::setSynchronized(int row, bool synchronized)
{
    if (m_rows.at(row)->synchronized == synchronized)
        return;
    m_rows.at(row)->synchronized = synchronized;
    emit dataChanged(index(row, 1), index(row, 1));
}

void DisUserGuildsTableModel::userGuildSyncsChanged(const FlakeId& user, const QVector<FlakeId>& added,
    const QVector<FlakeId>& removed)
{
    if (user != m_user || m_user.isNull())
        return;
    // Guilds without a row are skipped, because makeRow asks for the current state when their row
    // is made. A guild in both lists counts as added.
    for (int i = 0; i < m_rows.size(); ++i) {
        const FlakeId guild = m_rows.at(i)->listener.params().guildId;
        if (added.contains(guild))
            setSynchronized(i, true);
        else if (removed.contains(guild))
            setSynchronized(i, false);
    }
}

void DisUserGuildsTableModel::refreshSynchronized()
{
    const QSet<FlakeId> synced = g_disClient && !m_user.isNull() ? g_disClient->synchronizedGuildsForUser(m_user)
                                                                 : QSet<FlakeId>();
    for (int i = 0; i < m_rows.size(); ++i)
        setSynchronized(i, synced.contains(m_rows.at(i)->listener.params().guildId));
}

// ---- the delegate

DisUserGuildsTableItemDelegate::DisUserGuildsTableItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent), m_pruneTimer(new QTimer(this))
{
    m_pruneTimer->setObjectName(QStringLiteral("pruneTimer"));
    m_pruneTimer->setSingleShot(true);
    m_pruneTimer->setInterval(PruneDelayMs);
    connect(m_pruneTimer, &QTimer::timeout, this, &DisUserGuildsTableItemDelegate::prune);
}

DisUserGuildsTableItemDelegate::~DisUserGuildsTableItemDelegate() = default;

void DisUserGuildsTableItemDelegate::setView(QTableView* view)
{
    m_view = view;
    if (view)
        connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { startPrune(); });
}

void DisUserGuildsTableItemDelegate::startPrune() const
{
    // A running timer is not restarted, so steady painting or scrolling cannot put the prune off:
    // it comes about 10 ms after the first request.
    if (!m_pruneTimer->isActive())
        m_pruneTimer->start();
}

void DisUserGuildsTableItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
    const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    SharedImage image;
    auto* model = m_view ? qobject_cast<DisUserGuildsTableModel*>(m_view->model()) : nullptr;
    DisGuildListener* listener = model ? model->listenerForRow(index.row()) : nullptr;
    if (listener && !listener->params().guildId.isNull()) {
        const int side = opt.rect.height();
        const FlakeId guild = listener->params().guildId;
        // The set remembers whose icon was already requested, so repeated paints do not set the
        // listener's parameters again. Whichever column is painted first makes the request, with
        // the row height as icon size.
        if (!m_iconGuilds.contains(guild)) {
            m_iconGuilds.insert(guild);
            DisListen::GuildParams params = listener->params();
            params.iconSize = side;
            params.props |= DisListen::GuildProps::Icon;
            listener->setParams(params);
        }
        if (index.column() == 0) {
            opt.decorationSize = QSize(side, side);
            // Room for the icon is reserved even while no image is there, so the name does not
            // shift when it arrives.
            opt.features |= QStyleOptionViewItem::HasDecoration;
            image = listener->guildImage();
        }
    }
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (image && widget) {
        // The style has drawn the item with an empty decoration area; the guild image is painted
        // into that area afterwards.
        const QRect decoration = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, widget);
        if (!decoration.isNull())
            painter->drawPixmap(decoration, image.pixmap());
    }
    startPrune();
}

void DisUserGuildsTableItemDelegate::prune()
{
    auto* model = m_view ? qobject_cast<DisUserGuildsTableModel*>(m_view->model()) : nullptr;
    if (!model)
        return;
    QSet<FlakeId> visible;
    // Steps down from the top of the viewport by each row's height until rowAt finds no row. With
    // rows 24 pixels high it probes y = 0, 24, 48 and so on. A height of zero would never advance,
    // so it ends the walk.
    for (int y = 0;;) {
        const int row = m_view->rowAt(y);
        if (row < 0)
            break;
        visible.insert(model->guildIdForRow(row));
        const int height = m_view->rowHeight(row);
        if (height <= 0)
            break;
        y += height;
    }
    for (auto it = m_iconGuilds.begin(); it != m_iconGuilds.end();) {
        if (visible.contains(*it)) {
            ++it;
            continue;
        }
        // A guild that has left the table has no listener, but its entry is still erased. For the
        // others, clearing the flag and the entry together makes the next paint ask for the icon
        // again.
        if (DisGuildListener* listener = model->listenerForRow(model->rowForGuildId(*it))) {
            DisListen::GuildParams params = listener->params();
            params.props &= ~DisListen::GuildProps::Icon;
            listener->setParams(params);
        }
        it = m_iconGuilds.erase(it);
    }
}

// ---- the window

DisUserGuildList::DisUserGuildList(QWidget* parent) : QWidget(parent), d(std::make_unique<DisUserGuildListImpl::Priv>())
{
    d->model = new DisUserGuildsTableModel(this);
    d->view = new QTableView(this);
    QTableView* view = d->view;
    view->setShowGrid(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The icon size follows from this height: a line spacing of 16 gives rows and icons of 24
    // pixels.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().lineSpacing() + RowPadding);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setDragEnabled(true);
    view->setDropIndicatorShown(true);
    view->setDragDropMode(QAbstractItemView::InternalMove);
    view->setDragDropOverwriteMode(false);
    view->setDefaultDropAction(Qt::MoveAction);
    // The view does not take ownership of a delegate set on it, so the delegate is made its child.
    auto* delegate = new DisUserGuildsTableItemDelegate(view);
    delegate->setView(view);
    view->setItemDelegate(delegate);
    view->setModel(d->model);
    view->setColumnWidth(0, NameColumnWidth);
    view->setColumnWidth(1, DataColumnWidth);
    view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    view->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view);
    setAttribute(Qt::WA_DeleteOnClose);
}

DisUserGuildList::~DisUserGuildList() = default;

FlakeId DisUserGuildList::ownUserId() const
{
    return d->ownUser;
}

// The new user goes on to the model, which reloads its rows; a null user empties the table.
void DisUserGuildList::setOwnUserId(FlakeId user)
{
    if (user == d->ownUser)
        return;
    d->ownUser = user;
    d->model->setUserId(user);
}

DisUserGuildsTableModel* DisUserGuildList::model() const
{
    return d->model;
}

QTableView* DisUserGuildList::view() const
{
    return d->view;
}

// The window shows the user who is active at this moment and does not follow later changes;
// without a manager it stays empty. It deletes itself when closed, so the returned pointer must
// not be used after that.
DisUserGuildList* DisUserGuildList::openUserGuildListEditorWindow(QWidget* w)
{
    QWidget* parent = w ? (w->window() ? w->window() : w) : nullptr;
    auto* list = new DisUserGuildList(parent);
    list->setWindowTitle(QCoreApplication::translate("DisUserGuildList", "Discord Servers"));
    list->setOwnUserId(g_disManager ? g_disManager->activeUserId() : FlakeId());
    WindowUtils::openWidgetAsSubWindow(list);
    return list;
}

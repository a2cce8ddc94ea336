/*
 * Shows one guild's emoji in a table and lets a user who holds the right add, rename and delete
 * them. Rows come from the local store or, with authors, from a fetch that also unlocks renaming;
 * both pass through one merge in the table model, which keeps existing rows in place instead of
 * resetting the view. Edits leave as requests to the client and return as change sets, which start
 * another merge from the store. A new user or guild drops the running fetch and decides the source
 * afresh. Counts are refreshed before the actions, because the add limit reads them.
 */
#include "discord/guild/DisGuildEmoji.h"

#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientOps.h"
#include "discord/guild/DisEmojiAddDialog.h"
#include "discord/guild/DisGuildChanNameValidators.h"
#include "discord/guild/DisGuildPermWarningBanner.h"
#include "discord/ui/DisContextMenus.h"
#include "discord/ui/DisEmojiImages.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxToolButton.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QMimeData>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QAction>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QShortcut>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

namespace DisGuildEmojiImpl {

namespace {

// Column indexes run from 0 to 4, so ColumnCount must stay one past the last. The header array,
// data() and the delegate all rely on this order.
constexpr int ColumnCount = 5;
constexpr int ImageColumn = 0;
constexpr int NameColumn = 1;
constexpr int AuthorColumn = 2;
constexpr int TimestampColumn = 3;
constexpr int AnimatedColumn = 4;
constexpr int ManagedIconShape = 167;
constexpr int ConfirmIconShape = 103;
constexpr int CountSpacing = 15;
constexpr int CountSideMargin = 5;

// With n left at -1 a "%n" in the text is not filled in. With n = 12, "%n regular emoji" becomes
// "12 regular emoji", in the plural form of the loaded translation.
QString editText(const char* text, int n = -1)
{
    return QCoreApplication::translate("Discord_Guild_Emoji_Edit", text, nullptr, n);
}

// Appends the rows of one query, skipping ids already taken.
void appendRows(MoxStmt& st, FlakeId guild, QSet<FlakeId>* seen, QVector<Row>* out)
{
    // Parameters are numbered from 1 while the columns read below count from 0, in the order of
    // the select list.
    st.bind(1, guild);
    while (st.step()) {
        Row row;
        row.id = st.colFlake(0);
        // The set is shared between the queries, so an emoji that both return keeps the row of the
        // first one.
        if (seen->contains(row.id))
            continue;
        seen->insert(row.id);
        row.name = st.colString(1);
        row.animated = st.colBool(2);
        row.managed = st.colBool(3);
        out->append(row);
    }
}

// The stored name and discriminator; nothing for a user the store lacks.
QVariant authorText(FlakeId author)
{
    // An empty name stands for an unknown user; returning here avoids a cell that shows a lone
    // discriminator.
    const QString name = DisCache::userName(author);
    if (name.isEmpty())
        return QVariant();
    return name + QLatin1Char(' ') + DisCache::userDiscrimWithHash(author);
}

} // namespace

// Collects the guild's emoji in two passes: those linked to the guild directly, then those reached
// through the guild's roles. The author id stays null in these rows. Without a store connection or
// a guild the result is empty.
QVector<Row> loadEmojiRowsFromDb(FlakeId guild)
{
    QVector<Row> rows;
    sqlite3* db = DisCache::connection();
    if (!db || guild.isNull())
        return rows;
    // Managed comes from the stored flag: an emoji restricted to roles is
    // still the guild's own, and may be renamed and deleted.
    MoxStmt open(db,
        "select emoji.id, emoji.name, emoji.animated, emoji.managed "
        "from emoji_guild, emoji "
        "where emoji_guild.guild_id = ? "
        "and emoji.id = emoji_guild.emoji_id");
    // The join gives one line per matching role, so an emoji bound to two roles of the guild comes
    // back twice; the seen set reduces that to one row.
    MoxStmt restricted(db,
        "select emoji.id, emoji.name, emoji.animated, emoji.managed "
        "from emoji, emoji_role, role "
        "where role.guild_id = ? "
        "and emoji_role.role_id = role.id "
        "and emoji.id = emoji_role.emoji_id");
    QSet<FlakeId> seen;
    appendRows(open, guild, &seen, &rows);
    appendRows(restricted, guild, &seen, &rows);
    return rows;
}

// Turns the fetched list into rows in the list's order. Entries that are not maps, lack one of the
// four required fields or repeat an id are passed over, so the merge can rely on unique ids.
QVector<Row> loadEmojiRowsFromFetchData(const Dread::Ctx* ctx, Dread::VList list)
{
    QVector<Row> rows;
    QSet<FlakeId> seen;
    for (quint32 i = 0; i < list.count; ++i) {
        Dread::VMap map;
        if (!Dread::as(Dread::listItem(ctx, list, i), &map))
            continue;
        Row row;
        Dread::VString name;
        if (!Dread::find(ctx, map, "id", &row.id) || !Dread::find(ctx, map, "name", &name)
            || !Dread::find(ctx, map, "managed", &row.managed) || !Dread::find(ctx, map, "animated", &row.animated))
            continue;
        if (seen.contains(row.id))
            continue;
        seen.insert(row.id);
        row.name = Dread::toQString(name);
        // The user is optional: without it the lookup runs on an empty map and yields a null id,
        // which the merge treats as an author not yet known.
        const Dread::VMap user = Dread::findOr(ctx, map, "user", Dread::emptyMap);
        row.authorId = Dread::findOr(ctx, user, "id", FlakeId());
        rows.append(row);
    }
    return rows;
}

TableModel::TableModel(DisGuildEmoji* page) : QAbstractTableModel(page), m_page(page)
{
}
TableModel::~TableModel() = default;

// Replaces the whole content instead of merging. Since clear() runs first, known authors are
// forgotten and names stop being editable until the next fetch arrives.
void TableModel::loadEmojiFromDb(FlakeId guild)
{
    clear();
    const QVector<Row> rows = loadEmojiRowsFromDb(guild);
    // An empty range would be announced as rows 0 to -1, which beginInsertRows does not accept.
    if (rows.isEmpty())
        return;
    beginInsertRows(QModelIndex(), 0, rows.size() - 1);
    m_rows = rows;
    endInsertRows();
}

void TableModel::updateRowsFromFetch(const Dread::Ctx* ctx, Dread::VList list)
{
    const QVector<Row> rows = loadEmojiRowsFromFetchData(ctx, list);
    // Set before the merge, so a view that asks for flags during the row signals already sees the
    // names as editable.
    m_fullDetails = true;
    incrementalUpdateFromRows(rows);
}

bool TableModel::incrementalUpdateFromDb(FlakeId guild)
{
    return incrementalUpdateFromRows(loadEmojiRowsFromDb(guild));
}

// Reshapes the rows into newRows with the smallest signals, so selection and open editors stay
// with their emoji. After step i, rows 0 to i match the new list. From A B C to C A D: C moves up
// to 0, A is already at 1, D is inserted at 2, and B, pushed to 3, is cut off at the end. Ids in
// newRows must be unique. Returns true if a row was inserted.
bool TableModel::incrementalUpdateFromRows(const QVector<Row>& newRows)
{
    bool inserted = false;
    for (int i = 0; i < newRows.size(); ++i) {
        const Row& fresh = newRows[i];
        int found = -1;
        // Rows before i are settled already, so the search starts at i and a match can lie only at
        // i or below it.
        for (int j = i; j < m_rows.size(); ++j) {
            if (m_rows[j].id == fresh.id) {
                found = j;
                break;
            }
        }
        if (found < 0) {
            beginInsertRows(QModelIndex(), i, i);
            m_rows.insert(i, fresh);
            endInsertRows();
            inserted = true;
            continue;
        }
        if (found != i) {
            // The row moves upward, as found is greater than i here. That makes i a valid
            // destination for beginMoveRows, which refuses a move onto the row itself or directly
            // behind it.
            beginMoveRows(QModelIndex(), found, found, QModelIndex(), i);
            m_rows.move(found, i);
            endMoveRows();
        }
        // Taken only after the insert or move is done, since either can shift or reallocate the
        // rows and leave an earlier reference pointing elsewhere.
        Row& row = m_rows[i];
        if (row.name != fresh.name) {
            row.name = fresh.name;
            emit dataChanged(index(i, NameColumn), index(i, NameColumn));
        }
        // An author once known is never replaced.
        if (row.authorId.isNull() && row.authorId != fresh.authorId) {
            row.authorId = fresh.authorId;
            emit dataChanged(index(i, AuthorColumn), index(i, AuthorColumn));
        }
        // The flags follow the data: a role restriction lifted or a managed
        // emoji reported must not stay as first seen.
        if (row.managed != fresh.managed) {
            row.managed = fresh.managed;
            // The name cell is the one to repaint, because the managed icon is its decoration.
            emit dataChanged(index(i, NameColumn), index(i, NameColumn));
        }
        if (row.animated != fresh.animated) {
            row.animated = fresh.animated;
            emit dataChanged(index(i, AnimatedColumn), index(i, AnimatedColumn));
        }
    }
    // What the new list lacks has been pushed behind the matched rows. With 5 rows against 3 new
    // ones, rows 3 and 4 go.
    if (m_rows.size() > newRows.size()) {
        beginRemoveRows(QModelIndex(), newRows.size(), m_rows.size() - 1);
        m_rows.resize(newRows.size());
        endRemoveRows();
    }
    return inserted;
}

void TableModel::clear()
{
    // Reset ahead of the early return: a fetch may have delivered an empty list, and the flag must
    // not carry over to the next content.
    m_fullDetails = false;
    if (m_rows.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
    m_rows.clear();
    endRemoveRows();
}

// Linear search; -1 tells the delegate that the emoji has left the table.
int TableModel::emojiIdToRow(FlakeId emoji) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].id == emoji)
            return i;
    }
    return -1;
}

// Gives a null id for a row out of range, which callers holding a possibly outdated index test
// for.
FlakeId TableModel::rowToEmojiId(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].id : FlakeId();
}

// Zero below a valid parent keeps the table flat, as views expect of a model without children.
int TableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int TableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Row& row = m_rows[index.row()];
    // Answered before the column switch, so the id can be read from whichever cell of the row is
    // at hand.
    if (role == EmojiIdRole)
        return QVariant::fromValue(row.id);
    switch (index.column()) {
    case NameColumn:
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return row.name;
        if (role == Qt::DecorationRole && row.managed)
            return MoxGuiIcons::qiconOfShape(ManagedIconShape);
        return QVariant();
    case AuthorColumn:
        if (role == AuthorIdRole)
            return QVariant::fromValue(row.authorId);
        if (role != Qt::DisplayRole || row.authorId.isNull())
            return QVariant();
        return authorText(row.authorId);
    case TimestampColumn:
        // The time is derived from the id itself, so it needs no field in the row and is there for
        // store rows too.
        return role == Qt::DisplayRole ? QVariant(row.id.toDateTime_Discord()) : QVariant();
    case AnimatedColumn:
        if (role == Qt::DisplayRole)
            return row.animated ? editText("Yes") : editText("No");
        // Display only: flags() does not add Qt::ItemIsUserCheckable, so a click leaves the box as
        // it is.
        if (role == Qt::CheckStateRole)
            return row.animated ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    // The image column ends up here; its picture is drawn by the delegate, not supplied as model
    // data.
    default:
        return QVariant();
    }
}

// Turns an inline edit into a rename request. The row is left alone and no dataChanged is emitted;
// the new name arrives later through the page's change handling and the merge from the store.
// Managed emoji are refused here as well as in flags().
bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != NameColumn || index.row() >= m_rows.size() || role != Qt::EditRole)
        return false;
    const Row& row = m_rows[index.row()];
    if (row.managed)
        return false;
    // A modifiable copy, because validate() takes its text by non-const reference. The rule is the
    // editor's own, applied again for values that were set without that editor.
    QString name = value.toString();
    int pos = 0;
    const bool acceptable = DisEmojiNameValidator().validate(name, pos) == QValidator::Acceptable;
    // The name changes when the service's change comes back.
    if (acceptable && name != row.name && m_page->mayManageEmoji() && !m_page->ownUserId().isNull()
        && !m_page->guildId().isNull() && g_disClient)
        g_disClient->modifyGuildEmoji(m_page->ownUserId(), m_page->guildId(), row.id, &name, nullptr);
    return true;
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    // Kept as untranslated literals and translated on each call, so the static array does not
    // freeze the language of the first call. The context must equal the one in editText, or the
    // lookup misses.
    static const char* const headers[ColumnCount] = {
        QT_TRANSLATE_NOOP("Discord_Guild_Emoji_Edit", "Image"),
        QT_TRANSLATE_NOOP("Discord_Guild_Emoji_Edit", "Name"),
        QT_TRANSLATE_NOOP("Discord_Guild_Emoji_Edit", "Author"),
        QT_TRANSLATE_NOOP("Discord_Guild_Emoji_Edit", "Timestamp"),
        QT_TRANSLATE_NOOP("Discord_Guild_Emoji_Edit", "Animated"),
    };
    return section >= 0 && section < ColumnCount ? QVariant(editText(headers[section])) : QVariant();
}

// A name is editable only after a fetch has filled the model and only if the emoji is not managed.
// The user's right is checked later, in setData().
Qt::ItemFlags TableModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index) & ~Qt::ItemIsEditable;
    if (index.isValid() && index.column() == NameColumn && index.row() < m_rows.size() && m_fullDetails
        && !m_rows[index.row()].managed)
        f |= Qt::ItemIsEditable;
    return f;
}

// Keeps one image holder per emoji painted, filled on first paint or when the image cache presents
// the picture, and pruned to the visible rows after a delay.
ItemDelegate::ItemDelegate(TableModel* model, QTableView* view, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model), m_view(view), m_pruneTimer(new QTimer(this))
{
    m_pruneTimer->setObjectName(QStringLiteral("pruneTimer"));
    m_pruneTimer->setSingleShot(true);
    m_pruneTimer->setInterval(PruneMs);
    connect(m_pruneTimer, &QTimer::timeout, this, [this] { pruneVis(this); });
    if (g_disEmojiImages) {
        connect(g_disEmojiImages, &DisEmojiImages::emojiPixmapPresented, this,
            [this](const FlakeId& emoji, int size, const SharedImage& image) { imagePresented(emoji, size, image); });
    }
}

ItemDelegate::~ItemDelegate() = default;

void ItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // An already running timer is not restarted, so steady repainting cannot postpone the pruning;
    // it comes PruneMs after the first paint of a series.
    if (!m_pruneTimer->isActive())
        m_pruneTimer->start();
    // The base draws the cell's background and selection; the image goes on top.
    QStyledItemDelegate::paint(painter, option, index);
    if (index.column() != ImageColumn)
        return;
    const FlakeId emoji = index.data(EmojiIdRole).value<FlakeId>();
    // The const_cast is needed because paint() is const while a first look at an emoji adds its
    // holder to the map.
    const QSharedPointer<Vis> vis = getVisPtr(const_cast<ItemDelegate*>(this), emoji);
    if (!vis || vis->image.isNull())
        return;
    const Qt::LayoutDirection direction = option.widget ? option.widget->layoutDirection() : Qt::LeftToRight;
    const QRect target = QStyle::alignedRect(direction, Qt::AlignCenter, vis->image.layoutSize(), option.rect);
    painter->save();
    // Keeps an image larger than its cell from spilling over the neighbours.
    painter->setClipRect(option.rect);
    painter->drawPixmap(target, vis->image.pixmap());
    painter->restore();
}

QSize ItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.column() == ImageColumn)
        return QSize(ImageSize, ImageSize);
    return QStyledItemDelegate::sizeHint(option, index);
}

QWidget* ItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.column() != NameColumn)
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto* edit = new QLineEdit(parent);
    // The editor owns the validator, so both disappear together when editing ends.
    edit->setValidator(new DisEmojiNameValidator(edit));
    return edit;
}

// Stores a presented image and repaints just its cell. Other sizes belong to other users of the
// cache, and an emoji without a holder was not painted since the last pruning, so both are
// ignored.
void ItemDelegate::imagePresented(FlakeId emoji, int size, const SharedImage& image)
{
    if (size != ImageSize)
        return;
    const auto it = m_vis.find(emoji);
    if (it == m_vis.end())
        return;
    it.value()->image = image;
    if (!m_model || !m_view)
        return;
    const int row = m_model->emojiIdToRow(emoji);
    if (row < 0)
        return;
    const QRect rect = m_view->visualRect(m_model->index(row, ImageColumn));
    // An empty rectangle means the cell is not laid out in view; the image is kept and drawn with
    // the next paint.
    if (!rect.isEmpty())
        m_view->viewport()->update(rect);
}

// Creates the holder on first use and asks the cache for the image. The holder is in the map
// before the request, so a presentation that follows finds it. The image may still be null, in
// which case paint() draws nothing on top.
QSharedPointer<Vis> getVisPtr(ItemDelegate* delegate, FlakeId emoji)
{
    QSharedPointer<Vis>& vis = delegate->m_vis[emoji];
    if (!vis) {
        vis = QSharedPointer<Vis>::create();
        if (g_disEmojiImages)
            vis->image = g_disEmojiImages->getEmojiImage(emoji, ImageSize);
    }
    return vis;
}

// Drops the holders of emoji that are not on screen, which bounds the map by the visible rows
// instead of the guild's emoji count. A dropped one is created again by the next paint.
void pruneVis(ItemDelegate* delegate)
{
    QSet<FlakeId> visible;
    if (delegate->m_model && delegate->m_view) {
        QTableView* view = delegate->m_view;
        const int height = view->viewport()->height();
        // rowAt(0) gives the row crossing the top edge, so a half-scrolled row counts as visible.
        // On an empty table it gives -1, the loop does not run and all holders go.
        for (int row = view->rowAt(0); row >= 0 && row < delegate->m_model->rowCount(); ++row) {
            if (view->rowViewportPosition(row) >= height)
                break;
            visible.insert(delegate->m_model->rowToEmojiId(row));
        }
    }
    for (auto it = delegate->m_vis.begin(); it != delegate->m_vis.end();) {
        if (visible.contains(it.key()))
            ++it;
        else
            it = delegate->m_vis.erase(it);
    }
}

// The page's state and its control flow. Both ids must be set before the user can manage anything;
// mayManageEmoji caches the right last read from the store and decides between fetched and stored
// rows.
struct Priv {
    DisGuildEmoji* page = nullptr;
    FlakeId ownUserId;
    FlakeId guildId;
    // The counts the labels show now. They start at 0 to match the label texts set in the
    // constructor, so updateCounts() may skip a label whose number has not changed.
    int shownRegular = 0;
    int shownAnimated = 0;
    int shownManaged = 0;
    // At most one fetch is tracked. The guarded pointer turns null if the operation is destroyed
    // elsewhere.
    QPointer<DisDreadFetchOp> fetch;
    DisGuildPermWarningBanner* banner = nullptr;
    TableModel* model = nullptr;
    QTableView* view = nullptr;
    QLabel* regularLabel = nullptr;
    QLabel* animatedLabel = nullptr;
    QLabel* managedLabel = nullptr;
    QAction* fetchAction = nullptr;
    QAction* addAction = nullptr;
    QAction* deleteAction = nullptr;
    QPointer<DisEmojiAddDialog> addDialog;
    QPointer<QMessageBox> confirmation;
    bool mayManageEmoji = false;

    bool hasParams() const { return !ownUserId.isNull() && !guildId.isNull(); }

    void showWarning()
    {
        // editText leaves "%1" in place; the banner receives the user id next to the text.
        banner->setWarning(ownUserId,
            editText("%1 does not have permission to manage emojis on this server. "
                     "Full details are not available."));
    }

    // Sorts the rows into three exclusive groups, managed first. A managed animated emoji, an
    // animated one and a plain one count as 1, 1 and 1, so the managed one does not add to the
    // animated number.
    void updateCounts()
    {
        int regular = 0;
        int animated = 0;
        int managed = 0;
        for (const Row& row : model->rows()) {
            if (row.managed)
                ++managed;
            else if (row.animated)
                ++animated;
            else
                ++regular;
        }
        if (regular != shownRegular) {
            shownRegular = regular;
            regularLabel->setText(editText("%n regular emoji", regular));
        }
        if (animated != shownAnimated) {
            shownAnimated = animated;
            animatedLabel->setText(editText("%n animated emoji", animated));
        }
        if (managed != shownManaged) {
            shownManaged = managed;
            managedLabel->setText(managed ? editText("%n managed emoji", managed) : QString());
            managedLabel->setVisible(managed != 0);
        }
    }

    // Relies on shownRegular, so updateCounts() has to run first after the rows change. Deleting
    // needs a selection without managed emoji: one managed row among several disables the action
    // for all of them.
    void updateEnabling()
    {
        if (!hasParams() || !mayManageEmoji) {
            addAction->setEnabled(false);
            deleteAction->setEnabled(false);
            return;
        }
        addAction->setEnabled(shownRegular < MaxRegularEmoji);
        const QModelIndexList selected = view->selectionModel()->selectedRows();
        bool deletable = !selected.isEmpty();
        for (const QModelIndex& index : selected) {
            if (index.row() < model->rows().size() && model->rows()[index.row()].managed)
                deletable = false;
        }
        deleteAction->setEnabled(deletable);
    }

    void dropFetch()
    {
        if (!fetch)
            return;
        // Disconnected before the deferred deletion, as the operation lives on until the event
        // loop runs and could otherwise still report to fetchEnded().
        fetch->disconnect(page);
        fetch->deleteLater();
        fetch = nullptr;
    }

    // Replaces any running fetch; false when no session acts for the user.
    bool startFetch()
    {
        dropFetch();
        if (!g_disClient)
            return false;
        fetch = g_disClient->fetchGuildEmoji(ownUserId, guildId, page);
        if (!fetch)
            return false;
        QObject::connect(fetch.data(), &DisClientFetchOp::finished, page, [this] { fetchEnded(); });
        return true;
    }

    // Merges the reply and releases the operation. A failed fetch or a reply whose root is not a
    // list leaves the rows untouched.
    void fetchEnded()
    {
        DisDreadFetchOp* op = fetch.data();
        if (!op)
            return;
        fetchAction->setEnabled(false);
        const auto data = op->fetchedData();
        if (op->error() == DisClientOp::FetchOk && data && data->root.type == Dread::TList) {
            model->updateRowsFromFetch(&data->ctx, data->root.list);
            updateCounts();
            updateEnabling();
        }
        // Deleted later rather than now, because this runs inside the operation's own finished
        // signal.
        op->deleteLater();
        fetch = nullptr;
    }

    void triggerFetch()
    {
        if (!hasParams() || !mayManageEmoji)
            return;
        if (startFetch())
            fetchAction->setEnabled(false);
    }

    // Starts over for a new user or guild. With the right, a fetch supplies the rows; without it,
    // the stored ones are shown under the warning. When both ids start out null, the first setter
    // finds the pair incomplete and merely clears, and the second one triggers the load.
    void paramsChanged()
    {
        // Its reply would list another guild's emoji, or another user's view.
        dropFetch();
        if (!hasParams()) {
            mayManageEmoji = false;
            banner->clear();
            model->clear();
        } else {
            mayManageEmoji = DisCache::userCanManageEmojisInGuild(ownUserId, guildId);
            if (mayManageEmoji) {
                startFetch();
                banner->clear();
            } else {
                model->loadEmojiFromDb(guildId);
                showWarning();
            }
        }
        fetchAction->setEnabled(false);
        updateCounts();
        updateEnabling();
    }

    // Tells whether a change set can affect the rows or the user's right. An overflowed set counts
    // as relevant, since its items cannot be relied on to be complete.
    bool concerns(const DisChanges& changes) const
    {
        if (changes.overflowed())
            return true;
        // A cheap test on the type bits before the items are walked. The mask and the list below
        // must name the same types: one missing here would be skipped whenever it comes alone. A
        // type value has to be under 32 for its shift to be defined.
        constexpr quint32 relevant = 1u << DisChange::GuildChanged | 1u << DisChange::GuildEmojisChanged
            | 1u << DisChange::RoleCreated | 1u << DisChange::RoleUpdated | 1u << DisChange::RoleDeleted
            | 1u << DisChange::GuildMemberAdded | 1u << DisChange::GuildMemberUpdated
            | 1u << DisChange::GuildMemberRemoved;
        if (!(changes.typeMask & relevant))
            return false;
        for (const DisChange::Item& item : DisChange::filteredItems(&changes,
                 {DisChange::GuildChanged, DisChange::GuildEmojisChanged, DisChange::RoleCreated,
                     DisChange::RoleUpdated, DisChange::RoleDeleted, DisChange::GuildMemberAdded,
                     DisChange::GuildMemberUpdated, DisChange::GuildMemberRemoved})) {
            if (item.id0 != guildId)
                continue;
            switch (item.type) {
            case DisChange::GuildChanged:
            case DisChange::GuildEmojisChanged:
                return true;
            case DisChange::RoleCreated:
            case DisChange::RoleUpdated:
            case DisChange::RoleDeleted:
                // Roles matter through the user's right, so without a user they have no effect
                // here.
                if (!ownUserId.isNull())
                    return true;
                break;
            // What remains are the member changes, which carry the member's user id in id1; those
            // of other members cannot alter this user's right.
            default:
                if (!ownUserId.isNull() && item.id1 == ownUserId)
                    return true;
                break;
            }
        }
        return false;
    }

    // Follows a right gained or lost while the page is open. On a gain the present rows stay and
    // the fetch completes them. The fetch action remains enabled only if no fetch could be
    // started.
    void rightChanged(bool allowed)
    {
        mayManageEmoji = allowed;
        fetchAction->setEnabled(allowed);
        if (allowed) {
            // Full details at once rather than on request.
            banner->clear();
            if (startFetch())
                fetchAction->setEnabled(false);
            return;
        }
        // A reply still on its way would make the names editable again, so the fetch goes before
        // the stored rows are loaded.
        dropFetch();
        showWarning();
        model->loadEmojiFromDb(guildId);
    }

    // Handles the right first, because the merge result is judged by the new value of
    // mayManageEmoji. The merge itself runs even without a user, as the stored rows depend on the
    // guild alone.
    void disChanges(const DisChanges& changes)
    {
        if (guildId.isNull() || !concerns(changes))
            return;
        if (!ownUserId.isNull()) {
            const bool allowed = DisCache::userCanManageEmojisInGuild(ownUserId, guildId);
            if (allowed != mayManageEmoji)
                rightChanged(allowed);
        }
        // The store knows no authors: a fetch completes new rows.
        if (model->incrementalUpdateFromDb(guildId) && mayManageEmoji)
            fetchAction->setEnabled(true);
        updateCounts();
        updateEnabling();
    }

    void openAddDialog(const QMimeData* data)
    {
        if (addDialog)
            return;
        // The dialog deletes itself on close, which resets the guarded pointer and lets the next
        // one open.
        addDialog = new DisEmojiAddDialog(page);
        addDialog->setAttribute(Qt::WA_DeleteOnClose);
        addDialog->setParams(ownUserId, guildId);
        if (data)
            addDialog->loadMimeData(data);
        addDialog->show();
    }

    // The enabled state of the add action already covers the ids, the right and the limit, so
    // paste and drop obey the same conditions as the button.
    bool mayOpenWith(const QMimeData* data) const
    {
        return addAction->isEnabled() && !addDialog && DisEmojiAddDialog::isMimeDataAcceptable(data);
    }

    void pasteShortcut()
    {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (mayOpenWith(data))
            openAddDialog(data);
    }

    void confirmDeletion()
    {
        if (confirmation || !hasParams())
            return;
        // Ids are gathered before asking, because rows may move or vanish while the box is open.
        QVector<FlakeId> ids;
        for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
            const FlakeId id = model->rowToEmojiId(index.row());
            if (!id.isNull())
                ids.append(id);
        }
        if (ids.isEmpty())
            return;
        auto* box = new QMessageBox(page);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setIconPixmap(MoxGuiIcons::qiconOfShape(ConfirmIconShape).pixmap(32, 32));
        box->setText(editText("Delete %n selected emoji?", ids.size()));
        QPushButton* confirm = box->addButton(QCoreApplication::translate("Discord_Guild_Edit_Misc", "Confirm"),
            QMessageBox::AcceptRole);
        box->addButton(QMessageBox::Cancel);
        confirmation = box;
        // Copies, so that a switch of user or guild during the question cannot redirect the
        // deletion to another guild.
        const FlakeId own = ownUserId;
        const FlakeId guild = guildId;
        QObject::connect(box, &QMessageBox::finished, page, [box, confirm, own, guild, ids] {
            if (box->clickedButton() == confirm && g_disClient)
                g_disClient->removeGuildEmoji(own, guild, ids);
        });
        // open() returns at once, which is why the request is sent from the finished handler and
        // not below this line.
        box->open();
    }

    // Builds a fresh menu around the shared actions, whose enabled state is thus current. Entries
    // for a particular emoji appear when exactly one row is selected.
    void contextMenu(const QPoint& pos)
    {
        auto* menu = new QMenu(page);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(addAction);
        menu->addAction(deleteAction);
        const QModelIndexList selected = view->selectionModel()->selectedRows();
        if (selected.size() == 1) {
            const FlakeId id = model->rowToEmojiId(selected.first().row());
            if (!id.isNull()) {
                menu->addSeparator();
                DisContextMenus::addDiscordEmojiMenuItems(menu, id, QString());
            }
        }
        menu->popup(view->viewport()->mapToGlobal(pos));
    }
};

} // namespace DisGuildEmojiImpl

using namespace DisGuildEmojiImpl;

DisGuildEmoji::DisGuildEmoji(QWidget* parent) : QWidget(parent), d(new Priv)
{
    // Set before anything else, as the members of Priv use the page as parent and as receiver.
    d->page = this;
    setAcceptDrops(true);
    d->banner = new DisGuildPermWarningBanner(this);
    d->model = new TableModel(this);
    d->view = new QTableView(this);
    d->view->setModel(d->model);
    d->view->setItemDelegate(new ItemDelegate(d->model, d->view, this));
    d->view->setShowGrid(false);
    d->view->setSelectionBehavior(QAbstractItemView::SelectRows);
    d->view->horizontalHeader()->setHighlightSections(false);
    // A date and time on one line.
    d->view->horizontalHeader()->setSectionResizeMode(TimestampColumn, QHeaderView::ResizeToContents);
    d->view->verticalHeader()->hide();
    d->view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    d->view->verticalHeader()->setDefaultSectionSize(RowHeight);
    d->view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    d->view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    d->view->setContextMenuPolicy(Qt::CustomContextMenu);

    d->regularLabel = new QLabel(editText("%n regular emoji", 0), this);
    d->animatedLabel = new QLabel(editText("%n animated emoji", 0), this);
    d->managedLabel = new QLabel(this);
    d->managedLabel->hide();

    d->fetchAction = new QAction(MoxGuiIcons::qiconOfShape(152),
        QCoreApplication::translate("Discord_Guild_Edit_Misc", "Fetch New Data"), this);
    d->addAction = new QAction(MoxGuiIcons::qiconOfShape(170), editText("Add Emoji…"), this);
    d->deleteAction = new QAction(MoxGuiIcons::qiconOfShape(226), editText("Delete Emoji"), this);
    d->deleteAction->setShortcut(QKeySequence::Delete);
    d->deleteAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The shortcut works only once the action belongs to a widget; added to the page, it reacts
    // while the page or one of its children has the focus.
    addAction(d->deleteAction);
    // Everything stays disabled until paramsChanged() has found both ids and the right.
    for (QAction* action : {d->fetchAction, d->addAction, d->deleteAction})
        action->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(d->banner);
    layout->addWidget(d->view, 1);
    auto* counts = new QHBoxLayout;
    counts->setContentsMargins(CountSideMargin, 0, CountSideMargin, 0);
    counts->setSpacing(CountSpacing);
    counts->addStretch(1);
    for (QLabel* label : {d->regularLabel, d->animatedLabel, d->managedLabel})
        counts->addWidget(label);
    layout->addLayout(counts);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    for (QAction* action : {d->fetchAction, d->addAction, d->deleteAction}) {
        auto* button = new MoxToolButton(this);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setDefaultAction(action);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto* paste = new QShortcut(QKeySequence::Paste, this);
    connect(paste, &QShortcut::activated, this, [this] { d->pasteShortcut(); });
    connect(d->fetchAction, &QAction::triggered, this, [this] { d->triggerFetch(); });
    connect(d->addAction, &QAction::triggered, this, [this] { d->openAddDialog(nullptr); });
    connect(d->deleteAction, &QAction::triggered, this, [this] { d->confirmDeletion(); });
    // Has to follow setModel(), which creates the selection model; a later setModel() would
    // replace it and lose this connection.
    connect(d->view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { d->updateEnabling(); });
    connect(d->view, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { d->contextMenu(pos); });
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, [this](const DisChanges& c) { d->disChanges(c); });
}

DisGuildEmoji::~DisGuildEmoji() = default;

FlakeId DisGuildEmoji::ownUserId() const
{
    return d->ownUserId;
}

void DisGuildEmoji::setOwnUserId(FlakeId user)
{
    // An unchanged id is ignored, since paramsChanged() would drop a running fetch and start
    // again.
    if (user == d->ownUserId)
        return;
    d->ownUserId = user;
    d->paramsChanged();
}

FlakeId DisGuildEmoji::guildId() const
{
    return d->guildId;
}

void DisGuildEmoji::setGuildId(FlakeId guild)
{
    if (guild == d->guildId)
        return;
    d->guildId = guild;
    d->paramsChanged();
}

// Read by the table model as a last condition before it sends a rename.
bool DisGuildEmoji::mayManageEmoji() const
{
    return d->mayManageEmoji;
}

TableModel* DisGuildEmoji::model() const
{
    return d->model;
}

QTableView* DisGuildEmoji::tableView() const
{
    return d->view;
}

// Accepts the drag only when a drop could open the add dialog at this moment; otherwise the base
// class decides.
void DisGuildEmoji::dragEnterEvent(QDragEnterEvent* event)
{
    if (d->mayOpenWith(event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    QWidget::dragEnterEvent(event);
}

void DisGuildEmoji::dropEvent(QDropEvent* event)
{
    // Asked again at the drop, because the right, the limit or an open dialog may have changed
    // during the drag.
    if (d->mayOpenWith(event->mimeData())) {
        d->openAddDialog(event->mimeData());
        event->acceptProposedAction();
        return;
    }
    QWidget::dropEvent(event);
}

/*
 * Keeps two copies of each role, one as last read from the store and one as the user has edited
 * it, and shows the edited one. Edits come through setData() in Matrix mode or
 * applyRoleEditFromOtherWidget(); both recompute the row's diff, announce the change and end in
 * reevaluateModified(), which publishes the list of changed roles. readFromDatabase() merges newer
 * store data beneath pending edits. A drop moves no rows: it becomes position numbers in a signal,
 * and rows move when the store is read again. Rank is counted from the bottom row up.
 */
#include "discord/guild/DisGuildRolesTableModel.h"

#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QMimeData>
#include <QtCore/QSet>

#include <algorithm>

using DisRoles::Role;
using RolesImpl::RoleEditPair;

namespace {

// Either bit is enough to manage roles; rowIsManageable() tests for a non-zero overlap.
constexpr quint32 ManageMask = DisPerms::Administrator | DisPerms::ManageRoles;
constexpr int LockShape = 125;
// The format QAbstractItemModel::mimeData() writes by default; dropMimeData() decodes it by hand.
const QLatin1String ModelListMime("application/x-qabstractitemmodeldatalist");

QColor lockedCellColor()
{
    return QColor(80, 80, 80);
}

// Light on the grey whatever the theme's text colour is.
QColor lockedTextColor()
{
    return QColor(200, 200, 200);
}

QString yesNo(bool on)
{
    return on ? QStringLiteral("Yes") : QStringLiteral("No");
}

QVariant checkState(bool on)
{
    return on ? Qt::Checked : Qt::Unchecked;
}

// The server's copy with what the user changed on top: a field (or a flag)
// the user left as it was takes the server's value.
Role mergeEdits(const Role& oldStored, const Role& edited, const Role& server)
{
    // Starting from the server's copy also brings along id, position and whatever else is not
    // compared below.
    Role out = server;
    if (edited.name != oldStored.name)
        out.name = edited.name;
    if (edited.color != oldStored.color)
        out.color = edited.color;
    if (edited.hoist != oldStored.hoist)
        out.hoist = edited.hoist;
    if (edited.mentionable != oldStored.mentionable)
        out.mentionable = edited.mentionable;
    // Bits the user flipped come from edited, the rest from server. With stored 0110, edited 0100
    // and server 1110, changed is 0010 and the result 1100: the user's cleared bit stays cleared
    // and the server's new one is kept.
    const quint32 changed = edited.permissions ^ oldStored.permissions;
    out.permissions = DisPerms::Flag((server.permissions & ~changed) | (edited.permissions & changed));
    return out;
}

} // namespace

DisGuildRolesTableModel::DisGuildRolesTableModel(QObject* parent) : QAbstractTableModel(parent)
{
    m_modifiedFont.setWeight(75);
    m_modifiedFont.setBold(true);
    m_modifiedFont.setItalic(true);
}

DisGuildRolesTableModel::~DisGuildRolesTableModel() = default;

// Another guild discards pending edits, unlike readFromDatabase(), which carries them over. The
// modified list is recomputed after the reset ends, so listeners to its signal find the new rows
// in place.
void DisGuildRolesTableModel::setGuildId(FlakeId guild)
{
    if (guild == m_guildId)
        return;
    beginResetModel();
    m_guildId = guild;
    m_rows.clear();
    for (const Role& r : DisRoles::readGuildRoles(guild))
        m_rows.append(RoleEditPair{r, r, 0});
    endResetModel();
    reevaluateModified();
}

void DisGuildRolesTableModel::setColumnMode(ColumnMode mode)
{
    if (mode == m_columnMode)
        return;
    m_columnMode = mode;
    if (!m_rows.isEmpty())
        emit headerDataChanged(Qt::Vertical, 0, m_rows.size() - 1);
}

// Works in three passes: merge or remove the rows held, append new roles, then move rows into the
// server's order. Using row signals rather than a reset lets views keep their selection and
// current row.
void DisGuildRolesTableModel::readFromDatabase()
{
    if (m_guildId.isNull())
        return;
    const QVector<Role> roles = DisRoles::readGuildRoles(m_guildId);
    QHash<FlakeId, int> readAt;
    for (int i = 0; i < roles.size(); ++i)
        readAt.insert(roles[i].id, i);

    QSet<FlakeId> held;
    // The index advances only past a row that stays; after a removal the next row has slid into
    // the same place.
    for (int row = 0; row < m_rows.size();) {
        RoleEditPair& pair = m_rows[row];
        const auto found = readAt.constFind(pair.stored.id);
        if (found == readAt.constEnd()) {
            beginRemoveRows(QModelIndex(), row, row);
            m_rows.remove(row);
            endRemoveRows();
            continue;
        }
        const Role& server = roles[*found];
        held.insert(server.id);
        if (server != pair.stored) {
            // Has to run before stored is overwritten, since only the old stored copy tells which
            // fields the user changed.
            pair.edited = mergeEdits(pair.stored, pair.edited, server);
            pair.stored = server;
            pair.diff = DisRoles::makeRoleDiff(pair.stored, pair.edited);
            rowEdited(row, 0, MatrixColumns - 1);
        }
        // Both copies take the new position, so a reorder on the server does not count as an edit
        // by the user.
        pair.stored.position = server.position;
        pair.edited.position = server.position;
        ++row;
    }

    QVector<Role> added;
    for (const Role& r : roles) {
        if (!held.contains(r.id))
            added.append(r);
    }
    if (!added.isEmpty()) {
        beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size() + added.size() - 1);
        for (const Role& r : qAsConst(added))
            m_rows.append(RoleEditPair{r, r, 0});
        endInsertRows();
    }

    // Rows above j already match the server, so the search starts below j. With rows A B C and
    // server order C A B, C is found at 2 and moved to 0, and the other two then match without a
    // move.
    for (int j = 0; j < roles.size() && j < m_rows.size(); ++j) {
        if (m_rows[j].stored.id == roles[j].id)
            continue;
        int from = j + 1;
        while (from < m_rows.size() && m_rows[from].stored.id != roles[j].id)
            ++from;
        if (from == m_rows.size())
            continue;
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), j);
        m_rows.move(from, j);
        endMoveRows();
    }
    reevaluateModified();
}

FlakeId DisGuildRolesTableModel::roleIdAtIndex(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return FlakeId();
    return m_rows[index.row()].stored.id;
}

// Either pointer may be null. For an unknown role both outputs are left untouched.
bool DisGuildRolesTableModel::getModelRoleData(FlakeId role, Role* stored, Role* edited) const
{
    const int row = rowOf(role);
    if (row < 0)
        return false;
    if (stored)
        *stored = m_rows[row].stored;
    if (edited)
        *edited = m_rows[row].edited;
    return true;
}

void DisGuildRolesTableModel::applyRoleEditFromOtherWidget(const Role& role)
{
    const int row = rowOf(role.id);
    // An edit equal to the one held ends here, so handing the same role back and forth sets off no
    // further signals.
    if (row < 0 || m_rows[row].edited == role)
        return;
    RoleEditPair& pair = m_rows[row];
    // The model's position wins, because the caller's copy may date from before a reorder.
    const int position = pair.edited.position;
    pair.edited = role;
    pair.edited.position = position;
    pair.diff = DisRoles::makeRoleDiff(pair.stored, pair.edited);
    rowEdited(row, 0, MatrixColumns - 1);
    reevaluateModified();
}

// For the owner this is true even for an id that has no row; for others an unknown id gives false.
bool DisGuildRolesTableModel::roleIsManageable(FlakeId role) const
{
    if (m_owner)
        return true;
    const int row = rowOf(role);
    return row >= 0 && rowIsManageable(row);
}

// These three values decide flags(), the grey of locked cells and the lock icons, so a change in
// one of them announces all cells and row headers. The members are set first because views may
// query the model from inside the signals.
void DisGuildRolesTableModel::setUserPermissionsAndHighestRolePos(DisPerms::Flag permissions, int highest, bool owner)
{
    if (permissions == m_permissions && highest == m_highestPos && owner == m_owner)
        return;
    m_permissions = permissions;
    m_highestPos = highest;
    m_owner = owner;
    if (m_rows.isEmpty())
        return;
    const int last = m_rows.size() - 1;
    if (columnCount() > 0)
        emit dataChanged(index(0, 0), index(last, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, 0, last);
}

// Rows with a zero diff are skipped, and listeners hear of the new modified list once at the end
// rather than per row.
void DisGuildRolesTableModel::clearModifications()
{
    bool any = false;
    for (int row = 0; row < m_rows.size(); ++row) {
        RoleEditPair& pair = m_rows[row];
        if (pair.diff == 0)
            continue;
        pair.edited = pair.stored;
        pair.diff = DisRoles::makeRoleDiff(pair.stored, pair.edited);
        rowEdited(row, 0, MatrixColumns - 1);
        any = true;
    }
    if (any)
        reevaluateModified();
}

int DisGuildRolesTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int DisGuildRolesTableModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    switch (m_columnMode) {
    case Matrix:
        return MatrixColumns;
    case Single:
        return 1;
    }
    return 0;
}

QVariant DisGuildRolesTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const RoleEditPair& pair = m_rows[index.row()];
    const Role& r = pair.edited;
    const int column = index.column();
    if (role == Qt::BackgroundRole || role == Qt::ForegroundRole) {
        // A Matrix cell that can be neither edited nor checked is painted as locked, so the grey
        // follows flags() and needs no rule of its own.
        if (m_columnMode == Matrix && !(flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)))
            return role == Qt::BackgroundRole ? lockedCellColor() : lockedTextColor();
        return QVariant();
    }
    auto font = [&](bool modified) -> QVariant { return modified ? m_modifiedFont : m_normalFont; };
    switch (column) {
    case 0:
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return r.name;
        case Qt::DecorationRole:
            // The transparent colour still takes up the icon's space, which keeps names aligned
            // whether or not a role has a colour. Matrix mode shows the colour in its own column
            // instead.
            if (m_columnMode == Single)
                return r.color.isValid() ? r.color : QColor(Qt::transparent);
            return QVariant();
        case Qt::FontRole:
            return font(pair.diff & DisRoles::DiffName);
        }
        return QVariant();
    case 1:
        switch (role) {
        case Qt::DisplayRole:
            if (r.color.isValid())
                return r.color;
            return QCoreApplication::translate("DisGuildRolesTableModel", "None");
        case Qt::DecorationRole:
            return r.color.isValid() ? r.color : QColor(Qt::transparent);
        case Qt::EditRole:
            return r.color.isValid() ? QVariant(r.color) : QVariant();
        case Qt::FontRole:
            return font(pair.diff & DisRoles::DiffColor);
        }
        return QVariant();
    case 2:
    case 3: {
        const bool on = column == 2 ? r.hoist : r.mentionable;
        switch (role) {
        case Qt::CheckStateRole:
            return checkState(on);
        case Qt::DisplayRole:
            return yesNo(on);
        case Qt::FontRole:
            return font(pair.diff & (column == 2 ? DisRoles::DiffHoist : DisRoles::DiffMentionable));
        }
        return QVariant();
    }
    default:
        break;
    }
    // Keeps the array index in range: column 4 reads flagsArray[0] and column 32, the last, reads
    // flagsArray[28].
    if (column < FirstFlagColumn || column >= MatrixColumns)
        return QVariant();
    const quint32 flag = DisPerms::flagsArray[column - FirstFlagColumn];
    const bool on = (r.permissions & flag) != 0;
    switch (role) {
    case Qt::CheckStateRole:
        return checkState(on);
    case Qt::DisplayRole:
        return yesNo(on);
    case Qt::FontRole:
        // Compared bit by bit so that only the flag's own column is marked. Going from 0101 to
        // 0111 differs in 0010 and changes the font of that one cell.
        return font(((r.permissions ^ pair.stored.permissions) & flag) != 0);
    }
    return QVariant();
}

bool DisGuildRolesTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // In Single mode edits come in through applyRoleEditFromOtherWidget() instead.
    if (m_columnMode != Matrix || !index.isValid() || index.row() >= m_rows.size())
        return false;
    const int row = index.row();
    const int column = index.column();
    Role& r = m_rows[row].edited;
    bool headerToo = false;
    if (column == 0) {
        if (role != Qt::EditRole)
            return false;
        // Surrounding blanks are dropped, and a name of blanks alone is refused, which leaves the
        // old one in place.
        const QString name = value.toString().trimmed();
        if (name.isEmpty())
            return false;
        r.name = name;
        headerToo = true;
    } else if (column == 1) {
        // A value that is no colour leaves c invalid and is passed on as such.
        QColor c;
        if (value.canConvert<QColor>())
            c = value.value<QColor>();
        r.color = DisRoles::storableColor(c);
    } else if (column == 2 || column == 3) {
        // As a number, Qt::Unchecked is 0 and reads as false, while Qt::Checked is 2 and reads as
        // true.
        if (role != Qt::CheckStateRole)
            return false;
        (column == 2 ? r.hoist : r.mentionable) = value.toBool();
    } else if (column >= FirstFlagColumn && column < MatrixColumns) {
        if (role != Qt::CheckStateRole)
            return false;
        const quint32 flag = DisPerms::flagsArray[column - FirstFlagColumn];
        r.permissions = DisPerms::Flag(value.toBool() ? (r.permissions | flag) : (r.permissions & ~flag));
    } else {
        return false;
    }
    // Measured against the stored copy, not the previous edit, so changing a value back to what is
    // stored clears its mark.
    m_rows[row].diff = DisRoles::makeRoleDiff(m_rows[row].stored, r);
    emit dataChanged(index, index);
    if (headerToo)
        emit headerDataChanged(Qt::Vertical, row, row);
    reevaluateModified();
    return true;
}

QVariant DisGuildRolesTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        // columnCount() bounds the section, so Single mode answers for "Name" only and the flag
        // lookup below stays inside its array.
        if (role != Qt::DisplayRole || section < 0 || section >= columnCount())
            return QVariant();
        switch (section) {
        case 0:
            return QStringLiteral("Name");
        case 1:
            return QStringLiteral("Color");
        case 2:
            return QStringLiteral("Display Separately");
        case 3:
            return QStringLiteral("Mentionable");
        default:
            return DisPerms::flagDisplayName(DisPerms::flagsArray[section - FirstFlagColumn]);
        }
    }
    if (section < 0 || section >= m_rows.size())
        return QVariant();
    if (role == Qt::DisplayRole && m_columnMode == Matrix)
        return m_rows[section].edited.name;
    if (role == Qt::DecorationRole && !rowIsManageable(section))
        return MoxGuiIcons::qiconOfShape(LockShape);
    return QVariant();
}

bool DisGuildRolesTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
    const QModelIndex& parent) const
{
    if (!data || action != Qt::MoveAction || parent.isValid() || !data->hasFormat(ModelListMime))
        return false;
    // Qt passes row -1 for a drop that falls on no gap between rows. A drop below the last row is
    // refused too, so the bottom role stays at the bottom.
    if (row < 0 || row >= m_rows.size())
        return false;
    // With 5 rows and a highest position of 4, a drop at row 1 gives 3 and is accepted, while row
    // 0 gives 4 and is refused unless the user is the owner.
    const int fromBottom = m_rows.size() - 1 - row;
    return m_owner || fromBottom < m_highestPos;
}

bool DisGuildRolesTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
    const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    QByteArray encoded = data->data(ModelListMime);
    QDataStream stream(&encoded, QIODevice::ReadOnly);
    // The data holds one entry per dragged cell. Column and values are read just to advance the
    // stream, and the set folds several cells of a row into one.
    QSet<int> draggedSet;
    while (!stream.atEnd()) {
        int r = 0;
        int c = 0;
        QMap<int, QVariant> itemData;
        stream >> r >> c >> itemData;
        if (stream.status() != QDataStream::Ok)
            return false;
        draggedSet.insert(r);
    }
    QVector<int> dragged(draggedSet.begin(), draggedSet.end());
    std::sort(dragged.begin(), dragged.end());
    // Row numbers come from the drag data, so they are checked before they index m_rows.
    if (dragged.isEmpty() || dragged.first() < 0 || dragged.last() >= m_rows.size())
        return false;

    QVector<FlakeId> order;
    // The target counts rows that are about to be lifted out, so it drops by one for each dragged
    // row above it. Moving B in A B C D E to row 3 leaves A C D E with at = 2, which gives A C B D
    // E.
    int at = row;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (draggedSet.contains(i)) {
            if (i < row)
                --at;
        } else {
            order.append(m_rows[i].stored.id);
        }
    }
    if (at < 0 || at > order.size())
        return false;
    QVector<FlakeId> moved;
    for (int i : qAsConst(dragged))
        moved.append(m_rows[i].stored.id);
    // Adding i keeps several dragged roles in the order they had, top to bottom.
    for (int i = 0; i < moved.size(); ++i)
        order.insert(at + i, moved[i]);

    // Numbered bottom-up against the stored positions, not the old row
    // numbers: roles sharing a position would otherwise keep it and land
    // anywhere among their equals. Only roles the user may move are sent:
    // the service refuses the whole list when it names one at or above the
    // user's own top role.
    QVector<QPair<FlakeId, int>> pairs;
    // In that example, with old positions 4 down to 0, E, D and A keep theirs, and B goes out with
    // 2 and C with 3. m_rows is still in the old order, so rights are judged by where each role
    // stood before the drop.
    for (int i = order.size() - 1; i >= 0; --i) {
        const int number = order.size() - 1 - i;
        const int r = rowOf(order[i]);
        if (m_rows[r].stored.position != number && rowIsManageable(r))
            pairs.append({order[i], number});
    }
    if (!pairs.isEmpty())
        emit rolesDraggedToNewPositions(pairs);
    return true;
}

Qt::DropActions DisGuildRolesTableModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

Qt::ItemFlags DisGuildRolesTableModel::flags(const QModelIndex& index) const
{
    // Only the empty root accepts drops, so a role lands between rows and never on one.
    if (!index.isValid() || index.row() >= m_rows.size())
        return Qt::ItemIsDropEnabled;
    const int row = index.row();
    const bool manageable = rowIsManageable(row);
    // The guild's base role can be edited but not dragged, which keeps it at the bottom.
    const bool draggable = manageable && !rowIsEveryone(row);
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    if (m_columnMode == Single) {
        // Locked roles stay selectable here so that they can still be looked at.
        f |= Qt::ItemIsSelectable;
        if (draggable)
            f |= Qt::ItemIsDragEnabled;
        return f;
    }
    if (m_columnMode != Matrix) {
        if (index.column() == 0 && draggable)
            f |= Qt::ItemIsDragEnabled;
        return f;
    }
    const int column = index.column();
    if (column == 0) {
        if (draggable)
            f |= Qt::ItemIsDragEnabled;
        if (manageable)
            f |= Qt::ItemIsSelectable | Qt::ItemIsEditable;
    } else if (column == 1) {
        if (manageable)
            f |= Qt::ItemIsSelectable | Qt::ItemIsEditable;
    } else if (column == 2 || column == 3) {
        if (manageable)
            f |= Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    } else if (column < MatrixColumns) {
        const quint32 flag = DisPerms::flagsArray[column - FirstFlagColumn];
        // Managing the row is not enough for a flag: the user must also hold that flag or
        // Administrator. The owner passes regardless.
        if (m_owner || (manageable && (m_permissions & (flag | DisPerms::Administrator))))
            f |= Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    }
    return f;
}

bool DisGuildRolesTableModel::rowIsManageable(int row) const
{
    if (m_owner)
        return true;
    if (!(m_permissions & ManageMask))
        return false;
    const int fromBottom = m_rows.size() - 1 - row;
    // Goes by the row's place, not the stored position. With 5 rows and a highest position of 3,
    // rows 2 to 4 are manageable. The bottom row passes with either managing permission, even
    // while the highest position is 0 or still -1.
    return fromBottom == 0 || fromBottom < m_highestPos;
}

bool DisGuildRolesTableModel::rowIsEveryone(int row) const
{
    // In Discord the @everyone role has the same id as its guild.
    return m_rows[row].stored.id == m_guildId;
}

int DisGuildRolesTableModel::rowOf(FlakeId role) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].stored.id == role)
            return i;
    }
    return -1;
}

void DisGuildRolesTableModel::rowEdited(int row, int firstColumn, int lastColumn)
{
    // Callers pass the last Matrix column in either mode; in Single mode this cuts it to column 0,
    // so no index outside the model is announced.
    lastColumn = std::min(lastColumn, columnCount() - 1);
    if (firstColumn <= lastColumn)
        emit dataChanged(index(row, firstColumn), index(row, lastColumn));
    emit headerDataChanged(Qt::Vertical, row, row);
}

void DisGuildRolesTableModel::reevaluateModified()
{
    QVector<Role> modified;
    for (const RoleEditPair& pair : qAsConst(m_rows)) {
        if (pair.edited != pair.stored)
            modified.append(pair.edited);
    }
    // Whole roles are compared, so a second change to an already modified role still signals,
    // while a reread that alters nothing stays silent. The list is stored before the signal so
    // that modifiedRoles() is current for its receivers.
    if (modified == m_modified)
        return;
    m_modified = modified;
    emit modifiedRolesChanged();
}

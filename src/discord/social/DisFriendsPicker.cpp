/*
 * Lets the user pick friends for a group channel and asks the client to add them. The dialog
 * passes the own user and the channel to its list model, which reads the friends from the store
 * and disables those who are already members; the delegate looks up names and avatars while
 * painting. Model and dialog each listen to the client's change sets, the model to keep its rows
 * right and the dialog to keep the count and the Add button right. Accepting the dialog sends one
 * request per selected friend.
 */
#include "discord/social/DisFriendsPicker.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisListen.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSet>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace DisFriendsPickerImpl;

namespace {

QString trPicker(const char* text)
{
    return QCoreApplication::translate("DisFriendsPicker", text);
}

constexpr int PruneDelayMs = 50;
constexpr qreal MemberOpacity = 0.5;
constexpr int FriendType = 1;

FlakeId userOf(const QModelIndex& index)
{
    return DisUserRowAvatars::userOf(index);
}

// In all three change types id0 is the channel, so one match is enough to know that its membership
// may differ.
bool namesChannel(const DisChanges& changes, FlakeId channel)
{
    using namespace DisChange;
    for (const Item& item : filteredItems(&changes, {ChannelChanged, PrivateRecipientAdded, PrivateRecipientRemoved})) {
        if (item.id0 == channel)
            return true;
    }
    return false;
}

} // namespace

// ---- the model

DisFriendsPickerListModel::DisFriendsPickerListModel(QObject* parent) : QAbstractListModel(parent)
{
    // Without a database both statements stay null; refresh then yields an empty list and isMember
    // answers false.
    if (!g_disClient || !g_disClient->db)
        return;
    // Both statements are prepared once and run many times, so each use has to end with a reset
    // before the next bind.
    m_friendsStmt = MoxStmt(g_disClient->db,
        "select other_user_id from user_relationship "
        "where own_user_id = ? and type = ?");
    m_memberStmt = MoxStmt(g_disClient->db,
        "select null from private_channel_participant "
        "where channel_id = ? and user_id = ?");
    connect(g_disClient, &DisClient::disChanges, this, &DisFriendsPickerListModel::disChanges);
}

DisFriendsPickerListModel::~DisFriendsPickerListModel() = default;

void DisFriendsPickerListModel::setParams(FlakeId ownUser, FlakeId channel)
{
    if (ownUser == m_own && channel == m_channel)
        return;
    m_own = ownUser;
    m_channel = channel;
    refresh();
}

bool DisFriendsPickerListModel::isMember(FlakeId user)
{
    // With no channel set nobody counts as a member, and the friends are all selectable.
    if (m_channel.isNull() || m_memberStmt.isNull())
        return false;
    m_memberStmt.bind(1, m_channel);
    m_memberStmt.bind(2, user);
    const bool member = m_memberStmt.step();
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    m_memberStmt.reset();
    return member;
}

// Turns the old rows into the new list step by step. After pass i, rows 0 to i equal the first i +
// 1 friends. With rows A, B, C and friends C, A: pass 0 finds C at 2 and moves it to 0, giving C,
// A, B; pass 1 finds A in place; B is left over at row 2 and is cut off at the end.
void DisFriendsPickerListModel::refresh()
{
    QVector<FlakeId> friends;
    if (!m_own.isNull() && !m_friendsStmt.isNull()) {
        m_friendsStmt.bind(1, m_own);
        m_friendsStmt.bind(2, FriendType);
        while (m_friendsStmt.step())
            friends.append(m_friendsStmt.colFlake(0));
        m_friendsStmt.reset();
    }
    for (int i = 0; i < friends.size(); ++i) {
        const FlakeId user = friends.at(i);
        const bool selectable = !isMember(user);
        // Rows before i are already settled, so the search starts at i, and j can never be smaller
        // than i.
        int j = i;
        while (j < m_rows.size() && m_rows.at(j).userId != user)
            ++j;
        if (j == m_rows.size()) {
            beginInsertRows(QModelIndex(), i, i);
            m_rows.insert(i, FriendRow{user, selectable});
            endInsertRows();
            continue;
        }
        if (j != i) {
            // The move is always upwards, so i can serve as the destination row as it is; Qt
            // counts a downward destination one further.
            beginMoveRows(QModelIndex(), j, j, QModelIndex(), i);
            m_rows.move(j, i);
            endMoveRows();
        }
        if (m_rows.at(i).selectable != selectable) {
            m_rows[i].selectable = selectable;
            // The user id is unchanged, but flags() now answers differently, and the delegate
            // fades the avatar by those flags.
            emit dataChanged(index(i), index(i));
        }
    }
    // Friends still listed now fill the front, so whatever lies past them is no longer a friend.
    if (m_rows.size() > friends.size()) {
        beginRemoveRows(QModelIndex(), friends.size(), m_rows.size() - 1);
        m_rows.resize(friends.size());
        endRemoveRows();
    }
}

void DisFriendsPickerListModel::disChanges(const DisChanges& changes)
{
    if (m_own.isNull())
        return;
    if (changes.overflowed()) {
        refresh();
        return;
    }
    if (!m_channel.isNull() && namesChannel(changes, m_channel)) {
        refresh();
        return;
    }
    using namespace DisChange;
    for (const Item& item : filteredItems(&changes, {RelationshipAdded, RelationshipRemoved})) {
        // Relationship items name the owning account in id0; those of other accounts leave this
        // list alone. One refresh covers the whole batch, hence the return.
        if (item.id0 == m_own) {
            refresh();
            return;
        }
    }
}

int DisFriendsPickerListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant DisFriendsPickerListModel::data(const QModelIndex& index, int role) const
{
    // Only the user id is served. There is no display text here, because the delegate fills in the
    // name when it paints.
    if (role != Qt::UserRole || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    return QVariant::fromValue(m_rows.at(index.row()).userId);
}

Qt::ItemFlags DisFriendsPickerListModel::flags(const QModelIndex& index) const
{
    // The root is no row: the model contract wants no flags there.
    if (!index.isValid())
        return Qt::NoItemFlags;
    const int row = index.row();
    // A friend already in the channel gets neither flag: the row cannot be picked, and paint reads
    // the missing enabled flag to fade the avatar.
    if (row >= 0 && row < m_rows.size() && m_rows.at(row).selectable)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    return Qt::ItemNeverHasChildren;
}

// ---- the delegate

DisFriendsPickerItemDelegate::DisFriendsPickerItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent), m_avatars(new DisUserRowAvatars(PruneDelayMs, this))
{
}

DisFriendsPickerItemDelegate::~DisFriendsPickerItemDelegate() = default;

void DisFriendsPickerItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
    const QModelIndex& index) const
{
    // The option is const and the text is replaced below, so the work is done on a copy.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QStyle* style = nullptr;
    const QRect decoration = DisUserRowAvatars::squareDecoration(&opt, &style);

    SharedImage image;
    const FlakeId user = userOf(index);
    if (!user.isNull()) {
        image = m_avatars->avatar(user, decoration.height());
        if (g_disClient)
            opt.text = DisCache::userName(user);
    }

    // Background, selection and name are drawn first, so that the avatar lands on top of them.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    if (image && !decoration.isEmpty()) {
        // Saving and restoring keeps the reduced opacity from carrying over to whatever the
        // painter draws next.
        painter->save();
        if (!(index.flags() & Qt::ItemIsEnabled))
            painter->setOpacity(MemberOpacity);
        painter->drawPixmap(decoration, image.pixmap());
        painter->restore();
    }
    m_avatars->painted();
}

// ---- the dialog

DisFriendsPicker::DisFriendsPicker(QWidget* parent) : QDialog(parent)
{
    // The dialog deletes itself once closed, so it has to be created with new and not kept on the
    // stack.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(trPicker("Add Friends"));
    if (g_disClient && g_disClient->db)
        m_countStmt = MoxStmt(g_disClient->db, "select count(*) from private_channel_participant where channel_id = ?");

    m_model = new DisFriendsPickerListModel(this);
    m_list = new QListView(this);
    m_instruction = new QLabel(this);
    m_countLabel = new QLabel(this);
    m_buttons = new QDialogButtonBox(this);
    m_add = m_buttons->addButton(trPicker("Add"), QDialogButtonBox::AcceptRole);
    m_buttons->addButton(QDialogButtonBox::Cancel);
    m_delegate = new DisFriendsPickerItemDelegate(this);
    m_delegate->setView(m_list);

    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::MultiSelection);
    m_list->setItemDelegate(m_delegate);
    m_list->setModel(m_model);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Connected after setModel, which installs a new selection model; a connection made earlier
    // would watch the old one.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &DisFriendsPicker::updateCountLabel);

    m_instruction->setTextFormat(Qt::PlainText);
    m_instruction->setText(trPicker("Select friends to add to private chat"));
    m_countLabel->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_instruction);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_countLabel);
    layout->addWidget(m_buttons);

    // The model connected itself in its constructor, and Qt calls slots in connection order, so
    // the rows are up to date before the count is taken.
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, &DisFriendsPicker::disChanges);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(this, &QDialog::accepted, this, &DisFriendsPicker::addPicked);
    // Gives the starting state: without a channel the label is empty and Add is disabled.
    updateCountLabel();
}

DisFriendsPicker::~DisFriendsPicker() = default;

void DisFriendsPicker::setAsPickerForGroupChannel(FlakeId ownUser, FlakeId channel)
{
    if (ownUser == m_own && channel == m_channel)
        return;
    // Both ids are stored before the model is told, because removing selected rows there can fire
    // selectionChanged and so updateCountLabel, which reads m_channel. The call at the end covers
    // a change that left the selection alone.
    m_own = ownUser;
    m_channel = channel;
    m_model->setParams(ownUser, channel);
    updateCountLabel();
}

void DisFriendsPicker::clear()
{
    // Null ids empty the list and disable Add.
    setAsPickerForGroupChannel(FlakeId(), FlakeId());
}

void DisFriendsPicker::updateCountLabel()
{
    if (m_channel.isNull()) {
        m_countLabel->clear();
        m_add->setEnabled(false);
        return;
    }
    const int picked = m_list->selectionModel()->selectedIndexes().size();
    int members = 0;
    if (!m_countStmt.isNull()) {
        m_countStmt.bind(1, m_channel);
        if (m_countStmt.step())
            members = m_countStmt.colInt(0);
        m_countStmt.reset();
    }
    // With 7 members and 2 picked this reads 2, 3 and 10. The middle number counts from the
    // members alone and does not shrink as friends are picked; qMax keeps it from going below 0.
    m_countLabel->setText(trPicker("Adding %1 friend(s) (%2 may be chosen; total limit %3)")
                              .arg(picked)
                              .arg(qMax(0, GroupLimit - members))
                              .arg(GroupLimit));
    // The list itself allows picking too many, and the limit is applied here: 7 members and 3
    // picked make 10 and pass, a fourth pick makes 11 and disables Add.
    m_add->setEnabled(picked >= 1 && members + picked <= GroupLimit);
}

void DisFriendsPicker::disChanges(const DisChanges& changes)
{
    if (m_own.isNull() || m_channel.isNull())
        return;
    // Only membership affects the count. A lost friend reaches the label through the model, whose
    // removed row changes the selection.
    if (changes.overflowed() || namesChannel(changes, m_channel))
        updateCountLabel();
}

void DisFriendsPicker::addPicked()
{
    if (m_own.isNull() || m_channel.isNull() || !g_disClient)
        return;
    QVector<FlakeId> added;
    for (const QModelIndex& index : m_list->selectionModel()->selectedIndexes()) {
        const FlakeId user = userOf(index);
        // Each user is sent once, even if two selected rows should name the same one.
        if (user.isNull() || added.contains(user))
            continue;
        added.append(user);
        g_disClient->addUserToPrivateChannel(m_own, m_channel, user);
    }
}

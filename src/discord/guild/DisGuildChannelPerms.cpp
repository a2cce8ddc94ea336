/*
 * Edits the allow and deny masks of one permission overwrite, chosen in a list of the channel's
 * targets, through a panel of three-state toggles. Selecting exactly one target loads its masks
 * from the cache as both the stored and the edited pair; toggles change the edited pair, and any
 * difference between the pairs is a pending modification. Applying sends the edited pair but
 * leaves the stored one alone. When a change concerning the channel arrives, the actions and list
 * are refreshed first, and then the cached masks are merged under the user's own edits.
 */
#include "discord/guild/DisGuildChannelPerms.h"

#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisGuildAdminTypes.h"
#include "discord/client/DisPermissions.h"
#include "discord/guild/DisAllowDenyControl.h"
#include "discord/guild/DisChannelPermsList.h"
#include "discord/guild/DisGuildChannelActions.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAction>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace DisGuildChannelPermsImpl {

namespace {

constexpr int HintHeight = 470;
constexpr int PanelMargin = 2;
constexpr int PanelSpacing = 2;
constexpr int GridMargin = 2;
constexpr int GridHSpacing = 4;
constexpr int GridVSpacing = 2;
constexpr int ButtonRowMargin = 8;
constexpr int ButtonRowSpacing = 6;

const char* const Context = "Discord_Guild_Channel_Permissions";

// The title is an untranslated source string, marked for extraction here and translated when the
// panel is built.
struct Group {
    const char* title;
    QVector<quint32> flags;
};

// Built once, on first use. The order here sets the order of the boxes and rows, and thereby the
// indexes in the toggle vector.
const QVector<Group>& groups()
{
    using namespace DisPerms;
    static const QVector<Group> all{
        {QT_TRANSLATE_NOOP("Discord_Guild_Permission_Misc", "General"),
            {ReadMessages, ManageChannels, ManageRoles, CreateInstantInvite, ManageWebhooks}},
        {QT_TRANSLATE_NOOP("Discord_Guild_Permission_Misc", "Text"),
            {AddReactions, SendMessages, SendTtsMessages, ManageMessages, EmbedLinks, AttachFiles, ReadMessageHistory,
                MentionEveryone, UseExternalEmojis}},
        {QT_TRANSLATE_NOOP("Discord_Guild_Permission_Misc", "Voice"),
            {Connect, Speak, MuteMembers, DeafenMembers, MoveMembers, UseVad}},
    };
    return all;
}

} // namespace

// Three flags get a wording that fits a single channel; the others use their general display name.
QString specializedFlagName(quint32 flag)
{
    switch (flag) {
    case DisPerms::ReadMessages:
        return QCoreApplication::translate("Discord_Guild_Channel_Permissions", "Access Channel");
    case DisPerms::ManageChannels:
        return QCoreApplication::translate("Discord_Guild_Channel_Permissions", "Edit Channel Properties");
    case DisPerms::ManageRoles:
        return QCoreApplication::translate("Discord_Guild_Channel_Permissions", "Edit Channel Permissions");
    default:
        return DisPerms::flagDisplayName(DisPerms::Flag(flag));
    }
}

struct Priv {
    FlakeId ownUserId;
    FlakeId channelId;
    FlakeId guildId;
    // The target whose masks are loaded. It is null unless exactly one is selected, and the four
    // masks below belong to this target on the current channel.
    FlakeId primaryTarget;
    QToolButton* addButton = nullptr;
    QToolButton* deleteButton = nullptr;
    // Indexed by PermCreationType, so the enum values 0 and 1 must stay within the array.
    QAction* createActions[2] = {nullptr, nullptr};
    QAction* deleteAction = nullptr;
    QWidget* panel = nullptr;
    QVector<ToggleItem> toggles;
    quint32 storedAllow = 0;
    quint32 storedDeny = 0;
    quint32 editedAllow = 0;
    quint32 editedDeny = 0;
    DisChannelPermsList* list = nullptr;

    // Derived from the masks on each call, so no separate dirty flag can drift from them. Code
    // that changes a mask compares the result before and after to decide whether to signal.
    bool pending() const { return editedAllow != storedAllow || editedDeny != storedDeny; }
};

} // namespace DisGuildChannelPermsImpl

using namespace DisGuildChannelPermsImpl;
using namespace DisGuildChannelActions;

DisGuildChannelPerms::DisGuildChannelPerms(QWidget* parent) : QWidget(parent), d(new Priv)
{
    for (PermCreationType type : {RolePermission, UserPermission}) {
        auto* action = new QAction(permCreationTypeIcon(type),
            QCoreApplication::translate(Context, "Create %1 Permission…").arg(permCreationTypeName(type)), this);
        connect(action, &QAction::triggered, this, [this, type] { create(type); });
        d->createActions[type] = action;
    }
    d->deleteAction = new QAction(MoxGuiIcons::qiconOfShape(226),
        QCoreApplication::translate(Context, "Delete Permissions"), this);

    d->addButton = new QToolButton(this);
    d->addButton->setText(QCoreApplication::translate(Context, "Add Permission"));
    d->addButton->setIcon(MoxGuiIcons::qiconOfShape(170));
    d->addButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    d->addButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(d->addButton);
    menu->addAction(d->createActions[RolePermission]);
    menu->addAction(d->createActions[UserPermission]);
    d->addButton->setMenu(menu);
    d->deleteButton = new QToolButton(this);
    d->deleteButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The button takes its text, icon and enabled state from the action, so refreshActions()
    // switches only the action.
    d->deleteButton->setDefaultAction(d->deleteAction);

    d->list = new DisChannelPermsList(this);
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    // The list's context menu shares the action objects with the buttons, so enabling and
    // triggering behave alike in both places.
    d->list->setContextMenuActions(
        {d->createActions[RolePermission], d->createActions[UserPermission], separator, d->deleteAction});

    d->panel = new QWidget;
    auto* panelLayout = new QVBoxLayout(d->panel);
    panelLayout->setContentsMargins(PanelMargin, PanelMargin, PanelMargin, PanelMargin);
    panelLayout->setSpacing(PanelSpacing);
    panelLayout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    for (const Group& group : groups()) {
        auto* box = new QGroupBox(QCoreApplication::translate("Discord_Guild_Permission_Misc", group.title), d->panel);
        box->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
        auto* grid = new QGridLayout(box);
        grid->setSizeConstraint(QLayout::SetMinAndMaxSize);
        grid->setContentsMargins(GridMargin, GridMargin, GridMargin, GridMargin);
        grid->setHorizontalSpacing(GridHSpacing);
        grid->setVerticalSpacing(GridVSpacing);
        for (int row = 0; row < group.flags.size(); ++row) {
            const quint32 flag = group.flags[row];
            auto* toggle = new DisAllowDenyControl(box);
            grid->addWidget(toggle, row, 0);
            grid->addWidget(new QLabel(specializedFlagName(flag), box), row, 1);
            // Taken before the append, so it is the position the new item gets. The lambda keeps
            // this number, so items must not be reordered or removed later.
            const int index = d->toggles.size();
            d->toggles.append(ToggleItem{toggle, flag});
            connect(toggle, &DisAllowDenyControl::stateEdited, this,
                [this, index](const DisAllowDenyControl::State& state) { toggleEdited(index, state); });
        }
        panelLayout->addWidget(box);
    }
    d->panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    scroll->setWidget(d->panel);
    // Caps the area at the height of its content plus the frame at top and bottom, so extra space
    // goes to the list. A hint of 300 with a frame width of 1 gives 302. The panel must already
    // hold its toggles here, or the hint would be too small.
    scroll->setMaximumHeight(d->panel->sizeHint().height() + 2 * scroll->frameWidth());

    auto* upper = new QWidget;
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->setSpacing(0);
    upperLayout->addWidget(d->list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(ButtonRowMargin, ButtonRowMargin, ButtonRowMargin, ButtonRowMargin);
    buttons->setSpacing(ButtonRowSpacing);
    buttons->addStretch();
    buttons->addWidget(d->addButton);
    buttons->addWidget(d->deleteButton);
    buttons->addStretch();
    upperLayout->addLayout(buttons);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(upper);
    splitter->addWidget(scroll);
    // The pane with the list and buttons can't be dragged shut; the toggles below it can.
    splitter->setCollapsible(0, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(splitter);

    connect(d->list, &DisChannelPermsList::selectionChanged, this, &DisGuildChannelPerms::selectionChanged);
    connect(d->deleteAction, &QAction::triggered, this, &DisGuildChannelPerms::deleteSelected);
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, &DisGuildChannelPerms::disChanges);
    // Comes last because it uses the list, the actions and the panel, and it gives them their
    // disabled state while no user or channel is set.
    refresh();
}

DisGuildChannelPerms::~DisGuildChannelPerms() = default;

FlakeId DisGuildChannelPerms::ownUserId() const
{
    return d->ownUserId;
}

void DisGuildChannelPerms::setOwnUserId(FlakeId user)
{
    if (user == d->ownUserId)
        return;
    d->ownUserId = user;
    refresh();
}

FlakeId DisGuildChannelPerms::channelId() const
{
    return d->channelId;
}

void DisGuildChannelPerms::setChannelId(FlakeId channel)
{
    if (channel == d->channelId)
        return;
    d->channelId = channel;
    // Clears the target before anything else, which drops pending edits. The same role can have an
    // overwrite in both channels, and without this step setPrimaryTarget() would see an unchanged
    // id and keep the old channel's masks.
    setPrimaryTarget(FlakeId());
    refresh();
}

bool DisGuildChannelPerms::hasModifications() const
{
    return d->pending();
}

bool DisGuildChannelPerms::canApply() const
{
    return d->pending();
}

// Sends both complete masks, not just the changed bits. The stored pair is left as it is, so the
// modification remains pending until merge() reads matching values from the cache.
void DisGuildChannelPerms::apply()
{
    if (!d->pending() || d->ownUserId.isNull() || d->channelId.isNull() || d->primaryTarget.isNull() || !g_disClient)
        return;
    sqlite3* db = DisCache::connection();
    if (!db)
        return;
    // The request needs the overwrite's type, which is not kept with the masks. The lookup also
    // serves as a check that the overwrite still exists, so a deleted one is not sent again.
    MoxStmt st(db,
        "select type from guild_channel_permission "
        "where channel_id = ? and target_id = ?");
    st.bind(1, d->channelId);
    st.bind(2, d->primaryTarget);
    if (!st.step())
        return; // the overwrite is gone
    DisGuildChannelPermissionOverwriteSetting setting;
    setting.targetId = d->primaryTarget;
    setting.allow = DisPerms::Flag(d->editedAllow);
    setting.deny = DisPerms::Flag(d->editedDeny);
    setting.type = st.colInt(0);
    // Pending until the server's echo settles it.
    g_disClient->modifyGuildChannelPermissionOverwrite(d->ownUserId, d->channelId, setting);
}

void DisGuildChannelPerms::revert()
{
    if (!d->pending())
        return;
    // Restores the values last read from the cache, without a new read. Something was pending on
    // entry and nothing is afterwards, so the signal is always due.
    d->editedAllow = d->storedAllow;
    d->editedDeny = d->storedDeny;
    showMasks();
    emit hasModificationsChanged();
}

QSize DisGuildChannelPerms::sizeHint() const
{
    return QSize(QWidget::sizeHint().width(), HintHeight);
}

DisChannelPermsList* DisGuildChannelPerms::targetList() const
{
    return d->list;
}

const QVector<ToggleItem>& DisGuildChannelPerms::toggles() const
{
    return d->toggles;
}

QWidget* DisGuildChannelPerms::togglesPanel() const
{
    return d->panel;
}

QToolButton* DisGuildChannelPerms::addButton() const
{
    return d->addButton;
}

QToolButton* DisGuildChannelPerms::deleteButton() const
{
    return d->deleteButton;
}

QAction* DisGuildChannelPerms::createRoleAction() const
{
    return d->createActions[RolePermission];
}

QAction* DisGuildChannelPerms::createUserAction() const
{
    return d->createActions[UserPermission];
}

QAction* DisGuildChannelPerms::deleteAction() const
{
    return d->deleteAction;
}

quint32 DisGuildChannelPerms::storedAllow() const
{
    return d->storedAllow;
}

quint32 DisGuildChannelPerms::storedDeny() const
{
    return d->storedDeny;
}

quint32 DisGuildChannelPerms::editedAllow() const
{
    return d->editedAllow;
}

quint32 DisGuildChannelPerms::editedDeny() const
{
    return d->editedDeny;
}

void DisGuildChannelPerms::refresh()
{
    // The guild must be known before refreshActions(), which treats a null guild as no right to
    // edit. disChanges() also uses it to match changes.
    d->guildId = !d->ownUserId.isNull() && !d->channelId.isNull() ? DisCache::guildIdOfChannel(d->channelId)
                                                                  : FlakeId();
    refreshActions();
    // If this alters the selection, the list's signal leads to selectionChanged(), which loads the
    // new target and updates the actions again.
    d->list->setChannelId(d->channelId);
}

// Derives what is enabled from the user's right on the channel and the number of selected targets.
// With two selected, deleting is possible but the toggles are disabled, since they can show just
// one overwrite.
void DisGuildChannelPerms::refreshActions()
{
    const bool mayEdit = !d->ownUserId.isNull() && !d->guildId.isNull() && !d->channelId.isNull()
        && DisCache::userCanEditPermissionsOnGuildChannel(d->ownUserId, d->channelId);
    const int selected = d->list->selectedTargets().size();
    d->addButton->setEnabled(mayEdit);
    d->createActions[RolePermission]->setEnabled(mayEdit);
    d->createActions[UserPermission]->setEnabled(mayEdit);
    d->deleteAction->setEnabled(mayEdit && selected > 0);
    d->panel->setEnabled(!d->channelId.isNull() && selected == 1 && mayEdit);
}

void DisGuildChannelPerms::selectionChanged()
{
    const QVector<FlakeId> targets = d->list->selectedTargets();
    // Several selected targets count as none, so going from one to two drops that target's pending
    // edits.
    setPrimaryTarget(targets.size() == 1 ? targets.first() : FlakeId());
    refreshActions();
}

void DisGuildChannelPerms::setPrimaryTarget(FlakeId target)
{
    // Reselecting the current target must not reload it, because that would throw away pending
    // edits.
    if (target == d->primaryTarget)
        return;
    // Has to be read before the masks are replaced. Afterwards both pairs are equal, so a signal
    // is due only if something was pending before.
    const bool wasPending = d->pending();
    d->primaryTarget = target;
    DisCache::PermissionOverwrite stored;
    if (!target.isNull() && !d->channelId.isNull())
        stored = DisCache::guildChannelPermissionsOverride(d->channelId, target);
    // A missing overwrite is shown as all neutral, with both masks 0.
    d->storedAllow = stored.exists ? stored.allow : 0;
    d->storedDeny = stored.exists ? stored.deny : 0;
    d->editedAllow = d->storedAllow;
    d->editedDeny = d->storedDeny;
    showMasks();
    if (wasPending)
        emit hasModificationsChanged();
}

// Moves one flag between the edited masks and leaves the other bits alone. Each case clears the
// flag wherever it does not set it, so an edited flag is never both allowed and denied. For flag
// 4, going from Allow to Deny turns allow 5, deny 0 into allow 1, deny 4.
void DisGuildChannelPerms::toggleEdited(int index, int state)
{
    const bool wasPending = d->pending();
    const quint32 f = d->toggles[index].flag;
    switch (state) {
    case DisAllowDenyControl::Deny:
        d->editedAllow &= ~f;
        d->editedDeny |= f;
        break;
    case DisAllowDenyControl::Neutral:
        d->editedAllow &= ~f;
        d->editedDeny &= ~f;
        break;
    case DisAllowDenyControl::Allow:
        d->editedAllow |= f;
        d->editedDeny &= ~f;
        break;
    default:
        return;
    }
    // Signals only when the pending state flips: the first edit does, a second one on another flag
    // doesn't, and undoing the last difference does.
    if (wasPending != d->pending())
        emit hasModificationsChanged();
}

// Brings the toggles in line with the edited masks; if a bit were in both, Allow would win. Bits
// without a toggle are not shown, but they stay in the masks and go along when apply() sends them.
void DisGuildChannelPerms::showMasks()
{
    for (const ToggleItem& item : qAsConst(d->toggles)) {
        DisAllowDenyControl::State state = DisAllowDenyControl::Neutral;
        if (d->editedAllow & item.flag)
            state = DisAllowDenyControl::Allow;
        else if (d->editedDeny & item.flag)
            state = DisAllowDenyControl::Deny;
        if (item.toggle->state() != state)
            item.toggle->setState(state);
    }
}

// Combines newly cached masks with the user's edits bit by bit. Say stored allow is 3 and the user
// cleared bit 2, so edited is 1 and touched is 2. If the cache now says 7, edited becomes (7 & ~2)
// | (1 & 2) = 5: the new bit 4 comes in and the cleared bit stays cleared.
void DisGuildChannelPerms::merge()
{
    if (d->channelId.isNull() || d->primaryTarget.isNull())
        return;
    // One set for both masks, computed before the stored pair is overwritten. A flag touched in
    // either mask keeps the user's value in both, so its allow and deny bits come from the same
    // side.
    const quint32 touched = (d->editedAllow ^ d->storedAllow) | (d->editedDeny ^ d->storedDeny);
    const bool wasPending = touched != 0;
    const DisCache::PermissionOverwrite read = DisCache::guildChannelPermissionsOverride(d->channelId,
        d->primaryTarget);
    // With the overwrite gone there is nothing to merge with, so the masks and any pending edits
    // stay as they are.
    if (!read.exists)
        return;
    d->storedAllow = read.allow;
    d->storedDeny = read.deny;
    d->editedAllow = (read.allow & ~touched) | (d->editedAllow & touched);
    d->editedDeny = (read.deny & ~touched) | (d->editedDeny & touched);
    showMasks();
    // After an apply, the cached values equal the edited ones, the difference vanishes and this
    // reports that nothing is pending any more.
    if (wasPending != d->pending())
        emit hasModificationsChanged();
}

// Takes an int that must be a PermCreationType value. The dialog is only shown here, so the call
// returns at once, and a new overwrite reaches the list through a later change.
void DisGuildChannelPerms::create(int type)
{
    if (d->ownUserId.isNull() || d->channelId.isNull())
        return;
    auto* dialog = new DisGuildChannelPermCreateDialog(this);
    dialog->setParameters(d->ownUserId, d->channelId, PermCreationType(type));
    dialog->show();
}

void DisGuildChannelPerms::deleteSelected()
{
    // The targets are read when the action fires and handed over as a list, so a selection change
    // while the question is open does not alter what was asked about.
    const QVector<FlakeId> targets = d->list->selectedTargets();
    if (d->ownUserId.isNull() || d->channelId.isNull() || targets.isEmpty())
        return;
    deleteChannelPermissionsWithConfirmation(d->ownUserId, d->channelId, targets, this);
}

void DisGuildChannelPerms::disChanges(const DisChanges& changes)
{
    if (d->channelId.isNull())
        return;
    // An overflowed set of changes may lack the item for this channel, so it counts as relevant
    // without being searched.
    const bool relevant = changes.overflowed()
        || DisChannelPermsListImpl::concernsChannel(changes, d->channelId, d->guildId);
    if (!relevant)
        return;
    // Refreshing first lets the list settle on its selection, so merge() works on the target that
    // is current afterwards.
    refresh();
    merge();
}

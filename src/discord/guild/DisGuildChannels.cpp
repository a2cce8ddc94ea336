/*
 * Builds the page where a guild's channels are browsed in a tree, edited in two side tabs, and
 * created or deleted. A selection change becomes a list of ids and, when exactly one channel is
 * selected, a primary channel that both tabs load. Apply sends the pending edits and starts a
 * single-shot timer that keeps Revert and Apply disabled for a while; the timer's end, the tabs'
 * signals and client changes then recompute the buttons. Enabled states derive from the model's
 * guild, the own user and the selection, so those are set before the refresh methods run.
 */
#include "discord/guild/DisGuildChannels.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildChannelActions.h"
#include "discord/guild/DisGuildChannelEditor.h"
#include "discord/guild/DisGuildChannelPerms.h"
#include "discord/guild/DisGuildChannelsTreeModel.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxToolButton.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtWidgets/QAction>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

using namespace DisGuildChannelActions;

namespace DisGuildChannelsImpl {

struct Priv {
    QTreeView* tree = nullptr;
    DisGuildChannelsTreeModel* model = nullptr;
    QTabWidget* sideTabs = nullptr;
    DisGuildChannelEditor* editor = nullptr;
    DisGuildChannelPerms* perms = nullptr;
    QToolButton* createButton = nullptr;
    QToolButton* deleteButton = nullptr;
    QToolButton* revertButton = nullptr;
    QToolButton* applyButton = nullptr;
    QTimer* applyDelay = nullptr;
    QVector<FlakeId> selected;
    FlakeId primary;
    FlakeId ownUserId;
    // Indexed by ChanCreationType, so its three values have to stay within 0 to 2.
    QAction* createActions[3] = {nullptr, nullptr, nullptr};
    QAction* deleteAction = nullptr;

    bool canManagePrimary() const
    {
        return !ownUserId.isNull() && !primary.isNull() && DisCache::userCanManageGuildChannel(ownUserId, primary);
    }
};

} // namespace DisGuildChannelsImpl

using namespace DisGuildChannelsImpl;

namespace {

QString chanText(const char* text)
{
    return QCoreApplication::translate("Discord_Guild_Channels_Edit", text);
}

QString misc(const char* text)
{
    return QCoreApplication::translate("Discord_Guild_Edit_Misc", text);
}

} // namespace

DisGuildChannels::DisGuildChannels(QWidget* parent) : QWidget(parent), d(new Priv)
{
    d->tree = new QTreeView(this);
    d->tree->setUniformRowHeights(true);
    d->tree->setHeaderHidden(true);
    d->tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    d->tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    d->tree->setDragEnabled(true);
    d->tree->setDropIndicatorShown(true);
    d->tree->setDragDropMode(QAbstractItemView::InternalMove);
    d->tree->setDragDropOverwriteMode(false);
    d->tree->setDefaultDropAction(Qt::MoveAction);
    d->model = new DisGuildChannelsTreeModel(this);
    d->tree->setModel(d->model);
    d->tree->setItemDelegate(new DisGuildChannelsItemDelegate(d->tree));

    // The type doubles as the array index, and the lambda captures it by value because the loop
    // variable is gone by the time the action fires.
    for (ChanCreationType type : {TextChannel, VoiceChannel, Category}) {
        auto* action = new QAction(creationTypeIcon(type), chanText("Create %1…").arg(creationTypeName(type)), this);
        connect(action, &QAction::triggered, this, [this, type] { create(type); });
        d->createActions[type] = action;
    }
    d->deleteAction = new QAction(MoxGuiIcons::qiconOfShape(226), chanText("Delete Channels"), this);

    d->createButton = MoxToolButton::withTextBesideIcon(this, chanText("Create Channel"), 170);
    auto* createMenu = new QMenu(d->createButton);
    for (QAction* action : d->createActions)
        createMenu->addAction(action);
    d->createButton->setMenu(createMenu);
    d->createButton->setPopupMode(QToolButton::InstantPopup);
    d->deleteButton = MoxToolButton::withTextBesideIcon(this, QString(), 0);
    // The default action gives the button its text, icon and enabled state, so refreshCreateDelete
    // switches only the action and the button follows.
    d->deleteButton->setDefaultAction(d->deleteAction);
    d->revertButton = MoxToolButton::withTextBesideIcon(this, misc("Revert Changes"), 248);
    d->applyButton = MoxToolButton::withTextBesideIcon(this, misc("Apply"), 151);

    d->tree->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (QAction* action : d->createActions)
        d->tree->addAction(action);
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    d->tree->addAction(separator);
    d->tree->addAction(d->deleteAction);

    d->sideTabs = new QTabWidget(this);
    d->editor = new DisGuildChannelEditor(d->sideTabs);
    d->perms = new DisGuildChannelPerms(d->sideTabs);
    d->sideTabs->addTab(d->editor, MoxGuiIcons::qiconOfShape(2), chanText("Properties"));
    d->sideTabs->addTab(d->perms, MoxGuiIcons::qiconOfShape(274), chanText("Permissions"));

    d->applyDelay = new QTimer(this);
    d->applyDelay->setObjectName(QStringLiteral("applyDelay"));
    d->applyDelay->setSingleShot(true);
    d->applyDelay->setInterval(ApplyDelayMs);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(d->tree, 1);
    top->addWidget(d->sideTabs, 0);
    layout->addLayout(top, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(d->createButton);
    buttons->addWidget(d->deleteButton);
    buttons->addStretch(1);
    buttons->addWidget(d->revertButton);
    buttons->addWidget(d->applyButton);
    layout->addLayout(buttons);

    // setModel gives the view a new selection model, so this connection has to come after it;
    // replacing the model later would leave it on the old one.
    connect(d->tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &DisGuildChannels::selectionChanged);
    // The model sends this once its reload has finished moving rows, so the indexes can be used
    // directly. New categories thus start out expanded.
    connect(d->model, &DisGuildChannelsTreeModel::expandableIndicesAdded, this,
        [this](const QVector<QModelIndex>& indexes) {
            for (const QModelIndex& i : indexes)
                d->tree->expand(i);
        });
    connect(d->editor, &DisGuildChannelEditor::modificationsChanged, this, &DisGuildChannels::editorChanged);
    connect(d->perms, &DisGuildChannelPerms::hasModificationsChanged, this, &DisGuildChannels::refreshRevertApply);
    connect(d->deleteAction, &QAction::triggered, this, &DisGuildChannels::deleteSelected);
    connect(d->revertButton, &QToolButton::clicked, this, &DisGuildChannels::revert);
    connect(d->applyButton, &QToolButton::clicked, this, &DisGuildChannels::apply);
    // A single-shot timer is already inactive when it fires, so this call gets past the isActive
    // check and works out the real button state.
    connect(d->applyDelay, &QTimer::timeout, this, &DisGuildChannels::refreshRevertApply);
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, &DisGuildChannels::disChanges);

    refreshEditorEnabled();
    refreshRevertApply();
    refreshCreateDelete();
}

DisGuildChannels::~DisGuildChannels() = default;

FlakeId DisGuildChannels::guildId() const
{
    return d->model->guildId();
}

void DisGuildChannels::setGuildId(FlakeId guild)
{
    d->applyDelay->stop();
    d->model->setGuildId(guild);
    refreshCreateDelete();
}

FlakeId DisGuildChannels::ownUserId() const
{
    return d->ownUserId;
}

void DisGuildChannels::setOwnUserId(FlakeId user)
{
    if (user == d->ownUserId)
        return;
    // The field is stored first because canManagePrimary reads it, and the model and permissions
    // tab get the user before the buttons are recomputed from their state.
    d->ownUserId = user;
    d->applyDelay->stop();
    d->model->setOwnUserId(user);
    d->perms->setOwnUserId(user);
    refreshEditorEnabled();
    refreshRevertApply();
    refreshCreateDelete();
}

// A channel whose guild the cache doesn't know leaves the page as it is. Within the same guild no
// reload happens, so a running apply delay goes on unless the primary channel changes.
void DisGuildChannels::goToChannelId(FlakeId channel)
{
    const FlakeId guild = DisCache::guildIdOfChannel(channel);
    if (guild.isNull())
        return;
    if (guild != d->model->guildId()) {
        d->applyDelay->stop();
        d->model->setGuildId(guild);
        refreshCreateDelete();
    }
    const QModelIndex index = d->model->indexOfChannel(channel);
    if (index.isValid())
        d->tree->setCurrentIndex(index);
}

void DisGuildChannels::selectionChanged()
{
    d->selected.clear();
    // Works from the complete selection, not the delta the signal carries. Taking column 0 of each
    // row in a range lists each channel once.
    for (const QItemSelectionRange& range : d->tree->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const QModelIndex i = d->model->index(row, 0, range.parent());
            if (i.isValid())
                d->selected.append(d->model->channelOfIndex(i));
        }
    }
    // With one channel selected, say 7, the primary is 7; with none, or with 7 and 8, it is null
    // and the editor is disabled, while deletion still works on the whole list.
    setPrimaryChannel(d->selected.size() == 1 ? d->selected.first() : FlakeId());
    refreshCreateDelete();
}

void DisGuildChannels::setPrimaryChannel(FlakeId channel)
{
    if (channel == d->primary)
        return;
    d->primary = channel;
    d->applyDelay->stop();
    d->editor->setChannelId(channel);
    d->perms->setChannelId(channel);
    refreshEditorEnabled();
}

void DisGuildChannels::refreshEditorEnabled()
{
    d->editor->setEnabled(d->canManagePrimary());
}

// Creating needs the guild-wide right; deleting is judged on the selected channels instead, so
// either may be enabled without the other.
void DisGuildChannels::refreshCreateDelete()
{
    const FlakeId guild = d->model->guildId();
    const bool valid = !guild.isNull() && !d->ownUserId.isNull();
    const bool mayCreate = valid && DisCache::userCanManageGuildChannels(d->ownUserId, guild);
    d->createButton->setEnabled(mayCreate);
    for (QAction* action : d->createActions)
        action->setEnabled(mayCreate);
    d->deleteAction->setEnabled(valid && !d->selected.isEmpty() && userCanDeleteChannels(d->ownUserId, d->selected));
}

void DisGuildChannels::refreshRevertApply()
{
    // What was just sent may still be pending in the tabs until the changes come back, so without
    // this block the same edits could be sent twice.
    if (d->applyDelay->isActive()) {
        d->revertButton->setEnabled(false);
        d->applyButton->setEnabled(false);
        return;
    }
    const bool pending = d->editor->hasModifications() || d->perms->hasModifications();
    if (d->canManagePrimary() && pending && d->editor->modificationsAreValid()) {
        d->revertButton->setEnabled(true);
        d->applyButton->setEnabled(true);
        return;
    }
    // Reached when nothing is pending, the right to manage is missing or the editor's input is
    // invalid. An invalid name beside a permission edit that can be applied thus leaves Apply
    // enabled for the permissions part, as apply() sends the two halves separately.
    d->applyButton->setEnabled(d->perms->canApply());
    d->revertButton->setEnabled(pending);
}

void DisGuildChannels::editorChanged()
{
    // An editor with nothing left to send has no need for the rest of the delay. stop() emits no
    // timeout, so the refresh below is called directly.
    if (d->applyDelay->isActive() && !d->editor->hasModifications())
        d->applyDelay->stop();
    refreshRevertApply();
}

void DisGuildChannels::apply()
{
    if (d->ownUserId.isNull() || d->primary.isNull())
        return;
    bool applied = false;
    // A name or topic its rules refuse stays in the editor, unsent.
    if (d->editor->hasModifications() && d->editor->modificationsAreValid() && g_disClient) {
        const DisChannelEdit::Params m = d->editor->modifications();
        using P = DisChannelEdit::Params;
        // An address is passed for a field whose flag is set and null for the others; the pointers
        // refer to the local copy, which lives until the call returns.
        g_disClient->modifyGuildChannel(d->ownUserId, d->primary, (m.flags & P::NameModified) ? &m.name : nullptr,
            (m.flags & P::TopicModified) ? &m.topic : nullptr, (m.flags & P::NsfwModified) ? &m.nsfw : nullptr, nullptr,
            nullptr);
        applied = true;
    }
    if (d->perms->canApply()) {
        d->perms->apply();
        applied = true;
    }
    if (!applied)
        return;
    // Has to start before the refresh, which sees the active timer and disables both buttons.
    d->applyDelay->start();
    refreshRevertApply();
}

// The buttons aren't updated here; that happens through the change signals of the two tabs,
// connected in the constructor.
void DisGuildChannels::revert()
{
    d->editor->revert();
    d->perms->revert();
}

void DisGuildChannels::deleteSelected()
{
    if (d->ownUserId.isNull() || d->selected.isEmpty())
        return;
    deleteChannelsWithConfirmation(d->ownUserId, d->selected, this);
}

void DisGuildChannels::create(int type)
{
    const FlakeId guild = d->model->guildId();
    if (guild.isNull())
        return;
    auto* dialog = new DisGuildChannelCreateDialog(this);
    dialog->setWindowModality(Qt::WindowModal);
    FlakeId parentCategory;
    // A new channel joins the category that holds the selected one: with a channel of category 5
    // selected, 5 is passed. A top-level channel, no single selection or a new category gives
    // null.
    if (type != Category && !d->primary.isNull())
        parentCategory = d->model->parentOfChannel(d->primary);
    dialog->setParameters(d->ownUserId, guild, parentCategory, ChanCreationType(type));
    dialog->show();
}

// Rights come and go with roles, membership and overwrites; every control
// that depends on them follows, not only the editor.
void DisGuildChannels::disChanges(const DisChanges& changes)
{
    const FlakeId guild = d->model->guildId();
    if (d->ownUserId.isNull() || guild.isNull())
        return;
    bool relevant = changes.overflowed();
    for (const DisChange::Item& item : DisChange::allItems(&changes)) {
        if (relevant)
            break;
        switch (item.type) {
        case DisChange::GuildChanged:
        case DisChange::RoleCreated:
        case DisChange::RoleUpdated:
        case DisChange::RoleDeleted:
            relevant = item.id0 == guild;
            break;
        case DisChange::ChannelChanged:
            // Only selected channels matter here, since rights on a single channel are asked for
            // the primary and the deletion list alone.
            relevant = d->selected.contains(item.id0);
            break;
        case DisChange::GuildMemberAdded:
        case DisChange::GuildMemberUpdated:
        case DisChange::GuildMemberRemoved:
            // id0 is the guild and id1 the member; other members' changes don't alter the own
            // user's rights.
            relevant = item.id0 == guild && item.id1 == d->ownUserId;
            break;
        default:
            break;
        }
    }
    if (!relevant)
        return;
    refreshEditorEnabled();
    refreshRevertApply();
    refreshCreateDelete();
}

QTreeView* DisGuildChannels::treeView() const
{
    return d->tree;
}

DisGuildChannelsTreeModel* DisGuildChannels::model() const
{
    return d->model;
}

QTabWidget* DisGuildChannels::sideTabs() const
{
    return d->sideTabs;
}

DisGuildChannelEditor* DisGuildChannels::editor() const
{
    return d->editor;
}

DisGuildChannelPerms* DisGuildChannels::permsEditor() const
{
    return d->perms;
}

QToolButton* DisGuildChannels::createButton() const
{
    return d->createButton;
}

QToolButton* DisGuildChannels::deleteButton() const
{
    return d->deleteButton;
}

QToolButton* DisGuildChannels::revertButton() const
{
    return d->revertButton;
}

QToolButton* DisGuildChannels::applyButton() const
{
    return d->applyButton;
}

// An index outside 0 to 2 gives null instead of reading past the array.
QAction* DisGuildChannels::createAction(int type) const
{
    return type >= 0 && type < 3 ? d->createActions[type] : nullptr;
}

QAction* DisGuildChannels::deleteAction() const
{
    return d->deleteAction;
}

QTimer* DisGuildChannels::applyDelayTimer() const
{
    return d->applyDelay;
}

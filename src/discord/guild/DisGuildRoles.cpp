/*
 * Runs a role editing page in which a table model holds a guild's roles along with edits not yet
 * sent. Selecting a role loads it into the side form, whose edits return to the model, and Apply
 * sends the changed fields of each modified role to the client. Creating, deleting and dragging
 * roles send their requests without waiting for Apply. Client change notices make the model read
 * the database again, after which rights, form and buttons are brought up to date. The form exists
 * only in Single mode, so code that uses it must allow for null.
 */
#include "discord/guild/DisGuildRoles.h"

#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisGuildAdminTypes.h"
#include "discord/guild/DisGuildRoleForm.h"
#include "discord/guild/DisGuildRolesTableModel.h"
#include "discord/guild/DisRoles.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxToolButton.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

namespace DisGuildRolesImpl {

// The longest time the buttons stay disabled after Apply if no relevant change arrives first.
constexpr int SubmitMs = 500;
constexpr int RowPadding = 2;
constexpr int NameColumnWidth = 120;
constexpr int ColorColumnWidth = 90;
// Either bit is enough, since mayEditRoles tests for a non-zero overlap.
constexpr quint32 ManageMask = DisPerms::Administrator | DisPerms::ManageRoles;

// The page's state and logic. The widgets, model and timer are raw pointers because Qt parents own
// them; the page owns this struct.
struct Priv {
    DisGuildRoles* page = nullptr;
    FlakeId ownUserId;
    QComboBox* modeBox = nullptr;
    DisGuildRolesTableModel* model = nullptr;
    QTableView* view = nullptr;
    // Null in Matrix mode, where placeForm has removed it.
    DisGuildRoleForm* form = nullptr;
    DisGuildRoles::DisplayMode mode = DisGuildRoles::Single;
    QHBoxLayout* mainLayout = nullptr;
    MoxToolButton* revertButton = nullptr;
    MoxToolButton* applyButton = nullptr;
    MoxToolButton* createButton = nullptr;
    MoxToolButton* deleteButton = nullptr;
    // While this runs, refreshButtons keeps the four action buttons disabled. A timeout or a
    // relevant change ends the pause.
    QTimer* submitTimer = nullptr;

    // A request needs a client, an account and a guild. The client pointer is global and may be
    // null, so it is checked at the time of use.
    bool canAct() const { return g_disClient && !ownUserId.isNull() && !model->guildId().isNull(); }
    bool mayEditRoles() const { return model->isOwner() || (model->userPermissions() & ManageMask); }

    // Reduces selected cells to distinct rows. In Matrix mode a selected row contributes one index
    // per column, so two rows of five columns give ten indexes but two results. The set leaves the
    // order of the rows unspecified.
    QVector<int> selectedRows() const
    {
        QSet<int> rows;
        for (const QModelIndex& i : view->selectionModel()->selectedIndexes())
            rows.insert(i.row());
        return QVector<int>(rows.begin(), rows.end());
    }

    // Null when nothing or more than one row is selected, so a caller can treat both cases as
    // having no target.
    FlakeId singleSelectedRole() const
    {
        const QVector<int> rows = selectedRows();
        return rows.size() == 1 ? model->roleIdAtIndex(model->index(rows.first(), 0)) : FlakeId();
    }

    void refreshButtons()
    {
        const bool paused = submitTimer->isActive();
        const bool modified = !model->modifiedRoles().isEmpty();
        revertButton->setEnabled(!paused && modified);
        applyButton->setEnabled(!paused && modified);
        createButton->setEnabled(!paused && mayEditRoles());
        // Deleting needs more than the general right: exactly one role selected, and one the user
        // can manage. The role whose id equals the guild id is Discord's @everyone role, which
        // cannot be deleted.
        const FlakeId role = singleSelectedRole();
        deleteButton->setEnabled(
            !paused && mayEditRoles() && !role.isNull() && role != model->guildId() && model->roleIsManageable(role));
    }

    // An owner may do everything whatever their roles say, so Administrator is added for them. An
    // owner with no permission bits thus still gets each flag box enabled in the form.
    DisPerms::Flag formPermissions() const
    {
        return DisPerms::Flag(model->userPermissions() | (model->isOwner() ? quint32(DisPerms::Administrator) : 0u));
    }

    void updateForm()
    {
        if (!form)
            return;
        form->setUserPermissions(formPermissions());
        const FlakeId shown = form->baseRole().id;
        // Disabling the form as a whole blocks a role the user cannot manage. Qt remembers the
        // children's own enabled states, so the flag boxes set just above return unchanged once
        // the form is enabled again.
        form->setEnabled(!shown.isNull() && model->roleIsManageable(shown));
    }

    void loadRights()
    {
        // The model is told only when something differs. updateForm still runs each time, because
        // the role shown may have changed while the rights stayed the same.
        const DisRoles::OwnRights rights = DisRoles::readOwnRights(ownUserId, model->guildId());
        if (rights.permissions != model->userPermissions() || rights.highestRoleFlatIndex != model->userHighestRolePos()
            || rights.owner != model->isOwner())
            model->setUserPermissionsAndHighestRolePos(rights.permissions, rights.highestRoleFlatIndex, rights.owner);
        updateForm();
    }

    // Shows the selected role, or empties the form if the selection is not a single cell or the
    // model does not know the role. updateForm follows in both cases, since whether the form is
    // enabled depends on the role it now holds.
    void refreshFormFromSelection()
    {
        if (!form)
            return;
        const QModelIndexList selected = view->selectionModel()->selectedIndexes();
        DisRoles::Role stored;
        DisRoles::Role edited;
        if (selected.size() != 1
            || !model->getModelRoleData(model->roleIdAtIndex(selected.first()), &stored, &edited)) {
            form->clear();
            updateForm();
            return;
        }
        form->loadRoleData(stored, edited);
        updateForm();
    }

    void setUpHeaders()
    {
        QHeaderView* vertical = view->verticalHeader();
        QHeaderView* horizontal = view->horizontalHeader();
        vertical->setSectionResizeMode(QHeaderView::Fixed);
        // Row height follows the page's font, with RowPadding pixels added.
        vertical->setDefaultSectionSize(page->fontMetrics().height() + RowPadding);
        if (mode == DisGuildRoles::Single) {
            view->setShowGrid(false);
            horizontal->hide();
            horizontal->setSectionResizeMode(QHeaderView::Stretch);
        } else {
            view->setShowGrid(true);
            horizontal->show();
            horizontal->setSectionResizeMode(QHeaderView::Interactive);
            // All columns are fitted to their contents first, then the first two get fixed
            // starting widths. The other way round, the fitting would overwrite those widths.
            horizontal->resizeSections(QHeaderView::ResizeToContents);
            horizontal->resizeSection(0, NameColumnWidth);
            horizontal->resizeSection(1, ColorColumnWidth);
        }
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }

    // Makes the form's existence match the mode. A new form is filled from the current selection
    // at once, as no selection signal will come for a row that is already selected.
    void placeForm()
    {
        if (mode == DisGuildRoles::Single) {
            if (form)
                return;
            form = new DisGuildRoleForm(page, page);
            refreshFormFromSelection();
            mainLayout->addWidget(form, 0, Qt::AlignTop);
        } else if (form) {
            mainLayout->removeWidget(form);
            form->hide();
            // Deletion waits for the event loop, so the form is hidden now, and the pointer is
            // reset so that later calls treat it as gone.
            form->deleteLater();
            form = nullptr;
        }
    }

    void switchMode(DisGuildRoles::DisplayMode m)
    {
        if (m == mode)
            return;
        // Set before the combo box, whose currentIndexChanged signal calls back into this method.
        // The nested call finds the mode already equal and returns.
        mode = m;
        modeBox->setCurrentIndex(m == DisGuildRoles::Single ? 0 : 1);
        model->setColumnMode(
            m == DisGuildRoles::Single ? DisGuildRolesTableModel::Single : DisGuildRolesTableModel::Matrix);
        // Headers are set up after the model has its new columns, because the Matrix branch
        // resizes sections by index.
        setUpHeaders();
        placeForm();
    }

    // Sends one request per modified role. An unchanged field is passed as a null pointer: if only
    // hoist was edited, the other four pointers are null.
    void apply()
    {
        if (!canAct())
            return;
        const FlakeId guild = model->guildId();
        for (const DisRoles::Role& edited : model->modifiedRoles()) {
            DisRoles::Role stored;
            if (!model->getModelRoleData(edited.id, &stored, nullptr))
                continue;
            // Only what the user changed: anything else would put back values
            // another moderator changed meanwhile.
            const DisRoles::RoleDiff diff = DisRoles::makeRoleDiff(stored, edited);
            const int permissions = int(edited.permissions);
            // rgb() includes alpha in the top byte, and the mask removes it: 0xFF3366CC becomes
            // 0x3366CC. An invalid colour, meaning none, is sent as 0.
            const unsigned int color = edited.color.isValid() ? (edited.color.rgb() & 0xFFFFFFu) : 0;
            g_disClient->modifyGuildRole(ownUserId, guild, edited.id,
                diff & DisRoles::DiffName ? &edited.name : nullptr,
                diff & DisRoles::DiffPermissions ? &permissions : nullptr,
                diff & DisRoles::DiffColor ? &color : nullptr, diff & DisRoles::DiffHoist ? &edited.hoist : nullptr,
                diff & DisRoles::DiffMentionable ? &edited.mentionable : nullptr);
        }
        // The edits are not cleared here. Starting the timer before refreshButtons is what
        // disables the buttons, so a second click cannot repeat the requests straight away.
        if (!submitTimer->isActive())
            submitTimer->start();
        refreshButtons();
    }

    // Drops the pending edits and then reloads the form, so its widgets go back to the stored
    // values.
    void revert()
    {
        model->clearModifications();
        refreshFormFromSelection();
    }

    void create()
    {
        if (!canAct())
            return;
        // The dialog runs its own event loop, during which the account or guild may change. These
        // copies keep the request aimed at the guild for which the dialog was opened, and the
        // client is checked again afterwards.
        const FlakeId user = ownUserId;
        const FlakeId guild = model->guildId();
        bool ok = false;
        const QString text = QInputDialog::getText(page,
            QCoreApplication::translate("Discord_Guild_Role_Edit", "Create Role"),
            QCoreApplication::translate("Discord_Guild_Role_Edit", "New role name:"), QLineEdit::Normal,
            QCoreApplication::translate("Discord_Guild_Role_Edit", "New role"), &ok);
        if (!ok || !g_disClient)
            return;
        // Surrounding spaces are removed, so "  Mods " becomes "Mods". A name of spaces only is
        // sent as a null pointer instead of an empty string.
        const QString name = text.trimmed();
        g_disClient->createGuildRole(user, guild, name.isEmpty() ? nullptr : &name, nullptr, nullptr, nullptr, nullptr);
    }

    void deleteRole()
    {
        const FlakeId role = singleSelectedRole();
        if (!canAct() || role.isNull())
            return;
        g_disClient->deleteGuildRole(ownUserId, model->guildId(), role);
    }

    void submitPositions(const QVector<QPair<FlakeId, int>>& pairs)
    {
        if (!canAct() || pairs.isEmpty())
            return;
        QVector<DisGuildRolePosition> positions;
        for (const auto& pair : pairs)
            positions.append(DisGuildRolePosition{pair.first, pair.second});
        g_disClient->modifyGuildRolePositions(ownUserId, model->guildId(), positions);
    }

    // Reloads only for changes that matter here: those touching the own user's properties, or
    // roles created, updated or deleted in this guild. An overflowed change set counts as
    // relevant, because its items cannot be relied on to be complete.
    void disChanges(const DisChanges& changes)
    {
        const FlakeId guild = model->guildId();
        if (guild.isNull())
            return;
        bool relevant = changes.overflowed() || DisChange::anyRelevantPropertyChangesForUserId(&changes, ownUserId);
        if (!relevant) {
            for (const DisChange::Item& item : DisChange::filteredItems(&changes,
                     {DisChange::RoleCreated, DisChange::RoleUpdated, DisChange::RoleDeleted})) {
                if (item.id0 == guild) {
                    relevant = true;
                    break;
                }
            }
        }
        if (!relevant)
            return;
        const FlakeId shown = form ? form->baseRole().id : FlakeId();
        if (shown.isNull()) {
            model->readFromDatabase();
        } else {
            // The shown role is copied before and after the read, and the form is reloaded only if
            // a copy differs. Otherwise an unrelated change would reset the text field and its
            // cursor while the user is typing.
            DisRoles::Role storedBefore, editedBefore, storedAfter, editedAfter;
            const bool hadRole = model->getModelRoleData(shown, &storedBefore, &editedBefore);
            model->readFromDatabase();
            const bool hasRole = model->getModelRoleData(shown, &storedAfter, &editedAfter);
            if (!hadRole || !hasRole)
                form->clear();
            else if (storedBefore != storedAfter || editedBefore != editedAfter)
                form->loadRoleData(storedAfter, editedAfter);
        }
        // Rights are read after the roles. The call also runs updateForm, which disables a form
        // that was just cleared.
        loadRights();
        // A relevant change ends the pause after Apply early, so the buttons can return before
        // SubmitMs has passed. The timer must stop before refreshButtons looks at it.
        if (submitTimer->isActive())
            submitTimer->stop();
        refreshButtons();
    }
};

} // namespace DisGuildRolesImpl

using namespace DisGuildRolesImpl;

DisGuildRoles::DisGuildRoles(QWidget* parent) : QWidget(parent), d(new Priv)
{
    d->page = this;
    d->modeBox = new QComboBox(this);
    d->modeBox->addItem(QCoreApplication::translate("Discord_Guild_Role_Edit", "Single"));
    d->modeBox->addItem(QCoreApplication::translate("Discord_Guild_Role_Edit", "Matrix"));
    d->model = new DisGuildRolesTableModel(this);
    d->model->setColumnMode(DisGuildRolesTableModel::Single);

    d->view = new QTableView(this);
    d->view->setModel(d->model);
    d->view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    d->view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    for (QHeaderView* header : {d->view->horizontalHeader(), d->view->verticalHeader()}) {
        header->setHighlightSections(false);
        header->setSectionsClickable(false);
        header->setSectionsMovable(false);
    }
    d->view->setDragEnabled(true);
    d->view->setDropIndicatorShown(true);
    d->view->setDragDropMode(QAbstractItemView::InternalMove);
    // Dropped rows go between other rows instead of replacing the cells under the pointer.
    d->view->setDragDropOverwriteMode(false);
    d->view->setDefaultDropAction(Qt::MoveAction);
    d->view->setSelectionBehavior(QAbstractItemView::SelectRows);

    d->mainLayout = new QHBoxLayout;
    d->mainLayout->setContentsMargins(0, 0, 0, 0);
    d->mainLayout->addWidget(d->view, 1);

    d->createButton = MoxToolButton::withTextBesideIcon(this,
        QCoreApplication::translate("Discord_Guild_Role_Edit", "Create Role"), 170);
    d->deleteButton = MoxToolButton::withTextBesideIcon(this,
        QCoreApplication::translate("Discord_Guild_Role_Edit", "Delete Role"), 226);
    d->revertButton = MoxToolButton::withTextBesideIcon(this,
        QCoreApplication::translate("Discord_Guild_Edit_Misc", "Revert Changes"), 248);
    d->applyButton = MoxToolButton::withTextBesideIcon(this,
        QCoreApplication::translate("Discord_Guild_Edit_Misc", "Apply"), 151);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(d->createButton);
    buttons->addWidget(d->deleteButton);
    buttons->addStretch(1);
    buttons->addWidget(d->revertButton);
    buttons->addWidget(d->applyButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(d->modeBox);
    layout->addLayout(d->mainLayout, 1);
    layout->addLayout(buttons);

    d->submitTimer = new QTimer(this);
    d->submitTimer->setObjectName(QStringLiteral("submitTimer"));
    d->submitTimer->setSingleShot(true);
    d->submitTimer->setInterval(SubmitMs);
    connect(d->submitTimer, &QTimer::timeout, this, [this] { d->refreshButtons(); });

    // The mode already starts as Single, so switchMode would return without doing anything. The
    // first setup therefore calls these steps directly.
    d->setUpHeaders();
    d->placeForm();
    d->loadRights();
    d->refreshButtons();

    // The page is the context object, so Qt drops the connection when the page is destroyed. The
    // client has to exist by this point for the page to follow changes.
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, [this](const DisChanges& c) { d->disChanges(c); });
    connect(d->createButton, &QToolButton::clicked, this, [this] { d->create(); });
    connect(d->deleteButton, &QToolButton::clicked, this, [this] { d->deleteRole(); });
    connect(d->revertButton, &QToolButton::clicked, this, [this] { d->revert(); });
    connect(d->applyButton, &QToolButton::clicked, this, [this] { d->apply(); });
    connect(d->model, &DisGuildRolesTableModel::modifiedRolesChanged, this, [this] { d->refreshButtons(); });
    // A drag is sent as soon as the model reports it and does not wait for Apply.
    connect(d->model, &DisGuildRolesTableModel::rolesDraggedToNewPositions, this,
        [this](const QVector<QPair<FlakeId, int>>& pairs) { d->submitPositions(pairs); });
    // setModel gives the view a new selection model, so this connection has to come after it. The
    // form is refreshed before the buttons.
    connect(d->view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        d->refreshFormFromSelection();
        d->refreshButtons();
    });
    // Index 0 is Single and 1 is Matrix, matching the order in which the items were added.
    connect(d->modeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        [this](int index) { d->switchMode(index == 0 ? Single : Matrix); });
}

DisGuildRoles::~DisGuildRoles() = default;

FlakeId DisGuildRoles::ownUserId() const
{
    return d->ownUserId;
}

// The roles listed do not depend on the account, so only the rights are read again, and then the
// buttons that rely on them.
void DisGuildRoles::setOwnUserId(FlakeId user)
{
    if (user == d->ownUserId)
        return;
    d->ownUserId = user;
    d->loadRights();
    d->refreshButtons();
}

FlakeId DisGuildRoles::guildId() const
{
    return d->model->guildId();
}

void DisGuildRoles::setGuildId(FlakeId guild)
{
    // The order matters: the model switches guild first, the form then drops or reloads its role,
    // and the rights are read for the new guild before the buttons use them.
    d->model->setGuildId(guild);
    d->refreshFormFromSelection();
    d->loadRights();
    d->refreshButtons();
}

DisGuildRoles::DisplayMode DisGuildRoles::displayMode() const
{
    return d->mode;
}

void DisGuildRoles::setDisplayMode(DisplayMode mode)
{
    d->switchMode(mode);
}

DisGuildRolesTableModel* DisGuildRoles::model() const
{
    return d->model;
}

QTableView* DisGuildRoles::tableView() const
{
    return d->view;
}

// Null in Matrix mode. Switching back to Single creates a new form, so the pointer should not be
// kept across a mode change.
DisGuildRoleForm* DisGuildRoles::form() const
{
    return d->form;
}

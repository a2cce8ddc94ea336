/*
 * Provides the names, icons and confirmation boxes for channel and permission actions, and the two
 * dialogs that create them. Deletions go through one question box that runs a stored callback
 * later, so the functions return before the user has answered. Each dialog keeps its ids and
 * chosen type in a private struct whose update() brings the widgets in line with them, both at
 * construction and after setParameters() or a new type. Acceptance then reads the widgets and
 * sends one request through the client. The list positions in both type boxes double as enum
 * values.
 */
#include "discord/guild/DisGuildChannelActions.h"

#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildChanNameValidators.h"
#include "discord/guild/DisGuildMembersList.h"
#include "discord/guild/DisGuildRolesList.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace DisGuildChannelActions {

namespace {

// The default of -1 means no count. With a count of 0 or more, Qt puts the number in place of %n
// and can choose a plural form.
QString permMisc(const char* text, int n = -1)
{
    return QCoreApplication::translate("Discord_Guild_Permission_Misc", text, nullptr, n);
}

QString editMisc(const char* text)
{
    return QCoreApplication::translate("Discord_Guild_Edit_Misc", text);
}

// A question box that runs `onDelete` only when its "Delete" button ends it;
// Cancel, Escape and closing it do nothing.
void askToDelete(QWidget* parent, const QString& title, const QString& question, std::function<void()> onDelete)
{
    auto* box = new QMessageBox(parent);
    // The box is shown without blocking and nobody keeps a pointer to it, so it has to delete
    // itself.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(title);
    // Channel names come from other people.
    box->setTextFormat(Qt::PlainText);
    box->setText(question);
    QPushButton* del = box->addButton(editMisc("Delete"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    // Enter therefore confirms the deletion.
    box->setDefaultButton(del);
    // finished fires for every way of ending the box, so the clicked button is compared. The
    // callback is captured by value because this function has returned by then.
    QObject::connect(box, &QMessageBox::finished, box, [box, del, onDelete] {
        if (box->clickedButton() == del)
            onDelete();
    });
    box->show();
}

} // namespace

QString creationTypeName(ChanCreationType type)
{
    // There is no default case, so a compiler can warn when a new enumerator is left out. Values
    // outside the enum fall through to the empty result.
    switch (type) {
    case TextChannel:
        return permMisc("Text Channel");
    case VoiceChannel:
        return permMisc("Voice Channel");
    case Category:
        return permMisc("Category");
    }
    return QString();
}

QIcon creationTypeIcon(ChanCreationType type)
{
    switch (type) {
    case TextChannel:
        return MoxGuiIcons::qiconOfShape(70);
    case VoiceChannel:
        return MoxGuiIcons::qiconOfShape(162);
    case Category:
        return MoxGuiIcons::qiconOfShape(73);
    }
    return QIcon();
}

QString permCreationTypeName(PermCreationType type)
{
    switch (type) {
    case RolePermission:
        return permMisc("Role");
    case UserPermission:
        return permMisc("User");
    }
    return QString();
}

QIcon permCreationTypeIcon(PermCreationType type)
{
    switch (type) {
    case RolePermission:
        return MoxGuiIcons::qiconOfShape(53);
    case UserPermission:
        return MoxGuiIcons::qiconOfShape(1);
    }
    return QIcon();
}

// One channel the user may not manage makes the answer no for the whole selection. An empty
// selection is also no, so an action tied to this stays off with nothing selected.
bool userCanDeleteChannels(FlakeId user, const QVector<FlakeId>& channels)
{
    if (user.isNull() || channels.isEmpty())
        return false;
    for (const FlakeId& channel : channels) {
        if (!DisCache::userCanManageGuildChannel(user, channel))
            return false;
    }
    return true;
}

void deleteChannelsWithConfirmation(FlakeId user, const QVector<FlakeId>& channels, QWidget* parent)
{
    if (user.isNull() || channels.isEmpty())
        return;
    // One channel is asked about by name, several by number: three give "Delete 3 selected
    // channel(s)?" when no translation is loaded.
    const QString question = channels.size() == 1
        ? permMisc("Delete %1?").arg(DisCache::guildChannelDisplayName(channels.first()))
        : permMisc("Delete %n selected channel(s)?", channels.size());
    // Ids are copied into the callback, as the caller's vector may be gone when the user answers.
    // The client is tested at that moment for the same reason.
    askToDelete(parent, permMisc("Confirm Channel Deletion"), question, [user, channels] {
        if (g_disClient)
            g_disClient->deleteChannels(user, channels);
    });
}

void deleteChannelPermissionsWithConfirmation(FlakeId user, FlakeId channel, const QVector<FlakeId>& targets,
    QWidget* parent)
{
    if (user.isNull() || channel.isNull() || targets.isEmpty())
        return;
    // One DELETE per target: rewriting the whole list from the store would
    // also drop overwrites the store does not hold yet.
    askToDelete(parent, permMisc("Confirm Permission Deletion"),
        permMisc("Delete %n selected channel permission(s)?", targets.size()), [user, channel, targets] {
            if (!g_disClient)
                return;
            if (targets.size() == 1)
                g_disClient->deleteGuildChannelPermissionOverwrite(user, channel, targets.first());
            else
                g_disClient->deleteGuildChannelPermissionOverwrites(user, channel, targets);
        });
}

// Shared by the create dialog's handlers. The widgets and the validator set are children of the
// dialog.
struct CreatePriv {
    FlakeId ownUserId;
    FlakeId guildId;
    FlakeId parentId;
    ChanCreationType type = TextChannel;
    DisGuildChanNameValidatorSet* validators = nullptr;
    QComboBox* typeCombo = nullptr;
    QDialogButtonBox* buttons = nullptr;
    QPushButton* confirm = nullptr;
    QLineEdit* nameEdit = nullptr;

    // Depends on the ids as well as the name, so it must run after either changes. With no user or
    // guild set, a valid name still leaves the button off.
    void updateConfirm()
    {
        confirm->setEnabled(!ownUserId.isNull() && !guildId.isNull() && nameEdit->hasAcceptableInput());
    }

    void update()
    {
        // Set before updateConfirm(), since hasAcceptableInput() asks the current validator. "a b"
        // passes as it stands for a voice channel, while other rules apply to a text channel.
        // Categories take the voice validator, which both share.
        nameEdit->setValidator(
            type == TextChannel ? validators->textChannelValidator() : validators->voiceChannelValidator());
        updateConfirm();
    }
};

struct PermCreatePriv {
    // The dialog itself, used as parent of the lists and as context of their connections.
    QWidget* q = nullptr;
    PermCreationType type = RolePermission;
    FlakeId ownUserId;
    FlakeId channelId;
    QLabel* channelLabel = nullptr;
    QComboBox* typeCombo = nullptr;
    QVBoxLayout* listArea = nullptr;
    // At most one of the two lists exists at a time. QPointer turns null when its list is deleted,
    // which is how target() and update() tell which one is there.
    QPointer<DisGuildRolesList> roles;
    QPointer<DisGuildMembersList> members;
    QPushButton* confirm = nullptr;

    FlakeId target() const
    {
        if (roles)
            return roles->selectedRole();
        if (members)
            return members->selectedUserId();
        return FlakeId();
    }

    // Allows creation only for a selected target with no stored overwrite on this channel. It runs
    // again whenever the selection changes.
    void check()
    {
        const FlakeId t = target();
        bool free = false;
        sqlite3* db = DisCache::connection();
        if (db && !t.isNull() && !channelId.isNull()) {
            // Only the existence of a row matters, so no column is read. A row found means the
            // target is taken and the button stays off.
            MoxStmt st(db,
                "select null from guild_channel_permission "
                "where channel_id = ? and target_id = ?");
            st.bind(1, channelId);
            st.bind(2, t);
            free = !st.step();
        }
        confirm->setEnabled(free);
    }

    // Swaps the list if the type changed, otherwise reuses it, then passes on the ids. It ends
    // with check(), as the button depends on the list now in place.
    void update()
    {
        const FlakeId guild = channelId.isNull() ? FlakeId() : DisCache::guildIdOfChannel(channelId);
        if (type == UserPermission) {
            // Deleting a null pointer does nothing, so this needs no test when the role list was
            // never made. Deletion also takes the old list out of the layout.
            delete roles.data();
            if (!members) {
                members = new DisGuildMembersList(q);
                listArea->addWidget(members, 1);
                QObject::connect(members, &DisGuildMembersList::selectionChanged, q, [this] { check(); });
            }
            members->setOwnUserId(ownUserId);
            members->setGuildId(guild);
        } else {
            delete members.data();
            if (!roles) {
                roles = new DisGuildRolesList(q);
                listArea->addWidget(roles, 1);
                QObject::connect(roles, &DisGuildRolesList::selectionChanged, q, [this] { check(); });
            }
            roles->setGuildId(guild);
        }
        confirm->setText(permMisc("Create %1 Permission").arg(permCreationTypeName(type)));
        const QString name = channelId.isNull() ? QString() : DisCache::guildChannelDisplayName(channelId);
        channelLabel->setText(name.isEmpty() ? QStringLiteral("?") : name);
        // Can fire the box's change handler, but type already equals the index, so the handler
        // does nothing and update() is not entered again.
        typeCombo->setCurrentIndex(int(type));
        check();
    }
};

} // namespace DisGuildChannelActions

using namespace DisGuildChannelActions;

DisGuildChannelCreateDialog::DisGuildChannelCreateDialog(QWidget* parent) : QDialog(parent), d(new CreatePriv)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The dialog deletes itself on closing, so it must be created with new and not kept by a plain
    // pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(editMisc("Create Channel"));
    d->validators = new DisGuildChanNameValidatorSet(this);
    d->typeCombo = new QComboBox(this);
    // The order must match the enum's values, because the change handler casts the position
    // straight to ChanCreationType.
    for (ChanCreationType t : {TextChannel, VoiceChannel, Category})
        d->typeCombo->addItem(creationTypeIcon(t), creationTypeName(t));
    d->nameEdit = new QLineEdit(this);
    d->buttons = new QDialogButtonBox(this);
    d->confirm = d->buttons->addButton(editMisc("Confirm"), QDialogButtonBox::AcceptRole);
    d->buttons->addButton(QDialogButtonBox::Cancel);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(permMisc("Type"), d->typeCombo);
    form->addRow(permMisc("Name"), d->nameEdit);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addWidget(d->buttons);
    d->nameEdit->setFocus();

    connect(d->typeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        // A cleared combo box reports -1, which must not become a type. The last test skips
        // changes made by setParameters(), which updates by itself.
        if (index >= 0 && index < 3 && index != d->type) {
            d->type = ChanCreationType(index);
            d->update();
        }
    });
    connect(d->nameEdit, &QLineEdit::textChanged, this, [this] { d->updateConfirm(); });
    connect(d->buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(d->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(this, &QDialog::accepted, this, [this] {
        // Asked again although the button is off without ids, because the client may have gone
        // while the dialog was open.
        if (d->ownUserId.isNull() || d->guildId.isNull() || int(d->type) >= 3 || !g_disClient)
            return;
        // A local copy, as the call takes the parent by address. No parent is passed as a null
        // pointer, not as the address of a null id.
        const FlakeId parentId = d->parentId;
        // The channel kind is the creation type plus one, so position 0 is sent as 1 and position
        // 2 as 3. Reordering either enum would create the wrong kind.
        g_disClient->createGuildChannel(d->ownUserId, d->guildId, DisChannelType(int(d->type) + 1), d->nameEdit->text(),
            parentId.isNull() ? nullptr : &parentId, nullptr, nullptr, nullptr, nullptr);
    });
    d->update();
}

DisGuildChannelCreateDialog::~DisGuildChannelCreateDialog() = default;

void DisGuildChannelCreateDialog::setParameters(FlakeId ownUser, FlakeId guild, FlakeId parentCategory,
    ChanCreationType type)
{
    d->ownUserId = ownUser;
    d->guildId = guild;
    d->parentId = parentCategory;
    // Stored before the combo box moves, so its handler sees no difference and update() runs just
    // once, below.
    d->type = type;
    d->typeCombo->setCurrentIndex(int(type));
    d->update();
}

DisGuildChannelPermCreateDialog::DisGuildChannelPermCreateDialog(QWidget* parent)
    : QDialog(parent), d(new PermCreatePriv)
{
    d->q = this;
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(permMisc("Create Channel Permission"));
    d->channelLabel = new QLabel(this);
    // Channel names are chosen by other people, so markup in them is shown as typed.
    d->channelLabel->setTextFormat(Qt::PlainText);
    d->typeCombo = new QComboBox(this);
    for (PermCreationType t : {RolePermission, UserPermission})
        d->typeCombo->addItem(permCreationTypeIcon(t), permCreationTypeName(t));
    d->listArea = new QVBoxLayout;
    d->listArea->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QDialogButtonBox(this);
    // Starts without a text; update() writes one that names the current type.
    d->confirm = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(d->channelLabel);
    layout->addWidget(d->typeCombo);
    layout->addLayout(d->listArea, 1);
    layout->addWidget(buttons);

    connect(d->typeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        if (index >= 0 && index < 2 && index != d->type) {
            d->type = PermCreationType(index);
            d->update();
        }
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(this, &QDialog::accepted, this, [this] {
        // The list can still be read here: deletion on close is put off until control returns to
        // the event loop.
        const FlakeId target = d->target();
        if (d->ownUserId.isNull() || d->channelId.isNull() || target.isNull() || !g_disClient)
            return;
        DisGuildChannelPermissionOverwriteSetting setting;
        setting.targetId = target;
        // The overwrite kind is sent as 0 for a role and 1 for a user. Other fields of the setting
        // keep their initial values, so the new entry starts from those.
        setting.type = d->type == RolePermission ? 0 : 1;
        g_disClient->modifyGuildChannelPermissionOverwrite(d->ownUserId, d->channelId, setting);
    });
    // Builds the role list for the default type, with null ids, so the button is off until
    // setParameters() has run and a target is selected.
    d->update();
}

DisGuildChannelPermCreateDialog::~DisGuildChannelPermCreateDialog() = default;

void DisGuildChannelPermCreateDialog::setParameters(FlakeId ownUser, FlakeId channel, PermCreationType type)
{
    // Unchanged parameters need no work, since the constructor has already run update() for the
    // initial values. Skipping them also saves setting the lists and their guild again.
    if (ownUser == d->ownUserId && channel == d->channelId && type == d->type)
        return;
    d->ownUserId = ownUser;
    d->channelId = channel;
    d->type = type;
    d->update();
}

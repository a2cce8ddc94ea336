#include "discord/guild/DisGuildMembers.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisUtils.h"
#include "discord/guild/DisGuildMemberNickDialog.h"
#include "discord/guild/DisGuildMemberRoleList.h"
#include "discord/guild/DisGuildMembersList.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxToolButton.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

namespace DisGuildMembersImpl {

struct PagePriv {
    FlakeId guildId;
    FlakeId ownUserId;
    FlakeId pendingUserId;
    DisGuildMembersList* list = nullptr;
    DisGuildMemberRoleListView* roles = nullptr;
    MoxToolButton* kick = nullptr;
    MoxToolButton* nick = nullptr;

    bool hasParams() const { return !ownUserId.isNull() && !guildId.isNull(); }

    void updateButtons()
    {
        const FlakeId member = list->selectedUserId();
        const bool any = hasParams() && !member.isNull();
        kick->setEnabled(any && DisUtils::getUserCanRemoveOtherMemberInGuild(guildId, ownUserId, member));
        nick->setEnabled(any && DisUtils::getUserCanChangeNickOfGuildMember(guildId, ownUserId, member));
    }

    void tryGoToPending()
    {
        if (pendingUserId.isNull())
            return;
        DisGuildMembersUniList* view = list->listView();
        const int row = list->userIds().indexOf(pendingUserId);
        if (row < 0 || !view->_listingKnown)
            return;
        view->setCurrentKey(pendingUserId);
        pendingUserId = FlakeId();
        // The view lays out its listing first.
        QPointer<DisGuildMembersUniList> guard(view);
        QTimer::singleShot(0, view, [guard, row] {
            if (guard)
                guard->ensureRowVisible(row, 0.5);
        });
    }
};

} // namespace DisGuildMembersImpl

using namespace DisGuildMembersImpl;

DisGuildMembers::DisGuildMembers(QWidget* parent) : QWidget(parent), d(new PagePriv)
{
    // The list connects to the change sets before the page, so it has its
    // new ids when the page looks for the pending member.
    d->list = new DisGuildMembersList(this);
    d->roles = new DisGuildMemberRoleListView(this);
    auto* tabs = new QTabWidget(this);
    tabs->addTab(d->roles, MoxGuiIcons::qiconOfShape(53),
        QCoreApplication::translate("Discord_Guild_Members_Edit", "Assigned Roles"));
    d->kick = new MoxToolButton(this);
    d->kick->setIcon(MoxGuiIcons::qiconOfShape(90));
    d->kick->setText(QCoreApplication::translate("Discord_Common_Menus", "Kick"));
    d->nick = new MoxToolButton(this);
    d->nick->setIcon(MoxGuiIcons::qiconOfShape(74));
    d->nick->setText(QCoreApplication::translate("Discord_Common_Menus", "Change Nickname…"));
    for (MoxToolButton* b : {d->kick, d->nick})
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* listColumn = new QVBoxLayout;
    listColumn->addWidget(d->list, 1);
    row->addLayout(listColumn);
    row->addWidget(tabs);
    layout->addLayout(row, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(d->kick);
    buttons->addStretch(1);
    buttons->addWidget(d->nick);
    layout->addLayout(buttons);

    if (g_disClient) {
        connect(g_disClient, &DisClient::disChanges, this, [this](const DisChanges& changes) {
            if (d->guildId.isNull())
                return;
            bool relevant = changes.overflowed();
            for (const DisChange::Item& item : DisChange::filteredItems(&changes,
                     {DisChange::GuildMemberAdded, DisChange::GuildMemberUpdated, DisChange::GuildMemberRemoved,
                         DisChange::RoleCreated, DisChange::RoleUpdated, DisChange::RoleDeleted})) {
                if (relevant)
                    break;
                relevant = item.id0 == d->guildId;
            }
            if (!relevant)
                return;
            d->updateButtons();
            d->tryGoToPending();
        });
    }
    connect(d->list, &DisGuildMembersList::selectionChanged, this, [this] {
        d->updateButtons();
        const FlakeId member = d->list->selectedUserId();
        if (member != d->roles->targetUserId())
            d->roles->setTargetUserId(member);
    });
    connect(d->kick, &QToolButton::clicked, this, [this] {
        const FlakeId member = d->list->selectedUserId();
        if (d->hasParams() && !member.isNull() && g_disClient)
            g_disClient->removeMemberFromGuild(d->ownUserId, d->guildId, member);
    });
    connect(d->nick, &QToolButton::clicked, this, [this] {
        const FlakeId member = d->list->selectedUserId();
        if (!d->hasParams() || member.isNull())
            return;
        const FlakeId own = d->ownUserId;
        const FlakeId guild = d->guildId;
        auto* dialog = new DisGuildMemberNickDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setName(DisCache::userName(member));
        dialog->setNick(DisCache::userNickInGuild(member, guild));
        connect(dialog, &QDialog::accepted, dialog, [dialog, own, guild, member] {
            if (g_disClient)
                g_disClient->modifyGuildNickOfUser(own, guild, member, dialog->nick());
        });
        dialog->show();
    });
    d->updateButtons();
    d->list->listView()->listingChanged();
}

DisGuildMembers::~DisGuildMembers() = default;

FlakeId DisGuildMembers::guildId() const
{
    return d->guildId;
}

void DisGuildMembers::setGuildId(FlakeId guild)
{
    if (guild == d->guildId)
        return;
    d->guildId = guild;
    d->pendingUserId = FlakeId();
    d->list->setGuildId(guild);
    d->updateButtons();
    if (d->roles->guildId() != guild)
        d->roles->setGuildAndTargetUserId(guild, d->roles->targetUserId());
}

FlakeId DisGuildMembers::ownUserId() const
{
    return d->ownUserId;
}

void DisGuildMembers::setOwnUserId(FlakeId own)
{
    if (own == d->ownUserId)
        return;
    d->ownUserId = own;
    d->list->setOwnUserId(own);
    d->roles->setOwnUserId(own);
    d->updateButtons();
}

void DisGuildMembers::goToUser(FlakeId user)
{
    if (user.isNull())
        return;
    d->pendingUserId = user;
    d->tryGoToPending();
}

FlakeId DisGuildMembers::pendingUserId() const
{
    return d->pendingUserId;
}

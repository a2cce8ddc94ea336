// Context menus of the Discord section. Every action captures the view, the
// user active when the menu was built and the row's ids.

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisContextMenus.h"
#include "discord/ui/DisDiscordMenu.h"
#include "discord/ui/DisInviteViews.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisUserProfile.h"
#include "discord/ui/DisWindowHooks.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace MoxSbar {

namespace {

// Builds the context menus of the Discord rows and of the whole section, and holds the steps their
// entries run. The server and section functions create a menu, fill it and pop it up themselves,
// while the add functions append entries to a menu the caller supplies; addDisAnyChannelMenuItems
// picks among those by channel type. popup() does not wait for a choice, so the actions run later
// from lambdas that hold copied ids and, where they need the view, a QPointer to it. The menu is
// the context of these connections, so they end with it. The global manager and client are tested
// for null where they are used, usually at click time.
QString tr(const char* s)
{
    return QCoreApplication::translate("Discord_Sidebar", s);
}

// The menu is shown with popup(), which returns at once, so it cannot live on the caller's stack.
// It deletes itself on closing instead, and the view as parent frees it if the view goes first.
QMenu* newMenu(MoxSbarView* view)
{
    auto* menu = new QMenu(view);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    return menu;
}

// Without a manager this reports no call, so call entries stay enabled then and their click
// handlers must test the manager themselves.
bool callsActive()
{
    return g_disManager && g_disManager->anyCallsActive();
}

// Entries the Discord views contribute.
void addChannelDetailsEntries(QMenu* menu, FlakeId user, FlakeId channel)
{
    DisContextMenus::addGuildChannelDetailsAction(menu, user, channel);
}

void addAdvancedChannelEntries(QMenu* menu, FlakeId channel)
{
    DisContextMenus::addAdvancedChannelSubmenu(menu, channel);
}

void addAdvancedGuildEntries(QMenu* menu, FlakeId guild)
{
    DisContextMenus::addAdvancedGuildSubmenu(menu, guild);
}

void addProfileEntries(QMenu* menu, FlakeId user)
{
    DisUserProfileView::addProfileAndAvatarMenuActions(menu, user);
}

void addContactEntries(QMenu* menu, FlakeId own, FlakeId other)
{
    DisContextMenus::addUserContactActionsMenuItems(menu, own, other);
}

void addBannerEntry(QMenu* menu, FlakeId user)
{
    DisContextMenus::addUserBannerMenuAction(menu, user);
}

// The window is shown without waiting and frees itself when closed, so the caller keeps no pointer
// to it. The ids are set before show() so that it does not appear without them.
void openInviteWindow(QWidget* parent, FlakeId user, FlakeId channel)
{
    auto* w = new DisGuildInviteCreationPopWindow(parent);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setOwnUserAndChannelId(user, channel);
    w->show();
}

void openGuildSettings(FlakeId guild)
{
    DisGuildAdminWindows::openGuildSettingsWindow(guild);
}

void openServerList(QWidget* context)
{
    DisSocialWindows::openUserGuildListEditorWindow(context);
}

void setChannelMuted(FlakeId user, FlakeId channel, bool muted)
{
    if (g_disManager)
        g_disManager->setChannelMuted(user, channel, muted);
}

void markGuildAsRead(FlakeId guild)
{
    if (g_disManager)
        g_disManager->markGuildAsRead(guild);
}

// The entry is greyed out if a call is running at the moment the menu is built; the state is not
// updated while the menu stays open. A null own user leaves the entry visible, but clicking it
// does nothing.
QAction* addVoiceCallAction(QMenu* menu, FlakeId ownUser, FlakeId channel)
{
    QAction* a = menu->addAction(MoxGuiIcons::qiconOfShape(197), tr("Voice Call"));
    a->setEnabled(!callsActive());
    QObject::connect(a, &QAction::triggered, menu, [ownUser, channel] {
        if (!ownUser.isNull() && g_disManager)
            g_disManager->connectToVoiceChannel(ownUser, channel);
    });
    return a;
}

// Applies one state to the server groups and to the accounts' conversation groups. Items without a
// record are skipped. Word 2 of each record is handed on as the group's content item.
void setGroupsCollapsed(MoxSbarView* view, bool collapsed)
{
    ViewPriv* d = view->priv();
    // One edit brackets the whole run, so the view gets the changes as a single batch; each
    // beginEdit() needs its endEdit().
    view->beginEdit();
    for (uint32_t g : qAsConst(d->guildItems))
        if (const Info* i = d->info(g))
            setFatGroupCollapsed(view, g, i->w[2], collapsed);
    for (uint32_t g : qAsConst(d->privsGroupItems))
        if (const Info* i = d->info(g))
            setFatGroupCollapsed(view, g, i->w[2], collapsed);
    view->endEdit();
}

// Collapses or expands the categories inside one server, leaving the server's own group as it is.
// An unknown server, a record of another kind or a missing category folder ends the call before
// any edit is opened.
void setGuildCategoriesCollapsed(MoxSbarView* view, FlakeId guild, bool collapsed)
{
    ViewPriv* d = view->priv();
    // A server without a row yields NoItem here, and the kind is checked before dir(3) because the
    // record's words are only a directory for server rows.
    const Info* gi = d->info(d->guildItems.value(guild, NoItem));
    if (!gi || gi->kind != DiscordGuild)
        return;
    const uint32_t folder = gi->dir(3).categoryFolder;
    if (!view->itemExists(folder))
        return;
    view->beginEdit();
    // The tree calls return a negative number when there is no further item, so the index stays
    // signed for the test and is cast only for use.
    for (int c = view->firstChild(folder); c >= 0; c = view->nextSibling(uint32_t(c)))
        setCategoryCollapsed(view, uint32_t(c), collapsed);
    view->endEdit();
}

// Asks first and leaves only on confirmation. The box is not modal and show() returns at once, so
// the answer arrives through the finished signal and the ids are captured by value for it.
void askToLeaveGuild(MoxSbarView* view, FlakeId user, FlakeId guild)
{
    if (user.isNull() || guild.isNull())
        return;
    auto* box = new QMessageBox(view);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setWindowTitle(tr("Leave Server"));
    // The server's name is shown as it is, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(tr("Are you sure you want to leave %1?").arg(DisCache::guildName(guild)));
    box->setIconPixmap(MoxGuiIcons::qiconOfShape(42).pixmap(32, 32));
    QPushButton* leave = box->addButton(tr("Leave"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    // The box is its own connection context, and the clicked button is compared by pointer instead
    // of reading the signal's result code.
    QObject::connect(box, &QMessageBox::finished, box, [box, leave, user, guild] {
        // Only the "Leave" button leaves; Cancel and closing do nothing.
        if (box->clickedButton() == leave && g_disClient)
            g_disClient->removeOwnUserFromGuild(user, guild);
    });
    box->show();
}

} // namespace

QString getNewPlaylistName(QWidget* parent, const QString& title, bool* ok);
QMenu* createAddToPlaylistsMenu(MoxSbarView* view, QWidget* parent, const MoxNavLoc& loc);

// Reuses the view's middle-click signal, so whatever handles a middle click on a row also handles
// this entry. The guard covers a view destroyed before the click.
QAction* addOpenDisChannelInNewTabAction(MoxSbarView* view, QMenu* menu, FlakeId channel)
{
    QAction* a = menu->addAction(MoxGuiIcons::qiconOfShape(75),
        QCoreApplication::translate("Mox_Common_Menus", "Open in New Tab"));
    QPointer<MoxSbarView> guard(view);
    QObject::connect(a, &QAction::triggered, menu, [guard, channel] {
        if (guard)
            emit guard->pickedByMiddleClicking(MoxNavLoc::discordChannel(channel));
    });
    return a;
}

// The active user is read once here, so a later account switch does not change whom the open menu
// acts for.
void addDisGuildTextChannelMenuItems(MoxSbarView* view, QMenu* menu, FlakeId channel)
{
    const FlakeId user = view->priv()->activeDisUserId;
    addOpenDisChannelInNewTabAction(view, menu, channel);
    menu->addMenu(createAddToPlaylistsMenu(view, menu, MoxNavLoc::discordChannel(channel)));
    addChannelDetailsEntries(menu, user, channel);
    QAction* mute = menu->addAction(tr("Mute"));
    mute->setCheckable(true);
    mute->setChecked(discordChannelMuted(channel));
    // Qt flips a checkable action before it emits triggered, so the argument is the wanted new
    // state: clicking the checked entry of a muted channel passes false and unmutes it.
    QObject::connect(mute, &QAction::triggered, menu, [user, channel](bool on) {
        if (!user.isNull())
            setChannelMuted(user, channel, on);
    });
    addAdvancedChannelEntries(menu, channel);
    menu->addSeparator();
    // An ampersand would mark a shortcut letter in a menu text, so names are doubled first: "R&D"
    // becomes "R&&D" and shows as "R&D".
    QAction* invite = menu->addAction(MoxGuiIcons::qiconOfShape(170),
        tr("Invite to %1…").arg(menuSafe(DisCache::guildChannelDisplayName(channel))));
    // The null tests come first so that the permission lookup runs only with a real user and
    // channel.
    invite->setEnabled(
        !channel.isNull() && !user.isNull() && DisCache::userCanCreateInviteForGuildChannel(user, channel));
    QPointer<MoxSbarView> guard(view);
    // The new window is parented to the view's top-level window, which is looked up at click time.
    QObject::connect(invite, &QAction::triggered, menu, [guard, user, channel] {
        if (guard)
            openInviteWindow(guard->window(), user, channel);
    });
}

void addDisGuildVoiceChannelMenuItems(MoxSbarView* view, QMenu* menu, FlakeId channel)
{
    const FlakeId user = view->priv()->activeDisUserId;
    QAction* join = menu->addAction(MoxGuiIcons::qiconOfShape(197),
        tr("Join Voice: %1").arg(menuSafe(DisCache::guildChannelDisplayName(channel))));
    join->setEnabled(!callsActive());
    QObject::connect(join, &QAction::triggered, menu, [user, channel] {
        if (!user.isNull() && g_disManager)
            g_disManager->connectToVoiceChannel(user, channel);
    });
    addChannelDetailsEntries(menu, user, channel);
    addAdvancedChannelEntries(menu, channel);
}

// Three layouts: a conversation with a known partner gets the full set, a group gets calling and
// leaving, and the rest, including a one-to-one channel whose partner is null, gets only the call
// entry.
void addDisPrivChannelMenuItems(MoxSbarView* view, QMenu* menu, FlakeId channel, FlakeId ownUser, FlakeId partner)
{
    const DisChannelType type = DisCache::channelType(channel);
    if (type == DisChannelType::PrivateOneToOne && !partner.isNull()) {
        addProfileEntries(menu, partner);
        menu->addSeparator();
        addVoiceCallAction(menu, ownUser, channel);
        menu->addSeparator();
        addContactEntries(menu, ownUser, partner);
        menu->addSeparator();
        addOpenDisChannelInNewTabAction(view, menu, channel);
        menu->addMenu(createAddToPlaylistsMenu(view, menu, MoxNavLoc::discordChannel(channel)));
        menu->addSeparator();
        QAction* close = menu->addAction(MoxGuiIcons::qiconOfShape(226), tr("Close Direct Message"));
        // Closing a direct message and leaving a group both go through deleteChannel; only the
        // channel's type tells them apart.
        QObject::connect(close, &QAction::triggered, menu, [ownUser, channel] {
            if (!ownUser.isNull() && g_disClient)
                g_disClient->deleteChannel(ownUser, channel);
        });
        menu->addSeparator();
        addBannerEntry(menu, partner);
    } else if (type == DisChannelType::PrivateGroup) {
        addVoiceCallAction(menu, ownUser, channel);
        menu->addSeparator();
        QAction* leave = menu->addAction(MoxGuiIcons::qiconOfShape(186), tr("Leave Group Chat"));
        QObject::connect(leave, &QAction::triggered, menu, [ownUser, channel] {
            if (!ownUser.isNull() && g_disClient)
                g_disClient->deleteChannel(ownUser, channel);
        });
    } else {
        addVoiceCallAction(menu, ownUser, channel);
    }
}

// Types without a case add nothing, so the caller's menu can come back unchanged.
void addDisAnyChannelMenuItems(MoxSbarView* view, QMenu* menu, FlakeId channel)
{
    const FlakeId user = view->priv()->activeDisUserId;
    switch (DisCache::channelType(channel)) {
    case DisChannelType::GuildText:
        addDisGuildTextChannelMenuItems(view, menu, channel);
        break;
    case DisChannelType::GuildVoice:
        addDisGuildVoiceChannelMenuItems(view, menu, channel);
        break;
    case DisChannelType::PrivateOneToOne: {
        FlakeId partner;
        // The partner is the first participant who is not the active user. If there is none it
        // stays null, and the menu shrinks to the call entry.
        for (FlakeId p : DisCache::privateChannelParticipants(channel)) {
            if (p != user) {
                partner = p;
                break;
            }
        }
        addDisPrivChannelMenuItems(view, menu, channel, user, partner);
        break;
    }
    case DisChannelType::PrivateGroup:
        addDisPrivChannelMenuItems(view, menu, channel, user, FlakeId());
        break;
    default:
        break;
    }
}

// The row's visual is read only while the menu is built: server id and name are copied out and no
// lambda keeps the pointer, so the visual may be deleted while the menu is open.
void disGuildContextMenu(MoxSbarView* view, const QPoint& point, Vis_DiscordGuild* vis)
{
    const FlakeId guild = vis->guild;
    const QString name = menuSafe(vis->name);
    const FlakeId user = view->priv()->activeDisUserId;
    QMenu* menu = newMenu(view);
    QObject::connect(menu->addAction(tr("Mark %1 as Read").arg(name)), &QAction::triggered, menu,
        [guild] { markGuildAsRead(guild); });
    menu->addSeparator();
    QObject::connect(menu->addAction(MoxGuiIcons::qiconOfShape(2), tr("%1 Settings").arg(name)), &QAction::triggered,
        menu, [guild] { openGuildSettings(guild); });
    addAdvancedGuildEntries(menu, guild);
    QPointer<MoxSbarView> guard(view);
    QObject::connect(menu->addAction(tr("Manage Discord Servers")), &QAction::triggered, menu, [guard] {
        if (guard)
            openServerList(guard);
    });
    menu->addSeparator();
    QObject::connect(menu->addAction(MoxGuiIcons::qiconOfShape(186), tr("Leave %1").arg(name)), &QAction::triggered,
        menu, [guard, user, guild] {
            if (guard)
                askToLeaveGuild(guard, user, guild);
        });
    menu->addSeparator();
    QObject::connect(menu->addAction(MoxGuiIcons::qiconOfShape(122), tr("Expand Categories in %1").arg(name)),
        &QAction::triggered, menu, [guard, guild] {
            if (guard)
                setGuildCategoriesCollapsed(guard, guild, false);
        });
    QObject::connect(menu->addAction(MoxGuiIcons::qiconOfShape(121), tr("Collapse Categories in %1").arg(name)),
        &QAction::triggered, menu, [guard, guild] {
            if (guard)
                setGuildCategoriesCollapsed(guard, guild, true);
        });
    menu->popup(view->mapToGlobal(point));
}

// The base menu is a DisDiscordMenu rather than a plain one, so newMenu() cannot be used and
// deletion on close is set here.
void discordSectionContextMenu(MoxSbarView* view, const QPoint& point)
{
    // The Discord service menu's own entries first, acting for this window.
    auto* menu = new DisDiscordMenu(view);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setContextWidget(view);
    menu->addSeparator();
    QPointer<MoxSbarView> guard(view);
    QObject::connect(menu->addAction(MoxGuiIcons::qiconOfShape(122), tr("Expand All in Discord")), &QAction::triggered,
        menu, [guard] {
            if (guard)
                setGroupsCollapsed(guard, false);
        });
    QObject::connect(menu->addAction(MoxGuiIcons::qiconOfShape(121), tr("Collapse All in Discord")),
        &QAction::triggered, menu, [guard] {
            if (guard)
                setGroupsCollapsed(guard, true);
        });
    menu->popup(view->mapToGlobal(point));
}

} // namespace MoxSbar

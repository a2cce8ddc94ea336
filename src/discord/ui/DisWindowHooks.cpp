/*
 * Forwards requests for windows to implementations installed at run time. The setters fill the
 * slots of one process-wide table, and the open and create functions call the matching slot or,
 * while it is empty, fall back on a placeholder with a translated title. A slot is looked up on
 * each call, so a hook works from the next request on. Nothing locks the table, so setters and
 * callers belong on the GUI thread.
 */
#include "discord/ui/DisWindowHooks.h"

#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

namespace {

// The callers are free functions without a QObject::tr() of their own, so the context is supplied
// here.
QString tr(const char* text)
{
    return QCoreApplication::translate("Discord_Common_Menus", text);
}

// An empty slot means that nothing is installed. Callers must test for it, since calling an empty
// std::function throws std::bad_function_call.
struct Hooks {
    DisGuildAdminWindows::OpenSettingsHook guildSettings;
    DisSocialWindows::OpenHook guildList;
    DisSocialWindows::GameStatusHook gameStatus;
    DisSocialWindows::FriendsPickerHook friendsPicker;
    DisSocialWindows::PinnedMessagesHook pinnedMessages;
    // Shares its type with ignoreList, so the compiler does not notice if the two are mixed up.
    DisSocialWindows::PlainWidgetHook games;
    DisSocialWindows::PlainWidgetHook ignoreList;
    DisGuildAdminWindows::NickDialogHook nickDialog;
    DisGuildAdminWindows::BanDialogHook banDialog;
};

Hooks& hooks()
{
    // Built on first use, so a setter that runs during static initialisation of another source
    // file still finds a finished table.
    static Hooks h;
    return h;
}

} // namespace

DisGuildSettingsTarget DisGuildSettingsTarget::makeGuildMember(FlakeId member)
{
    DisGuildSettingsTarget t;
    t.m_kind = Kind::GuildMember;
    t.m_id = member;
    return t;
}

// Equality compares kind and id, so a channel target differs from a member target even with the
// same number.
DisGuildSettingsTarget DisGuildSettingsTarget::makeGuildChannel(FlakeId channel)
{
    DisGuildSettingsTarget t;
    t.m_kind = Kind::GuildChannel;
    t.m_id = channel;
    return t;
}

QWidget* DisWindowHooks::createPlaceholderWindow(QWidget* parent, const QString& title)
{
    // Attached to the top-level window and not to the asking widget, so the placeholder outlives a
    // short-lived inner view.
    auto* w = new QWidget(parent ? parent->window() : nullptr);
    w->setWindowTitle(title);
    auto* layout = new QVBoxLayout(w);
    auto* label = new QLabel(title, w);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    w->resize(320, 160);
    WindowUtils::setupWidgetAsSimpleWindow(w);
    return w;
}

void DisWindowHooks::openPlaceholderWindow(QWidget* parent, const QString& title)
{
    WindowUtils::openWidgetAsSubWindow(createPlaceholderWindow(parent, title));
}

// Receives no widget, hence the placeholder without a parent; guild and target are dropped on that
// path.
void DisGuildAdminWindows::openGuildSettingsWindow(FlakeId guild, const DisGuildSettingsTarget& target)
{
    if (hooks().guildSettings) {
        hooks().guildSettings(guild, target);
        return;
    }
    DisWindowHooks::openPlaceholderWindow(nullptr, tr("Server Settings"));
}

void DisGuildAdminWindows::setOpenGuildSettingsWindowHook(OpenSettingsHook hook)
{
    hooks().guildSettings = std::move(hook);
}

void DisSocialWindows::openUserGuildListEditorWindow(QWidget* context)
{
    if (hooks().guildList) {
        hooks().guildList(context);
        return;
    }
    DisWindowHooks::openPlaceholderWindow(context, tr("Manage Discord Servers"));
}

// The assignment destroys the previous function with its captures, so a hook must not replace
// itself while it is running.
void DisSocialWindows::setOpenUserGuildListEditorWindowHook(OpenHook hook)
{
    hooks().guildList = std::move(hook);
}

void DisSocialWindows::openGameStatusEditDialog(QWidget* window, FlakeId user)
{
    if (hooks().gameStatus) {
        hooks().gameStatus(window, user);
        return;
    }
    DisWindowHooks::openPlaceholderWindow(window, tr("Game Status"));
}

void DisSocialWindows::setOpenGameStatusEditDialogHook(GameStatusHook hook)
{
    hooks().gameStatus = std::move(hook);
}

// The hook's result is passed on as it is, even if null. The placeholder hangs on the parent's
// window, so callers should not rely on parentWidget() being the widget they gave.
QWidget* DisSocialWindows::createFriendsPicker(QWidget* parent, FlakeId ownUser, FlakeId channel)
{
    if (hooks().friendsPicker)
        return hooks().friendsPicker(parent, ownUser, channel);
    return DisWindowHooks::createPlaceholderWindow(parent, tr("Add Friends"));
}

void DisSocialWindows::setCreateFriendsPickerHook(FriendsPickerHook hook)
{
    hooks().friendsPicker = std::move(hook);
}

// User and channel have the same type, so swapped arguments compile; the order must match the
// hook's.
QWidget* DisSocialWindows::createPinnedMessagesView(QWidget* parent, FlakeId ownUser, FlakeId channel)
{
    if (hooks().pinnedMessages)
        return hooks().pinnedMessages(parent, ownUser, channel);
    return DisWindowHooks::createPlaceholderWindow(parent, tr("Pinned Messages"));
}

void DisSocialWindows::setCreatePinnedMessagesViewHook(PinnedMessagesHook hook)
{
    hooks().pinnedMessages = std::move(hook);
}

// The hook gets nothing but the parent and has to find the data to show by itself.
QWidget* DisSocialWindows::createGameActivityView(QWidget* parent)
{
    if (hooks().games)
        return hooks().games(parent);
    return DisWindowHooks::createPlaceholderWindow(parent, tr("Discord Games"));
}

void DisSocialWindows::setCreateGameActivityViewHook(PlainWidgetHook hook)
{
    hooks().games = std::move(hook);
}

QWidget* DisSocialWindows::createIgnoreListEditor(QWidget* parent)
{
    if (hooks().ignoreList)
        return hooks().ignoreList(parent);
    return DisWindowHooks::createPlaceholderWindow(parent, tr("Ignored Discord Users"));
}

void DisSocialWindows::setCreateIgnoreListEditorHook(PlainWidgetHook hook)
{
    hooks().ignoreList = std::move(hook);
}

// The callback is taken by value and moved on, so the hook can keep it until the user confirms,
// long after this call has returned. On the placeholder path it is dropped uncalled, so callers
// must not wait for it.
void DisGuildAdminWindows::openGuildMemberNickDialog(const QString& name, const QString& nick, NickAccepted accepted)
{
    if (hooks().nickDialog) {
        hooks().nickDialog(name, nick, std::move(accepted));
        return;
    }
    DisWindowHooks::openPlaceholderWindow(nullptr, tr("Change Nickname"));
}

void DisGuildAdminWindows::setOpenGuildMemberNickDialogHook(NickDialogHook hook)
{
    hooks().nickDialog = std::move(hook);
}

// Nothing is reported back, and the placeholder bans nobody, so a caller cannot conclude from the
// return that a ban took place.
void DisGuildAdminWindows::openGuildBanAddDialog(FlakeId ownUser, FlakeId guild, FlakeId user)
{
    if (hooks().banDialog) {
        hooks().banDialog(ownUser, guild, user);
        return;
    }
    DisWindowHooks::openPlaceholderWindow(nullptr, tr("Ban Member"));
}

void DisGuildAdminWindows::setOpenGuildBanAddDialogHook(BanDialogHook hook)
{
    hooks().banDialog = std::move(hook);
}

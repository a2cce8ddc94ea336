/*
 * Builds a Discord menu of six entries and turns each pick into an opened page or window. The
 * constructor creates the actions and connects each to its slot. The Friends and Mentions slots
 * hand the context widget itself to MoxGo for navigation in the current tab, while the other four
 * pass on that widget's window. The context can be replaced between picks, since each slot reads
 * it when it runs.
 */
#include "discord/ui/DisDiscordMenu.h"

#include "discord/ui/DisInviteViews.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisWindowHooks.h"
#include "shell/MoxGo.h"
#include "shell/MoxNavLoc.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

namespace {
QString menuTr(const char* text)
{
    return QCoreApplication::translate("Discord_Common_Menus", text);
}
}

class DisDiscordMenuPrivate : public QObject {
public:
    explicit DisDiscordMenuPrivate(QObject* parent) : QObject(parent) {}

    // A QPointer turns null when the widget is destroyed, so a menu that outlives its page passes
    // null on instead of a dangling pointer.
    QPointer<QWidget> context;
    QAction* friends = nullptr;
    QAction* mentions = nullptr;
    QAction* guilds = nullptr;
    QAction* games = nullptr;
    QAction* ignored = nullptr;
    QAction* acceptInvite = nullptr;

    QWidget* contextWindow() const { return context ? context->window() : nullptr; }
};

DisDiscordMenu::DisDiscordMenu(QWidget* parent) : QMenu(parent), d(new DisDiscordMenuPrivate(this))
{
    setTitle(menuTr("Discord"));
    d->friends = addAction(menuTr("Friends"));
    d->friends->setShortcut(QKeySequence(menuTr("Ctrl+G")));
    d->mentions = addAction(MoxGuiIcons::qiconOfShape(228), menuTr("Mentions"));
    d->mentions->setShortcut(QKeySequence(menuTr("Ctrl+@")));
    // The icon is kept for other places that show this action, such as a tool bar, and is left out
    // of the menu itself.
    d->mentions->setIconVisibleInMenu(false);
    // The doubled ampersand shows as a single one; written once it would mark a mnemonic.
    d->guilds = addAction(menuTr("Reorder && Manage Servers…"));
    d->games = addAction(menuTr("Games…"));
    d->ignored = addAction(menuTr("Ignored Users…"));
    d->acceptInvite = addAction(menuTr("Accept Invitation…"));

    // The actions have no object names, so the naming pattern of the slots connects nothing by
    // itself; these calls do.
    connect(d->friends, &QAction::triggered, this, &DisDiscordMenu::on_actionFriends_triggered);
    connect(d->mentions, &QAction::triggered, this, &DisDiscordMenu::on_actionMentions_triggered);
    connect(d->guilds, &QAction::triggered, this, &DisDiscordMenu::on_actionGuilds_triggered);
    connect(d->games, &QAction::triggered, this, &DisDiscordMenu::on_actionGames_triggered);
    connect(d->ignored, &QAction::triggered, this, &DisDiscordMenu::on_actionIgnored_triggered);
    connect(d->acceptInvite, &QAction::triggered, this, &DisDiscordMenu::on_actionAcceptInvite_triggered);
}

// d needs no delete here, because it is a QObject child of the menu and goes with it.
DisDiscordMenu::~DisDiscordMenu() = default;

void DisDiscordMenu::setContextWidget(QWidget* widget)
{
    d->context = widget;
}

QWidget* DisDiscordMenu::contextWidget() const
{
    return d->context.data();
}

QAction* DisDiscordMenu::mentionsAction() const
{
    return d->mentions;
}

QAction* DisDiscordMenu::friendsAction() const
{
    return d->friends;
}

void DisDiscordMenu::on_actionFriends_triggered()
{
    MoxGo::openNavLoc(MoxNavLoc::discordFriends(), MoxGo::OpenMode::CurrentTab, d->context.data());
}

void DisDiscordMenu::on_actionMentions_triggered()
{
    MoxGo::openNavLoc(MoxNavLoc::discordMentions(), MoxGo::OpenMode::CurrentTab, d->context.data());
}

void DisDiscordMenu::on_actionGuilds_triggered()
{
    DisSocialWindows::openUserGuildListEditorWindow(d->contextWindow());
}

void DisDiscordMenu::on_actionGames_triggered()
{
    QWidget* view = DisSocialWindows::createGameActivityView(d->contextWindow());
    view->setWindowTitle(menuTr("Discord Games"));
    WindowUtils::openWidgetAsSubWindow(view);
}

void DisDiscordMenu::on_actionIgnored_triggered()
{
    QWidget* view = DisSocialWindows::createIgnoreListEditor(d->contextWindow());
    view->setWindowTitle(menuTr("Ignored Discord Users"));
    WindowUtils::openWidgetAsSubWindow(view);
}

void DisDiscordMenu::on_actionAcceptInvite_triggered()
{
    auto* window = new DisInviteAcceptPopWindow(d->contextWindow());
    // Without a manager the window gets a default FlakeId as its own user.
    window->setOwnUserId(g_disManager ? g_disManager->activeUserId() : FlakeId());
    WindowUtils::openWidgetAsSubWindow(window);
}

// Entry points of later windows, the relationship texts and the Discord menu.

#include "discord/ui/DisDiscordMenu.h"
#include "discord/ui/DisInviteViews.h"
#include "discord/ui/DisRelationship.h"
#include "discord/ui/DisWindowHooks.h"

#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include "support/TestMain.h"
#include <memory>

namespace tst_discontextmenus_hooks {
namespace {

// Finds a window by its exact title and returns null if there is none. Hidden windows are skipped,
// so one that was created but never shown doesn't count as opened.
QWidget* topLevelTitled(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            return w;
    return nullptr;
}

// Closing only schedules the deletion of windows that delete themselves, so the deferred deletes
// are delivered at once. Otherwise a window of one test could still be around in the next.
void closeAllWindows()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Checks the functions through which menus open windows kept elsewhere. While no hook is set, they
// bring up a placeholder that can be recognised by its title; a set hook gets the arguments
// instead, and an empty one restores the placeholder. Hooks are global and cleanup only closes
// windows, so each test that sets one also clears it.
class TestDisWindowHooks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { closeAllWindows(); }

    void placeholdersUntilHooksAreInstalled()
    {
        DisGuildAdminWindows::openGuildSettingsWindow(FlakeId(1), DisGuildSettingsTarget::makeGuildChannel(FlakeId(2)));
        QWidget* w = topLevelTitled(QStringLiteral("Server Settings"));
        QVERIFY(w);
        QVERIFY(w->testAttribute(Qt::WA_DeleteOnClose));

        // The context window is the parent of the editor, and as a local object it takes any
        // remaining child with it when it goes.
        QMainWindow context;
        DisSocialWindows::openUserGuildListEditorWindow(&context);
        QWidget* editor = topLevelTitled(QStringLiteral("Manage Discord Servers"));
        QVERIFY(editor);
        QCOMPARE(editor->parentWidget(), &context);

        // The create function differs from the open ones: it hands back a widget that isn't shown
        // yet, and the caller owns it.
        std::unique_ptr<QWidget> picker(DisSocialWindows::createFriendsPicker(nullptr, FlakeId(1), FlakeId(2)));
        QCOMPARE(picker->windowTitle(), QStringLiteral("Add Friends"));
        QVERIFY(!picker->isVisible());
    }

    void installedHooksReceiveTheirArguments()
    {
        FlakeId seenGuild;
        DisGuildSettingsTarget seenTarget;
        DisGuildAdminWindows::setOpenGuildSettingsWindowHook([&](FlakeId g, const DisGuildSettingsTarget& t) {
            seenGuild = g;
            seenTarget = t;
        });
        DisGuildAdminWindows::openGuildSettingsWindow(FlakeId(7), DisGuildSettingsTarget::makeGuildMember(FlakeId(9)));
        QCOMPARE(seenGuild, FlakeId(7));
        QVERIFY(seenTarget == DisGuildSettingsTarget::makeGuildMember(FlakeId(9)));
        // Both targets carry the id 9. They must still differ, because one names a member and the
        // other a channel.
        QVERIFY(seenTarget != DisGuildSettingsTarget::makeGuildChannel(FlakeId(9)));
        // With a hook in place, no placeholder may appear beside it.
        QVERIFY(!topLevelTitled(QStringLiteral("Server Settings")));

        QString accepted;
        DisGuildAdminWindows::setOpenGuildMemberNickDialogHook(
            [](const QString& name, const QString& nick, DisGuildAdminWindows::NickAccepted done) {
                // Answers at once with both arguments joined, so the single result "ann/a" proves
                // that name and nickname went in and that the callback came back out.
                done(name + QLatin1Char('/') + nick);
            });
        DisGuildAdminWindows::openGuildMemberNickDialog(QStringLiteral("ann"), QStringLiteral("a"),
            [&](const QString& n) { accepted = n; });
        QCOMPARE(accepted, QStringLiteral("ann/a"));

        // An empty hook brings the placeholder back.
        DisGuildAdminWindows::setOpenGuildSettingsWindowHook({});
        DisGuildAdminWindows::setOpenGuildMemberNickDialogHook({});
        DisGuildAdminWindows::openGuildSettingsWindow(FlakeId(7), DisGuildSettingsTarget());
        QVERIFY(topLevelTitled(QStringLiteral("Server Settings")));
    }

    void relationshipTexts()
    {
        // The position in this list is the numeric value of the action, so the order matters:
        // index 5 is "Block".
        const char* texts[] = {"Add Friend", "Remove Friend", "Accept Friend Request", "Revoke Friend Request",
            "Decline Friend Request", "Block", "Unblock"};
        for (int i = 0; i < 7; ++i)
            QCOMPARE(DisRelationship::textForAction(DisRelationship::ActionType(i)), QString::fromLatin1(texts[i]));
        // Values just outside the range on either side give an empty text and not an error.
        QVERIFY(DisRelationship::textForAction(DisRelationship::ActionType(7)).isEmpty());
        QVERIFY(DisRelationship::textForAction(DisRelationship::ActionType(-1)).isEmpty());
        QVERIFY(DisRelationship::iconForAction(DisRelationship::ActionType(7)).isNull());

        // Without the social views a titled placeholder stands in; an unknown
        // action opens nothing.
        DisRelationship::startAction(FlakeId(1), FlakeId(2), DisRelationship::Block, nullptr);
        QVERIFY(topLevelTitled(QStringLiteral("Block")));
        // An unknown action has no text to search a window by, so the number of top-level widgets
        // is compared instead.
        const int before = QApplication::topLevelWidgets().size();
        DisRelationship::startAction(FlakeId(1), FlakeId(2), DisRelationship::ActionType(9), nullptr);
        QCOMPARE(QApplication::topLevelWidgets().size(), before);
    }

    void discordMenuEntries()
    {
        DisDiscordMenu menu;
        QCOMPARE(menu.title(), QStringLiteral("Discord"));
        QStringList texts;
        for (QAction* a : menu.actions())
            texts << a->text();
        // discordMenuOpensOverTheContextWindow triggers entries by these positions: 3 for games, 4
        // for ignored users, 5 for the invitation.
        QCOMPARE(texts,
            QStringList({QStringLiteral("Friends"), QStringLiteral("Mentions"),
                QString::fromUtf8("Reorder && Manage Servers…"), QString::fromUtf8("Games…"),
                QString::fromUtf8("Ignored Users…"), QString::fromUtf8("Accept Invitation…")}));
        QCOMPARE(menu.friendsAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+G")));
        QCOMPARE(menu.mentionsAction(), menu.actions().at(1));
        QCOMPARE(menu.mentionsAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+@")));
        QVERIFY(!menu.mentionsAction()->isIconVisibleInMenu());
    }

    void discordMenuOpensOverTheContextWindow()
    {
        DisDiscordMenu menu;
        auto window = std::make_unique<QMainWindow>();
        auto* inner = new QWidget(window.get());
        // The menu is given an inner widget, but the windows it opens must be parented to the main
        // window around it.
        menu.setContextWidget(inner);
        QCOMPARE(menu.contextWidget(), inner);

        QWidget* games = nullptr;
        // The hook only creates a bare widget. Title and visibility, checked below, have to be
        // added by the caller.
        DisSocialWindows::setCreateGameActivityViewHook([&](QWidget* parent) { return games = new QWidget(parent); });
        menu.actions().at(3)->trigger();
        QVERIFY(games);
        QCOMPARE(games->parentWidget(), window.get());
        QCOMPARE(games->windowTitle(), QStringLiteral("Discord Games"));
        QVERIFY(games->isVisible());
        DisSocialWindows::setCreateGameActivityViewHook({});

        menu.actions().at(4)->trigger();
        QWidget* ignored = topLevelTitled(QStringLiteral("Ignored Discord Users"));
        QVERIFY(ignored);
        QCOMPARE(ignored->parentWidget(), window.get());

        menu.actions().at(5)->trigger();
        auto* accept = window->findChild<DisInviteAcceptPopWindow*>();
        QVERIFY(accept);
        QVERIFY(accept->isVisible());

        // Held weakly: once the widget is gone, windows open without parent.
        window.reset();
        QCOMPARE(menu.contextWidget(), nullptr);
        menu.actions().at(4)->trigger();
        ignored = topLevelTitled(QStringLiteral("Ignored Discord Users"));
        QVERIFY(ignored);
        QCOMPARE(ignored->parentWidget(), nullptr);
    }
};

MOX_TEST_MAIN(TestDisWindowHooks)

} // namespace
} // namespace tst_discontextmenus_hooks

#include "tst_discontextmenus_hooks.moc"

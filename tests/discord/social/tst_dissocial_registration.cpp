// The application object puts the social views in place of the stand-ins:
// the friends location, the relationship entries of the user menus and the
// channel tab's "Add Users…" reach them, until they are unregistered.

#include "DisSocialTestEnv.h"
#include "support/AppTestMain.h"

#include "discord/social/DisFriendsPicker.h"
#include "discord/social/DisFriendsView.h"
#include "discord/social/DisGameActivity.h"
#include "discord/social/DisIgnoreListEditor.h"
#include "discord/social/DisMentions.h"
#include "discord/social/DisPinnedMessages.h"
#include "discord/social/DisRelationshipActionDialog.h"
#include "discord/social/DisUserGuildList.h"
#include "discord/ui/DisContextMenus.h"
#include "discord/ui/DisDiscordMenu.h"
#include "discord/ui/DisRelationship.h"
#include "discord/ui/DisWindowHooks.h"
#include "shell/MoxMainTabs.h"

#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>

#include "support/TestMain.h"
#include <memory>

namespace tst_dissocial_registration {
namespace {

const FlakeId Ann(101);
const FlakeId Group(500);

// Compares the raw action text, so a caller has to write "&&" where the menu shows a single
// ampersand. Several callers use the result unchecked, and a changed text would make them
// dereference null.
QAction* entry(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

bool hasTopLevelTitled(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == title)
            return true;
    }
    return false;
}

// Qt Test runs the slots in the order they are declared, and these share one application. Windows
// left open by userMenuOpensTheConfirmation() are needed by unregisteringPutsTheStandInsBack(), so
// the order must be kept.
class TestDisSocialRegistration : public QObject {
    Q_OBJECT
private:
    // The application's Discord client, pointed at the fakes and signed in.
    std::unique_ptr<DisTestEnv> env;
    // Built on top of env, so it must be released first. Being declared after env gives the same
    // order when the members are destroyed.
    std::unique_ptr<DisTestAccount> account;

private Q_SLOTS:
    void initTestCase()
    {
        // Only the fakes: the application made the Discord globals.
        env = std::make_unique<DisTestEnv>();
        QVERIFY(env->rig.startFakes());
        // Requests without a route of their own get an empty JSON object, so actions such as
        // adding a friend still receive an answer.
        env->rig.http.setFallback([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::json("{}"); });
        account = std::make_unique<DisTestAccount>(env.get());
        QVERIFY(account->signIn(Own));
        // Opens the database of the application's own client, after sign-in, so that Ann and the
        // group are there for the real views to find.
        DisStoreFixture store(g_disClient->dbPath());
        store.addUser(Ann, QStringLiteral("ann"));
        store.addPrivateChannel(Group, {Own, Ann}, true, QStringLiteral("group"));
    }

    void friendsLocationOpensTheFriendsTab()
    {
        QVERIFY(MoxTabs::hasRegisteredPage(MoxNav::Type::Discord, MoxNav::DiscordView::Friends));
        MoxMainTabs tabs;
        tabs.openNavLoc(MoxNavLoc::discordFriends(), MoxTabs::TargetHint::CurrentTab,
            MoxTabs::SubstitueHint::NoSubstitute, MoxTabs::ChangeToHint::ChangeTo);
        auto* page = qobject_cast<DisFriendsView*>(tabs.currentWidget());
        QVERIFY(page);
        QCOMPARE(page->ownUserId(), Own);
        QCOMPARE(tabs.currentTitleText(), QStringLiteral("Discord Friends"));

        tabs.openNavLoc(MoxNavLoc::discordMentions(), MoxTabs::TargetHint::CurrentTab,
            MoxTabs::SubstitueHint::NoSubstitute, MoxTabs::ChangeToHint::ChangeTo);
        auto* mentions = qobject_cast<DisMentionsTab*>(tabs.currentWidget());
        QVERIFY(mentions);
        QCOMPARE(mentions->mentionsView()->ownUserId(), Own);
        QCOMPARE(tabs.currentTitleText(), QStringLiteral("Mentions"));
    }

    void userMenuOpensTheConfirmation()
    {
        std::unique_ptr<QMenu> menu(DisContextMenus::createUserContextMenu(nullptr, Ann));
        QAction* add = entry(menu.get(), DisRelationship::textForAction(DisRelationship::AddFriend));
        QVERIFY(add);
        add->trigger();
        const QVector<DisRelationshipActionDialog*> dialogs = topLevels<DisRelationshipActionDialog>();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.at(0)->windowTitle(), QStringLiteral("Confirm Add Friend"));
        QVERIFY(!hasTopLevelTitled(QStringLiteral("Add Friend")));
        dialogs.at(0)->accept();
        // The request travels through the event loop, so the count is polled.
        QTRY_COMPARE(env->rig.http.requestCount("/api/v6/users/@me/relationships/101"), 1);

        QWidget* picker = DisSocialWindows::createFriendsPicker(nullptr, Own, Group);
        QVERIFY(qobject_cast<DisFriendsPicker*>(picker));
        // The picker, and the pins view below, have no parent and are deliberately left open. The
        // last test finds them again among the top-level widgets and expects unregistering to
        // delete them.
        picker->show();
        QWidget* pins = DisSocialWindows::createPinnedMessagesView(nullptr, Own, Group);
        QVERIFY(qobject_cast<DisPinnedMessages*>(pins));
        pins->show();
    }

    void serviceWindowsOpenForReal()
    {
        QMainWindow chat;
        DisDiscordMenu menu;
        // The windows opened from the menu become children of this widget. That is why
        // findChildren() on chat can find them although they are windows of their own.
        menu.setContextWidget(&chat);
        entry(&menu, QStringLiteral("Games…"))->trigger();
        entry(&menu, QStringLiteral("Ignored Users…"))->trigger();
        entry(&menu, QStringLiteral("Reorder && Manage Servers…"))->trigger();
        const auto games = chat.findChildren<DisGameActivityView*>();
        const auto ignored = chat.findChildren<DisIgnoreListEditor*>();
        const auto servers = chat.findChildren<DisUserGuildList*>();
        QCOMPARE(games.size(), 1);
        QCOMPARE(games.at(0)->windowTitle(), QStringLiteral("Discord Games"));
        QCOMPARE(ignored.size(), 1);
        QCOMPARE(ignored.at(0)->windowTitle(), QStringLiteral("Ignored Discord Users"));
        QCOMPARE(servers.size(), 1);
        QCOMPARE(servers.at(0)->windowTitle(), QStringLiteral("Discord Servers"));
        QCOMPARE(servers.at(0)->ownUserId(), Own);

        // What the sidebar's "Manage Discord Servers" and the status menu's "Game…" call.
        DisSocialWindows::openUserGuildListEditorWindow(&chat);
        // The hook opens another window and does not reuse the one from the menu, hence two.
        QCOMPARE(chat.findChildren<DisUserGuildList*>().size(), 2);
        DisSocialWindows::openGameStatusEditDialog(&chat, Own);
        const auto dialogs = chat.findChildren<DisGameStatusEditDialog*>();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.at(0)->userId(), Own);
        QCOMPARE(dialogs.at(0)->windowModality(), Qt::WindowModal);
        QVERIFY(dialogs.at(0)->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(!hasTopLevelTitled(QStringLiteral("Manage Discord Servers")));
        QVERIFY(!hasTopLevelTitled(QStringLiteral("Game Status")));
        // Among the direct children only real windows are closed; ordinary parts of the main
        // window are skipped. What is still a child after that is deleted together with chat.
        for (QWidget* w : chat.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (w->isWindow())
                w->close();
        }
    }

    // Last: what the application does when it quits.
    void unregisteringPutsTheStandInsBack()
    {
        // Opens a third window next to the picker and the pins view left from before, so that
        // unregistering is checked against one live window of each kind.
        DisRelationship::startAction(Own, Ann, DisRelationship::Block, nullptr);
        // value(0) gives a null pointer for an empty list, where at(0) would assert; the check
        // below then fails in the normal way.
        QPointer<DisRelationshipActionDialog> dialog = topLevels<DisRelationshipActionDialog>().value(0);
        QPointer<DisFriendsPicker> picker = topLevels<DisFriendsPicker>().value(0);
        QPointer<DisPinnedMessages> pins = topLevels<DisPinnedMessages>().value(0);
        QVERIFY(dialog && picker && pins);

        DisSocial::unregisterViews();
        // The pointers are checked without running the event loop, so unregisterViews() has to
        // delete open windows before it returns.
        QVERIFY(!dialog && !picker && !pins);
        QVERIFY(!MoxTabs::hasRegisteredPage(MoxNav::Type::Discord, MoxNav::DiscordView::Mentions));
        // Made without a parent, so the smart pointer owns it. The hook still works after
        // unregistering, but returns another type of widget.
        std::unique_ptr<QWidget> pinsStandIn(DisSocialWindows::createPinnedMessagesView(nullptr, Own, Group));
        QVERIFY(!qobject_cast<DisPinnedMessages*>(pinsStandIn.get()));
        QVERIFY(!MoxTabs::hasRegisteredPage(MoxNav::Type::Discord, MoxNav::DiscordView::Friends));
        DisRelationship::startAction(Own, Ann, DisRelationship::Block, nullptr);
        QVERIFY(topLevels<DisRelationshipActionDialog>().isEmpty());
        // The same call that opened the real dialog at the start of this test now opens a window
        // titled with just the action name.
        QVERIFY(hasTopLevelTitled(QStringLiteral("Block")));
        std::unique_ptr<QWidget> placeholder(DisSocialWindows::createFriendsPicker(nullptr, Own, Group));
        QVERIFY(!qobject_cast<DisFriendsPicker*>(placeholder.get()));
        DisSocial::unregisterViews(); // again: nothing to do
    }

    void cleanupTestCase()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        // Widgets that delete themselves on close do so through a deferred delete. Delivering it
        // here removes them while the client account and the fakes still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The account goes before the environment it was created with.
        account.reset();
        env.reset();
    }
};

// Runs the tests inside the real application object, because that object creates the Discord
// globals and registers the views under test.
MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    return runTestInApplication<TestDisSocialRegistration>(argc, argv);
}

} // namespace
} // namespace tst_dissocial_registration

#include "tst_dissocial_registration.moc"

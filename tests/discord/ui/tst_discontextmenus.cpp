// The Discord context menus against a fixture store and the loopback fakes.

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/MiniTwemojiDb.h"
#include "support/WidgetLookup.h"

#include "core/gui/MoxSettings.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/ui/DisContextMenus.h"
#include "discord/ui/DisEmojiWidgets.h"
#include "discord/ui/DisMessageDetail.h"
#include "discord/ui/DisRelationship.h"
#include "discord/ui/DisWindowHooks.h"
#include "toolkit/MoxEmojiPicker.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtGui/QClipboard>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidgetAction>

#include "support/TestMain.h"
#include <memory>

namespace tst_discontextmenus {
namespace {

// The SQL strings in the tests spell these ids as plain numbers (100, 200, 300, 500, 501, 600,
// 1001), and so do the expected links and request paths. Changing a constant here means changing
// those literals too.
const FlakeId Own(100);
const FlakeId Alice(101);
const FlakeId Bob(102);
const FlakeId Mod(103);
const FlakeId Guild(200);
// init stores a channel under this id but no server row, which is what lets the "server missing"
// case of messageMenu get an empty link.
const FlakeId LostGuild(201);
const FlakeId ModRole(300);
const FlakeId Text(400);
const FlakeId Voice(401);
const FlakeId Category(402);
const FlakeId Orphan(403);
const FlakeId Dm(500);
const FlakeId Group(501);
// init adds no row for this emoji. Tests that need it known insert id 600 themselves, so its name
// can differ from test to test.
const FlakeId Emoji(600);

// Messages: in the server channel, a DM and a group; a system message; a
// deleted one.
const FlakeId MsgText(1000);
const FlakeId MsgDm(1001);
const FlakeId MsgSystem(1002);
const FlakeId MsgDeleted(1003);
const FlakeId MsgVoice(1004);
const FlakeId MsgGroup(1005);
const FlakeId MsgOrphan(1006);

// Flattens one menu level into comparable strings, so a single comparison checks texts, order and
// separators. A submenu shows up only as its title, and mnemonic escapes stay as stored: "Roles &&
// Info" keeps both ampersands.
QStringList entryTexts(const QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            out << QStringLiteral("-");
        else if (qobject_cast<QWidgetAction*>(a))
            out << QStringLiteral("[banner]");
        else
            out << a->text();
    }
    return out;
}

// The detail view of the one open message details window.
DisMessageDetail* openDetail()
{
    // Stays null when no such window is open, so callers check the result before using it. The
    // view is recognised as the central widget of a main window; if several were open, the last
    // one in the list would win.
    DisMessageDetail* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<QMainWindow*>(w);
        if (auto* d = window ? qobject_cast<DisMessageDetail*>(window->centralWidget()) : nullptr)
            found = d;
    }
    return found;
}

// Takes a plain int so that data rows can hold action numbers. 0 gives "Add Friend", 1 "Remove
// Friend", 5 "Block" and 6 "Unblock".
QString relationshipText(int action)
{
    return DisRelationship::textForAction(DisRelationship::ActionType(action));
}

// Builds the Discord context menus from a small stored world and checks their texts, order and
// enabled state, then triggers entries and looks at the effect: a hook call, the clipboard, a
// window or a request at the loopback server. init sets up the client, its database and the rows
// anew for each test and each data row, so a test may change rows freely. Menus read the store
// while they are built, so a test changes rows first and creates the menu afterwards. Hooks and
// the picker factory are global and outlive a test unless it clears them.
class TestDisContextMenus : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DisTestEnv> env;
    std::unique_ptr<DisStoreFixture> store;

    // Leaves at most one relationship row, the one from Own to Alice. A negative type leaves none
    // at all, while 0 still stores a row whose type is 0.
    void setRelationship(int type)
    {
        store->exec("delete from user_relationship");
        if (type >= 0)
            store->addRelationship(Own, Alice, type);
    }

private Q_SLOTS:
    void initTestCase() { MoxGuiIcons::initGlobalData(); }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        // Emoji pictures would come from outside: low-bandwidth mode keeps
        // them from being fetched.
        g_preferences = new MoxPreferences;
        g_preferences->low_bandwidth_mode = true;
        // The environment has to be started before the fixture is made, because the fixture opens
        // the database at the path that the running client reports.
        env = std::make_unique<DisTestEnv>();
        QVERIFY(env->start());
        store = std::make_unique<DisStoreFixture>(g_disClient->dbPath());
        store->addUser(Own, QStringLiteral("me"), QStringLiteral("0001"));
        store->addUser(Alice, QStringLiteral("alice"), QStringLiteral("0420"));
        // Both names are left empty on purpose: emptyNamesShowQuestionMarks needs a user with
        // nothing to show.
        store->addUser(Bob, QString(), QString());
        store->addUser(Mod, QStringLiteral("mod"));
        // Mod owns the server, which is why the tests use Mod wherever an action needs full rights
        // there.
        store->addGuild(Guild, QStringLiteral("Guild"), QString(), Mod);
        // The colour comes back as roleColour in memberBannerAndModeration, so the two values have
        // to change together.
        store->addRole(Guild, ModRole, QStringLiteral("moderators"), 0x3366cc, 5, 0x2000);
        store->addMember(Guild, Own);
        store->addMember(Guild, Mod, QString(), {ModRole});
        // Alice holds the moderators role and Own does not. This makes Own the plain member who
        // can neither kick Alice nor pin in the server channel.
        store->addMember(Guild, Alice, QStringLiteral("ally"), {ModRole});
        // The ampersand in the name is there for channelAndServerEntries, which checks that it is
        // doubled in a menu text.
        store->addGuildTextChannel(Guild, Text, QStringLiteral("tea & cake"));
        store->addGuildVoiceChannel(Guild, Voice, QStringLiteral("voice"));
        store->addGuildCategory(Guild, Category, QStringLiteral("cat"));
        store->addGuildTextChannel(LostGuild, Orphan, QStringLiteral("orphan"));
        store->addPrivateChannel(Dm, {Own, Alice});
        store->addPrivateChannel(Group, {Own, Alice, Bob}, true, QStringLiteral("grp"));
        // Makes Own (100) the owner of Group (501). The enabled "Remove from Group Chat" entry in
        // menusOfOneself depends on this row.
        store->exec("update private_channel set owner_id = 100 where id = 501");
        store->addMessage(MsgText, Text, Alice, QStringLiteral("hello"));
        store->addMessage(MsgDm, Dm, Alice, QStringLiteral("psst"));
        // Shares the DM with MsgDm but has an empty text and the extra 7, which sets it apart as a
        // system message. messageMenu expects that it can't be pinned.
        store->addMessage(MsgSystem, Dm, Alice, QString(), 7);
        // The final true marks the message as deleted while its text stays stored, so
        // copyingMessages can tell who still gets "gone".
        store->addMessage(MsgDeleted, Text, Alice, QStringLiteral("gone"), 0, true);
        store->addMessage(MsgVoice, Voice, Alice, QStringLiteral("v"));
        store->addMessage(MsgGroup, Group, Alice, QStringLiteral("g"));
        store->addMessage(MsgOrphan, Orphan, Alice, QStringLiteral("o"));
    }

    void cleanup()
    {
        // Takes down in the reverse order of init: windows first, then the store, the environment
        // and the preferences, so that nothing is left using an object already gone.
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        // Windows that delete themselves on close only post a deferred delete. It is delivered
        // here by hand, as no event loop runs at this point and the windows would otherwise
        // outlive the client.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        store.reset();
        env.reset();
        delete g_preferences;
        g_preferences = nullptr;
    }

    void relationshipEntries_data()
    {
        // The first column is the stored relationship type, the second the action numbers in the
        // order the menu should list them. An incoming request (3), for example, expects 2, 4, 5:
        // accept, decline, block.
        QTest::addColumn<int>("type");
        QTest::addColumn<QList<int>>("actions");
        QTest::newRow("none") << 0 << QList<int>{0, 5};
        QTest::newRow("friend") << 1 << QList<int>{1, 5};
        QTest::newRow("blocked") << 2 << QList<int>{6};
        QTest::newRow("incoming") << 3 << QList<int>{2, 4, 5};
        QTest::newRow("outgoing") << 4 << QList<int>{3, 5};
    }

    void relationshipEntries()
    {
        QFETCH(int, type);
        QFETCH(QList<int>, actions);
        // The relationship has to be stored before the menu is filled, since the entries are
        // chosen from it at that moment.
        setRelationship(type);
        QMenu menu;
        DisContextMenus::addUserContactActionsMenuItems(&menu, Own, Alice);
        QStringList expected;
        for (int a : actions)
            expected << relationshipText(a);
        QCOMPARE(entryTexts(&menu), expected);

        // An entry starts its action with the ids captured at build time.
        FlakeId seenOwn, seenOther;
        // No real action has the value -1, so a hook that is never called makes the last
        // comparison fail.
        int seenAction = -1;
        DisRelationship::setStartActionHook(
            [&](FlakeId o, FlakeId other, DisRelationship::ActionType t, QWidget* parent) {
                seenOwn = o;
                seenOther = other;
                seenAction = t;
                // A failed comparison inside the lambda leaves only the lambda. The failure is
                // still recorded, but the test goes on to the checks below.
                QCOMPARE(parent, nullptr);
            });
        // The row is removed between building and triggering. In the "friend" case the last entry
        // must still start action 5 for Own and Alice, although the store no longer knows of a
        // friendship.
        setRelationship(-1);
        menu.actions().last()->trigger();
        // The lambda refers to local variables of this test, so it must not stay installed after
        // they go out of scope.
        DisRelationship::setStartActionHook({});
        QCOMPARE(seenOwn, Own);
        QCOMPARE(seenOther, Alice);
        QCOMPARE(seenAction, actions.last());
    }

    void menusOfOneself()
    {
        setRelationship(1);
        // createUserContextMenu isn't told who is looking. With Own signed in, the client's
        // default user is Own, and the menu can tell oneself from Alice.
        QVERIFY(env->rig.identifySession(Own));
        QCOMPARE(g_disClient->hack_getDefaultUserId(), Own);

        std::unique_ptr<QMenu> self(DisContextMenus::createUserContextMenu(nullptr, Own));
        QVERIFY(!findMenuEntry(self.get(), relationshipText(1)));
        QVERIFY(!findMenuEntry(self.get(), relationshipText(0)));
        std::unique_ptr<QMenu> other(DisContextMenus::createUserContextMenu(nullptr, Alice));
        QVERIFY(findMenuEntry(other.get(), relationshipText(1)));
        // Alice is stored as a friend, so action 1 ("Remove Friend") and action 5 ("Block") follow
        // "Direct Message".
        QCOMPARE(entryTexts(other.get()),
            QStringList({"View Profile", "View Avatar", "Advanced", "-", "Direct Message", relationshipText(1),
                relationshipText(5), "-", "[banner]"}));

        std::unique_ptr<QMenu> member(DisContextMenus::createGuildUserContextMenu(nullptr, Own, Guild, Own));
        // Seen in a server, one's own menu has the "Moderation" submenu but no relationship
        // entries between "Direct Message" and the separator.
        QCOMPARE(entryTexts(member.get()),
            QStringList({"View Profile", "View Avatar", "Advanced", "-", "Direct Message", "-", "Moderation", "-",
                "[banner]"}));

        // Only the group's owner removes others; never oneself, never in a DM.
        const struct {
            FlakeId channel, user;
            bool enabled;
        } removal[] = {{Group, Alice, true}, {Group, Own, false}, {Dm, Alice, false}};
        for (const auto& r : removal) {
            std::unique_ptr<QMenu> m(DisContextMenus::createPrivChanUserContextMenu(nullptr, Own, r.channel, r.user));
            QAction* remove = findMenuEntry(m.get(), QStringLiteral("Remove from Group Chat"));
            // The entry has to exist in all three cases; only its enabled state differs. A missing
            // entry would be a failure here, not a way of forbidding the action.
            QVERIFY(remove);
            QCOMPARE(remove->isEnabled(), r.enabled);
        }
    }

    void memberBannerAndModeration()
    {
        std::unique_ptr<QMenu> menu(DisContextMenus::createGuildUserContextMenu(nullptr, Mod, Guild, Alice));
        // The banner is the last entry of the menu, and its labels are reached through the widget
        // that the action carries.
        auto* banner = qobject_cast<QWidgetAction*>(menu->actions().last());
        QVERIFY(banner);
        QWidget* frame = banner->defaultWidget();
        const QColor roleColour(0x33, 0x66, 0xcc);
        const struct {
            const char* name;
            QString text;
            bool coloured;
        } labels[] = {{"name", "alice", true}, {"nick", "ally", true}, {"discriminator", "#0420", false},
            {"roleName", "moderators", true}};
        for (const auto& l : labels) {
            // The labels are found by object name, so renaming one in the banner breaks this
            // lookup. The label's name is passed on to the failure message.
            auto* label = frame->findChild<QLabel*>(QLatin1String(l.name));
            QVERIFY2(label, l.name);
            QCOMPARE(label->text(), l.text);
            // Names come from other users. Plain text format makes a name such as "<b>x</b>"
            // appear as typed and not as markup.
            QCOMPARE(label->textFormat(), Qt::PlainText);
            // Compares two truth values: the discriminator passes when its colour is not the role
            // colour, the other three when it is.
            QCOMPARE(label->palette().color(QPalette::WindowText) == roleColour, l.coloured);
        }
        QVERIFY(!frame->findChild<QLabel*>(QStringLiteral("discriminator"))->isEnabled());

        // The owner may act on a member; a plain member may not act on a moderator.
        QAction* moderation = findMenuEntry(menu.get(), QStringLiteral("Moderation"));
        QVERIFY(moderation && moderation->menu());
        QCOMPARE(entryTexts(moderation->menu()),
            QStringList(
                {"Roles && Info", "-", QString::fromUtf8("Change Nickname…"), "Kick", QString::fromUtf8("Ban…")}));
        // findMenuEntry also looks into submenus: these entries sit under "Moderation", yet the
        // search starts at the outer menu.
        for (const char* t : {"Change Nickname…", "Kick", "Ban…"})
            QVERIFY(findMenuEntry(menu.get(), QString::fromUtf8(t))->isEnabled());
        std::unique_ptr<QMenu> weak(DisContextMenus::createGuildUserContextMenu(nullptr, Own, Guild, Alice));
        for (const char* t : {"Change Nickname…", "Kick", "Ban…"})
            QVERIFY(!findMenuEntry(weak.get(), QString::fromUtf8(t))->isEnabled());

        // "Roles && Info" opens the settings at the member; the nickname
        // dialog hands its result to the member request.
        DisGuildSettingsTarget seen;
        // A call for another server resets the target to an empty one, so the single comparison
        // after the trigger covers both the server and the member.
        DisGuildAdminWindows::setOpenGuildSettingsWindowHook(
            [&](FlakeId g, const DisGuildSettingsTarget& t) { seen = g == Guild ? t : DisGuildSettingsTarget(); });
        findMenuEntry(menu.get(), QStringLiteral("Roles && Info"))->trigger();
        DisGuildAdminWindows::setOpenGuildSettingsWindowHook({});
        QVERIFY(seen == DisGuildSettingsTarget::makeGuildMember(Alice));

        QString dialogName, dialogNick;
        // Stands in for the dialog and only notes the texts it is given. The accept callback stays
        // unnamed and isn't called, so no nickname change starts from here.
        DisGuildAdminWindows::setOpenGuildMemberNickDialogHook(
            [&](const QString& name, const QString& nick, DisGuildAdminWindows::NickAccepted) {
                dialogName = name;
                dialogNick = nick;
            });
        findMenuEntry(menu.get(), QString::fromUtf8("Change Nickname…"))->trigger();
        DisGuildAdminWindows::setOpenGuildMemberNickDialogHook({});
        // The dialog gets the account name and the server nickname separately: "alice" is the
        // user, "ally" the nickname stored with the membership.
        QCOMPARE(dialogName, QStringLiteral("alice"));
        QCOMPARE(dialogNick, QStringLiteral("ally"));
    }

    void emptyNamesShowQuestionMarks()
    {
        // The frame is created without a parent, so the test owns it.
        std::unique_ptr<QFrame> frame(DisContextMenus::createUserBannerFrame(Bob, nullptr));
        QCOMPARE(frame->findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("?"));
        QCOMPARE(frame->findChild<QLabel*>(QStringLiteral("discriminator"))->text(), QStringLiteral("?"));
    }

    void channelAndServerEntries()
    {
        QMenu menu;
        DisContextMenus::addGuildChannelDetailsAction(&menu, Own, Text);
        // No channel has the id 9999. An unknown channel still gets an entry, with a generic text
        // in place of the "#name" form.
        DisContextMenus::addGuildChannelDetailsAction(&menu, Own, FlakeId(9999));
        DisContextMenus::addAdvancedChannelSubmenu(&menu, Text);
        DisContextMenus::addAdvancedGuildSubmenu(&menu, Guild);
        // "tea & cake" has to appear as "tea && cake": a single ampersand in an action's text
        // would be taken as a mnemonic marker and not be drawn.
        QCOMPARE(entryTexts(&menu),
            QStringList({"#tea && cake Properties", "Unknown Channel Properties", "Advanced", "Advanced"}));
        QCOMPARE(entryTexts(menu.actions().at(2)->menu()), QStringList({"Copy Channel ID: 400"}));
        QCOMPARE(entryTexts(menu.actions().at(3)->menu()), QStringList({"Copy Guild ID: 200"}));
        // The entry reads "Copy Guild ID: 200", but only the bare number may reach the clipboard.
        menu.actions().at(3)->menu()->actions().first()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("200"));
    }

    void messageMenu_data()
    {
        // The link column holds what messageLink should return, and linkEnabled the state of the
        // menu entry. They are separate because "server missing" has an enabled entry with an
        // empty link.
        QTest::addColumn<FlakeId>("own");
        QTest::addColumn<FlakeId>("channel");
        QTest::addColumn<FlakeId>("message");
        QTest::addColumn<bool>("pinEnabled");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("linkEnabled");
        const QString web = QStringLiteral("https://discord.com/channels/");
        // DMs and groups use "@me" where a server channel has the server id, followed by channel
        // and message: MsgDm in Dm ends in "@me/500/1001", MsgText in Text in "200/400/1000".
        QTest::newRow("dm, plain") << Own << Dm << MsgDm << true << web + "@me/500/1001" << true;
        QTest::newRow("group, plain") << Own << Group << MsgGroup << true << web + "@me/501/1005" << true;
        QTest::newRow("dm, system message") << Mod << Dm << MsgSystem << false << web + "@me/500/1002" << true;
        QTest::newRow("server, moderator") << Mod << Text << MsgText << true << web + "200/400/1000" << true;
        QTest::newRow("server, no right") << Own << Text << MsgText << false << web + "200/400/1000" << true;
        QTest::newRow("voice channel") << Mod << Voice << MsgVoice << false << QString() << false;
        // MsgVoice is stored in the voice channel, not in this category. The row is about the kind
        // of channel handed to the menu, which alone rules out a link.
        QTest::newRow("category") << Mod << Category << MsgVoice << false << QString() << false;
        // A link needs only ids, so an unstored message still gets one. Pinning is off for it.
        QTest::newRow("not stored") << Own << Dm << FlakeId(7777) << false << web + "@me/500/7777" << true;
        QTest::newRow("server missing") << Own << Orphan << MsgOrphan << false << QString() << true;
    }

    void messageMenu()
    {
        QFETCH(FlakeId, own);
        QFETCH(FlakeId, channel);
        QFETCH(FlakeId, message);
        QFETCH(bool, pinEnabled);
        QFETCH(QString, link);
        QFETCH(bool, linkEnabled);
        std::unique_ptr<QMenu> menu(DisContextMenus::createChannelMessageContextMenu(nullptr, own, channel, message));
        QAction* pin = findMenuEntry(menu.get(), QStringLiteral("Pin Message"));
        QVERIFY(pin);
        QCOMPARE(pin->isEnabled(), pinEnabled);
        QCOMPARE(DisContextMenusImpl::messageLink(channel, message), link);
        QAction* copyLink = findMenuEntry(menu.get(), QStringLiteral("Copy Link to Message"));
        QCOMPARE(copyLink->isEnabled(), linkEnabled);
        QVERIFY(findMenuEntry(menu.get(), QStringLiteral("Copy Message Id: %1").arg(message.toString())));

        // A known text goes into the clipboard first. Where there is no link, "before" must still
        // be there after the trigger; an empty link must not wipe what the user had copied.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        copyLink->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), link.isEmpty() ? QStringLiteral("before") : link);
    }

    void messageMenuEntries()
    {
        // Alice's message seen by Own: details only, not deletable.
        std::unique_ptr<QMenu> menu(DisContextMenus::createChannelMessageContextMenu(nullptr, Own, Dm, MsgDm));
        // Alice isn't signed in here, so the second entry reads "Message Details…". Once she is,
        // as in detailEditsAsTheAuthor, the menu offers "Edit Message…" for the same message.
        QCOMPARE(entryTexts(menu.get()),
            QStringList({"Copy Message to Clipboard", QString::fromUtf8("Message Details…"), "Delete Message",
                "Pin Message", "-", QString::fromUtf8("Add Reaction…"), "-", "Advanced"}));
        QVERIFY(!findMenuEntry(menu.get(), QStringLiteral("Delete Message"))->isEnabled());

        // Details of another's message open read-only in a window of their own.
        findMenuEntry(menu.get(), QString::fromUtf8("Message Details…"))->trigger();
        DisMessageDetail* detail = openDetail();
        QVERIFY(detail);
        QCOMPARE(detail->messageId(), MsgDm);
        QCOMPARE(detail->mode(), DisMessageDetail::ReadOnly);
        QCOMPARE(detail->window()->windowTitle(), QStringLiteral("Message Details"));
        // The guarded pointer turns null when the view is destroyed, which shows that closing the
        // window frees it and doesn't merely hide it. The wait is needed because that deletion is
        // deferred.
        QPointer<DisMessageDetail> gone(detail);
        detail->window()->close();
        QTRY_VERIFY(!gone);

        // A pinned message offers "Unpin Message" and unpins through the REST fake.
        store->exec("insert into channel_pinned_message (channel_id, message_id) values (500, 1001)");
        QVERIFY(env->rig.identifySession(Own));
        const QByteArray pinPath = "/api/v6/channels/500/pins/1001";
        // The route isn't tied to one method, so the request is also checked to be a DELETE; the
        // path alone would not tell unpinning from pinning.
        env->rig.http.route("*", pinPath, LoopbackHttpServer::Response::withStatus(204));
        std::unique_ptr<QMenu> pinned(DisContextMenus::createChannelMessageContextMenu(nullptr, Own, Dm, MsgDm));
        QAction* unpin = findMenuEntry(pinned.get(), QStringLiteral("Unpin Message"));
        QVERIFY(unpin);
        unpin->trigger();
        QTRY_COMPARE(env->rig.http.requestCount(pinPath), 1);
        QCOMPARE(env->rig.http.requests().last().method, QByteArray("DELETE"));
    }

    void copyingMessages()
    {
        const struct {
            FlakeId own, message;
            QString copied;
        } cases[] = {
            {Own, MsgText, "hello"}, {Own, MsgDeleted, "before"}, // a plain member may not see deleted messages
            {Mod, MsgDeleted, "gone"},                            // the owner may
        };
        for (const auto& c : cases) {
            // Reset for every case, so that a refused copy shows as the unchanged "before" and not
            // as text left over from the previous case.
            QGuiApplication::clipboard()->setText(QStringLiteral("before"));
            DisContextMenusImpl::copyMessageContentToClipboard(c.own, c.message);
            QCOMPARE(QGuiApplication::clipboard()->text(), c.copied);
        }
    }

    void emojiEntriesEscapeNames()
    {
        // Emoji, server and role all get the same name full of markup, so one escaped string can
        // be expected in all three places.
        store->exec("insert into emoji (id, name) values (600, '<b>x</b>')");
        store->exec("update guild set name = '<b>x</b>' where id = 200");
        store->exec("update role set name = '<b>x</b>' where id = 300");
        store->exec("insert into emoji_guild (emoji_id, guild_id) values (600, 200)");
        const QString lit = QStringLiteral("&lt;b&gt;x&lt;/b&gt;");

        QMenu guildOnly;
        // The fallback name "ignored" must not appear, because the stored emoji has a name of its
        // own.
        DisContextMenus::addDiscordEmojiMenuItems(&guildOnly, Emoji, QStringLiteral("ignored"));
        // The label can be searched for from the menu, as a menu takes the widget of a widget
        // action as its child. Each %1 is replaced by the same escaped name, first for the emoji
        // and then for the server.
        QCOMPARE(guildOnly.findChild<QLabel*>(QStringLiteral("emojiName"))->text(),
            QStringLiteral("<b>%1</b><br/>From %1<br/>").arg(lit));

        // A role link adds the "Exclusive to" part after the server's line. The first menu, built
        // before this row, ends at the line break.
        store->exec("insert into emoji_role (emoji_id, role_id) values (600, 300)");
        QMenu exclusive;
        DisContextMenus::addDiscordEmojiMenuItems(&exclusive, Emoji, QString());
        QCOMPARE(exclusive.findChild<QLabel*>(QStringLiteral("emojiName"))->text(),
            QStringLiteral("<b>%1</b><br/>From %1<br/>Exclusive to <b>%1</b>").arg(lit));
        QCOMPARE(entryTexts(&exclusive),
            QStringList({"Copy Link to Emoji Image", "Open in Web Browser", "-", "[banner]"}));
        auto* picture = exclusive.findChild<DisEmojiLabel*>(QStringLiteral("emojiPicture"));
        QVERIFY(picture);
        QCOMPARE(picture->emojiId(), Emoji);

        QMenu unknown;
        // Id 601 has no row, so the name passed in is used. It is escaped like a stored one, and
        // no "From" line follows.
        DisContextMenus::addDiscordEmojiMenuItems(&unknown, FlakeId(601), QStringLiteral("<i>y</i>"));
        QCOMPARE(unknown.findChild<QLabel*>(QStringLiteral("emojiName"))->text(),
            QStringLiteral("<b>&lt;i&gt;y&lt;/i&gt;</b>"));
    }

    // "Add Reaction…" opens whichever picker is registered as a window of the
    // menu's parent; each pick adds one reaction, and only a pick with the
    // close flag closes the picker.
    void reactionPicker()
    {
        store->exec("insert into emoji (id, name) values (600, 'blob')");
        QTemporaryDir dir;
        // The picture database holds a single emoji, id 1 with code point U+1F600. The twemoji(1)
        // key picked below refers to it.
        MiniTwemojiDb::makeDb(dir.filePath("twemoji.moxdb"),
            {{1, MiniTwemojiDb::codepoints({0x1F600}), {"grinning"}, 0}});
        g_twemojiImages = new MoxTwemojiImages(dir.filePath("twemoji.moxdb"));
        QVERIFY(env->rig.identifySession(Own));
        // Each reaction has a path of its own, so one fallback answers them all instead of a route
        // for each.
        env->rig.http.setFallback(
            [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response::withStatus(204); });
        // Returns the emoji part of each reaction request in sending order. Splitting the path at
        // "/" gives an empty part 0, then "api", "v6", "channels", "500", "messages", "1001",
        // "reactions", which leaves the emoji at index 8.
        auto reactions = [this] {
            QList<QByteArray> out;
            for (const auto& r : env->rig.http.requests()) {
                if (r.method == "PUT" && r.path.startsWith("/api/v6/channels/500/messages/1001/reactions/"))
                    out << r.path.split('/').value(8);
            }
            return out;
        };
        QPointer<MoxEmojiPicker> made;
        MoxEmojiPicker::setFactory([&made](const MoxEmojiPickerSubset&, QWidget* parent) {
            made = new MoxEmojiPicker(parent);
            return made.data();
        });
        QWidget parent;
        // Declared after its parent, so the menu is destroyed first and detaches itself. The other
        // way round, the parent would delete a menu that the smart pointer still owns.
        std::unique_ptr<QMenu> menu(DisContextMenus::createChannelMessageContextMenu(&parent, Own, Dm, MsgDm));
        findMenuEntry(menu.get(), QString::fromUtf8("Add Reaction…"))->trigger();
        QVERIFY(made);
        QCOMPARE(made->parentWidget(), &parent);
        QVERIFY(made->isWindow() && made->isVisible());
        QCOMPARE(made->size(), QSize(333, 300));
        // The last two values tie the picker to this account and this channel.
        QCOMPARE(made->subsetFilter(), (MoxEmojiPickerSubset{1, 12, Own.value(), Dm.value()}));

        emit made->picked(MoxEmojiPickerKey::twemoji(1), false);
        emit made->picked(MoxEmojiPickerKey::discordCustom(Emoji), false);
        // Unknown emoji and keys of no kind add nothing.
        emit made->picked(MoxEmojiPickerKey::discordCustom(FlakeId(601)), false);
        emit made->picked(MoxEmojiPickerKey(), false);
        QTRY_COMPARE(reactions().size(), 2);
        // Unicode emoji go out as percent-encoded UTF-8 (U+1F600 is F0 9F 98 80), custom ones as
        // name and id, where the colon of "blob:600" becomes %3A.
        QCOMPARE(reactions(), (QList<QByteArray>{"%F0%9F%98%80", "blob%3A600"}));
        QVERIFY(made->isVisible());
        emit made->picked(MoxEmojiPickerKey::discordCustom(Emoji), true);
        QTRY_VERIFY(!made);
        // "blob" was already picked once; picking it again sends another request, which makes
        // three.
        QTRY_COMPARE(reactions().size(), 3);

        // Without a registered picker the least one stands in, on the same path.
        MoxEmojiPicker::setFactory(nullptr);
        findMenuEntry(menu.get(), QString::fromUtf8("Add Reaction…"))->trigger();
        // The first picker has been destroyed by now, so the search under the parent can only find
        // the new one.
        auto* least = parent.findChild<MoxEmojiPicker*>();
        QVERIFY(least && least->isWindow() && least->isVisible());
        QCOMPARE(least->size(), QSize(333, 300));
        emit least->picked(MoxEmojiPickerKey::discordCustom(Emoji), false);
        QTRY_COMPARE(reactions().size(), 4);
        // The picture store is a global that cleanup doesn't touch, so this test removes it.
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
    }

    // With two accounts signed in, an edit from the details window leaves as
    // the message's author, not as the account whose menu opened it.
    void detailEditsAsTheAuthor()
    {
        // Own signs in first and so becomes the default account. The tokens differ so that the
        // request shows which account sent it.
        QVERIFY(env->rig.identifySession(Own, QStringLiteral("own-token"), QStringLiteral("s-own")));
        QVERIFY(env->rig.identifySession(Alice, QStringLiteral("alice-token"), QStringLiteral("s-alice")));
        QCOMPARE(g_disClient->hack_getDefaultUserId(), Own);
        const QByteArray path = "/api/v6/channels/500/messages/1001";
        env->rig.http.route("PATCH", path, LoopbackHttpServer::Response::withStatus(204));

        // Alice is one of the own accounts: her message is offered for editing.
        std::unique_ptr<QMenu> menu(DisContextMenus::createChannelMessageContextMenu(nullptr, Own, Dm, MsgDm));
        findMenuEntry(menu.get(), QString::fromUtf8("Edit Message…"))->trigger();
        QPointer<DisMessageDetail> detail = openDetail();
        QVERIFY(detail);
        detail->setMode(DisMessageDetail::Editable);
        // The editor and the button box are found by type, which relies on the view having one
        // main instance of each.
        detail->findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("changed"));
        QTest::mouseClick(detail->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QTRY_COMPARE(env->rig.http.requestCount(path), 1);
        const LoopbackHttpServer::Request edit = env->rig.http.requests().last();
        QCOMPARE(edit.method, QByteArray("PATCH"));
        // The menu was opened as Own, the default account, yet the token has to be Alice's, since
        // she wrote the message.
        QCOMPARE(edit.header("authorization"), QByteArray("alice-token"));
        QVERIFY(edit.body.contains("changed"));
        // Nothing here closes the window: after OK the view has to go away by itself.
        QTRY_VERIFY(!detail);
    }

    void popupMenusDeleteThemselves()
    {
        QWidget parent;
        DisContextMenus::popupChannelMessageContextMenu(&parent, Own, Dm, MsgDm, QPoint(10, 10));
        // The popup function returns nothing, so its menu is picked up as a child of the parent
        // widget.
        QPointer<QMenu> menu = parent.findChild<QMenu*>();
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        // Hiding is how a menu ends, whether an entry was chosen or not. The menu must then delete
        // itself, as nobody else holds it.
        menu->hide();
        QTRY_VERIFY(!menu);
    }
};

MOX_TEST_MAIN(TestDisContextMenus)

} // namespace
} // namespace tst_discontextmenus

#include "tst_discontextmenus.moc"

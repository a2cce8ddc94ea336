// The sidebar's Discord section over a fixture store: the service's order,
// change sets, voice users and the names of conversations.

#include "support/BadgeStyleGlobals.h"
#include "support/BookmarkStore.h"
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/TestFont.h"

#include "core/gui/MoxSettings.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxNotif.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"
#include "toolkit/nimbralstyle.h"

#include <QtTest/QtTest>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "support/TestMain.h"
#include <memory>

namespace tst_sbardiscord {
namespace {

using namespace MoxSbar;

namespace {

// Fills a Discord store with guilds, categories, channels and conversations and checks the
// sidebar's item tree, names, counts and menus against it. initTestCase() writes the fixture once,
// and makeView() gives each test a view for the account Own. A test that changes something writes
// to the store first and then emits a change set, which tells the view what to read again. The
// store is shared and the tests run in the order they are declared, so rows written by one are
// still there for those after it.
const FlakeId Own(42);
const FlakeId Alice(43);
const FlakeId Bob(44);
const FlakeId Carol(45);

// Guilds: G1 has no stored position, G2 and G3 have 1 and 0.
const FlakeId G1(1001), G2(1002), G3(1003), Foreign(1004);
// In G2: two categories, channels with and without a category.
const FlakeId CatA(2001), CatB(2002);
// TextInA and TextInA2 are stored with the same position, so only their ids decide which comes
// first.
const FlakeId TextTop1(2101), TextTop2(2102), TextInA(2103), TextInA2(2104);
const FlakeId VoiceTop(2201), VoiceInA(2202);
// ForeignText is in a guild that Own is not a member of, so it must never get an item.
const FlakeId G1Text(2301), G3Text(2302), ForeignText(2303);
// Conversations.
const FlakeId DmAlice(3001), DmOld(3002), Group3(3003), DmNoMessage(3004);

// Guild, channel and category items keep their id in flake(0), and the name is then taken from the
// cache. Other kinds give an empty string.
QString nameOf(MoxSbarView* view, uint32_t item)
{
    ViewPriv* d = view->priv();
    switch (d->kindOf(item)) {
    case DiscordGuild:
        return DisCache::guildName(d->infos[int(item)].flake(0));
    case DiscordGuildTextChannel:
    case DiscordGuildVoiceChannel:
    case DiscordGuildChannelCategory:
        return DisCache::guildChannelDisplayName(d->infos[int(item)].flake(0));
    default:
        return QString();
    }
}

// Children of an item that have a kind, by their names, skipping folders.
QStringList namesUnder(MoxSbarView* view, int item)
{
    QStringList out;
    // A child of a kind that nameOf() does not handle adds an empty string, so a stray item shows
    // up in the comparison instead of going unnoticed.
    for (int c = view->firstChild(uint32_t(item)); c >= 0; c = view->nextSibling(uint32_t(c)))
        out << nameOf(view, uint32_t(c));
    return out;
}

QStringList entryTexts(const QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions()) {
        // Separators are left out here, so a test that cares about them has to count the menu's
        // actions itself.
        if (a->isSeparator())
            continue;
        out << (a->menu() ? a->menu()->title() : a->text());
    }
    return out;
}

// Matches the whole raw text, ampersands and the trailing "…" included; null when there is no such
// entry.
QAction* findEntry(const QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

class TestSbarDiscord : public QObject {
    Q_OBJECT

    std::unique_ptr<DisTestEnv> env;
    // A member because the application uses it for as long as it is installed; a local one would
    // be gone after initTestCase().
    QTranslator translator;

    // A change set carries kinds and ids but no data, so the rows must be in the store before this
    // is called. The checks follow directly, without running an event loop in between.
    void emitChanges(const DisChanges& c) { emit g_disClient->disChanges(c); }

    std::unique_ptr<MoxSbarView> makeView()
    {
        auto view = std::make_unique<MoxSbarView>();
        view->resize(300, 800);
        view->show();
        // Callers check for null before they use the view.
        if (!QTest::qWaitForWindowExposed(view.get()))
            return nullptr;
        // The view fills its Discord section for the account named here. The signal is sent for
        // each new view, since an earlier one reached only the views of that time.
        emit g_disManager->activeUserIdChanged(Own);
        return view;
    }

    GuildDirectory guildDir(MoxSbarView* view, FlakeId guild)
    {
        ViewPriv* d = view->priv();
        // A guild item keeps its directory, the items of its text, voice and category folders, at
        // place 3; a category item has its own at place 2. An unknown id would look up item 0.
        return d->infos[int(d->guildItems.value(guild))].dir(3);
    }

    GuildDirectory categoryDir(MoxSbarView* view, FlakeId category)
    {
        ViewPriv* d = view->priv();
        return d->infos[int(d->categoryItems.value(category))].dir(2);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // English plurals ("3 members").
        const QString dir = qEnvironmentVariable("MOXTREL_BUILD_DIR") + QStringLiteral("/translations");
        // Without the translation a count such as "3 members" would not come out in its plural
        // form, so a failed load ends the run and prints the directory that was tried.
        QVERIFY2(translator.load(QStringLiteral("moxtrel_en.qm"), dir), qPrintable(dir));
        QCoreApplication::installTranslator(&translator);
        QApplication::setStyle(new NimbralStyle);
        TestFont::useAsApplicationFont();
        BadgeStyleGlobals::init(QColor(200, 30, 30));
        env = std::make_unique<DisTestEnv>();
        // Starts the client whose database path the fixture needs further down.
        QVERIFY(env->start());
        MoxNotif::createGlobalData();
        g_preferences->source_list = TestFont::font(12);

        DisStoreFixture s(g_disClient->dbPath());
        s.addUser(Own, QStringLiteral("me"));
        s.addUser(Alice, QStringLiteral("alice"), QStringLiteral("0001"), QString(), DisUserStatusCode::Online);
        s.addUser(Bob, QStringLiteral("bob"));
        s.addUser(Carol, QStringLiteral("carol"));
        // All four guilds are added with Own as the last argument, but the loop below makes Own a
        // member of three. Foreign thus shows that the view goes by membership.
        for (FlakeId g : {G1, G2, G3, Foreign})
            s.addGuild(g, QStringLiteral("guild-%1").arg(g.value()), QString(), Own);
        for (FlakeId g : {G1, G2, G3})
            s.addMember(g, Own);
        // G2 gets position 1 and G3 gets 0, while G1 has no row. The expected order is therefore
        // G1, G3, G2, which is neither the order of the ids nor that of insertion.
        s.exec("insert into user_guild_position (user_id, guild_id, position) values (42, 1002, 1), (42, 1003, 0)");
        // Both categories have position 0 and the one with the higher id is added first, so a view
        // that kept the order of insertion would fail.
        s.addGuildCategory(G2, CatB, QStringLiteral("cat-b"), 0);
        s.addGuildCategory(G2, CatA, QStringLiteral("cat-a"), 0);
        s.addGuildTextChannel(G2, TextTop2, QStringLiteral("top-2"), 1);
        s.addGuildTextChannel(G2, TextTop1, QStringLiteral("top-1"), 0);
        s.addGuildTextChannel(G2, TextInA2, QStringLiteral("in-a-2"), 5, CatA);
        s.addGuildTextChannel(G2, TextInA, QStringLiteral("in-a"), 5, CatA);
        s.addGuildVoiceChannel(G2, VoiceTop, QStringLiteral("voice-top"), 0);
        s.addGuildVoiceChannel(G2, VoiceInA, QStringLiteral("voice-in-a"), 0, CatA);
        s.addGuildTextChannel(G1, G1Text, QStringLiteral("g1-text"));
        s.addGuildTextChannel(G3, G3Text, QStringLiteral("g3-text"));
        s.addGuildTextChannel(Foreign, ForeignText, QStringLiteral("foreign"));
        // The ids at the end give the order of the conversations: 9000, 7000, 5000, and then the
        // one that has none. They are not inserted in that order.
        s.addPrivateChannel(DmOld, {Own, Bob}, false, QString(), FlakeId(5000));
        s.addPrivateChannel(DmAlice, {Own, Alice}, false, QString(), FlakeId(9000));
        s.addPrivateChannel(Group3, {Own, Bob, Carol}, true, QString(), FlakeId(7000));
        s.addPrivateChannel(DmNoMessage, {Own, Carol});
    }

    void cleanupTestCase()
    {
        MoxNotif::destroyGlobalData();
        env.reset();
        BadgeStyleGlobals::deinit();
    }

    void serviceOrder()
    {
        auto view = makeView();
        QVERIFY(view);
        ViewPriv* d = view->priv();
        // The section hangs directly under the root while an account is active;
        // activeAccountGoesAway() checks the opposite.
        QCOMPARE(view->parent(d->discordSectionItem), int(view->rootItem()));

        // The private group first, then guilds: unpositioned first, then by position.
        QVector<uint32_t> top;
        for (int c = view->firstChild(d->discordContentItem); c >= 0; c = view->nextSibling(uint32_t(c)))
            top << uint32_t(c);
        // The group of private conversations and three guilds. A fifth item would be the foreign
        // guild.
        QCOMPARE(top.size(), 4);
        QCOMPARE(d->kindOf(top[0]), uint32_t(DiscordPrivsGroup));
        QCOMPARE(nameOf(view.get(), top[1]), QStringLiteral("guild-1001"));
        QCOMPARE(nameOf(view.get(), top[2]), QStringLiteral("guild-1003"));
        QCOMPARE(nameOf(view.get(), top[3]), QStringLiteral("guild-1002"));
        QVERIFY(!d->guildItems.contains(Foreign));
        QVERIFY(!d->guildChannelItems.contains(ForeignText));

        // In a guild: uncategorised text, voice, then categories; equal positions by id.
        const GuildDirectory g2 = guildDir(view.get(), G2);
        // Text channels are shown with a leading "#", voice channels and categories without.
        QCOMPARE(namesUnder(view.get(), int(g2.textFolder)), QStringList({"#top-1", "#top-2"}));
        QCOMPARE(namesUnder(view.get(), int(g2.voiceFolder)), QStringList({"voice-top"}));
        QCOMPARE(namesUnder(view.get(), int(g2.categoryFolder)), QStringList({"cat-a", "cat-b"}));
        const GuildDirectory a = categoryDir(view.get(), CatA);
        QCOMPARE(namesUnder(view.get(), int(a.textFolder)), QStringList({"#in-a", "#in-a-2"}));
        QCOMPARE(namesUnder(view.get(), int(a.voiceFolder)), QStringList({"voice-in-a"}));
        // The three folders are neighbours, so text comes before voice and voice before categories
        // even where one of them is empty.
        QCOMPARE(view->nextSibling(g2.textFolder), int(g2.voiceFolder));
        QCOMPARE(view->nextSibling(g2.voiceFolder), int(g2.categoryFolder));

        // Conversations newest first, the one without a message last.
        QVector<FlakeId> convs;
        // A conversation item keeps its channel id in flake(2), not in flake(0) as guild items do.
        for (int c = discordPrivsGroupFirstChanItem(view.get(), Own); c >= 0; c = view->nextSibling(uint32_t(c)))
            convs << d->infos[c].flake(2);
        QCOMPARE(convs, QVector<FlakeId>({DmAlice, Group3, DmOld, DmNoMessage}));
    }

    void namesOfConversations()
    {
        auto view = makeView();
        QVERIFY(view);
        ViewPriv* d = view->priv();
        QString name;
        FlakeId partner;
        DisUserStatusCode status = DisUserStatusCode::Unknown;
        SharedImage avatar;
        // The result says whether one of the values passed in was changed, not whether the
        // conversation was found. They start out empty, so the first call returns true.
        QVERIFY(findPrivChanDataStuff(d, d->style.rowIconSize, DmAlice, Own, &name, &partner, &status, &avatar));
        QCOMPARE(name, QStringLiteral("alice"));
        QCOMPARE(partner, Alice);
        QCOMPARE(status, DisUserStatusCode::Online);
        QVERIFY(!avatar.isNull());
        // The same call again finds the values up to date and returns false.
        QVERIFY(!findPrivChanDataStuff(d, d->style.rowIconSize, DmAlice, Own, &name, &partner, &status, &avatar));

        // Cleared so that what is left over from Alice cannot pass for the group's result.
        name.clear();
        partner = FlakeId();
        findPrivChanDataStuff(d, d->style.rowIconSize, Group3, Own, &name, &partner, &status, &avatar);
        // A group without a name of its own is called by its size, and the count includes Own:
        // Own, Bob and Carol.
        QCOMPARE(name, QStringLiteral("3 members"));
        // A group has no single partner, so the id stays null.
        QVERIFY(partner.isNull());
    }

    void changes()
    {
        auto view = makeView();
        QVERIFY(view);
        ViewPriv* d = view->priv();
        // Writes to the database behind the view's back. The view does not change until
        // emitChanges() names the rows, and each step below builds on the ones before it.
        DisStoreFixture s(g_disClient->dbPath());

        // A channel whose category is missing sits under the guild, and moves
        // once the category appears.
        const FlakeId NewCat(2003), Orphan(2105);
        // NewCat is not in the store yet, so the channel refers to a category that nobody knows.
        s.addGuildTextChannel(G2, Orphan, QStringLiteral("orphan"), 9, NewCat);
        emitChanges(DisChangeBuilder().add(DisChange::ChannelChanged, Orphan));
        QVERIFY(d->guildChannelItems.contains(Orphan));
        // The item number is kept to show below that the same item is moved, not replaced by a new
        // one.
        const uint32_t orphan = d->guildChannelItems.value(Orphan);
        QCOMPARE(view->parent(orphan), int(guildDir(view.get(), G2).textFolder));
        s.addGuildCategory(G2, NewCat, QStringLiteral("new-cat"), 9);
        // Names the category only. The view has to find the waiting channel without being told
        // about it.
        emitChanges(DisChangeBuilder().add(DisChange::ChannelChanged, NewCat));
        QCOMPARE(view->parent(orphan), int(categoryDir(view.get(), NewCat).textFolder));

        // A deleted category's channels move to the end of the guild's folders.
        s.exec("update guild_channel_category set deleted = 1 where id = 2001");
        emitChanges(DisChangeBuilder().add(DisChange::ChannelChanged, CatA));
        QVERIFY(!d->categoryItems.contains(CatA));
        const GuildDirectory g2 = guildDir(view.get(), G2);
        // The text channels of the category are appended after top-1 and top-2 in their own order,
        // so in-a-2 comes last.
        QCOMPARE(view->lastChild(g2.textFolder), int(d->guildChannelItems.value(TextInA2)));
        QCOMPARE(view->parent(d->guildChannelItems.value(TextInA)), int(g2.textFolder));
        // Voice channels go to the guild's voice folder, not to the text folder with the others.
        QCOMPARE(view->parent(d->guildChannelItems.value(VoiceInA)), int(g2.voiceFolder));

        // Voice states of two users: two rows under the channel and a count of 2.
        s.exec("insert into voice_state values ('s1', 43, 2201, 1002, 0, 0, 0, 0), ('s2', 44, 2201, 1002, 0, 0, 0, 0)");
        // Users 43 and 44 are Alice and Bob, and channel 2201 is VoiceTop in G2. Both arrive in
        // one change set, and neither may replace the other.
        emitChanges(DisChangeBuilder().add(DisChange::VoiceStateChanged, Alice).add(DisChange::VoiceStateChanged, Bob));
        const uint32_t voice = d->guildChannelItems.value(VoiceTop);
        QCOMPARE(d->voiceUserItems.size(), 2);
        QVERIFY(findDiscordGuildChannelVoiceUserItem(view.get(), Alice, VoiceTop) >= 0);
        QVERIFY(findDiscordGuildChannelVoiceUserItem(view.get(), Bob, VoiceTop) >= 0);
        QCOMPARE(view->parent(uint32_t(findDiscordGuildChannelVoiceUserItem(view.get(), Bob, VoiceTop))), int(voice));
        QCOMPARE(discordVoiceChannelUserCount(view.get(), VoiceTop), 2);

        // Guild positions together with a channel change reorder the guilds.
        s.exec("update user_guild_position set position = 5 where guild_id = 1003");
        // The channel change rides along to show that it does not crowd out the new guild order.
        // G3 now has 5 against 1 for G2 and so goes to the end.
        emitChanges(
            DisChangeBuilder().add(DisChange::GuildPositionsChanged, Own).add(DisChange::ChannelChanged, G1Text));
        QCOMPARE(view->lastChild(d->discordContentItem), int(d->guildItems.value(G3)));

        // The own user leaving a guild drops it with all its rows.
        const int before = d->guildChannelItems.size();
        s.exec("delete from guild_member where guild_id = 1002 and user_id = 42");
        emitChanges(DisChangeBuilder().add(DisChange::GuildMemberRemoved, G2, Own));
        QVERIFY(!d->guildItems.contains(G2));
        QVERIFY(!d->guildChannelItems.contains(TextTop1));
        QVERIFY(!d->guildChannelItems.contains(VoiceTop));
        // Empty altogether, because at this point G2 is the only guild with categories.
        QVERIFY(d->categoryItems.isEmpty());
        // The seven are the two top text channels, the two from CatA, the orphan and the two voice
        // channels.
        QCOMPARE(d->guildChannelItems.size(), before - 7);
        // The rows of Alice and Bob sat under VoiceTop and must not outlive it.
        QVERIFY(d->voiceUserItems.isEmpty());

        // An overflowed batch brings everything back in line.
        s.addMember(G2, Own);
        // An overflowed set does not say what changed, so the view has to compare everything with
        // the store. G2 is a member guild again but is not named.
        emitChanges(DisChangeBuilder().overflow());
        QVERIFY(d->guildItems.contains(G2));
        QVERIFY(d->guildChannelItems.contains(TextTop1));
        // Recreated voice rows show their users at once.
        QCOMPARE(d->voiceUserItems.size(), 2);
    }

    void guildCountsItsUnreadChannels()
    {
        auto view = makeView();
        QVERIFY(view);
        // Counts as the service reports them at start, through the manager;
        // one channel sits in a category.
        emit g_disClient->userUnreadCountersInitialized(Own, {{TextTop1, 5}, {TextInA, 7}});
        QCOMPARE(discordChannelUnreadCount(TextTop1), 5);
        // Counts channels with something unread, not messages: 5 and 7 give 2, not 12.
        QCOMPARE(discordGuildUnreadCount(view.get(), G2), 2);
        QCOMPARE(discordGuildUnreadCount(view.get(), G3), 0);
    }

    void activeAccountGoesAway()
    {
        auto view = makeView();
        QVERIFY(view);
        ViewPriv* d = view->priv();
        // Makes sure there was something to clear, or the checks below would pass on a view that
        // had never been filled.
        QVERIFY(!d->guildItems.isEmpty());
        // A null id means that no account is active.
        emit g_disManager->activeUserIdChanged(FlakeId());
        QVERIFY(d->guildItems.isEmpty());
        QVERIFY(d->guildChannelItems.isEmpty());
        QVERIFY(d->privChannelItems.isEmpty());
        // The section item still exists but is taken out of the tree, hence no parent.
        QCOMPARE(view->parent(d->discordSectionItem), -1);
    }
    void menus()
    {
        auto view = makeView();
        QVERIFY(view);
        // A guild where the user holds no rights, and one named with "&".
        const FlakeId Plain(1005), PlainText(2401), Amp(1006);
        {
            // The block closes the fixture before the first menu is built. No change set is sent
            // for these guilds, so the menus have to work without the view being told of them.
            DisStoreFixture s(g_disClient->dbPath());
            s.addGuild(Plain, QStringLiteral("plain"));
            s.addMember(Plain, Own);
            s.addGuildTextChannel(Plain, PlainText, QStringLiteral("locked"));
            s.addGuild(Amp, QStringLiteral("A&B"), QString(), Own);
        }
        // Fills a fresh menu for each case, so entries cannot pile up from one to the next.
        const auto build = [&](const std::function<void(QMenu*)>& fill) {
            auto m = std::make_unique<QMenu>();
            fill(m.get());
            return m;
        };
        auto text = build([&](QMenu* m) { addDisGuildTextChannelMenuItems(view.get(), m, TextTop1); });
        QCOMPARE(entryTexts(text.get()),
            QStringList({"Open in New Tab", "Add Bookmark", "#top-1 Properties", "Mute", "Advanced",
                QStringLiteral("Invite to #top-1…")}));
        QVERIFY(findEntry(text.get(), QStringLiteral("Invite to #top-1…"))->isEnabled());
        auto locked = build([&](QMenu* m) { addDisGuildTextChannelMenuItems(view.get(), m, PlainText); });
        // Without the right to invite, the entry is still there but disabled.
        QVERIFY(!findEntry(locked.get(), QStringLiteral("Invite to #locked…"))->isEnabled());
        auto voice = build([&](QMenu* m) { addDisGuildVoiceChannelMenuItems(view.get(), m, VoiceTop); });
        QCOMPARE(entryTexts(voice.get()), QStringList({"Join Voice: voice-top", "voice-top Properties", "Advanced"}));
        // The first action is the one to join the voice channel.
        QVERIFY(voice->actions()[0]->isEnabled());
        // The last entry is the partner's banner, a widget without text.
        auto dm = build([&](QMenu* m) { addDisPrivChannelMenuItems(view.get(), m, DmAlice, Own, Alice); });
        QCOMPARE(entryTexts(dm.get()),
            QStringList({"View Profile", "View Avatar", "Advanced", "Voice Call", "Add Friend", "Block",
                "Open in New Tab", "Add Bookmark", "Close Direct Message", ""}));
        // With no partner given, all entries about a person or about closing the conversation drop
        // out and the call remains.
        auto lone = build([&](QMenu* m) { addDisPrivChannelMenuItems(view.get(), m, DmAlice, Own, FlakeId()); });
        QCOMPARE(entryTexts(lone.get()), QStringList({"Voice Call"}));
        auto group = build([&](QMenu* m) { addDisPrivChannelMenuItems(view.get(), m, Group3, Own, FlakeId()); });
        QCOMPARE(entryTexts(group.get()), QStringList({"Voice Call", "Leave Group Chat"}));

        // "Open in New Tab" goes out as a middle click would.
        QSignalSpy middle(view.get(), &MoxSbarView::pickedByMiddleClicking);
        findEntry(text.get(), QStringLiteral("Open in New Tab"))->trigger();
        QCOMPARE(middle.size(), 1);
        // The location has to travel with the signal, as the receiver opens the tab from it.
        QCOMPARE(middle[0][0].value<MoxNavLoc>(), MoxNavLoc::discordChannel(TextTop1));

        // The guild menu, with a name holding "&".
        Vis_DiscordGuild amp;
        // The visual is made by hand, since the menu is built from its guild id and name; it does
        // not have to come from the view.
        amp.guild = Amp;
        amp.name = QStringLiteral("A&B");
        disGuildContextMenu(view.get(), QPoint(5, 5), &amp);
        // The menu is shown without waiting for an answer, so it is picked up as the newest direct
        // child of the view. Submenus belong to the menu itself and are not found this way.
        QMenu* guildMenu = view->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).last();
        // The ampersand is doubled in each label that holds the name, including those of the last
        // two entries.
        QCOMPARE(entryTexts(guildMenu),
            QStringList({"Mark A&&B as Read", "A&&B Settings", "Advanced", "Manage Discord Servers", "Leave A&&B",
                "Expand Categories in A&&B", "Collapse Categories in A&&B"}));
        guildMenu->close();

        // Collapse Categories leaves sub-categories alone, also while the guild is folded.
        ViewPriv* d = view->priv();
        const FlakeId Sub(2004);
        {
            DisStoreFixture s(g_disClient->dbPath());
            // Sub is first added and announced as a top category, so that the next step has to
            // move an existing item under Top.
            s.addGuildCategory(G3, Sub, QStringLiteral("sub"), 0);
        }
        emitChanges(DisChangeBuilder().add(DisChange::ChannelChanged, Sub));
        const FlakeId Top(2005);
        {
            DisStoreFixture s(g_disClient->dbPath());
            s.addGuildCategory(G3, Top, QStringLiteral("top"), 1);
            s.exec("update guild_channel_category set parent_id = 2005 where id = 2004");
        }
        // Top is new and Sub has a new parent, both in one set; Sub can only be placed once Top
        // has an item.
        emitChanges(DisChangeBuilder().add(DisChange::ChannelChanged, Top).add(DisChange::ChannelChanged, Sub));
        const uint32_t top = d->categoryItems.value(Top), sub = d->categoryItems.value(Sub);
        QCOMPARE(view->parent(sub), int(categoryDir(view.get(), Top).categoryFolder));
        // Confirms that the guild is folded, the case the command below has to cope with. A guild
        // item keeps its content item in w[2].
        QVERIFY(isFatGroupCollapsed(view.get(), d->guildItems.value(G3), d->infos[int(d->guildItems.value(G3))].w[2]));
        Vis_DiscordGuild g3;
        g3.guild = G3;
        g3.name = QStringLiteral("g3");
        disGuildContextMenu(view.get(), QPoint(5, 5), &g3);
        guildMenu = view->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).last();
        findEntry(guildMenu, QStringLiteral("Collapse Categories in g3"))->trigger();
        QVERIFY(isCategoryCollapsed(view.get(), top));
        // Only categories directly under the guild are folded, so Sub keeps its state inside the
        // folded Top.
        QVERIFY(!isCategoryCollapsed(view.get(), sub));
        guildMenu->close();
    }

    void addBookmark()
    {
        auto view = makeView();
        QVERIFY(view);
        // Without folders (the store makes a default one).
        BookmarkStore store;
        MoxSavedData& saved = store.saved;
        QSignalSpy changed(&saved, &MoxSavedData::playlistsChanged);
        const MoxNavLoc loc = MoxNavLoc::discordChannel(TextTop1);

        // Created without a parent, so the test owns the menu.
        std::unique_ptr<QMenu> menu(createAddToPlaylistsMenu(view.get(), nullptr, loc));
        QCOMPARE(menu->title(), QStringLiteral("Add Bookmark"));
        QCOMPARE(entryTexts(menu.get()), QStringList({QStringLiteral("Add to New Bookmark Folder…")}));
        QCOMPARE(menu->actions().size(), 2); // the separator and the entry

        // A blank name makes "Unnamed Folder" holding the location.
        const auto answerDialog = [](const QString& text, bool accept) {
            // Armed before the trigger, as the dialog blocks in there and the timer fires inside
            // it. Here a dialog can also be rejected, to test cancelling.
            QTimer::singleShot(0, [text, accept] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (auto* dlg = qobject_cast<QInputDialog*>(w)) {
                        dlg->setTextValue(text);
                        accept ? dlg->accept() : dlg->reject();
                    }
                }
            });
        };
        answerDialog(QStringLiteral("   "), true);
        findEntry(menu.get(), QStringLiteral("Add to New Bookmark Folder…"))->trigger();
        QCOMPARE(saved.playlists().size(), 1);
        const int folder = saved.playlists()[0].id;
        QCOMPARE(saved.playlists()[0].name, QStringLiteral("Unnamed Folder"));
        QCOMPARE(saved.playlistEntries(folder), QVector<MoxNavLoc>({loc}));
        // The signal arrives later, through the event loop. Creating the folder and adding the
        // first bookmark must be merged into one.
        QTRY_COMPARE(changed.size(), 1);

        // Cancelling creates and adds nothing.
        answerDialog(QStringLiteral("nope"), false);
        // The menu from before is used again; it needs no knowledge of existing folders to make a
        // new one.
        findEntry(menu.get(), QStringLiteral("Add to New Bookmark Folder…"))->trigger();
        QCOMPARE(saved.playlists().size(), 1);

        // Adding a location twice stores it twice; one change signal per edit.
        menu.reset(createAddToPlaylistsMenu(view.get(), nullptr, loc));
        // The folder list is fixed when the menu is made, so a new menu is needed to see "Unnamed
        // Folder".
        QCOMPARE(entryTexts(menu.get()),
            QStringList({"Unnamed Folder", QStringLiteral("Add to New Bookmark Folder…")}));
        findEntry(menu.get(), QStringLiteral("Unnamed Folder"))->trigger();
        QCOMPARE(saved.playlistEntries(folder), QVector<MoxNavLoc>({loc, loc}));
        QTRY_COMPARE(changed.size(), 2);
        // Gives a surplus signal time to arrive; without the wait the count of 2 would only show
        // that enough came, not that no more did.
        QTest::qWait(20);
        QCOMPARE(changed.size(), 2);
    }

    void leaveAsksFirst()
    {
        auto view = makeView();
        QVERIFY(view);
        // The account needs a session on the loopback rig before the leave request is expected.
        QVERIFY(env->rig.identifySession(Own));
        // Counts only DELETE requests for guild 1001, so other traffic of the session does not
        // matter.
        const auto deletes = [&] {
            int n = 0;
            for (const LoopbackHttpServer::Request& r : env->rig.http.requests())
                n += r.method == "DELETE" && r.path.endsWith("/users/@me/guilds/1001");
            return n;
        };
        // The server answers 204, success without a body, so the client gets no error that might
        // lead to another try.
        env->rig.http.route("DELETE", "/api/v6/users/@me/guilds/1001", LoopbackHttpServer::Response::withStatus(204));
        Vis_DiscordGuild g1;
        g1.guild = G1;
        g1.name = QStringLiteral("guild-1001");
        // The two ways to decline come first, Cancel and then closing the window, which the empty
        // string stands for. Leave is last, so the single request counted at the end also shows
        // that the first two sent nothing.
        for (const QString& answer : {QStringLiteral("Cancel"), QString(), QStringLiteral("Leave")}) {
            disGuildContextMenu(view.get(), QPoint(5, 5), &g1);
            QMenu* menu = view->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).last();
            findEntry(menu, QStringLiteral("Leave guild-1001"))->trigger();
            menu->close();
            // The question box is not modal: it waits beside the window.
            QMessageBox* box = view->findChildren<QMessageBox*>().value(0);
            QVERIFY(box);
            QVERIFY(box->isVisible());
            QCOMPARE(box->windowTitle(), QStringLiteral("Leave Server"));
            QCOMPARE(box->text(), QStringLiteral("Are you sure you want to leave guild-1001?"));
            // The text contains a guild's name, which people choose freely; as plain text, markup
            // in it is shown and not interpreted.
            QCOMPARE(box->textFormat(), Qt::PlainText);
            if (answer.isEmpty()) {
                box->close();
            } else {
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == answer)
                        b->click();
            }
            // The box is deleted a little later. The next round has to wait for that, or it would
            // find the old box as the first one.
            QTRY_VERIFY(view->findChildren<QMessageBox*>().isEmpty());
        }
        // The request goes over the network and so arrives after the click has returned.
        QTRY_COMPARE(deletes(), 1);
        // Leaves time for a second request, which the last check would then catch.
        QTest::qWait(50);
        QCOMPARE(deletes(), 1);
    }
};

MOX_TEST_MAIN(TestSbarDiscord)

} // namespace
} // namespace tst_sbardiscord

#include "tst_sbardiscord.moc"

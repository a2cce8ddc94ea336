/*
 * Checks which change masks the DisListen listeners emit and which values they return afterwards,
 * against a small hand-written store. init() fills the same users, guilds, role and channels
 * before each case. A typical case sets params on a listener, rewrites rows in the store and then
 * sends a change set through emitChanges(). The store tells the listeners nothing by itself, so
 * rows have to be written before the set that names them. masksOf() turns the recorded signals
 * into a list, which compares their number and their bits in one step.
 */
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisListen.h"
#include "toolkit/MoxGuiIcons.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_dislisten {
namespace {

using namespace DisListen;

namespace {

const FlakeId Own(10);
const FlakeId Alice(11);
const FlakeId Bob(12);
const FlakeId Carol(13);
const FlakeId Guild(20);
const FlakeId OtherGuild(21);
const FlakeId Role(30);
const FlakeId Text(40);
const FlakeId Dm(41);
const FlakeId Group(42);
// Not added by init(), so a listener can be pointed at a channel that the store does not hold yet.
const FlakeId Later(43);

// Emits the client's own signal. The cases compare results right after this call, so they rely on
// the listeners being served before the emit returns.
void emitChanges(const DisChanges& changes)
{
    emit g_disClient->disChanges(changes);
}

// Gives one entry per emission, in order. An empty list means no signal at all, and one signal of
// 37 stays distinct from three signals of 1, 4 and 32.
QList<uint> masksOf(const QSignalSpy& spy)
{
    QList<uint> out;
    for (const QList<QVariant>& args : spy)
        out.append(args[0].toUInt());
    return out;
}

// The defaults suit cases that ask neither for guild-bound values nor for an avatar.
UserParams userParams(FlakeId user, UserProps::Type props, FlakeId guild = FlakeId(), int avatarSize = -1)
{
    UserParams p;
    p.userId = user;
    p.guildId = guild;
    p.avatarSize = avatarSize;
    p.props = props;
    return p;
}

// Fills in ownUserId for each channel, because a direct message takes its name from the recipient
// who is not the own user. channels() clears it again to reach the fallback name.
ChannelParams channelParams(FlakeId channel, ChannelProps::Type props = ChannelProps::Name | ChannelProps::Image,
    int imageSize = 16)
{
    ChannelParams p;
    p.ownUserId = Own;
    p.channelId = channel;
    p.imageSize = imageSize;
    p.props = props;
    return p;
}

} // namespace

class TestDisListen : public QObject {
    Q_OBJECT
private:
    // Declared before the store, so even without cleanup() the store would be destroyed first,
    // while the environment still exists.
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisStoreFixture> store;

private Q_SLOTS:
    void initTestCase() { MoxGuiIcons::initGlobalData(); }

    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        QVERIFY(g_disListenManager);
        // The fixture opens the client's database by path, so the environment must have started
        // before this line.
        store.reset(new DisStoreFixture(g_disClient->dbPath()));
        store->addUser(Own, QStringLiteral("me"));
        store->addUser(Alice, QStringLiteral("alice"), QStringLiteral("0420"), QString(), DisUserStatusCode::Online);
        store->addUser(Bob, QStringLiteral("bob"));
        store->addUser(Carol, QStringLiteral("carol"));
        store->addGuild(Guild, QStringLiteral("guild"));
        store->addGuild(OtherGuild, QStringLiteral("other"));
        store->addRole(Guild, Role, QStringLiteral("red"), 0xFF0000);
        store->addMember(Guild, Alice, QStringLiteral("ally"), {Role});
        // Alice has another nick and no role here. Switching her listener between the two guilds
        // must therefore change the nick and drop the colour.
        store->addMember(OtherGuild, Alice, QStringLiteral("al"));
        store->addGuildTextChannel(Guild, Text, QStringLiteral("general"));
        store->addPrivateChannel(Dm, {Own, Bob});
        // The own user is among the three recipients, and channels() expects the count to include
        // it.
        store->addPrivateChannel(Group, {Own, Bob, Carol}, true);
    }

    // Releases the store before the environment whose database it writes to. The next init()
    // builds both again, so rows changed by one case do not reach the next.
    void cleanup()
    {
        store.reset();
        env.reset();
    }

    // A change set in, the masks emitted by one user listener out.
    void userFanOut_data()
    {
        QTest::addColumn<uint>("props");
        QTest::addColumn<bool>("overflow");
        QTest::addColumn<bool>("roleFirst");
        // Expected emissions, in order. With props 63 the new name (1), status (4) and nick (32)
        // arrive as one signal of 37, although three items of the set concern Alice. The unchanged
        // discriminator (2) and role colour (16) stay out.
        QTest::addColumn<QList<uint>>("masks");
        // Alice is renamed, goes idle and gets another nick; the set names her
        // user and presence items and a member item of the guild.
        QTest::newRow("user and presence: one signal with the union")
            << 63u << false << false << QList<uint>{1u | 4u | 32u};
        // 20 asks for status (4) and role colour (16). The set names Alice's role, but its stored
        // colour is still the same, so the mask holds only 4.
        QTest::newRow("role change first: member item adds nothing") << 20u << false << true << QList<uint>{4u};
        // The listener wants only the name, so the overflowed set yields 1 although status and
        // nick changed as well.
        QTest::newRow("overflow: only the wanted bits") << 1u << true << false << QList<uint>{1u};
        // 2 asks for the discriminator. It stays 0420, so the listener is silent even though the
        // set names its user.
        QTest::newRow("nothing wanted that changed") << 2u << false << false << QList<uint>{};
    }

    void userFanOut()
    {
        QFETCH(uint, props);
        QFETCH(bool, overflow);
        QFETCH(bool, roleFirst);
        QFETCH(QList<uint>, masks);
        DisUserListener listener;
        listener.setParams(userParams(Alice, props, Guild));
        QSignalSpy spy(&listener, &DisUserListener::propertiesChanged);

        // The listener took its values from the rows of init() when its params were set. The mask
        // reports how these new rows differ from them.
        store->addUser(Alice, QStringLiteral("alice2"), QStringLiteral("0420"), QString(), DisUserStatusCode::Idle);
        store->addMember(Guild, Alice, QStringLiteral("ally2"), {Role});
        DisChangeBuilder changes;
        if (overflow)
            changes.overflow();
        if (roleFirst)
            changes.add(DisChange::RoleUpdated, Guild, Role);
        changes.add(DisChange::UserChanged, Alice)
            .add(DisChange::PresenceChanged, Alice)
            .add(DisChange::GuildMemberUpdated, Guild, Alice);
        emitChanges(changes);
        QCOMPARE(masksOf(spy), masks);
        // Only the rows with 63 and 1 follow the name. For 20 and 2 the listener was never asked
        // to compute it.
        if (props & UserProps::Name)
            QCOMPARE(listener.userName(), QStringLiteral("alice2"));
    }

    void userValues()
    {
        DisUserListener listener;
        listener.setParams(userParams(Alice, UserProps::All, Guild, 32));
        QCOMPARE(listener.userName(), QStringLiteral("alice"));
        QCOMPARE(listener.userDiscrim(), QStringLiteral("#0420"));
        QCOMPARE(listener.userNick(), QStringLiteral("ally"));
        QCOMPARE(listener.userRoleColor(), QColor(0xFF0000));
        QCOMPARE(listener.userStatusCode(), int(DisUserStatusCode::Online));
        QVERIFY(!listener.userAvatar().isNull());

        // Equal params: nothing recomputed, nothing emitted.
        QSignalSpy spy(&listener, &DisUserListener::propertiesChanged);
        listener.setParams(listener.params());
        QCOMPARE(spy.count(), 0);

        // Another guild recomputes only nick and colour: a renamed user whose
        // change set has not come keeps the cached name.
        store->addUser(Alice, QStringLiteral("renamed"), QStringLiteral("0420"));
        // Brings the cache up to date without the client's signal, so the listener is not told.
        // Were the name recomputed on the guild switch below, it would read "renamed".
        DisCache::applyChanges(DisChangeBuilder().add(DisChange::UserChanged, Alice));
        listener.setParams(userParams(Alice, UserProps::All, OtherGuild, 32));
        QCOMPARE(listener.userName(), QStringLiteral("alice"));
        QCOMPARE(listener.userNick(), QStringLiteral("al"));
        // Alice has no role in the other guild, and a missing colour shows as an invalid QColor.
        QVERIFY(!listener.userRoleColor().isValid());
        // Another user recomputes everything.
        listener.setParams(userParams(Bob, UserProps::All, OtherGuild, 32));
        QCOMPARE(listener.userName(), QStringLiteral("bob"));
        // Bob is not a member of the other guild, so he has no nick there.
        QVERIFY(listener.userNick().isEmpty());
        // Two of the three setParams() calls changed values, yet none emitted. The signal is kept
        // for changes from outside, so whoever sets new params has to read the values without
        // waiting for it.
        QCOMPARE(spy.count(), 0);

        listener.clear();
        QVERIFY(listener.isNull());
        QVERIFY(listener.userName().isEmpty() && listener.userDiscrim().isEmpty() && listener.userNick().isEmpty());
        QVERIFY(listener.userAvatar().isNull());
        QVERIFY(!listener.userRoleColor().isValid());
        QCOMPARE(listener.userStatusCode(), 0);
    }

    void avatarArrivalBySize()
    {
        DisUserListener small;
        DisUserListener large;
        small.setParams(userParams(Alice, UserProps::Avatar, FlakeId(), 32));
        large.setParams(userParams(Alice, UserProps::Avatar, FlakeId(), 64));
        QSignalSpy smallSpy(&small, &DisUserListener::propertiesChanged);
        QSignalSpy largeSpy(&large, &DisUserListener::propertiesChanged);
        const SharedImage before = large.userAvatar();
        const SharedImage image = SharedImage::createPlain(g_disAvatarImages->noAvatarPixmap(QSize(32, 32)),
            QSize(32, 32));
        // Announces a picture for Alice at size 32. Only the listener that asked for 32 takes it
        // and emits 8, the avatar bit; the one for 64 keeps the image it had.
        emit g_disAvatarImages->avatarPresented(Alice, 32, image);
        QCOMPARE(masksOf(smallSpy), QList<uint>{8u});
        QCOMPARE(small.userAvatar(), image);
        QCOMPARE(largeSpy.count(), 0);
        QCOMPARE(large.userAvatar(), before);
    }

    void channels()
    {
        DisChannelListener text;
        text.setParams(channelParams(Text));
        QCOMPARE(text.channelType(), int(DisChannelType::GuildText));
        QCOMPARE(text.channelName(), QStringLiteral("#general"));
        QCOMPARE(text.guildId(), Guild);
        QVERIFY(text.channelImage().isNull()); // the guild has no icon

        DisChannelListener group;
        group.setParams(channelParams(Group));
        QCOMPARE(group.channelName(), QStringLiteral("3 members"));

        DisChannelListener dm;
        dm.setParams(channelParams(Dm));
        QCOMPARE(dm.channelName(), QStringLiteral("bob"));
        QCOMPARE(dm.otherUserId(), Bob);
        QVERIFY(!dm.channelImage().isNull());

        ChannelParams noOwner = channelParams(Dm);
        // Without the own id there is no telling which of the two recipients is the partner, so
        // the name falls back to a fixed text.
        noOwner.ownUserId = FlakeId();
        DisChannelListener unknownDm;
        unknownDm.setParams(noOwner);
        QCOMPARE(unknownDm.channelName(), QStringLiteral("Unknown Direct Message"));

        // The partner's rename reaches the direct message.
        QSignalSpy dmSpy(&dm, &DisChannelListener::propertiesChanged);
        // Watches from before Bob's rename, so a needless signal to the group would show up in the
        // comparison further down.
        QSignalSpy groupSpy(&group, &DisChannelListener::propertiesChanged);
        store->addUser(Bob, QStringLiteral("robert"));
        emitChanges(DisChangeBuilder().add(DisChange::UserChanged, Bob));
        QCOMPARE(masksOf(dmSpy), QList<uint>{1u});
        QCOMPARE(dm.channelName(), QStringLiteral("robert"));

        // A recipient joins the group.
        store->addPrivateChannel(Group, {Own, Bob, Carol, Alice}, true);
        emitChanges(DisChangeBuilder().add(DisChange::PrivateRecipientAdded, Group, Alice));
        // Exactly one signal since the spy was set. Bob's rename gave none, although he is in the
        // group, because "3 members" did not change; the new recipient did change it.
        QCOMPARE(masksOf(groupSpy), QList<uint>{1u});
        QCOMPARE(group.channelName(), QStringLiteral("4 members"));

        // A guild that gains an icon: its channels take the new image.
        QSignalSpy textSpy(&text, &DisChannelListener::propertiesChanged);
        store->addGuild(Guild, QStringLiteral("guild"), QStringLiteral("0123456789abcdef0123456789abcdef"));
        emitChanges(DisChangeBuilder().add(DisChange::GuildChanged, Guild));
        // Only the image bit: the guild keeps its name, and the channel's name does not depend on
        // it.
        QCOMPARE(masksOf(textSpy), QList<uint>{2u});
        QVERIFY(!text.channelImage().isNull());
    }

    void pendingChannelResolves()
    {
        DisChannelListener later;
        DisChannelListener nameOnly;
        later.setParams(channelParams(Later));
        // Follows the same missing channel but wants no image, to see what a narrower listener is
        // told when the channel turns up.
        nameOnly.setParams(channelParams(Later, ChannelProps::Name, -1));
        // An unknown channel is no error: its type reads 0 until a change set makes it known.
        QCOMPARE(later.channelType(), 0);
        QSignalSpy spy(&later, &DisChannelListener::propertiesChanged);
        QSignalSpy nameSpy(&nameOnly, &DisChannelListener::propertiesChanged);

        // Changes that are not about guilds or channels do not recheck.
        store->addGuildTextChannel(Guild, Later, QStringLiteral("later"));
        emitChanges(DisChangeBuilder().add(DisChange::UserChanged, Bob));
        QCOMPARE(spy.count(), 0);

        emitChanges(DisChangeBuilder().add(DisChange::ChannelChanged, Later));
        QCOMPARE(masksOf(spy), QList<uint>{7u});
        // The full mask of 7 goes even to the listener that asked only for the name. When a
        // pending channel resolves, the mask is not cut down to the wanted props as it is for
        // users.
        QCOMPARE(masksOf(nameSpy), QList<uint>{7u});
        QCOMPARE(later.channelName(), QStringLiteral("#later"));
        QCOMPARE(later.guildId(), Guild);
    }

    void guilds()
    {
        DisGuildListener listener;
        GuildParams p;
        p.guildId = Guild;
        p.props = GuildProps::Name;
        listener.setParams(p);
        QCOMPARE(listener.guildName(), QStringLiteral("guild"));
        QSignalSpy spy(&listener, &DisGuildListener::propertiesChanged);
        store->addGuild(Guild, QStringLiteral("renamed"));
        // The guild is named twice in one set, and still the listener emits once.
        emitChanges(DisChangeBuilder().add(DisChange::GuildChanged, Guild).add(DisChange::GuildChanged, Guild));
        QCOMPARE(masksOf(spy), QList<uint>{1u});
        QCOMPARE(listener.guildName(), QStringLiteral("renamed"));
    }

    void slotDeletesListenersNotYetSignalled()
    {
        auto* first = new DisUserListener;
        auto* second = new DisUserListener;
        auto* third = new DisUserListener;
        for (DisUserListener* l : {first, second, third})
            l->setParams(userParams(Alice, UserProps::Status));
        // Whichever is signalled first deletes the other two.
        QVector<DisUserListener*> all{first, second, third};
        int signalled = 0;
        for (DisUserListener* l : all) {
            // Captures the vector by reference, so each slot sees which listeners are left, and
            // its own listener by value, since the loop variable changes.
            connect(l, &DisUserListener::propertiesChanged, this, [&, l] {
                ++signalled;
                for (DisUserListener* other : all) {
                    // This runs while the manager is still serving the change set. The manager
                    // must not touch a listener again once a slot has deleted it.
                    if (other != l)
                        delete other;
                }
                // Assigned after the loop, since replacing the vector while it is being iterated
                // would invalidate the iteration. It leaves just the survivor for the test to
                // delete.
                all = {l};
            });
        }
        store->addUser(Alice, QStringLiteral("alice"), QStringLiteral("0420"), QString(), DisUserStatusCode::Idle);
        emitChanges(DisChangeBuilder().add(DisChange::PresenceChanged, Alice));
        QCOMPARE(signalled, 1);
        QCOMPARE(all.size(), 1);
        delete all[0];
    }

    void listenersOutliveTheManager()
    {
        auto* user = new DisUserListener;
        auto* channel = new DisChannelListener;
        auto* guild = new DisGuildListener;
        user->setParams(userParams(Alice, UserProps::All, Guild, 16));
        channel->setParams(channelParams(Text));
        // Two of the listeners have params set at this point and the third never got any. All
        // three must cope with the manager going first, and their destructors run without one.
        delete g_disListenManager;
        // Cleared together with the object, so that the listeners find no manager instead of a
        // dangling pointer.
        g_disListenManager = nullptr;
        // Without a manager users still compute; the others ignore new params.
        user->setParams(userParams(Bob, UserProps::Name));
        QCOMPARE(user->userName(), QStringLiteral("bob"));
        channel->setParams(channelParams(Dm));
        // Still the type of the text channel: the params for the direct message were ignored and
        // the old values kept.
        QCOMPARE(channel->channelType(), int(DisChannelType::GuildText));
        delete user;
        delete channel;
        delete guild;

        // Created when the manager is already gone. It must accept params and be destroyed without
        // ever having had one.
        DisUserListener orphan;
        orphan.setParams(userParams(Alice, UserProps::Name));
        QCOMPARE(orphan.params().userId, Alice);
    }
};

MOX_TEST_MAIN(TestDisListen)

} // namespace
} // namespace tst_dislisten

#include "tst_dislisten.moc"

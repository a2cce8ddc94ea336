#include "DisManagerUnreadsEnv.h"

#include "support/TestMain.h"
#include <QtCore/QTranslator>

namespace tst_dismanager_unreads_notifs {
namespace {

class TestDisManagerNotifs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        const QString dir = qEnvironmentVariable("MOXTREL_BUILD_DIR") + QStringLiteral("/translations");
        QVERIFY2(m_translator.load(QStringLiteral("moxtrel_en.qm"), dir), qPrintable(dir));
        QCoreApplication::installTranslator(&m_translator);
    }

    void messageNotifications()
    {
        Env e;
        QVERIFY(e.connect());

        // One notification per direct message; dismissing one reads the
        // channel and takes all of its notifications.
        e.message(FlakeId(7000), Dm, Bob, QStringLiteral("one"));
        e.message(FlakeId(7001), Dm, Bob, QStringLiteral("two"));
        e.message(FlakeId(7002), Group, Bob, QStringLiteral("three"));
        QCOMPARE(notifSummary(), (QStringList{"0:500:42:one", "0:500:42:two", "0:501:42:three"}));
        QSignalSpy unreads(g_disManager, &DisManager::unreadsChanged);
        emit msgNotifs().at(1)->item()->dismissed();
        QCOMPARE(notifSummary(), QStringList{"0:501:42:three"});
        QCOMPARE(g_disManager->channelUnreadCount(Dm), 0);
        QTRY_COMPARE(unreads.count(), 1);
        QCOMPARE(unreads.at(0).at(0).value<Unreads>(), (Unreads{{Dm, 0}}));
        g_disManager->markChannelsAsRead({Group});
        QVERIFY(notifSummary().isEmpty());

        // A mention notifies even in a muted channel; dismissing it removes
        // only it. Mentioning oneself notifies nothing.
        e.mute(Muted, true);
        QTRY_VERIFY(g_disManager->mutedChannels().contains(Muted));
        e.message(FlakeId(7100), Muted, Bob, QStringLiteral("hey <@42>"), {Own});
        e.message(FlakeId(7101), chan(2), Bob, QStringLiteral("and <@42>"), {Own});
        e.message(FlakeId(7102), chan(2), Bob, QStringLiteral("not you <@8>"), {Eve});
        e.message(FlakeId(7103), chan(2), Own, QStringLiteral("me <@42>"), {Own});
        QCOMPARE(notifSummary(), (QStringList{"1:101:42:hey <@42>", "1:102:42:and <@42>"}));
        emit msgNotifs().at(0)->item()->dismissed();
        QCOMPARE(notifSummary(), QStringList{"1:102:42:and <@42>"});
        QCOMPARE(g_disManager->channelUnreadCount(chan(2)), 2);

        // A direct message opened after connecting notifies too.
        e.store->addPrivateChannel(FlakeId(502), {Own, Eve});
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::ChannelChanged, FlakeId(502)));
        e.message(FlakeId(7150), FlakeId(502), Eve, QStringLiteral("new"));
        QCOMPARE(notifSummary(), (QStringList{"1:102:42:and <@42>", "0:502:42:new"}));
        g_disManager->markChannelsAsRead({FlakeId(502)});

        // A private message written by one own account in a group another
        // one watches would notify that one only; here nobody else watches.
        e.message(FlakeId(7200), Group, Own, QStringLiteral("mine"));
        QCOMPARE(notifSummary().size(), 1);
    }

    void friendRequests()
    {
        Env e;
        QVERIFY(e.connect());
        QVERIFY(!listedFriendNotif());
        QSignalSpy counts(g_disManager, &DisManager::pendingFriendRequestsCountChanged);

        auto relationship = [&](FlakeId other, int type, bool add) {
            if (add)
                e.store->addRelationship(Own, other, type);
            else
                e.store->exec(qPrintable(
                    QStringLiteral("delete from user_relationship where other_user_id = %1").arg(other.toString())));
            emit g_disClient->disChanges(
                DisChangeBuilder().add(add ? DisChange::RelationshipAdded : DisChange::RelationshipRemoved, Own, other,
                    FlakeId(quint64(type))));
        };
        relationship(Bob, 3, true);
        MoxTextNotif* n = listedFriendNotif();
        QVERIFY(n);
        QCOMPARE(n->actions().size(), 1);
        QCOMPARE(n->actions().at(0).text(), QStringLiteral("Open Friends"));
        relationship(Eve, 3, true);
        relationship(FlakeId(9), 1, true); // a friend, not a request
        QCOMPARE(g_disManager->pendingFriendRequests(), 2);
        QVERIFY(n->isEnabled());
        QCOMPARE(listedFriendText(), QStringLiteral("2 pending friend requests"));
        relationship(Bob, 3, false);
        QVERIFY(n->isEnabled());
        QCOMPARE(listedFriendText(), QStringLiteral("1 pending friend request"));
        relationship(Eve, 3, false);
        QVERIFY(!n->isEnabled());
        QCOMPARE(counts.count(), 4);
        QCOMPARE(counts.last().at(0).toInt(), 0);

        // The preference hides and shows it with the current count.
        relationship(Bob, 3, true);
        relationship(Eve, 3, true);
        QVERIFY(n->isEnabled());
        g_preferences->notify_on_friend_requests = false;
        emit g_globalEvents->preferencesChanged();
        QVERIFY(!n->isEnabled());
        relationship(FlakeId(10), 3, true);
        QVERIFY(!n->isEnabled());
        g_preferences->notify_on_friend_requests = true;
        emit g_globalEvents->preferencesChanged();
        QVERIFY(n->isEnabled());
        QCOMPARE(listedFriendText(), QStringLiteral("3 pending friend requests"));

        // Dismissed, it stays away until the count grows.
        emit n->item()->dismissed();
        QVERIFY(!n->isEnabled());
        relationship(Bob, 3, false);
        QVERIFY(!n->isEnabled());
        relationship(Bob, 3, true);
        QVERIFY(n->isEnabled());

        // "Open Friends" from a chat window opens the friends view there.
        QVERIFY(e.showTab(MoxNavLoc::accounts()));
        emit n->item()->actionTriggered(0, e.window->mainTabs());
        QVERIFY(!n->isEnabled());
        QTRY_VERIFY(e.window->mainTabs()->currentNavLoc() == MoxNavLoc::discordFriends());
    }

    void messageNotificationItem()
    {
        Env e;
        QVERIFY(e.connect());
        DisMsgNotif n(nullptr);
        DisNotifs::MsgNotifParams p;
        p.text = QStringLiteral("hi there");
        p.authorId = Bob;
        p.ownUserId = Own;
        n.setParams(p);
        // Without a channel there is nowhere to go.
        QCOMPARE(n.item()->actionsCount(), 0);
        QCOMPARE(n.trayBody(), QStringLiteral("<bob> hi there"));

        p.channelId = chan(1);
        p.type = DisNotifs::MsgNotifType::Mention;
        p.authorId = FlakeId(77); // not in the store: shown by id
        n.setParams(p);
        QCOMPARE(n.item()->actionsCount(), 1);
        QCOMPARE(n.item()->actions().at(0).text(), QStringLiteral("Go"));
        QCOMPARE(n.trayBody(), QStringLiteral("<77> hi there"));
        p.text.clear();
        n.setParams(p);
        QVERIFY(n.trayBody().isEmpty());

        QVERIFY(!n.isEnabled());
        n.setEnabled(true);
        QVERIFY(MoxNotif::g_moxNotifManager->items().contains(n.item()));
        // "Go" opens the channel in the window it came from.
        QVERIFY(e.showTab(MoxNavLoc::accounts()));
        emit n.item()->actionTriggered(0, e.window->mainTabs());
        QTRY_VERIFY(e.window->mainTabs()->currentNavLoc() == MoxNavLoc::discordChannel(chan(1)));
    }

    // Through the fake gateway: a direct message in the background counts and
    // notifies; bringing its channel forward clears both and one
    // acknowledgement reaches the REST fake when the timer fires.
    void gatewayMessageEndToEnd()
    {
        Env e;
        QVERIFY(e.env.rig.connectSession());
        const QJsonObject ready = QJsonDocument::fromJson(R"({
            "session_id": "s-1",
            "user": {"id": "42", "username": "me", "discriminator": "0001"},
            "guilds": [],
            "private_channels": [{"id": "500", "type": 1,
                                  "recipients": [{"id": "7", "username": "bob", "discriminator": "0002"}]}]
        })")
                                      .object();
        e.env.rig.gateway.sendDispatch("READY", FakeEtf::Term::fromJson(ready));
        QTRY_COMPARE(g_disManager->activeUserId(), Own);
        QVERIFY(e.showTab(MoxNavLoc::accounts()));

        const QJsonObject msg = QJsonDocument::fromJson(R"({
            "id": "1000", "channel_id": "500", "content": "ping", "type": 0,
            "author": {"id": "7", "username": "bob", "discriminator": "0002"}
        })")
                                    .object();
        e.env.rig.gateway.sendDispatch("MESSAGE_CREATE", FakeEtf::Term::fromJson(msg));
        QTRY_COMPARE(notifSummary(), QStringList{"0:500:42:ping"});
        QCOMPARE(g_disManager->channelUnreadCount(Dm), 1);

        QVERIFY(e.showTab(MoxNavLoc::discordChannel(Dm)));
        QTRY_COMPARE(g_disManager->channelUnreadCount(Dm), 0);
        QTRY_VERIFY(notifSummary().isEmpty());
        QTimer* t = managerTimer("readAckTimer");
        QTRY_VERIFY(t->isActive());
        QVERIFY(ackRequests(e.env.rig.http).isEmpty());
        fire(t);
        QTRY_COMPARE(ackPaths(e.env.rig.http), QList<QByteArray>{ackPath(Dm, FlakeId(1000))});
    }

private:
    QTranslator m_translator;
};

MOX_TEST_MAIN(TestDisManagerNotifs)

} // namespace
} // namespace tst_dismanager_unreads_notifs

#include "tst_dismanager_unreads_notifs.moc"

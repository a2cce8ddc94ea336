#include "DisManagerUnreadsEnv.h"
#include "support/TestMain.h"

namespace tst_dismanager_unreads_mutes {
namespace {

class TestDisManagerMutes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initialCounters()
    {
        Env e;
        QVERIFY(e.connect());
        QVERIFY(e.showTab(MoxNavLoc::discordChannel(chan(9))));
        QTRY_COMPARE(g_disManager->foregroundChannels(), QSet<FlakeId>{chan(9)});
        e.mute(Muted, true);
        QTRY_VERIFY(g_disManager->mutedChannels().contains(Muted));
        for (int i = 0; i < 3; ++i)
            e.message(FlakeId(quint64(5000 + i)), chan(0), Bob);
        // A channel counted before it became muted by a reload keeps its count
        // until the clean-up.
        e.message(FlakeId(5010), chan(2), Bob);
        e.store->setChannelMuted(Own, Guild, chan(2), true);
        emit g_disClient->disChanges(DisChangeBuilder().overflow());
        QVERIFY(g_disManager->mutedChannels().contains(chan(2)));
        QCOMPARE(g_disManager->channelUnreadCount(chan(2)), 1);

        QSignalSpy unreads(g_disManager, &DisManager::unreadsChanged);
        emit g_disClient->userUnreadCountersInitialized(Own,
            {{chan(0), 1}, {chan(1), 0}, {chan(3), 2}, {Muted, 4}, {chan(9), 1}, {Forbidden, 1}, {Dm, 1}});
        QCOMPARE(unreads.count(), 1);
        QCOMPARE(unreads.takeFirst().at(0).value<Unreads>(),
            (Unreads{{chan(3), 2}, {chan(9), 1}, {Forbidden, 1}, {Dm, 1}}));
        QCOMPARE(g_disManager->channelUnreadCount(chan(0)), 3);

        QTRY_COMPARE_WITH_TIMEOUT(unreads.count(), 1, 2000);
        QCOMPARE(unreads.takeFirst().at(0).value<Unreads>(), (Unreads{{chan(2), 0}, {chan(9), 0}, {Forbidden, 0}}));
        QCOMPARE(g_disManager->unreadCounts(), (Unreads{{chan(0), 3}, {chan(3), 2}, {Dm, 1}}));
    }

    void mutes()
    {
        Env e;
        QVERIFY(e.connect());
        QSignalSpy muted(g_disManager, &DisManager::mutedChannelsChanged);

        // On and off before the announcement: nothing is announced.
        e.mute(chan(3), true);
        e.mute(chan(3), false);
        QTest::qWait(20);
        QCOMPARE(muted.count(), 0);

        // A real change is announced on its own, and drops the channel's count.
        e.message(FlakeId(6000), chan(4), Bob);
        QSignalSpy unreads(g_disManager, &DisManager::unreadsChanged);
        e.mute(chan(4), true);
        QTRY_COMPARE(muted.count(), 1);
        QCOMPARE(muted.at(0).at(0).value<DisManagerChannelMuteChangeType>(),
            DisManagerChannelMuteChangeType::Individual);
        QCOMPARE((muted.at(0).at(1).value<QHash<FlakeId, bool>>()), (QHash<FlakeId, bool>{{chan(4), true}}));
        QCOMPARE(unreads.count(), 1);
        QCOMPARE(unreads.at(0).at(0).value<Unreads>(), (Unreads{{chan(4), 0}}));

        // The store is reset under a mute: an overflow rebuilds the set.
        e.store->exec("delete from user_guild_setting_channel_override");
        e.store->setChannelMuted(Own, Guild, chan(5), true);
        muted.clear();
        emit g_disClient->disChanges(DisChangeBuilder().overflow());
        QCOMPARE(muted.count(), 1);
        QCOMPARE(muted.at(0).at(0).value<DisManagerChannelMuteChangeType>(), DisManagerChannelMuteChangeType::Reloaded);
        QVERIFY((muted.at(0).at(1).value<QHash<FlakeId, bool>>()).isEmpty());
        QCOMPARE(g_disManager->mutedChannels(), QSet<FlakeId>{chan(5)});

        // Muting goes through the service: nothing for a direct message, one
        // PATCH of the guild settings otherwise; the set waits for the echo.
        e.env.rig.http.clearRequests();
        g_disManager->setChannelMuted(Own, Dm, true);
        g_disManager->setChannelMuted(Own, chan(5), true); // already muted
        g_disManager->setChannelMuted(Own, chan(6), true);
        QTRY_COMPARE(e.env.rig.http.requestCount(), 1);
        QTest::qWait(20);
        const LoopbackHttpServer::Request r = e.env.rig.http.requests().at(0);
        QCOMPARE(r.method, QByteArray("PATCH"));
        QCOMPARE(r.path, QByteArray("/api/v6/users/@me/guilds/1/settings"));
        QCOMPARE(QJsonDocument::fromJson(r.body),
            QJsonDocument::fromJson(R"({"channel_overrides":{"106":{"muted":true}}})"));
        QCOMPARE(e.env.rig.http.requestCount(), 1);
        QVERIFY(!g_disManager->mutedChannels().contains(chan(6)));
    }

    // Two own accounts in one server: the other account's mutes hide none of
    // the default account's unread messages when the set is rebuilt.
    void rebuildReadsTheDefaultAccount()
    {
        Env e;
        // Both signed in before the store fills, so neither reports unread
        // channels of its own.
        QVERIFY(e.connect(false));
        const FlakeId second(43);
        QVERIFY(e.env.rig.identifySession(second, QStringLiteral("tok-2"), QStringLiteral("s-2")));
        QCOMPARE(g_disClient->hack_getDefaultUserId(), Own);
        e.fill();
        e.store->addMember(Guild, second);
        e.store->setChannelMuted(second, Guild, chan(7), true);
        e.store->setChannelMuted(Own, Guild, chan(8), true);
        emit g_disClient->disChanges(DisChangeBuilder().overflow());
        QCOMPARE(g_disManager->mutedChannels(), QSet<FlakeId>{chan(8)});

        QSignalSpy unreads(g_disManager, &DisManager::unreadsChanged);
        e.message(FlakeId(7000), chan(7), Bob);
        e.message(FlakeId(7001), chan(8), Bob);
        QCOMPARE(unreads.count(), 2);
        QCOMPARE(unreads.at(0).at(0).value<Unreads>(), (Unreads{{chan(7), 1}}));
        QCOMPARE(unreads.at(1).at(0).value<Unreads>(), (Unreads{{chan(8), 0}}));
        QCOMPARE(g_disManager->unreadCounts(), (Unreads{{chan(7), 1}}));
    }

    void ignoredUsersBlob()
    {
        QCOMPARE(DisManagerImpl::serializeMutedUsers({FlakeId(42)}).toHex(),
            QByteArray("00000001"
                       "00000001"
                       "000000000000002a"));
        QCOMPARE(DisManagerImpl::deserializeMutedUsers(QByteArray::fromHex("00000001"
                                                                           "00000001"
                                                                           "000000000000002a")),
            QSet<FlakeId>{FlakeId(42)});
        const QSet<FlakeId> many{FlakeId(1), FlakeId(quint64(1) << 62), FlakeId(9)};
        QCOMPARE(DisManagerImpl::deserializeMutedUsers(DisManagerImpl::serializeMutedUsers(many)), many);
        // Other versions, truncated lists and a lying count read as nothing.
        QVERIFY(DisManagerImpl::deserializeMutedUsers(QByteArray::fromHex("00000002"
                                                                          "00000001"
                                                                          "000000000000002a"))
                    .isEmpty());
        QVERIFY(DisManagerImpl::deserializeMutedUsers(QByteArray::fromHex("00000001"
                                                                          "00000002"
                                                                          "000000000000002a"))
                    .isEmpty());
        QVERIFY(DisManagerImpl::deserializeMutedUsers(QByteArray::fromHex("00000001"
                                                                          "7fffffff"))
                    .isEmpty());

        {
            Env e(QByteArray::fromHex("00000002"
                                      "00000001"
                                      "000000000000002a"));
            QVERIFY(g_disManager->mutedUsers().isEmpty());
        }
        {
            Env e(QByteArray::fromHex("00000001"
                                      "00000001"
                                      "000000000000002a"));
            QCOMPARE(g_disManager->mutedUsers(), QSet<FlakeId>{FlakeId(42)});
            QSignalSpy changed(g_disManager, &DisManager::mutedUsersChanged);
            g_disManager->addMutedUser(FlakeId(42));
            QCOMPARE(changed.count(), 0);
            g_disManager->addMutedUser(FlakeId(7));
            QCOMPARE(changed.count(), 1);
            QCOMPARE(changed.at(0).at(0).value<QSet<FlakeId>>(), QSet<FlakeId>{FlakeId(7)});
            QCOMPARE(DisManagerImpl::deserializeMutedUsers(g_savedData->loadBlob("discord_ignored_users")),
                (QSet<FlakeId>{FlakeId(42), FlakeId(7)}));
            g_disManager->removeMutedUser(FlakeId(7));
            g_disManager->removeMutedUser(FlakeId(42));
            QCOMPARE(changed.count(), 3);
            QCOMPARE(changed.at(2).at(1).value<QSet<FlakeId>>(), QSet<FlakeId>{FlakeId(42)});
            QVERIFY(g_disManager->isUserMuted(FlakeId(42)) == false);
            // The empty set is not stored: the blob is gone.
            QVERIFY(g_savedData->loadBlob("discord_ignored_users").isEmpty());
        }
    }
};

MOX_TEST_MAIN(TestDisManagerMutes)

} // namespace
} // namespace tst_dismanager_unreads_mutes

#include "tst_dismanager_unreads_mutes.moc"

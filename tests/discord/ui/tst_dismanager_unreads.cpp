#include "DisManagerUnreadsEnv.h"
#include "support/FakeClock.h"
#include "support/TestMain.h"
#include "support/WaitUntil.h"

#include <QtCore/QElapsedTimer>

namespace tst_dismanager_unreads {
namespace {

class TestDisManagerUnreads : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changeSetItems()
    {
        Env e;
        QVERIFY(e.connect());
        QVERIFY(e.showTab(MoxNavLoc::accounts()));
        QVERIFY(g_disManager->foregroundChannels().isEmpty());
        QSignalSpy unreads(g_disManager, &DisManager::unreadsChanged);
        const int alerts = MoxNotifTestSeam::alerts().size();

        // An ignored author: nothing at all.
        g_disManager->addMutedUser(Bob);
        e.message(FlakeId(1000), Dm, Bob);
        // The own user's message: nothing either.
        e.message(FlakeId(1001), Dm, Own);
        QCOMPARE(unreads.count(), 0);
        QVERIFY(notifSummary().isEmpty());
        g_disManager->removeMutedUser(Bob);

        // A direct message counts, notifies once and alerts.
        e.message(FlakeId(1002), Dm, Bob, QStringLiteral("psst"));
        QCOMPARE(unreads.count(), 1);
        QCOMPARE(unreads.takeFirst().at(0).value<Unreads>(), (Unreads{{Dm, 1}}));
        QCOMPARE(g_disManager->channelUnreadCount(Dm), 1);
        QCOMPARE(notifSummary(), QStringList{"0:500:42:psst"});
        QCOMPARE(MoxNotifTestSeam::alerts().size(), alerts + 1);
        QCOMPARE(MoxNotifTestSeam::alerts().last().widget.data(), e.window.data());
        QCOMPARE(MoxNotifTestSeam::alerts().last().durationMs, 0);

        // A muted channel is counted and reset in the same emission; no alert.
        e.mute(Muted, true);
        QTRY_VERIFY(g_disManager->mutedChannels().contains(Muted));
        unreads.clear();
        e.message(FlakeId(1003), Muted, Bob);
        QCOMPARE(unreads.count(), 1);
        QCOMPARE(unreads.takeFirst().at(0).value<Unreads>(), (Unreads{{Muted, 0}}));
        QCOMPARE(g_disManager->channelUnreadCount(Muted), 0);
        QCOMPARE(MoxNotifTestSeam::alerts().size(), alerts + 1);

        // Ten changed channels never alert by count, a direct message among them.
        DisChangeBuilder ten;
        for (int i = 2; i < 11; ++i)
            ten.add(DisChange::MessageCreated, FlakeId(quint64(2000 + i)), chan(i), Bob);
        ten.add(DisChange::MessageCreated, FlakeId(2100), Group, Bob);
        emit g_disClient->disChanges(ten);
        QCOMPARE(unreads.count(), 1);
        QCOMPARE(unreads.takeFirst().at(0).value<Unreads>().size(), 10);
        QCOMPARE(MoxNotifTestSeam::alerts().size(), alerts + 1);
        // Nine do when one is a direct message.
        DisChangeBuilder nine;
        for (int i = 3; i < 11; ++i)
            nine.add(DisChange::MessageCreated, FlakeId(quint64(3000 + i)), chan(i), Bob);
        nine.add(DisChange::MessageCreated, FlakeId(3100), Group, Bob);
        emit g_disClient->disChanges(nine);
        QCOMPARE(MoxNotifTestSeam::alerts().size(), alerts + 2);
        // The window preference silences alerts.
        g_preferences->use_window_alerts = false;
        e.message(FlakeId(3200), Dm, Bob);
        QCOMPARE(MoxNotifTestSeam::alerts().size(), alerts + 2);
        g_preferences->use_window_alerts = true;
        QCOMPARE(g_disManager->channelUnreadCount(Group), 2);
        QCOMPARE(g_disManager->channelUnreadCount(chan(5)), 2);

        // A read reported by the server clears the count only when it is the
        // active user's.
        unreads.clear();
        emit g_disClient->messageAckReceived(FlakeId(43), Group, FlakeId(3100));
        QTest::qWait(5);
        QCOMPARE(g_disManager->channelUnreadCount(Group), 2);
        emit g_disClient->messageAckReceived(Own, Group, FlakeId(3100));
        QCOMPARE(g_disManager->channelUnreadCount(Group), 0);
        QTRY_COMPARE(unreads.count(), 1);
        QCOMPARE(unreads.at(0).at(0).value<Unreads>(), (Unreads{{Group, 0}}));
    }

    void foregroundChannelAcknowledges()
    {
        Env e;
        QVERIFY(e.connect());
        QVERIFY(e.showTab(MoxNavLoc::accounts()));
        QSignalSpy unreads(g_disManager, &DisManager::unreadsChanged);
        e.message(FlakeId(1000), Dm, Bob);
        e.message(FlakeId(1001), Dm, Bob);
        QCOMPARE(g_disManager->channelUnreadCount(Dm), 2);
        QCOMPARE(notifSummary().size(), 2);
        unreads.clear();

        // Making the direct message the foreground clears its count on the next
        // turn, drops its notifications and queues one acknowledgement of its
        // latest message.
        QVERIFY(e.showTab(MoxNavLoc::discordChannel(Dm)));
        QTRY_COMPARE(g_disManager->foregroundChannels(), QSet<FlakeId>{Dm});
        QTRY_COMPARE(unreads.count(), 1);
        QCOMPARE(unreads.takeFirst().at(0).value<Unreads>(), (Unreads{{Dm, 0}}));
        QCOMPARE(g_disManager->channelUnreadCount(Dm), 0);
        QTRY_VERIFY(notifSummary().isEmpty());

        // New messages there queue acknowledgements instead of counting, and
        // raise the queued id rather than adding entries.
        QTest::qWait(5);
        e.message(FlakeId(1002), Dm, Bob);
        e.message(FlakeId(1003), Dm, Bob);
        QCOMPARE(unreads.count(), 0);
        QVERIFY(notifSummary().isEmpty());
        QTimer* t = managerTimer("readAckTimer");
        QVERIFY(t->isActive());
        fire(t);
        QTRY_COMPARE(ackPaths(e.env.rig.http), QList<QByteArray>{ackPath(Dm, FlakeId(1003))});
        QTest::qWait(20);
        fire(t);
        QTest::qWait(20);
        QCOMPARE(ackRequests(e.env.rig.http).size(), 1);
        QVERIFY(!t->isActive());
    }

    void acknowledgementPacing()
    {
        Env e;
        QVERIFY(e.connect());
        QTimer* t = managerTimer("readAckTimer");
        QCOMPARE(t->interval(), 5000);
        QVERIFY(!t->isActive());

        // Six channels read: six acknowledgements, none dropped, one per tick.
        QVector<FlakeId> channels;
        for (int i = 0; i < 6; ++i) {
            e.message(FlakeId(quint64(4000 + i)), chan(i), Bob);
            channels.append(chan(i));
        }
        g_disManager->markChannelsAsRead(channels);
        QTRY_VERIFY(t->isActive());
        QCOMPARE(t->interval(), 5000);
        for (int i = 0; i < 6; ++i) {
            fire(t);
            QCOMPARE(t->interval(), 10000);
            QTRY_COMPARE(ackRequests(e.env.rig.http).size(), i + 1);
            // The session takes the next one once the answer is in.
            QTRY_COMPARE(e.session->readAckPending, 0u);
        }
        QSet<QByteArray> sent;
        for (int i = 0; i < 6; ++i)
            sent.insert(ackPath(chan(i), FlakeId(quint64(4000 + i))));
        const QList<QByteArray> paths = ackPaths(e.env.rig.http);
        QCOMPARE(QSet<QByteArray>(paths.begin(), paths.end()), sent);

        // The queue ran empty: the timer stops, and the next start waits 10 s.
        fire(t);
        QVERIFY(!t->isActive());
        e.message(FlakeId(4100), chan(7), Bob);
        g_disManager->markChannelsAsRead({chan(7)});
        QTRY_VERIFY(t->isActive());
        QCOMPARE(t->interval(), 10000);
    }

    void markingGuildsAndEverythingRead()
    {
        Env e;
        QVERIFY(e.connect());
        e.message(FlakeId(4500), chan(0), Bob);
        e.message(FlakeId(4501), chan(1), Bob);
        e.message(FlakeId(4502), Dm, Bob);
        QSignalSpy unreads(g_disManager, &DisManager::unreadsChanged);

        // A guild: its channels' counts go, one guild acknowledgement is sent
        // and no channel acknowledgement is queued.
        g_disManager->markGuildAsRead(Guild);
        QTRY_COMPARE(unreads.count(), 1);
        QCOMPARE(unreads.takeFirst().at(0).value<Unreads>(), (Unreads{{chan(0), 0}, {chan(1), 0}}));
        QTRY_COMPARE(e.env.rig.http.requestCount("/api/v6/guilds/1/ack"), 1);
        // Nothing unread there: no signal, still acknowledged.
        g_disManager->markGuildAsRead(ForeignGuild);
        QTRY_COMPARE(e.env.rig.http.requestCount("/api/v6/guilds/2/ack"), 1);
        QCOMPARE(unreads.count(), 0);
        QVERIFY(!managerTimer("readAckTimer")->isActive());

        // Everything, locally only.
        emit g_globalEvents->clearAllUnreads();
        QTRY_COMPARE(unreads.count(), 1);
        QCOMPARE(unreads.takeFirst().at(0).value<Unreads>(), (Unreads{{Dm, 0}}));
        QVERIFY(g_disManager->unreadCounts().isEmpty());
        g_disManager->hack_localClearAllUnreads();
        QTest::qWait(5);
        QCOMPARE(unreads.count(), 0);
        QVERIFY(!managerTimer("readAckTimer")->isActive());
    }

    void signedOutAccountDoesNotBlock()
    {
        Env e;
        QVERIFY(e.connect());
        QTimer* t = managerTimer("readAckTimer");
        e.message(FlakeId(4000), chan(0), Bob);
        g_disManager->markChannelsAsRead({chan(0)});
        QTRY_VERIFY(t->isActive());

        // The account whose acknowledgement heads the queue signs out; another
        // signs in and reads a channel.
        g_disClient->disconnectSession(e.session);
        QTRY_VERIFY(g_disClient->sessions().isEmpty());
        QTRY_VERIFY(g_disManager->activeUserId().isNull());
        const FlakeId other(43);
        DisSession* s2 = e.env.rig.identifySession(other, QStringLiteral("tok-2"), QStringLiteral("s-2"));
        QVERIFY(s2);
        QTRY_COMPARE(g_disManager->activeUserId(), other);
        e.message(FlakeId(4001), chan(1), Bob);
        g_disManager->markChannelsAsRead({chan(1)});
        QTest::qWait(5);

        fire(t); // the signed-out head moves to the back
        fire(t);
        QTRY_COMPARE(ackPaths(e.env.rig.http), QList<QByteArray>{ackPath(chan(1), FlakeId(4001))});
        QTRY_COMPARE(s2->readAckPending, 0u);
        fire(t); // still unsendable, still queued
        QTest::qWait(20);
        QCOMPARE(ackRequests(e.env.rig.http).size(), 1);
        QVERIFY(t->isActive());
    }

    // An acknowledgement the service failed: the account's next one leaves
    // (not before a wait the service named), and the failed one is sent
    // again unless the answer would repeat.
    void failedAcknowledgementIsSentAgain_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<int>("holdMs"); // -1: none
        QTest::addColumn<bool>("realClock");
        QTest::addColumn<bool>("sentAgain");
        QTest::newRow("502") << 502 << QByteArray() << -1 << false << true;
        QTest::newRow("429 Retry-After 1, real clock") << 429 << QByteArray("1") << 1000 << true << true;
        QTest::newRow("503 Retry-After 15, ticks before it") << 503 << QByteArray("15") << 15000 << false << true;
        QTest::newRow("403") << 403 << QByteArray() << -1 << false << false;
        QTest::newRow("404") << 404 << QByteArray() << -1 << false << false;
    }

    void failedAcknowledgementIsSentAgain()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(int, holdMs);
        QFETCH(bool, realClock);
        QFETCH(bool, sentAgain);
        Env e;
        QVERIFY(e.connect());
        QScopedPointer<FakeClockScope> clock(realClock ? nullptr : new FakeClockScope(MoxClock::monotonicMs()));
        QTimer* t = managerTimer("readAckTimer");
        const QByteArray failed = ackPath(chan(0), FlakeId(4000));
        const QByteArray next = ackPath(chan(1), FlakeId(4001));
        auto failure = LoopbackHttpServer::Response::withStatus(status, R"({"message":"no"})");
        if (!retryAfter.isEmpty())
            failure.header("Retry-After", retryAfter);
        e.env.rig.http.queue("POST", failed, failure);
        e.message(FlakeId(4000), chan(0), Bob);
        g_disManager->markChannelsAsRead({chan(0)});
        QTRY_VERIFY(t->isActive());
        e.message(FlakeId(4001), chan(1), Bob);
        g_disManager->markChannelsAsRead({chan(1)});

        QElapsedTimer sinceSent;
        sinceSent.start();
        fire(t);
        QTRY_COMPARE(ackPaths(e.env.rig.http), QList<QByteArray>{failed});
        QTRY_COMPARE(e.session->readAckPending, 0u);
        QElapsedTimer sinceFailed; // the wait began before this
        sinceFailed.start();
        // Still one per tick.
        QVERIFY(t->isActive());
        QCOMPARE(t->interval(), 10000);
        if (holdMs >= 0) {
            // A tick inside the wait sends nothing (a send would be in flight
            // at once).
            if (realClock) {
                // Seen only while the machine's pace keeps the tick inside it.
                fire(t);
                QVERIFY(sinceSent.elapsed() >= holdMs || e.session->readAckPending == 0u);
                QTRY_COMPARE(e.session->readAckPending, 0u);
                QVERIFY(moxWaitUntil([&] { return sinceFailed.elapsed() >= holdMs; }));
            } else {
                fire(t);
                QCOMPARE(e.session->readAckPending, 0u);
                MoxClockTest::advance(holdMs - 1);
                fire(t);
                QCOMPARE(e.session->readAckPending, 0u);
                MoxClockTest::advance(1);
            }
        }
        // A tick per entry left, and one that finds the queue dry.
        for (int i = 0; i < 3 && t->isActive(); ++i) {
            fire(t);
            QTRY_COMPARE(e.session->readAckPending, 0u);
        }
        QVERIFY(!t->isActive());
        const QList<QByteArray> paths = ackPaths(e.env.rig.http);
        QCOMPARE(paths.count(next), 1);
        QCOMPARE(paths.count(failed), sentAgain ? 2 : 1);
        QCOMPARE(paths.size(), sentAgain ? 3 : 2);
    }

    // What the views learn while a failed acknowledgement is out decides
    // what is sent again: never a read mark older than one the service holds.
    void failedAcknowledgementGivesWay_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QList<QByteArray>>("sentAfter");
        const QByteArray failed = ackPath(chan(0), FlakeId(4000));
        QTest::newRow("nothing") << "" << QList<QByteArray>{failed};
        QTest::newRow("read again at a newer message")
            << "read 4005" << QList<QByteArray>{ackPath(chan(0), FlakeId(4005))};
        QTest::newRow("own acknowledgement heard at a newer message") << "heard own 4005" << QList<QByteArray>{};
        QTest::newRow("own acknowledgement heard at the same message") << "heard own 4000" << QList<QByteArray>{};
        QTest::newRow("own acknowledgement heard at an older message") << "heard own 3999" << QList<QByteArray>{failed};
        QTest::newRow("another account's acknowledgement heard at a newer message")
            << "heard other 4005" << QList<QByteArray>{failed};
        QTest::newRow("own acknowledgement heard once queued again") << "queued, heard own 4005" << QList<QByteArray>{};
    }

    void failedAcknowledgementGivesWay()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QList<QByteArray>, sentAfter);
        Env e;
        QVERIFY(e.connect());
        QTimer* t = managerTimer("readAckTimer");
        const QByteArray failed = ackPath(chan(0), FlakeId(4000));
        auto failure = LoopbackHttpServer::Response::withStatus(502, R"({"message":"no"})");
        failure.hold = true;
        e.env.rig.http.queue("POST", failed, failure);
        e.message(FlakeId(3999), chan(0), Bob);
        e.message(FlakeId(4000), chan(0), Bob);
        g_disManager->markChannelsAsRead({chan(0)});
        QTRY_VERIFY(t->isActive());
        fire(t);
        QTRY_COMPARE(e.env.rig.http.heldCount(), 1);

        const QStringList words = meanwhile.split(QLatin1Char(' '));
        const FlakeId at = words.size() > 1 ? FlakeId(words.last().toULongLong()) : FlakeId();
        if (meanwhile.startsWith(QLatin1String("read"))) {
            e.message(at, chan(0), Bob);
            g_disManager->markChannelsAsRead({chan(0)});
        } else if (meanwhile.startsWith(QLatin1String("heard"))) {
            emit g_disClient->messageAckReceived(words[1] == QLatin1String("own") ? Own : FlakeId(43), chan(0), at);
        }
        e.env.rig.http.releaseHeld();
        QTRY_COMPARE(e.session->readAckPending, 0u);
        if (meanwhile.startsWith(QLatin1String("queued")))
            emit g_disClient->messageAckReceived(Own, chan(0), at);

        // One tick for what is left, one to find the queue dry.
        fire(t);
        QTRY_COMPARE(e.session->readAckPending, 0u);
        fire(t);
        QCOMPARE(e.session->readAckPending, 0u);
        QVERIFY(!t->isActive());
        QTRY_COMPARE(ackPaths(e.env.rig.http), QList<QByteArray>{failed} + sentAfter);
    }
};

MOX_TEST_MAIN(TestDisManagerUnreads)

} // namespace
} // namespace tst_dismanager_unreads

#include "tst_dismanager_unreads.moc"

// Typing records shared by channel tabs, and member-list segment updates
// gathered per guild.

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/TimerFire.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxClock.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientTest.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisManager.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_dislisten_typing {
namespace {

using namespace DisListen;

namespace {

const FlakeId Own(10);
const FlakeId Guild(20);
const FlakeId OtherGuild(21);
const FlakeId Text(40);
const FlakeId Text2(41);
const FlakeId OtherText(42);
const FlakeId Voice(43);
const FlakeId Dm(44);
// Used to show that a channel without a known guild causes no segment update.
const FlakeId Unknown(45); // a channel the store does not hold

// Starts at 1000 to keep clear of the fixed ids above: user(0) is 1000 and user(11), the last one
// init() stores, is 1011.
FlakeId user(int i)
{
    return FlakeId(1000 + quint64(i));
}

// Sends all pairs in one signal, in the given order. The order counts, because a listener lists
// its users by their latest notice.
void typing(const QVector<std::pair<FlakeId, FlakeId>>& channelUser)
{
    DisTypingStartList list;
    for (const auto& cu : channelUser) {
        DisTypingStart s;
        s.channelId = cu.first;
        s.userId = cu.second;
        list.append(s);
    }
    emit g_disClient->typingStarts(list);
}

// The manager's 500 ms check, run now instead of waited for.
void fireTypingCheck()
{
    // Needs a running timer, whose id is 0 while nobody is typing. A failed QVERIFY leaves only
    // this helper: the case is marked as failed but its remaining lines still run.
    QVERIFY(fire(g_disListenManager, g_disListenManager->typingCheckTimerId()));
}

struct SegUpdate {
    FlakeId user;
    FlakeId guild;
    QString text; // "channel:first-last,..;channel" in order
};

// Flattens the segments into one string, so a whole update compares in one step. A channel without
// ranges shows as its bare id, as in "40:0-199;41".
QString segText(const QVector<DisClientChanSegs>& segs)
{
    QStringList parts;
    for (const DisClientChanSegs& s : segs) {
        QString p = s.channelId.toString();
        for (const auto& r : s.ranges)
            p += QStringLiteral(":%1-%2").arg(r.first).arg(r.second);
        parts << p;
    }
    return parts.join(QLatin1Char(';'));
}

// The default range is invalid, which makes a listener that names a channel but no rows.
SegParams seg(FlakeId channel, int first = -1, int last = 0)
{
    SegParams p;
    p.channelId = channel;
    p.firstIndex = first;
    p.lastIndex = last;
    return p;
}

} // namespace

class TestDisListenTyping : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisStoreFixture> store;
    // Filled by the observer set in init(), one entry for each segment update the client is asked
    // to send.
    QVector<SegUpdate> segUpdates;

private Q_SLOTS:
    void init()
    {
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        store.reset(new DisStoreFixture(g_disClient->dbPath()));
        store->addUser(Own, QStringLiteral("me"));
        // Twelve users are more than the ten that one channel tracks, so the limit can be reached
        // with stored users.
        for (int i = 0; i < 12; ++i)
            store->addUser(user(i), QStringLiteral("u%1").arg(i));
        store->addGuild(Guild, QStringLiteral("guild"));
        store->addGuild(OtherGuild, QStringLiteral("other"));
        store->addGuildTextChannel(Guild, Text, QStringLiteral("general"));
        store->addGuildTextChannel(Guild, Text2, QStringLiteral("random"));
        store->addGuildTextChannel(OtherGuild, OtherText, QStringLiteral("elsewhere"));
        store->addGuildVoiceChannel(Guild, Voice, QStringLiteral("talk"));
        store->addPrivateChannel(Dm, {Own, user(0)});
        // Time stands still from here and moves only through advance(), which lets the cases test
        // expiry to the millisecond without waiting.
        MoxClockTest::setFakeNow(1000000);
        segUpdates.clear();
        DisClientTest::setChanSegmentsObserver([this](FlakeId u, FlakeId g, const QVector<DisClientChanSegs>& s) {
            segUpdates.append({u, g, segText(s)});
        });
        // Set for each case, since one of them turns it on and the preferences are not rebuilt
        // here.
        g_preferences->show_own_typing_indicators = false;
    }

    void cleanup()
    {
        // The observer holds a pointer to this object, so it is taken out before the teardown
        // begins.
        DisClientTest::setChanSegmentsObserver(nullptr);
        MoxClockTest::reset();
        store.reset();
        env.reset();
    }

    void refreshKeepsUserUntilTenSecondsAfterLastNotice()
    {
        DisTypingUsersListener a;
        a.setChannelId(Text);
        QSignalSpy changed(&a, &DisTypingUsersListener::typingUsersChanged);
        typing({{Text, user(1)}});
        QCOMPARE(changed.count(), 1);
        MoxClockTest::advance(3000);
        // One signal for two notices: user 2 is new, while user 1 was already listed and only has
        // its time renewed.
        typing({{Text, user(2)}, {Text, user(1)}});
        QCOMPARE(changed.count(), 2);
        // The repeat moved to the end without a signal of its own.
        QCOMPARE(a.typingUsers(), (QVector<FlakeId>{user(2), user(1)}));
        typing({{Text, user(1)}});
        QCOMPARE(changed.count(), 2);

        // Both users gave their last notice at 3000 ms, so they run out at 13000. The check at
        // 12999 removes nobody; one millisecond later both go, with a single signal.
        MoxClockTest::advance(9999);
        fireTypingCheck();
        QCOMPARE(changed.count(), 2);
        MoxClockTest::advance(1);
        fireTypingCheck();
        QCOMPARE(changed.count(), 3);
        QCOMPARE(a.typingUsers(), QVector<FlakeId>{});
    }

    void ownNoticesFollowThePreference()
    {
        QVERIFY(env->rig.identifySession(Own));
        // The identified user reaches the manager through the event loop, hence the wait. Until
        // then no notice can be recognised as the user's own.
        QTRY_COMPARE(g_disManager->activeUserId(), Own);
        DisTypingUsersListener a;
        a.setChannelId(Text);
        typing({{Text, Own}});
        QVERIFY(a.typingUsers().isEmpty());
        g_preferences->show_own_typing_indicators = true;
        // The notice is sent again, since the switch is only expected to affect notices that
        // arrive after it.
        typing({{Text, Own}});
        QCOMPARE(a.typingUsers(), QVector<FlakeId>{Own});
    }

    void eleventhUserWaitsForItsNextNotice()
    {
        DisTypingUsersListener a;
        a.setChannelId(Text);
        QSignalSpy changed(&a, &DisTypingUsersListener::typingUsersChanged);
        // User i types at i times 100 ms, so the ten entries run out one by one from 10000 to
        // 10900, and the clock stands at 1000 after the loop.
        for (int i = 0; i < 10; ++i) {
            typing({{Text, user(i)}});
            MoxClockTest::advance(100);
        }
        QCOMPARE(changed.count(), 10);
        // All ten places are taken, so this notice is dropped without a signal.
        typing({{Text, user(10)}});
        QCOMPARE(changed.count(), 10);
        QCOMPARE(a.typingUsers().size(), DisTypingUsersListener::maxTrackedUsers());

        // The first expires: a place frees, but the eleventh is not listed
        // until it types again.
        MoxClockTest::advance(10000 - 1000 + 50);
        fireTypingCheck();
        // The clock reads 10050. User 0 ran out at 10000 and user 1 lasts until 10100, so exactly
        // one place is free.
        QCOMPARE(a.typingUsers().size(), 9);
        QVERIFY(!a.typingUsers().contains(user(10)));
        typing({{Text, user(10)}});
        QCOMPARE(a.typingUsers().last(), user(10));
    }

    void messageEndsTypingAfterOtherSignals()
    {
        // Follows the same user as the typing entry, so a single change set reaches both kinds of
        // listener.
        DisUserListener userListener;
        UserParams up;
        up.userId = user(1);
        up.props = UserProps::Name;
        userListener.setParams(up);
        DisTypingUsersListener a;
        a.setChannelId(Text);
        typing({{Text, user(1)}, {Text, user(2)}});

        store->addUser(user(1), QStringLiteral("renamed"));
        QStringList order;
        connect(&userListener, &DisUserListener::propertiesChanged, this, [&] { order << "user"; });
        connect(&a, &DisTypingUsersListener::typingUsersChanged, this, [&] { order << "typing"; });
        // The message item comes first in the set, yet the typing signal must come last. The order
        // depends on the kind of signal, not on the order of the items.
        emit g_disClient->disChanges(DisChangeBuilder()
                                         .add(DisChange::MessageCreated, FlakeId(500), Text, user(1))
                                         .add(DisChange::UserChanged, user(1)));
        QCOMPARE(order, (QStringList{"user", "typing"}));
        QCOMPARE(a.typingUsers(), QVector<FlakeId>{user(2)});

        // A message from someone not typing: nothing.
        order.clear();
        // User 5 is stored but not typing, and the user listener follows user 1, so neither
        // listener has a reason to signal.
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, FlakeId(501), Text, user(5)));
        QVERIFY(order.isEmpty());
    }

    void timerStopsWithTheLastEntry_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("expiry") << "expiry";
        QTest::newRow("message") << "message";
        QTest::newRow("last listener leaves") << "leave";
    }

    void timerStopsWithTheLastEntry()
    {
        QFETCH(QString, how);
        // Held by pointer so that the "leave" row can destroy the listener in the middle of the
        // case.
        QScopedPointer<DisTypingUsersListener> a(new DisTypingUsersListener);
        a->setChannelId(Text);
        QCOMPARE(g_disListenManager->typingActiveCount(), 0);
        typing({{Text, user(1)}});
        QCOMPARE(g_disListenManager->typingActiveCount(), 1);
        QVERIFY(g_disListenManager->typingCheckTimerId() > 0);
        if (how == QLatin1String("expiry")) {
            MoxClockTest::advance(10000);
            fireTypingCheck();
        } else if (how == QLatin1String("message")) {
            // An edited message ends typing just as a new one does.
            emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageChanged, FlakeId(7), Text, user(1)));
        } else {
            a.reset();
        }
        // Whichever way the last entry goes, the count and the timer must both return to 0, or the
        // check would keep firing with nothing to expire.
        QCOMPARE(g_disListenManager->typingActiveCount(), 0);
        QCOMPARE(g_disListenManager->typingCheckTimerId(), 0);
    }

    void listenersOfOneChannelShareARecord()
    {
        DisTypingUsersListener a;
        DisTypingUsersListener b;
        a.setChannelId(Text);
        b.setChannelId(Text);
        QSignalSpy changedA(&a, &DisTypingUsersListener::typingUsersChanged);
        QSignalSpy changedB(&b, &DisTypingUsersListener::typingUsersChanged);
        // Nobody listens to the second channel. Its notice must neither disturb these listeners
        // nor appear in their list.
        typing({{Text, user(1)}, {Text2, user(2)}});
        QCOMPARE(changedA.count(), 1);
        QCOMPARE(changedB.count(), 1);
        QCOMPARE(b.typingUsers(), QVector<FlakeId>{user(1)});

        // Cleared and set again: back in the same record, told again.
        b.clear();
        QCOMPARE(b.channelId(), FlakeId());
        QVERIFY(b.typingUsers().isEmpty());
        b.setChannelId(Text);
        QCOMPARE(b.typingUsers(), QVector<FlakeId>{user(1)});
        typing({{Text, user(3)}});
        // One signal came from the first notice and one from this. Clearing the channel and
        // setting it again emitted nothing, although the list changed both times.
        QCOMPARE(changedB.count(), 2);

        // A slot that deletes the other listener is harmless.
        QScopedPointer<DisTypingUsersListener> c(new DisTypingUsersListener);
        c->setChannelId(Text);
        // Listener c hangs on the same record as a, so it disappears while that record's listeners
        // are being signalled.
        connect(&a, &DisTypingUsersListener::typingUsersChanged, this, [&] { c.reset(); });
        typing({{Text, user(4)}});
        QVERIFY(!c);
    }

    void segmentsGatheredPerGuildOnTheNextTurn()
    {
        QVERIFY(env->rig.identifySession(Own));
        QTRY_COMPARE(g_disManager->activeUserId(), Own);
        segUpdates.clear();

        DisSegListener a;
        DisSegListener b;
        a.setParams(seg(Text, 0, 99));
        // Replaces the range set just before. Only the last params of a turn are sent, so 0-99
        // must not show up in the update.
        a.setParams(seg(Text, 0, 199));
        b.setParams(seg(Text2));
        QVERIFY(segUpdates.isEmpty());
        QTRY_COMPARE(segUpdates.size(), 1);
        // Leaves time for a second update that should not come; the wait above ends as soon as the
        // first is there.
        QTest::qWait(10);
        QCOMPARE(segUpdates.size(), 1);
        QCOMPARE(segUpdates[0].user, Own);
        QCOMPARE(segUpdates[0].guild, Guild);
        // A pair without a valid range still lists its channel.
        QCOMPARE(segUpdates[0].text, QStringLiteral("40:0-199;41"));

        // Moving to another guild's channel: one update per guild that still has pairs.
        segUpdates.clear();
        // Listener a leaves the first guild, where b still holds channel 41, so that guild is sent
        // its shorter list and the other guild gets 42:0-99.
        a.setParams(seg(OtherText, 0, 99));
        QTRY_COMPARE(segUpdates.size(), 2);
        QStringList got;
        for (const SegUpdate& u : qAsConst(segUpdates))
            got << u.guild.toString() + QLatin1Char('=') + u.text;
        // The case does not depend on which guild is sent first.
        got.sort();
        QCOMPARE(got, (QStringList{"20=41", "21=42:0-99"}));

        // Direct messages, voice channels and channels of no known guild are not sent.
        segUpdates.clear();
        a.setParams(seg(Dm, 0, 10));
        b.setParams(seg(Voice, 0, 10));
        DisSegListener c;
        c.setParams(seg(Unknown, 0, 10));
        QTest::qWait(20);
        // Both listeners have left their guilds, so neither guild has any pairs now. A guild that
        // loses its last pair is not sent an empty list.
        QVERIFY(segUpdates.isEmpty());

        // The same params again schedule nothing.
        c.setParams(seg(Unknown, 0, 10));
        QVERIFY(!g_disListenManager->segmentUpdatePending());
    }

    void noActiveUserSendsNothing()
    {
        DisSegListener a;
        // The channel and range are valid and would be sent with an active user. No session has
        // identified here, so there is no user to send them for.
        a.setParams(seg(Text, 0, 10));
        QTest::qWait(20);
        QVERIFY(segUpdates.isEmpty());
    }
};

MOX_TEST_MAIN(TestDisListenTyping)

} // namespace
} // namespace tst_dislisten_typing

#include "tst_dislisten_typing.moc"

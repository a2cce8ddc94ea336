// The full Slack test world that the views build on: the plug-in's globals,
// two workspaces of one description served by one fake, events over the
// real connections, and a fake that restarts under live sessions.
#include "support/SkTestWorld.h"

#include "slack/app/SkServicePlugin.h"
#include "slack/model/SkHistObs.h"
#include "slack/model/SkObs.h"
#include "slack/model/SkRelay.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

namespace tst_sk_testworld {
namespace {

SkId id(const char* text)
{
    return SkId::literal(text);
}

int g_fetched = 0;
void onFetched(Sk::HistObs*, const Sk::TsRange&)
{
    ++g_fetched;
}
const Sk::HistObs::Callbacks kHistCbs{onFetched, nullptr, nullptr};

// The channel and timestamp of every message event a world's cue relay saw.
QVector<QPair<SkId, SkTs>>* g_msgs = nullptr;
void onCue(Sk::Relay::WorldCue*, const Sk::Cue::Bundle& b)
{
    for (const Sk::Cue::Event* e : b.events) {
        if (e->type == Sk::Cue::EventType::Message) {
            const auto* m = static_cast<const Sk::Cue::MsgEvent*>(e);
            g_msgs->append({m->chan, m->ts});
        }
    }
}

// Whether a finished image (with pixels) has arrived.
bool hasPixels(const SharedImage& image)
{
    return image.data() && image.data()->pixmapOrNull() && !image.pixmap().isNull();
}

void onUser(Sk::Obs::User*, Sk::Obs::User::Props, bool)
{
}
void onTeam(Sk::Obs::Team*, Sk::Obs::Team::Props, bool)
{
}
void onEmoji(Sk::Obs::CustEmojiImg*)
{
}

class TestSkTestWorld : public QObject {
    Q_OBJECT
private slots:
    // Each workspace gets its own hello through its token: its team, its
    // channels, its connection.
    void twoWorkspacesFromOneDescription()
    {
        SkTestWorld tw;
        QVERIFY(tw.startApp());
        QVERIFY(tw.plugin());
        const QVector<SkWorld> ws = tw.openWorlds(SkTestWorld::twoWorkspaces());
        QCOMPARE(ws.size(), 2);
        QVERIFY(ws[0] != ws[1]);
        QCOMPARE(tw.manager()->worlds().size(), 2);
        struct Case {
            const char* team;
            const char* chan;
            const char* name;
        };
        const Case cases[] = {{"T1", "C1", "general"}, {"T2", "C9", "bolts"}};
        for (int i = 0; i < 2; ++i) {
            Sk::Obs::World world;
            world.setParams(ws[i], 2 | 4);
            QCOMPARE(world.netState(), quint8(2));
            QCOMPARE(world.team(), id(cases[i].team));
            Sk::Obs::Chan chan;
            chan.setParams(ws[i], id(cases[i].chan), Sk::Obs::Chan::Name);
            QCOMPARE(chan.displayName(), QString::fromLatin1(cases[i].name));
        }
        QCOMPARE(tw.rig.slack.connectionCount(), 2);

        // Read states and subscribed threads as described.
        using Unreads = Sk::Relay::TopLevelUnreads;
        Unreads acme, bolt;
        acme.setParams(ws[0], 1);
        bolt.setParams(ws[1], 1);
        QVERIFY(tw.rig.waitUntil([&] { return acme.queryChan(id("C1")) != 0 && bolt.queryChan(id("C9")) != 0; }));
        QVERIFY(acme.queryChan(id("C1")) & (Unreads::CountMask | Unreads::HasPlus));
        QVERIFY(acme.queryChan(id("D1")) & (Unreads::CountMask | Unreads::HasPlus));
        QCOMPARE(bolt.queryChan(id("C9")), Unreads::Valid);
        const SkCacheRef cache = Sk::getWorldCache(ws[0]);
        QVERIFY(tw.rig.waitUntil([&] { return !cache->subscrThreads().isEmpty(); }));
        QCOMPARE(cache->subscrThreads(), (QVector<Sk::HistKey>{{id("C1"), SkTs::literal("1700000001.000100")}}));
    }

    // The described history arrives as a page; a message posted in one
    // workspace reaches that world only, over its real connection.
    void pushedMessageReachesOneWorld()
    {
        SkTestWorld tw;
        QVERIFY(tw.startApp());
        const QVector<SkWorld> ws = tw.openWorlds(SkTestWorld::twoWorkspaces());
        QCOMPARE(ws.size(), 2);
        g_fetched = 0;
        Sk::HistObs hist;
        hist.setCallbacks(&kHistCbs);
        hist.setParams(ws[0], id("C1"), SkTs(), Sk::HistObs::KeepNewest);
        QVERIFY(tw.rig.waitUntil([] { return g_fetched > 0; }));
        QCOMPARE(tw.rig.slack.calls("conversations.history").size(), 1);

        QVector<QPair<SkId, SkTs>> msgs;
        g_msgs = &msgs;
        Sk::Relay::WorldCue cue;
        cue.set(ws[0], onCue);
        tw.postMessage(ws[1], "C9", "U5", QStringLiteral("Elsewhere"));
        const SkTs ts = SkTs::parse(QString::fromUtf8(tw.postMessage(ws[0], "C1", "U2", QStringLiteral("Fresh"))));
        QVERIFY(tw.rig.waitUntil([&] { return !msgs.isEmpty(); }));
        QCOMPARE(msgs, (QVector<QPair<SkId, SkTs>>{{id("C1"), ts}}));
        g_msgs = nullptr;
    }

    // Avatars, the team icon and custom emoji come from the fake through the
    // plug-in's image dispenser.
    void imagesFromTheFake()
    {
        SkTestWorld tw;
        QVERIFY(tw.startApp());
        const QVector<SkWorld> ws = tw.openWorlds(SkTestWorld::twoWorkspaces());
        QCOMPARE(ws.size(), 2);
        Sk::Obs::User user;
        user.setCallback(onUser);
        user.setParams(ws[0], id("U2"), Sk::Obs::User::AutoName, 24);
        Sk::Obs::Team team;
        team.setCallback(onTeam);
        team.setParams(ws[0], id("T1"), 1, 32);
        Sk::Obs::CustEmojiImg emoji;
        emoji.set(tw.rig.slack.origin().toUtf8() + "/images/party.png", 16, onEmoji);
        QVERIFY(tw.rig.waitUntil(
            [&] { return hasPixels(user.avatar()) && hasPixels(team.icon()) && hasPixels(emoji.image()); }));
        QCOMPARE(tw.rig.slack.web.requestCount("GET", "/avatars/T1-U2-b2-128"), 1);
        QCOMPARE(tw.rig.slack.web.requestCount("GET", "/images/t1.png"), 1);
    }

    // A cut connection comes back alone; a restarted fake brings both back.
    void reconnectsAfterDropAndRestart()
    {
        SkTestWorld tw;
        QVERIFY(tw.startApp());
        const QVector<SkWorld> ws = tw.openWorlds(SkTestWorld::twoWorkspaces());
        QCOMPARE(ws.size(), 2);
        const int before = tw.rig.slack.connectionCount();
        tw.dropConnection(ws[1]);
        QVERIFY(tw.rig.waitUntil([&] { return tw.rig.slack.connectionCount() == before + 1; }));
        QVERIFY(tw.waitConnected(ws));

        QVERIFY(tw.restartFake());
        QVERIFY(tw.rig.waitUntil([&] { return tw.rig.slack.connectionCount() >= before + 3; }));
        QVERIFY(tw.waitConnected(ws));
        QVERIFY(tw.rig.waitUntil([&] {
            return tw.rig.slack.workspaceConnected("xoxc-acme") && tw.rig.slack.workspaceConnected("xoxc-bolt");
        }));
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestSkTestWorld t;
    return QTest::qExec(&t, argc, argv);
}

} // namespace
} // namespace tst_sk_testworld

#include "tst_sk_testworld.moc"

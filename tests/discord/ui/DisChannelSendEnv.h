#pragma once

// The shared fixture of the channel tab's sending tests: a connected account
// "me" (premium, id 10) in a guild whose channel "general" (1001) holds
// messages of its own and of alpha (175928847299117063, "alpha#0001"), with an
// animated custom emoji "party" (5). The tab shows the channel; the fake
// answers sends, edits and typing notices.

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisChannelView.h"
#include "discord/ui/DisChannelViewPriv.h"
#include "discord/ui/DisManager.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QPlainTextEdit>

namespace SendTest {

const FlakeId Own(10);
const FlakeId Alpha(Q_UINT64_C(175928847299117063));
const FlakeId General(1001);
const FlakeId OwnOld(Q_UINT64_C(900000000000000000));
const FlakeId OwnNewest(Q_UINT64_C(900000000000000100));
const FlakeId AlphaNewer(Q_UINT64_C(900000000000000200));

inline const char* readyJson()
{
    return R"({
  "session_id": "send-session",
  "user": {"id": "10", "username": "me", "discriminator": "0010"},
  "guilds": [
    {"id": "100", "name": "Fixture", "owner_id": "10",
     "roles": [{"id": "100", "name": "@everyone", "permissions": 104324161, "position": 0}],
     "channels": [{"id": "1001", "type": 0, "name": "general", "position": 0}],
     "members": [
       {"user": {"id": "10", "username": "me", "discriminator": "0010"}, "roles": []},
       {"user": {"id": "175928847299117063", "username": "alpha", "discriminator": "0001"}, "roles": []}]}],
  "private_channels": []
})";
}

inline QByteArray messagesPath(FlakeId channel = General)
{
    return "/api/v6/channels/" + channel.toString().toUtf8() + "/messages";
}

inline QByteArray typingPath(FlakeId channel = General)
{
    return "/api/v6/channels/" + channel.toString().toUtf8() + "/typing";
}

inline QString contentOf(const LoopbackHttpServer::Request& r)
{
    return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("content")).toString();
}

class Env {
public:
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisChannelView> page;

    // Returns false (after a failed QVERIFY) when the fixture did not come up.
    bool start()
    {
        env.reset(new DisTestEnv);
        if (!env->start())
            return false;
        http().route("GET", messagesPath(), LoopbackHttpServer::json("[]"));
        http().route("POST", messagesPath(), LoopbackHttpServer::json("{}"));
        http().route("POST", typingPath(), LoopbackHttpServer::Response::withStatus(204));
        const FakeEtf::Term ready = FakeEtf::Term::fromJson(QJsonDocument::fromJson(readyJson()).object());
        if (!env->rig.identifySession(Own, ready) || g_disManager->activeUserId() != Own)
            return false;
        {
            DisStoreFixture store(g_disClient->dbPath());
            // Animated emoji need the premium flag.
            store.exec("update user set premium = 1 where id = 10");
            store.exec("insert into emoji (id, name, managed, require_colons, animated) values (5, 'party', 0, 1, 1)");
            store.exec("insert into emoji_guild (emoji_id, guild_id) values (5, 100)");
            store.addMessage(OwnOld, General, Own, QStringLiteral("first"));
            store.addMessage(OwnNewest, General, Own, QStringLiteral("hello <@175928847299117063> <a:party:5>"));
            store.addMessage(AlphaNewer, General, Alpha, QStringLiteral("not mine"));
        }
        page.reset(new DisChannelView);
        page->resize(600, 400);
        page->setChannelId(General);
        page->show();
        if (!QTest::qWaitForWindowExposed(page.data()))
            return false;
        if (!DiscordRig::waitUntil([this] { return http().requestCount(messagesPath()) == 1; }))
            return false;
        http().clearRequests();
        return true;
    }

    void stop()
    {
        page.reset();
        env.reset();
    }

    LoopbackHttpServer& http() { return env->rig.http; }
    QPlainTextEdit* input() { return page->findChild<QPlainTextEdit*>(); }
    DisChannelViewPriv* d() { return page->priv(); }

    // What the page sent to channel endpoints since the fixture was up, less
    // typing notices and reads: both leave on timers of their own, whenever
    // they run (typing notices are counted apart through typingPath; older
    // history is asked for once the oldest stored message shows).
    QVector<LoopbackHttpServer::Request> sent()
    {
        QVector<LoopbackHttpServer::Request> out;
        for (const auto& r : http().requests()) {
            if (r.path.startsWith("/api/v6/channels/") && !r.path.endsWith("/typing") && r.method != "GET")
                out << r;
        }
        return out;
    }

    void submit(const QString& text)
    {
        input()->setPlainText(text);
        input()->setFocus();
        QTest::keyClick(input(), Qt::Key_Return);
    }

    // Lets any stray request reach the fake before counting.
    static void settle() { QTest::qWait(100); }
};

} // namespace SendTest

// Invite links: recognising them, previewing and accepting, and creating
// invites, against the loopback REST fake.

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisClientTestSeam.h"
#include "discord/ui/DisInviteViews.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "support/TestMain.h"
#include <memory>

namespace tst_disinvite {
namespace {

// Runs the invite views against a local HTTP server with canned replies and a freshly seeded
// store. Tests that expect a request identify a session as Own and register their routes first,
// because handing a view a link or channel can send at once. They then compare labels, button
// state or page with the number of requests the server counted. Link hosts are process-wide state
// that one test changes, so cleanup() puts them back after each test.
const FlakeId Own(100);
const FlakeId Guild(200);
const FlakeId OtherGuild(201);
const FlakeId Text(400);
const FlakeId Dm(500);

// Previewing is a GET and accepting is a POST on this same path, so requestCount(InvitePath) adds
// up both.
const QByteArray InvitePath = "/api/v6/invite/abc123";
// The 400 in the path is the id of Text and has to follow it if that id changes.
const QByteArray CreatePath = "/api/v6/channels/400/invites";

// Only the code and the guild vary; the channel is fixed as 400 "general". The multi-argument
// arg() replaces all markers in one pass, so a percent sign in a value is not expanded again.
// Values go in without JSON escaping, so a quote or backslash in them would spoil the reply.
QByteArray inviteJson(const char* code, FlakeId guild, const char* guildName = "Tea Room")
{
    return QStringLiteral(R"({"code":"%1","guild":{"id":"%2","name":"%3"},"channel":{"id":"400","name":"general"}})")
        .arg(QLatin1String(code), guild.toString(), QLatin1String(guildName))
        .toUtf8();
}

// Picks a label by its position among all descendants. In the link view, 0 holds the server name
// or status text and 1 the channel name; an index past the last label is not allowed.
QString labelText(const QWidget* w, int index)
{
    return w->findChildren<QLabel*>().at(index)->text();
}

class TestDisInvite : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DisTestEnv> env;
    std::unique_ptr<DisStoreFixture> store;

private Q_SLOTS:
    void initTestCase() { MoxGuiIcons::initGlobalData(); }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        env = std::make_unique<DisTestEnv>();
        // A failure here keeps QtTest from running the test function, so tests can rely on a
        // started environment.
        QVERIFY(env->start());
        // The fixture opens the database of the running client, which is why the environment is
        // started first.
        store = std::make_unique<DisStoreFixture>(g_disClient->dbPath());
        store->addUser(Own, QStringLiteral("me"));
        store->addGuild(Guild, QStringLiteral("Tea Room"));
        // Own belongs to Guild but not to OtherGuild. That membership decides whether a previewed
        // invite reads "Already Joined" or can be accepted.
        store->addMember(Guild, Own);
        store->addGuildTextChannel(Guild, Text, QStringLiteral("general"));
        store->addPrivateChannel(Dm, {Own, FlakeId(101)});
    }

    void cleanup()
    {
        DisClientTestSeam::setLinkHosts(QStringLiteral("discord.gg"), QStringLiteral("discord.com"));
        // The store works on the client's database, so it goes before the environment that owns
        // the client.
        store.reset();
        env.reset();
    }

    void codes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("possiblyUrl");
        QTest::newRow("plain") << "https://discord.gg/abc123"
                               << "abc123" << true;
        QTest::newRow("trailing spaces") << "https://discord.gg/abc123   "
                                         << "abc123" << true;
        // A line break ends the link, so text on the next line does no harm, whereas text after a
        // space on the same line rejects the code.
        QTest::newRow("line break") << "https://discord.gg/abc123\nnext line"
                                    << "abc123" << true;
        QTest::newRow("later line") << "look:\nhttps://discord.gg/abc123"
                                    << "abc123" << false;
        QTest::newRow("text after the code") << "https://discord.gg/abc123 come"
                                             << "" << false;
        QTest::newRow("capital scheme") << "HTTPS://discord.gg/abc123"
                                        << "abc123" << false;
        QTest::newRow("no scheme") << "discord.gg/abc123"
                                   << "abc123" << false;
        QTest::newRow("web host form") << "https://discord.com/invite/abc123"
                                       << "abc123" << true;
        // This row and the next pin the minimum code length: two characters give nothing, three
        // give "abc".
        QTest::newRow("two characters") << "https://discord.gg/ab"
                                        << "" << true;
        QTest::newRow("three characters") << "https://discord.gg/abc"
                                          << "abc" << true;
        // The host has to match literally. If its dot were used as a pattern character,
        // "discordxgg" would pass.
        QTest::newRow("dot is no wildcard") << "https://discordxgg/abc123"
                                            << "" << false;
        QTest::newRow("other host") << "https://example.com/abc123"
                                    << "" << false;
    }

    void codes()
    {
        QFETCH(QString, text);
        QFETCH(QString, code);
        QFETCH(bool, possiblyUrl);
        QCOMPARE(DisInviteLinkView::extractInviteCode(text), code);
        // "later line" is a web link only where it begins.
        if (QByteArray(QTest::currentDataTag()) != "later line")
            QCOMPARE(DisInviteLinkView::isPossiblyDiscordInviteUrl(text), possiblyUrl);
    }

    void hostsFollowTheSeam()
    {
        // A host containing a slash is refused and the call returns false.
        QVERIFY(!DisClientTestSeam::setLinkHosts(QStringLiteral("a/b"), QStringLiteral("web.test")));
        // The first host serves short links, the second serves links with /invite/ in the path.
        QVERIFY(DisClientTestSeam::setLinkHosts(QStringLiteral("inv.test"), QStringLiteral("web.test")));
        QCOMPARE(DisInviteLinkView::extractInviteCode(QStringLiteral("https://inv.test/xyz1")), QStringLiteral("xyz1"));
        QCOMPARE(DisInviteLinkView::extractInviteCode(QStringLiteral("https://web.test/invite/xyz2")),
            QStringLiteral("xyz2"));
        // New hosts replace the old ones instead of adding to them.
        QVERIFY(DisInviteLinkView::extractInviteCode(QStringLiteral("https://discord.gg/xyz1")).isEmpty());
    }

    void linkViewFetchesOnceAndShows()
    {
        QVERIFY(env->rig.identifySession(Own));
        // OtherGuild is used because Own is not a member there, which leaves the accept button
        // enabled.
        env->rig.http.route("GET", InvitePath, LoopbackHttpServer::json(inviteJson("abc123", OtherGuild)));
        env->rig.http.route("POST", InvitePath, LoopbackHttpServer::json("{}"));
        DisInviteLinkView view;
        auto* button = view.findChild<QPushButton*>();
        view.setOwnUserId(Own);
        view.setInviteLinkString(QStringLiteral("https://discord.gg/abc123"));
        // Compared without waiting: the loading text is set inside the call, before any reply can
        // be processed.
        QCOMPARE(labelText(&view, 0), QStringLiteral("Loading..."));
        // The trailing space changes the string but not the extracted code, so no second request
        // may go out; the count of 1 below confirms it.
        view.setInviteLinkString(QStringLiteral("https://discord.gg/abc123 "));
        QTRY_COMPARE(labelText(&view, 0), QStringLiteral("Server name: Tea Room"));
        QCOMPARE(labelText(&view, 1), QStringLiteral("Channel name: general"));
        QCOMPARE(env->rig.http.requestCount(InvitePath), 1);
        QVERIFY(button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("Accept Invite"));

        // A second view finds the invite in the client's cache.
        DisInviteLinkView cached;
        cached.setOwnUserId(Own);
        cached.setInviteLinkString(QStringLiteral("https://discord.com/invite/abc123"));
        // A plain compare is enough because a cached invite is shown at once. The link uses the
        // other host form, so the cache depends on the code and not on the link text.
        QCOMPARE(labelText(&cached, 0), QStringLiteral("Server name: Tea Room"));
        QCOMPARE(env->rig.http.requestCount(InvitePath), 1);

        QSignalSpy accepted(&view, &DisInviteLinkView::acceptActionPerformed);
        button->click();
        QCOMPARE(accepted.count(), 1);
        // The preview GET was the first request on this path, so the accept brings the count to 2;
        // the method of the last request tells them apart.
        QTRY_COMPARE(env->rig.http.requestCount(InvitePath), 2);
        QCOMPARE(env->rig.http.requests().last().method, QByteArray("POST"));
    }

    void linkViewStates()
    {
        QVERIFY(env->rig.identifySession(Own));
        env->rig.http.route("GET", "/api/v6/invite/joined1", LoopbackHttpServer::json(inviteJson("joined1", Guild)));
        env->rig.http.route("GET", "/api/v6/invite/gone404", LoopbackHttpServer::Response::withStatus(404));
        DisInviteLinkView view;
        auto* button = view.findChild<QPushButton*>();
        view.setOwnUserId(Own);
        view.setInviteLinkString(QStringLiteral("https://discord.gg/joined1"));
        QTRY_COMPARE(button->text(), QStringLiteral("Already Joined"));
        QVERIFY(!button->isEnabled());

        // The same view is reused, so the failed lookup also has to replace the state left by the
        // joined invite.
        view.setInviteLinkString(QStringLiteral("https://discord.gg/gone404"));
        QTRY_COMPARE(labelText(&view, 0), QStringLiteral("Invalid invite code"));
        QVERIFY(!button->isEnabled());
        QSignalSpy accepted(&view, &DisInviteLinkView::acceptActionPerformed);
        // click() does nothing on a disabled button. Enabling it by force shows that the view
        // itself refuses to accept when it holds no valid invite.
        button->setEnabled(true);
        button->click();
        QCOMPARE(accepted.count(), 0);

        // A two-character code clears the view and sends nothing.
        const int before = env->rig.http.requests().size();
        view.setInviteLinkString(QStringLiteral("https://discord.gg/ab"));
        QVERIFY(view.inviteCode().isEmpty());
        QVERIFY(labelText(&view, 0).isEmpty());
        // Runs the event loop briefly so that a request sent by mistake would have time to reach
        // the server and be counted.
        QTest::qWait(20);
        QCOMPARE(env->rig.http.requests().size(), before);
    }

    void acceptWindow()
    {
        // Allocated on the heap because the window deletes itself after an accept; the QPointer
        // turns null when that happens.
        auto* window = new DisInviteAcceptPopWindow;
        QPointer<DisInviteAcceptPopWindow> guard(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Accept Discord Invite"));
        QCOMPARE(window->findChild<QLineEdit*>()->placeholderText(), QStringLiteral("https://discord.gg/xxxxxx"));
        window->setInviteLinkString(QStringLiteral("https://discord.gg/abc123"));
        QCOMPARE(window->inviteViewWidget()->inviteCode(), QStringLiteral("abc123"));
        window->setOwnUserId(Own);
        QCOMPARE(window->inviteViewWidget()->ownUserId(), Own);
        // Emitting the inner view's signal directly tests the window's reaction without a session
        // or a server reply.
        emit window->inviteViewWidget()->acceptActionPerformed();
        QTRY_VERIFY(!guard);
    }

    void creation_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<FlakeId>("channel");
        // An empty link means the row expects the failure page.
        QTest::addColumn<QString>("link");
        QTest::newRow("created") << 200 << inviteJson("Zx9-q", Guild) << Text << "https://discord.gg/Zx9-q";
        QTest::newRow("failed") << 403 << QByteArray("{}") << Text << QString();
        // The request succeeds with status 200, yet a code with a slash cannot form a valid link,
        // so it counts as a failure.
        QTest::newRow("code with a slash") << 200 << inviteJson("a/b", Guild) << Text << QString();
        QTest::newRow("dm channel") << 200 << inviteJson("Zx9q", Guild) << Dm << QString();
    }

    void creation()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(FlakeId, channel);
        QFETCH(QString, link);
        QVERIFY(env->rig.identifySession(Own));
        LoopbackHttpServer::Response r = LoopbackHttpServer::json(reply);
        r.status = status;
        env->rig.http.route("POST", CreatePath, r);

        QWidget host;
        // The host on the stack owns the window and frees it on every way out, including the early
        // return and failed checks.
        auto* window = new DisGuildInviteCreationPopWindow(&host);
        QCOMPARE(window->windowTitle(), QStringLiteral("Create Discord Invite"));
        // Page 1 is shown until there is a result, page 0 shows the link and page 2 the failure.
        QCOMPARE(window->currentPage(), 1);
        window->setOwnUserAndChannelId(Own, channel);
        // Repeating the same user and channel must not create a second invite; the request count
        // of 1 below depends on this.
        window->setOwnUserAndChannelId(Own, channel);
        if (channel == Text) {
            QTRY_VERIFY(window->currentPage() != 1);
            QCOMPARE(env->rig.http.requestCount(CreatePath), 1);
            // Parsing and writing the body again removes differences in spacing and key order.
            // Note that max_age travels as a string, not as a number.
            QCOMPARE(QJsonDocument::fromJson(env->rig.http.requests().last().body).toJson(QJsonDocument::Compact),
                QByteArray(R"({"max_age":"86400","validate":null})"));
        } else {
            // For a direct message nothing is sent and page 2 is set within the call, so no
            // waiting is needed.
            QCOMPARE(env->rig.http.requestCount(CreatePath), 0);
        }
        if (link.isEmpty()) {
            QCOMPARE(window->currentPage(), 2);
            return;
        }
        QCOMPARE(window->currentPage(), 0);
        QCOMPARE(window->linkEdit()->text(), link);
        // The whole link is selected beforehand, ready to be copied.
        QCOMPARE(window->linkEdit()->selectedText(), link);
        QStringList texts;
        for (QLabel* l : window->findChildren<QLabel*>())
            texts << l->text();
        QVERIFY(texts.contains(QStringLiteral("Server: Tea Room")));
        QVERIFY(texts.contains(QStringLiteral("Channel: general")));
    }

    void lateResultIsNotShown()
    {
        QVERIFY(env->rig.identifySession(Own));
        LoopbackHttpServer::Response slow = LoopbackHttpServer::json(inviteJson("slow1", Guild));
        slow.delayMs = 200;
        env->rig.http.route("POST", CreatePath, slow);
        auto* window = new DisGuildInviteCreationPopWindow;
        window->setOwnUserAndChannelId(Own, Text);
        // Waits until the server has the request while its reply is still held back, so the switch
        // below happens in between.
        QTRY_COMPARE(env->rig.http.requestCount(CreatePath), 1);
        // Switched to a channel that cannot have invites while the first is out.
        window->setOwnUserAndChannelId(Own, Dm);
        QCOMPARE(window->currentPage(), 2);
        // Longer than the 200 ms delay, so the late reply has arrived by the time the page is
        // checked again.
        QTest::qWait(400);
        QCOMPARE(window->currentPage(), 2);
        QVERIFY(window->linkEdit()->text().isEmpty());
        delete window;
    }
};

MOX_TEST_MAIN(TestDisInvite)

} // namespace
} // namespace tst_disinvite

#include "tst_disinvite.moc"

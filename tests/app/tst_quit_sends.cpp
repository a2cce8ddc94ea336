#include "support/DiscordRig.h"
#include "support/EvLogText.h"
#include "support/FakeClock.h"
#include "support/ShellTestGlobals.h"
#include "support/SkTestWorld.h"
#include "support/TimerFire.h"
#include "support/WaitUntil.h"

#include "app/MoxQuitSends.h"
#include "core/MoxEvLog.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientTypes.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxJumpView.h"
#include "shell/MoxNotif.h"
#include "slack/model/SkDo.h"
#include "slack/model/SkQuitSends.h"

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QImage>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>

#include <sqlite3.h>

#include "support/TestMain.h"

namespace tst_quit_sends {
namespace {

const FlakeId kOwn(7);
const QByteArray kMessages = "/api/v6/channels/10/messages";

// The nonce a posted body carries, JSON or multipart.
QByteArray nonceOf(const LoopbackHttpServer::Request& post)
{
    for (const auto& part : post.multipartParts()) {
        if (part.header("content-disposition") == R"(form-data; name="nonce")")
            return part.body;
    }
    return QJsonDocument::fromJson(post.body).object().value(QStringLiteral("nonce")).toString().toUtf8();
}

// Every post is answered with the message it made, its nonce included.
void answerEveryPost(LoopbackHttpServer* http)
{
    auto next = std::make_shared<quint64>(3000);
    http->setFallback([next](const LoopbackHttpServer::Request& req) {
        const QJsonObject m{{"id", QString::number((*next)++)}, {"channel_id", "10"}, {"content", "x"},
            {"nonce", QString::fromUtf8(nonceOf(req))},
            {"author", QJsonObject{{"id", "7"}, {"username", "u7"}, {"discriminator", "0001"}}}};
        return LoopbackHttpServer::json(QJsonDocument(m).toJson(QJsonDocument::Compact));
    });
}

// The texts posted to the channel's path, in arrival order.
QStringList textsPosted(const LoopbackHttpServer& http, const QByteArray& path = kMessages)
{
    QStringList out;
    for (const LoopbackHttpServer::Request& p : http.requests("POST", path))
        out << QJsonDocument::fromJson(p.body).object().value(QStringLiteral("content")).toString();
    return out;
}

LoopbackHttpServer::Response refusal(int status, int code, const char* message, const QByteArray& retryAfter = {})
{
    LoopbackHttpServer::Response r = LoopbackHttpServer::json(
        QJsonDocument(QJsonObject{{"code", code}, {"message", QLatin1String(message)}}).toJson(QJsonDocument::Compact),
        status);
    if (!retryAfter.isEmpty())
        r.header("Retry-After", retryAfter);
    return r;
}

// An account in channel 10, "#general", on the fake clock.
struct QuitRig {
    DiscordRig rig;
    std::unique_ptr<FakeClockScope> clock;
    qint64 startMs = 0;

    bool start()
    {
        if (!rig.start() || !rig.identifySession(kOwn))
            return false;
        if (sqlite3_exec(rig.client->db,
                "insert into guild_channel (id, guild_id, parent_id, position, name, rate_limit_per_user)"
                " values (10, 9, 0, 0, 'general', 0)",
                nullptr, nullptr, nullptr)
            != SQLITE_OK)
            return false;
        clock.reset(new FakeClockScope(1000000));
        startMs = MoxClock::monotonicMs();
        answerEveryPost(&rig.http);
        return true;
    }
    FlakeId send(const char* text) { return rig.client->sendMessageAsUser(kOwn, FlakeId(10), QLatin1String(text)); }
    DisPendingMsg::State stateOf(FlakeId nonce) const { return rig.client->pendingMessages().value(nonce).state; }
    // Time passes on the fake clock, and the timer whose moment it was runs.
    static bool advanceAndFire(QObject* owner, const char* name, qint64 ms)
    {
        QTimer* t = nullptr;
        if (!moxWaitUntil([&] { return (t = findTimer(owner, name)) && t->isActive(); }))
            return false;
        MoxClockTest::advance(ms);
        fire(t);
        return true;
    }
    // Time the quit took on the fake clock.
    qint64 elapsed() const { return MoxClock::monotonicMs() - startMs; }
};

const QString kNotSent = QStringLiteral("Not sent before quitting");

// The lines naming what the quit left since the mark, without their time.
QStringList notSentLines(const EvLogMark& mark)
{
    QStringList out;
    for (const QString& line : mark.lines(kNotSent))
        out << line.mid(line.indexOf(kNotSent));
    return out;
}

class TestQuitSends : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase() { MoxEvLog::deinit(); }

    // A quit waits while sends wait in their channel's line: until the line
    // drains in order, or until the bound or the user's Quit Now, when what
    // still waits is sent at once; it goes once every send it wrote is
    // answered. A wake-up of the bound before its time changes nothing.
    void quitWaitsForTheLines_data()
    {
        QTest::addColumn<QString>("end"); // "drained", "bound", "quit now"
        QTest::newRow("the line drains") << "drained";
        QTest::newRow("the bound comes") << "bound";
        QTest::newRow("quit now") << "quit now";
    }

    void quitWaitsForTheLines()
    {
        QFETCH(QString, end);
        QuitRig r;
        QVERIFY(r.start());
        QVERIFY(!MoxQuitSends::anyUnderway());
        EvLogMark mark;
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(
            R"({"id":"2999","channel_id":"10","content":"one","author":{"id":"7","username":"u7","discriminator":"0001"}})");
        held.hold = true;
        r.rig.http.queue("POST", kMessages, held);
        QVector<FlakeId> nonces;
        for (const char* text : {"one", "two", "three"})
            nonces << r.send(text);
        QTRY_COMPARE(r.rig.http.heldCount(), 1);
        QVERIFY(MoxQuitSends::anyUnderway());

        MoxQuitSends wait(nullptr);
        QSignalSpy done(&wait, &MoxQuitSends::done);
        wait.start();
        QCoreApplication::processEvents();
        QCOMPARE(done.count(), 0);
        QTimer* bound = findTimer(&wait, "moxQuitSendsBound");
        QVERIFY(bound && bound->isActive());
        QCOMPARE(bound->interval(), MoxQuitSends::DrainMs);
        // Qt may wake a timer early: the drain goes on.
        fire(bound);
        QCoreApplication::processEvents();
        QCOMPARE(r.rig.http.requestCount("POST", kMessages), 1);
        QVERIFY(bound->isActive());
        if (end == QLatin1String("drained")) {
            r.rig.http.releaseHeld();
        } else {
            if (end == QLatin1String("bound")) {
                MoxClockTest::advance(MoxQuitSends::DrainMs);
                fire(bound);
            } else {
                wait.sendAllNow();
            }
            QCOMPARE(bound->interval(), MoxQuitSends::WriteMs);
            // The head written whole, the rest leave in order after the gap;
            // the quit waits for the head's answer.
            QVERIFY(QuitRig::advanceAndFire(r.rig.client, "disSendQuitGapTimer", 200));
            QTRY_COMPARE(r.rig.http.requestCount("POST", kMessages), 3);
            QTRY_COMPARE(r.rig.client->sendsUnanswered(), 1);
            QCoreApplication::processEvents();
            QCOMPARE(done.count(), 0);
            r.rig.http.releaseHeld();
        }
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(r.elapsed() < MoxQuitSends::DrainMs + MoxQuitSends::WriteMs);
        QCOMPARE(r.rig.client->sendsUnanswered(), 0);
        QCOMPARE(r.rig.client->sendsInLines(), 0);
        QCOMPARE(textsPosted(r.rig.http), (QStringList{"one", "two", "three"}));
        QVERIFY(notSentLines(mark).isEmpty());
    }

    // At Quit Now each channel's line drains in the order typed, channels
    // side by side: a text lets the next go once its body is written and a
    // moment has passed. Every answer is held, so each next send leaves
    // while the one before it is unanswered: each step is a race a line
    // that did not wait would lose.
    void quitKeepsEachChannelsOrder()
    {
        QuitRig r;
        QVERIFY(r.start());
        // Every request held takes one of the six connections to the host.
        constexpr int kPerChannel = 3;
        const QVector<FlakeId> channels{FlakeId(10), FlakeId(11)};
        const auto pathOf = [](FlakeId channel) {
            return "/api/v6/channels/" + QByteArray::number(channel.value()) + "/messages";
        };
        QHash<FlakeId, QByteArrayList> typed;
        for (FlakeId channel : channels) {
            LoopbackHttpServer::Response held = LoopbackHttpServer::json("{}", 504);
            held.hold = true;
            r.rig.http.route("POST", pathOf(channel), held);
            for (int i = 0; i < kPerChannel; ++i) {
                typed[channel] << QByteArray::number(
                    r.rig.client->sendMessageAsUser(kOwn, channel, QStringLiteral("line %1").arg(i)).value());
            }
        }
        QTRY_COMPARE(r.rig.http.heldCount(), channels.size());
        // The j-th send of a channel may arrive only once j of its moments
        // have passed: one step fires each moment due.
        int steps = 0;
        QHash<QByteArray, int> arrived;
        QStringList early;
        connect(&r.rig.http, &LoopbackHttpServer::requestReceived, this, [&](const LoopbackHttpServer::Request& req) {
            const int j = arrived[req.path]++;
            if (req.method == "POST" && j > steps)
                early << QStringLiteral("%1 #%2 at step %3").arg(QString::fromUtf8(req.path)).arg(j).arg(steps);
        });
        for (FlakeId channel : channels)
            arrived[pathOf(channel)] = 1;

        MoxQuitSends wait(nullptr);
        QSignalSpy done(&wait, &MoxQuitSends::done);
        wait.start();
        // Quit Now: the heads were written just now.
        wait.sendAllNow();
        // Each step: the written heads' moment passes.
        for (int step = 0; step < 24 && r.rig.http.heldCount() < 2 * kPerChannel; ++step, ++steps) {
            QVERIFY(moxWaitUntil([&] {
                for (QTimer* t : r.rig.client->findChildren<QTimer*>(QStringLiteral("disSendQuitGapTimer"))) {
                    if (t->isActive())
                        return true;
                }
                return r.rig.http.heldCount() == 2 * kPerChannel;
            }));
            MoxClockTest::advance(200);
            for (QTimer* t : r.rig.client->findChildren<QTimer*>(QStringLiteral("disSendQuitGapTimer"))) {
                if (t->isActive())
                    fire(t);
            }
        }
        QTRY_COMPARE(r.rig.http.heldCount(), 2 * kPerChannel);
        QVERIFY2(early.isEmpty(), qPrintable(early.join(QStringLiteral(", "))));
        QCOMPARE(done.count(), 0);
        for (FlakeId channel : channels) {
            QByteArrayList got;
            for (const LoopbackHttpServer::Request& p : r.rig.http.requests("POST", pathOf(channel)))
                got << nonceOf(p);
            QCOMPARE(got, typed[channel]);
        }
        r.rig.http.releaseHeld();
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(r.elapsed() < MoxQuitSends::DrainMs + MoxQuitSends::WriteMs);
    }

    // At the quit an upload holds its line until it is answered: its
    // caption, typed after it, leaves only then, also when the answer takes
    // a second.
    void quitPostsTheImageBeforeItsCaption()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.identifySession(kOwn));
        answerEveryPost(&rig.http);
        QElapsedTimer clock;
        clock.start();
        QHash<QByteArray, qint64> arrived;
        connect(&rig.http, &LoopbackHttpServer::requestReceived, this,
            [&](const LoopbackHttpServer::Request& req) { arrived.insert(nonceOf(req), clock.elapsed()); });
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage(4, 4, QImage::Format_RGB32).save(&buffer, "PNG");
        LoopbackHttpServer::Response slow = LoopbackHttpServer::json("{}", 504);
        slow.delayMs = 1000;
        rig.http.queue("POST", kMessages, slow);
        const QByteArray image = QByteArray::number(
            rig.client->sendMessageAndImageAsUser(kOwn, FlakeId(10), QString(), QStringLiteral("shot"), png).value());
        const QByteArray caption = QByteArray::number(
            rig.client->sendMessageAsUser(kOwn, FlakeId(10), QStringLiteral("its caption")).value());
        QTRY_COMPARE(rig.http.requestCount("POST", kMessages), 1);

        MoxQuitSends wait(nullptr);
        QSignalSpy done(&wait, &MoxQuitSends::done);
        wait.start();
        wait.sendAllNow();
        QTRY_COMPARE(done.count(), 1);
        QByteArrayList got;
        for (const LoopbackHttpServer::Request& p : rig.http.requests("POST", kMessages))
            got << nonceOf(p);
        QCOMPARE(got, (QByteArrayList{image, caption}));
        // Not before the image's answer (a timer may fire a little early).
        QVERIFY2(arrived.value(caption) - arrived.value(image) >= 950,
            QByteArray::number(arrived.value(caption) - arrived.value(image)));
    }

    // A send refused while the lines drain is lost: the quit names it in the
    // event log with its channel, its text and the service's reason, and
    // goes on with the line; it ends once the rest is answered. A 429 is
    // waited out once; a second one is a refusal.
    void refusalDuringTheDrainIsNamed_data()
    {
        QTest::addColumn<bool>("twice429");
        QTest::addColumn<QString>("why");
        QTest::newRow("403") << false << "the service refused it: HTTP 403, error 50001: Missing Access";
        QTest::newRow("429 twice") << true
                                   << "the service refused it: HTTP 429: You are being rate limited. (retry after 1 s)";
    }

    void refusalDuringTheDrainIsNamed()
    {
        QFETCH(bool, twice429);
        QFETCH(QString, why);
        QuitRig r;
        QVERIFY(r.start());
        EvLogMark mark;
        LoopbackHttpServer::Response no = twice429 ? refusal(429, 0, "You are being rate limited.", "1")
                                                   : refusal(403, 50001, "Missing Access");
        no.hold = true;
        r.rig.http.queue("POST", kMessages, no);
        if (twice429) {
            no.hold = false;
            r.rig.http.queue("POST", kMessages, no);
        }
        r.send("the head refused");
        r.send("behind it");
        QTRY_COMPARE(r.rig.http.heldCount(), 1);

        MoxQuitSends wait(nullptr);
        QSignalSpy done(&wait, &MoxQuitSends::done);
        wait.start();
        r.rig.http.releaseHeld();
        if (twice429)
            QVERIFY(QuitRig::advanceAndFire(r.rig.client, "disSendRetryTimer", 1000));
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(r.elapsed() < MoxQuitSends::DrainMs);
        const QStringList head{"the head refused"};
        QCOMPARE(textsPosted(r.rig.http), (twice429 ? head + head : head) + QStringList{"behind it"});
        QCOMPARE(notSentLines(mark),
            QStringList{
                QStringLiteral("Not sent before quitting: the message \"the head refused\" to #general; ") + why});
    }

    // After the bound, a text answered 429 once the next was on its way was
    // not posted: it waits again before the sends still waiting in its
    // channel and is posted again once its wait ends within the write
    // bound; a wait past it is named. The quit waits for its answer.
    void rushedTextAnswered429_data()
    {
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<bool>("postedAgain");
        QTest::newRow("its wait ends within the bound") << QByteArray("1") << true;
        QTest::newRow("its wait ends past the bound") << QByteArray("5") << false;
    }

    void rushedTextAnswered429()
    {
        QFETCH(QByteArray, retryAfter);
        QFETCH(bool, postedAgain);
        QuitRig r;
        QVERIFY(r.start());
        EvLogMark mark;
        LoopbackHttpServer::Response later = refusal(429, 0, "You are being rate limited.", retryAfter);
        later.hold = true;
        r.rig.http.queue("POST", kMessages, later);
        r.send("answered late");
        r.send("typed after it");
        QTRY_COMPARE(r.rig.http.heldCount(), 1);

        MoxQuitSends wait(nullptr);
        QSignalSpy done(&wait, &MoxQuitSends::done);
        wait.start();
        wait.sendAllNow();
        QVERIFY(QuitRig::advanceAndFire(r.rig.client, "disSendQuitGapTimer", 200));
        QTRY_COMPARE(r.rig.http.requestCount("POST", kMessages), 2);
        QTRY_COMPARE(r.rig.client->sendsUnanswered(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(done.count(), 0);
        // Its answer, 400 ms on.
        MoxClockTest::advance(400);
        r.rig.http.releaseHeld();
        if (postedAgain)
            QVERIFY(QuitRig::advanceAndFire(r.rig.client, "disSendRetryTimer", 1000));
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(r.elapsed() <= MoxQuitSends::WriteMs);
        const QStringList lines = notSentLines(mark);
        if (postedAgain) {
            QCOMPARE(textsPosted(r.rig.http), (QStringList{"answered late", "typed after it", "answered late"}));
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
            return;
        }
        QCOMPARE(textsPosted(r.rig.http), (QStringList{"answered late", "typed after it"}));
        QCOMPARE(lines,
            QStringList{QStringLiteral("Not sent before quitting: the message \"answered late\" to "
                                       "#general; the service asked to wait 5 s")});
    }

    // An answer that does not come by the write bound: the quit goes then,
    // not before (nor at a wake-up of its timer before its time), and names
    // the text as maybe posted.
    void answerHeldPastTheWriteBound()
    {
        QuitRig r;
        QVERIFY(r.start());
        EvLogMark mark;
        LoopbackHttpServer::Response held = LoopbackHttpServer::json("{}");
        held.hold = true;
        r.rig.http.queue("POST", kMessages, held);
        r.send("answered too late");
        QTRY_COMPARE(r.rig.http.heldCount(), 1);

        MoxQuitSends wait(nullptr);
        QSignalSpy done(&wait, &MoxQuitSends::done);
        wait.start();
        wait.sendAllNow();
        QCoreApplication::processEvents();
        QCOMPARE(done.count(), 0);
        QTimer* bound = findTimer(&wait, "moxQuitSendsBound");
        QVERIFY(bound && bound->isActive());
        QVERIFY(bound->interval() <= MoxQuitSends::WriteMs);
        // Woken early, the bound waits on.
        fire(bound);
        QCoreApplication::processEvents();
        QCOMPARE(done.count(), 0);
        QVERIFY(bound->isActive());
        QVERIFY(QuitRig::advanceAndFire(&wait, "moxQuitSendsBound", MoxQuitSends::WriteMs));
        QCOMPARE(done.count(), 1);
        QCOMPARE(r.elapsed(), qint64(MoxQuitSends::WriteMs));
        QCOMPARE(textsPosted(r.rig.http), QStringList{"answered too late"});
        QCOMPARE(notSentLines(mark),
            QStringList{QStringLiteral("Not sent before quitting: the message \"answered too late\" to #general; no "
                                       "answer came, it may have been posted")});
        r.rig.http.releaseHeld();
    }

    // A copy that had failed before the quit began is named as such.
    void copyFailedBeforeTheQuitIsNamed()
    {
        QuitRig r;
        QVERIFY(r.start());
        EvLogMark mark;
        r.rig.http.queue("POST", kMessages, refusal(403, 50001, "Missing Access"));
        const FlakeId refused = r.send("refused before the quit");
        QTRY_COMPARE(r.stateOf(refused), DisPendingMsg::Failed);
        LoopbackHttpServer::Response held = LoopbackHttpServer::json("{}", 504);
        held.hold = true;
        r.rig.http.queue("POST", kMessages, held);
        const FlakeId onItsWay = r.send("on its way");
        QTRY_COMPARE(r.rig.http.heldCount(), 1);
        MoxQuitSends wait(nullptr);
        QSignalSpy done(&wait, &MoxQuitSends::done);
        wait.start();
        QCOMPARE(done.count(), 0);
        r.rig.http.releaseHeld();
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(r.elapsed() < MoxQuitSends::DrainMs);
        QCOMPARE(r.stateOf(onItsWay), DisPendingMsg::Checking);
        QCOMPARE(textsPosted(r.rig.http), (QStringList{"refused before the quit", "on its way"}));
        QCOMPARE(notSentLines(mark),
            (QStringList{QStringLiteral("Not sent before quitting: the message \"refused before the quit\" to "
                                        "#general; it failed before quitting: HTTP 403, error 50001: Missing Access"),
                QStringLiteral("Not sent before quitting: the message \"on its way\" to #general; no answer came, "
                               "it may have been posted")}));
    }

    // A Slack text on its way holds the quit like a Discord one, also one
    // typed while the quit drains; the quit ends on their answers, or at the
    // write bound. Every copy not known to be posted is named.
    void slackTextsAtTheQuit_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QStringList>("named");
        QTest::newRow("answered while the quit drains") << "answered" << QStringList();
        QTest::newRow("its reply held past the write bound")
            << "held" << QStringList{"\"held slack text\" to #general; no answer came, it may have been posted"};
        QTest::newRow("typed during the drain and refused")
            << "refused"
            << QStringList{"\"typed while quitting\" to #general; the service refused it: message text is missing"};
        QTest::newRow("failed before the quit")
            << "failed before"
            << QStringList{"\"typed while quitting\" to #general; it failed before quitting: message text is missing"};
    }

    void slackTextsAtTheQuit()
    {
        QFETCH(QString, what);
        QFETCH(QStringList, named);
        SkTestWorld tw;
        QVERIFY(tw.start());
        SkWorld w = 0;
        QVERIFY(tw.addFixtureSession(&w));
        EvLogMark mark;
        const SkId general = SkId::pack(QStringLiteral("C1"));
        const FakeClockScope clock(1000000);
        QVERIFY(!MoxQuitSends::anyUnderway());
        const auto sendText = [&](const char* text, LoopbackSlack::SendAnswer answer) {
            const int before = tw.rig.slack.clientTexts(QStringLiteral("message")).size();
            tw.rig.slack.setSendAnswer(answer);
            Sk::Do::sendMessage(w, general, SkTs(), QLatin1String(text), false);
            return tw.rig.waitUntil(
                [&] { return tw.rig.slack.clientTexts(QStringLiteral("message")).size() == before + 1; });
        };
        if (what == QLatin1String("failed before")) {
            QVERIFY(sendText("typed while quitting", LoopbackSlack::SendAnswer::Error));
            QVERIFY(tw.rig.waitUntil([] { return Sk::QuitSends::onTheirWay() == 0; }));
        }
        QVERIFY(sendText("held slack text", LoopbackSlack::SendAnswer::Held));
        QVERIFY(MoxQuitSends::anyUnderway());

        MoxQuitSends wait(nullptr);
        QSignalSpy done(&wait, &MoxQuitSends::done);
        wait.start();
        if (what == QLatin1String("refused")) {
            QVERIFY(sendText("typed while quitting", LoopbackSlack::SendAnswer::Error));
            QVERIFY(tw.rig.waitUntil([] { return Sk::QuitSends::onTheirWay() == 1; }));
        }
        QCOMPARE(done.count(), 0);
        if (what == QLatin1String("held")) {
            QVERIFY(QuitRig::advanceAndFire(&wait, "moxQuitSendsBound", MoxQuitSends::DrainMs));
            QCoreApplication::processEvents();
            QCOMPARE(done.count(), 0);
            QVERIFY(QuitRig::advanceAndFire(&wait, "moxQuitSendsBound", MoxQuitSends::WriteMs));
            QCOMPARE(done.count(), 1);
        } else {
            QCOMPARE(tw.rig.slack.releaseSendAnswers(), 1);
            QTRY_COMPARE(done.count(), 1);
        }
        QStringList expected;
        for (const QString& n : qAsConst(named))
            expected << QStringLiteral("Not sent before quitting: the message ") + n;
        QCOMPARE(notSentLines(mark), expected);
        tw.rig.slack.releaseSendAnswers();
    }

    // The note covers nothing of the window's log and bar: in a small
    // window the log makes room for it above the bar.
    void quitNoteHidesNothing()
    {
        ShellTestGlobals::init();
        MoxNotif::createGlobalData();
        MoxJump::g_moxJumpManager = new MoxJumpManager(nullptr);
        {
            DiscordRig rig;
            QVERIFY(rig.start());
            QVERIFY(rig.identifySession(kOwn));
            LoopbackHttpServer::Response held = LoopbackHttpServer::json("{}", 504);
            held.hold = true;
            rig.http.route("POST", kMessages, held);
            for (const char* text : {"one", "two"})
                rig.client->sendMessageAsUser(kOwn, FlakeId(10), QLatin1String(text));
            QTRY_COMPARE(rig.http.heldCount(), 1);

            std::unique_ptr<MoxChatWindow> window(new MoxChatWindow(nullptr));
            window->resize(640, 420);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            QWidget* central = window->centralWidget();
            QVERIFY(central && central->layout() && central->layout()->count() == 2);
            QWidget* log = central->layout()->itemAt(0)->widget();
            QWidget* bar = central->layout()->itemAt(1)->widget();
            QVERIFY(log && bar);
            const int logHeight = log->height();

            MoxQuitSends wait(nullptr);
            QSignalSpy done(&wait, &MoxQuitSends::done);
            wait.start();
            auto* note = window->findChild<QFrame*>(QStringLiteral("moxQuitNote"));
            QVERIFY(note);
            QTRY_VERIFY(note->isVisible() && log->height() < logHeight);
            const auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(window.get(), QPoint()), w->size()); };
            QVERIFY(!inWindow(note).intersects(inWindow(log)));
            QVERIFY(!inWindow(note).intersects(inWindow(bar)));
            QVERIFY(window->rect().contains(inWindow(note)));
            QVERIFY(note->findChild<QLabel*>()->text().startsWith(QStringLiteral("Sending 2 message")));
            QVERIFY(note->findChild<QPushButton*>(QStringLiteral("moxQuitNow"))->isVisible());

            wait.sendAllNow();
            QTRY_COMPARE(done.count(), 1);
            rig.http.releaseHeld();
        }
        delete MoxJump::g_moxJumpManager;
        MoxJump::g_moxJumpManager = nullptr;
        MoxNotif::destroyGlobalData();
        ShellTestGlobals::deinit();
    }
};

MOX_TEST_MAIN(TestQuitSends)

} // namespace
} // namespace tst_quit_sends

#include "tst_quit_sends.moc"

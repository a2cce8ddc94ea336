// REST requests of a session against a slow or dribbling service: the
// session's own queue per host, the clocks that give a request up, and
// what a failed answer leaves in the log.
#include "support/DiscordRig.h"
#include "support/EvLogText.h"
#include "support/TimerFire.h"

#include "core/MoxCappedBody.h"
#include "core/MoxClock.h"
#include "core/MoxEvLog.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisClientTestSeam.h"
#include "discord/client/DisMessageSend.h"
#include "discord/client/DisRequest.h"
#include "discord/client/DisRestQueue.h"
#include "discord/client/DisSession.h"

#include "support/TestMain.h"
#include <QtCore/QPointer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>

namespace tst_dis_rest_timeouts {
namespace {

QByteArray channelPath(quint64 channel)
{
    return "/api/v6/channels/" + QByteArray::number(channel) + "/messages";
}

QByteArray messagePage(quint64 channel, int count, quint64 firstId)
{
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out += QStringLiteral("{\"id\":\"%1\",\"channel_id\":\"%2\",\"type\":0,\"content\":\"m%3\","
                              "\"author\":{\"id\":\"7\",\"username\":\"auth\",\"discriminator\":\"0007\"}}")
                   .arg(firstId - quint64(i))
                   .arg(channel)
                   .arg(i)
                   .toUtf8();
    }
    return out + "]";
}

// The session's unfinished reply to a request for `path`.
QNetworkReply* runningReply(DisSession* s, const QByteArray& path)
{
    for (QNetworkReply* r : s->networkManager()->findChildren<QNetworkReply*>()) {
        if (!r->isFinished() && r->url().path().toUtf8() == path)
            return r;
    }
    return nullptr;
}

int requestsUnder(const LoopbackHttpServer& http, const QByteArray& prefix)
{
    int n = 0;
    for (const LoopbackHttpServer::Request& r : http.requests())
        n += r.path.startsWith(prefix) ? 1 : 0;
    return n;
}

// Moves the fake clock on and waits for the reply's next bytes, so that no
// stretch without progress reaches the transfer time-out.
bool advanceWithProgress(QNetworkReply* reply, qint64 ms)
{
    QSignalSpy bytes(reply, &QNetworkReply::readyRead);
    MoxClockTest::advance(ms);
    return DiscordRig::waitUntil([&bytes] { return bytes.count() > 0; });
}

class TestDisRestTimeouts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase() { MoxEvLog::deinit(); }
    void cleanup() { MoxClockTest::reset(); }

    // Six slow transfers hold every connection Qt opens to a host; a seventh
    // request waits in the session's queue with no clock running, and is
    // given its full time once it is on its way.
    void sevenSlowRequestsToOneHostAllComplete()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(701), QStringLiteral("tok-seven"));
        QVERIFY(s);
        DisClientTestSeam::setRestTransferTimeoutMs(10000);
        MoxClockTest::setFakeNow(1000000);
        const EvLogMark mark;
        QList<QPointer<QNetworkReply>> replies;
        for (int i = 0; i < 7; ++i) {
            const QByteArray path = "/api/v6/slow/" + QByteArray::number(i);
            LoopbackHttpServer::Response slow = LoopbackHttpServer::json("{\"n\":" + QByteArray::number(i) + "}");
            slow.hold = true;
            rig.http.queue("GET", path, slow);
            replies << RestHelpers::sendGet(s->networkManager(), rig.http.url(QString::fromLatin1(path)), QString());
        }
        QTRY_COMPARE(rig.http.heldCount(), 6);
        QCOMPARE(requestsUnder(rig.http, "/api/v6/slow/"), 6);

        // 8 s of nothing: under the time-out for the six on the wire.
        MoxClockTest::advance(8000);
        for (const QPointer<QNetworkReply>& r : qAsConst(replies)) {
            QTimer* clock = findTimer(r, "disRestTransferTimeout");
            QVERIFY(clock);
            if (clock->isActive())
                fire(clock);
        }
        rig.http.releaseHeld();
        for (int i = 0; i < 6; ++i)
            QTRY_VERIFY(replies.at(i)->isFinished());
        QTRY_COMPARE(rig.http.heldCount(), 1);
        QCOMPARE(requestsUnder(rig.http, "/api/v6/slow/"), 7);

        // 14 s since the seventh was asked for, 6 s since it went out.
        MoxClockTest::advance(6000);
        QNetworkReply* seventh = replies.at(6);
        fire(findTimer(seventh, "disRestTransferTimeout"));
        QVERIFY(!seventh->isFinished());
        rig.http.releaseHeld();
        QTRY_VERIFY(seventh->isFinished());
        for (int i = 0; i < 7; ++i) {
            QNetworkReply* r = replies.at(i);
            QCOMPARE(r->error(), QNetworkReply::NoError);
            QCOMPARE(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            QCOMPARE(RestHelpers::takeBody(r), QByteArray("{\"n\":" + QByteArray::number(i) + "}"));
            r->deleteLater();
        }
        QVERIFY(mark.lines(QStringLiteral("timed out")).isEmpty());
    }

    // Uploads that keep the service busy take at most four of a host's six
    // connections: a message send and a history page still go at once, with
    // their clocks running, and the uploads behind them go in turn.
    void slowUploadsLeaveTwoSlotsForTheRest()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(705), QStringLiteral("tok-slots"));
        QVERIFY(s);
        auto* nam = qobject_cast<DisRestNetworkManager*>(s->networkManager());
        QVERIFY(nam);
        MoxClockTest::setFakeNow(1000000);
        const QUrl host = rig.http.url(QStringLiteral("/"));
        auto& pending = rig.client->d->pendingMessages;
        QVector<FlakeId> uploads;
        // One channel each: a channel has one send on the wire at a time.
        const auto uploadsPosted = [&] {
            int n = 0;
            for (quint64 c = 70; c < 76; ++c)
                n += rig.http.requestCount("POST", channelPath(c));
            return n;
        };
        for (int i = 0; i < 6; ++i) {
            LoopbackHttpServer::Response slow = LoopbackHttpServer::json("{}");
            slow.hold = true;
            rig.http.queue("POST", channelPath(70 + i), slow);
            uploads << FlakeId(quint64(s->sendChannelMessageAndImage(FlakeId(70 + i), QStringLiteral("pic %1").arg(i),
                QByteArray(1000, 'p'), QStringLiteral("clip"))));
        }
        QTRY_COMPARE(rig.http.heldCount(), DisRestNetworkManager::MaxUploadsPerHost);
        QCOMPARE(nam->runningCount(host), DisRestNetworkManager::MaxUploadsPerHost);
        QCOMPARE(nam->waitingCount(host), 2);

        rig.http.route("POST", channelPath(68), LoopbackHttpServer::json("{}"));
        rig.http.route("GET", channelPath(69), LoopbackHttpServer::json(messagePage(69, 3, 9300)));
        QSignalSpy fetched(rig.client, &DisClient::channelHistoryFetched);
        s->sendChannelMessage(FlakeId(68), QStringLiteral("text"));
        rig.client->fetchRecentHistoryForChannel(FlakeId(69));
        QTRY_COMPARE(fetched.count(), 1);
        QTRY_COMPARE(rig.http.requestCount("POST", channelPath(68)), 1);
        QTRY_VERIFY(!runningReply(s, channelPath(68)));
        QCOMPARE(rig.http.heldCount(), DisRestNetworkManager::MaxUploadsPerHost);
        QCOMPARE(uploadsPosted(), DisRestNetworkManager::MaxUploadsPerHost);

        // The two that waited go as the first finish.
        QVERIFY(DiscordRig::waitUntil([&] {
            rig.http.releaseHeld();
            return uploadsPosted() == 6 && nam->runningCount(host) == 0;
        }));
        for (const FlakeId& nonce : qAsConst(uploads))
            QVERIFY(pending.value(nonce).state != DisPendingMsg::Failed);
        QCOMPARE(nam->runningCount(host), 0);
        QCOMPARE(nam->waitingCount(host), 0);
    }

    // Once an upload's body went out whole the service may take its time to
    // answer: the message may be posted already, so giving up would invite a
    // second copy. The wait still ends.
    void uploadAnsweredAfterLongQuietSucceeds()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(702), QStringLiteral("tok-upload"));
        QVERIFY(s);
        // Scaled down from 30 s and two minutes.
        DisClientTestSeam::setRestTransferTimeoutMs(10000);
        DisClientTestSeam::setRestAnswerWaitMs(40000);
        MoxClockTest::setFakeNow(1000000);
        const EvLogMark mark;
        const QByteArray png(300 * 1024, 'p');
        auto& pending = rig.client->d->pendingMessages;

        for (const bool answered : {true, false}) {
            LoopbackHttpServer::Response slow = LoopbackHttpServer::json(R"({"id":"9000"})");
            slow.hold = true;
            rig.http.queue("POST", channelPath(64), slow);
            const FlakeId nonce(quint64(
                s->sendChannelMessageAndImage(FlakeId(64), QStringLiteral("pic"), png, QStringLiteral("clip"))));
            QVERIFY(pending.contains(nonce));
            QPointer<QNetworkReply> reply = runningReply(s, channelPath(64));
            QVERIFY(reply);
            QSignalSpy sent(reply.data(), &QNetworkReply::uploadProgress);
            QTRY_COMPARE(rig.http.heldCount(), 1);
            QTRY_VERIFY(!sent.isEmpty() && sent.last().at(0).toLongLong() == sent.last().at(1).toLongLong());
            QTimer* clock = findTimer(reply, "disRestTransferTimeout");
            QVERIFY(clock);

            // Three transfer time-outs without a byte of the answer.
            MoxClockTest::advance(30000);
            fire(clock);
            QVERIFY(!reply->isFinished());
            QCOMPARE(clock->interval(), 10000);
            if (answered) {
                rig.http.releaseHeld();
                QTRY_VERIFY(!reply);
                QVERIFY(pending.value(nonce).state != DisPendingMsg::Failed);
                QCOMPARE(pending.value(nonce).messageId, FlakeId(9000));
                continue;
            }
            MoxClockTest::advance(10000);
            fire(clock);
            QTRY_VERIFY(!reply);
            // The service may have posted it: the channel's newest page is
            // asked first, and this one is refused.
            QTRY_VERIFY(pending.value(nonce).state == DisPendingMsg::Failed);
            QCOMPARE(rig.http.requestCount("GET", channelPath(64)), 1);
            rig.http.releaseHeld();
        }
        QCOMPARE(mark.lines(QStringLiteral("timed out after 40000 ms without progress")).size(), 1);
        QCOMPARE(mark.lines(QStringLiteral("File upload error")).size(), 1);
    }

    // A page that comes a byte at a time keeps making progress; the overall
    // limit on a JSON answer ends it, and the channel asks again.
    void tricklingPageFailsAndIsAskedAgain()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(703), QStringLiteral("tok-trickle"));
        QVERIFY(s);
        // Scaled down from five minutes; the transfer time-out stays 30 s.
        DisClientTestSeam::setJsonAnswerTimeLimitMs(100000);
        const QByteArray page = messagePage(65, 3, 9300);
        LoopbackHttpServer::Response trickle = LoopbackHttpServer::json(page + QByteArray(100000, ' '));
        trickle.trickleMs = 20;
        rig.http.queue("GET", channelPath(65), trickle);
        rig.http.route("GET", channelPath(65), LoopbackHttpServer::json(page));
        QSignalSpy fetched(rig.client, &DisClient::channelHistoryFetched);
        MoxClockTest::setFakeNow(1000000);
        const EvLogMark mark;
        // Shown: its failed newest page is asked again.
        rig.client->channelShown(FlakeId(65));

        rig.client->fetchRecentHistoryForChannel(FlakeId(65));
        QTRY_VERIFY(runningReply(s, channelPath(65)));
        QNetworkReply* reply = runningReply(s, channelPath(65));
        QSignalSpy first(reply, &QNetworkReply::readyRead);
        QTRY_VERIFY(!first.isEmpty());
        QTimer* limit = findTimer(reply, "disRestAnswerTimeLimit");
        QVERIFY(limit);
        QVERIFY(limit->isActive());
        QCOMPARE(limit->interval(), 100000);
        QTimer* quiet = findTimer(reply, "disRestTransferTimeout");
        QVERIFY(quiet);

        for (int i = 0; i < 4; ++i)
            QVERIFY(advanceWithProgress(reply, 24000));
        fire(quiet);
        fire(limit);
        QVERIFY(!reply->isFinished());
        QCOMPARE(limit->interval(), 4000);
        QVERIFY(advanceWithProgress(reply, 4000));
        fire(limit);
        QTRY_VERIFY(!rig.client->channelsWithFetchedHistory().contains(FlakeId(65)));
        QCOMPARE(mark.lines(QStringLiteral("Discord API answer took longer than 100000 ms")).size(), 1);
        QCOMPARE(mark.lines(QStringLiteral("Channel history fetch error:")).size(), 1);
        QCOMPARE(fetched.count(), 0);

        // Asked again once the first wait after a failure is over.
        s->historyTimer->stop();
        QCOMPARE(s->historyRetryTimer->interval(), 2000);
        MoxClockTest::advance(2000);
        fire(s->historyRetryTimer);
        QTRY_COMPARE(fetched.count(), 1);
        QCOMPARE(rig.http.requestCount(channelPath(65)), 2);
    }

    void failedPageLogsAShortExcerpt_data()
    {
        QTest::addColumn<bool>("stalls");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("bodyBytes");
        QTest::addColumn<QByteArray>("head");
        const QByteArray page = "[{\"id\":\"1\",\"content\":\"";
        QTest::newRow("timed out after 1 MB") << true << 200 << (1 << 20) << page;
        QTest::newRow("error answer") << false << 500 << 60000 << page;
        // Percent escapes in the excerpt stay as they came.
        QTest::newRow("escapes in the excerpt")
            << false << 500 << 60000 << QByteArray("{\"url\":\"https://cdn.example/a%2Fb%20c%1%99\",\"x\":\"");
    }

    // What a failed answer brought goes into the log as a short excerpt, not
    // as a line of every byte received.
    void failedPageLogsAShortExcerpt()
    {
        QFETCH(bool, stalls);
        QFETCH(int, status);
        QFETCH(int, bodyBytes);
        QFETCH(QByteArray, head);
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(704), QStringLiteral("tok-log"));
        QVERIFY(s);
        LoopbackHttpServer::Response answer = LoopbackHttpServer::json(head + QByteArray(bodyBytes - head.size(), 'x'),
            status);
        if (stalls) {
            // A body twice as long is announced; half of it comes.
            answer.header("Content-Length", QByteArray::number(2 * bodyBytes));
            answer.hold = true;
        }
        rig.http.queue("GET", channelPath(66), answer);
        MoxClockTest::setFakeNow(1000000);
        const EvLogMark mark;

        rig.client->fetchRecentHistoryForChannel(FlakeId(66));
        if (stalls) {
            QTRY_COMPARE(rig.http.heldCount(), 1);
            QNetworkReply* reply = runningReply(s, channelPath(66));
            QVERIFY(reply);
            MoxCappedBody* body = MoxCappedBody::of(reply);
            QVERIFY(body);
            rig.http.releaseHeld();
            QTRY_COMPARE(body->bytesRead(), qint64(bodyBytes));
            MoxClockTest::advance(30000);
            fire(findTimer(reply, "disRestTransferTimeout"));
        }
        QTRY_VERIFY(!rig.client->channelsWithFetchedHistory().contains(FlakeId(66)));
        const QStringList lines = mark.lines(QStringLiteral("Channel history fetch error:"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().size() < 2 * RestHelpers::LogExcerptBytes,
            qPrintable(QStringLiteral("a line of %1 characters").arg(lines.first().size())));
        QVERIFY(lines.first().contains(QString::fromLatin1(QByteArray(head + "xxxx"))));
        QVERIFY(lines.first().contains(QStringLiteral("%1 bytes in all").arg(bodyBytes)));
    }
};

MOX_TEST_GUILESS_MAIN(TestDisRestTimeouts)

} // namespace
} // namespace tst_dis_rest_timeouts

#include "tst_dis_rest_timeouts.moc"

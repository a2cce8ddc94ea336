#include "support/DiscordRig.h"
#include "support/EvLogText.h"
#include "support/ShellTestGlobals.h"
#include "support/TimerFire.h"

#include "app/MoxQuitSends.h"
#include "core/MoxEvLog.h"
#include "discord/client/DisClient.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxJumpView.h"
#include "shell/MoxNotif.h"

#include <QtCore/QBuffer>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QImage>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>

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

class TestQuitSends : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase() { MoxEvLog::deinit(); }

    // A quit waits while sends wait in their channel's line: until the line
    // drains in order, or until the bound or the user's Quit Now, when what
    // still waits is sent at once; it goes once every request is written.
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
        DiscordRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.identifySession(kOwn));
        QVERIFY(!MoxQuitSends::anyUnderway());
        answerEveryPost(&rig.http);
        LoopbackHttpServer::Response held = LoopbackHttpServer::json("{}", 504);
        held.hold = true;
        rig.http.queue("POST", kMessages, held);
        QVector<FlakeId> nonces;
        for (const char* text : {"one", "two", "three"})
            nonces << rig.client->sendMessageAsUser(kOwn, FlakeId(10), QLatin1String(text));
        QTRY_COMPARE(rig.http.heldCount(), 1);
        QVERIFY(MoxQuitSends::anyUnderway());

        MoxQuitSends wait(nullptr);
        QSignalSpy done(&wait, &MoxQuitSends::done);
        wait.start();
        QCoreApplication::processEvents();
        QCOMPARE(done.count(), 0);
        QTimer* bound = findTimer(&wait, "moxQuitSendsBound");
        QVERIFY(bound && bound->isActive());
        QCOMPARE(bound->interval(), MoxQuitSends::DrainMs);
        if (end == QLatin1String("drained"))
            rig.http.releaseHeld();
        else if (end == QLatin1String("bound"))
            fire(bound);
        else
            wait.sendAllNow();
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(rig.client->sendsUnwritten(), 0);
        // The last text written may still wait for its answer in its line.
        QTRY_COMPARE(rig.client->sendsInLines(), 0);
        QTRY_COMPARE(rig.http.requestCount("POST", kMessages), 3);
        QByteArrayList got;
        for (const LoopbackHttpServer::Request& p : rig.http.requests("POST", kMessages))
            got << nonceOf(p);
        QCOMPARE(got.first(), QByteArray::number(nonces.first().value()));
        if (end == QLatin1String("drained"))
            QCOMPARE(got.last(), QByteArray::number(nonces.last().value()));
        QVERIFY(!logText().contains(QLatin1String("Not sent before quitting")));
        rig.http.releaseHeld();
    }

    // At the bound each channel's line drains in the order typed, channels
    // side by side: a text lets the next go once its body is written, an
    // upload only once it is answered, so a caption never overtakes its
    // image. The quit goes once every request is written.
    void quitKeepsEachChannelsOrder_data()
    {
        QTest::addColumn<bool>("image");
        QTest::newRow("six texts in each of two channels, heads unanswered") << false;
        QTest::newRow("an image, then its caption") << true;
    }

    void quitKeepsEachChannelsOrder()
    {
        QFETCH(bool, image);
        DiscordRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.identifySession(kOwn));
        answerEveryPost(&rig.http);
        const QVector<FlakeId> channels = image ? QVector<FlakeId>{FlakeId(10)}
                                                : QVector<FlakeId>{FlakeId(10), FlakeId(11)};
        QHash<FlakeId, QByteArrayList> typed;
        for (FlakeId channel : channels) {
            const QByteArray path = "/api/v6/channels/" + QByteArray::number(channel.value()) + "/messages";
            LoopbackHttpServer::Response held = LoopbackHttpServer::json("{}", 504);
            held.hold = true;
            rig.http.queue("POST", path, held);
            if (image) {
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                QImage(4, 4, QImage::Format_RGB32).save(&buffer, "PNG");
                typed[channel] << QByteArray::number(
                    rig.client->sendMessageAndImageAsUser(kOwn, channel, QString(), QStringLiteral("shot"), png)
                        .value());
                typed[channel] << QByteArray::number(
                    rig.client->sendMessageAsUser(kOwn, channel, QStringLiteral("its caption")).value());
                continue;
            }
            for (int i = 0; i < 6; ++i) {
                typed[channel] << QByteArray::number(
                    rig.client->sendMessageAsUser(kOwn, channel, QStringLiteral("line %1").arg(i)).value());
            }
        }
        QTRY_COMPARE(rig.http.heldCount(), channels.size());

        MoxQuitSends wait(nullptr);
        QSignalSpy done(&wait, &MoxQuitSends::done);
        wait.start();
        fire(findTimer(&wait, "moxQuitSendsBound"));
        if (image) {
            // The caption waits for its image's answer.
            QCoreApplication::processEvents();
            QCOMPARE(rig.http.requestCount("POST", "/api/v6/channels/10/messages"), 1);
            QCOMPARE(done.count(), 0);
            rig.http.releaseHeld();
        }
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(rig.client->sendsUnwritten(), 0);
        for (FlakeId channel : channels) {
            const QByteArray path = "/api/v6/channels/" + QByteArray::number(channel.value()) + "/messages";
            QTRY_COMPARE(rig.http.requestCount("POST", path), typed[channel].size());
            QByteArrayList got;
            for (const LoopbackHttpServer::Request& p : rig.http.requests("POST", path))
                got << nonceOf(p);
            QCOMPARE(got, typed[channel]);
        }
        QVERIFY(!flushedLogText().contains(QLatin1String("Not sent before quitting")));
        rig.http.releaseHeld();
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

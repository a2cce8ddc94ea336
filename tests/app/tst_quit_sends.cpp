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

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>

#include "support/TestMain.h"

namespace tst_quit_sends {
namespace {

const FlakeId kOwn(7);
const QByteArray kMessages = "/api/v6/channels/10/messages";

QByteArray nonceOf(const LoopbackHttpServer::Request& post)
{
    return QJsonDocument::fromJson(post.body).object().value(QStringLiteral("nonce")).toString().toUtf8();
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
        auto next = std::make_shared<quint64>(3000);
        rig.http.setFallback([next](const LoopbackHttpServer::Request& req) {
            const QJsonObject m{{"id", QString::number((*next)++)}, {"channel_id", "10"}, {"content", "x"},
                {"nonce", QString::fromUtf8(nonceOf(req))},
                {"author", QJsonObject{{"id", "7"}, {"username", "u7"}, {"discriminator", "0001"}}}};
            return LoopbackHttpServer::json(QJsonDocument(m).toJson(QJsonDocument::Compact));
        });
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
        QCOMPARE(rig.client->sendsInLines(), 0);
        QCOMPARE(rig.client->sendsUnwritten(), 0);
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

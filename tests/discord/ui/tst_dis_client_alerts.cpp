#include "support/DiscordRig.h"
#include "support/ModalDriver.h"

#include "discord/client/DisClient.h"
#include "discord/client/DisSession.h"
#include "discord/ui/DisClientAlerts.h"

#include "support/TestMain.h"
#include <QtCore/QJsonDocument>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

namespace tst_dis_client_alerts {
namespace {

// Stands in for the application object's orderly quit.
class QuitRecordingApp : public QApplication {
    Q_OBJECT
public:
    using QApplication::QApplication;
    int quitRequests = 0;

public Q_SLOTS:
    void beginQuit() { ++quitRequests; }
};

QuitRecordingApp* app()
{
    return static_cast<QuitRecordingApp*>(QCoreApplication::instance());
}

FakeEtf::Term etfJson(const char* text)
{
    return FakeEtf::Term::fromJson(QJsonDocument::fromJson(QByteArray(text)).object());
}

class TestDisClientAlerts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void alerts_data()
    {
        QTest::addColumn<QByteArray>("ready");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("quits");
        QTest::newRow("bot account") << QByteArray(
            R"({"user": {"id": "5", "username": "robot", "discriminator": "0001", "bot": true}})")
                                     << QStringLiteral("No Bot Accounts")
                                     << QStringLiteral("Connecting with bot accounts using the GUI is not supported")
                                     << 1;
        QTest::newRow("ready without a user id")
            << QByteArray(R"({"user": {"username": "who"}})") << QStringLiteral("Discord protocol error")
            << QStringLiteral("Discord protocol error.\nMoxtrel did not receive data that is required to operate "
                              "correctly.\nThe Discord service may be experiencing an outage, or\nMoxtrel may be "
                              "out of date.")
            << 0;
    }

    void alerts()
    {
        QFETCH(QByteArray, ready);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(int, quits);
        app()->quitRequests = 0;
        DiscordRig rig;
        QVERIFY(rig.start());
        DisClientAlerts::install(rig.client);
        QVERIFY(rig.connectSession());

        ModalDriver driver;
        driver.pressButton(QStringLiteral("OK"), 10000);
        rig.gateway.sendDispatch("READY", etfJson(ready.constData()));
        QTRY_VERIFY_WITH_TIMEOUT(driver.answered() || !driver.error().isEmpty(), 11000);
        QVERIFY2(driver.answered(), qPrintable(driver.error()));
        QCOMPARE(driver.seen.title, title);
        QCOMPARE(driver.seen.texts.value(0), text);
        QCOMPARE(driver.seen.buttons, QStringList({"OK"}));
        QTRY_COMPARE(app()->quitRequests, quits);
        QTest::qWait(50);
        QCOMPARE(app()->quitRequests, quits);
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    QuitRecordingApp a(argc, argv);
    TestDisClientAlerts t;
    return QTest::qExec(&t, argc, argv);
}

} // namespace
} // namespace tst_dis_client_alerts

#include "tst_dis_client_alerts.moc"

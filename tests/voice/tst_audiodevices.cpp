// The platform's audio through the audio module: the stored-name helpers, and
// a module that cannot be loaded.
#include "support/FakeAudioBackend.h"
#include "voice/MoxAudio.h"
#include "voice/MoxAudioTestSeam.h"

#include "support/TestMain.h"
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace tst_audiodevices {
namespace {

int g_audioWarnings = 0;
QtMessageHandler g_previousHandler = nullptr;

void countAudioWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && text.startsWith(QStringLiteral("Audio is unavailable")))
        ++g_audioWarnings;
    g_previousHandler(type, context, text);
}

class TestAudioDevices : public QObject {
    Q_OBJECT
private slots:
    // Runs first: nothing has asked for the module yet.
    void missingModuleLogsOnceAndGivesNoAudio()
    {
        QTemporaryDir empty;
        MoxAudio::setModuleDirForTests(empty.path());
        g_previousHandler = qInstallMessageHandler(countAudioWarnings);
        QVERIFY(!MoxAudio::backend());
        QVERIFY(!MoxAudio::backend());
        qInstallMessageHandler(g_previousHandler);
        QCOMPARE(g_audioWarnings, 1);
        // Without audio no stored name finds a device.
        QVERIFY(MoxAudio::deviceFromString(QStringLiteral("Speakers"), 1).isNull());
    }

    void devicesCompareAsThePlatformsDo()
    {
        const MoxAudioDevice a(QStringLiteral("pulse"), "h1", QStringLiteral("Speakers"), 1);
        QVERIFY(MoxAudioDevice().isNull());
        QCOMPARE(MoxAudioDevice(), MoxAudioDevice());
        QVERIFY(!a.isNull());
        QVERIFY(a != MoxAudioDevice());
        // The name is not part of a device's identity; realm, handle and mode are.
        QCOMPARE(a, MoxAudioDevice(QStringLiteral("pulse"), "h1", QStringLiteral("Renamed"), 1));
        QVERIFY(a != MoxAudioDevice(QStringLiteral("alsa"), "h1", QStringLiteral("Speakers"), 1));
        QVERIFY(a != MoxAudioDevice(QStringLiteral("pulse"), "h2", QStringLiteral("Speakers"), 1));
        QVERIFY(a != MoxAudioDevice(QStringLiteral("pulse"), "h1", QStringLiteral("Speakers"), 0));
    }

    void storedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("expected"); // the device's name; empty for the null device
        QTest::newRow("empty input") << QString() << 0 << QString();
        QTest::newRow("empty output") << QString() << 1 << QString();
        QTest::newRow("listed input") << "Headset Mic" << 0 << "Headset Mic";
        QTest::newRow("listed output") << "Speakers" << 1 << "Speakers";
        QTest::newRow("output name as input") << "Speakers" << 0 << QString();
        QTest::newRow("unlisted") << "Gone" << 1 << QString();
        QTest::newRow("differs in case") << "speakers" << 1 << QString();
    }

    void storedNames()
    {
        QFETCH(QString, name);
        QFETCH(int, mode);
        QFETCH(QString, expected);
        FakeAudioBackend audio;
        audio.devices[0] = {FakeAudioBackend::device("Headset Mic", 0)};
        audio.devices[1] = {MoxAudioDevice(), FakeAudioBackend::device("Speakers", 1),
            MoxAudioDevice(QStringLiteral("fake"), "other", QStringLiteral("Speakers"), 1)};
        const MoxAudioDevice device = MoxAudio::deviceFromString(name, mode);
        QCOMPARE(device.isNull(), expected.isEmpty());
        QCOMPARE(MoxAudio::deviceToString(device), expected);
        if (!expected.isEmpty()) {
            // The first listed device of that name.
            QCOMPARE(device, audio.devices[mode].at(mode == 1 ? 1 : 0));
        }
        // An empty name is the null device without asking the platform.
        if (name.isEmpty())
            QCOMPARE(audio.listings, 0);
    }
};

MOX_TEST_GUILESS_MAIN(TestAudioDevices)

} // namespace
} // namespace tst_audiodevices

#include "tst_audiodevices.moc"

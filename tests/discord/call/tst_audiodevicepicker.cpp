// The device picker over a fake platform: rows, the starting row, selection
// from code and picks by the user.
#include "discord/call/MoxAudioDevicePicker.h"
#include "support/FakeAudioBackend.h"

#include "support/TestMain.h"
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLayout>

namespace tst_audiodevicepicker {
namespace {

// These are built before main() runs, so device() has to work without an application object. The
// second argument is the kind of device, 0 for input and 1 for output, and matches the picker's
// first argument.
const MoxAudioDevice Mic = FakeAudioBackend::device(QStringLiteral("Mic"), 0);
const MoxAudioDevice Headset = FakeAudioBackend::device(QStringLiteral("Headset"), 0);
const MoxAudioDevice Webcam = FakeAudioBackend::device(QStringLiteral("Webcam"), 0);

QStringList rows(const MoxAudioDevicePicker& picker)
{
    QStringList out;
    for (int i = 0; i < picker.comboBox()->count(); ++i)
        out << picker.comboBox()->itemText(i);
    return out;
}

// The devices of every devicePicked.
struct Picks {
    // The lambda keeps the address of this object, so a Picks must not be copied or moved and has
    // to exist whenever the picker can emit. The tests create it after the picker, so it records
    // nothing from construction.
    explicit Picks(MoxAudioDevicePicker* picker)
    {
        QObject::connect(picker, &MoxAudioDevicePicker::devicePicked, picker,
            [this](const MoxAudioDevice& d) { devices << d; });
    }
    QVector<MoxAudioDevice> devices;
};

class TestAudioDevicePicker : public QObject {
    Q_OBJECT
private slots:
    void noDevices()
    {
        // The picker is not handed the fake, so the fake has to exist before the picker is built.
        FakeAudioBackend audio;
        MoxAudioDevicePicker picker(0, nullptr);
        QCOMPARE(picker.comboBox()->count(), 0);
        QVERIFY(picker.currentDevice().isNull());
        QVERIFY(picker.layout()->contentsMargins().isNull());
    }

    // Rows in the platform's order; the null device reads "None".
    void rowsAndStartingRow_data()
    {
        QTest::addColumn<QVector<MoxAudioDevice>>("devices");
        QTest::addColumn<MoxAudioDevice>("systemDefault");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("selected");
        QTest::newRow("default second") << QVector<MoxAudioDevice>{Mic, Headset} << Headset
                                        << QStringList{"Mic", "Headset"} << 1;
        QTest::newRow("default twice, the last wins")
            << QVector<MoxAudioDevice>{Headset, Mic, Headset, Webcam} << Headset
            << QStringList{"Headset", "Mic", "Headset", "Webcam"} << 2;
        // A combo box selects its first row by itself when it is filled, so -1 means the picker
        // has to clear that selection. The same goes for a null default with no null device in the
        // list.
        QTest::newRow("default not listed")
            << QVector<MoxAudioDevice>{Mic, Headset} << Webcam << QStringList{"Mic", "Headset"} << -1;
        QTest::newRow("no default") << QVector<MoxAudioDevice>{Mic} << MoxAudioDevice() << QStringList{"Mic"} << -1;
        QTest::newRow("null device") << QVector<MoxAudioDevice>{MoxAudioDevice(), Mic} << Mic
                                     << QStringList{"None", "Mic"} << 1;
    }

    void rowsAndStartingRow()
    {
        QFETCH(QVector<MoxAudioDevice>, devices);
        QFETCH(MoxAudioDevice, systemDefault);
        QFETCH(QStringList, texts);
        QFETCH(int, selected);
        FakeAudioBackend audio;
        // The lists and defaults must be in place first, as the picker reads them while it is
        // constructed.
        audio.devices[0] = devices;
        audio.defaults[0] = systemDefault;
        // Output devices are not what an input picker lists.
        audio.devices[1] = {FakeAudioBackend::device(QStringLiteral("Speakers"), 1)};
        MoxAudioDevicePicker picker(0, nullptr);
        QCOMPARE(rows(picker), texts);
        QCOMPARE(picker.comboBox()->currentIndex(), selected);
        // With no row selected the picker reports a null device.
        QCOMPARE(picker.currentDevice(), selected < 0 ? MoxAudioDevice() : devices.at(selected));
    }

    void outputPickerListsOutputs()
    {
        FakeAudioBackend audio;
        const MoxAudioDevice speakers = FakeAudioBackend::device(QStringLiteral("Speakers"), 1);
        audio.devices[0] = {Mic};
        audio.devices[1] = {MoxAudioDevice(), speakers};
        audio.defaults[1] = speakers;
        MoxAudioDevicePicker picker(1, nullptr);
        QCOMPARE(rows(picker), QStringList({"None", "Speakers"}));
        QCOMPARE(picker.currentDevice(), speakers);
    }

    // The picker starts on row 1, Headset. Webcam and the null device are not listed, so both
    // calls leave that row alone; Mic is on rows 0 and 2, and the last match wins.
    void selectionFromCodeNeverEmits()
    {
        FakeAudioBackend audio;
        audio.devices[0] = {Mic, Headset, Mic};
        audio.defaults[0] = Headset;
        MoxAudioDevicePicker picker(0, nullptr);
        Picks picks(&picker);
        picker.setCurrentDevice(Webcam);
        QCOMPARE(picker.comboBox()->currentIndex(), 1);
        picker.setCurrentDevice(MoxAudioDevice());
        QCOMPARE(picker.comboBox()->currentIndex(), 1);
        picker.setCurrentDevice(Mic);
        QCOMPARE(picker.comboBox()->currentIndex(), 2);
        QVERIFY(picks.devices.isEmpty());
    }

    // The user's activation of a row, the selected one included.
    void userPicksEmit()
    {
        FakeAudioBackend audio;
        audio.devices[0] = {MoxAudioDevice(), Mic, Headset};
        audio.defaults[0] = Mic;
        MoxAudioDevicePicker picker(0, nullptr);
        picker.show();
        // The popup and the key presses need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        Picks picks(&picker);

        QComboBox* combo = picker.comboBox();
        combo->showPopup();
        // The popup opens on the selected row, so Return picks Mic again. The index does not
        // change, and a picker listening for index changes alone would miss this pick.
        QTest::keyClick(combo->view(), Qt::Key_Return);
        QCOMPARE(picks.devices, QVector<MoxAudioDevice>{Mic});

        // With the popup closed, Down moves from row 1 to row 2 and counts as a pick at once.
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(picks.devices, (QVector<MoxAudioDevice>{Mic, Headset}));
        QCOMPARE(picker.currentDevice(), Headset);

        // Home goes to row 0, "None", so a pick can also deliver the null device.
        QTest::keyClick(combo, Qt::Key_Home);
        QCOMPARE(picks.devices, (QVector<MoxAudioDevice>{Mic, Headset, MoxAudioDevice()}));
    }

    // A row beyond the device list (one the combo box gained elsewhere) stands
    // for no device, whether read or picked.
    void rowOutsideTheListIsNoDevice()
    {
        FakeAudioBackend audio;
        audio.devices[0] = {Mic};
        audio.defaults[0] = Mic;
        MoxAudioDevicePicker picker(0, nullptr);
        // The combo box now has two rows against one known device, so row 1 has no device behind
        // it.
        picker.comboBox()->addItem(QStringLiteral("Extra"));
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        Picks picks(&picker);
        QTest::keyClick(picker.comboBox(), Qt::Key_Down);
        QCOMPARE(picker.comboBox()->currentIndex(), 1);
        QVERIFY(picker.currentDevice().isNull());
        QCOMPARE(picks.devices, QVector<MoxAudioDevice>{MoxAudioDevice()});
        // The platform was asked for its devices once, at construction; reading the current device
        // and picking a row both work from the stored list.
        QCOMPARE(audio.listings, 1);
    }
};

MOX_TEST_MAIN(TestAudioDevicePicker)

} // namespace
} // namespace tst_audiodevicepicker

#include "tst_audiodevicepicker.moc"

// Audio costs nothing until it is used: with the program's hooks and the real
// audio module, the preferences window maps no Qt Multimedia until its Audio
// tab is shown, which then lists the platform's devices through the module.
#include "app/MoxViewHooks.h"
#include "discord/call/MoxAudioDevicePicker.h"
#include "shell/MoxNotif.h"
#include "shell/MoxSettingsDialog.h"
#include "shell/MoxSettingsPages.h"
#include "support/MappedLibraries.h"
#include "support/ShellTestGlobals.h"
#include "toolkit/LazyShownWidget.h"
#include "voice/MoxAudio.h"
#include "voice/MoxAudioTestSeam.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>
#include <QtWidgets/QTabWidget>

namespace tst_audio_ondemand {
namespace {

// Reads the memory map of this very process, so it also sees a library that a plug-in or another
// library pulled in, not just what the test links.
QStringList audioLibrariesMapped()
{
    return audioLibrariesIn(mappedLibraries(QCoreApplication::applicationPid()));
}

// Picks a tab by its visible title. With no match the current tab stays as it was, so callers
// check afterwards that the page they wanted exists.
void showTab(MoxSettingsDialog* w, const QString& title)
{
    for (int i = 0; i < w->tabs()->count(); ++i) {
        if (w->tabs()->tabText(i) == title)
            w->tabs()->setCurrentIndex(i);
    }
}

class TestAudioOnDemand : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        ShellTestGlobals::init();
        MoxNotif::createGlobalData();
        MoxViewHooks::install();
        MoxAudio::setModuleDirForTests(QStringLiteral(MOX_AUDIO_MODULE_DIR));
    }
    void cleanupTestCase()
    {
        MoxViewHooks::remove();
        MoxNotif::destroyGlobalData();
        ShellTestGlobals::deinit();
    }

    void audioTabLoadsTheModule()
    {
        MoxSettingsDialog::summonSettingsDialog();
        QPointer<MoxSettingsDialog> w = MoxSettingsDialogImpl::g_settingsDialog;
        QVERIFY(w);
        // Whichever tab the dialog opens on, this moves it off Audio before the checks that
        // nothing was loaded.
        showTab(w, QStringLiteral("General"));
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(!w->findChild<MoxSettingsAudio*>());
        // This has to run before the Audio tab is shown: a library once mapped may stay mapped,
        // and the baseline could not be taken later.
        QCOMPARE(audioLibrariesMapped(), QStringList());

        showTab(w, QStringLiteral("Audio"));
        QVERIFY(w->findChild<MoxSettingsAudio*>());
        QList<MoxAudioDevicePicker*> pickers = w->findChildren<MoxAudioDevicePicker*>();
        QCOMPARE(pickers.size(), 2);
        // One picker has mode 0 and the other mode 1, in whichever order findChildren returns
        // them; two of the same mode would give an even sum.
        QCOMPARE(pickers.at(0)->mode() + pickers.at(1)->mode(), 1);
        QVERIFY(MoxAudio::backend());
        const QStringList mapped = audioLibrariesMapped();
        QVERIFY2(!librariesNamed(mapped, {QStringLiteral("libQt5Multimedia")}).isEmpty(), qPrintable(mapped.join(' ')));
        // The window goes before cleanupTestCase takes down the hooks and globals it was made
        // with.
        delete w.data();
    }
};

MOX_TEST_MAIN(TestAudioOnDemand)

} // namespace
} // namespace tst_audio_ondemand

#include "tst_audio_ondemand.moc"

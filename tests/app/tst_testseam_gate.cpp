// Off the test platform the seam does nothing, whatever the environment says.

#include "app/MoxApplication.h"
#include "app/MoxTestSeam.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <csignal>

namespace tst_testseam_gate {
namespace {

class TestTestSeamGate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void minimalPlatformGetsNoSeam()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("minimal"));
        QTemporaryDir dir;
        const QString control = dir.path() + QStringLiteral("/control");
        // Both variables are set to usable values, so only the platform can keep the seam from
        // starting.
        qputenv("MOXTREL_TEST_STATE_DUMP", dir.path().toUtf8());
        qputenv("MOXTREL_TEST_CONTROL", control.toUtf8());
        QVERIFY(MoxApplicationImpl::testSeamValue("MOXTREL_TEST_CONTROL").isNull());

        QObject parent;
        MoxTestSeam::install(&parent);
        // Gives anything that install might have queued a chance to run before the checks.
        QCoreApplication::processEvents();
        QVERIFY(!QFile::exists(control));
        struct sigaction current = {};
        // With a null new action, sigaction only reports the current one; the default handler
        // shows that install hooked no signal.
        QCOMPARE(::sigaction(SIGUSR1, nullptr, &current), 0);
        QVERIFY(current.sa_handler == SIG_DFL);
        // Called with a dump folder set, and still no state.json may appear.
        MoxTestSeam::quitting();
        QVERIFY(!QFile::exists(dir.path() + QStringLiteral("/state.json")));
        MoxTestSeam::uninstall();
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    // Headless, but not the platform the seam is for.
    qputenv("QT_QPA_PLATFORM", "minimal");
    // The platform plugin is chosen while QApplication is constructed, so the variable has to be
    // set before this line.
    QApplication app(argc, argv);
    TestTestSeamGate test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace
} // namespace tst_testseam_gate

#include "tst_testseam_gate.moc"

// The Slack service root: what it makes in which order, the boxes it shows
// for the model, and the orderly quit that waits for open sessions.
#include "slack/app/SkServicePlugin.h"

#include "support/FileBytes.h"
#include "support/ModalDriver.h"
#include "support/SkTestWorld.h"
#include "support/TimerFire.h"

#include "core/MoxGlobalEvents.h"
#include "shell/MoxMainTabs.h"
#include "slack/browse/SkJumpProvidersManager.h"
#include "slack/model/SkAccountsManager.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWkEventBase.h"
#include "slack/ui/SkAcctsComponent.h"
#include "slack/ui/SkAvatarImages.h"

#include "support/TestMain.h"
#include <atomic>
#include <QtCore/QPointer>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

namespace tst_sk_plugin {
namespace {

// Atomic because countCloseCommands raises it on worker threads while the test reads it on its own
// thread.
std::atomic<int> g_closeCommands{0};

// On the workers' threads.
void countCloseCommands(const QEvent* e)
{
    // The cast is unchecked, so the observer seam must hand over nothing but ToWkEvent objects.
    if (static_cast<const SkImpl::ToWkEvent*>(e)->kind == SkImpl::ToWkKind::CloseConn)
        ++g_closeCommands;
}

// Searches the plug-in's whole child tree by type and gives null when there is none, which the
// caller must check before using it.
SkJumpProvidersManager* jumpManagerOf(QObject* plugin)
{
    return plugin->findChild<SkJumpProvidersManager*>();
}

class TestSkPlugin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Follows one plug-in from construction to its own deletion with no session open. The order
    // matters: accounts and page registrations go inside deinit, the manager on a later event loop
    // pass, the plug-in after the manager.
    void quitWithoutSessions()
    {
        SkTestWorld tw;
        QVERIFY(tw.prepare());
        // The test keeps QPointers because deinit and the event loop delete these objects. Each
        // pointer turns null at that moment, which is how the order of deletion is observed. The
        // test itself never deletes the plug-in here.
        QPointer<SkServicePlugin> plugin = new SkServicePlugin(nullptr);
        QPointer<SkManager> manager = plugin->manager();
        QPointer<SkAccountsManager> accounts = Sk::g_accountsManager;
        QPointer<SkJumpProvidersManager> jump = jumpManagerOf(plugin);
        QVERIFY(manager && accounts && jump);
        QCOMPARE(Sk::g_manager, manager.data());
        QCOMPARE(accounts->sessManager(), manager.data());
        QCOMPARE(manager->parent(), plugin.data());
        QCOMPARE(accounts->parent(), plugin.data());
        // The plug-in replaces the model's plain image dispenser with one that knows avatars; the
        // end of this test checks the plain one by contrast.
        QVERIFY(qobject_cast<SkAvatarImages*>(SkMngImpl::g_managerPriv->images));
        for (auto view : {MoxNav::SlackView::Channel, MoxNav::SlackView::Thread, MoxNav::SlackView::AllThreads})
            QVERIFY(MoxTabs::hasRegisteredPage(MoxNav::Type::Slack, view));
        QVERIFY(MoxAcct::componentFactory(MoxAcct::ServiceType::Slack) == &SkAcctsModelComponent_new);

        plugin->deinit();
        // Checked with no event loop pass in between, so deinit must delete both objects and clear
        // the global before it returns.
        QVERIFY(!accounts && !jump && !Sk::g_accountsManager);
        QVERIFY(!MoxAcct::componentFactory(MoxAcct::ServiceType::Slack));
        for (auto view : {MoxNav::SlackView::Channel, MoxNav::SlackView::Thread, MoxNav::SlackView::AllThreads})
            QVERIFY(!MoxTabs::hasRegisteredPage(MoxNav::Type::Slack, view));
        QVERIFY(manager); // deleted on a later pass, then the plug-in after it
        QTRY_VERIFY(!manager);
        QVERIFY(!Sk::g_manager);
        // The manager is a child of the plug-in, so the plug-in has to be still alive when the
        // manager is first seen to be gone.
        QVERIFY(plugin);
        QTRY_VERIFY(!plugin);

        // A manager made now gets the model's own least dispenser.
        SkManager bare(nullptr);
        // Without a plug-in the dispenser must still be non-null, but of another type than
        // SkAvatarImages.
        QVERIFY(SkMngImpl::g_managerPriv->images);
        QVERIFY(!qobject_cast<SkAvatarImages*>(SkMngImpl::g_managerPriv->images));
    }

    // An account added and opened reaches the fake Slack; the service counts
    // as connected and the file is the user's alone. A quit that begins
    // while the second session is disconnecting asks only the first to
    // close, and the manager goes once both are closed.
    void connectsAndQuitsAfterSessionsClose()
    {
        SkTestWorld tw;
        QVERIFY(tw.prepare());
        // The counter is a global, so it starts from zero here whatever ran before.
        g_closeCommands = 0;
        // Installed before the plug-in exists, so that no close command of its sessions can be
        // missed.
        SkSessionTestSeam::setCommandObserver(countCloseCommands);
        QPointer<SkServicePlugin> plugin = new SkServicePlugin(nullptr);
        SkAccountsManager* am = Sk::g_accountsManager;
        QPointer<SkManager> manager = plugin->manager();
        QSignalSpy connected(g_globalEvents, &MoxGlobalEvents::anyServicesConnectedChanged);
        const char* const ids[][2] = {{"U1", "T1"}, {"U2", "T2"}};
        for (const auto& id : ids) {
            // The index the new account will get, read before adding: 0 for U1, then 1 for U2.
            const int i = am->acctsCount();
            // The fake holds one hello at a time. It is set before the connection opens, and the
            // wait below ends before the next turn replaces it.
            tw.rig.slack.setHello(LoopbackSlack::helloFor(id[0], id[1]));
            QCOMPARE(am->acctAdd(SkTestWorld::account(id[0], id[1], QStringLiteral("xoxc-") + id[0])), 0);
            QCOMPARE(am->acctOpenConn(i), 3);
            QVERIFY(tw.rig.waitUntil([&] { return am->acctConnState(i) == 2; }));
        }
        // Two accounts connect but one signal is expected: the first turns "any service connected"
        // from false to true, and the second changes nothing.
        QVERIFY(tw.rig.waitUntil([&] { return connected.count() == 1; }));
        QVERIFY(g_globalEvents->hack_anyServicesConnected());
        // The save may already have run during the waits above. If it is still pending it is fired
        // by hand, so the file exists when its permissions are read.
        if (am->saveTimerId())
            QVERIFY(fire(am, am->saveTimerId()));
        QCOMPARE(QFile::permissions(SkAccountsManagerImpl::accountsSaveFilePath()), ownerOnlyPermissions());

        const Sk::MngSessId first = manager->sessIdAt(0);
        const Sk::MngSessId second = manager->sessIdAt(1);
        // Doubles as a flag: -1 means the quit has not begun, any other value is the number of
        // close commands sent when it did.
        int closesAtQuit = -1;
        bool managerAliveAfterQuit = false;
        QVector<Sk::ConnState> afterQuit;
        // Runs inside the manager's own signal, so deinit is called while the manager is still
        // emitting and must not delete it there. The captured locals outlive the connection,
        // because the test waits for the manager to go.
        connect(manager, &SkManager::sessConnStateChanged, this, [&](const Sk::MngSessId& id, const Sk::ConnState& s) {
            if (closesAtQuit >= 0) {
                // Each change after the quit adds a pair, the first session's state and then the
                // second's.
                afterQuit.append(manager->sessConnState(first));
                afterQuit.append(manager->sessConnState(second));
            } else if (id == second && s == Sk::ConnState::Disconnecting) {
                QCOMPARE(manager->sessConnState(first), Sk::ConnState::Connected);
                // Set before deinit, so that a state change raised from within deinit already
                // takes the recording branch above.
                closesAtQuit = g_closeCommands;
                plugin->deinit();
                managerAliveAfterQuit = manager;
            }
        });
        // Closing the account at index 1 puts the second session into Disconnecting, which
        // triggers the quit in the handler above.
        am->acctCloseConn(1);
        QVERIFY(tw.rig.waitUntil([&] { return !manager; }));
        // The one command so far is the second session's own close.
        QCOMPARE(closesAtQuit, 1);
        QVERIFY(managerAliveAfterQuit);
        QVERIFY(!Sk::g_accountsManager);
        // The total is 2: the quit adds a close for the first session and does not ask the second
        // one again.
        QCOMPARE(int(g_closeCommands), closesAtQuit + 1);
        QVERIFY(afterQuit.size() >= 2);
        // The last two entries are the last recorded pair. With four entries, mid(2) gives entries
        // 2 and 3, the states of both sessions at the final change.
        QCOMPARE(afterQuit.mid(afterQuit.size() - 2),
            (QVector<Sk::ConnState>{Sk::ConnState::Disconnected, Sk::ConnState::Disconnected}));
        QVERIFY(!Sk::g_manager);
        QTRY_VERIFY(!plugin);
        // The observer is global and would otherwise stay installed for the tests that follow.
        SkSessionTestSeam::setCommandObserver(nullptr);
    }

    void editJustBeforeQuitIsSaved()
    {
        SkTestWorld tw;
        QVERIFY(tw.prepare());
        auto* plugin = new SkServicePlugin(nullptr);
        QCOMPARE(Sk::g_accountsManager->acctAdd(SkTestWorld::account("U1", "T1", QStringLiteral("xoxc-last"))), 0);
        // A nonzero id shows that the save is still waiting on its timer when the quit begins.
        QVERIFY(Sk::g_accountsManager->saveTimerId() != 0);
        plugin->deinit();
        QVector<Sk::LocalAccount> loaded;
        // Read back with no event loop pass after deinit, so the pending save must be written by
        // deinit itself and not by the timer.
        QCOMPARE(SkAccountsManagerImpl::loadAccounts(&loaded), SkAccountsManagerImpl::Loaded);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded[0].token, QStringLiteral("xoxc-last"));
        // Lets the delayed deletion finish before the test world is torn down.
        QTRY_VERIFY(!Sk::g_manager);
    }

    void unreadableFilesAreKept_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("message");
        // Shared by four rows: these kinds of damage are not told apart for the user.
        const QString malformed = QStringLiteral("Malformed Slack account data. Unable to load.");
        QTest::newRow("format 2") << "format2.bin"
                                  << "The saved Slack account data is in a format that this version of Moxtrel does "
                                     "not support. The saved Slack account data will not be available.";
        QTest::newRow("encrypted byte 2") << "encrypted2.bin" << malformed;
        QTest::newRow("sealed, no keyring")
            << "encrypted1.bin"
            << "The Slack account data is encrypted, but decryption is not available to Moxtrel on this computer or "
               "operating system. The saved Slack account data will not be available.";
        QTest::newRow("truncated blob") << "truncated.bin" << malformed;
        QTest::newRow("list count 0x7FFFFFFF") << "huge_count.bin" << malformed;
        QTest::newRow("unknown variant type") << "unknown_type.bin" << malformed;
    }
    // A file that can't be loaded must survive twice: untouched after the failed load, and under
    // another name once a save needs its place.
    void unreadableFilesAreKept()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, message);
        SkTestWorld tw;
        QVERIFY(tw.prepare());
        const QString path = SkAccountsManagerImpl::accountsSaveFilePath();
        const QString source = SkTestWorld::accountsFixture(qPrintable(fixture));
        const QByteArray bytes = readFileBytes(source);
        // An empty fixture would make the byte comparisons below prove nothing.
        QVERIFY(!bytes.isEmpty());
        QVERIFY(QFile::copy(source, path));

        ModalDriver driver;
        // Armed before the plug-in is made, because the box comes up inside the constructor and
        // waits there for its answer.
        driver.pressButton(QStringLiteral("OK"));
        auto* plugin = new SkServicePlugin(nullptr);
        QVERIFY2(driver.answered() && driver.error().isEmpty(), qPrintable(driver.error()));
        QCOMPARE(driver.seen.title, QStringLiteral("Accounts Load Error"));
        QCOMPARE(driver.seen.texts.value(0), message);
        SkAccountsManager* am = Sk::g_accountsManager;
        QCOMPARE(am->acctsCount(), 0);
        // The failed load must leave the file in place, byte for byte.
        QCOMPARE(readFileBytes(path), bytes);

        QCOMPARE(am->acctAdd(SkTestWorld::account("U1", "T1", QStringLiteral("xoxc-new"))), 0);
        // The first save after the failed load is what moves the old file aside and writes a new
        // one under the original name.
        QVERIFY(fire(am, am->saveTimerId()));
        const QStringList aside =
            QDir(QFileInfo(path).path()).entryList({QStringLiteral("slack_accounts.bin.unreadable-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        // The wildcard above accepts any ending; here the suffix must be exactly eight digits, a
        // hyphen and six digits.
        QVERIFY(QRegularExpression(QStringLiteral("^slack_accounts\\.bin\\.unreadable-\\d{8}-\\d{6}$"))
                    .match(aside[0])
                    .hasMatch());
        QCOMPARE(readFileBytes(QFileInfo(path).path() + QLatin1Char('/') + aside[0]), bytes);
        QVector<Sk::LocalAccount> loaded;
        QCOMPARE(SkAccountsManagerImpl::loadAccounts(&loaded), SkAccountsManagerImpl::Loaded);
        QCOMPARE(loaded.size(), 1);
        delete plugin;
    }

    // A file that never ends, or far larger than any accounts file, is read
    // no further than a bound and kept aside like a damaged one.
    void oversizedFilesAreKept_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::newRow("a link to an endless device") << true;
        QTest::newRow("larger than any accounts file") << false;
    }
    void oversizedFilesAreKept()
    {
        QFETCH(bool, endless);
        SkTestWorld tw;
        QVERIFY(tw.prepare());
        const QString path = SkAccountsManagerImpl::accountsSaveFilePath();
        if (endless) {
            // Reading this link never reaches an end of file, so a loader that read to the end
            // would not return.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray::fromHex("0200")) == 2);
            // Extends the two written bytes to 17 MiB, 17 << 20 = 17825792 bytes, without writing
            // them out from the test. The file closes at the end of this block, before the plug-in
            // reads it.
            QVERIFY(f.resize(qint64(17) << 20));
        }
        ModalDriver driver;
        driver.pressButton(QStringLiteral("OK"));
        auto* plugin = new SkServicePlugin(nullptr);
        QVERIFY2(driver.answered() && driver.error().isEmpty(), qPrintable(driver.error()));
        QCOMPARE(driver.seen.title, QStringLiteral("Accounts Load Error"));
        QCOMPARE(driver.seen.texts.value(0), QStringLiteral("Malformed Slack account data. Unable to load."));
        SkAccountsManager* am = Sk::g_accountsManager;
        QCOMPARE(am->acctsCount(), 0);

        QCOMPARE(am->acctAdd(SkTestWorld::account("U1", "T1", QStringLiteral("xoxc-new"))), 0);
        QVERIFY(fire(am, am->saveTimerId()));
        const QString dir = QFileInfo(path).path();
        // QDir::System is needed for the link: its target is a device and not a regular file, so
        // QDir::Files alone would leave it out.
        const QStringList aside = QDir(dir).entryList({QStringLiteral("slack_accounts.bin.unreadable-*")},
            QDir::System | QDir::Files);
        QCOMPARE(aside.size(), 1);
        // The link itself must have been moved, not a copy of what it points to; the large file
        // must still be an ordinary file.
        QCOMPARE(QFileInfo(dir + QLatin1Char('/') + aside[0]).isSymLink(), endless);
        QVector<Sk::LocalAccount> loaded;
        QCOMPARE(SkAccountsManagerImpl::loadAccounts(&loaded), SkAccountsManagerImpl::Loaded);
        QCOMPARE(loaded.size(), 1);
        delete plugin;
    }

    // Texts from the service are shown as they are; a box that does not
    // hold the application up goes when it is closed.
    void noticesAreWarningBoxes()
    {
        SkTestWorld tw;
        QVERIFY(tw.prepare());
        auto* plugin = new SkServicePlugin(nullptr);
        // Two equal notices must give two boxes; they are not merged.
        for (int n = 0; n < 2; ++n)
            SkManagerHooks::showNotice(QStringLiteral("Slack Authorization Failed"), QStringLiteral("<b>a</b>"), false);
        // Guarded pointers, since the boxes are expected to delete themselves after closing.
        QVector<QPointer<QMessageBox>> boxes;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w))
                boxes.append(box);
        }
        QCOMPARE(boxes.size(), 2);
        for (const QPointer<QMessageBox>& box : boxes) {
            QVERIFY(box->isVisible() && !box->isModal());
            // With plain text the tags in "<b>a</b>" appear as characters instead of turning the
            // letter bold.
            QCOMPARE(box->textFormat(), Qt::PlainText);
            QCOMPARE(box->icon(), QMessageBox::Warning);
            box->close();
        }
        // Deletion may come on a later event loop pass, hence the wait.
        QTRY_VERIFY(!boxes[0] && !boxes[1]);
        delete plugin;
    }
};

MOX_TEST_MAIN(TestSkPlugin)

} // namespace
} // namespace tst_sk_plugin

#include "tst_sk_plugin.moc"

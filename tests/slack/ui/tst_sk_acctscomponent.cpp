// The Slack rows of the accounts tab against a real accounts manager on the
// fake Slack: what a selection allows, rows following the manager, the add
// and re-authenticate outcomes and the detail pane.
#include "support/ModalDriver.h"
#include "support/SkTestWorld.h"
#include "support/TimerFire.h"

#include "slack/model/SkAccountsManager.h"
#include "slack/ui/SkAcctsComponent.h"
#include "slack/ui/SkChooseAuthMethodDialog.h"
#include "slack/ui/SkManualAuthDialog.h"

#include "support/TestMain.h"
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

namespace tst_sk_acctscomponent {
namespace {

// Walks the application's top-level widgets and returns the first one of type T that is visible.
// The visibility test matters because a dialog that is already closed can still be in the list
// until its deferred deletion runs. The tests use this to get hold of dialogs that the component
// opens without returning them.
template <typename T>
T* topLevel()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            return t;
    }
    // A null result means no such window is open, so callers check it with QVERIFY before using
    // it.
    return nullptr;
}

// Searches all descendants of parent, not just direct children, for a button by its visible label.
// text() returns a copy, so stripping the '&' mnemonic markers leaves the button itself unchanged.
// With no match the result is null, and the callers here click it without checking, so the label
// has to match exactly.
QPushButton* buttonWithText(QWidget* parent, const QString& text)
{
    for (QPushButton* b : parent->findChildren<QPushButton*>()) {
        if (b->text().remove(QLatin1Char('&')) == text)
            return b;
    }
    return nullptr;
}

// Each test function, and each data row, gets a new world, manager, model and component from
// init(). Connection states appear as plain numbers throughout: 0 is offline, 1 connecting, 2
// connected and 3 disconnecting.
class TestSkAcctsComponent : public QObject {
    Q_OBJECT
private:
    // Declared before the manager, which is built on tw->manager() and so must be destroyed first.
    std::unique_ptr<SkTestWorld> tw;
    std::unique_ptr<SkAccountsManager> am;
    std::unique_ptr<QStandardItemModel> model;
    // A raw pointer that this class never deletes. Its groupItem belongs to the model once
    // appended, so nothing may go through comp after cleanup() has reset the model.
    SkAcctsModelComponent* comp = nullptr;

    // Adds an account and waits until it is connected, returning its row or -1 on failure. After a
    // failure the account may still be in the manager.
    int addConnected(const char* user, const char* team, const QString& token)
    {
        // The fake's greeting has to name this user and team before the connection is opened.
        tw->rig.slack.setHello(LoopbackSlack::helloFor(user, team));
        // Read before the add, because a new account goes to the end: with one account present,
        // the new one gets index 1.
        const int i = am->acctsCount();
        if (am->acctAdd(SkTestWorld::account(user, team, token)) != 0 || am->acctOpenConn(i) != 3)
            return -1;
        return tw->rig.waitUntil([&] { return am->acctConnState(i) == 2; }) ? i : -1;
    }
    QStringList rowNames() const
    {
        QStringList out;
        for (int i = 0; i < comp->groupItem->rowCount(); ++i)
            out.append(comp->groupItem->child(i)->text());
        return out;
    }
    // Turns row numbers into item pointers, all looked up before the command under test runs.
    // Later row shifts therefore do not change which accounts were meant.
    QVector<MoxAcct::AcctItem*> items(std::initializer_list<int> rows) const
    {
        QVector<MoxAcct::AcctItem*> out;
        for (int r : rows)
            out.append(comp->itemAt(r));
        return out;
    }

private Q_SLOTS:
    void init()
    {
        tw = std::make_unique<SkTestWorld>();
        QVERIFY(tw->start());
        am = std::make_unique<SkAccountsManager>(tw->manager(), nullptr);
        // Calls such as startAddAccount() and tryModifyAcctInfo() are not handed a manager, so the
        // global has to point to this one before a test uses them.
        Sk::g_accountsManager = am.get();
        model = std::make_unique<QStandardItemModel>();
        comp = new SkAcctsModelComponent(model.get());
        // The model takes ownership of the group item here, and the account rows are that item's
        // children.
        model->appendRow(comp->groupItem);
    }
    // Tears down in reverse order of init(): the model and its rows go while the manager still
    // exists, the global is cleared before its target is destroyed, and the world goes last
    // because the manager was built on it.
    void cleanup()
    {
        model.reset();
        Sk::g_accountsManager = nullptr;
        am.reset();
        tw.reset();
    }

    // The states and autos columns run in parallel, one entry per selected account. In caps,
    // remove is 1 when every selected account is offline and 2 as soon as one is not; the other
    // four are plain 0 or 1.
    void capabilitiesOfSelections_data()
    {
        QTest::addColumn<QVector<int>>("states");
        QTest::addColumn<QVector<int>>("autos");
        QTest::addColumn<QVector<int>>("caps"); // connect, disconnect, remove, enable, disable
        QTest::newRow("offline") << QVector<int>{0} << QVector<int>{0} << QVector<int>{1, 0, 1, 1, 0};
        QTest::newRow("connected, auto") << QVector<int>{2} << QVector<int>{1} << QVector<int>{0, 1, 2, 0, 1};
        // One account is enough to allow a command: the offline one gives connect, the connected
        // one gives disconnect and also raises remove to 2. Both have auto-connect off, so only
        // enabling it is on offer.
        QTest::newRow("offline and connected")
            << QVector<int>{0, 2} << QVector<int>{0, 0} << QVector<int>{1, 1, 2, 1, 0};
        QTest::newRow("mixed auto-connect") << QVector<int>{0, 0} << QVector<int>{0, 1} << QVector<int>{1, 0, 1, 1, 1};
        QTest::newRow("connecting") << QVector<int>{1} << QVector<int>{0} << QVector<int>{0, 1, 2, 1, 0};
        // A connecting account can still be disconnected, but one that is already disconnecting
        // allows neither connect nor disconnect.
        QTest::newRow("disconnecting") << QVector<int>{3} << QVector<int>{0} << QVector<int>{0, 0, 2, 1, 0};
    }
    // Builds the items by hand instead of going through the manager, so that passing states such
    // as connecting and disconnecting can be tested without any timing.
    void capabilitiesOfSelections()
    {
        QFETCH(QVector<int>, states);
        QFETCH(QVector<int>, autos);
        QFETCH(QVector<int>, caps);
        // Keeps the items alive, since the selection holds only raw pointers to them.
        std::vector<std::unique_ptr<SlackAcctItem>> owned;
        QVector<MoxAcct::AcctItem*> selected;
        for (int i = 0; i < states.size(); ++i) {
            Sk::LocalAccount a = SkTestWorld::account("U1", "T1", QStringLiteral("xoxc-1"));
            a.autoConnect = autos[i];
            owned.push_back(std::make_unique<SlackAcctItem>(a, states[i]));
            selected.append(owned.back().get());
        }
        const MoxAcct::SelectionCapabilities c = comp->selectionCapabilities(selected);
        QCOMPARE((QVector<int>{c.connect, c.disconnect, c.remove, c.enableAutoConnect, c.disableAutoConnect}), caps);
    }

    // Rows follow the manager; activating rows and the commands act on it.
    void rowsFollowTheManager()
    {
        QCOMPARE(am->acctAdd(SkTestWorld::account("U1", "T1", QStringLiteral("xoxc-a"))), 0);
        QCOMPARE(addConnected("U2", "T2", QStringLiteral("xoxc-b")), 1);
        QCOMPARE(comp->itemAt(1)->connState, 2);
        QCOMPARE(comp->groupItem->rowCount(), 2);

        // The spy has to exist before the activation, or the signal it causes would be missed.
        QSignalSpy caps(comp, &MoxAcct::AcctsModelComponent::selectionCapabilitiesChanged);
        // Activating a connected row disconnects it, so the state goes from 2 to 0. The wait is
        // needed because closing takes turns of the event loop.
        comp->itemActivated(comp->itemAt(1));
        QVERIFY(tw->rig.waitUntil([&] { return am->acctConnState(1) == 0; }));
        QCOMPARE(comp->itemAt(1)->connState, 0);
        QVERIFY(caps.count() >= 1);

        // Toggling auto-connect announces a change of what the selection allows.
        caps.clear();
        comp->setAcctsAutoConnect(items({0}), true);
        QVERIFY(comp->itemAt(0)->acct.autoConnect);
        QCOMPARE(caps.count(), 1);

        QCOMPARE(am->acctAdd(SkTestWorld::account("U3", "T3", QStringLiteral("xoxc-c"))), 0);
        QCOMPARE(comp->groupItem->rowCount(), 3);
        QCOMPARE(comp->itemAt(2)->acct.token, QStringLiteral("xoxc-c"));

        // Removing rows 0 and 2 at once: the second follows the first's shift.
        comp->removeAccts(items({0, 2}));
        // Of a, b and c, removing row 0 moves c from row 2 to row 1. A command that kept using the
        // old number 2 would miss it and leave two accounts instead of just b.
        QCOMPARE(am->acctsCount(), 1);
        QCOMPARE(comp->groupItem->rowCount(), 1);
        QCOMPARE(comp->itemAt(0)->acct.token, QStringLiteral("xoxc-b"));
    }

    // An import adds the account without connecting and offers the capture
    // for clean-up; the same import again is refused, and offered again.
    void importAddsThenConflicts()
    {
        QTemporaryDir dir;
        const QString har = dir.filePath(QStringLiteral("capture.har"));
        // Works on a copy, because the clean-up dialog offers to delete the capture and the
        // fixture must survive.
        QVERIFY(QFile::copy(QStringLiteral(MOX_HAR_FIXTURES "/chrome.har"), har));
        QWidget parent;
        for (int round = 0; round < 2; ++round) {
            // Returns with the chooser still open, which is why it can be looked up and clicked
            // afterwards.
            SkAcctsComponentImpl::startAddAccount(&parent);
            auto* choose = topLevel<SkChooseAuthMethodDialog>();
            QVERIFY(choose);
            QCOMPARE(choose->windowTitle(), QStringLiteral("Add Slack Account"));
            buttonWithText(choose, QStringLiteral("Import from Browser"))->click();
            auto* import = topLevel<SkManualAuthDialog>();
            QVERIFY(import);
            QCOMPARE(import->windowTitle(), QStringLiteral("Import Slack Account"));
            // The answers are queued before the import starts, since the boxes appear while it is
            // running. Round 0 meets only the clean-up dialog; round 1 meets the conflict message
            // first, hence round + 1 dialogs.
            ModalDriver driver;
            if (round == 0) {
                driver.pressButton(QStringLiteral("Leave File"));
            } else {
                driver.pressButton(QStringLiteral("OK"));
                driver.thenPressButton(QStringLiteral("Leave File"));
            }
            SkManualAuthImpl::tryLoadHarFromFilePath(import, har);
            QTRY_VERIFY(driver.answered() && driver.seenAll.size() == round + 1);
            QCOMPARE(driver.seenAll.last().className, QStringLiteral("SkCleanUpHarFileDialog"));
            if (round == 1) {
                QCOMPARE(driver.seenAll[0].title, QStringLiteral("Conflicting Account"));
                QCOMPARE(driver.seenAll[0].texts.value(0),
                    QStringLiteral("This Slack account has already been added."));
            }
            QCOMPARE(am->acctsCount(), 1);
            QCOMPARE(am->acctInfo(0).userName, QStringLiteral("alice"));
            QCOMPARE(am->acctConnState(0), 0);
            // Carries out pending deleteLater() calls now, so that dialogs from this round do not
            // linger into the next.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // Together with state 0 above, this shows that neither import opened a session.
        QCOMPARE(tw->manager()->sessCount(), 0);
    }

    // A capture of another user through the pane's button: the code-3 text,
    // the clean-up offer, and the stored account unchanged.
    void reauthWithAnotherUser()
    {
        QTemporaryDir dir;
        const QString har = dir.filePath(QStringLiteral("other.har"));
        QVERIFY(QFile::copy(QStringLiteral(MOX_HAR_FIXTURES "/chrome.har"), har));
        QCOMPARE(am->acctAdd(SkTestWorld::account("U999", "T012AB3CD", QStringLiteral("xoxc-old"))), 0);
        // A copy taken before the attempt, to be compared with the manager's account at the end.
        const Sk::LocalAccount stored = am->acctInfo(0);
        // Created without a parent, so the unique_ptr is the sole owner of the pane.
        std::unique_ptr<SlackAcctsDetailWidget> pane(
            static_cast<SlackAcctsDetailWidget*>(comp->createDetailWidget(nullptr)));
        // Without an item the button is disabled, and click() on a disabled button does nothing.
        pane->setAcctItem(comp->itemAt(0));
        pane->authButton->click();
        auto* choose = topLevel<SkChooseAuthMethodDialog>();
        QVERIFY(choose);
        QCOMPARE(choose->windowTitle(), QStringLiteral("Re-authenticate Slack Account"));
        buttonWithText(choose, QStringLiteral("Import from Browser"))->click();
        auto* import = topLevel<SkManualAuthDialog>();
        QVERIFY(import);
        QCOMPARE(import->windowTitle(), QStringLiteral("Import Updated Slack Account"));
        ModalDriver driver;
        driver.pressButton(QStringLiteral("OK"));
        driver.thenPressButton(QStringLiteral("Leave File"));
        SkManualAuthImpl::tryLoadHarFromFilePath(import, har);
        QTRY_VERIFY(driver.seenAll.size() == 2);
        QCOMPARE(driver.seenAll[0].title, QStringLiteral("Account Modification Error"));
        QVERIFY(driver.seenAll[0].texts.value(0).startsWith(QLatin1String("The user ID of the new")));
        QCOMPARE(driver.seenAll[1].className, QStringLiteral("SkCleanUpHarFileDialog"));
        QCOMPARE(am->acctInfo(0), stored);
        QCOMPARE(am->acctInfo(0).token, QStringLiteral("xoxc-old"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Quitting deletes the windows inside a box's loop: the box's owner goes
    // with the box, and the capture is still offered for deletion.
    void ownerGoesWhileABoxIsOpen()
    {
        QTemporaryDir dir;
        const QString har = dir.filePath(QStringLiteral("capture.har"));
        QVERIFY(QFile::copy(QStringLiteral(MOX_HAR_FIXTURES "/chrome.har"), har));
        QCOMPARE(am->acctAdd(SkTestWorld::account("U1", "T1", QStringLiteral("xoxc-a"))), 0);
        // On the heap because the callback below deletes it in the middle of the call that uses
        // it.
        auto* parent = new QWidget;
        // A QPointer turns null when its widget is destroyed, which is how the test sees that the
        // box went with its owner.
        QPointer<QWidget> box;
        ModalDriver driver;
        driver.whileOpen([&](QWidget* w) {
            box = w;
            delete parent;
        });
        driver.thenPressButton(QStringLiteral("Leave File"));
        SkAcctsComponentImpl::tryAddSlackAccount(parent, am->acctInfo(0), har);
        // Checked without waiting: the call returns only after both boxes have been dealt with.
        QCOMPARE(driver.seenAll.size(), 2);
        QCOMPARE(driver.seenAll[0].title, QStringLiteral("Conflicting Account"));
        QCOMPARE(driver.seenAll[1].className, QStringLiteral("SkCleanUpHarFileDialog"));
        // The original owner no longer exists, so the clean-up dialog has to open without a
        // parent.
        QVERIFY(!driver.seenAll[1].parent);
        QVERIFY(!box);

        // The import dialog goes while its error is shown.
        const QString empty = dir.filePath(QStringLiteral("empty.har"));
        // Opening for writing and closing at once leaves a file of zero bytes, which the import
        // cannot read as a capture.
        QFile file(empty);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        auto* import = new SkManualAuthDialog(nullptr);
        driver.whileOpen([&](QWidget* w) {
            box = w;
            delete import;
        });
        driver.thenPressButton(QStringLiteral("Leave File"));
        SkManualAuthImpl::tryLoadHarFromFilePath(import, empty);
        // The count is 2 again and not 4, because the second whileOpen() starts a new record.
        QCOMPARE(driver.seenAll.size(), 2);
        QCOMPARE(driver.seenAll[0].title, QStringLiteral("HAR Import Error"));
        QCOMPARE(driver.seenAll[1].className, QStringLiteral("SkCleanUpHarFileDialog"));
        QVERIFY(!driver.seenAll[1].parent);
        QVERIFY(!box);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Runs each way a change can be refused and checks the text shown. Rows 0 and 1 are offline
    // and share a team; row 2 is connected.
    void modifyOutcomesShowTheirTexts()
    {
        QCOMPARE(am->acctAdd(SkTestWorld::account("U1", "T1", QStringLiteral("xoxc-a"))), 0);
        QCOMPARE(am->acctAdd(SkTestWorld::account("U2", "T1", QStringLiteral("xoxc-b"))), 0);
        QCOMPARE(addConnected("U3", "T3", QStringLiteral("xoxc-c")), 2);
        const Sk::LocalAccount stored = am->acctInfo(0);
        Sk::LocalAccount sameTokenAsB = stored;
        sameTokenAsB.token = QStringLiteral("xoxc-b");
        Sk::LocalAccount noToken = stored;
        noToken.token.clear();
        struct Case {
            int row;
            Sk::LocalAccount acct;
            // The beginning of the expected message, which also names the case when a check fails.
            const char* start;
        };
        // The row 0 cases each break one rule: nothing changed, a token already used by row 1,
        // another user, another team, and no token. Row 2 is refused although its data is its own,
        // as it is connected. Row 7 is past the last valid row, 2.
        const Case cases[] = {
            {0, stored, "The new authorization data is the same"},
            {0, sameTokenAsB, "Unable to use the newly acquired"},
            {0, SkTestWorld::account("U9", "T1", QStringLiteral("xoxc-new")), "The user ID of the new"},
            {0, SkTestWorld::account("U1", "T9", QStringLiteral("xoxc-new")), "The team ID of the new"},
            {0, noToken, "Moxtrel is unable to use"},
            {2, am->acctInfo(2), "Moxtrel was unable to store the authorization data for this account, because"},
            {7, stored, "Moxtrel was unable to store the authorization data for this Slack account due"},
        };
        for (const Case& c : cases) {
            ModalDriver driver;
            driver.pressButton(QStringLiteral("OK"));
            SkAcctsComponentImpl::tryModifyAcctInfo(nullptr, c.row, c.acct, QString());
            QVERIFY2(driver.answered(), c.start);
            QCOMPARE(driver.seen.title, QStringLiteral("Account Modification Error"));
            QVERIFY2(driver.seen.texts.value(0).startsWith(QLatin1String(c.start)), c.start);
        }
        // After all the refusals the account in row 0 is still exactly what it was at the start.
        QCOMPARE(am->acctInfo(0), stored);
    }

    // The expected type follows from the token's prefix: xoxs gives S-Style, xoxc gives C-Style
    // and everything else tried here gives Unknown.
    void paneShowsTheAccount_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("type");
        QTest::newRow("session") << "xoxs-1-2-3"
                                 << "S-Style";
        QTest::newRow("client") << "xoxc-1-2-3"
                                << "C-Style";
        QTest::newRow("other") << "abc-secret"
                               << "Unknown";
    }
    void paneShowsTheAccount()
    {
        QFETCH(QString, token);
        QFETCH(QString, type);
        using W = SlackAcctsDetailWidget;
        QCOMPARE(am->acctAdd(SkTestWorld::account("U1", "T1", token)), 0);
        // Adding the account scheduled a save. Firing that timer now clears it, so that a
        // saveTimerId() of 0 further down really means that nothing new was scheduled.
        QVERIFY(fire(am.get(), am->saveTimerId()));
        std::unique_ptr<W> pane(static_cast<W*>(comp->createDetailWidget(nullptr)));
        QVERIFY(!pane->authButton->isEnabled() && !pane->autoConCheck->isEnabled());
        pane->setAcctItem(comp->itemAt(0));
        QCOMPARE(pane->valueItem(W::TokenType)->text(), type);
        QCOMPARE(pane->valueItem(W::Connection)->text(), QStringLiteral("Offline"));
        QCOMPARE(pane->valueItem(W::Domain)->text(), QStringLiteral("acme.slack.com"));
        // The account has no address yet, so both the heading and the value are hidden.
        QVERIFY(pane->headerItem(W::Email)->isHidden() && pane->valueItem(W::Email)->isHidden());
        QVERIFY(pane->authButton->isEnabled());
        // The token must not show up in any row of the pane, nor in the account's row in the tree.
        for (int i = 0; i < pane->list->count(); ++i)
            QVERIFY(!pane->list->item(i)->text().contains(token));
        QVERIFY(!comp->itemAt(0)->text().contains(token));

        // The flag the account already has saves nothing; the other one does.
        emit pane->autoConCheck->clicked(false);
        // The signal was emitted by hand because a real click would have flipped the box. It
        // carried false, the value already stored, so no save is pending.
        QCOMPARE(am->saveTimerId(), 0);
        pane->autoConCheck->click();
        QVERIFY(am->acctInfo(0).autoConnect);
        QVERIFY(pane->autoConCheck->isChecked());

        // An address shows its rows; a connection disables re-authenticating.
        Sk::LocalAccount a = am->acctInfo(0);
        a.email = QStringLiteral("alice@example.com");
        a.userName = QStringLiteral("alice");
        // The pane follows this change by itself; setAcctItem() is not called again.
        QCOMPARE(am->acctSetInfo(0, a), 0);
        QVERIFY(!pane->valueItem(W::Email)->isHidden());
        QCOMPARE(pane->valueItem(W::Email)->text(), a.email);
        tw->rig.slack.setHello(LoopbackSlack::helloFor("U1", "T1"));
        QCOMPARE(am->acctOpenConn(0), 3);
        QVERIFY(tw->rig.waitUntil([&] { return am->acctConnState(0) == 2; }));
        QCOMPARE(pane->valueItem(W::Connection)->text(), QStringLiteral("Connected"));
        QVERIFY(!pane->authButton->isEnabled());

        // Without an item the pane empties its values and disables its controls, as when it was
        // first created.
        pane->setAcctItem(nullptr);
        QVERIFY(pane->valueItem(W::UserId)->text().isEmpty());
        QVERIFY(!pane->autoConCheck->isEnabled());
    }
};

MOX_TEST_MAIN(TestSkAcctsComponent)

} // namespace
} // namespace tst_sk_acctscomponent

#include "tst_sk_acctscomponent.moc"

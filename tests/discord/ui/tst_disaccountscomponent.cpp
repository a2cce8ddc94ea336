/*
 * Tests the Discord part of the accounts tab piece by piece: the group and its rows, what a
 * selection allows, the token dialog and the detail pane. Accounts are made through g_disManager
 * and appear as rows under the component's group item, and those rows are then handed back to the
 * component or to a pane. Each test builds a fresh environment, then the model and component on
 * top of it, and takes them down in the opposite order. The token dialog is answered directly by
 * answerDialog(), while a warning box needs a ModalDriver set up before the click that leads to
 * it.
 */
#include "support/DisTestEnv.h"
#include "support/ModalDriver.h"
#include "support/TimerFire.h"
#include "support/UrlCatcher.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisAcctsComponent.h"
#include "discord/ui/DisManager.h"
#include "toolkit/MoxGuiIcons.h"

#include "support/TestMain.h"
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

namespace tst_disaccountscomponent {
namespace {

using namespace DisAcctsComponentImpl;
using Caps = MoxAcct::SelectionCapabilities;

namespace {

// Fixes the order of the numbers the tests compare: connect, disconnect, remove, enable and
// disable auto connect. In the expected values 0 means that no selected row calls for the action,
// 1 that it can be done, and 2 that it applies but is blocked for now.
QVector<int> capsOf(const Caps& c)
{
    return {c.connect, c.disconnect, c.remove, c.enableAutoConnect, c.disableAutoConnect};
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Skips dialogs that are closed but not yet deleted, so a null result means that none is open for
// the user.
DisAccountChangeTokenDialog* openDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<DisAccountChangeTokenDialog*>(w)) {
            if (d->isVisible())
                return d;
        }
    }
    return nullptr;
}

// Types the token into the open dialog and presses OK or Cancel.
void answerDialog(const QString& text, bool ok)
{
    // The last wait runs the event loop, and a warning that follows the dialog can open during it.
    // A ModalDriver therefore has to be ready before this is called. A failed check returns only
    // from this helper.
    DisAccountChangeTokenDialog* d = openDialog();
    QVERIFY(d);
    d->tokenEdit->setText(text);
    d->buttonBox->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    QTRY_VERIFY(!openDialog());
}

} // namespace

class TestDisAccountsComponent : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    // Set anew by init() for each test and not to be used after cleanup().
    DisAcctsModelComponent* component = nullptr;
    QScopedPointer<QStandardItemModel> model;

    // Reads the rows afresh on each call, so results taken before and after a change can be
    // compared. The cast relies on the group holding nothing but account items.
    QVector<MoxAcct::AcctItem*> rows() const
    {
        QVector<MoxAcct::AcctItem*> out;
        for (int i = 0; i < component->groupItem->rowCount(); ++i)
            out.append(static_cast<MoxAcct::AcctItem*>(component->groupItem->child(i)));
        return out;
    }
    // The index is the same as the row's, since rows are kept in the order of the manager's
    // accounts.
    DisStoredAccount* accountAt(int i) const { return g_disManager->accounts().at(i); }

private Q_SLOTS:
    void initTestCase() { MoxGuiIcons::initGlobalData(); }

    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        // The environment comes first: starting it makes the manager available and registers the
        // component factory, which the next check confirms.
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        QVERIFY(MoxAcct::componentFactory(MoxAcct::ServiceType::Discord) == &DisAcctsModelComponent_new);
        model.reset(new QStandardItemModel);
        component = static_cast<DisAcctsModelComponent*>(DisAcctsModelComponent_new(model.data()));
        // The model takes ownership of the group item and deletes it together with its rows.
        model->appendRow(component->groupItem);
    }

    void cleanup()
    {
        // The model goes first, while the accounts its rows refer to still exist. After that the
        // environment must have taken its factory registration back.
        model.reset();
        env.reset();
        QVERIFY(!MoxAcct::componentFactory(MoxAcct::ServiceType::Discord));
    }

    void groupAndRows()
    {
        QCOMPARE(component->groupItem->text(), QStringLiteral("Discord"));
        g_disManager->createAccountWithToken(QStringLiteral("a"));
        g_disManager->createAccountWithToken(QStringLiteral("b"));
        g_disManager->createAccountWithToken(QStringLiteral("c"));
        QVector<MoxAcct::AcctItem*> before = rows();
        QCOMPARE(before.size(), 3);
        QCOMPARE(before[0]->text(), QStringLiteral("Unidentified Account"));
        g_disManager->removeAccount(accountAt(1));
        const QVector<MoxAcct::AcctItem*> after = rows();
        // The remaining rows are compared by pointer. They must be the same items as before, not
        // rebuilt ones, so that selections and references to them stay valid.
        QCOMPARE(after, (QVector<MoxAcct::AcctItem*>{before[0], before[2]}));
        g_disManager->createAccountWithToken(QStringLiteral("d"));
        QCOMPARE(rows().size(), 3);
        QCOMPARE(rows().mid(0, 2), after);
        // A new account gets the last row, and that row points to the account at the same index.
        QCOMPARE(static_cast<DisAcctItem*>(rows()[2])->account.data(), accountAt(2));
    }

    void capabilities()
    {
        g_disManager->createAccountWithToken(QStringLiteral("one"));
        g_disManager->createAccountWithToken(QStringLiteral("two"));
        const QVector<MoxAcct::AcctItem*> r = rows();
        QCOMPARE(capsOf(component->selectionCapabilities({r[0]})), (QVector<int>{1, 0, 1, 1, 0}));
        // With two offline accounts selected, connecting and enabling auto connect turn to 2,
        // because each is possible for one account at a time. Removing still works for both.
        QCOMPARE(capsOf(component->selectionCapabilities(r)), (QVector<int>{2, 0, 1, 2, 0}));
        g_disManager->setAutoConnectForAccount(accountAt(1), true);
        // Only the disable value changes, from 0 to 1, since one of the two accounts now has auto
        // connect on.
        QCOMPARE(capsOf(component->selectionCapabilities(r)), (QVector<int>{2, 0, 1, 2, 1}));

        // Connect, with the REST fake refusing the gateway query for good (a
        // server failure would be asked again).
        env->rig.http.route("GET", "/api/v6/gateway", LoopbackHttpServer::Response::withStatus(403));
        QSignalSpy changed(component, &MoxAcct::AcctsModelComponent::selectionCapabilitiesChanged);
        component->connectAccts({r[0]});
        QCOMPARE(g_disClient->sessions().size(), 1);
        // Starting the session and the guard together is announced by a single signal.
        QCOMPARE(changed.count(), 1);
        QVERIFY(component->connectGuardRunning());
        // The other account cannot connect either while a session exists. The same check after the
        // session has ended still gives 2, because by then the guard alone blocks it.
        QCOMPARE(component->selectionCapabilities({r[1]}).connect, 2);
        QTRY_VERIFY(g_disClient->sessions().isEmpty());
        QCOMPARE(component->selectionCapabilities({r[1]}).connect, 2);
        // The guard's timer is fired by hand.
        const int before = changed.count();
        QVERIFY(fire(component, component->connectGuardTimerId()));
        QCOMPARE(changed.count(), before + 1);
        QVERIFY(!component->connectGuardRunning());
        QCOMPARE(component->selectionCapabilities({r[1]}).connect, 1);

        // One online and one offline: Delete is blocked.
        accountAt(0)->connectionState = DisAccountConnectionState_Online;
        // The state was set without any signal, so this also shows that the capabilities are
        // worked out from the accounts at each call and not remembered.
        QCOMPARE(capsOf(component->selectionCapabilities(r)), (QVector<int>{2, 1, 2, 2, 1}));
    }

    // Activating a row, as by a double click, disconnects an online account but must not start a
    // second session beside an existing one.
    void activation()
    {
        g_disManager->createAccountWithToken(QStringLiteral("one"));
        g_disManager->createAccountWithToken(QStringLiteral("two"));
        QVERIFY(env->rig.connectSession(QStringLiteral("one")));
        QTRY_COMPARE(int(accountAt(0)->connectionState), int(DisAccountConnectionState_Online));
        // Offline row while another account is online: nothing.
        component->itemActivated(rows()[1]);
        // Can be checked at once, because a new session is listed as soon as connecting starts, as
        // capabilities() shows.
        QCOMPARE(g_disClient->sessions().size(), 1);
        // The online row disconnects.
        component->itemActivated(rows()[0]);
        QTRY_VERIFY(g_disClient->sessions().isEmpty());
    }

    // An accepted token needs no notice in the row, so it has text only where the caller asks for
    // it. Every other state has a text and calls for attention.
    void decorations()
    {
        struct Row {
            int state;
            bool showAccepted;
            QString text;
            bool attention;
        };
        const QVector<Row> table{
            {0, false, QStringLiteral("No token"), true},
            {1, false, QStringLiteral("Token not yet tested"), true},
            {2, false, QString(), false},
            {2, true, QStringLiteral("Token accepted"), false},
            {3, false, QStringLiteral("Token was rejected"), true},
        };
        for (const Row& row : table) {
            QString text;
            QIcon icon;
            bool attention = false;
            tokenStateDeocrations(DisAccountAuthTokenState(row.state), row.showAccepted, &text, &icon, &attention);
            QCOMPARE(text, row.text);
            QCOMPARE(attention, row.attention);
            // The icon and the text go together: either both are given or neither.
            QCOMPARE(icon.isNull(), row.text.isEmpty());
        }
        QString text;
        QIcon icon;
        bool dimmed = false;
        connStateDecorations(DisAccountConnectionState_Offline, &text, &icon, &dimmed);
        QVERIFY(dimmed);
        QCOMPARE(text, QStringLiteral("Offline"));
        connStateDecorations(DisAccountConnectionState_Connecting, &text, &icon, &dimmed);
        // The variable is still true from the offline call, so this shows that the function writes
        // false and does not merely leave the value alone.
        QVERIFY(!dimmed);
        QCOMPARE(text, QStringLiteral("Connecting"));
    }

    // Blanks at the ends and quotes anywhere are removed, while blanks inside stay. The first row
    // is typed with two leading blanks, three quotes and a trailing blank, and gives abc.
    void tokenText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("token");
        QTest::newRow("blanks and quotes") << QStringLiteral("  \"ab\"c\" ") << QStringLiteral("abc");
        QTest::newRow("quoted") << QStringLiteral("\"abc\"") << QStringLiteral("abc");
        QTest::newRow("inner blank kept") << QStringLiteral("a b") << QStringLiteral("a b");
    }

    void tokenText()
    {
        QFETCH(QString, typed);
        QFETCH(QString, token);
        DisAccountChangeTokenDialog dialog(nullptr);
        QCOMPARE(dialog.tokenEdit->echoMode(), QLineEdit::Password);
        // Clearing the clipboard is on from the start, and clipboard() relies on this because it
        // never touches the box.
        QVERIFY(dialog.clearClipboardCheck->isChecked());
        dialog.tokenEdit->setText(typed);
        QCOMPARE(dialog.token(), token);
    }

    void addAccount()
    {
        QWidget parent;
        g_disManager->createAccountWithToken(QStringLiteral("existing"));
        // Returns with the dialog open, so the driver for the later warning can still be prepared
        // before the dialog is answered.
        startAccountAdd(&parent);
        ModalDriver driver;
        driver.pressButton(QStringLiteral("OK"));
        // The quotes and blanks are removed before the comparison, so this counts as the token
        // that is already stored.
        answerDialog(QStringLiteral(" \"existing\" "), true);
        QTRY_VERIFY(driver.answered());
        QCOMPARE(driver.seen.title, QStringLiteral("Token already in use"));
        QCOMPARE(driver.seen.parent.data(), &parent);
        QCOMPARE(g_disManager->accounts().size(), 1);

        // The page goes before the warning's turn: no warning, nothing added.
        {
            // This widget is destroyed right after the click, before the event loop runs again.
            // answerDialog() cannot be used here because its wait would run the loop and let the
            // warning open.
            QWidget gone;
            startAccountAdd(&gone);
            DisAccountChangeTokenDialog* d = openDialog();
            QVERIFY(d);
            d->tokenEdit->setText(QStringLiteral("existing"));
            d->buttonBox->button(QDialogButtonBox::Ok)->click();
        }
        ModalDriver none;
        none.closeWindow(100);
        // Here the driver's error is the wanted result: it looked for a window to close and found
        // none.
        QTRY_VERIFY(!none.error().isEmpty());
        QVERIFY(!none.answered());
        QCOMPARE(g_disManager->accounts().size(), 1);

        startAccountAdd(&parent);
        // An empty token is allowed and gives an account in the state for no token.
        answerDialog(QString(), true);
        QCOMPARE(g_disManager->accounts().size(), 2);
        QCOMPARE(int(accountAt(1)->authTokenState), int(DisAccountAuthTokenState_NoToken));
    }

    // OK clears the clipboard only if it holds the token just entered, compared after the same
    // removal of quotes. Other contents stay, and so does the token itself after Cancel.
    void clipboard_data()
    {
        QTest::addColumn<QString>("onClipboard");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("after");
        QTest::newRow("the pasted token, OK") << QStringLiteral("\"tok-1\"") << true << QString();
        QTest::newRow("something else, OK") << QStringLiteral("other") << true << QStringLiteral("other");
        QTest::newRow("the pasted token, Cancel") << QStringLiteral("tok-1") << false << QStringLiteral("tok-1");
    }

    void clipboard()
    {
        QFETCH(QString, onClipboard);
        QFETCH(bool, ok);
        QFETCH(QString, after);
        QGuiApplication::clipboard()->setText(onClipboard);
        startAccountAdd(nullptr);
        answerDialog(QStringLiteral("tok-1"), ok);
        QCOMPARE(QGuiApplication::clipboard()->text(), after);
    }

    void helpButtonOpensTheHowTo()
    {
        UrlCatcher catcher;
        // The handler applies to the whole process. It is taken away before the comparisons, since
        // a failing one would leave the function early with the handler pointing to a destroyed
        // object.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "openUrl");
        DisAccountChangeTokenDialog dialog(nullptr);
        dialog.helpButton->click();
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.urls.size(), 1);
        QCOMPARE(catcher.urls[0].scheme(), QStringLiteral("https"));
        QCOMPARE(catcher.urls[0].host(), QStringLiteral("moxtrel.app"));
        QCOMPARE(catcher.urls[0].path(), QStringLiteral("/moxtrel/static/app_misc/discord_token_howto_en-US.png"));
    }

    void detailPane()
    {
        g_disManager->createAccountWithToken(QStringLiteral("tok"));
        DisStoredAccount* a = accountAt(0);
        // The address is put in by hand so that the change to an empty token, further down, has
        // something to clear.
        a->cachedGatewayUrl = QStringLiteral("wss://gateway.discord.gg");
        g_disManager->saveAccountToDisk(a);
        DisAcctsDetailWidget pane(nullptr);
        pane.setAcctItem(rows()[0]);
        QCOMPARE(pane.discriminatorItem->text(), QStringLiteral("[Unknown]"));
        QCOMPARE(pane.userNameItem->text(), QStringLiteral("Unidentified Account"));
        QCOMPARE(pane.tokenStateItem->text(), QStringLiteral("Token not yet tested"));
        QVERIFY(pane.changeTokenButton->isEnabled());
        for (DisAccountConnectionState s : {DisAccountConnectionState_Connecting, DisAccountConnectionState_Online}) {
            a->connectionState = s;
            // The state is a plain field, so the signal has to be sent by hand for the pane to
            // notice the change.
            emit a->connectionStateChanged();
            QVERIFY(!pane.changeTokenButton->isEnabled());
        }
        // Back to offline, because a disabled button ignores click() and the steps below all begin
        // with one.
        a->connectionState = DisAccountConnectionState_Offline;
        emit a->connectionStateChanged();

        // The same token: the file stays as it is.
        const QString path = DisManagerImpl::accountsSaveFilePath();
        const QByteArray bytes = readAll(path);
        // All later counts are relative to this one. The empty token adds 1, creating the account
        // "other" brings it to 2 and removing the account to 3. The unchanged token, the duplicate
        // and the answer for the removed account add nothing.
        const int saves = g_disManager->accountsSaveCount();
        pane.changeTokenButton->click();
        answerDialog(QStringLiteral("\"tok\""), true);
        QCOMPARE(g_disManager->accountsSaveCount(), saves);
        QCOMPARE(readAll(path), bytes);

        // An empty token: "No token", the cached address gone.
        pane.changeTokenButton->click();
        answerDialog(QString(), true);
        QCOMPARE(g_disManager->accountsSaveCount(), saves + 1);
        // The cached gateway address belongs to the old token and is dropped with it.
        QVERIFY(a->authToken.isEmpty() && a->cachedGatewayUrl.isEmpty());
        QCOMPARE(pane.tokenStateItem->text(), QStringLiteral("No token"));

        // A token another account holds: the warning over the pane, nothing changed.
        g_disManager->createAccountWithToken(QStringLiteral("other"));
        ModalDriver driver;
        driver.pressButton(QStringLiteral("OK"));
        pane.changeTokenButton->click();
        answerDialog(QStringLiteral("other"), true);
        QTRY_VERIFY(driver.answered());
        QCOMPARE(driver.seen.title, QStringLiteral("Token already in use"));
        // The warning belongs to the pane, not to the token dialog, which has closed by then.
        QCOMPARE(driver.seen.parent.data(), &pane);
        QVERIFY(a->authToken.isEmpty());
        QCOMPARE(g_disManager->accountsSaveCount(), saves + 2);

        // The account goes while its dialog is open.
        pane.changeTokenButton->click();
        QVERIFY(openDialog());
        // The dialog outlives the account it was opened for. Pressing OK afterwards must neither
        // touch the removed account nor save, so the one new save is the removal's.
        g_disManager->removeAccount(a);
        answerDialog(QStringLiteral("new"), true);
        QCOMPARE(g_disManager->accountsSaveCount(), saves + 3);
        // The pane empties itself once its account is gone, and with nothing left to edit its
        // button is disabled.
        QTRY_VERIFY(pane.userNameItem->text().isEmpty());
        QVERIFY(!pane.changeTokenButton->isEnabled());

        // The preferred width must hold at least 26 characters of text, three groups of eight with
        // two blanks between them.
        QVERIFY(pane.sizeHint().width()
            >= pane.fontMetrics().horizontalAdvance(QStringLiteral("xxxxxxxx xxxxxxxx xxxxxxxx")));
    }
};

MOX_TEST_MAIN(TestDisAccountsComponent)

} // namespace
} // namespace tst_disaccountscomponent

#include "tst_disaccountscomponent.moc"

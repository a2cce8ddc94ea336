#include "slack/session/SkSessionTestSeam.h"
#include "slack/ui/SkSignInDialog.h"
#include "support/LoopbackSlack.h"
#include "support/SlackSignInPages.h"
#include "support/WaitUntil.h"
#include "support/WidgetLookup.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxSpinner.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace tst_sk_signin_dialog {
namespace {

namespace Pages = SlackSignInPages;

namespace {
const QByteArray kToken = "xoxs-1111-2222-FAKE";
const QStringList kButtons = {"Check Workspace", "Sign In", "Submit 2FA Code"};
} // namespace

class TestSkSignInDialog : public QObject {
    Q_OBJECT
    LoopbackSlack* slack = nullptr;
    QPointer<SkSignInDialog> dialog;

    QLineEdit* field(int i) const { return dialog->findChildren<QLineEdit*>().value(i); }
    QLineEdit* workspace() const { return field(0); }
    QLineEdit* email() const { return field(1); }
    QLineEdit* password() const { return field(2); }
    QLineEdit* code() const { return field(3); }
    QPushButton* button(const QString& text) const { return childWithText<QPushButton>(dialog, text); }
    MoxSpinner* spinner() const { return dialog->findChild<MoxSpinner*>(); }

    // The enabled fields (by placeholder or index) and buttons, as text.
    QStringList enabledControls() const
    {
        QStringList out;
        const QList<QLineEdit*> fields = dialog->findChildren<QLineEdit*>();
        for (int i = 0; i < fields.size(); ++i) {
            if (fields[i]->isEnabled())
                out << QStringLiteral("field %1").arg(i);
        }
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            if (b->isEnabled())
                out << b->text();
        }
        return out;
    }

    QString defaultButton() const
    {
        QString out;
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            if (b->isDefault())
                out += b->text();
        }
        return out;
    }

    // The first enabled of the three step buttons, the one Enter presses.
    QString expectedDefault() const
    {
        for (const QString& text : kButtons) {
            if (button(text)->isEnabled())
                return text;
        }
        return QString();
    }

    QString status() const
    {
        for (QLabel* l : dialog->findChildren<QLabel*>()) {
            if (l->alignment() == Qt::AlignCenter && l->isEnabled()
                && l->text() != QLatin1String("Moxtrel does not save your password."))
                return l->text();
        }
        return QStringLiteral("<no status label>");
    }

    bool busy() const { return !workspace()->isEnabled() && !button("Reset")->isEnabled() && spinner()->isActive(); }

    bool settle()
    {
        return moxWaitUntil([this] { return !spinner()->isActive(); });
    }

    void checkDefault()
    {
        QCOMPARE(defaultButton(), expectedDefault());
        QVERIFY(!button("Cancel")->isDefault());
        QVERIFY(!button("Cancel")->autoDefault());
    }

    // Reaches state 1 on acme.slack.test.
    void openWorkspace()
    {
        slack->web.route("GET", "/", Pages::html(Pages::signIn("crumb-1", "Acme")));
        dialog->setInitialWorkspaceDomain(QStringLiteral("acme.slack.test"));
        button("Check Workspace")->click();
        QVERIFY(busy());
        QVERIFY(settle());
        QVERIFY(email()->isEnabled());
    }

    void serveSignedInPages(const QByteArray& messagesPage)
    {
        slack->web.route("GET", "/checkcookie",
            Pages::html("ok").header("Set-Cookie", "d=xoxd-FAKE; Domain=.slack.test; Path=/"));
        slack->web.route("GET", "/messages", Pages::html(messagesPage));
    }

private slots:
    void initTestCase() { MoxGuiIcons::initGlobalData(); }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        slack = new LoopbackSlack;
        QVERIFY(slack->listen());
        QVERIFY(SkSessionTestSeam::setApiBase(slack->origin()));
        dialog = new SkSignInDialog(nullptr);
        dialog->show();
    }

    void cleanup()
    {
        delete dialog.data();
        delete slack;
        SkSessionTestSeam::reset();
    }

    void workspaceValidator_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << "acme.slack.test" << true;
        QTest::newRow("capital first") << "Acme.slack.test" << true;
        QTest::newRow("enterprise") << "x.enterprise.slack.test" << true;
        QTest::newRow("capital later") << "aCme.slack.test" << false;
        QTest::newRow("leading dot") << ".acme.slack.test" << false;
        QTest::newRow("other domain") << "acme.example.test" << false;
        QTest::newRow("suffix only") << "slack.test" << false;
        QTest::newRow("trailing text") << "acme.slack.test.evil" << false;
    }

    void workspaceValidator()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(workspace()->placeholderText(), QStringLiteral("myteam.slack.test"));
        QCOMPARE(email()->placeholderText(), QStringLiteral("you@example.com"));
        dialog->setInitialWorkspaceDomain(text);
        QCOMPARE(workspace()->text(), text);
        QCOMPARE(button("Check Workspace")->isEnabled(), accepted);
        checkDefault();
        button("Check Workspace")->click();
        QCOMPARE(spinner()->isActive(), accepted);
    }

    void twoFactorSignInToSuccess()
    {
        QCOMPARE(dialog->windowFlags() & Qt::WindowContextHelpButtonHint, Qt::WindowFlags());
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(dialog->sizeHint().width() >= 250);
        QCOMPARE(enabledControls(), QStringList({"field 0", "Reset", "Cancel"}));
        QVERIFY(spinner()->isHidden());
        checkDefault();

        dialog->setInitialEmail(QStringLiteral("alice@example.com"));
        openWorkspace();
        QCOMPARE(status(), QString());
        QCOMPARE(enabledControls(), QStringList({"field 1", "field 2", "Reset", "Cancel"}));
        // The e-mail was given, so the password is next.
        QCOMPARE(dialog->focusWidget(), password());
        QVERIFY(spinner()->isHidden());
        checkDefault();
        password()->setText(QStringLiteral("pw"));
        QCOMPARE(defaultButton(), QStringLiteral("Sign In"));

        const Pages::Fields inside = {{"signin_2fa", "1"}, {"crumb", "c2"}};
        slack->web.queue("POST", "/", Pages::html(Pages::twoFactor(inside, {})));
        button("Sign In")->click();
        QVERIFY(busy());
        QVERIFY(spinner()->isVisible());
        QCOMPARE(enabledControls(), QStringList({"Cancel"}));
        QVERIFY(settle());
        QCOMPARE(status(), QStringLiteral("2FA Required"));
        QCOMPARE(enabledControls(), QStringList({"field 3", "Reset", "Cancel"}));
        QCOMPARE(dialog->focusWidget(), code());
        checkDefault();
        code()->setText(QStringLiteral("123456"));
        QCOMPARE(defaultButton(), QStringLiteral("Submit 2FA Code"));

        slack->web.queue("POST", "/", Pages::redirect(302, "/checkcookie"));
        serveSignedInPages(Pages::messages(kToken, "U012AB3CD", "T012AB3CD"));
        QSignalSpy success(dialog.data(), &SkSignInDialog::success);
        button("Submit 2FA Code")->click();
        QVERIFY(success.wait(10000));
        QVERIFY(settle());
        QCOMPARE(success.count(), 1);
        QCOMPARE(status(), QStringLiteral("Success"));
        QCOMPARE(enabledControls(), QStringList({"Cancel"}));
        checkDefault();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->token(), QString::fromUtf8(kToken));
        QCOMPARE(dialog->userId(), SkId::pack(QStringLiteral("U012AB3CD")));
        QCOMPARE(dialog->teamId(), SkId::pack(QStringLiteral("T012AB3CD")));
        QCOMPARE(dialog->workspaceDomain(), QStringLiteral("acme"));
        QCOMPARE(dialog->prelimTeamName(), QStringLiteral("Acme"));
        QCOMPARE(dialog->email(), QStringLiteral("alice@example.com"));
        QCOMPARE(dialog->cookies().size(), 1);
        // The password went to the workspace once and nowhere else.
        QCOMPARE(slack->web.requests("POST", "/").first().body.count("password=pw"), 1);
        for (const LoopbackHttpServer::Request& r : slack->web.requests())
            QCOMPARE(r.host, QByteArray("acme.slack.test"));
    }

    void refusedWorkspaceAndPassword()
    {
        slack->web.queue("GET", "/", Pages::html("<html>no such workspace</html>"));
        dialog->setInitialWorkspaceDomain(QStringLiteral("acme.slack.test"));
        button("Check Workspace")->click();
        QVERIFY(settle());
        QCOMPARE(status(), QStringLiteral("Failed to validate workspace"));
        QCOMPARE(enabledControls(), QStringList({"field 0", "Check Workspace", "Reset", "Cancel"}));

        openWorkspace();
        QCOMPARE(status(), QString());
        QCOMPARE(dialog->focusWidget(), email());
        email()->setText(QStringLiteral("alice@example.com"));
        password()->setText(QStringLiteral("wrong"));
        slack->web.queue("POST", "/", Pages::html("<html>wrong password</html>"));
        button("Sign In")->click();
        QVERIFY(settle());
        QCOMPARE(status(), QStringLiteral("Failed to sign in"));
        QCOMPARE(dialog->focusWidget(), password());
        password()->clear();
        QVERIFY(!button("Sign In")->isEnabled());
        checkDefault();
        password()->setText(QStringLiteral("right"));
        QVERIFY(button("Sign In")->isEnabled());
        checkDefault();
    }

    void resetAfterFailedMessagesPage()
    {
        openWorkspace();
        email()->setText(QStringLiteral("alice@example.com"));
        password()->setText(QStringLiteral("pw"));
        slack->web.queue("POST", "/", Pages::redirect(302, "/checkcookie"));
        serveSignedInPages(Pages::messages("", "U012AB3CD", "T012AB3CD"));
        button("Sign In")->click();
        QVERIFY(settle());
        QCOMPARE(status(), QStringLiteral("Failed to sign in"));
        // State 4: only Reset and Cancel.
        QCOMPARE(enabledControls(), QStringList({"Reset", "Cancel"}));
        checkDefault();

        button("Reset")->click();
        QCOMPARE(workspace()->text(), QString());
        QCOMPARE(email()->text(), QString());
        QCOMPARE(password()->text(), QString());
        QCOMPARE(enabledControls(), QStringList({"field 0", "Reset", "Cancel"}));
        QCOMPARE(dialog->focusWidget(), workspace());
        QVERIFY(dialog->token().isEmpty());
    }

    void busyIgnoresInitialWorkspace()
    {
        slack->web.route("GET", "/", LoopbackSlack::stall());
        dialog->setInitialWorkspaceDomain(QStringLiteral("acme.slack.test"));
        button("Check Workspace")->click();
        QVERIFY(moxWaitUntil([this] { return slack->web.requestCount() == 1; }));
        QVERIFY(busy());
        dialog->setInitialWorkspaceDomain(QStringLiteral("other.slack.test"));
        QCOMPARE(workspace()->text(), QStringLiteral("acme.slack.test"));
        // Cancel keeps working while the request runs.
        button("Cancel")->click();
        QVERIFY(dialog->isHidden());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(dialog.isNull());
    }
};

MOX_TEST_MAIN(TestSkSignInDialog)

} // namespace
} // namespace tst_sk_signin_dialog

#include "tst_sk_signin_dialog.moc"

/*
 * Runs the sign-in form from the state of an SkAuthAcquirer. The buttons hand the field texts to
 * it, and its busy, state and error signals, like each edit of a field, end in refreshControls(),
 * which sets what is enabled, the default button and a pending focus. State 0 takes the workspace,
 * 1 the e-mail and password, 3 the two-factor code, and 5 is success. The acquirer's success() is
 * passed on as the dialog's own, after which the caller reads the results through the getters.
 */
#include "slack/ui/SkSignInDialog.h"

#include "slack/model/SkAuthAcquirer.h"
#include "slack/session/SkEndpoints.h"
#include "toolkit/MoxSpinner.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {
// Gives the whole dialog one translation context. Priv has no Q_OBJECT, so its own tr() would look
// under QObject.
QString tr_(const char* text)
{
    return QCoreApplication::translate("Slack_Sign_In_Dialog", text);
}
} // namespace

namespace SkSignInDialogImpl {

class Priv : public QObject {
public:
    explicit Priv(SkSignInDialog* dialog);

    void refreshControls();
    bool workspaceAcceptable() const;

    void checkWorkspace();
    void signIn();
    void submitCode();
    void resetAll();
    void onStateChanged(Sk::TokenAcqState oldState, Sk::TokenAcqState newState);
    void onError(Sk::TokenAcqError error);

    SkSignInDialog* q;
    SkAuthAcquirer* acq;
    QRegularExpressionValidator* validator;
    // A wish for focus that may have to wait: a disabled field cannot take it, so it is kept until
    // refreshControls() finds the field enabled.
    QPointer<QWidget> focusTarget;
    QFormLayout* form;
    QLineEdit* workspaceEdit;
    QLineEdit* emailEdit;
    QLineEdit* passwordEdit;
    QLineEdit* codeEdit;
    QPushButton* checkButton;
    QPushButton* signInButton;
    QPushButton* codeButton;
    QLabel* statusLabel;
    MoxSpinner* spinner;
    QDialogButtonBox* buttonBox;
    QPushButton* resetButton;
    QPushButton* cancelButton;
};

Priv::Priv(SkSignInDialog* dialog) : QObject(dialog), q(dialog), acq(new SkAuthAcquirer(dialog))
{
    // Any first character but a dot, then lower-case host characters, under
    // the workspaces' web domain.
    const QString pattern = QStringLiteral("[^.][a-z0-9_.-]*\\.")
        + QRegularExpression::escape(SkEndpoints::signInWebDomain());
    // The validator matches the whole text, and escape() keeps the domain's dots literal. "my" is
    // Intermediate and may be typed on, "myteam." plus the domain is Acceptable, and a leading dot
    // is Invalid.
    validator = new QRegularExpressionValidator(QRegularExpression(pattern), dialog);

    form = new QFormLayout;
    workspaceEdit = new QLineEdit(dialog);
    workspaceEdit->setPlaceholderText(QStringLiteral("myteam.") + SkEndpoints::signInWebDomain());
    workspaceEdit->setValidator(validator);
    checkButton = new QPushButton(tr_("Check Workspace"), dialog);
    emailEdit = new QLineEdit(dialog);
    emailEdit->setPlaceholderText(tr_("you@example.com"));
    passwordEdit = new QLineEdit(dialog);
    passwordEdit->setEchoMode(QLineEdit::Password);
    signInButton = new QPushButton(tr_("Sign In"), dialog);
    codeEdit = new QLineEdit(dialog);
    codeButton = new QPushButton(tr_("Submit 2FA Code"), dialog);
    form->addRow(tr_("Workspace"), workspaceEdit);
    form->addRow(QString(), checkButton);
    form->addRow(tr_("Email"), emailEdit);
    form->addRow(tr_("Password"), passwordEdit);
    form->addRow(QString(), signInButton);
    form->addRow(tr_("2FA Code"), codeEdit);
    form->addRow(QString(), codeButton);

    auto* statusRow = new QHBoxLayout;
    statusLabel = new QLabel(dialog);
    statusLabel->setAlignment(Qt::AlignCenter);
    spinner = new MoxSpinner(dialog);
    spinner->setFrameDrawn(false);
    statusRow->addStretch();
    statusRow->addWidget(statusLabel);
    statusRow->addWidget(spinner);
    statusRow->addStretch();

    auto* notice = new QLabel(tr_("Moxtrel does not save your password."), dialog);
    notice->setAlignment(Qt::AlignCenter);
    notice->setEnabled(false);

    buttonBox = new QDialogButtonBox(dialog);
    resetButton = buttonBox->addButton(QDialogButtonBox::Reset);
    cancelButton = buttonBox->addButton(QDialogButtonBox::Cancel);
    // The default button follows the state alone (refreshControls), so no
    // button becomes default by taking the focus or by the dialog's showing.
    for (QPushButton* b : {checkButton, signInButton, codeButton, resetButton, cancelButton})
        b->setAutoDefault(false);

    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(form);
    layout->addLayout(statusRow);
    layout->addStretch();
    layout->addWidget(notice);
    layout->addWidget(buttonBox);

    connect(acq, &SkAuthAcquirer::busyChanged, this, &Priv::refreshControls);
    connect(acq, &SkAuthAcquirer::acqStateChanged, this, &Priv::onStateChanged);
    connect(acq, &SkAuthAcquirer::error, this, &Priv::onError);
    connect(acq, &SkAuthAcquirer::success, q, &SkSignInDialog::success);
    for (QLineEdit* edit : {workspaceEdit, emailEdit, passwordEdit, codeEdit})
        connect(edit, &QLineEdit::textChanged, this, &Priv::refreshControls);
    connect(checkButton, &QPushButton::clicked, this, &Priv::checkWorkspace);
    connect(signInButton, &QPushButton::clicked, this, &Priv::signIn);
    connect(codeButton, &QPushButton::clicked, this, &Priv::submitCode);
    connect(resetButton, &QPushButton::clicked, this, &Priv::resetAll);
    // Only Cancel has the reject role. Reset does not raise this signal, which is why it has its
    // own connection above.
    connect(buttonBox, &QDialogButtonBox::rejected, q, &QDialog::reject);
}

bool Priv::workspaceAcceptable() const
{
    // validate() takes the text by reference and may change it, so it gets a copy.
    QString text = workspaceEdit->text();
    int pos = 0;
    return validator->validate(text, pos) == QValidator::Acceptable;
}

void Priv::checkWorkspace()
{
    // The same conditions that enable the button in refreshControls(), checked again so that a
    // call by another way cannot start a second request.
    if (acq->acqState() != 0 || acq->isBusy() || !workspaceAcceptable())
        return;
    statusLabel->clear();
    // The field holds only a host name, so the scheme is put in front here.
    acq->tryLocation(SkEndpoints::signInScheme() + QStringLiteral("://") + workspaceEdit->text());
}

void Priv::signIn()
{
    if (acq->acqState() != 1 || acq->isBusy() || emailEdit->text().isEmpty() || passwordEdit->text().isEmpty())
        return;
    statusLabel->clear();
    acq->submitEmailAndPassword(emailEdit->text(), passwordEdit->text());
}

void Priv::submitCode()
{
    // The status text is not cleared in this step, so "2FA Required" stays in view while the code
    // is checked.
    if (acq->acqState() != 3 || acq->isBusy() || codeEdit->text().isEmpty())
        return;
    acq->submitMfaCode(codeEdit->text());
}

void Priv::resetAll()
{
    acq->reset();
    // onStateChanged() empties the e-mail and password on state 0 but leaves the workspace, so
    // that has to be cleared here.
    workspaceEdit->clear();
    emailEdit->clear();
    passwordEdit->clear();
}

void Priv::onStateChanged(Sk::TokenAcqState oldState, Sk::TokenAcqState newState)
{
    // Only the step from 0 to 1 clears the status and moves the focus. Coming to 1 from another
    // state keeps both, so an error text is not wiped.
    if (oldState == 0 && newState == 1) {
        statusLabel->clear();
        // An e-mail already filled in, as by setInitialEmail(), sends the user straight to the
        // password.
        focusTarget = emailEdit->text().isEmpty() ? emailEdit : passwordEdit;
    }
    switch (newState) {
    case 0:
        // Clearing a filled field runs refreshControls() at once through textChanged, before
        // focusTarget is set below; the call at the end is the one that applies it.
        emailEdit->clear();
        passwordEdit->clear();
        focusTarget = workspaceEdit;
        break;
    case 2:
        statusLabel->setText(tr_("Loading Data…"));
        break;
    case 3:
        statusLabel->setText(tr_("2FA Required"));
        focusTarget = codeEdit;
        break;
    case 5:
        statusLabel->setText(tr_("Success"));
        break;
    default:
        break;
    }
    refreshControls();
}

void Priv::onError(Sk::TokenAcqError error)
{
    if (error == 0) {
        statusLabel->setText(tr_("Failed to validate workspace"));
    } else if (error == 1) {
        statusLabel->setText(tr_("Failed to sign in"));
        // The password field may still be disabled by a running request; the focus then moves on a
        // later refresh. Errors other than 0 and 1 change neither text nor focus.
        focusTarget = passwordEdit;
    }
    refreshControls();
}

void Priv::refreshControls()
{
    const bool busy = acq->isBusy();
    // -1 equals no state, so one value switches off each field and step button during a request:
    // busy in state 1 disables even the e-mail field.
    const int state = busy ? -1 : acq->acqState();
    const auto enable = [this](QWidget* field, bool on) {
        field->setEnabled(on);
        // The button rows have no label, so this can be null.
        if (QWidget* label = form->labelForField(field))
            label->setEnabled(on);
    };
    enable(workspaceEdit, state == 0);
    enable(checkButton, state == 0 && workspaceAcceptable());
    enable(emailEdit, state == 1);
    enable(passwordEdit, state == 1);
    enable(signInButton, state == 1 && !emailEdit->text().isEmpty() && !passwordEdit->text().isEmpty());
    enable(codeEdit, state == 3);
    enable(codeButton, state == 3 && !codeEdit->text().isEmpty());
    resetButton->setEnabled(!busy && acq->acqState() != 5);

    if (focusTarget && focusTarget->isEnabled()) {
        focusTarget->setFocus();
        // Used once. This method runs on each keystroke, and a target that was kept would pull the
        // focus back every time.
        focusTarget.clear();
    }

    QPushButton* defaultButton = nullptr;
    // The three buttons need states 0, 1 and 3, so at most one is enabled. In state 1 with an
    // empty password there is none, and Enter presses nothing.
    for (QPushButton* b : {checkButton, signInButton, codeButton}) {
        if (!defaultButton && b->isEnabled())
            defaultButton = b;
    }
    for (QPushButton* b : {checkButton, signInButton, codeButton})
        b->setDefault(b == defaultButton);

    // When the focused field is disabled, Qt passes the focus on, and during a request Cancel is
    // the one button left. Without this a Space meant for the field would close the dialog.
    if (q->focusWidget() == cancelButton)
        cancelButton->clearFocus();

    spinner->setActive(busy);
    spinner->setVisible(busy);
}

} // namespace SkSignInDialogImpl

SkSignInDialog::SkSignInDialog(QWidget* parent) : QDialog(parent), d(new SkSignInDialogImpl::Priv(this))
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The dialog deletes itself on close, so it must be made with new and its getters read before
    // it is closed.
    setAttribute(Qt::WA_DeleteOnClose);
    // No signal has come yet, so the first state of the controls is set by hand.
    d->refreshControls();
}

// The private part is a child and goes with the dialog.
SkSignInDialog::~SkSignInDialog() = default;

QString SkSignInDialog::token() const
{
    return d->acq->apiToken();
}
QList<QNetworkCookie> SkSignInDialog::cookies() const
{
    return d->acq->cookies();
}
QString SkSignInDialog::workspaceDomain() const
{
    return d->acq->workspaceDomain();
}
SkId SkSignInDialog::userId() const
{
    return d->acq->userId();
}
SkId SkSignInDialog::teamId() const
{
    return d->acq->teamId();
}
QString SkSignInDialog::prelimUserName() const
{
    return d->acq->prelimUserName();
}
QString SkSignInDialog::prelimTeamName() const
{
    return d->acq->prelimTeamName();
}
QString SkSignInDialog::email() const
{
    // Read from the field, not from the acquirer, so it is empty again after a reset.
    return d->emailEdit->text();
}

void SkSignInDialog::setInitialWorkspaceDomain(const QString& domain)
{
    // During a request or in a later state the call does nothing, so the field keeps showing the
    // workspace in use.
    if (d->workspaceEdit->isEnabled())
        d->workspaceEdit->setText(domain);
}

void SkSignInDialog::setInitialEmail(const QString& email)
{
    d->emailEdit->setText(email);
}

QSize SkSignInDialog::sizeHint() const
{
    const QSize hint = QDialog::sizeHint();
    // Sets a least width only: a hint of 180 becomes 250, while 320 stays.
    return QSize(qMax(hint.width(), 250), hint.height());
}

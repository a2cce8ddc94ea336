/*
 * Shows one account's identity and sign-in data as read-only plain text. The account and the
 * sensitive-data switch are the only state; a change to either goes through redraw(), which
 * rebuilds the whole text from them.
 */
#include "slack/ui/SkAuthDebugDialog.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {
// A null id is written as "0", so its line still has a value.
QString idText(SkId id)
{
    return id.isNull() ? QStringLiteral("0") : id.toString();
}
} // namespace

SkAuthDebugDialog::SkAuthDebugDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Closing deletes the dialog, so it must be created with new, and a plain pointer to it
    // dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QCoreApplication::translate("Slack_Auth_Debug_Dialog", "Account Debug Information"));

    m_view = new QPlainTextEdit(this);
    m_view->setReadOnly(true);
    m_view->setUndoRedoEnabled(false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* sensitive = buttons->addButton(QCoreApplication::translate("Slack_Auth_Debug_Dialog",
                                                    "Show Sensitive Data"),
        QDialogButtonBox::ActionRole);
    sensitive->setCheckable(true);
    // Push buttons in a dialog are auto-default, so without these two calls Enter could toggle
    // this one and reveal the token.
    sensitive->setDefault(false);
    sensitive->setAutoDefault(false);
    connect(sensitive, &QPushButton::toggled, this, [this](bool on) {
        m_showSensitive = on;
        redraw();
    });
    // Close has the reject role, so clicking it emits rejected().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 1);
    layout->addWidget(buttons);
    redraw();
}

SkAuthDebugDialog::~SkAuthDebugDialog() = default;

void SkAuthDebugDialog::setAcct(const Sk::LocalAccount& acct)
{
    // Replacing the text loses selection and scroll position; an equal account leaves them alone.
    if (acct == m_acct)
        return;
    m_acct = acct;
    redraw();
}

void SkAuthDebugDialog::redraw()
{
    const Sk::LocalAccount& a = m_acct;
    QString t;
    t += QStringLiteral("User ID: ") + idText(a.userId) + QLatin1Char('\n');
    t += QStringLiteral("Team ID: ") + idText(a.teamId) + QLatin1Char('\n');
    t += QStringLiteral("User name: ") + a.userName + QLatin1Char('\n');
    t += QStringLiteral("Team name: ") + a.teamName + QLatin1Char('\n');
    if (!a.email.isEmpty())
        t += QStringLiteral("Email: ") + a.email + QLatin1Char('\n');
    t += QStringLiteral("Workspace subdomain: ") + a.domain + QLatin1Char('\n');
    t += QStringLiteral("Auth token: ");
    // While hidden, only the token's length is given: 40 characters read "(40 characters)".
    if (m_showSensitive)
        t += QLatin1Char('\n') + a.token + QLatin1Char('\n');
    else
        t += QStringLiteral("(%1 characters)").arg(a.token.size());
    t += QLatin1Char('\n');
    // The cookie count is shown in both modes, the contents only below.
    t += QStringLiteral("Cookies: %1\n").arg(a.cookies.size());
    if (m_showSensitive) {
        t += QLatin1Char('\n');
        for (int i = 0; i < a.cookies.size(); ++i) {
            // Numbering starts at 1, so index 0 is headed "Cookie 1".
            t += QStringLiteral("---- Cookie %1 ----\n").arg(i + 1);
            t += QString::fromUtf8(a.cookies[i].toRawForm(QNetworkCookie::Full)) + QStringLiteral("\n\n");
        }
    }
    m_view->setPlainText(t);
}

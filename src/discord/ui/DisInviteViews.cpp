#include "discord/ui/DisInviteViews.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {

// Matched unanchored: some line ends with the host, a slash, the code and
// optional white space.
const QRegularExpression& inviteCodeRe()
{
    static const QRegularExpression re(QStringLiteral("discord\\.gg\\/([a-zA-Z0-9]+)\\s*$"),
        QRegularExpression::MultilineOption);
    return re;
}

const QRegularExpression& inviteCodeAltRe()
{
    static const QRegularExpression re(QStringLiteral("discord\\.com\\/invite\\/([a-zA-Z0-9]+)\\s*$"),
        QRegularExpression::MultilineOption);
    return re;
}

}

DisInviteLinkView::DisInviteLinkView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    m_serverLabel = new QLabel(this);
    m_serverLabel->setTextFormat(Qt::PlainText);
    m_channelLabel = new QLabel(this);
    m_channelLabel->setTextFormat(Qt::PlainText);
    m_acceptButton = new QPushButton(tr("Accept Invite"), this);
    m_acceptButton->setEnabled(false);
    layout->addWidget(m_serverLabel);
    layout->addWidget(m_channelLabel);
    layout->addWidget(m_acceptButton);
}

QString DisInviteLinkView::extractInviteCode(const QString& text)
{
    QRegularExpressionMatch m = inviteCodeRe().match(text);
    if (!m.hasMatch())
        m = inviteCodeAltRe().match(text);
    if (!m.hasMatch() || m.capturedLength(1) <= 2)
        return QString();
    return m.captured(1);
}

bool DisInviteLinkView::isPossiblyDiscordInviteUrl(const QString& text)
{
    if (!text.startsWith(QLatin1String("https://")))
        return false;
    return inviteCodeRe().match(text).hasMatch() || inviteCodeAltRe().match(text).hasMatch();
}

QString DisInviteLinkView::inviteLinkString() const
{
    return m_link;
}

QString DisInviteLinkView::inviteCode() const
{
    return m_code;
}

void DisInviteLinkView::setInviteLinkString(const QString& text)
{
    if (text == m_link)
        return;
    m_link = text;
    const QString code = extractInviteCode(text);
    if (code == m_code)
        return;
    m_code = code;
    if (code.isEmpty()) {
        m_serverLabel->clear();
        m_channelLabel->clear();
        return;
    }
    fetchInfo();
}

FlakeId DisInviteLinkView::ownUserId() const
{
    return m_ownUserId;
}

void DisInviteLinkView::setOwnUserId(FlakeId id)
{
    if (id == m_ownUserId)
        return;
    m_ownUserId = id;
    if (!m_code.isEmpty())
        fetchInfo();
}

void DisInviteLinkView::fetchInfo()
{
    // The client offers no invite look-up yet: the view names the invite
    // and waits.
    m_serverLabel->setText(tr("Loading..."));
    m_channelLabel->clear();
}

DisInviteAcceptPopWindow::DisInviteAcceptPopWindow(QWidget* parent)
    : QMainWindow(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QCoreApplication::translate("DisInviteAcceptPopWindow", "Accept Discord Invite"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    m_edit = new QLineEdit(central);
    m_edit->setPlaceholderText(QCoreApplication::translate("DisInviteAcceptPopWindow", "https://discord.gg/xxxxxx"));
    m_view = new DisInviteLinkView(central);
    auto* note = new QLabel(QCoreApplication::translate("DisInviteAcceptPopWindow", "This feature sucks and is incomplete"),
        central);
    layout->addWidget(m_edit);
    layout->addWidget(m_view);
    layout->addWidget(note);
    setCentralWidget(central);
    connect(m_edit, &QLineEdit::textChanged, m_view, &DisInviteLinkView::setInviteLinkString);
    connect(m_view, &DisInviteLinkView::acceptActionPerformed, this, &QObject::deleteLater);
}

QString DisInviteAcceptPopWindow::inviteLinkString() const
{
    return m_edit->text();
}

void DisInviteAcceptPopWindow::setInviteLinkString(const QString& text)
{
    m_edit->setText(text);
}

FlakeId DisInviteAcceptPopWindow::ownUserId() const
{
    return m_view->ownUserId();
}

void DisInviteAcceptPopWindow::setOwnUserId(FlakeId id)
{
    m_view->setOwnUserId(id);
}

DisInviteLinkView* DisInviteAcceptPopWindow::inviteViewWidget() const
{
    return m_view;
}

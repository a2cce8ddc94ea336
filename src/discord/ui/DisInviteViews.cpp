/*
 * Provides the widgets for accepting an invite and for creating one. When accepting, the pasted
 * text goes to the link view, which extracts a code, takes its info from the client's cache or
 * requests it, and enables the button if the user is not yet a member. When creating, a new user
 * and channel pair starts a request, whose result switches a stack of pages from loading to the
 * link or an error. Late answers must not reach the display: the link view compares codes, and the
 * creation window disconnects its old request.
 */
#include "discord/ui/DisInviteViews.h"

#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisInvites.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

namespace {

// Qt::CustomizeWindowHint turns off the default title bar hints, so just the title and the close
// button are asked for.
constexpr Qt::WindowFlags PopWindowFlags = Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint
    | Qt::WindowCloseButtonHint;

// Matched unanchored: some line ends with the host, a slash, the code and
// optional white space. Rebuilt when the hosts change (tests point them
// elsewhere).
struct InvitePatterns {
    QString inviteHost;
    QString webHost;
    QRegularExpression code;
    QRegularExpression alt;
};

// Escaped so that a dot in the host matches only a dot.
QString hostPattern(const QString& host)
{
    return QRegularExpression::escape(host);
}

// Reuses the compiled expressions until a host changes. The reference is to a static that a later
// call may rewrite.
const InvitePatterns& patterns()
{
    static InvitePatterns p;
    if (p.inviteHost != DisClientConstants::inviteLinkHost || p.webHost != DisClientConstants::webHost
        || !p.code.isValid()) {
        p.inviteHost = DisClientConstants::inviteLinkHost;
        p.webHost = DisClientConstants::webHost;
        const auto options = QRegularExpression::MultilineOption;
        // For a line that ends in the host and /abc123, group 1 is abc123; the second pattern
        // wants /invite/ before the code.
        p.code = QRegularExpression(QStringLiteral("[^d]*") + hostPattern(p.inviteHost)
                + QStringLiteral("\\/([a-zA-Z0-9]+)\\s*$"),
            options);
        p.alt = QRegularExpression(QStringLiteral("[^d]*") + hostPattern(p.webHost)
                + QStringLiteral("\\/invite\\/([a-zA-Z0-9]+)\\s*$"),
            options);
    }
    return p;
}

// Codes come back from the service; only these are put into a link.
bool isShowableInviteCode(const QString& code)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
    return re.match(code).hasMatch();
}

// Also false when there is no database; the view then offers the invite as if the user had not
// joined.
bool isGuildMember(FlakeId user, FlakeId guild)
{
    if (!g_disClient || !g_disClient->db)
        return false;
    MoxStmt s(g_disClient->db, "select 1 from guild_member where user_id = ? and guild_id = ?");
    s.bind(1, user);
    s.bind(2, guild);
    return s.step();
}

// Tests only that guild_channel has a row with this id; the selected value is not read. Without a
// client or database no channel passes, which leads to the error page.
bool isGuildTextChannel(FlakeId channel)
{
    if (!g_disClient || !g_disClient->db)
        return false;
    MoxStmt s(g_disClient->db, "select guild_id from guild_channel where id = ?");
    s.bind(1, channel);
    return s.step();
}

} // namespace

// ---- link view

DisInviteLinkView::DisInviteLinkView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    m_serverLabel = new QLabel(this);
    // Left to itself, QLabel guesses the format and could show a server name as markup.
    m_serverLabel->setTextFormat(Qt::PlainText);
    m_channelLabel = new QLabel(this);
    m_channelLabel->setTextFormat(Qt::PlainText);
    m_acceptButton = new QPushButton(tr("Accept Invite"), this);
    m_acceptButton->setEnabled(false);
    layout->addWidget(m_serverLabel);
    layout->addWidget(m_channelLabel);
    layout->addWidget(m_acceptButton);
    // The signal is not tied to one code, so infoArrived has to filter. A view built while there
    // is no client is never connected.
    if (g_disClient)
        connect(g_disClient, &DisClient::inviteInfoPresented, this, &DisInviteLinkView::infoArrived);
    connect(m_acceptButton, &QPushButton::clicked, this, &DisInviteLinkView::acceptButtonClicked);
}

QString DisInviteLinkView::extractInviteCode(const QString& text)
{
    QRegularExpressionMatch m = patterns().code.match(text);
    if (!m.hasMatch())
        m = patterns().alt.match(text);
    // Codes of one or two characters count as none: ab gives an empty string, abc is returned.
    if (!m.hasMatch() || m.capturedLength(1) <= 2)
        return QString();
    return m.captured(1);
}

bool DisInviteLinkView::isPossiblyDiscordInviteUrl(const QString& text)
{
    // The prefix must be at the very start, so text with a leading space is refused even though
    // the patterns themselves would match it.
    if (!text.startsWith(QLatin1String("https://")))
        return false;
    return patterns().code.match(text).hasMatch() || patterns().alt.match(text).hasMatch();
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
    // Different texts can name the same code, for example after a space is added at the end; the
    // info shown or requested is then kept.
    if (code == m_code)
        return;
    m_code = code;
    if (code.isEmpty()) {
        m_serverLabel->clear();
        m_channelLabel->clear();
        m_infoValid = false;
        m_info.clear();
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
    // Membership depends on the user, so the button has to be worked out anew.
    if (!m_code.isEmpty())
        fetchInfo();
}

// Expects a non-empty m_code. Cached info is shown at once, otherwise the answer comes later
// through infoArrived. With no user set nothing is requested, and the view stays at "Loading..."
// until setOwnUserId calls this again.
void DisInviteLinkView::fetchInfo()
{
    DisInviteInfo cached;
    if (g_disClient && g_disClient->tryGetCachedInviteInfo(m_code, &cached)) {
        m_infoValid = true;
        m_info = cached;
        setWidgetsToInfo(m_info);
        return;
    }
    m_infoValid = false;
    m_info.clear();
    m_serverLabel->setText(tr("Loading..."));
    m_channelLabel->clear();
    if (g_disClient && !m_ownUserId.isNull())
        g_disClient->requestInviteInfo(m_ownUserId, m_code);
}

void DisInviteLinkView::infoArrived(const QString& code, bool ok, const DisInviteInfo& info)
{
    // While abcd is being typed, abc is requested first; its answer may arrive when m_code is
    // already abcd and must not overwrite the view.
    if (code != m_code)
        return;
    if (ok) {
        m_info = info;
        m_infoValid = true;
        setWidgetsToInfo(m_info);
        return;
    }
    m_info.clear();
    m_infoValid = false;
    m_acceptButton->setText(tr("Accept Invite"));
    m_acceptButton->setEnabled(false);
    m_serverLabel->setText(tr("Invalid invite code"));
}

void DisInviteLinkView::setWidgetsToInfo(const DisInviteInfo& info)
{
    m_serverLabel->setText(tr("Server name: ") + info.guildName);
    m_channelLabel->setText(tr("Channel name: ") + info.channelName);
    // The names are shown even without a user, but there is nobody to accept the invite for.
    if (m_ownUserId.isNull() || info.guildId.isNull()) {
        m_acceptButton->setText(tr("Accept Invite"));
        m_acceptButton->setEnabled(false);
        return;
    }
    const bool joined = isGuildMember(m_ownUserId, info.guildId);
    m_acceptButton->setText(joined ? tr("Already Joined") : tr("Accept Invite"));
    m_acceptButton->setEnabled(!joined);
}

void DisInviteLinkView::acceptButtonClicked()
{
    // The button's state alone is not enough: fetchInfo leaves it as it was while new info is
    // loading, so a click can come when there is no valid info.
    if (m_ownUserId.isNull() || m_code.isEmpty() || !m_infoValid || !g_disClient)
        return;
    g_disClient->acceptInvite(m_ownUserId, m_code);
    emit acceptActionPerformed();
}

// ---- accept window

DisInviteAcceptPopWindow::DisInviteAcceptPopWindow(QWidget* parent) : QMainWindow(parent, PopWindowFlags)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Accept Discord Invite"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    m_edit = new QLineEdit(central);
    m_edit->setPlaceholderText(tr("https://%1/xxxxxx").arg(DisClientConstants::inviteLinkHost));
    m_view = new DisInviteLinkView(central);
    auto* note = new QLabel(tr("This feature sucks and is incomplete"), central);
    layout->addWidget(m_edit);
    layout->addWidget(m_view);
    layout->addWidget(note);
    setCentralWidget(central);
    connect(m_edit, &QLineEdit::textChanged, m_view, &DisInviteLinkView::setInviteLinkString);
    // The window goes once the invite is handed to the client, without waiting for the outcome.
    // deleteLater lets the click handler that emits the signal return first.
    connect(m_view, &DisInviteLinkView::acceptActionPerformed, this, &QObject::deleteLater);
}

QString DisInviteAcceptPopWindow::inviteLinkString() const
{
    return m_edit->text();
}

void DisInviteAcceptPopWindow::setInviteLinkString(const QString& text)
{
    // Goes through the edit, whose textChanged passes the text on, so that the field and the view
    // agree.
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

// ---- creation window

DisGuildInviteCreationPopWindow::DisGuildInviteCreationPopWindow(QWidget* parent) : QMainWindow(parent, PopWindowFlags)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Create Discord Invite"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    m_pages = new QStackedWidget(central);
    m_resultPage = new QWidget(m_pages);
    auto* resultLayout = new QVBoxLayout(m_resultPage);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    m_serverLabel = new QLabel(m_resultPage);
    m_serverLabel->setTextFormat(Qt::PlainText);
    m_channelLabel = new QLabel(m_resultPage);
    m_channelLabel->setTextFormat(Qt::PlainText);
    m_linkEdit = new QLineEdit(m_resultPage);
    m_linkEdit->setReadOnly(true);
    resultLayout->addWidget(m_serverLabel);
    resultLayout->addWidget(m_channelLabel);
    resultLayout->addWidget(m_linkEdit);
    m_loadingLabel = new QLabel(tr("Loading..."), m_pages);
    m_errorLabel = new QLabel(tr("Error"), m_pages);
    // currentPage() returns the stack index, so the order of these three calls defines its values.
    m_pages->addWidget(m_resultPage);
    m_pages->addWidget(m_loadingLabel);
    m_pages->addWidget(m_errorLabel);
    m_pages->setCurrentWidget(m_loadingLabel);

    auto* close = new QPushButton(tr("Close"), central);
    connect(close, &QPushButton::clicked, this, &QObject::deleteLater);
    layout->addWidget(m_pages);
    layout->addStretch();
    layout->addWidget(close);
    setCentralWidget(central);
}

DisGuildInviteCreationPopWindow::~DisGuildInviteCreationPopWindow()
{
    // The request is a child and outlives this body, so the connection is cut before the members
    // that resultArrived uses are gone.
    disconnect(m_requestConnection);
}

int DisGuildInviteCreationPopWindow::currentPage() const
{
    return m_pages->currentIndex();
}

void DisGuildInviteCreationPopWindow::setOwnUserAndChannelId(FlakeId user, FlakeId channel)
{
    // The same pair is not requested again, even if its last request ended in an error.
    if (user == m_ownUserId && channel == m_channelId)
        return;
    m_serverLabel->clear();
    m_channelLabel->clear();
    m_linkEdit->clear();
    m_pages->setCurrentWidget(m_loadingLabel);
    m_ownUserId = user;
    m_channelId = channel;

    if (m_request) {
        if (m_request->ownUserId == user && m_request->channelId == channel)
            return;
        dropRequest();
    }
    if (!isGuildTextChannel(channel)) {
        m_pages->setCurrentWidget(m_errorLabel);
        return;
    }
    // m_request and the connection must be in place before the client gets the request; a result
    // delivered during that call would otherwise be missed.
    auto* request = new DisInviteCreationRequest(user, channel, this);
    m_request = request;
    m_requestConnection = connect(request, &DisInviteCreationRequest::completed, this,
        &DisGuildInviteCreationPopWindow::resultArrived);
    if (g_disClient)
        g_disClient->createGuildChannelInvite(request);
}

void DisGuildInviteCreationPopWindow::resultArrived(const DisInviteCreationResult& result)
{
    if (result.type == 1) {
        m_pages->setCurrentWidget(m_errorLabel);
    } else if (result.type == 0) {
        // The code goes into an address: anything but a plain code is refused.
        if (isShowableInviteCode(result.info.code)) {
            m_pages->setCurrentWidget(m_resultPage);
            m_serverLabel->setText(tr("Server: ") + result.info.guildName);
            m_channelLabel->setText(tr("Channel: ") + result.info.channelName);
            // Percent-encoding leaves the letters, digits and hyphens that the check allows
            // unchanged.
            m_linkEdit->setText(QStringLiteral("https://") + DisClientConstants::inviteLinkHost + QLatin1Char('/')
                + QString::fromLatin1(QUrl::toPercentEncoding(result.info.code)));
            m_linkEdit->setFocus();
            m_linkEdit->selectAll();
        } else {
            m_pages->setCurrentWidget(m_errorLabel);
        }
    }
    dropRequest();
}

void DisGuildInviteCreationPopWindow::dropRequest()
{
    // Disconnecting comes first because deleteLater only schedules the deletion, and the request
    // could still emit until then. The deletion is deferred since resultArrived gets here from the
    // request's own signal.
    disconnect(m_requestConnection);
    if (m_request)
        m_request->deleteLater();
    m_request = nullptr;
}

/*
 * Shows the stored Discord accounts as rows of an accounts list and carries out connecting,
 * disconnecting, removal, auto-connect and token changes through g_disManager. The model component
 * keeps its rows in step with the manager's list, and accountOf() leads from a generic row back to
 * its account for the painter, the detail panel and the actions. Accounts are held by QPointer,
 * because one can be deleted while a row, panel or dialog still refers to it. Account signals
 * drive the repaints and refreshes, and a timed guard blocks another connect after connectAccts()
 * has started one.
 */
#include "discord/ui/DisAcctsComponent.h"

#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisManager.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxMiscMenus.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtCore/QTimerEvent>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace DisAcctsComponentImpl {

namespace {

// Marks a row as an account item, outside the range Qt uses for its own types. Together with
// serviceType it justifies the static_cast to DisAcctItem in accountOf() and rebuildAcctsList(),
// so both tests must stay ahead of the cast.
constexpr int AcctItemType = QStandardItem::UserType + 1;

// Context and English text together form the lookup key. Rewording a string at its call site, or
// moving it to connTr() or viewTr(), loses its translation and the English text appears instead.
QString listTr(const char* text)
{
    return QCoreApplication::translate("Discord_Accounts_List", text);
}

QString connTr(const char* text)
{
    return QCoreApplication::translate("Discord_Connection_State", text);
}

QString viewTr(const char* text)
{
    return QCoreApplication::translate("Mox_Accounts_View", text);
}

// Null for a null item, for a row of another type or service, and for an account row whose account
// has been deleted, so callers need just one test.
DisStoredAccount* accountOf(MoxAcct::AcctItem* item)
{
    if (!item || item->type() != AcctItemType || item->serviceType != MoxAcct::ServiceType::Discord)
        return nullptr;
    return static_cast<DisAcctItem*>(item)->account.data();
}

// What the token dialog makes of pasted text: no blanks around it, no quotes.
QString normalizedToken(QString text)
{
    text = text.trimmed();
    // Quotes go wherever they stand in the text, not just at its ends.
    text.remove(QLatin1Char('"'));
    return text;
}

// An empty token never counts as in use, so several accounts may be without one. `except` is the
// account being edited, which would otherwise clash with itself; a null there compares against
// every account.
bool tokenInUse(const QString& token, const DisStoredAccount* except)
{
    if (token.isEmpty() || !g_disManager)
        return false;
    for (const DisStoredAccount* a : g_disManager->accounts()) {
        if (a != except && a->authToken == token)
            return true;
    }
    return false;
}

// On the next event-loop pass: called from a closing dialog's signal, a
// nested loop here could run the dialog's pending deletion while the dialog
// is still emitting. Nothing is shown once the parent is gone.
void warnTokenInUse(QWidget* parent)
{
    // A timer needs a living context object, so without a parent the application takes that part
    // and the warning still appears.
    QObject* context = parent ? static_cast<QObject*>(parent) : QCoreApplication::instance();
    QTimer::singleShot(0, context, [parent] {
        QMessageBox::warning(parent, listTr("Token already in use"),
            listTr("This token is already in use by another account."), QMessageBox::Ok);
    });
}

} // namespace

// All three results are written for every state, so callers may reuse their variables. Only
// Offline is dimmed, the two states in transition share an icon, and a value outside the four
// gives empty text and an empty icon.
void connStateDecorations(DisAccountConnectionState state, QString* text, QIcon* icon, bool* dimmed)
{
    *dimmed = false;
    switch (state) {
    case DisAccountConnectionState_Offline:
        *text = connTr("Offline");
        *icon = MoxGuiIcons::qiconOfShape(123);
        *dimmed = true;
        break;
    case DisAccountConnectionState_Online:
        *text = connTr("Online");
        *icon = MoxGuiIcons::qiconOfShape(124);
        break;
    case DisAccountConnectionState_Connecting:
        *text = connTr("Connecting");
        *icon = MoxGuiIcons::qiconOfShape(27);
        break;
    case DisAccountConnectionState_Disconnecting:
        *text = connTr("Disconnecting");
        *icon = MoxGuiIcons::qiconOfShape(27);
        break;
    default:
        *text = QString();
        *icon = QIcon();
        break;
    }
}

// Unlike connStateDecorations(), this can leave text and icon as they were: Accepted with
// showAccepted false writes neither. A caller must then go by needsAttention, or clear its
// variables beforehand. A state outside the four counts as needing attention, with empty text and
// icon.
void tokenStateDeocrations(DisAccountAuthTokenState state, bool showAccepted, QString* text, QIcon* icon,
    bool* needsAttention)
{
    *needsAttention = state != DisAccountAuthTokenState_Accepted;
    switch (state) {
    case DisAccountAuthTokenState_NoToken:
        *text = listTr("No token");
        *icon = MoxGuiIcons::qiconOfShape(100);
        break;
    case DisAccountAuthTokenState_NotYetTested:
        *text = listTr("Token not yet tested");
        *icon = MoxGuiIcons::qiconOfShape(103);
        break;
    case DisAccountAuthTokenState_Accepted:
        if (showAccepted) {
            *text = listTr("Token accepted");
            *icon = MoxGuiIcons::qiconOfShape(102);
        }
        break;
    case DisAccountAuthTokenState_Rejected:
        *text = listTr("Token was rejected");
        *icon = MoxGuiIcons::qiconOfShape(100);
        break;
    default:
        *text = QString();
        *icon = QIcon();
        break;
    }
}

// Covers a null account as well as an empty name, so the result can be shown without a further
// test.
QString disAcctName(const DisStoredAccount* account)
{
    if (!account || account->userName.isEmpty())
        return listTr("Unidentified Account");
    return account->userName;
}

QUrl tokenHelpUrl()
{
    const QUrl fallback = MoxMiscMenus::websitePathUrl(
        QStringLiteral("/moxtrel/static/app_misc/discord_token_howto_en-US.png"));
    // The complete fallback address is the translation key, so changing the path also disconnects
    // existing translations. When there is none, translate() returns the address itself and the
    // result is the fallback either way.
    const QByteArray source = fallback.toString().toUtf8();
    // A translation may point to another language's image, on the same host.
    const QUrl translated(QCoreApplication::translate("QDialog", source.constData()), QUrl::StrictMode);
    // The translated text decides which address the browser opens. It must therefore be https,
    // carry no user info and name the fallback's host, ignoring case; anything else is dropped in
    // favour of the fallback.
    if (translated.isValid() && translated.scheme() == QLatin1String("https") && translated.userInfo().isEmpty()
        && translated.host().compare(fallback.host(), Qt::CaseInsensitive) == 0)
        return translated;
    return fallback;
}

// ---------------------------------------------------------------------------

DisAcctItem::DisAcctItem(DisStoredAccount* a) : MoxAcct::AcctItem(MoxAcct::ServiceType::Discord), account(a)
{
    setText(disAcctName(a));
}

DisAcctsModelComponent::DisAcctsModelComponent(QObject* parent)
    : MoxAcct::AcctsModelComponent(MoxAcct::ServiceType::Discord, parent)
{
    groupItem = new MoxAcct::ServiceGroupItem();
    groupItem->setText(listTr("Discord"));
    groupItem->setIcon(MoxGuiIcons::qiconOfShape(271));
    if (g_disManager) {
        // The two capability signals are queued, so listeners ask again once the code that caused
        // the change has returned. accountsChanged is connected without that, so the rows can be
        // rebuilt in the middle of a call into the manager, and a loop over items must expect them
        // to vanish.
        connect(g_disManager, &DisManager::anyAccountsConnectedChanged, this,
            &DisAcctsModelComponent::selectionCapabilitiesChanged, Qt::QueuedConnection);
        connect(g_disManager, &DisManager::anyAccountAutoConnectChanged, this,
            &DisAcctsModelComponent::selectionCapabilitiesChanged, Qt::QueuedConnection);
        connect(g_disManager, &DisManager::accountsChanged, this, &DisAcctsModelComponent::rebuildAcctsList);
    }
    rebuildAcctsList();
}

DisAcctsModelComponent::~DisAcctsModelComponent() = default;

// Reconciles the rows instead of refilling them, so items of accounts that are still listed stay
// valid. With rows A and B and accounts B and C, A is removed, B is left alone and C is appended.
void DisAcctsModelComponent::rebuildAcctsList()
{
    const QVector<DisStoredAccount*> accounts = g_disManager ? g_disManager->accounts() : QVector<DisStoredAccount*>();
    QSet<DisStoredAccount*> kept;
    // Counts down because removeRow() moves the later rows up by one; counting up would skip the
    // row after each removal.
    for (int row = groupItem->rowCount() - 1; row >= 0; --row) {
        QStandardItem* child = groupItem->child(row);
        if (!child || child->type() != AcctItemType)
            continue;
        auto* item = static_cast<MoxAcct::AcctItem*>(child);
        if (item->serviceType != MoxAcct::ServiceType::Discord)
            continue;
        DisStoredAccount* a = static_cast<DisAcctItem*>(item)->account.data();
        // A deleted account reads as null here, so its row is removed as well.
        if (a && accounts.contains(a))
            kept.insert(a);
        else
            groupItem->removeRow(row);
    }
    for (DisStoredAccount* a : accounts) {
        if (!kept.contains(a))
            groupItem->appendRow(new DisAcctItem(a));
    }
}

// Starts with what holds for the selection as a whole, then raises the values account by account.
// qMax keeps a 2 from being lowered to 1 by a later item. One online and one offline account give
// connect 2 from the size test, disconnect 1 from the online one, and remove 2, because the online
// account outweighs the 1 of the offline one.
MoxAcct::SelectionCapabilities DisAcctsModelComponent::selectionCapabilities(const QVector<MoxAcct::AcctItem*>& items)
{
    MoxAcct::SelectionCapabilities caps;
    if (items.size() > 1 || connectGuard.isActive() || (g_disManager && g_disManager->anyAccountsConnected()))
        caps.connect = 2;
    // For two or more accounts this is fixed at 2 whatever their settings, while a single account
    // with auto-connect on is enough to raise disableAutoConnect to at least 1.
    if (items.size() >= 2)
        caps.enableAutoConnect = 2;
    for (MoxAcct::AcctItem* item : items) {
        const DisStoredAccount* a = accountOf(item);
        if (!a)
            continue;
        if (a->connectionState == DisAccountConnectionState_Online
            || a->connectionState == DisAccountConnectionState_Connecting) {
            caps.disconnect = qMax(caps.disconnect, 1);
            caps.remove = qMax(caps.remove, 2);
        } else {
            caps.connect = qMax(caps.connect, 1);
            caps.remove = qMax(caps.remove, 1);
        }
        if (a->autoConnect)
            caps.disableAutoConnect = qMax(caps.disableAutoConnect, 1);
        else
            caps.enableAutoConnect = qMax(caps.enableAutoConnect, 1);
    }
    return caps;
}

// Switches the connection by its present state: an online or connecting account is disconnected,
// an offline one is connected, and one that is disconnecting is left alone. Connecting also
// requires that the guard is not running and that no account is connected.
void DisAcctsModelComponent::itemActivated(MoxAcct::AcctItem* item)
{
    DisStoredAccount* a = accountOf(item);
    if (!a || !g_disManager)
        return;
    switch (a->connectionState) {
    case DisAccountConnectionState_Online:
    case DisAccountConnectionState_Connecting:
        g_disManager->disconnectAccount(a);
        break;
    case DisAccountConnectionState_Offline:
        if (!connectGuard.isActive() && !g_disManager->anyAccountsConnected())
            g_disManager->connectWithAccount(a);
        break;
    default:
        break;
    }
}

MoxAcct::AcctsDetailWidget* DisAcctsModelComponent::createDetailWidget(QWidget* parent)
{
    return new DisAcctsDetailWidget(parent);
}

MoxAcct::AcctVis* DisAcctsModelComponent::createVis(MoxAcct::AcctItem*, const MoxAcct::AcctVisCreateParams& params)
{
    return new DisAcctVis(params);
}

QVector<QAction*> DisAcctsModelComponent::createAddAccountActions(QWidget* parent) const
{
    auto* action = new QAction(MoxGuiIcons::qiconOfShape(271), listTr("Add Discord Account\u2026"), parent);
    // If the parent is gone when the action fires, startAccountAdd() receives null instead of a
    // dangling pointer.
    QPointer<QWidget> guard(parent);
    connect(action, &QAction::triggered, action, [guard] { startAccountAdd(guard.data()); });
    return {action};
}

void DisAcctsModelComponent::connectAccts(const QVector<MoxAcct::AcctItem*>& items)
{
    // Tests the conditions again instead of relying on selectionCapabilities(), whose answer may
    // be out of date by the time the user acts on it.
    if (items.size() != 1 || connectGuard.isActive() || !g_disManager || g_disManager->anyAccountsConnected())
        return;
    DisStoredAccount* a = accountOf(items[0]);
    if (!a)
        return;
    // Started before the connect call, so whoever asks for the capabilities during that call
    // already finds connecting blocked.
    connectGuard.start(ConnectGuardMs, this);
    g_disManager->connectWithAccount(a);
    emit selectionCapabilitiesChanged();
}

void DisAcctsModelComponent::timerEvent(QTimerEvent* event)
{
    // The timer repeats until stopped. Its end has to be announced, because
    // selectionCapabilities() depends on the guard and listeners would otherwise keep the blocked
    // answer.
    if (event->timerId() == connectGuard.timerId()) {
        connectGuard.stop();
        emit selectionCapabilitiesChanged();
        return;
    }
    MoxAcct::AcctsModelComponent::timerEvent(event);
}

namespace {
// Each call may rebuild the rows, so the accounts are collected first.
QVector<QPointer<DisStoredAccount>> accountsOf(const QVector<MoxAcct::AcctItem*>& items)
{
    QVector<QPointer<DisStoredAccount>> out;
    for (MoxAcct::AcctItem* item : items) {
        if (DisStoredAccount* a = accountOf(item))
            out.append(a);
    }
    return out;
}
}

void DisAcctsModelComponent::disconnectAccts(const QVector<MoxAcct::AcctItem*>& items)
{
    for (const QPointer<DisStoredAccount>& a : accountsOf(items)) {
        // Tested at each account's turn, since an earlier disconnect in this loop may have deleted
        // the account or changed its state.
        if (a && g_disManager && a->connectionState != DisAccountConnectionState_Offline)
            g_disManager->disconnectAccount(a);
    }
}

void DisAcctsModelComponent::removeAccts(const QVector<MoxAcct::AcctItem*>& items)
{
    for (const QPointer<DisStoredAccount>& a : accountsOf(items)) {
        // An account in any other state is passed over, not disconnected first, so a mixed
        // selection loses only its offline accounts.
        if (a && g_disManager && a->connectionState == DisAccountConnectionState_Offline)
            g_disManager->removeAccount(a);
    }
}

void DisAcctsModelComponent::setAcctsAutoConnect(const QVector<MoxAcct::AcctItem*>& items, bool enabled)
{
    QVector<QPointer<DisStoredAccount>> todo;
    for (const QPointer<DisStoredAccount>& a : accountsOf(items)) {
        // Nothing has run since the pointers were collected, so this pass reads them without a
        // null test. The second pass does call the manager and therefore checks both the pointer
        // and the setting again.
        if (a->autoConnect != enabled)
            todo.append(a);
    }
    for (const QPointer<DisStoredAccount>& a : todo) {
        if (a && g_disManager && a->autoConnect != enabled)
            g_disManager->setAutoConnectForAccount(a, enabled);
    }
}

// ---------------------------------------------------------------------------

void EarlyAvatar::setParams(FlakeId user, const QString& name, int newSize)
{
    if (user == userId && name == avatarName && newSize == size)
        return;
    // Worked out before the fields are overwritten, because it tells whether the signal is already
    // connected. Without it every change of name or size would add another connection, and
    // onAvatarPresented() would run several times for one picture.
    const bool wasActive = !userId.isNull() && !avatarName.isEmpty() && size > 0;
    userId = user;
    avatarName = name;
    size = newSize;
    if (!user.isNull() && newSize >= 1 && !name.isEmpty() && g_disAvatarImages) {
        if (!wasActive)
            connect(g_disAvatarImages, &DisAvatarImages::avatarPresented, this, &EarlyAvatar::onAvatarPresented);
        // Uses whatever the image store returns now; a picture presented later arrives through
        // onAvatarPresented().
        image = g_disAvatarImages->getAvatarWithName(user, name, newSize);
    } else {
        // Reached when the user is null, the name is empty, the size is below 1 or there is no
        // image store. Dropping the old picture makes the painter fall back to its generic icon.
        image.clear();
        if (wasActive && g_disAvatarImages)
            g_disAvatarImages->disconnect(this);
    }
}

void EarlyAvatar::onAvatarPresented(const FlakeId& user, int presentedSize, const SharedImage& presented)
{
    // Pictures for other users and sizes arrive through the same signal, so both must match.
    // Comparing with the picture already held saves a needless repaint.
    if (user == userId && presentedSize == size && presented != image) {
        image = presented;
        if (callback)
            callback(this);
    }
}

DisAcctVis::DisAcctVis(const MoxAcct::AcctVisCreateParams& params)
    : MoxAcct::AcctVis(params),
      earlyAvatar([](EarlyAvatar* e) { static_cast<DisAcctVis*>(e->owner)->requestRepaint(); }, this)
{
    if (DisStoredAccount* a = account()) {
        // The member earlyAvatar serves as the context object, so these connections end when it is
        // destroyed along with this object and no lambda runs on a dead `this`. New user info may
        // change the avatar's parameters and updates them before repainting; the other two signals
        // only repaint.
        m_connections << QObject::connect(a, &DisStoredAccount::userInfoChangedBySession, &earlyAvatar, [this] {
            updateAvatarParams();
            requestRepaint();
        });
        m_connections << QObject::connect(a, &DisStoredAccount::authTokenStateChanged, &earlyAvatar,
            [this] { requestRepaint(); });
        m_connections << QObject::connect(a, &DisStoredAccount::connectionStateChanged, &earlyAvatar,
            [this] { requestRepaint(); });
    }
    updateAvatarParams();
}

DisAcctVis::~DisAcctVis() = default;

DisStoredAccount* DisAcctVis::account() const
{
    return accountOf(item());
}

void DisAcctVis::updateAvatarParams()
{
    const DisStoredAccount* a = account();
    // The line height is also the side of the square that paint() sets aside on a wide enough
    // line, so the picture fits it. Without an account the empty values make setParams() clear the
    // picture and stop listening.
    if (a)
        earlyAvatar.setParams(a->userId, a->avatarName, lineHeight());
    else
        earlyAvatar.setParams(FlakeId(), QString(), 0);
}

// Draws the avatar, name and discriminator on the first line, and the connection state,
// auto-connect note and any token problem on the second. `pos` counts pixels from the leading
// edge, which is the right one in right-to-left layouts, and starts again at 0 for the second
// line, so the drawing steps are the same for both directions.
void DisAcctVis::paint(QPainter* p, const QRect& r, const MoxAcct::AcctVisPaintOption& opt)
{
    const DisStoredAccount* a = account();
    if (!a)
        return;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QPalette& pal = palette();
    const QPalette::ColorRole textRole = opt.selected ? QPalette::HighlightedText : QPalette::Text;
    const int space = horizontalSpace();
    const int flags = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop | Qt::TextSingleLine;
    p->setFont(font());

    // Draws from the leading edge of `line`, advancing `pos` past what was drawn.
    auto squareAt = [&](const QRect& line, int pos, int side) {
        // QRect::right() is the last pixel inside the rectangle, hence the + 1. On a line covering
        // 0 to 99, a square of 20 at pos 0 starts at 99 - 0 - 20 + 1 = 80 and fills 80 to 99; left
        // to right it fills 0 to 19.
        return rtl ? QRect(line.right() - pos - side + 1, line.top(), side, side)
                   : QRect(line.left() + pos, line.top(), side, side);
    };
    auto drawText = [&](const QRect& line, int* pos, const QString& text, QPalette::ColorGroup group) {
        p->setPen(pal.color(group, textRole));
        // Offers only the space not yet used. On a line covering 0 to 99 with pos 30, the text
        // gets 0 to 69 from right to left and 30 to 99 from left to right.
        const QRect area = rtl ? QRect(line.left(), line.top(), line.width() - *pos, line.height())
                               : QRect(line.left() + *pos, line.top(), line.width() - *pos, line.height());
        QRect bounds;
        p->drawText(area, flags, text, &bounds);
        *pos += bounds.width();
    };

    const QRect line0 = lineRect(0, r);
    int pos = 0;
    const int side0 = qMin(line0.width(), lineHeight());
    const QRect avatarSquare = squareAt(line0, pos, side0);
    if (!earlyAvatar.image.isNull()) {
        p->drawPixmap(avatarSquare.topLeft(), earlyAvatar.image.pixmap());
    } else {
        MoxGuiIcons::qiconOfShape(1).paint(p, avatarSquare, Qt::AlignCenter,
            opt.selected ? QIcon::Selected : QIcon::Normal, QIcon::Off);
    }
    pos += side0 + space;
    drawText(line0, &pos, disAcctName(a), QPalette::Current);
    if (!a->discriminator.isEmpty()) {
        pos += space;
        drawText(line0, &pos, QLatin1Char('#') + a->discriminator, QPalette::Disabled);
    }

    const QRect line1 = lineRect(1, r);
    pos = 0;
    QString text;
    QIcon icon;
    bool dimmed = false;
    connStateDecorations(a->connectionState, &text, &icon, &dimmed);
    const int side1 = qMin(line1.width(), lineHeight());
    // For the icon, selection outranks dimming. The text below keeps the Disabled colour group
    // even when selected and only changes its role to highlighted text.
    icon.paint(p, squareAt(line1, pos, side1), Qt::AlignCenter,
        opt.selected ? QIcon::Selected
            : dimmed ? QIcon::Disabled
                     : QIcon::Normal,
        QIcon::Off);
    pos += side1 + space;
    drawText(line1, &pos, text, dimmed ? QPalette::Disabled : QPalette::Active);
    if (a->autoConnect) {
        pos += space;
        drawText(line1, &pos, viewTr("(Auto-connect)"), QPalette::Disabled);
    }
    bool attention = false;
    tokenStateDeocrations(a->authTokenState, false, &text, &icon, &attention);
    // For an accepted token, text and icon still hold the connection state's values, so this test
    // keeps the state from being drawn a second time.
    if (attention) {
        pos += space;
        // Earlier text may have used up the line: with a width of 100 and pos at 110 the inner
        // minimum is -10, which is raised to 0 so that the square never gets a negative side.
        const int side = qMax(0, qMin(line1.width() - pos, lineHeight()));
        icon.paint(p, squareAt(line1, pos, side), Qt::AlignCenter, opt.selected ? QIcon::Selected : QIcon::Normal,
            QIcon::Off);
        pos += side + space;
        drawText(line1, &pos, text, QPalette::Current);
    }
}

// ---------------------------------------------------------------------------

DisAccountChangeTokenDialog::DisAccountChangeTokenDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumWidth(550);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    tokenEdit = new QLineEdit(this);
    tokenEdit->setEchoMode(QLineEdit::Password);
    tokenEdit->setPlaceholderText(QStringLiteral("a1b2c3..."));
    form->addRow(listTr("Account Token"), tokenEdit);
    form->addRow(new QLabel(listTr("The token can be pasted with or without quotes."), this));
    helpButton = new QPushButton(MoxGuiIcons::qiconOfShape(75), listTr("Get My Discord Token"), this);
    helpButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Minimum);
    form->addRow(helpButton);
    clearClipboardCheck = new QCheckBox(listTr("Remove token from clipboard when finished"), this);
    clearClipboardCheck->setChecked(true);
    form->addRow(clearClipboardCheck);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttonBox);

    connect(helpButton, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(tokenHelpUrl()); });
    connect(buttonBox, &QDialogButtonBox::accepted, this, &DisAccountChangeTokenDialog::okClicked);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Everything that reads the field goes through this normalized form, so comparisons with stored
// tokens are not upset by quotes or surrounding blanks.
QString DisAccountChangeTokenDialog::token() const
{
    return normalizedToken(tokenEdit->text());
}

void DisAccountChangeTokenDialog::okClicked()
{
    // Only the pasted token is taken off the clipboard; anything copied since stays.
    if (clearClipboardCheck->isChecked()) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        const QString t = token();
        // The clipboard text is normalized too, so a token copied with its quotes is still
        // recognised. An empty field clears nothing.
        if (clipboard && !t.isEmpty() && normalizedToken(clipboard->text(QClipboard::Clipboard)) == t)
            clipboard->clear(QClipboard::Clipboard);
    }
    accept();
}

// Returns as soon as the dialog is shown; the account is created later, from the accepted signal.
// The dialog deletes itself after closing, but it still exists while that signal runs, so its
// token can be read there.
void startAccountAdd(QWidget* parent)
{
    auto* dialog = new DisAccountChangeTokenDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowTitle(listTr("Add Discord Account"));
    QPointer<QWidget> guard(parent);
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, guard] {
        const QString token = dialog->token();
        // A clash ends in a warning only: the dialog is closing by then, so the token has to be
        // entered again. An empty token passes this test and goes on to createAccountWithToken().
        if (tokenInUse(token, nullptr)) {
            warnTokenInUse(guard.data());
            return;
        }
        if (g_disManager)
            g_disManager->createAccountWithToken(token);
    });
    dialog->show();
}

// ---------------------------------------------------------------------------

DisAcctsDetailWidget::DisAcctsDetailWidget(QWidget* parent) : MoxAcct::AcctsDetailWidget(parent)
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);

    changeTokenButton = new QPushButton(MoxGuiIcons::qiconOfShape(20), listTr("Change Token"), this);
    connect(changeTokenButton, &QPushButton::clicked, this, &DisAcctsDetailWidget::changeToken);
    autoConnectCheck = new QCheckBox(viewTr("Auto-connect"), this);
    // clicked() is used because refresh() calls setChecked(), which would emit toggled() and be
    // mistaken for the user's choice.
    connect(autoConnectCheck, &QCheckBox::clicked, this, &DisAcctsDetailWidget::autoConnectClicked);

    fieldList = new QListWidget(this);
    fieldList->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fieldList->setUniformItemSizes(true);
    fieldList->setFrameShape(QFrame::NoFrame);
    fieldList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int h = fieldList->fontMetrics().height();
    fieldList->setIconSize(QSize(h, h));
    // Items are appended in the order of the calls, so each heading has to be made just before its
    // value. Having no flags, a heading cannot be selected.
    auto heading = [this](const char* text) {
        auto* item = new QListWidgetItem(listTr(text), fieldList);
        item->setFlags(Qt::NoItemFlags);
    };
    auto value = [this] {
        auto* item = new QListWidgetItem(fieldList);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        return item;
    };
    heading("Connection");
    connectionItem = value();
    heading("Token State");
    tokenStateItem = value();
    heading("User Name");
    userNameItem = value();
    heading("Discriminator");
    discriminatorItem = value();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(changeTokenButton, 0, Qt::AlignHCenter);
    layout->addWidget(autoConnectCheck, 0, Qt::AlignHCenter);
    layout->addWidget(fieldList, 1);
    // No account is set yet, so this puts the panel into its empty, disabled state.
    refresh();
}

DisAcctsDetailWidget::~DisAcctsDetailWidget() = default;

void DisAcctsDetailWidget::setAcctItem(MoxAcct::AcctItem* item)
{
    DisStoredAccount* a = accountOf(item);
    if (a == account.data() && (a || account.isNull()))
        return;
    // Cuts every connection from the old account to this panel. Otherwise its changes would go on
    // refreshing the panel, and returning to it would connect the same signals twice.
    if (account)
        account->disconnect(this);
    account = a;
    if (a) {
        connect(a, &DisStoredAccount::authTokenStateChanged, this, &DisAcctsDetailWidget::refresh);
        connect(a, &DisStoredAccount::userInfoChangedBySession, this, &DisAcctsDetailWidget::refresh);
        connect(a, &DisStoredAccount::connectionStateChanged, this, &DisAcctsDetailWidget::refresh);
        // Queued so that the refresh runs after the destruction is over; the QPointer then reads
        // null and the fields are emptied.
        connect(a, &QObject::destroyed, this, &DisAcctsDetailWidget::refresh, Qt::QueuedConnection);
    }
    refresh();
}

void DisAcctsDetailWidget::refresh()
{
    DisStoredAccount* a = account.data();
    // Covers both an empty selection and an account deleted while it was shown.
    if (!a) {
        changeTokenButton->setEnabled(false);
        autoConnectCheck->setEnabled(false);
        autoConnectCheck->setChecked(false);
        for (QListWidgetItem* item : {connectionItem, tokenStateItem, userNameItem, discriminatorItem}) {
            item->setIcon(QIcon());
            item->setText(QString());
        }
        return;
    }
    // The token can be changed only while the account is offline, whereas auto-connect can be
    // switched in any connection state.
    changeTokenButton->setEnabled(a->connectionState == DisAccountConnectionState_Offline);
    autoConnectCheck->setEnabled(true);
    autoConnectCheck->setChecked(a->autoConnect);
    QString text;
    QIcon icon;
    bool flag = false;
    connStateDecorations(a->connectionState, &text, &icon, &flag);
    connectionItem->setIcon(icon);
    connectionItem->setText(text);
    text.clear();
    icon = QIcon();
    // Passing true spells out an accepted token here, where the list row stays silent about it.
    tokenStateDeocrations(a->authTokenState, true, &text, &icon, &flag);
    tokenStateItem->setIcon(icon);
    tokenStateItem->setText(text);
    userNameItem->setText(disAcctName(a));
    discriminatorItem->setText(a->discriminator.isEmpty() ? listTr("[Unknown]") : a->discriminator);
}

void DisAcctsDetailWidget::changeToken()
{
    if (!account)
        return;
    auto* dialog = new DisAccountChangeTokenDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowTitle(listTr("Change Token"));
    // The dialog stays bound to the account it was opened for, even if the panel shows another one
    // by the time it is accepted.
    QPointer<DisStoredAccount> target = account;
    connect(dialog, &QDialog::accepted, this, [this, dialog, target] {
        DisStoredAccount* a = target.data();
        // The account may have been deleted, or taken out of the manager's list, while the dialog
        // was open; in both cases the new token is discarded.
        if (!a || !g_disManager || !g_disManager->accounts().contains(a))
            return;
        const QString token = dialog->token();
        // Leaves before anything is written, so entering the same token again keeps its tested
        // state.
        if (token == a->authToken)
            return;
        if (tokenInUse(token, a)) {
            warnTokenInUse(this);
            return;
        }
        a->authToken = token;
        // What was learned with the old token goes with it: the cached gateway address here and
        // the test result below.
        a->cachedGatewayUrl.clear();
        const DisAccountAuthTokenState state = token.isEmpty() ? DisAccountAuthTokenState_NoToken
                                                               : DisAccountAuthTokenState_NotYetTested;
        // The new state is stored before the signal, because refresh() and the row painter read it
        // from the account. Replacing one untested token with another emits nothing, but the
        // account is saved in either case.
        if (a->authTokenState != state) {
            a->authTokenState = state;
            emit a->authTokenStateChanged();
        }
        g_disManager->saveAccountToDisk(a);
    });
    dialog->show();
}

void DisAcctsDetailWidget::autoConnectClicked(bool checked)
{
    // The box has already flipped when this runs, so a value equal to the account's setting leaves
    // nothing to pass on.
    if (account && g_disManager && checked != account->autoConnect)
        g_disManager->setAutoConnectForAccount(account, checked);
}

QSize DisAcctsDetailWidget::sizeHint() const
{
    return widenedSizeHint(MoxAcct::AcctsDetailWidget::sizeHint());
}

void DisAcctsDetailWidget::paintEvent(QPaintEvent* event)
{
    // The base class paints first so that the band ends up above its output. The button and the
    // check box are child widgets, which Qt paints after this handler returns.
    MoxAcct::AcctsDetailWidget::paintEvent(event);
    paintControlsBand(event, changeTokenButton, autoConnectCheck);
}

}

// Hands the component out as its base type, so callers need not know the concrete class. The
// parent given here is passed on to it.
MoxAcct::AcctsModelComponent* DisAcctsModelComponent_new(QObject* parent)
{
    return new DisAcctsComponentImpl::DisAcctsModelComponent(parent);
}

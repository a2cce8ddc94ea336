/*
 * Turns the accounts held by Sk::g_accountsManager into rows of an accounts list, paints them,
 * shows one in detail and runs the dialogs that add or re-authenticate one. The manager's signals
 * carry a row number that the model component applies to its group item, so row numbers on both
 * sides must stay equal. User actions go the other way, as calls on the manager, and the rows
 * change when its signals arrive. The detail widget follows its account by persistent index and
 * reads the manager directly. The dialog flows guard parents and rows, since both can go while a
 * dialog is open.
 */
#include "slack/ui/SkAcctsComponent.h"

#include "slack/model/SkAccountsManager.h"
#include "slack/session/SkEndpoints.h"
#include "slack/ui/SkChooseAuthMethodDialog.h"
#include "slack/ui/SkCleanUpHarFileDialog.h"
#include "slack/ui/SkManualAuthDialog.h"
#include "slack/ui/SkSignInDialog.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {

// QStandardItem::UserType is 1000, so this is 1001. An item must report this type before it is
// cast to SlackAcctItem.
constexpr int SlackAcctItemType = QStandardItem::UserType + 1;

// The context string must match the one in the QT_TRANSLATE_NOOP tables below, or their texts are
// not found. Without a translation Qt returns the source text itself.
QString listTr(const char* text)
{
    return QCoreApplication::translate("Slack_Accounts_List", text);
}

QString viewTr(const char* text)
{
    return QCoreApplication::translate("Mox_Accounts_View", text);
}

// Checked downcast used wherever items come in from outside. Null, an item of another type and a
// row of another service all give null, so callers need only one test.
SlackAcctItem* slackItemOf(MoxAcct::AcctItem* item)
{
    if (!item || item->type() != SlackAcctItemType || item->serviceType != MoxAcct::ServiceType::Slack)
        return nullptr;
    return static_cast<SlackAcctItem*>(item);
}

// An empty domain stays empty rather than becoming a bare "." and web domain. A domain "acme"
// gives "acme." followed by SkEndpoints::webDomain().
QString domainHost(const QString& domain)
{
    return domain.isEmpty() ? QString() : domain + QLatin1Char('.') + SkEndpoints::webDomain();
}

// Names in these boxes are plain text. The parent may go while the box is
// open (quit deletes the windows in the box's loop), and the box with it.
void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    const QPointer<QMessageBox> box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    // The default, Qt::AutoText, would render a name that looks like markup as rich text.
    box->setTextFormat(Qt::PlainText);
    box->exec();
    if (box)
        box->deleteLater();
}

// The path is empty when the account did not come from an imported file, and then nothing is
// asked. Otherwise this blocks in the dialog's own event loop until it is closed.
void offerCleanUp(QWidget* parent, const QString& harFilePath)
{
    if (harFilePath.isEmpty())
        return;
    // It deletes itself once closed.
    auto* dialog = new SkCleanUpHarFileDialog(harFilePath, parent);
    dialog->exec();
}

} // namespace

// Maps a connection state to its looks for both the painted row and the detail widget. For an
// unknown state only `dimmed` is written, so callers must pass in a text and icon that are already
// empty.
void SkMoxAcctImpl::connStateDecorations(int state, QString* text, QIcon* icon, bool* dimmed)
{
    *dimmed = false;
    switch (state) {
    case 0:
        *text = listTr("Offline");
        *icon = MoxGuiIcons::qiconOfShape(123);
        *dimmed = true;
        break;
    case 1:
        *text = listTr("Connecting");
        *icon = MoxGuiIcons::qiconOfShape(27);
        break;
    case 2:
        *text = listTr("Connected");
        *icon = MoxGuiIcons::qiconOfShape(124);
        break;
    case 3:
        *text = listTr("Disconnecting");
        *icon = MoxGuiIcons::qiconOfShape(27);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------

namespace SkAcctsComponentImpl {

// The style is worked out from the token's text and only its label is returned, so the token
// itself is never shown. A style outside the three named ones gives "?".
QString tokenTypeText(const QString& token)
{
    switch (Sk::authTokenStyle(token)) {
    case Sk::TokenStyleClient:
        return listTr("C-Style");
    case Sk::TokenStyleSession:
        return listTr("S-Style");
    case Sk::TokenStyleOther:
        return listTr("Unknown");
    default:
        return QStringLiteral("?");
    }
}

namespace {
// Both dialogs hand out the same credentials; the sign-in also an address.
template <typename Dialog>
Sk::LocalAccount accountFrom(const Dialog* d)
{
    // The dialogs are matched by their method names only, so a new credential must be offered by
    // both of them. The auto-connect setting and the address are not filled in here: the callers
    // add what they know.
    Sk::LocalAccount a;
    a.userName = d->prelimUserName();
    a.teamName = d->prelimTeamName();
    a.userId = d->userId();
    a.teamId = d->teamId();
    a.token = d->token();
    a.domain = d->workspaceDomain();
    a.cookies = d->cookies();
    return a;
}
} // namespace

Sk::LocalAccount makeLocalAccountFromAuthDialog(const SkSignInDialog* d)
{
    Sk::LocalAccount a = accountFrom(d);
    a.email = d->email();
    return a;
}

Sk::LocalAccount makeLocalAccountFromManualDialog(const SkManualAuthDialog* d)
{
    return accountFrom(d);
}

// Stores a new account and reports a refusal. The manager's code 1 means a duplicate and 2
// unusable data; a missing manager is treated as 2, and any other code shows no box. The clean-up
// is offered whatever the outcome.
void tryAddSlackAccount(QWidget* parent, const Sk::LocalAccount& acct, const QString& harFilePath)
{
    // showBox() runs a nested event loop in which the parent can be deleted. The guard then gives
    // null and the clean-up dialog opens without a parent.
    const QPointer<QWidget> guard(parent);
    const int code = Sk::g_accountsManager ? Sk::g_accountsManager->acctAdd(acct) : 2;
    if (code == 1)
        showBox(parent, QMessageBox::Information, listTr("Conflicting Account"),
            listTr("This Slack account has already been added."));
    else if (code == 2)
        showBox(parent, QMessageBox::Warning, listTr("Invalid Account Data"),
            listTr("The retrieved account data does not appear to work with Moxtrel."));
    offerCleanUp(guard.data(), harFilePath);
}

// Replaces the stored credentials of the account at `row` and explains a refusal. The caller must
// have checked the row just before.
void tryModifyAcctInfo(QWidget* parent, int row, const Sk::LocalAccount& acct, const QString& harFilePath)
{
    // Indexed by the manager's result code, so the order is fixed: 3 is the user ID mismatch and 4
    // the team ID mismatch. The null at 0 only keeps the numbering.
    static const char* const messages[] = {
        nullptr,
        QT_TRANSLATE_NOOP("Slack_Accounts_List",
            "The new authorization data is the same as the old authorization data. No changes were "
            "applied."),
        QT_TRANSLATE_NOOP("Slack_Accounts_List",
            "Unable to use the newly acquired authorization data. It matches the authorization data "
            "of a different account you have already added to Moxtrel."),
        QT_TRANSLATE_NOOP("Slack_Accounts_List",
            "The user ID of the new authentication data does not match the existing account. The "
            "existing account data in Moxtrel will not be modified. If you want to use a different "
            "user or team, you need to add a new account instead of modifying an existing account."),
        QT_TRANSLATE_NOOP("Slack_Accounts_List",
            "The team ID of the new authentication data does not match the existing account. The "
            "existing account data in Moxtrel will not be modified. If you want to use a different "
            "user or team, you need to add a new account instead of modifying an existing account."),
        QT_TRANSLATE_NOOP("Slack_Accounts_List",
            "Moxtrel is unable to use the newly acquired authorization data. The authorization data "
            "retrieved from the server is incomplete or invalid."),
        QT_TRANSLATE_NOOP("Slack_Accounts_List",
            "Moxtrel was unable to store the authorization data for this account, because it appears "
            "to be already connected from within Moxtrel. This is probably a bug."),
        QT_TRANSLATE_NOOP("Slack_Accounts_List",
            "Moxtrel was unable to store the authorization data for this Slack account due to an "
            "internal logic error."),
    };
    const QPointer<QWidget> guard(parent);
    // A missing manager gives 7, the internal logic error.
    const int code = Sk::g_accountsManager ? Sk::g_accountsManager->acctSetInfo(row, acct) : 7;
    // The range keeps code 0, and a code the table has no text for, from being used as an index.
    if (code >= 1 && code <= 7)
        showBox(parent, QMessageBox::Warning, listTr("Account Modification Error"), listTr(messages[code]));
    offerCleanUp(guard.data(), harFilePath);
}

// Opens the choice of method, then the dialog for it, then tryAddSlackAccount(). None of these
// steps blocks: each dialog is shown with open() and goes on from its signal, so this function
// returns at once and the parent may be gone by the next step.
void startAddAccount(QWidget* parent)
{
    QPointer<QWidget> guard(parent);
    auto* choose = new SkChooseAuthMethodDialog(parent);
    choose->setDisplayedIntent(SkChooseAuthMethodDialog::AddAccount);
    choose->setWindowTitle(listTr("Add Slack Account"));
    // The connection's context is the dialog, so the captures live as long as it does. Closing it
    // inside the handler is fine because its deletion is deferred until the handler has returned.
    QObject::connect(choose, &SkChooseAuthMethodDialog::chosen, choose, [choose, guard] {
        const SkChooseAuthMethodDialog::Choice c = choose->choice();
        choose->close();
        if (c == SkChooseAuthMethodDialog::EmailAndPassword) {
            auto* d = new SkSignInDialog(guard.data());
            d->setAttribute(Qt::WA_DeleteOnClose);
            d->setWindowTitle(listTr("Sign in to Slack Account"));
            QObject::connect(d, &SkSignInDialog::success, d, [d, guard] {
                // The account is copied out while the dialog still exists, and the delayed call
                // below holds only copies and the guard.
                const Sk::LocalAccount a = makeLocalAccountFromAuthDialog(d);
                d->deleteLater();
                // Delayed to the next turn of the event loop, so the boxes of tryAddSlackAccount()
                // do not run inside the dialog's own signal. The application is the context
                // because the dialog may be deleted before the timer fires, which would cancel the
                // call.
                QTimer::singleShot(0, QCoreApplication::instance(),
                    [a, guard] { tryAddSlackAccount(guard.data(), a, QString()); });
            });
            d->open();
        } else if (c == SkChooseAuthMethodDialog::ImportFromBrowser) {
            auto* d = new SkManualAuthDialog(guard.data());
            d->setAttribute(Qt::WA_DeleteOnClose);
            d->setWindowTitle(listTr("Import Slack Account"));
            QObject::connect(d, &SkManualAuthDialog::success, d, [d, guard] {
                const Sk::LocalAccount a = makeLocalAccountFromManualDialog(d);
                // Read here for the same reason as the account. This is the only path that passes
                // a file on to the clean-up.
                const QString path = d->importedFilePath();
                d->deleteLater();
                QTimer::singleShot(0, QCoreApplication::instance(),
                    [a, path, guard] { tryAddSlackAccount(guard.data(), a, path); });
            });
            d->open();
        }
    });
    // The choose dialog goes in any case, chosen or cancelled.
    QObject::connect(choose, &QDialog::finished, choose, &QObject::deleteLater);
    choose->open();
}

// Works like startAddAccount(), but for an existing account. The persistent index follows that
// account when other rows are inserted or removed and turns invalid when its own row goes, which a
// plain row number could not tell.
void startReauthAccount(const QPersistentModelIndex& index, QWidget* parent)
{
    QPointer<QWidget> guard(parent);
    auto* choose = new SkChooseAuthMethodDialog(parent);
    choose->setAttribute(Qt::WA_DeleteOnClose);
    choose->setDisplayedIntent(SkChooseAuthMethodDialog::ReauthenticateAccount);
    choose->setWindowTitle(listTr("Re-authenticate Slack Account"));
    QObject::connect(choose, &SkChooseAuthMethodDialog::chosen, choose, [choose, index, guard] {
        const SkChooseAuthMethodDialog::Choice c = choose->choice();
        choose->close();
        choose->deleteLater();
        // The account may have been removed while the choice was open. The count is compared too,
        // because the index follows the list's rows and not the manager's data.
        if (!index.isValid() || !Sk::g_accountsManager || index.row() >= Sk::g_accountsManager->acctsCount())
            return;
        // A copy, used to prefill the sign-in and to carry the auto-connect setting over.
        const Sk::LocalAccount stored = Sk::g_accountsManager->acctInfo(index.row());
        // Runs at once: the row is checked again right before storing.
        auto finish = [index, guard, autoConnect = stored.autoConnect](Sk::LocalAccount a, const QString& path) {
            if (!index.isValid() || !Sk::g_accountsManager || index.row() >= Sk::g_accountsManager->acctsCount())
                return;
            // The dialogs know nothing of this setting, so without this line new credentials would
            // reset it to the default of a fresh LocalAccount.
            a.autoConnect = autoConnect;
            tryModifyAcctInfo(guard.data(), index.row(), a, path);
        };
        if (c == SkChooseAuthMethodDialog::EmailAndPassword) {
            auto* d = new SkSignInDialog(guard.data());
            d->setAttribute(Qt::WA_DeleteOnClose);
            d->setWindowTitle(listTr("Re-sign in to Slack Account"));
            // The stored domain is only the workspace part; the dialog gets the full host.
            if (!stored.domain.isEmpty())
                d->setInitialWorkspaceDomain(domainHost(stored.domain));
            if (!stored.email.isEmpty())
                d->setInitialEmail(stored.email);
            QObject::connect(d, &SkSignInDialog::success, d, [d, finish] {
                d->deleteLater();
                // Both arguments are read from the dialog before `finish` starts. Even if `finish`
                // then opens a box with its own event loop, the deletion asked for above waits
                // until control is back in the outer loop.
                finish(makeLocalAccountFromAuthDialog(d), QString());
            });
            d->open();
        } else if (c == SkChooseAuthMethodDialog::ImportFromBrowser) {
            auto* d = new SkManualAuthDialog(guard.data());
            d->setAttribute(Qt::WA_DeleteOnClose);
            d->setWindowTitle(listTr("Import Updated Slack Account"));
            QObject::connect(d, &SkManualAuthDialog::success, d, [d, finish] {
                d->deleteLater();
                finish(makeLocalAccountFromManualDialog(d), d->importedFilePath());
            });
            d->open();
        }
    });
    choose->open();
}

} // namespace SkAcctsComponentImpl

// ---------------------------------------------------------------------------

SlackAcctItem::SlackAcctItem(const Sk::LocalAccount& a, int state)
    : MoxAcct::AcctItem(MoxAcct::ServiceType::Slack), acct(a), connState(state)
{
    setText(a.userName);
}

// Replaces the row's copy of the account. The item's text is a copy of the user name as well and
// has to be set along with it.
void SlackAcctItem::setAcctInfo(const Sk::LocalAccount& a)
{
    acct = a;
    setText(a.userName);
    visualsChanged();
}

// Returns whether the state changed; an equal state causes no repaint.
bool SlackAcctItem::setConnState(int state)
{
    if (state == connState)
        return false;
    connState = state;
    visualsChanged();
    return true;
}

// ---------------------------------------------------------------------------

void SlackAcctVis::paint(QPainter* p, const QRect& r, const MoxAcct::AcctVisPaintOption& opt)
{
    // The item may be missing or of another kind, and then nothing is painted.
    const SlackAcctItem* item = slackItemOf(this->item());
    if (!item)
        return;
    // Positions below are counted from the leading edge, so the same steps serve both directions
    // and only the two lambdas know about mirroring.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QPalette& pal = palette();
    const int space = horizontalSpace();
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    p->setFont(font());

    auto squareAt = [&](const QRect& line, int pos, int side) {
        // The + 1 is there because QRect::right() is the last pixel inside. In a line from 0 with
        // width 100, a side of 16 at position 0 gives 99 - 0 - 16 + 1 = 84, so the square covers
        // 84 to 99.
        return rtl ? QRect(line.right() - pos - side + 1, line.top(), side, side)
                   : QRect(line.left() + pos, line.top(), side, side);
    };
    auto drawText = [&](const QRect& line, int* pos, const QString& text, const QColor& color) {
        p->setPen(color);
        // Both areas are the line less what is already used at the leading edge. With width 200
        // and position 20, left to right covers 20 to 199 and right to left covers 0 to 179.
        const QRect area = rtl ? QRect(line.left(), line.top(), line.width() - *pos, line.height())
                               : QRect(line.left() + *pos, line.top(), line.width() - *pos, line.height());
        QRect bounds;
        // Qt reports the rectangle the text really took in `bounds`, and the next piece starts one
        // space after it. A text 50 wide at position 20 with a space of 4 moves the position to
        // 74.
        p->drawText(area, rtl ? ((flags & ~Qt::AlignLeft) | Qt::AlignRight) : flags, text, &bounds);
        *pos += bounds.width() + space;
    };

    const QRect line0 = lineRect(0, r);
    const QColor text0 = pal.color(opt.selected ? QPalette::HighlightedText : QPalette::Text);
    int pos = 0;
    // The smaller side keeps the icon square and inside the line.
    const int side0 = qMin(line0.width(), line0.height());
    MoxGuiIcons::qiconOfShape(1).paint(p, squareAt(line0, pos, side0), Qt::AlignCenter,
        opt.selected ? QIcon::Selected : QIcon::Normal, QIcon::Off);
    pos += side0 + space;
    drawText(line0, &pos, item->acct.userName, text0);
    // An em dash between the user name and the team name.
    drawText(line0, &pos, QString(QChar(0x2014)), text0);
    drawText(line0, &pos, item->acct.teamName, text0);

    const QRect line1 = lineRect(1, r);
    QString text;
    QIcon icon;
    bool dimmed = false;
    SkMoxAcctImpl::connStateDecorations(item->connState, &text, &icon, &dimmed);
    pos = 0;
    const int side1 = qMin(line1.width(), line1.height());
    // Selection wins over dimming, here and in the text color, so that a selected offline row
    // stays readable on the highlight.
    icon.paint(p, squareAt(line1, pos, side1), Qt::AlignCenter,
        opt.selected ? QIcon::Selected
            : dimmed ? QIcon::Disabled
                     : QIcon::Normal,
        QIcon::Off);
    pos += side1 + space;
    const QColor stateColor = opt.selected ? pal.color(QPalette::HighlightedText)
        : dimmed                           ? pal.color(QPalette::Disabled, QPalette::Text)
                                           : pal.color(QPalette::Text);
    drawText(line1, &pos, text, stateColor);
    if (item->acct.autoConnect)
        drawText(line1, &pos, viewTr("(Auto-connect)"),
            pal.color(QPalette::Disabled, opt.selected ? QPalette::HighlightedText : QPalette::Text));
}

// ---------------------------------------------------------------------------

SkAcctsModelComponent::SkAcctsModelComponent(QObject* parent)
    : MoxAcct::AcctsModelComponent(MoxAcct::ServiceType::Slack, parent)
{
    // Without a manager the group stays empty and follows no signals. Otherwise the rows are
    // filled in the manager's order first and the signals connected after, so that list row i is
    // the manager's account i from the start.
    groupItem = new MoxAcct::ServiceGroupItem();
    groupItem->setText(listTr("Slack"));
    groupItem->setIcon(MoxGuiIcons::qiconOfShape(275));
    SkAccountsManager* am = Sk::g_accountsManager;
    if (!am)
        return;
    for (int i = 0; i < am->acctsCount(); ++i)
        groupItem->appendRow(new SlackAcctItem(am->acctInfo(i), am->acctConnState(i)));
    connect(am, &SkAccountsManager::acctInserted, this, &SkAcctsModelComponent::acctInserted);
    connect(am, &SkAccountsManager::acctRemoved, this, &SkAcctsModelComponent::acctRemoved);
    connect(am, &SkAccountsManager::acctInfoChanged, this, &SkAcctsModelComponent::acctInfoChanged);
    connect(am, &SkAccountsManager::acctConnStateChanged, this, &SkAcctsModelComponent::acctConnStateChanged);
}

SkAcctsModelComponent::~SkAcctsModelComponent() = default;

// Null for a row out of range or a child of another type. The type is tested before the cast,
// since QStandardItem::child() promises only a QStandardItem.
SlackAcctItem* SkAcctsModelComponent::itemAt(int row) const
{
    if (row < 0 || row >= groupItem->rowCount())
        return nullptr;
    QStandardItem* child = groupItem->child(row);
    if (!child || child->type() != SlackAcctItemType)
        return nullptr;
    return slackItemOf(static_cast<MoxAcct::AcctItem*>(child));
}

void SkAcctsModelComponent::acctInserted(int row)
{
    SkAccountsManager* am = Sk::g_accountsManager;
    // A row equal to the count is allowed and appends: with 3 rows, 3 is valid and 4 is ignored.
    // The manager must already hold the account when it sends the signal, as its data is read back
    // by row.
    if (am && row >= 0 && row <= groupItem->rowCount())
        groupItem->insertRow(row, new SlackAcctItem(am->acctInfo(row), am->acctConnState(row)));
}

void SkAcctsModelComponent::acctRemoved(int row)
{
    if (row >= 0 && row < groupItem->rowCount())
        groupItem->removeRow(row);
}

// Of the account's data only the auto-connect setting has a part in selectionCapabilities(), so
// the signal goes out only when that has changed.
void SkAcctsModelComponent::acctInfoChanged(int row)
{
    SlackAcctItem* item = itemAt(row);
    if (!item || !Sk::g_accountsManager)
        return;
    const bool wasAuto = item->acct.autoConnect;
    item->setAcctInfo(Sk::g_accountsManager->acctInfo(row));
    if (wasAuto != item->acct.autoConnect)
        emit selectionCapabilitiesChanged();
}

void SkAcctsModelComponent::acctConnStateChanged(int row)
{
    SlackAcctItem* item = itemAt(row);
    if (item && Sk::g_accountsManager)
        item->setConnState(Sk::g_accountsManager->acctConnState(row));
    emit selectionCapabilitiesChanged();
}

// Merges what can be done with the selected accounts; rows of other services are skipped. A mixed
// selection can offer both connect and disconnect, or both enabling and disabling auto-connect.
MoxAcct::SelectionCapabilities SkAcctsModelComponent::selectionCapabilities(const QVector<MoxAcct::AcctItem*>& items)
{
    MoxAcct::SelectionCapabilities caps;
    for (MoxAcct::AcctItem* i : items) {
        const SlackAcctItem* item = slackItemOf(i);
        if (!item)
            continue;
        if (item->connState == 0)
            caps.connect = 1;
        // State 3 is already disconnecting, so it offers neither connect nor disconnect.
        if (item->connState == 1 || item->connState == 2)
            caps.disconnect = 1;
        // 1 as long as every Slack account seen is offline, 2 as soon as one is not. The maximum
        // makes the order irrelevant: states 0, 2, 0 give 1, 2, 2.
        caps.remove = qMax(caps.remove, item->connState == 0 ? 1 : 2);
        if (item->acct.autoConnect)
            caps.disableAutoConnect = 1;
        else
            caps.enableAutoConnect = 1;
    }
    return caps;
}

// Toggles the connection: an offline account is opened, a connecting or connected one is closed.
// One that is disconnecting is left alone.
void SkAcctsModelComponent::itemActivated(MoxAcct::AcctItem* i)
{
    const SlackAcctItem* item = slackItemOf(i);
    SkAccountsManager* am = Sk::g_accountsManager;
    if (!item || !am)
        return;
    if (item->connState == 0)
        am->acctOpenConn(item->row());
    else if (item->connState == 1 || item->connState == 2)
        am->acctCloseConn(item->row());
}

MoxAcct::AcctsDetailWidget* SkAcctsModelComponent::createDetailWidget(QWidget* parent)
{
    return new SlackAcctsDetailWidget(parent);
}

MoxAcct::AcctVis* SkAcctsModelComponent::createVis(MoxAcct::AcctItem*, const MoxAcct::AcctVisCreateParams& params)
{
    return new SlackAcctVis(params);
}

QVector<QAction*> SkAcctsModelComponent::createAddAccountActions(QWidget* parent) const
{
    auto* action = new QAction(MoxGuiIcons::qiconOfShape(275), listTr("Add Slack Account\u2026"), parent);
    // The action can outlive neither its parent nor its own connection, but the dialogs it starts
    // run on past this call, so the parent is passed along guarded.
    QPointer<QWidget> guard(parent);
    connect(action, &QAction::triggered, action, [guard] { SkAcctsComponentImpl::startAddAccount(guard.data()); });
    return {action};
}

namespace {
// Each call may insert or remove rows: rows are taken as persistent indexes first.
QVector<QPersistentModelIndex> indexesOf(const QVector<MoxAcct::AcctItem*>& items)
{
    QVector<QPersistentModelIndex> out;
    for (MoxAcct::AcctItem* i : items) {
        if (slackItemOf(i))
            out.append(QPersistentModelIndex(i->index()));
    }
    return out;
}
}

void SkAcctsModelComponent::connectAccts(const QVector<MoxAcct::AcctItem*>& items)
{
    for (MoxAcct::AcctItem* i : items) {
        const SlackAcctItem* item = slackItemOf(i);
        // The selection may mix states, so accounts that are not offline are passed over.
        if (item && item->connState == 0 && Sk::g_accountsManager)
            Sk::g_accountsManager->acctOpenConn(item->row());
    }
}

void SkAcctsModelComponent::disconnectAccts(const QVector<MoxAcct::AcctItem*>& items)
{
    for (MoxAcct::AcctItem* i : items) {
        const SlackAcctItem* item = slackItemOf(i);
        if (item && (item->connState == 1 || item->connState == 2) && Sk::g_accountsManager)
            Sk::g_accountsManager->acctCloseConn(item->row());
    }
}

void SkAcctsModelComponent::removeAccts(const QVector<MoxAcct::AcctItem*>& items)
{
    // With rows 1 and 3 chosen, the second index reads 2 once row 1 is gone and still means the
    // same account. Plain numbers taken beforehand would then remove the wrong one.
    for (const QPersistentModelIndex& index : indexesOf(items)) {
        if (index.isValid() && Sk::g_accountsManager && index.row() < Sk::g_accountsManager->acctsCount())
            Sk::g_accountsManager->acctRem(index.row());
    }
}

void SkAcctsModelComponent::setAcctsAutoConnect(const QVector<MoxAcct::AcctItem*>& items, bool enabled)
{
    for (const QPersistentModelIndex& index : indexesOf(items)) {
        if (index.isValid() && Sk::g_accountsManager && index.row() < Sk::g_accountsManager->acctsCount())
            Sk::g_accountsManager->acctSetAutoConnect(index.row(), enabled);
    }
}

// ---------------------------------------------------------------------------

SlackAcctsDetailWidget::SlackAcctsDetailWidget(QWidget* parent) : MoxAcct::AcctsDetailWidget(parent)
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);

    authButton = new QPushButton(MoxGuiIcons::qiconOfShape(20), listTr("Re-authenticate"), this);
    // The check box below is wired to clicked, which only the user causes. updateData() can
    // therefore call setChecked() without writing the setting back to the manager.
    connect(authButton, &QPushButton::clicked, this, &SlackAcctsDetailWidget::authButtonClicked);
    autoConCheck = new QCheckBox(viewTr("Auto-connect"), this);
    connect(autoConCheck, &QCheckBox::clicked, this, &SlackAcctsDetailWidget::autoConClicked);

    list = new QListWidget(this);
    list->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    list->setUniformItemSizes(true);
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int h = list->fontMetrics().height();
    list->setIconSize(QSize(h, h));
    // The position in this table is the row number that m_headers and m_values are indexed with,
    // so it must keep the order of the row constants used in updateData().
    static const char* const headers[RowCount] = {
        QT_TRANSLATE_NOOP("Slack_Accounts_List", "Connection"),
        QT_TRANSLATE_NOOP("Slack_Accounts_List", "User Name"),
        QT_TRANSLATE_NOOP("Slack_Accounts_List", "Team Name"),
        QT_TRANSLATE_NOOP("Slack_Accounts_List", "Domain"),
        QT_TRANSLATE_NOOP("Slack_Accounts_List", "User ID"),
        QT_TRANSLATE_NOOP("Slack_Accounts_List", "Team ID"),
        QT_TRANSLATE_NOOP("Slack_Accounts_List", "Token Type"),
        QT_TRANSLATE_NOOP("Slack_Accounts_List", "Email Address"),
    };
    // Each caption is followed by its value, so entry i takes list rows 2i and 2i + 1. Captions
    // have no flags and cannot be selected; values can.
    for (int i = 0; i < RowCount; ++i) {
        m_headers[i] = new QListWidgetItem(listTr(headers[i]), list);
        m_headers[i]->setFlags(Qt::NoItemFlags);
        m_values[i] = new QListWidgetItem(list);
        m_values[i]->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(authButton, 0, Qt::AlignHCenter);
    layout->addWidget(autoConCheck, 0, Qt::AlignHCenter);
    layout->addWidget(list, 1);
    updateData();
}

SlackAcctsDetailWidget::~SlackAcctsDetailWidget() = default;

// The current row of the shown account, or -1 when none is shown or its row has been removed. The
// other methods ask here each time rather than keep a number.
int SlackAcctsDetailWidget::shownRow() const
{
    return m_item && m_index.isValid() ? m_index.row() : -1;
}

void SlackAcctsDetailWidget::setAcctItem(MoxAcct::AcctItem* i)
{
    SlackAcctItem* item = slackItemOf(i);
    // The same item is skipped only while its index is valid. If its row went away, the index has
    // to be made anew even though the pointer is equal.
    if (item == m_item && (!item || m_index.isValid()))
        return;
    if (!item) {
        // Drops both connections made below, so that with nothing shown the manager's signals no
        // longer arrive.
        if (m_item && Sk::g_accountsManager)
            disconnect(Sk::g_accountsManager, nullptr, this, nullptr);
        m_item = nullptr;
        m_index = QPersistentModelIndex();
    } else {
        // Connected only when going from no item to one. Moving from one item to another keeps the
        // connections; making them again would run each update twice.
        if (!m_item && Sk::g_accountsManager) {
            connect(Sk::g_accountsManager, &SkAccountsManager::acctInfoChanged, this,
                &SlackAcctsDetailWidget::manager_acctDataChanged);
            connect(Sk::g_accountsManager, &SkAccountsManager::acctConnStateChanged, this,
                &SlackAcctsDetailWidget::manager_acctDataChanged);
        }
        m_item = item;
        m_index = QPersistentModelIndex(item->index());
    }
    updateData();
}

void SlackAcctsDetailWidget::manager_acctDataChanged(int row)
{
    // The first test keeps a signal with row -1 from matching the -1 that stands for nothing
    // shown.
    if (row >= 0 && row == shownRow())
        updateData();
}

void SlackAcctsDetailWidget::authButtonClicked(bool)
{
    if (shownRow() >= 0)
        SkAcctsComponentImpl::startReauthAccount(m_index, this);
}

void SlackAcctsDetailWidget::autoConClicked(bool checked)
{
    const int row = shownRow();
    // The manager is called only if its value differs from the box, so a click that changes
    // nothing causes no store and no signals.
    if (row >= 0 && Sk::g_accountsManager && row < Sk::g_accountsManager->acctsCount()
        && Sk::g_accountsManager->acctInfo(row).autoConnect != checked)
        Sk::g_accountsManager->acctSetAutoConnect(row, checked);
}

// Fills every field from the manager, or clears and disables them when there is no valid row. It
// also runs at the end of the constructor, so the buttons and list entries must exist by then.
void SlackAcctsDetailWidget::updateData()
{
    const int row = shownRow();
    SkAccountsManager* am = Sk::g_accountsManager;
    if (row < 0 || !am || row >= am->acctsCount()) {
        for (QListWidgetItem* v : m_values) {
            v->setText(QString());
            v->setIcon(QIcon());
        }
        authButton->setEnabled(false);
        autoConCheck->setChecked(false);
        autoConCheck->setEnabled(false);
        return;
    }
    // The manager's copy: the row's own follows it through the component.
    const Sk::LocalAccount a = am->acctInfo(row);
    const int state = am->acctConnState(row);
    m_values[UserName]->setText(a.userName);
    m_values[TeamName]->setText(a.teamName);
    m_values[UserId]->setText(a.userId.toString());
    m_values[TeamId]->setText(a.teamId.toString());
    m_values[Email]->setText(a.email);
    m_values[Domain]->setText(domainHost(a.domain));
    QString text;
    QIcon icon;
    bool dimmed = false;
    SkMoxAcctImpl::connStateDecorations(state, &text, &icon, &dimmed);
    m_values[Connection]->setText(text);
    m_values[Connection]->setIcon(icon);
    // Caption and value are separate list entries, so both are hidden when there is no address, as
    // after an import, which does not supply one.
    m_headers[Email]->setHidden(a.email.isEmpty());
    m_values[Email]->setHidden(a.email.isEmpty());
    m_values[TokenType]->setText(SkAcctsComponentImpl::tokenTypeText(a.token));
    // Re-authentication is offered only for an offline account. The state signal leads back here,
    // so the button follows each change of connection.
    authButton->setEnabled(state == 0);
    autoConCheck->setChecked(a.autoConnect);
    autoConCheck->setEnabled(true);
}

QSize SlackAcctsDetailWidget::sizeHint() const
{
    return widenedSizeHint(MoxAcct::AcctsDetailWidget::sizeHint());
}

void SlackAcctsDetailWidget::paintEvent(QPaintEvent* event)
{
    MoxAcct::AcctsDetailWidget::paintEvent(event);
    // Painted after the base class has drawn, so the band is not covered by it.
    paintControlsBand(event, authButton, autoConCheck);
}

// Lets other code create the component through its base type. It belongs to `parent`, if one is
// given.
MoxAcct::AcctsModelComponent* SkAcctsModelComponent_new(QObject* parent)
{
    return new SkAcctsModelComponent(parent);
}

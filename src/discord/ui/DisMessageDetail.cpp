/*
 * Shows one cached message under its author's banner and turns an edit of it into wire text.
 * setUserAndMessageId loads the row and stores both ids, which setModeAutomatically then compares
 * with the author, so it has to run second. Typing sets the modified flag, the flag enables Ok and
 * Apply, and a click on either parses the text and emits it. The flag and the mode live in the
 * private object, where applyMode and setModified keep the buttons in step with them.
 */
#include "discord/ui/DisMessageDetail.h"

#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisUtils.h"
#include "discord/client/DisUtilsChat.h"
#include "discord/ui/DisChatInputTextEdit.h"
#include "discord/ui/DisUserProfile.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {

struct AuthorAndChannel {
    bool found = false;
    FlakeId author;
    FlakeId channel;
};

// Queried afresh for each applied edit, because the widget keeps only the message id. found stays
// false for a null id, no connection or no row, and the other two ids are then meaningless.
AuthorAndChannel readAuthorAndChannel(FlakeId message)
{
    AuthorAndChannel out;
    sqlite3* db = DisCache::connection();
    if (!db || message.isNull())
        return out;
    MoxStmt s(db, "select author_id, channel_id from message where id = ?");
    s.bind(1, message);
    if (s.step()) {
        out.found = true;
        out.author = s.colFlake(0);
        out.channel = s.colFlake(1);
    }
    return out;
}

} // namespace

class DisMessageDetailPriv {
public:
    void applyMode();
    void setModified(bool modified);

    DisMessageDetail::EditMode mode = DisMessageDetail::ReadOnly;
    FlakeId viewerUserId;
    FlakeId messageId;
    bool modified = false;
    DisUserProfileBanner* banner = nullptr;
    DisChatInputTextEdit* editor = nullptr;
    QDialogButtonBox* buttons = nullptr;
};

void DisMessageDetailPriv::applyMode()
{
    if (mode == DisMessageDetail::Editable) {
        editor->setTextInteractionFlags(Qt::TextEditorInteraction);
        buttons->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Close);
    } else {
        editor->setTextInteractionFlags(Qt::TextSelectableByMouse);
        buttons->setStandardButtons(QDialogButtonBox::Close);
    }
    // Setting the standard buttons replaces the old ones, and new buttons start enabled, so the
    // flag has to be put on them again.
    setModified(modified);
}

void DisMessageDetailPriv::setModified(bool value)
{
    modified = value;
    for (auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Apply})
        if (QPushButton* b = buttons->button(which))
            b->setEnabled(modified);
}

DisMessageDetail::DisMessageDetail(QWidget* parent) : QWidget(parent), d(new DisMessageDetailPriv)
{
    setAttribute(Qt::WA_DeleteOnClose);
    d->banner = new DisUserProfileBanner(this);
    d->banner->setContentsMargins(5, 5, 5, 0);
    d->editor = new DisChatInputTextEdit(this);
    // An edit is no new message: slow mode must not blank the text.
    d->editor->setEditsExistingMessage(true);
    d->buttons = new QDialogButtonBox(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(5);
    layout->addWidget(d->banner);
    layout->addWidget(d->editor, 1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(10, 0, 10, 0);
    buttonRow->addWidget(d->buttons);
    layout->addLayout(buttonRow);

    // Ok has the accept role, Apply the apply role and Close the reject role. A modified text
    // therefore leaves on Ok as messageEditApplied then dismissed, on Apply as the first alone;
    // Close emits only dismissed and drops the edit.
    connect(d->buttons, &QDialogButtonBox::clicked, this, [this](QAbstractButton* button) {
        const QDialogButtonBox::ButtonRole role = d->buttons->buttonRole(button);
        if ((role == QDialogButtonBox::AcceptRole || role == QDialogButtonBox::ApplyRole) && d->modified) {
            d->setModified(false);
            const AuthorAndChannel found = readAuthorAndChannel(d->messageId);
            if (found.found) {
                // Parsed as the author, not the viewer, since setMode can make another user's
                // message editable.
                const QString wire = DisUtils::parseChatInputAsUserInChannel(found.author, found.channel,
                    d->editor->toPlainText());
                emit messageEditApplied(d->messageId, found.author, wire);
            }
        }
        if (role == QDialogButtonBox::AcceptRole || role == QDialogButtonBox::RejectRole)
            emit dismissed();
    });
    connect(d->editor, &QPlainTextEdit::textChanged, this, [this] {
        if (!d->modified)
            d->setModified(true);
    });
    // setMode returns early for the initial ReadOnly, so the first set of buttons has to come from
    // here.
    d->applyMode();
}

// Defined here because unique_ptr needs the complete private class to delete it.
DisMessageDetail::~DisMessageDetail() = default;

void DisMessageDetail::setUserAndMessageId(FlakeId viewerUserId, FlakeId messageId)
{
    d->viewerUserId = viewerUserId;
    d->messageId = messageId;
    bool found = false;
    FlakeId author;
    FlakeId channel;
    QString content;
    bool deleted = false;
    if (sqlite3* db = DisCache::connection(); db && !messageId.isNull()) {
        MoxStmt s(db, "select author_id, channel_id, content, deleted from message where id = ?");
        s.bind(1, messageId);
        if (s.step()) {
            found = true;
            author = s.colFlake(0);
            channel = s.colFlake(1);
            content = s.colString_default(2, QString());
            deleted = s.colBool(3);
        }
    }
    if (found) {
        // A deleted message still shows its author, but its text stays blank unless the viewer may
        // see deleted messages in this channel.
        if (deleted && !DisUtils::userCanSeeDeletedMessagesInGuildChannel(viewerUserId, channel))
            content.clear();
        d->banner->setUserId(author);
        // Without a viewer there is nobody to parse for, and the stored markup is shown as it is.
        const QString text = viewerUserId.isNull() ? content : DisUtils::reverseChatParseAsUser(viewerUserId, content);
        d->editor->setPlainText(text);
        d->editor->setParams(viewerUserId, channel);
    } else {
        d->banner->clear();
        d->editor->setParams(FlakeId(), FlakeId());
        d->editor->clear();
    }
    // Must stay last: filling or clearing the editor fires textChanged, which marks the text as
    // modified before the user has typed.
    d->setModified(false);
}

void DisMessageDetail::setModeAutomatically()
{
    bool own = false;
    if (!d->viewerUserId.isNull() && !d->messageId.isNull()) {
        if (sqlite3* db = DisCache::connection()) {
            MoxStmt s(db, "select author_id from message where id = ?");
            s.bind(1, d->messageId);
            // The column is read only after a successful step; a vanished row counts as not own.
            own = s.step() && s.colFlake(0) == d->viewerUserId;
        }
    }
    setMode(own ? Editable : ReadOnly);
    if (own)
        d->editor->moveCursor(QTextCursor::End);
}

void DisMessageDetail::setMode(EditMode mode)
{
    if (mode == d->mode)
        return;
    d->mode = mode;
    d->applyMode();
}

DisMessageDetail::EditMode DisMessageDetail::mode() const
{
    return d->mode;
}
FlakeId DisMessageDetail::messageId() const
{
    return d->messageId;
}

QMainWindow* DisMessageDetail::makeWindow(FlakeId viewerUserId, FlakeId messageId)
{
    auto* window = new QMainWindow(nullptr,
        Qt::Window | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint
            | Qt::WindowStaysOnTopHint);
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* detail = new DisMessageDetail(window);
    detail->setUserAndMessageId(viewerUserId, messageId);
    detail->setModeAutomatically();
    window->setCentralWidget(detail);
    window->setWindowTitle(detail->mode() == Editable
            ? QCoreApplication::translate("Discord_Common_Menus", "Edit Message")
            : QCoreApplication::translate("Discord_Common_Menus", "Message Details"));
    window->setMinimumSize(380, 200);
    // Closing also deletes the window, and the detail view with it as its child.
    connect(detail, &DisMessageDetail::dismissed, window, &QWidget::close);
    return window;
}

// The channel tab's input: sending, quick edit, typing notices, the input's
// height and the keys it hands to the message buffer.

#include "discord/ui/DisChannelViewImpl.h"

#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisUtils.h"
#include "discord/client/DisUtilsChat.h"
#include "discord/ui/DisChannelView.h"
#include "discord/ui/DisChannelViewPriv.h"
#include "discord/ui/DisManager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAction>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QScrollBar>

namespace {

DisChannelViewPriv* P(const DisChannelView* view)
{
    return view->priv();
}

// Read once per action: the input, the sender and the editor are one account.
FlakeId actingUser()
{
    // Without a manager this is the null id, on which the callers return without acting.
    return g_disManager ? g_disManager->activeUserId() : FlakeId();
}

// Resets the mode but not the input's text, which each caller clears itself. clearHighlight is
// false when the buffer already shows a newer highlight that must survive.
void endQuickEdit(DisChannelViewPriv* d, bool clearHighlight)
{
    d->input->setHintMode(0);
    d->input->setEditsExistingMessage(false);
    if (clearHighlight)
        d->buff->clearHighlightedMessage();
    d->quickEditMessageId = FlakeId();
    d->quickEditText.clear();
}

// The box does not block: the user can shorten the text while it is open, and it deletes itself on
// closing.
void showLengthRefusal(DisChannelView* view, int length)
{
    const QString text = QCoreApplication::translate("DisChannelView",
        "Messages are limited to %1 characters. This message is %2 characters.")
                             .arg(DisChannelViewImpl::MaxMessageLength)
                             .arg(length);
    auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok, view);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

} // namespace

// Skips high surrogates and counts the rest: the letter a followed by an emoji stored as a
// surrogate pair is three units and gives 2.
int DisChannelViewImpl::codePointLength(const QString& text)
{
    int n = 0;
    for (const QChar c : text) {
        if (!c.isHighSurrogate())
            ++n;
    }
    return n;
}

// Sends the text as a new message, or as an edit while quick edit is on. The input is cleared only
// at the end, so every early return leaves the typed text in place.
void DisChannelViewImpl::inputMessageSubmitted(DisChannelView* view, const QString& text)
{
    DisChannelViewPriv* d = P(view);
    // Stopped before anything else, so a pending typing notice does not go out after the message.
    // The next text change can start it again.
    d->typingSendTimer->stop();
    const FlakeId channel = view->channelId();
    const FlakeId user = actingUser();
    if (channel.isNull() || user.isNull() || !g_disClient)
        return;
    // Parsing can change the length, so the limit is checked on the resolved text rather than on
    // what was typed.
    const QString resolved = DisUtils::parseChatInputAsUserInChannel(user, channel, text);
    const int length = codePointLength(resolved);
    // Exactly 2000 passes and 2001 is refused. A refusal during quick edit leaves that mode on, so
    // the shortened text still edits the same message.
    if (length > MaxMessageLength) {
        showLengthRefusal(view, length);
        return;
    }
    if (d->quickEditMessageId.isNull()) {
        g_disClient->sendMessageAsUser(user, channel, resolved);
    } else {
        // Compares the typed forms, since quickEditText was saved before any parsing. Unchanged
        // text just ends the mode without a request.
        if (text != d->quickEditText)
            g_disClient->editMessageAsUser(channel, d->quickEditMessageId, user, resolved);
        endQuickEdit(d, true);
    }
    d->input->clear();
}

// Loads the acting user's latest message in the channel into the input for editing. All the checks
// come before the first change, so an attempt that fails leaves the input, the highlight and the
// mode as they were.
void DisChannelViewImpl::tryEnterQuickEditMode(DisChannelView* view)
{
    DisChannelViewPriv* d = P(view);
    if (!d->quickEditMessageId.isNull() || !g_disClient || !g_disClient->db)
        return;
    const FlakeId channel = view->channelId();
    const FlakeId user = actingUser();
    if (channel.isNull() || user.isNull())
        return;
    const FlakeId message = DisUtils::findMostRecentMessageSentByUserInChannel(user, channel);
    if (message.isNull())
        return;
    MoxStmt stmt(g_disClient->db, "select content from message where id = ?");
    stmt.bind(1, message);
    // No row means there is no content to edit, so the mode is not entered. Note that bind() above
    // counts from 1 and colString() below from 0.
    if (!stmt.step())
        return;
    // The input gets the reverse-parsed form because a submit runs its text through
    // parseChatInputAsUserInChannel again.
    const QString editable = DisUtils::reverseChatParseAsUser(user, stmt.colString(0));
    d->input->setPlainText(editable);
    d->input->moveCursor(QTextCursor::End);
    d->input->setHintMode(1);
    d->input->setEditsExistingMessage(true);
    d->buff->setHighlightedMessage(HighlightEditing, message);
    d->quickEditMessageId = message;
    d->quickEditText = editable;
}

// Discards the edited text. Outside quick edit it returns at once, so an ordinary draft is not
// cleared.
void DisChannelViewImpl::cancelQuickEditMode(DisChannelView* view)
{
    DisChannelViewPriv* d = P(view);
    if (d->quickEditMessageId.isNull())
        return;
    d->input->clear();
    endQuickEdit(d, true);
}

// Ends quick edit whichever message was selected, which is why the id goes unused. Like
// cancelling, it drops the edited text and leaves an ordinary draft alone.
void DisChannelViewImpl::buffSelectionChangedByInteraction(DisChannelView* view, FlakeId)
{
    DisChannelViewPriv* d = P(view);
    if (d->quickEditMessageId.isNull())
        return;
    // The interaction set the buffer's highlight; it stays.
    d->input->clear();
    endQuickEdit(d, false);
}

// Each timer is started only while idle. Calling start() on a running QTimer begins its interval
// anew, so steady typing would otherwise keep putting off both the resize and the typing notice.
void DisChannelViewImpl::inputTextChanged(DisChannelView* view)
{
    DisChannelViewPriv* d = P(view);
    if (!d->inputHeightTimer->isActive())
        d->inputHeightTimer->start();
    if (d->has(DisChannelViewPriv::SendTypingIndicators) && !d->typingSendTimer->isActive())
        d->typingSendTimer->start();
}

// Tests everything again because the setting, the channel or the text may have changed since the
// timer started. The notice goes to the channel shown now, and an input emptied meanwhile sends
// none.
void DisChannelViewImpl::typingInputSendTimeout(DisChannelView* view)
{
    DisChannelViewPriv* d = P(view);
    if (!d->has(DisChannelViewPriv::SendTypingIndicators) || !g_disClient)
        return;
    const FlakeId channel = view->channelId();
    const FlakeId user = actingUser();
    if (channel.isNull() || user.isNull() || d->input->document()->isEmpty())
        return;
    g_disClient->sendTyping(user, channel);
}

// Depends on the input's font at the time of the call, so a value kept from earlier goes stale
// when the font changes.
int DisChannelViewImpl::calculateInputLineHeight(const DisChannelView* view)
{
    return QFontMetrics(P(view)->input->font()).size(Qt::TextSingleLine, QString()).height();
}

void DisChannelViewImpl::inputHeightTimeout(DisChannelView* view)
{
    DisChannelViewPriv* d = P(view);
    // The document height is used as a number of lines, as QPlainTextEdit's layout reports it, not
    // as pixels. An empty document still gets one line.
    const int lines = qMax(1, qRound(d->input->document()->size().height()));
    const Qt::ScrollBarPolicy policy = lines > MaxInputLines ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (d->input->verticalScrollBarPolicy() != policy)
        d->input->setVerticalScrollBarPolicy(policy);
    // With a line height of 16 and the extra 3, two lines give 2 * 16 + 3 = 35, and eight lines
    // are capped at 5 * 16 + 3 = 83 with the scroll bar on.
    const int height = qMin(lines, MaxInputLines) * d->inputLineHeight + d->inputExtraHeight;
    if (d->input->minimumHeight() == height)
        return;
    d->input->setMinimumHeight(height);
    // The input may have scrolled to follow the cursor before it grew; once all lines fit, the
    // first must be visible again.
    if (lines <= MaxInputLines)
        d->input->verticalScrollBar()->setValue(0);
}

// Lets the user scroll the message buffer while the focus stays in the input. Returning true
// consumes the key; returning false passes it on to the input.
bool DisChannelView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != d->input || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Copy)) {
        // A selection in the input wins. Without one, the buffer's copy action runs instead, if
        // there is one.
        if (!d->input->textCursor().hasSelection()) {
            if (QAction* copy = d->buff->copyMessageTextAction())
                copy->trigger();
        }
        return false;
    }
    switch (key->key()) {
    case Qt::Key_End:
        // End keeps its usual cursor movement while there is text to move through, and scrolls the
        // buffer only when the input is empty.
        if (!d->input->document()->isEmpty())
            return false;
        d->buff->scrollEnd();
        return true;
    case Qt::Key_PageDown:
        d->buff->scrollPageDown();
        return true;
    case Qt::Key_PageUp:
        d->buff->scrollPageUp();
        return true;
    default:
        return false;
    }
}

void DisChannelView::resizeEvent(QResizeEvent* event)
{
    // Only a new width can rewrap the text and alter its line count, and an empty input has
    // nothing to wrap, so other resizes skip the height timer.
    const bool widthChanged = event->size().width() != event->oldSize().width();
    QWidget::resizeEvent(event);
    if (widthChanged && !d->input->document()->isEmpty() && !d->inputHeightTimer->isActive())
        d->inputHeightTimer->start();
}

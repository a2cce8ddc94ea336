/*
 * Keys that are not consumed early edit the text in keyPressEvent first; afterEdit then reads the
 * finished text around the cursor and opens, refilters or hides one of two completion popups. A
 * choice in a popup comes back through the receiveInsert slots, which replace the typed part. User
 * data can arrive later than the key that asked for it, so userCompletionPending and
 * rememberedUserId carry the request and the highlighted user over to userDataArrived. Changes of
 * channel, account or cache lead to refreshEnabled. Until setParams has named an account and a
 * channel, slow mode and cache changes have no effect.
 */
#include "discord/ui/DisChatInputTextEdit.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisUtilsChat.h"
#include "discord/ui/DisEmojiCompletion.h"
#include "discord/ui/DisUserCompletionModel.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>

namespace {

// Both widths leave out the scroll bar, which popupRect adds.
constexpr int EmojiPopupWidth = 160;
constexpr int UserPopupWidth = 260;
// Beyond this many characters after '@' nobody is being mentioned any more.
constexpr int MaxMentionLength = 29;
const QColor QuickEditFrameColor(0xcc, 0x55, 0x55);

// The modifiers must be Control alone, so Ctrl+Shift+N is no chord.
bool isListChord(const QKeyEvent* e)
{
    if (e->modifiers() != Qt::ControlModifier)
        return false;
    const int k = e->key();
    return k == Qt::Key_J || k == Qt::Key_N || k == Qt::Key_K || k == Qt::Key_P;
}

// Meaningful only for a key that isListChord accepted: false then means K or P, which is up.
bool isListChordDown(const QKeyEvent* e)
{
    return e->key() == Qt::Key_J || e->key() == Qt::Key_N;
}

// Decides how far back the search for an opening ':' may go. ASCII is limited to letters, digits
// and the underscore, while beyond it any letter or number counts, so 'é' continues a name and '-'
// ends it.
bool isEmojiNameChar(QChar c)
{
    if (c.unicode() < 128)
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
    return c.isLetterOrNumber();
}

// Fences of three backquotes before `end`; one right after a backslash is
// escaped and does not count.
int countCodeFences(const QString& text, int end)
{
    static const QString fence = QStringLiteral("```");
    int count = 0;
    int from = 0;
    while (true) {
        const int at = text.indexOf(fence, from);
        // A fence counts only when all three backquotes lie before `end`: for "```a" the count is
        // 0 at position 2 and 1 at position 3.
        if (at < 0 || at + 3 > end)
            break;
        if (at == 0 || text.at(at - 1) != QLatin1Char('\\'))
            ++count;
        // Going on behind the whole fence keeps matches from overlapping, so four backquotes in a
        // row are one fence.
        from = at + 3;
    }
    return count;
}

} // namespace

// The completers are children of the widget, so the raw pointers to them own nothing.
class DisChatInputTextEditPriv {
public:
    explicit DisChatInputTextEditPriv(DisChatInputTextEdit* q) : q(q) {}

    QAbstractItemModel* makeEmojiModel();
    void replaceEmojiModel();
    bool emojiPopupVisible() const { return emojiCompleter->popup()->isVisible(); }
    bool userPopupVisible() const { return userCompleter->popup()->isVisible(); }
    QRect popupRect(QCompleter* completer, int width) const;
    void showUserPopup();
    void makeUserRowCurrent(int row);
    void afterEdit(const QKeyEvent* e, bool tabPressed);
    void userDataArrived();
    void readPreferences();

    DisChatInputTextEdit* q;
    QCompleter* emojiCompleter = nullptr;
    QCompleter* userCompleter = nullptr;
    DisUserCompletionModel* userModel = nullptr;
    // A QPointer, because QCompleter::setModel itself deletes a replaced model whose parent is the
    // completer.
    QPointer<QAbstractItemModel> emojiModel;
    FlakeId ownUserId;
    FlakeId channelId;
    // The user highlighted in the popup, kept so that the highlight stays on that person while the
    // rows change. Null means the first row is taken.
    FlakeId rememberedUserId;
    QBasicTimer repaintTimer;
    // A different value at the next paint tells paintEvent that the viewport was scrolled.
    int lastScrollValue = 0;
    DisChatInputTextEdit::VisualHintMode hintMode = DisChatInputTextEdit::NoHint;
    // Set when a mention asks for the popup and cleared by its Show event, so it stays set when
    // there was nothing to show yet.
    bool userCompletionPending = false;
    bool codeBlockAwareReturn = false;
    bool editsExistingMessage = false;

    // What slow mode took out of the box, for the channel it was typed in.
    bool rateLimited = false;
    QString keptText;
    int keptCursor = 0;
    // Null means that no text is being kept.
    FlakeId keptChannel;
};

QAbstractItemModel* DisChatInputTextEditPriv::makeEmojiModel()
{
    return new DisEmojiCompletionModel(channelId, emojiCompleter);
}

// Builds the model from the current channelId, so callers must set that first. If setModel deletes
// the old model at once, the pending deleteLater vanishes with it.
void DisChatInputTextEditPriv::replaceEmojiModel()
{
    if (emojiModel)
        emojiModel->deleteLater();
    emojiModel = makeEmojiModel();
    emojiCompleter->setModel(emojiModel);
}

// Starts at the text cursor and changes only the width. With a left edge of 100, a scroll bar hint
// of 15 and a width of 160, the right edge becomes 274 and the rectangle is 175 wide.
QRect DisChatInputTextEditPriv::popupRect(QCompleter* completer, int width) const
{
    QRect r = q->cursorRect();
    const int scrollWidth = completer->popup()->verticalScrollBar()->sizeHint().width();
    r.setRight(r.left() + scrollWidth + width - 1);
    return r;
}

// setCurrentRow does not move the highlight by itself, so the popup is given the completer's index
// too. When the highlight moves, the currentChanged handler stores that row's user in
// rememberedUserId.
void DisChatInputTextEditPriv::makeUserRowCurrent(int row)
{
    userCompleter->setCurrentRow(row);
    userCompleter->popup()->setCurrentIndex(userCompleter->currentIndex());
}

void DisChatInputTextEditPriv::showUserPopup()
{
    userCompleter->complete(popupRect(userCompleter, UserPopupWidth));
}

// Runs after the key was applied, so pos - 1 holds the character just typed, or after Backspace
// the one now before the cursor. The mention part comes first and wins: while the user popup is
// visible, the emoji part only hides its own popup.
void DisChatInputTextEditPriv::afterEdit(const QKeyEvent* e, bool tabPressed)
{
    const int key = e->key();
    const QTextCursor cursor = q->textCursor();
    const int pos = cursor.position();
    const QTextDocument* doc = q->document();
    // Selecting on a copy leaves the user's own cursor and selection alone.
    QTextCursor wordCursor = cursor;
    wordCursor.select(QTextCursor::WordUnderCursor);
    const QString word = wordCursor.selectedText();

    // Key code and produced text are both tested, as a keyboard layout may deliver the character
    // under another key code.
    const bool isColonKey = key == Qt::Key_Colon || e->text() == QLatin1String(":");
    const bool isAtKey = key == Qt::Key_At || e->text() == QLatin1String("@");
    const bool isBackspace = key == Qt::Key_Backspace;
    const bool isTab = key == Qt::Key_Tab;
    const bool isModifierKey = key == Qt::Key_Shift || key == Qt::Key_Control;

    // Looks at the character before a colon at pos - 1. In "10:" it is '0', so a time of day opens
    // no popup; in "hi :" it is a space, and the popup opens. Below position 2 there is no such
    // character and the flag stays false.
    bool previousIsWordChar = false;
    if (pos >= 2) {
        const QChar c = doc->characterAt(pos - 2);
        previousIsWordChar = !c.isSpace() && !c.isPunct();
    }
    const bool previousIsColon = pos >= 1 && doc->characterAt(pos - 1) == QLatin1Char(':');
    // Walks back over name characters until a colon shows that the cursor is in an emoji name.
    // From the end of ":smi" the colon is reached, while in ":a b" the space ends the walk first.
    bool inEmojiToken = false;
    if (isTab || isBackspace || emojiPopupVisible()) {
        for (int i = pos - 1; i >= 0; --i) {
            const QChar c = doc->characterAt(i);
            if (c == QLatin1Char(':')) {
                inEmojiToken = true;
                break;
            }
            if (!isEmojiNameChar(c))
                break;
        }
    }
    // The walk finds the colon just typed, so with the popup open this means that the name was
    // finished by hand.
    const bool closingColon = isColonKey && emojiPopupVisible() && inEmojiToken;
    // Going back from ":smi" to ":sm", or to a bare ":" that follows no word, opens the list
    // again. Going back to the colon in "ab:" does not.
    const bool backspaceKeepsToken = isBackspace
        && ((previousIsColon && !previousIsWordChar) || (!previousIsColon && inEmojiToken));
    const bool backspaceToInnerColon = isBackspace && previousIsColon && previousIsWordChar && emojiPopupVisible();
    const bool leftToken = !inEmojiToken && emojiPopupVisible();

    // Users after '@'.
    if (!isModifierKey) {
        // One past the last '@' before the cursor, so 0 means that none was found or looked for.
        // In "hi @bo" with the cursor at 6 it is 4, and the prefix becomes "bo".
        int mentionStart = 0;
        if (isAtKey || isBackspace || isTab || userPopupVisible()) {
            const QString before = q->toPlainText().left(pos);
            mentionStart = before.lastIndexOf(QLatin1Char('@')) + 1;
        }
        if (userPopupVisible() && isListChord(e)) {
            // Posted as a plain arrow key, so the popup's own key handling moves the highlight.
            QCoreApplication::postEvent(userCompleter->popup(),
                new QKeyEvent(QEvent::KeyPress, isListChordDown(e) ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier));
        } else if (mentionStart == 0) {
            // No '@' is left before the cursor. The request is dropped as well, or late data would
            // open the popup again.
            if (userPopupVisible()) {
                userCompletionPending = false;
                userCompleter->popup()->hide();
                userModel->trySetFilterString(QString());
            }
        } else if (pos - mentionStart > MaxMentionLength) {
            if (userPopupVisible())
                userCompleter->popup()->hide();
        } else {
            // A new '@' starts a new mention, so the highlight begins at the first row and not at
            // the previous choice.
            if (isAtKey)
                rememberedUserId = FlakeId();
            const QString prefix = q->toPlainText().mid(mentionStart, pos - mentionStart);
            userModel->trySetFilterString(prefix);
            if (userCompleter->completionPrefix() != prefix)
                userCompleter->setCompletionPrefix(prefix);
            // Must be set before showing, since the popup's Show event clears it.
            userCompletionPending = true;
            if (!rememberedUserId.isNull()) {
                // A user missing from the current rows stays remembered here; userDataArrived
                // decides once the model reports its data.
                const int row = userModel->rowForUserId(rememberedUserId);
                if (row >= 0)
                    makeUserRowCurrent(row);
            } else {
                makeUserRowCurrent(0);
            }
            showUserPopup();
        }
    }

    // Emoji after ':'.
    if (closingColon || backspaceToInnerColon || leftToken || userPopupVisible()) {
        if (emojiPopupVisible())
            emojiCompleter->popup()->hide();
        return;
    }
    // Shift or Control alone changes no text and must not put the highlight of an open list back
    // to its first row.
    if (isModifierKey)
        return;
    if (emojiPopupVisible() && isListChord(e)) {
        QCoreApplication::postEvent(emojiCompleter->popup(),
            new QKeyEvent(QEvent::KeyPress, isListChordDown(e) ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier));
        return;
    }
    // Tab counts only inside an emoji name and a colon only when it does not follow a word. With
    // the popup open, any key that reaches this point refreshes the prefix.
    if ((tabPressed && inEmojiToken) || (isColonKey && !previousIsWordChar) || backspaceKeepsToken
        || emojiPopupVisible()) {
        emojiCompleter->setCompletionPrefix(word);
        // A new prefix changes the rows, so the highlight goes to the first of the new ones.
        emojiCompleter->popup()->setCurrentIndex(emojiCompleter->completionModel()->index(0, 0));
        emojiCompleter->complete(popupRect(emojiCompleter, EmojiPopupWidth));
    }
}

// Called when the user model reports changed data. The highlight returns to the remembered user,
// who is forgotten when no longer listed.
void DisChatInputTextEditPriv::userDataArrived()
{
    if (!rememberedUserId.isNull()) {
        const int row = userModel->rowForUserId(rememberedUserId);
        if (row >= 0)
            makeUserRowCurrent(row);
        else
            rememberedUserId = FlakeId();
    }
    // Completing again lets an open popup follow the changed rows.
    if (userPopupVisible()) {
        showUserPopup();
        return;
    }
    // Opens the popup that had nothing to show when it was asked for. Focus and an unchanged
    // filter show that the request still stands; data for another prefix must not open a list.
    if (q->hasFocus() && userCompletionPending && userCompleter->completionPrefix() == userModel->filterString()) {
        if (rememberedUserId.isNull())
            makeUserRowCurrent(0);
        showUserPopup();
    }
}

// Without a preferences object, Return submits inside code blocks as well.
void DisChatInputTextEditPriv::readPreferences()
{
    codeBlockAwareReturn = g_preferences && g_preferences->return_creates_new_line_in_code_blocks;
}

// The order matters: completers come before their models, which take them as constructor argument,
// and popups before the connections to their views and selection models.
DisChatInputTextEdit::DisChatInputTextEdit(QWidget* parent)
    : QPlainTextEdit(parent), d(new DisChatInputTextEditPriv(this))
{
    d->readPreferences();

    d->emojiCompleter = new QCompleter(this);
    d->emojiCompleter->setObjectName(QStringLiteral("emojiCompleter"));
    d->userCompleter = new QCompleter(this);
    d->userCompleter->setObjectName(QStringLiteral("userCompleter"));
    d->userModel = new DisUserCompletionModel(d->userCompleter);

    auto* emojiDelegate = new DisEmojiCompletionItemDelegate(this);
    auto* userDelegate = new DisUserCompletionItemDelegate(this);
    const auto setUp = [this](QCompleter* c, QAbstractItemDelegate* delegate) {
        c->setCompletionColumn(0);
        c->setCompletionRole(Qt::EditRole);
        c->setWidget(this);
        c->setFilterMode(Qt::MatchContains);
        c->setCaseSensitivity(Qt::CaseInsensitive);
        // Created without a parent, because setPopup hands the view over to the completer.
        auto* view = new QListView;
        view->setUniformItemSizes(true);
        c->setPopup(view);
        // A delegate for the column takes precedence over the one that setPopup installs for the
        // whole view.
        view->setItemDelegateForColumn(0, delegate);
    };
    setUp(d->emojiCompleter, emojiDelegate);
    d->emojiCompleter->setCompletionMode(QCompleter::PopupCompletion);
    d->emojiModel = d->makeEmojiModel();
    d->emojiCompleter->setModel(d->emojiModel);

    setUp(d->userCompleter, userDelegate);
    // The user model does its own filtering through trySetFilterString, so the completer must not
    // hide rows again.
    d->userCompleter->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    d->userCompleter->setModelSorting(d->userModel->modelSorting());
    d->userCompleter->setModel(d->userModel);
    d->userCompleter->popup()->installEventFilter(this);

    connect(d->emojiCompleter, QOverload<const QModelIndex&>::of(&QCompleter::activated), this,
        &DisChatInputTextEdit::receiveInsertEmojiCompletion);
    connect(d->userCompleter, QOverload<const QModelIndex&>::of(&QCompleter::activated), this,
        &DisChatInputTextEdit::receiveInsertUserCompletion);
    connect(emojiDelegate, &DisEmojiCompletionItemDelegate::wantsRefresh, this,
        [this] { d->emojiCompleter->popup()->viewport()->update(); });
    connect(userDelegate, &DisUserCompletionItemDelegate::wantsRefresh, this,
        [this] { d->userCompleter->popup()->viewport()->update(); });
    // A view gets a new selection model along with a new model, so this comes after setModel.
    // Ignoring an invalid index keeps the remembered user when the highlight merely disappears.
    connect(d->userCompleter->popup()->selectionModel(), &QItemSelectionModel::currentChanged, this,
        [this](const QModelIndex& current) {
            if (current.isValid())
                d->rememberedUserId = current.data(Qt::UserRole).value<FlakeId>();
        });
    connect(d->userModel, &DisUserCompletionModel::dataModified, this, [this] { d->userDataArrived(); });
    // The client and the global event object are looked at only here, so they must exist before
    // the box is made.
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, &DisChatInputTextEdit::disChanges);
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, [this] { d->readPreferences(); });
}

// Defined where DisChatInputTextEditPriv is complete, which the unique_ptr needs in order to
// delete it.
DisChatInputTextEdit::~DisChatInputTextEdit()
{
    d->repaintTimer.stop();
}

void DisChatInputTextEdit::setParams(FlakeId ownUserId, FlakeId channelId)
{
    if (ownUserId == d->ownUserId && channelId == d->channelId)
        return;
    // The ids are stored first, because the new emoji model and refreshEnabled read them.
    d->ownUserId = ownUserId;
    d->channelId = channelId;
    // A popup still waiting for data belonged to the old channel.
    d->userCompletionPending = false;
    d->replaceEmojiModel();
    d->userModel->setParams(ownUserId, channelId);
    refreshEnabled();
}

FlakeId DisChatInputTextEdit::channelId() const
{
    return d->channelId;
}
DisChatInputTextEdit::VisualHintMode DisChatInputTextEdit::hintMode() const
{
    return d->hintMode;
}

void DisChatInputTextEdit::setHintMode(VisualHintMode mode)
{
    if (mode == d->hintMode)
        return;
    d->hintMode = mode;
    // Starting from the present position keeps the first paint from being taken for a scroll.
    if (mode == QuickEditHint)
        d->lastScrollValue = verticalScrollBar()->value();
    else
        d->repaintTimer.stop();
    update();
    viewport()->update();
}

void DisChatInputTextEdit::setEditsExistingMessage(bool edits)
{
    if (edits == d->editsExistingMessage)
        return;
    d->editsExistingMessage = edits;
    refreshEnabled();
}

void DisChatInputTextEdit::refreshEnabled()
{
    // Null ids, a missing cache connection or a channel without a guild leave the box enabled.
    bool limited = false;
    if (!d->editsExistingMessage && !d->ownUserId.isNull() && !d->channelId.isNull() && DisCache::connection()
        && !DisCache::guildIdOfChannel(d->channelId).isNull()
        && DisCache::guildChannelRateLimitPerUser(d->channelId) != 0)
        limited = !DisCache::userCanIgnoreRateLimitingInGuildChannel(d->ownUserId, d->channelId);

    if (limited) {
        // Typed text must survive the wait; keep it for this channel.
        if (!d->rateLimited && !document()->isEmpty()) {
            d->keptText = toPlainText();
            d->keptCursor = textCursor().position();
            d->keptChannel = d->channelId;
        }
        d->rateLimited = true;
        // Placeholder first: set on a box cleared just before, it is not painted.
        setPlaceholderText(QCoreApplication::translate("Discord_Chat_Input",
            "This channel is rate limited. Moxtrel does not yet support rate limiting."));
        setEnabled(false);
        clear();
        return;
    }
    d->rateLimited = false;
    setEnabled(true);
    setPlaceholderText(QString());
    // Kept text is good for one return. It goes back only into an empty box of the same channel
    // and is dropped otherwise, so it cannot replace newer text or turn up in another channel.
    if (!d->keptChannel.isNull()) {
        if (d->keptChannel == d->channelId && document()->isEmpty()) {
            setPlainText(d->keptText);
            QTextCursor c = textCursor();
            // characterCount includes the final block separator: "hello" counts 6, and its last
            // cursor position is 5.
            c.setPosition(qBound(0, d->keptCursor, document()->characterCount() - 1));
            setTextCursor(c);
        }
        d->keptText.clear();
        d->keptCursor = 0;
        d->keptChannel = FlakeId();
    }
}

// The opening colon lies outside the replaced word and stays, so ":smi" completed with "smile"
// becomes ":smile:". The edit block makes removal and insertion one undo step.
void DisChatInputTextEdit::receiveInsertEmojiCompletion(const QModelIndex& index)
{
    const QString name = index.model() ? index.data(Qt::EditRole).toString() : QString();
    QTextCursor c = textCursor();
    c.beginEditBlock();
    c.select(QTextCursor::WordUnderCursor);
    c.removeSelectedText();
    c.insertText(name + QLatin1Char(':'));
    c.endEditBlock();
    setTextCursor(c);
}

// Replaces what stands between the last '@' and the cursor: "hi @bo" completed with "bob" becomes
// "hi @bob ". Without an '@' the text is inserted at the cursor.
void DisChatInputTextEdit::receiveInsertUserCompletion(const QModelIndex& index)
{
    const QString text = index.model() ? index.data(Qt::EditRole).toString() : QString();
    QTextCursor c = textCursor();
    c.beginEditBlock();
    const int pos = c.position();
    const int at = toPlainText().left(pos).lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        c.setPosition(at + 1);
        c.setPosition(pos, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    c.insertText(text + QLatin1Char(' '));
    c.endEditBlock();
    setTextCursor(c);
}

void DisChatInputTextEdit::disChanges(const DisChanges& changes)
{
    if (d->ownUserId.isNull() || d->channelId.isNull())
        return;
    // An overflowed set is not read item by item; emoji and enabled state are both redone as if
    // they had changed.
    if (changes.overflowed()) {
        d->replaceEmojiModel();
        refreshEnabled();
        return;
    }
    if (!DisCache::connection())
        return;
    const FlakeId guild = DisCache::guildIdOfChannel(d->channelId);
    if (guild.isNull())
        return;
    // Collected in flags, so a batch with many matching items causes one new model and one
    // refresh.
    bool newEmoji = false;
    bool refresh = false;
    for (const DisChange::Item& item : DisChange::filteredItems(&changes,
             {DisChange::ChannelChanged, DisChange::GuildMemberUpdated, DisChange::GuildEmojisChanged})) {
        switch (item.type) {
        case DisChange::ChannelChanged:
            refresh |= item.id0 == d->channelId;
            break;
        case DisChange::GuildMemberUpdated:
            refresh |= item.id0 == guild && item.id1 == d->ownUserId;
            break;
        case DisChange::GuildEmojisChanged:
            newEmoji |= item.id0 == guild;
            break;
        default:
            break;
        }
    }
    if (newEmoji)
        d->replaceEmojiModel();
    if (refresh)
        refreshEnabled();
}

bool DisChatInputTextEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == d->userCompleter->popup() && event->type() == QEvent::Show)
        d->userCompletionPending = false;
    return QPlainTextEdit::eventFilter(watched, event);
}

// The base class runs timers on this object too, and their events must reach it. The repaint timer
// is stopped at once because a QBasicTimer repeats.
void DisChatInputTextEdit::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != d->repaintTimer.timerId()) {
        QPlainTextEdit::timerEvent(event);
        return;
    }
    d->repaintTimer.stop();
    if (d->hintMode == QuickEditHint)
        viewport()->update();
}

// The early returns also skip afterEdit, so a key that submits, cancels or belongs to the
// completer leaves the popups as they are.
void DisChatInputTextEdit::keyPressEvent(QKeyEvent* e)
{
    const int key = e->key();
    const bool popupVisible = d->emojiPopupVisible() || d->userPopupVisible();
    if (!popupVisible) {
        if (key == Qt::Key_Escape) {
            emit pressedEscape();
            return;
        }
    } else if (key == Qt::Key_Escape || key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return
        || key == Qt::Key_Enter) {
        // The completer takes these.
        e->ignore();
        return;
    }

    bool tabPressed = false;
    if (key == Qt::Key_Up) {
        if (document()->isEmpty() && !popupVisible) {
            emit pressedUpWithNoContent();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    } else {
        // Only Shift is tested, so Shift+Return makes a new line while Ctrl+Return submits like
        // plain Return.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(e->modifiers() & Qt::ShiftModifier)) {
            // An empty document still counts one character, its final block separator.
            if (document()->characterCount() < 2)
                return;
            const QString text = toPlainText();
            // An odd number of fences before the cursor means an open block: "```int x" has one
            // and gets a new line, "```x```" has two and is submitted.
            if (!d->codeBlockAwareReturn || countCodeFences(text, textCursor().position()) % 2 == 0) {
                emit messageSubmitted(text);
                return;
            }
            // Inside an open code block Return is a new line.
        }
        // Plain Tab inserts nothing. It goes on to afterEdit, where it can open completion for an
        // unfinished emoji name or mention.
        if (key == Qt::Key_Tab) {
            tabPressed = true;
            if (e->modifiers() & Qt::ControlModifier)
                QPlainTextEdit::keyPressEvent(e);
            else
                e->accept();
        } else {
            QPlainTextEdit::keyPressEvent(e);
        }
    }
    d->afterEdit(e, tabPressed);
}

void DisChatInputTextEdit::paintEvent(QPaintEvent* event)
{
    // The base class paints first, so that the frame lies on top of the text.
    QPlainTextEdit::paintEvent(event);
    if (d->hintMode != QuickEditHint)
        return;
    const QRect frame = viewport()->rect();
    {
        QPainter p(viewport());
        MoxPaintUtils::fillBorderRect(&p, frame, QMargins(1, 1, 1, 1), QuickEditFrameColor);
    }
    // Scrolling moves only part of the viewport; the frame must be redrawn whole.
    const int scroll = verticalScrollBar()->value();
    // A partial paint after a scroll asks for a full one through a zero timer, which fires after
    // this event has returned. The full paint covers the frame and stops the timer, so the cycle
    // ends.
    if (event->rect().contains(frame))
        d->repaintTimer.stop();
    else if (scroll != d->lastScrollValue)
        d->repaintTimer.start(0, this);
    d->lastScrollValue = scroll;
}

// Has to accept what insertFromMimeData handles, or the base class could turn an image down before
// it gets there.
bool DisChatInputTextEdit::canInsertFromMimeData(const QMimeData* source) const
{
    return source->hasImage() || source->hasUrls() || QPlainTextEdit::canInsertFromMimeData(source);
}

void DisChatInputTextEdit::insertFromMimeData(const QMimeData* source)
{
    if (source->hasImage()) {
        emit pastingWithUploadableMimeData(source);
        return;
    }
    if (source->hasUrls()) {
        // One regular local file is enough to offer the whole data as an upload. Folders and web
        // links alone go to the base class.
        for (const QUrl& url : source->urls()) {
            if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) {
                emit pastingWithUploadableMimeData(source);
                return;
            }
        }
    }
    QPlainTextEdit::insertFromMimeData(source);
}

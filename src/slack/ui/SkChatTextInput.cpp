/*
 * Turns a plain text edit into an input for Slack messages. Beside the visible text it keeps a
 * list of tokens, each a cursor over a mention plus the id behind it, and swaps those ranges for
 * Slack markup when the text is read out. Typed keys first reach the document and then drive two
 * completers, one for mentions and one for emoji names; accepting a mention row adds a token. Text
 * changes mark the tokens dirty, and a short timer or the next markup read drops the damaged ones.
 * World, channel and own-user observers decide who may post or shout.
 */
#include "slack/ui/SkChatTextInput.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "slack/model/SkObs.h"
#include "slack/session/SkParse.h"
#include "slack/ui/SkEmojiCompl.h"
#include "slack/ui/SkEmojiRepair.h"
#include "slack/ui/SkMultiCompl.h"
#include "slack/ui/SkPlainString.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QTimerEvent>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextBlock>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>

#include <algorithm>

namespace SkChatTextInputImpl {

namespace {

// Both limits count the characters between the trigger and the cursor. The searches test for the
// trigger before the limit, so a mention of exactly 29 characters and an emoji name of exactly 19
// are still found.
constexpr int kMaxMention = 29;
constexpr int kMaxEmojiName = 19;

bool isWhite(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || c.isSpace();
}

// ASCII is held to letters, digits, '+', '-' and '_'; beyond ASCII, whatever Qt calls a letter or
// number passes. The colon is not a name character, so the backward search has to test for it
// first.
bool isEmojiNameChar(QChar c)
{
    const ushort u = c.unicode();
    if (u < 128)
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '+' || u == '-'
            || u == '_';
    return c.isLetterOrNumber();
}

// Escapes just the three characters that Slack markup reserves. It must run on the visible text
// alone: run over a finished "<@...>" it would turn the reference into plain text.
void appendEscaped(QString& out, const QChar* p, const QChar* end)
{
    for (; p < end; ++p) {
        switch (p->unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        default:
            out += *p;
        }
    }
}

// Writes the reference that replaces a token's visible text. A null id or a shout type outside 1
// to 3 adds nothing to the output.
void appendTotem(QString& out, const TotemRange& t)
{
    switch (t.kind) {
    case 0:
    case 1:
        if (!t.id.isNull()) {
            out += QLatin1String(t.kind == 0 ? "<@" : "<#");
            out += t.id.toString();
            out += QLatin1Char('>');
        }
        break;
    case 2:
        if (t.shoutType == 1)
            out += QLatin1String("<!here>");
        else if (t.shoutType == 2)
            out += QLatin1String("<!channel>");
        else if (t.shoutType == 3)
            out += QLatin1String("<!everyone>");
        break;
    default:
        break;
    }
}

} // namespace

// Builds the markup in two passes: the first escapes the text and puts references in place of
// tokens, the second converts emoji outside code. With "hi @bob <3" and a user token over 3 to 7
// whose id prints as U1, the first pass gives "hi <@U1> &lt;3". Token ranges are half open and
// index into the plain text, not the escaped one.
QString writeMarkup(const QString& plain, QVector<TotemRange> tokens)
{
    // The loop below moves forward through the text once, so it needs the tokens by position; the
    // widget keeps them in the order they were added.
    std::stable_sort(tokens.begin(), tokens.end(),
        [](const TotemRange& a, const TotemRange& b) { return a.start < b.start; });
    QString escaped;
    escaped.reserve(plain.size() + plain.size() / 8 + 16);
    const QChar* text = plain.constData();
    int done = 0;
    for (const TotemRange& t : tokens) {
        // An overlapping, reversed or overlong range makes the whole result a null string. After a
        // token over 3 to 7, one starting at 5 is refused, while one starting at 7 just touches it
        // and passes.
        if (t.start < done || t.end < t.start || t.end > plain.size())
            return QString();
        appendEscaped(escaped, text + done, text + t.start);
        appendTotem(escaped, t);
        done = t.end;
    }
    appendEscaped(escaped, text + done, text + plain.size());

    // The span handed over is a view into the buffer of escaped, so that string must stay alive
    // and unchanged while the items are in use.
    QVector<SkDehuman::Item> items;
    SkDehuman::dehumanizeTextOutsideCode(items,
        SkParse::StrSpan{escaped.constData(), escaped.constData() + escaped.size()});
    QString out;
    out.reserve(escaped.size());
    for (const SkDehuman::Item& item : items) {
        // Items of kind 1 carry an emoji name. If the repair yields nothing for it, the item's
        // original run is written instead, so unknown names stay as they were.
        if (item.kind == 1) {
            const QString emoji = Sk::repairColonUnicodeEmoji(item.name.begin, item.name.size(),
                Sk::ColonHyphensAsGiven, 0);
            if (!emoji.isEmpty()) {
                out += emoji;
                continue;
            }
        }
        out.append(item.run.begin, item.run.size());
    }
    return out;
}

// Walks back from the cursor to the '@' or '#' that opens the word being typed. The result's start
// is the index just after the trigger: in "hi @bo" with the cursor at 6, '@' is met at k = 2 and
// start is 4, so the query is "bo". Kind is 1 for '@', 2 for '#' and 0 when nothing is found.
MentionFind tryFindMentionBackwards(const QString& text, int pos)
{
    if (pos < 1 || pos > text.size())
        return {};
    int k = 0;
    int i = pos - 1;
    for (;; ++k, --i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('#'))
            return {2, pos - k};
        if (c == QLatin1Char(':'))
            return {};
        if (c == QLatin1Char('@'))
            return {1, pos - k};
        if (isWhite(c))
            break;
        if (k == kMaxMention || i == 0)
            return {};
    }
    // One blank crossed: a first and last name after '@'.
    if (k == kMaxMention || pos - k < 2)
        return {};
    // Past the first blank '@' alone opens a mention; '#' and ':' end the search, so a channel
    // name cannot hold a blank. Further blanks do not stop this loop, the length limit does. For
    // "@Ann Lee" with the cursor at 8 the result is start 1, with "Ann Lee" as the query.
    while (true) {
        ++k;
        --i;
        if (i < 0)
            return {};
        const QChar c = text.at(i);
        if (c == QLatin1Char('#') || c == QLatin1Char(':'))
            return {};
        if (c == QLatin1Char('@'))
            return {1, i + 1};
        if (k >= kMaxMention)
            return {};
    }
}

// Returns the index just after the opening colon, or -1. For ":smi" with the cursor at 4 it gives
// 1. A colon right before the cursor gives the cursor position itself, which callers have to treat
// as an empty name.
int tryFindEmojiNameBackwards(const QString& text, int pos)
{
    if (pos < 1 || pos > text.size())
        return -1;
    for (int k = 0, i = pos - 1; i >= 0; ++k, --i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(':'))
            return pos - k;
        if (isWhite(c) || !isEmojiNameChar(c) || k == kMaxEmojiName)
            return -1;
    }
    return -1;
}

// One token: the document range it covers and what it stands for.
struct Totem {
    // Qt moves this cursor along with edits elsewhere in the document, which keeps the range right
    // without any bookkeeping here.
    QTextCursor cursor;
    // The covered text as it was when the token was made, trigger included. validate() compares it
    // with the document to notice edits inside the token.
    QString text;
    // 0 stands for a user, 1 for a channel and 2 for a shout; the first two use id, the third uses
    // shoutType (1 here, 2 channel, 3 everyone).
    quint8 kind = 0;
    SkId id;
    quint32 shoutType = 0;
};

} // namespace SkChatTextInputImpl

using namespace SkChatTextInputImpl;

namespace {

enum Flag : quint16 {
    ReturnInCode = 1 << 0,
    SmallHeightHint = 1 << 1,
    EatAllTabs = 1 << 2,
    FilePasting = 1 << 3,
    // Set on text changes and cleared once the tokens were checked against the document.
    TotemsDirty = 1 << 4,
    // Tells whether extra selections are installed in the editor, so that removing the last token
    // still clears its underline.
    SelectionsSet = 1 << 6,
    OptUsePermissions = 1 << 7,
    OptRequireJoin = 1 << 8,
    // This flag and the next two are results of recomputePermissions(), not settings; a value
    // written elsewhere is lost at the next recomputation.
    EveryoneAllowed = 1 << 9,
    ChanMentionsAllowed = 1 << 10,
    PostingAllowed = 1 << 11,
};

const QColor kEditingFrame(0xcc, 0x55, 0x55);

// The observer callbacks receive the base type only. These subclasses add the way back to the
// owning input, which the callbacks reach with a static_cast.
struct WorldObs : Sk::Obs::World {
    SkChatTextInputPriv* owner = nullptr;
};
struct ChanObs : Sk::Obs::Chan {
    SkChatTextInputPriv* owner = nullptr;
};
struct OwnUserObs : Sk::Obs::User {
    SkChatTextInputPriv* owner = nullptr;
};

} // namespace

// Holds the state behind the input and the logic for completion, tokens and permissions. A valid
// pending rectangle means that a search is running, and it is also where the pop-up goes; an
// invalid one makes late results be ignored.
class SkChatTextInputPriv {
public:
    explicit SkChatTextInputPriv(SkChatTextInput* q) : q(q) {}

    bool on(quint16 f) const { return flags & f; }
    void set(quint16 f, bool v) { flags = v ? (flags | f) : (flags & ~f); }

    bool mentionOpen() const { return mentionCompleter->popup()->isVisible(); }
    bool emojiOpen() const { return emojiCompleter->popup()->isVisible(); }
    QRect popupRect(int triggerPos) const;
    static void selectFirstRow(QCompleter* c);
    void mentionStep(const QKeyEvent* e, bool tab);
    void emojiStep(const QKeyEvent* e, bool tab);
    void showMentionResults();
    void acceptMention(const QModelIndex& index);
    void acceptEmoji(const QModelIndex& index);

    // Lets the observer callbacks skip useless work. Inside a thread the shout permissions stay
    // off whatever the observers report, so there only the join rule can change the outcome.
    bool permissionsMayChange() const { return on(OptRequireJoin) || (on(OptUsePermissions) && thread.isNull()); }
    void recomputePermissions();
    void readPreferences()
    {
        set(ReturnInCode, g_preferences && g_preferences->return_creates_new_line_in_code_blocks);
    }

    static bool validate(Totem& t, bool* shrunk);
    void updateTotemsIfNecessary();
    void refreshSelections();
    void clearTotems();
    void addTotem(int start, int end, quint8 kind, SkId id, quint32 shoutType);

    SkChatTextInput* q;
    SkMultiComplModel* mentionModel = nullptr;
    SkMultiComplItemDelegate* mentionDelegate = nullptr;
    QCompleter* mentionCompleter = nullptr;
    SkEmojiComplModel* emojiModel = nullptr;
    QCompleter* emojiCompleter = nullptr;
    SkEmojiComplItemDelegate* emojiDelegate = nullptr;
    SkWorld world = 0;
    SkId chan;
    SkTs thread;
    WorldObs worldObs;
    ChanObs chanObs;
    OwnUserObs userObs;
    // In order of insertion, not of position. Ranges may be out of date while TotemsDirty is set.
    QVector<std::shared_ptr<Totem>> totems;
    QTextCharFormat totemFormat;
    QBasicTimer totemTimer;
    QBasicTimer frameTimer;
    QRect pendingMention;
    QRect pendingEmoji;
    SkChatTextInput::ModeIndicator mode = SkChatTextInput::NoIndicator;
    int lastScroll = 0;
    // Posting starts out allowed, so the input is writable until the observers have reported
    // something that forbids it.
    quint16 flags = EatAllTabs | FilePasting | OptRequireJoin | PostingAllowed;
};

// Takes the index of the trigger character itself, so the pop-up lines up with the '@', '#' or ':'
// and does not wander as the name grows.
QRect SkChatTextInputPriv::popupRect(int triggerPos) const
{
    QTextCursor c(q->document());
    c.setPosition(triggerPos);
    QRect r = q->cursorRect(c);
    // QRect's right edge is inclusive, hence the -1: with an average character width of 7 the
    // rectangle is 210 pixels wide.
    r.setRight(r.left() + 30 * q->fontMetrics().averageCharWidth() - 1);
    // Far below the screen: the completer then opens the pop-up above the line.
    r.setBottom(r.bottom() + 8192);
    return r;
}

void SkChatTextInputPriv::selectFirstRow(QCompleter* c)
{
    SkMultiComplImpl::selectFirstRow(c);
}

// Has to run after the key has changed the document, because it judges the character now before
// the cursor. A search starts on Tab, or when the first character of a name follows a trigger;
// while one is pending, each further key with text, Backspace included, runs it again. Keys
// without text, such as the arrows, leave it alone.
void SkChatTextInputPriv::mentionStep(const QKeyEvent* e, bool tab)
{
    const QString text = q->toPlainText();
    const int pos = q->textCursor().position();
    bool run = tab;
    if (!run && !e->text().isEmpty()) {
        // Typing "b" after "@" leaves the cursor at 2 with '@' at index 0, which starts a search.
        // Backspace is excluded because it can also leave one character behind the trigger without
        // anything having been typed.
        if (pos >= 2 && pos <= text.size()
            && (text.at(pos - 2) == QLatin1Char('@') || text.at(pos - 2) == QLatin1Char('#'))
            && e->key() != Qt::Key_Backspace && !text.at(pos - 1).isSpace() && !text.at(pos - 1).isPunct())
            run = true;
        else
            run = pendingMention.isValid();
    }
    if (!run)
        return;
    const MentionFind found = tryFindMentionBackwards(text, pos);
    // No trigger in reach, or a trigger with nothing after it: the search ends and old rows are
    // cleared so they cannot show up in the next one.
    if (found.kind == 0 || found.start >= pos) {
        pendingMention = QRect();
        if (mentionOpen())
            mentionCompleter->popup()->hide();
        mentionModel->clearCurrentResults();
        return;
    }
    const QString query = text.mid(found.start, pos - found.start);
    pendingMention = popupRect(found.start - 1);
    // The two pop-ups exclude each other, as keys are routed to whichever one is open.
    pendingEmoji = QRect();
    if (emojiOpen())
        emojiCompleter->popup()->hide();
    if (found.kind == 2) {
        mentionModel->queryChanName(query);
    } else {
        SkMultiComplModel::UserNameOptions options = 0;
        // Shouts are offered only as far as the permissions allow, which keeps the list in step
        // with recomputePermissions().
        if (on(ChanMentionsAllowed))
            options |= SkMultiComplModel::OfferHere | SkMultiComplModel::OfferChannel;
        if (on(EveryoneAllowed))
            options |= SkMultiComplModel::OfferEveryone;
        mentionModel->queryUserName(query, options);
    }
    // Shows the rows at hand. The pending rectangle stays valid even if no pop-up opens, so that
    // showMentionResults() can open it when more results arrive.
    mentionCompleter->complete(pendingMention);
    selectFirstRow(mentionCompleter);
}

// Runs when the model reports results, perhaps after the user has moved on; without a pending
// rectangle they are ignored. If there is still nothing to show, the search ends, and it takes a
// new trigger or Tab to start another.
void SkChatTextInputPriv::showMentionResults()
{
    if (!pendingMention.isValid())
        return;
    mentionCompleter->complete(pendingMention);
    selectFirstRow(mentionCompleter);
    if (!mentionOpen())
        pendingMention = QRect();
}

// The counterpart of mentionStep() for emoji names, also run after the key took effect. Here the
// completer filters a full model by its prefix, while the mention model is queried and shown
// unfiltered.
void SkChatTextInputPriv::emojiStep(const QKeyEvent* e, bool tab)
{
    const QString text = q->toPlainText();
    const int pos = q->textCursor().position();
    if (!tab && pos > 1 && text.size() >= 2 && pos <= text.size() && text.at(pos - 1) == QLatin1Char(':')) {
        // A typed colon ends the name.
        pendingEmoji = QRect();
        if (emojiOpen())
            emojiCompleter->popup()->hide();
    }
    bool run = tab;
    if (!run && !e->text().isEmpty()) {
        if (pos >= 2 && pos <= text.size() && text.at(pos - 2) == QLatin1Char(':') && e->key() != Qt::Key_Backspace
            && !isWhite(text.at(pos - 1)))
            run = true;
        else
            run = pendingEmoji.isValid();
    }
    if (!run)
        return;
    const int start = tryFindEmojiNameBackwards(text, pos);
    if (start < 0 || start >= pos) {
        pendingEmoji = QRect();
        if (emojiOpen())
            emojiCompleter->popup()->hide();
        return;
    }
    const QString query = text.mid(start, pos - start);
    const QRect rect = popupRect(start - 1);
    pendingMention = QRect();
    if (mentionOpen()) {
        mentionCompleter->popup()->hide();
        mentionModel->clearCurrentResults();
    }
    pendingEmoji = rect;
    if (emojiCompleter->completionPrefix() != query)
        emojiCompleter->setCompletionPrefix(query);
    emojiCompleter->complete(rect);
    selectFirstRow(emojiCompleter);
}

// Replaces the typed part of a mention with the chosen name and a blank, then lays a token over
// trigger and name. The trigger is searched again, since the text is what counts at the moment of
// choice; if it is gone, nothing is inserted.
void SkChatTextInputPriv::acceptMention(const QModelIndex& index)
{
    pendingMention = QRect();
    pendingEmoji = QRect();
    const QString text = q->toPlainText();
    const int length = text.size();
    const int pos = q->textCursor().position();
    const MentionFind found = tryFindMentionBackwards(text, pos);
    if (found.kind == 0 || found.start <= 0 || found.start > length)
        return;
    // The completer hands out an index of its own proxy: read the row there.
    const QString c = index.data(Qt::EditRole).toString();
    // Unfiltered, the completer's proxy keeps the model's rows.
    const int modelRow = index.row();
    const int r = mentionModel->rowType(modelRow);
    // The row must suit the trigger: users (1) and shouts (3) go with '@', channels (2) with '#'.
    // This catches a row left over from a search of the other kind.
    if (!((found.kind == 1 && (r == 1 || r == 3)) || (found.kind == 2 && r == 2))) {
        mentionModel->clearCurrentResults();
        return;
    }
    int end = pos;
    // If the full name already stands after the trigger, all of it is replaced, not just the part
    // before the cursor. In "@Bob hi" with the cursor at 3, choosing "bob" moves end from 3 to 4;
    // otherwise the rest of the old name would remain behind the new one.
    if (text.midRef(found.start).startsWith(c, Qt::CaseInsensitive)) {
        end = found.start + c.size();
        if (end > length)
            end = pos;
    }
    // The insertion brings its own blank, so one that is already there is taken in to avoid two.
    if (end < length && text.at(end) == QLatin1Char(' '))
        ++end;
    QTextCursor cur = q->textCursor();
    // The edit block makes removal and insertion a single undo step.
    cur.beginEditBlock();
    cur.setPosition(found.start);
    cur.setPosition(end, QTextCursor::KeepAnchor);
    cur.insertText(c + QLatin1Char(' '));
    cur.endEditBlock();
    q->setTextCursor(cur);

    // The token includes the trigger but not the blank. After "@bo" became "@bob " the cursor is
    // at 5, giving a token from 0 to 4.
    const int tStart = found.start - 1;
    const int tEnd = cur.position() - 1;
    // Old tokens at the same start or damaged by the insertion must go before the new one is
    // added; overlapping ranges would make writeMarkup() return a null string.
    totems.erase(std::remove_if(totems.begin(), totems.end(),
                     [&](const std::shared_ptr<Totem>& t) {
                         bool shrunk = false;
                         return t->cursor.selectionStart() == tStart || !validate(*t, &shrunk);
                     }),
        totems.end());
    if (r == 1)
        addTotem(tStart, tEnd, 0, mentionModel->rowToId(modelRow), 0);
    else if (r == 2)
        addTotem(tStart, tEnd, 1, mentionModel->rowToId(modelRow), 0);
    else if (const int s = mentionModel->rowToShoutType(modelRow); s >= 1 && s <= 3)
        addTotem(tStart, tEnd, 2, SkId(), quint32(s));
    refreshSelections();
    mentionModel->clearCurrentResults();
}

// Completes the name and closes it with a colon, so ":smi" becomes ":smile: ". No token is made:
// the emoji stays ordinary text, and writeMarkup() recognizes it on output.
void SkChatTextInputPriv::acceptEmoji(const QModelIndex& index)
{
    pendingMention = QRect();
    pendingEmoji = QRect();
    const QString text = q->toPlainText();
    const int pos = q->textCursor().position();
    const int start = tryFindEmojiNameBackwards(text, pos);
    // Covers both -1 for no name and guards the position used below; a found name starts at 1 or
    // later because its colon comes first.
    if (start <= 0)
        return;
    QTextCursor cur = q->textCursor();
    cur.beginEditBlock();
    cur.setPosition(start);
    cur.setPosition(pos, QTextCursor::KeepAnchor);
    cur.insertText(index.data(Qt::EditRole).toString() + QLatin1String(": "));
    cur.endEditBlock();
    q->setTextCursor(cur);
}

// Works the three permission flags out anew from the observers. Until the channel type, the user's
// level and the workspace info are all known, shouts are off and posting is on. Posting is refused
// only in a normal channel that the user has not joined, and only with the join rule set.
void SkChatTextInputPriv::recomputePermissions()
{
    const bool wasPosting = on(PostingAllowed);
    bool everyone = false;
    bool chanMentions = false;
    bool posting = true;
    const quint8 t = chanObs.type();
    const quint8 p = userObs.permLevel();
    const Sk::WspaceInfo info = worldObs.wspaceInfo();
    if (world && !chan.isNull() && on(OptUsePermissions) && t != 0 && p != 0 && info) {
        if (t == quint8(Sk::ChanType::Multi) && thread.isNull()) {
            chanMentions = p >= info.shoutChanPermLevel();
        } else if (t == quint8(Sk::ChanType::Normal)) {
            if (on(OptRequireJoin))
                posting = chanObs.isJoined();
            if (thread.isNull()) {
                // In the general channel a channel-wide shout reaches everybody, so it needs both
                // levels. With everyone at 3 and channel at 2, a user of level 2 gets neither
                // there, but may shout to the channel elsewhere.
                if (chanObs.isGeneral()) {
                    everyone = p >= info.shoutEveryonePermLevel();
                    chanMentions = everyone && p >= info.shoutChanPermLevel();
                } else {
                    chanMentions = p >= info.shoutChanPermLevel();
                }
            }
        }
    }
    set(EveryoneAllowed, everyone);
    set(ChanMentionsAllowed, chanMentions);
    set(PostingAllowed, posting);
    // The editor is touched on a real change only, so a placeholder set from outside survives
    // recomputations that leave posting as it was.
    if (posting != wasPosting) {
        q->setReadOnly(!posting);
        q->setPlaceholderText(posting
                ? QString()
                : QCoreApplication::translate("Slack_Chat_Input", "This account cannot post in this channel."));
    }
}

// Checks that a token still covers its original text. Typing "x" right behind "@bob" can stretch
// the cursor to "@bobx"; it is cut back to "@bob" and shrunk is set. An edit inside the name
// breaks the prefix, and the caller drops the token. The flag is never reset here, so one variable
// can gather the result over many tokens.
bool SkChatTextInputPriv::validate(Totem& t, bool* shrunk)
{
    if (t.cursor.isNull() || t.text.isEmpty() || !t.cursor.document())
        return false;
    const QString selected = t.cursor.selectedText();
    if (!selected.startsWith(t.text))
        return false;
    if (selected.size() > t.text.size()) {
        const int from = t.cursor.selectionStart();
        t.cursor.setPosition(from);
        t.cursor.setPosition(from + t.text.size(), QTextCursor::KeepAnchor);
        *shrunk = true;
    }
    return true;
}

// Called by the timer and before the markup is read, so a message submitted within the delay is
// still written from checked tokens.
void SkChatTextInputPriv::updateTotemsIfNecessary()
{
    totemTimer.stop();
    if (!on(TotemsDirty))
        return;
    set(TotemsDirty, false);
    bool changed = false;
    const int before = totems.size();
    totems.erase(std::remove_if(totems.begin(), totems.end(),
                     [&](const std::shared_ptr<Totem>& t) { return !validate(*t, &changed); }),
        totems.end());
    if (changed || totems.size() != before)
        refreshSelections();
}

// Qt replaces the whole set of extra selections at once, so the list is rebuilt from all tokens.
// The early return spares the call when there was and is nothing to underline.
void SkChatTextInputPriv::refreshSelections()
{
    if (totems.isEmpty() && !on(SelectionsSet))
        return;
    QList<QTextEdit::ExtraSelection> list;
    for (const auto& t : totems)
        list.append(QTextEdit::ExtraSelection{t->cursor, totemFormat});
    q->setExtraSelections(list);
    set(SelectionsSet, !list.isEmpty());
}

void SkChatTextInputPriv::clearTotems()
{
    totems.clear();
    totemTimer.stop();
    set(TotemsDirty, false);
    if (on(SelectionsSet)) {
        q->setExtraSelections({});
        set(SelectionsSet, false);
    }
}

// Takes a half-open range of document positions; the text must already be in place, as the
// snapshot is read from it. An empty range is dropped. The underline appears only after
// refreshSelections(), which callers run once after their last token.
void SkChatTextInputPriv::addTotem(int start, int end, quint8 kind, SkId id, quint32 shoutType)
{
    auto t = std::make_shared<Totem>();
    t->cursor = QTextCursor(q->document());
    t->cursor.setPosition(start);
    t->cursor.setPosition(end, QTextCursor::KeepAnchor);
    t->text = t->cursor.selectedText();
    t->kind = kind;
    t->id = id;
    t->shoutType = shoutType;
    if (!t->text.isEmpty())
        totems.append(std::move(t));
}

SkChatTextInput::SkChatTextInput(QWidget* parent) : QPlainTextEdit(parent), d(new SkChatTextInputPriv(this))
{
    d->readPreferences();
    d->totemFormat.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    d->worldObs.owner = d.get();
    d->chanObs.owner = d.get();
    d->userObs.owner = d.get();
    d->worldObs.setCallback([](Sk::Obs::World* o, Sk::Obs::World::Props changed) {
        SkChatTextInputPriv* p = static_cast<WorldObs*>(o)->owner;
        if (!(changed & 9))
            return;
        // The own user can become known or change after the world was set, so the user observer is
        // pointed at the new one here.
        if (o->user() != p->userObs.user())
            p->userObs.setParams(p->world, o->user(), Sk::Obs::User::PermLevel, 0);
        if (p->permissionsMayChange())
            p->recomputePermissions();
    });
    d->chanObs.setCallback([](Sk::Obs::Chan* o, Sk::Obs::Chan::Props changed) {
        SkChatTextInputPriv* p = static_cast<ChanObs*>(o)->owner;
        if ((changed & 161) && p->permissionsMayChange())
            p->recomputePermissions();
    });
    d->userObs.setCallback([](Sk::Obs::User* o, Sk::Obs::User::Props changed, bool) {
        SkChatTextInputPriv* p = static_cast<OwnUserObs*>(o)->owner;
        if ((changed & Sk::Obs::User::PermLevel) && p->permissionsMayChange())
            p->recomputePermissions();
    });

    d->mentionModel = new SkMultiComplModel(this);
    d->mentionDelegate = new SkMultiComplItemDelegate(this);
    d->mentionCompleter = new QCompleter(this);
    d->mentionCompleter->setObjectName(QStringLiteral("mentionCompleter"));
    d->emojiModel = new SkEmojiComplModel(this);
    d->emojiCompleter = new QCompleter(this);
    d->emojiCompleter->setObjectName(QStringLiteral("emojiCompleter"));
    d->emojiDelegate = new SkEmojiComplItemDelegate(this);

    const auto setUp = [this](QCompleter* c, QAbstractItemModel* model, QCompleter::CompletionMode mode) {
        c->setModel(model);
        c->setWidget(this);
        c->setCompletionMode(mode);
        c->setFilterMode(Qt::MatchContains);
        c->setCaseSensitivity(Qt::CaseInsensitive);
        c->setCompletionColumn(0);
        c->setMaxVisibleItems(4);
        auto* view = new QListView;
        view->setUniformItemSizes(true);
        // Rows take the pop-up's width; a long name is cut, not scrolled to.
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The completer takes ownership of the view.
        c->setPopup(view);
        return view;
    };
    // Unfiltered mode matters beyond looks: acceptMention() uses the completer's row number
    // directly as the model's row, which holds only while the proxy leaves no rows out.
    QListView* mentionView = setUp(d->mentionCompleter, d->mentionModel, QCompleter::UnfilteredPopupCompletion);
    mentionView->setItemDelegate(d->mentionDelegate);
    d->mentionDelegate->setModel(d->mentionModel);
    d->mentionDelegate->setView(mentionView);
    QListView* emojiView = setUp(d->emojiCompleter, d->emojiModel, QCompleter::PopupCompletion);
    emojiView->setItemDelegate(d->emojiDelegate);
    d->emojiDelegate->setModel(d->emojiModel);
    d->emojiDelegate->setView(emojiView);

    connect(d->mentionCompleter, QOverload<const QModelIndex&>::of(&QCompleter::activated), this,
        [this](const QModelIndex& index) { d->acceptMention(index); });
    connect(d->emojiCompleter, QOverload<const QModelIndex&>::of(&QCompleter::activated), this,
        [this](const QModelIndex& index) { d->acceptEmoji(index); });
    connect(d->mentionModel, &SkMultiComplModel::resultsReady, this, [this] { d->showMentionResults(); });
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // Any change may cut into a token, also one that no key made (a paste).
        d->set(TotemsDirty, true);
        // A running timer is not restarted, so the check comes 20 ms after the first change even
        // if typing goes on.
        if (!d->totemTimer.isActive() && !d->totems.isEmpty())
            d->totemTimer.start(20, this);
    });
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, [this] { d->readPreferences(); });
}

SkChatTextInput::~SkChatTextInput()
{
    d->totemTimer.stop();
    d->frameTimer.stop();
}

// Distinguishes three changes. A new world resets models, pop-ups and tokens; a new channel or
// thread keeps them and re-aims the observers; new options alone just recompute the permissions.
// The fields are stored first because the observer callbacks read them.
void SkChatTextInput::setParams(SkWorld world, SkId chan, SkTs thread, Options options)
{
    const bool usePerms = options & UsePermissions;
    const bool requireJoin = options & RequireJoinToPost;
    if (world == d->world && chan == d->chan && thread == d->thread && usePerms == d->on(OptUsePermissions)
        && requireJoin == d->on(OptRequireJoin))
        return;
    const bool worldChanged = world != d->world;
    const bool placeChanged = chan != d->chan || thread != d->thread;
    d->world = world;
    d->chan = chan;
    d->thread = thread;
    d->set(OptUsePermissions, usePerms);
    d->set(OptRequireJoin, requireJoin);
    if (worldChanged) {
        d->pendingMention = QRect();
        d->pendingEmoji = QRect();
        d->mentionModel->setWorld(world);
        d->mentionDelegate->setWorld(world);
        d->emojiModel->setWorld(world);
        d->emojiDelegate->setWorld(world);
        if (d->mentionOpen())
            d->mentionCompleter->popup()->hide();
        if (d->emojiOpen())
            d->emojiCompleter->popup()->hide();
        // The tokens' ids were picked in the old world. The text itself stays, now as plain text.
        d->clearTotems();
    } else if (!placeChanged) {
        d->recomputePermissions();
        return;
    }
    // The world observer goes first, since the user observer below asks it for the own user.
    d->worldObs.setParams(world, 9);
    d->chanObs.setParams(world, chan, Sk::Obs::Chan::Type | Sk::Obs::Chan::General | Sk::Obs::Chan::Joined);
    d->userObs.setParams(world, d->worldObs.user(), Sk::Obs::User::PermLevel, 0);
    d->recomputePermissions();
}

SkWorld SkChatTextInput::world() const
{
    return d->mentionModel->world();
}

// Loads Slack markup for editing: the visible form goes into the editor, and extras of kind 0
// become user tokens again so that they are written back as references. Old tokens are cleared
// first, and the text is set before the new ones because their offsets refer to it.
void SkChatTextInput::setUnparsedText(const QString& slackText)
{
    d->pendingMention = QRect();
    d->pendingEmoji = QRect();
    d->clearTotems();
    Sk::PlainString s;
    s.setParams(Sk::PlainStringParams{world(), slackText, Sk::PlainStringParams::WantExtras});
    setPlainText(s.output());
    for (const Sk::PlainStringExtra::Item& x : s.extras()) {
        if (x.kind == 0)
            d->addTotem(x.start, x.start + x.length, 0, x.id, 0);
    }
    // Setting the text raised the dirty flag through textChanged, but tokens just made from that
    // text need no check.
    d->set(TotemsDirty, false);
    d->totemTimer.stop();
    d->refreshSelections();
}

// Damaged tokens are dropped before the ranges are used; a stale one would replace text that is no
// longer the mention.
QString SkChatTextInput::dehumanizedPlainText() const
{
    d->updateTotemsIfNecessary();
    return writeMarkup(toPlainText(), tokens());
}

// Gives the ranges as the cursors stand now, without checking them and in order of insertion.
QVector<TotemRange> SkChatTextInput::tokens() const
{
    QVector<TotemRange> out;
    out.reserve(d->totems.size());
    for (const auto& t : d->totems)
        out.append(TotemRange{t->cursor.selectionStart(), t->cursor.selectionEnd(), t->kind, t->id, t->shoutType});
    return out;
}

bool SkChatTextInput::hasSendPerms() const
{
    return !(d->on(OptRequireJoin) && !d->on(PostingAllowed));
}
bool SkChatTextInput::everyoneAllowed() const
{
    return d->on(EveryoneAllowed);
}
bool SkChatTextInput::channelMentionsAllowed() const
{
    return d->on(ChanMentionsAllowed);
}
SkChatTextInput::ModeIndicator SkChatTextInput::modeIndicator() const
{
    return d->mode;
}

void SkChatTextInput::setModeIndicator(ModeIndicator mode)
{
    if (mode == d->mode)
        return;
    d->mode = mode;
    // Recording the scroll position on entry keeps the first paint from mistaking an earlier
    // scroll for a new one.
    if (mode == EditingIndicator)
        d->lastScroll = verticalScrollBar()->value();
    else
        d->frameTimer.stop();
    viewport()->update();
}

bool SkChatTextInput::useSmallHeightSizeHint() const
{
    return d->on(SmallHeightHint);
}

void SkChatTextInput::setUseSmallHeightSizeHint(bool on)
{
    if (on == d->on(SmallHeightHint))
        return;
    d->set(SmallHeightHint, on);
    // Makes the layout ask for sizeHint() again.
    updateGeometry();
}

bool SkChatTextInput::eatAllTabInputs() const
{
    return d->on(EatAllTabs);
}
void SkChatTextInput::setEatAllTabInputs(bool on)
{
    d->set(EatAllTabs, on);
}
bool SkChatTextInput::allowFilePasting() const
{
    return d->on(FilePasting);
}
void SkChatTextInput::setAllowFilePasting(bool on)
{
    d->set(FilePasting, on);
}
int SkChatTextInput::tokenTimerId() const
{
    return d->totemTimer.timerId();
}
int SkChatTextInput::frameTimerId() const
{
    return d->frameTimer.timerId();
}

QSize SkChatTextInput::sizeHint() const
{
    QSize s = QAbstractScrollArea::sizeHint();
    if (d->on(SmallHeightHint))
        s.setHeight(3 * fontMetrics().height());
    return s;
}

// Handles keys in order of claim: an open pop-up, then the signals to the owner, then keys left to
// the parent, and last the text itself. The completion steps come at the end because they look at
// the changed text.
void SkChatTextInput::keyPressEvent(QKeyEvent* e)
{
    const int key = e->key();
    const Qt::KeyboardModifiers mods = e->modifiers();
    const bool mentionOpen = d->mentionOpen();
    const bool emojiOpen = d->emojiOpen();
    const bool popupOpen = mentionOpen || emojiOpen;
    const bool empty = document()->isEmpty();
    const bool isReturn = key == Qt::Key_Return || key == Qt::Key_Enter;
    const bool isTab = key == Qt::Key_Tab || key == Qt::Key_Backtab;

    if (popupOpen) {
        if (isTab || isReturn) {
            e->ignore(); // the completer takes the row
            return;
        }
        if (key == Qt::Key_Escape) {
            // Clearing the rectangle matters as much as closing the pop-up: results still on their
            // way would otherwise open it again.
            if (mentionOpen)
                d->pendingMention = QRect();
            if (emojiOpen)
                d->pendingEmoji = QRect();
            e->ignore();
            return;
        }
    } else {
        if (key == Qt::Key_Escape) {
            emit pressedEscape();
            return;
        }
        if (key == Qt::Key_Up && empty) {
            emit pressedUpWithNoContent();
            return;
        }
        // Return submits, while Shift+Return falls through to the editor as a line break. With the
        // preference set, Return inside a code block falls through as well.
        if (isReturn && !(mods & Qt::ShiftModifier)) {
            const QString text = toPlainText();
            if (!d->on(ReturnInCode)
                || !SkParse::isCursorPositionInsideCodeBlock(text.constData(), text.size(), textCursor().position())) {
                emit submitted();
                return;
            }
        }
    }
    if (mods == Qt::ControlModifier && popupOpen
        && (key == Qt::Key_J || key == Qt::Key_N || key == Qt::Key_K || key == Qt::Key_P)) {
        QWidget* popup = mentionOpen ? d->mentionCompleter->popup() : d->emojiCompleter->popup();
        const bool down = key == Qt::Key_J || key == Qt::Key_N;
        // The key is posted to the pop-up as a plain arrow without Ctrl, so its list moves by its
        // usual rules. The event queue owns and deletes the event.
        QCoreApplication::postEvent(popup,
            new QKeyEvent(QEvent::KeyPress, down ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier));
        e->accept();
        return;
    }
    // The tab scrolls and copies its log for these.
    if (key == Qt::Key_PageUp || key == Qt::Key_PageDown || (key == Qt::Key_End && empty)
        || (e->matches(QKeySequence::Copy) && !textCursor().hasSelection()) || (isTab && !d->on(EatAllTabs) && empty)) {
        // An ignored key event travels on to the parent widget.
        e->ignore();
        return;
    }

    d->set(TotemsDirty, true);
    // Tab inserts no tab character; it asks for completion at the cursor. Accepting it keeps the
    // focus here.
    const bool tab = key == Qt::Key_Tab && !(mods & Qt::ControlModifier);
    if (tab)
        e->accept();
    else
        QPlainTextEdit::keyPressEvent(e);
    d->mentionStep(e, tab);
    d->emojiStep(e, tab);
}

void SkChatTextInput::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    if (d->mode != EditingIndicator)
        return;
    const QRect frame = viewport()->rect();
    {
        // The painter lives in its own block so that it is finished before the rest of the method
        // runs.
        QPainter p(viewport());
        MoxPaintUtils::fillBorderRect(&p, frame, QMargins(1, 1, 1, 1), kEditingFrame);
    }
    // Scrolling repaints part of the viewport: draw the frame whole again.
    const int scroll = verticalScrollBar()->value();
    // Goes through a zero timer because an update should not be requested from within painting.
    // The full repaint that follows contains the whole frame, so it does not start the timer
    // again.
    if (!event->rect().contains(frame) && scroll != d->lastScroll)
        d->frameTimer.start(0, this);
    d->lastScroll = scroll;
}

void SkChatTextInput::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == d->totemTimer.timerId()) {
        d->updateTotemsIfNecessary();
        return;
    }
    if (event->timerId() == d->frameTimer.timerId()) {
        // A QBasicTimer repeats until stopped; the token timer is stopped inside
        // updateTotemsIfNecessary().
        d->frameTimer.stop();
        if (d->mode == EditingIndicator)
            viewport()->update();
        return;
    }
    QPlainTextEdit::timerEvent(event);
}

namespace {

// The path of the one existing local file the data names; empty otherwise.
QString singleLocalFile(const QMimeData* source)
{
    if (!source->hasUrls())
        return QString();
    const QList<QUrl> urls = source->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return QString();
    const QString path = urls.first().toLocalFile();
    // Directories and paths that do not exist count as no file, so they are pasted in the ordinary
    // way.
    return QFileInfo(path).isFile() ? path : QString();
}

} // namespace

bool SkChatTextInput::canInsertFromMimeData(const QMimeData* source) const
{
    if (d->on(FilePasting) && (source->hasImage() || !singleLocalFile(source).isEmpty()))
        return true;
    return QPlainTextEdit::canInsertFromMimeData(source);
}

// A single local file goes before image data, so a source offering both is reported by its path.
// An image that cannot be read as a QImage falls through to ordinary pasting, as does everything
// when file pasting is off.
void SkChatTextInput::insertFromMimeData(const QMimeData* source)
{
    if (d->on(FilePasting)) {
        const QString path = singleLocalFile(source);
        if (!path.isEmpty()) {
            emit filePathPasted(path);
            return;
        }
        if (source->hasImage()) {
            const QImage image = qvariant_cast<QImage>(source->imageData());
            if (!image.isNull()) {
                emit imagePasted(image);
                return;
            }
        }
    }
    QPlainTextEdit::insertFromMimeData(source);
}

/*
 * Turns message text into an ordered list of typed pieces that point into the caller's characters.
 * For display, triple-backtick fences are cut first; the stretches between them go through
 * parseRegularBlock, which merges the matches of four expressions by position. Typed input takes a
 * similar single pass with two expressions and no fences. Both passes share the once-built
 * expressions, MatchList and matchableSubject, and rely on match offsets being valid in the
 * caller's buffer as well as in the matched subject.
 */
#include "discord/client/DisChatParse.h"

#include <QtCore/QRegularExpression>

#include <vector>

namespace DisMessageParse {

namespace {

// Optimising on first use is what Qt does anyway since 5.12; the flag is kept
// so the options read as the parser intends them.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
constexpr QRegularExpression::PatternOptions ReOptions = QRegularExpression::MultilineOption
    | QRegularExpression::OptimizeOnFirstUsageOption;
QT_WARNING_POP

struct Expressions {
    QRegularExpression emoji{QStringLiteral("\\<a?\\:([a-zA-Z0-9_]+)\\:(\\d+)\\>"), ReOptions};
    // For "<@!5>" the engine first takes "@" alone, fails on "!" where a digit must follow, and
    // backtracks to "@!". Group 1 therefore holds the full sigil whatever the order of the
    // alternatives.
    QRegularExpression mentionedId{QStringLiteral("\\<(\\@|\\@\\!|\\#|\\@\\&)(\\d+)\\>"), ReOptions};
    // The whitespace before a link belongs to the match but not to group 1. The link runs to the
    // next whitespace, so punctuation directly after it is part of it.
    QRegularExpression cheapUrl{QStringLiteral("(?:\\s|^|\\n)(https?\\:\\/\\/[^\\s]+)"), ReOptions};
    QRegularExpression inlineCode{QStringLiteral("`([^`]+)`"), ReOptions};
    QRegularExpression emojiColonInput{QStringLiteral("\\:([a-zA-Z0-9_-]{1,50})\\:"), ReOptions};
    // The "#" is required and its digits are not: "@bob#" matches with an empty group 2, while
    // "@bob" alone stays plain text. The name may hold spaces and line breaks.
    QRegularExpression mentionInputWithId{QStringLiteral("\\@([^\\#\\@]{1,50})\\#(\\d*)"), ReOptions};
};

const Expressions& expressions()
{
    static const Expressions e;
    return e;
}

// Built before the entry point runs, so first use never races.
[[maybe_unused]] const Expressions& g_expressionsAtStart = expressions();

// Every match of one expression in order; matches behind the read position
// are skipped as the position moves on.
class MatchList {
public:
    // `possible` false: the subject lacks a character every match needs, so
    // the expression is not run at all.
    MatchList(const QRegularExpression& re, const QString& subject, bool possible = true)
    {
        if (!possible)
            return;
        auto it = re.globalMatch(subject);
        while (it.hasNext())
            m_list.push_back(it.next());
    }

    // Positions must not decrease from call to call, because m_i only moves forward. A match that
    // starts inside a piece already taken by another expression is dropped here for good.
    const QRegularExpressionMatch* firstFrom(int pos)
    {
        while (m_i < m_list.size() && m_list[m_i].capturedStart() < pos)
            ++m_i;
        return m_i < m_list.size() ? &m_list[m_i] : nullptr;
    }

private:
    std::vector<QRegularExpressionMatch> m_list;
    size_t m_i = 0;
};

// Decimal digits only; anything beyond 64 bits is not an id.
FlakeId parseId(QStringView digits)
{
    // The largest 64-bit number, 18446744073709551615, has 20 digits, so longer input is refused
    // before any arithmetic.
    if (digits.isEmpty() || digits.size() > 20)
        return FlakeId();
    quint64 v = 0;
    for (QChar c : digits) {
        const ushort u = c.unicode();
        if (u < '0' || u > '9')
            return FlakeId();
        const quint64 d = u - '0';
        // Tested before multiplying: when v is at most (NullValue - d) / 10, v * 10 + d cannot
        // pass NullValue, so the sum never wraps around.
        if (v > (FlakeId::NullValue - d) / 10)
            return FlakeId();
        v = v * 10 + d;
    }
    return FlakeId(v);
}

// The regular-expression engine refuses a subject that is not valid UTF-16
// and then finds nothing at all. Stored text may hold lone surrogates, so
// those are matched as U+FFFD: one unit for one unit, offsets stay the same
// and the pieces still point into the caller's text.
QString matchableSubject(const QChar* base, int n)
{
    QString subject = QString::fromRawData(base, n);
    if (QStringView(base, n).isValidUtf16())
        return subject;
    // Gives the subject its own copy, so the replacements below do not write into the caller's
    // text.
    subject.detach();
    QChar* s = subject.data();
    for (int i = 0; i < n; ++i) {
        // A proper pair is stepped over as a whole, or its low half would look like a lone
        // surrogate on the next turn. In high, high, low only the first unit is replaced.
        if (s[i].isHighSurrogate() && i + 1 < n && s[i + 1].isLowSurrogate())
            ++i;
        else if (s[i].isSurrogate())
            s[i] = QChar::ReplacementCharacter;
    }
    return subject;
}

QStringView view(const QChar* base, int start, int end)
{
    return QStringView(base + start, end - start);
}

// Takes only the offsets from the match and applies them to the caller's buffer. A view into the
// subject could show replaced units and would dangle once the subject is gone.
QStringView captured(const QChar* base, const QRegularExpressionMatch& m, int n)
{
    return view(base, m.capturedStart(n), m.capturedEnd(n));
}

void addPlain(DisplayPieces& pieces, QStringView text)
{
    DisplayMessagePiece p;
    p.type = DisplayPlain;
    p.text = text;
    pieces.append(p);
}

} // namespace

const QRegularExpression& emojiRe()
{
    return expressions().emoji;
}
const QRegularExpression& mentionedIdRe()
{
    return expressions().mentionedId;
}
const QRegularExpression& cheapUrlRe()
{
    return expressions().cheapUrl;
}
const QRegularExpression& inlineCodeRe()
{
    return expressions().inlineCode;
}
const QRegularExpression& emojiColonInputRe()
{
    return expressions().emojiColonInput;
}
const QRegularExpression& mentionInputWithIdRe()
{
    return expressions().mentionInputWithId;
}

// Each turn either consumes the match that starts at pos or emits plain text up to the nearest
// later match. "hi <@5>!" gives plain "hi ", a user mention of 5 and plain "!". The expressions
// start with different characters, so at most one matches at pos, and the earlier start wins an
// overlap: a mention inside inline code stays code.
void parseRegularBlock(DisplayPieces& pieces, const QStringRef& block)
{
    const int n = block.size();
    if (n == 0)
        return;
    const QChar* base = block.unicode();
    // Matched on its own so offsets are relative to the block and a caret
    // matches at its start.
    const QString subject = matchableSubject(base, n);
    // Messages cut by many fences make many tiny blocks; most of them cannot
    // hold any markup, and one scan is far cheaper than four searches.
    bool angle = false;
    bool colon = false;
    int backticks = 0;
    for (int i = 0; i < n; ++i) {
        const ushort u = base[i].unicode();
        angle |= u == '<';
        colon |= u == ':';
        backticks += u == '`';
    }
    const Expressions& e = expressions();
    // Each condition tests only for characters that every match of its expression contains, so
    // skipping a search cannot lose a match. Loosening an expression means checking its condition
    // too.
    MatchList emojis(e.emoji, subject, angle && colon);
    MatchList mentions(e.mentionedId, subject, angle);
    MatchList links(e.cheapUrl, subject, colon);
    MatchList codes(e.inlineCode, subject, backticks >= 2);

    int pos = 0;
    while (pos < n) {
        int next = n;

        if (const auto* m = emojis.firstFrom(pos)) {
            if (m->capturedStart() == pos) {
                const FlakeId id = parseId(captured(base, *m, 2));
                // Digits that make no valid id, such as twenty nines, leave the whole markup as
                // plain text, so nothing of the message disappears.
                if (id.isNull()) {
                    addPlain(pieces, captured(base, *m, 0));
                } else {
                    DisplayMessagePiece p;
                    p.type = DisplayCustomEmoji;
                    p.id = id;
                    p.name = captured(base, *m, 1);
                    pieces.append(p);
                }
                pos = m->capturedEnd();
                continue;
            }
            next = qMin(next, m->capturedStart());
        }

        if (const auto* m = mentions.firstFrom(pos)) {
            if (m->capturedStart() == pos) {
                const FlakeId id = parseId(captured(base, *m, 2));
                if (id.isNull()) {
                    addPlain(pieces, captured(base, *m, 0));
                } else {
                    const QStringView sigil = captured(base, *m, 1);
                    DisplayMessagePiece p;
                    p.id = id;
                    if (sigil == QLatin1String("#"))
                        p.type = DisplayChannelMention;
                    else if (sigil == QLatin1String("@&"))
                        p.type = DisplayRoleMention;
                    else
                        p.type = DisplayUserMention;
                    pieces.append(p);
                }
                pos = m->capturedEnd();
                continue;
            }
            next = qMin(next, m->capturedStart());
        }

        if (const auto* m = links.firstFrom(pos)) {
            if (m->capturedStart() == pos) {
                // Keeps the whitespace matched ahead of the link. For a link at the very start of
                // the block this piece is empty, but it is still added.
                addPlain(pieces, view(base, pos, m->capturedStart(1)));
                DisplayMessagePiece p;
                p.type = DisplayLink;
                p.text = captured(base, *m, 1);
                pieces.append(p);
                pos = m->capturedEnd();
                continue;
            }
            next = qMin(next, m->capturedStart());
        }

        if (const auto* m = codes.firstFrom(pos)) {
            if (m->capturedStart() == pos) {
                addPlain(pieces, view(base, pos, pos));
                DisplayMessagePiece p;
                p.type = DisplayInlineCode;
                p.text = captured(base, *m, 1);
                pieces.append(p);
                pos = m->capturedEnd();
                continue;
            }
            next = qMin(next, m->capturedStart());
        }

        // Matches starting at pos were handled above, so next is greater than pos here and the
        // loop always advances.
        addPlain(pieces, view(base, pos, next));
        pos = next;
    }
}

// Traced on "a```x\ny\n```\nb": open is 1, content 4 and close 8. The language is "x", the code is
// "y", whole covers offsets 1 to 12 (end excluded), and "a" and "b" go through parseRegularBlock.
DisplayPieces parseDisplayMessage(const QStringRef& ref)
{
    DisplayPieces pieces;
    const int n = ref.size();
    if (n == 0)
        return pieces;
    const QChar* base = ref.unicode();
    // Wraps the caller's characters without copying them. The refs cut from this local string are
    // turned into pieces that outlive it, so a deep copy here would leave them dangling.
    const QString text = QString::fromRawData(base, n);
    const QLatin1String fence("```");

    int done = 0;
    int open = text.indexOf(fence);
    if (open < 0) {
        parseRegularBlock(pieces, QStringRef(&text));
        return pieces;
    }
    while (true) {
        const int content = open + 3;
        if (content >= n)
            break;
        const int close = text.indexOf(fence, content);
        // A fence that is never closed opens no block: everything from done on, fence included, is
        // parsed as regular text after the loop.
        if (close < 0)
            break;
        parseRegularBlock(pieces, text.midRef(done, open - done));

        // The language line ends before the closing fence. Looking only up to
        // it keeps a flood of fences on one line linear.
        QStringView language;
        int codeStart = content;
        const int lineBreak = view(base, content, close).indexOf(QLatin1Char('\n'));
        // A first line counts as the language only when something follows it before the closing
        // fence. In "```x\n```" nothing does, so "x" is the code and the language stays empty.
        if (lineBreak >= 0 && content + lineBreak + 1 < close) {
            language = view(base, content, content + lineBreak);
            codeStart = content + lineBreak + 1;
        }
        int codeEnd = close;
        // Drops a single line break before the closing fence; further blank lines stay in the
        // code. The first test covers an empty block, where there is nothing to trim.
        if (codeEnd > codeStart && text.at(close - 1) == QLatin1Char('\n'))
            --codeEnd;

        done = close + 3;
        if (done < n && text.at(done) == QLatin1Char('\n'))
            ++done;

        DisplayMessagePiece p;
        p.type = DisplayCodeBlock;
        p.text = view(base, codeStart, codeEnd);
        p.name = language;
        p.whole = view(base, open, done);
        pieces.append(p);

        // Searching from done keeps the closing fence from being taken as the next opening one.
        open = text.indexOf(fence, done);
        if (open < 0)
            break;
    }
    if (done < n)
        parseRegularBlock(pieces, text.midRef(done));
    return pieces;
}

DisplayPieces parseDisplayMessage(const QString* text)
{
    if (!text)
        return DisplayPieces();
    return parseDisplayMessage(QStringRef(text));
}

// Appends to pieces without clearing them. Backticks mean nothing here, so a shortcode typed
// inside them is still cut out as one. As in parseRegularBlock, an overlap goes to the match that
// starts first: "@a:b:c#1" is one mention of "a:b:c".
void parseInputMessage(InputPieces& pieces, const QChar* base, int n)
{
    if (!base || n <= 0)
        return;
    const QString subject = matchableSubject(base, n);
    const Expressions& e = expressions();
    MatchList shortcodes(e.emojiColonInput, subject);
    MatchList mentions(e.mentionInputWithId, subject);

    int pos = 0;
    while (pos < n) {
        int next = n;

        if (const auto* m = shortcodes.firstFrom(pos)) {
            if (m->capturedStart() == pos) {
                InputMessagePiece p;
                p.type = InputShortcode;
                p.name = captured(base, *m, 1);
                pieces.append(p);
                pos = m->capturedEnd();
                continue;
            }
            next = qMin(next, m->capturedStart());
        }

        if (const auto* m = mentions.firstFrom(pos)) {
            if (m->capturedStart() == pos) {
                InputMessagePiece p;
                p.name = captured(base, *m, 1);
                p.discrim = captured(base, *m, 2);
                p.type = p.discrim.isEmpty() ? InputMentionNoDiscrim : InputMentionDiscrim;
                pieces.append(p);
                pos = m->capturedEnd();
                continue;
            }
            next = qMin(next, m->capturedStart());
        }

        InputMessagePiece p;
        p.type = InputPlain;
        p.text = view(base, pos, next);
        pieces.append(p);
        pos = next;
    }
}

InputPieces parseInputMessage(const QString* text)
{
    InputPieces pieces;
    if (text)
        parseInputMessage(pieces, text->constData(), text->size());
    return pieces;
}

} // namespace DisMessageParse

#pragma once

// Cuts Discord message text into typed pieces: the stored (wire) markup for
// display, and what the user typed in the chat input. Pieces are views into
// the parsed string, which must outlive them. Nothing is looked up here.

#include "core/FlakeId.h"

#include <QtCore/QString>
#include <QtCore/QStringRef>
#include <QtCore/QStringView>
#include <QtCore/QVarLengthArray>

class QRegularExpression;

namespace DisMessageParse {

// The six markup expressions, compiled once (multi-line: a caret also
// matches after every line break). Read-only; usable from any thread.
const QRegularExpression& emojiRe();              // 1 name, 2 id
const QRegularExpression& mentionedIdRe();        // 1 sigil, 2 id
const QRegularExpression& cheapUrlRe();           // 1 the link
const QRegularExpression& inlineCodeRe();         // 1 the code
const QRegularExpression& emojiColonInputRe();    // 1 shortcode
const QRegularExpression& mentionInputWithIdRe(); // 1 name, 2 discriminator digits

enum DisplayPieceType : unsigned char {
    DisplayPlain = 0,
    DisplayCustomEmoji = 1,
    DisplayUserMention = 2, // "<@id>" and "<@!id>"
    DisplayLink = 3,
    DisplayChannelMention = 4,
    DisplayRoleMention = 5,
    DisplayCodeBlock = 6,
    DisplayInlineCode = 7,
};

struct DisplayMessagePiece {
    DisplayPieceType type = DisplayPlain;
    // Plain text, link, inline code, and the code of a code block.
    QStringView text;
    // Custom emoji name; code block language (may be empty).
    QStringView name;
    // Code block from its opening fence to the end of the closing fence,
    // including a line break swallowed after it.
    QStringView whole;
    FlakeId id;
};

enum InputPieceType : unsigned char {
    InputPlain = 0,
    InputShortcode = 1,       // ":name:"
    InputMentionDiscrim = 2,  // "@name#1234"
    InputMentionNoDiscrim = 3 // "@name#"
};

struct InputMessagePiece {
    InputPieceType type = InputPlain;
    QStringView text;    // plain text
    QStringView name;    // shortcode or user name
    QStringView discrim; // discriminator digits
};

using DisplayPieces = QVarLengthArray<DisplayMessagePiece, 128>;
using InputPieces = QVarLengthArray<InputMessagePiece, 128>;

DisplayPieces parseDisplayMessage(const QStringRef& text);
// The whole string; null gives no pieces.
DisplayPieces parseDisplayMessage(const QString* text);
// Appends the pieces of a stretch without code fences.
void parseRegularBlock(DisplayPieces& pieces, const QStringRef& block);

void parseInputMessage(InputPieces& pieces, const QChar* text, int length);
InputPieces parseInputMessage(const QString* text);

} // namespace DisMessageParse

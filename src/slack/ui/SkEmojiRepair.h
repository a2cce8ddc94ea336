#pragma once

// Slack's standard emoji short names (":thumbsup:", ":wave::skin-tone-3:")
// to Unicode emoji text and back, through a table read once from the emoji
// data file. GUI thread only.

#include <QtCore/QChar>
#include <QtCore/QString>

namespace Sk {

// Hyphens and underscores match in every mode; callers pass what they have.
enum ColonHyphensMode : int { ColonHyphensAsGiven = 0, ColonHyphensAsUnderscores = 1 };

// The emoji text of `name` (no colons), with `tone` (2 to 6, 0 for none)
// looked up as name + "_tone" + the digit; empty when unknown or without the
// data file. The result shares the table's memory.
QString repairColonUnicodeEmoji(const QChar* name, int length, ColonHyphensMode mode, int tone);
// The modifier of a Slack tone (2 to 6).
QString getUnicodeStringForSkinTone(int tone);
// What Slack calls an emoji in reactions: "name" or "name::skin-tone-N".
QString twemojiRowIdToSlackifiedText(int rowId);
QString unicodeEmojiToSlackifiedText(const QString& emoji);

} // namespace Sk

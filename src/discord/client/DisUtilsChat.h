#pragma once

// Converts between what a user types and the Discord wire markup, per own
// user and channel, and lists the custom emoji a user may use in a channel.

#include "core/FlakeId.h"
#include "core/TwemojiUtils.h"

#include <functional>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QVector>

struct DisUsableEmoji {
    FlakeId id;
    QString name;
    bool animated = false;
};

namespace DisUtils {

// The Unicode emoji data the conversion reads. The layer that owns the emoji
// file registers it at start-up; without it emoji pass through as text.
struct EmojiSource {
    std::function<const TwemojiUtils::LookupTable*()> lookupTable;
    // The first shortcode of a row, without colons; empty when it has none.
    std::function<QString(int rowId)> shortcodeForRowId;
    // The emoji characters of a shortcode; empty when the data lacks it.
    std::function<QString(const QString& shortcode)> unicodeForShortcode;
};
void setEmojiSource(EmojiSource source);

// Typed input to the text to send: "@name#1234" becomes a user mention,
// ":name:" a usable custom emoji or else the Unicode emoji of that shortcode.
QString parseChatInputAsUserInChannel(FlakeId user, FlakeId channel, QString input);
// Stored text back to editable text: mentions and emoji by name.
QString reverseChatParseAsUser(FlakeId user, const QString& text);
// The clipboard text of a stored message.
QString getCopyableText(FlakeId message);
// In query order; may hold an emoji twice.
QVector<DisUsableEmoji> getUsableEmojiWithNamesForUserInChannel(FlakeId user, FlakeId channel);
// (emoji id, guild id) pairs, restricted to names containing filter.
QVector<QPair<FlakeId, FlakeId>> getUsableEmojiWithGuildsForUserInChannel(FlakeId user, FlakeId channel,
    QString filter);
QString getCanonicalNameOfEmoji(FlakeId emoji);

} // namespace DisUtils

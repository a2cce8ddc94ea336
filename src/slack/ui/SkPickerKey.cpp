/*
 * Packs custom emoji into picker keys and back, and describes a workspace's emoji subset.
 */
#include "slack/ui/SkPickerKey.h"

namespace Sk {

MoxEmojiPickerKey makeEmojiPickerKey(const CustEmoji& emoji)
{
    // The static registers once, before the first key exists; without a comparator, Qt would not
    // compare the wrapped records by value.
    static const bool registered = QMetaType::registerEqualsComparator<CustEmoji>();
    Q_UNUSED(registered);
    return MoxEmojiPickerKey::slackCustom(QVariant::fromValue(emoji));
}

CustEmoji custEmojiOfPickerKey(const MoxEmojiPickerKey& key)
{
    if (key.kind != MoxEmojiPickerKey::SlackCustom)
        return CustEmoji();
    return key.custom.value<CustEmoji>();
}

MoxEmojiPickerSubset emojiPickerSubset(SkWorld world, qint32 maxUnicodeVersion)
{
    return MoxEmojiPickerSubset{MoxEmojiPickerSubset::Slack, maxUnicodeVersion, quint64(world), 0};
}

} // namespace Sk

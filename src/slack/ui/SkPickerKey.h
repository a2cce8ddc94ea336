#pragma once

// Emoji picker keys and subsets of Slack workspaces.

#include "core/SkCore.h"
#include "slack/session/SkValues.h"
#include "toolkit/MoxEmojiPicker.h"

namespace Sk {

// The key of a workspace's custom emoji. Every such key is made here, so that
// how their records compare is registered before any two are compared.
MoxEmojiPickerKey makeEmojiPickerKey(const CustEmoji& emoji);
// The custom emoji of a kind 3 key; null for other keys.
CustEmoji custEmojiOfPickerKey(const MoxEmojiPickerKey& key);
// The workspace's custom emoji and the standard ones up to `maxUnicodeVersion`.
MoxEmojiPickerSubset emojiPickerSubset(SkWorld world, qint32 maxUnicodeVersion);

} // namespace Sk

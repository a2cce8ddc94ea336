#pragma once

#include "core/FlakeId.h"
#include "discord/ui/DisListen.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QVector>

#include "discord/ui/DisChannelView.h"

class QLabel;
class QMimeData;
struct DisChanges;
struct MoxEmojiPickerKey;
struct MoxEmojiPickerSubset;

// The channel tab's logic; every function takes the page first.
namespace DisChannelViewImpl {

constexpr int ChannelImageSize = 32;
constexpr int PrefsSaveDelayMs = 500;
// Counted in code points of the text as sent.
constexpr int MaxMessageLength = 2000;
// The input grows up to this many lines, then scrolls.
constexpr int MaxInputLines = 5;
// The buffer's highlight kind for the message being edited.
constexpr int HighlightEditing = 2;
// The tab's text while no channel is shown.
inline const QString NoChannelText = QStringLiteral("....");

// The topic label, made without a parent: the tool bar takes it.
QLabel* makeTopicLabel();
void foregroundChannelsMayHaveChanged();
// Tells the client which channel the tab shows (null: none), so a failed
// newest page of it is asked again while it is shown.
void showOnClient(DisChannelView* view, FlakeId channel);

void refreshToolbarControls(DisChannelView* view);
void refreshToolModeButtons(DisChannelView* view);
void refreshInputBar(DisChannelView* view);
void refreshTopicText(DisChannelView* view);
void refreshUserListSplit(DisChannelView* view);
// Reads the manager's count for the shown channel.
void refreshUnreadCount(DisChannelView* view);

void chanLnrPropsChanged(DisChannelView* view, DisListen::ChannelProps::Type mask);
void activeUserIdChanged(DisChannelView* view, FlakeId user);
void unreadsChanged(DisChannelView* view, const QHash<FlakeId, int>& unreads);
void disChanges(DisChannelView* view, const DisChanges& changes);
void preferencesChanged(DisChannelView* view);
void typingUsersChanged(DisChannelView* view);
void splitterMoved(DisChannelView* view);
void savePendingPreferences(DisChannelView* view);

void toolActionToggled(DisChannelView* view, DisChannelToolModeType tool, bool checked);
void usersListTriggered(DisChannelView* view, bool checked);
void channelPropertiesTriggered(DisChannelView* view);
void addUsersTriggered(DisChannelView* view);
void pinnedMessagesTriggered(DisChannelView* view);
void nearingEndOfAvailableMessages(DisChannelView* view, FlakeId oldest);

// The typing line's text for the current typists (rebuilt when stale).
QString typingText(DisChannelView* view);
QString typingTextForUsers(const QVector<FlakeId>& users, int maxTracked);

// The input: sending, quick edit, typing notices, height and uploads.
// UTF-16 units that are not high surrogates: a surrogate pair counts once.
int codePointLength(const QString& text);
void inputMessageSubmitted(DisChannelView* view, const QString& text);
void tryEnterQuickEditMode(DisChannelView* view);
void cancelQuickEditMode(DisChannelView* view);
void buffSelectionChangedByInteraction(DisChannelView* view, FlakeId message);
void inputTextChanged(DisChannelView* view);
void typingInputSendTimeout(DisChannelView* view);
int calculateInputLineHeight(const DisChannelView* view);
void inputHeightTimeout(DisChannelView* view);
void inputPastingUploadableData(DisChannelView* view, const QMimeData* mime);
void fileUploadButtonClicked(DisChannelView* view);

// The emoji picker: the subset the tab asks for, a channel switch, a pick.
MoxEmojiPickerSubset emojiSubset(FlakeId user, FlakeId channel);
void emojiPickerChannelChanged(DisChannelView* view);
void emojiPickerPicked(DisChannelView* view, const MoxEmojiPickerKey& key, bool finish);
// Opens the message-compose window for the shown channel.
void composeMessageButtonClicked(DisChannelView* view);

} // namespace DisChannelViewImpl

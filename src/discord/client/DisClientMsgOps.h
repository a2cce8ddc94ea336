#pragma once

#include "core/FlakeId.h"
#include "discord/client/DisRequest.h"

#include <functional>
#include <QtCore/QString>

class QNetworkReply;
class QObject;

// Requests on existing messages, once the acting session is known.
namespace DisMsgOps {

void editMessage(const DisRestTarget& t, FlakeId channelId, FlakeId messageId, const QString& text);
void deleteMessage(const DisRestTarget& t, FlakeId channelId, FlakeId messageId);
void addEmojiReaction(const DisRestTarget& t, FlakeId channelId, FlakeId messageId, FlakeId emojiId,
    const QString& emojiName);
void deleteEmojiReaction(const DisRestTarget& t, FlakeId channelId, FlakeId messageId, FlakeId emojiId,
    const QString& emojiName);
void addPinnedMessage(const DisRestTarget& t, FlakeId channelId, FlakeId messageId);
void removePinnedMessage(const DisRestTarget& t, FlakeId channelId, FlakeId messageId);
void sendGuildReadAck(const DisRestTarget& t, FlakeId guildId);

// The {emoji} path segment of a reaction: the name alone for a Unicode emoji,
// else name, "%3A", id. The name comes from other users, so it is encoded as
// one segment.
QString reactionSegment(FlakeId emojiId, const QString& emojiName);

} // namespace DisMsgOps

namespace DisMsgOps {

enum ReadAckPending : quint32 { ReadAckIdle = 0, ReadAckInFlight = 1, ReadAckBlocked = 2 };

// What a failed acknowledgement leaves: whether it may be sent again, and the
// wait the service named for the next one (ms; -1: none).
struct ReadAckFailure {
    bool sendAgain = false;
    bool blocks = false;
    int holdMs = -1;
};
// A 400, 403 or 404 would be answered alike again; a 401 is the session's
// token, blocked until it is Disconnected. Anything else may pass: the next
// may go, after the Retry-After of a 429 or 503.
ReadAckFailure judgeReadAckFailure(QNetworkReply* reply);

// The message acknowledgement of a session, whose fields `readAckToken`,
// `readAckPending` and `readAckHeldUntilMs` (monotonic clock; none leaves
// before it) are passed in: at most one in flight, each sending the token the
// previous reply returned. `context` is the session; `isDisconnected` tells
// whether it has since reported Disconnected, when a failed reply must not
// block again. A failed one worth sending again goes to `sendAgain`.
bool trySendMessageReadAck(QObject* context, const DisRestTarget& t, QString* readAckToken, quint32* readAckPending,
    qint64* readAckHeldUntilMs, FlakeId channelId, FlakeId messageId, const std::function<bool()>& isDisconnected,
    const std::function<void(FlakeId channelId, FlakeId messageId)>& sendAgain);

} // namespace DisMsgOps

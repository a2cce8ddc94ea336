#pragma once

#include "core/FlakeId.h"
#include "discord/client/DisOpsRest.h"

#include <QtCore/QString>
#include <functional>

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

// A session's message acknowledgement state: the server's token and at most
// one acknowledgement in flight.
class DisReadAck {
public:
    enum Pending { Idle = 0, InFlight = 1, Blocked = 2 };

    // `context`: the session; `isDisconnected` tells whether it has since
    // reported Disconnected, when a failed reply must not block again.
    bool trySend(QObject* context, const DisRestTarget& t, FlakeId channelId, FlakeId messageId,
                 const std::function<bool()>& isDisconnected);
    // The session reported Disconnected.
    void reset();

    QString readAckToken;
    qint32 readAckPending = Idle;
};

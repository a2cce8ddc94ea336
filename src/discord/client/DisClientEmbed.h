#pragma once

#include "discord/client/DisEmbedCreation.h"
#include "discord/client/DisRequest.h"

namespace DisEmbedOps {
// Posts the embed message as one multipart request: "payload_json" first,
// then one part per local image. The caller follows the reply.
QNetworkReply* postEmbedMessage(const DisRestTarget& t, FlakeId channelId, FlakeId nonce, const QString& content,
    const DisEmbedCreation& embed);
}

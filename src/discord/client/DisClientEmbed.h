#pragma once

#include "discord/client/DisEmbedCreation.h"
#include "discord/client/DisRequest.h"

namespace DisEmbedOps {
// Posts the embed message as one multipart request: "payload_json" first,
// then one part per local image.
void postEmbedMessage(const DisRestTarget& t, FlakeId channelId, FlakeId nonce, const QString& content,
    const DisEmbedCreation& embed);
}

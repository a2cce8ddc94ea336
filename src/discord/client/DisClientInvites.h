#pragma once

#include "core/MoxKVCache.h"
#include "discord/client/DisInvites.h"
#include "discord/client/DisRequest.h"

#include <functional>
#include <QtCore/QSet>
#include <QtCore/QString>

class QObject;

// Invite requests, once the acting session is known. The cache and the set of
// codes in flight are the client's.
namespace DisInviteOps {

using Presenter = std::function<void(const QString& code, bool successful, DisInviteInfo& info)>;

bool tryGetCachedInviteInfo(MoxKVCache<QString, DisInviteInfo>* cache, const QString& code, DisInviteInfo* out);
// One request per code is in flight at a time. Completions run with
// `context`; a code that may not reach an invite path fails on the next loop
// turn without a request.
void requestInviteInfo(QObject* context, const DisRestRoute& route, MoxKVCache<QString, DisInviteInfo>* cache,
    QSet<QString>* pendingCodes, const QString& code, const Presenter& presented);
void acceptInvite(const DisRestTarget& t, const QString& code);
// `t` null: no session; the request fails on the next loop turn.
void createGuildChannelInvite(const DisRestTarget* t, DisInviteCreationRequest* request);

} // namespace DisInviteOps

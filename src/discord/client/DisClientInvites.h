#pragma once

#include "discord/client/DisOpsRest.h"
#include "discord/client/DisInvites.h"
#include "core/MoxKVCache.h"

#include <QtCore/QSet>
#include <QtCore/QString>
#include <functional>

class QObject;

// The client's invite bookkeeping: the 50 most recently used invites and the
// codes whose information request is in flight.
class DisClientInvites {
public:
    using Presenter = std::function<void(const QString& code, bool successful, DisInviteInfo& info)>;

    DisClientInvites();

    bool tryGetCachedInviteInfo(const QString& code, DisInviteInfo* out);
    // One request per code is in flight at a time. Completions run with
    // `context`; a code that may not reach an invite path fails on the next
    // loop turn without a request.
    void requestInviteInfo(QObject* context, const DisRestRoute& route, const QString& code,
                           const Presenter& presented);

    MoxKVCache<QString, DisInviteInfo> inviteCache;
    QSet<QString> pendingInviteCodes;
};

namespace DisInviteOps {
void acceptInvite(const DisRestTarget& t, const QString& code);
// `t` null: no session; the request fails on the next loop turn.
void createGuildChannelInvite(const DisRestTarget* t, DisInviteCreationRequest* request);
}

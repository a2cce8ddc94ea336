// Member-list subscriptions of a session (op 14, paced on the GUI thread) and
// the member-list updates its worker receives.

#include "discord/client/DisSeg.h"

#include "discord/client/DisClient.h"
#include "discord/client/DisDbGuild.h"
#include "discord/client/DisDbPrepared.h"
#include "discord/client/DisSession.h"
#include "discord/client/DisSessionProtocol.h"

#include "core/MoxInvoke.h"

#include <QtCore/QTimer>

void DisSession::updateChanSegs(FlakeId guildId, const QVector<DisClientChanSegs>& segs)
{
    // When segState reports false for the new segments, nothing is sent or scheduled from here.
    if (!segState->update(guildId, segs))
        return;
    DisClientImpl::tryUpdateDirtySegs(this);
}

void DisClientImpl::tryUpdateDirtySegs(DisSession* session)
{
    DisSessionWorker* w = session->worker;
    DisSeg::tryUpdateDirty(session->segState, session->segTimer,
        [w](FlakeId guildId, const QVector<DisSegsNormalized>& channels, bool first) {
            // The send runs on the worker's thread, perhaps after this callback has returned, so
            // guildId and channels are captured by value rather than by reference.
            Utils::invokeOnThread(w, [w, guildId, channels, first] {
                WebSocketHelpers::sendJsonAsEtf(w->socket, DisSeg::subscriptionMessage(guildId, channels, first));
            });
        });
}

void DisClientImpl::handleGuildMemberListUpdate(DisSessionWorker* worker, const Dread::Ctx* ctx, Dread::VMap d)
{
    DisDbPrepared* prep = worker->prepared;
    const DisSeg::UpdateResult res = DisSeg::processMemberListUpdate(ctx, d, worker->db,
        [prep, ctx](FlakeId guildId, Dread::VMap member) { updateWithGuildMember(*prep, guildId, ctx, member); });
    // Both posts come after this return, so an update without a package announces nothing, not
    // even its changes.
    if (!res.package)
        return;
    DisSession* s = worker->session;
    const QSharedPointer<DisChanges> changes = res.changes;
    if (changes->typeMask != 0) {
        // The client is looked up inside the posted lambda, when it runs, because it may have gone
        // since the post.
        postFromWorker(s, [s, changes] {
            if (DisClient* c = s->client())
                Q_EMIT c->disChanges(*changes);
        });
    }
    // The shared pointer keeps the package alive until the GUI thread has emitted it. It is posted
    // after the changes, so listeners hear of the changed rows first.
    const QSharedPointer<DisSeg::Package> pkg = res.package;
    postFromWorker(s, [s, pkg] {
        if (DisClient* c = s->client())
            Q_EMIT c->segPackage(*pkg);
    });
}

#include "slack/model/SkHist.h"

#include "slack/model/SkManagerPriv.h"

Sk::HistPendingMsgList Sk::getHistPendingMsgList(SkWorld world, SkId chan, SkTs thread)
{
    HistPendingMsgList out;
    const SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(world);
    if (!s)
        return out;
    for (const SkMngImpl::PendMsg& p : s->pendMsgs) {
        if (p.chan != chan || p.thread != thread)
            continue;
        out.append(HistPendingMsg{p.user, p.chan, p.thread, p.created, p.text, p.id, p.flags});
    }
    return out;
}

#include "slack/model/SkHist.h"

#include "slack/model/SkManagerPriv.h"

Sk::HistPendingMsgList Sk::getHistPendingMsgList(SkWorld world, SkId chan, SkTs thread)
{
    // A channel also lists the replies posted to it.
    return SkMngImpl::g_managerPriv ? SkMngImpl::getPendingMsgs(SkMngImpl::UsesGM(), world, chan, thread)
                                    : HistPendingMsgList();
}

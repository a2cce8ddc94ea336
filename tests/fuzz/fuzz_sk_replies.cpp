// libFuzzer target: one web-API reply that carries messages, handed to the
// reply handler of the request type its first byte picks (the byte modulo 7:
// shared message, channel history, thread history, pins, mentions, search,
// own threads), on a running session worker with no socket. The rest of the
// input is the reply's JSON. One temporary session database serves the whole
// run. Nothing may crash, every reply gets exactly one response for its
// operation, and the writer's transactions must be balanced afterwards.
#include "SkFuzzWorker.h"
#include "slack/session/SkWkEvents.h"
#include "slack/session/SkWkHttpReplies.h"
#include "slack/session/SkWsWorker.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace SkImpl;

namespace {

// The pending record the request would have left; `bits` vary its options.
PendHttpReq* recordFor(int which, uint8_t bits)
{
    const SkId chan = SkId::literal("C1");
    switch (which) {
    case 0:
        return new PendHttpReqBySpec<HttpReqType::ShareMsg>();
    case 1: {
        Sk::FetchChanHistParams p;
        p.chan = chan;
        p.options = bits & 0x80 ? Sk::FetchChanHistParams::IncludePinCount : 0;
        return new PendHttpReqBySpec<HttpReqType::ChanHist>(p);
    }
    case 2: {
        Sk::FetchThreadHistParams p;
        p.chan = chan;
        p.threadTs = SkTs::literal("1700000001.000100");
        return new PendHttpReqBySpec<HttpReqType::ThreadHist>(p);
    }
    case 3:
        return new PendHttpReqBySpec<HttpReqType::ChanPins>();
    case 4: {
        Sk::FetchMentionsParams p;
        p.mode = bits & 0x80 ? 1 : 0;
        return new PendHttpReqBySpec<HttpReqType::Mentions>(p);
    }
    case 5:
        return new PendHttpReqBySpec<HttpReqType::SearchMsgs>();
    default:
        return new PendHttpReqBySpec<HttpReqType::OwnThreads>();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SkFuzzWorker* rig = new SkFuzzWorker; // lives for the run
    if (size < 1)
        return 0;
    const SkJs::Doc doc = SkJs::parseCopy(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!doc.isValid() || !doc.rootObj().isValid())
        return 0; // the dispatcher answers these before any handler
    const std::unique_ptr<PendHttpReq> rec(recordFor(data[0] % 7, data[0]));
    const std::unique_ptr<OpRespEvent> e(httpResponseCase(&rig->worker, doc.rootObj(), 5, *rec));
    if (!e || e->opId != 5 || e->callType != rec->callType || e->bundle.resps.count != 1
        || rig->worker.db().txDepth() != 0)
        std::abort();
    return 0;
}

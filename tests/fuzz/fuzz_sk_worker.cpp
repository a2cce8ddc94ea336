// libFuzzer target: one websocket text handed to a running session worker
// with no socket, through the dispatcher, every real-time handler and the
// database writer. One temporary session database serves the whole run, so
// inputs build on what earlier ones stored. Nothing may crash, and the
// writer's transactions must be balanced after every input.
#include "SkFuzzWorker.h"
#include "slack/session/SkWsWorker.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SkFuzzWorker* rig = new SkFuzzWorker; // lives for the run
    SkWsWorker& w = rig->worker;
    // A send waiting for its reply (server id 16385) and its echo, so the
    // typeless reply and the echo paths have something to match.
    if (w.pend().size() == 0) {
        Sk::SendMsgParams p;
        p.chan = SkId::literal("C1");
        p.text = QStringLiteral("hi");
        auto* rec = new SkImpl::PendWsCallBySpec<SkImpl::WsCallType::SendMsgLite>(p);
        rec->textHash = SkImpl::hashMsgText_QString(p.text);
        w.pend().append(1, 16385, rec);
    }
    w.handleText(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)));
    if (w.db().txDepth() != 0 || w.state() != SkImpl::WkState::Running)
        std::abort();
    return 0;
}

// libFuzzer target: one input handed to a running session worker with no
// socket, through the real-time dispatcher, every real-time handler, the
// reply handlers and the database writer. One temporary session database
// serves the whole run, so inputs build on what earlier ones stored, and a
// pending call of every type waits under its own server id (16385 + type).
// The first byte chooses what the input is:
//   '0'..'T'  a web-API reply: the request type is the byte minus '0', the
//             second byte the record's option bits, the rest the reply's JSON,
//             handed to that type's reply handler;
//   'a'..'z'  a flannel reply: v = byte minus 'a' names the call type (v % 7)
//             and the subtype (v / 7; 3 is none of the known ones), the
//             second byte the call's option bits; the rest follows "reply_to"
//             in the message ("\"ok\":true,\"results\":[]}");
//   other     a real-time frame: the whole input.
// Nothing may crash, a reply handler answers its operation once, and the
// writer's transactions must be balanced after every input.
#include "SkFuzzWorker.h"
#include "slack/session/SkWkEvents.h"
#include "slack/session/SkWkHttpReplies.h"
#include "slack/session/SkWsWorker.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

using namespace SkImpl;

namespace {

constexpr SrvId kFirstSrvId = 16385;
const SkId kChan = SkId::literal("C1");
const QVector<SkId> kIds{SkId::literal("U1"), SkId::literal("U2"), SkId::literal("U2")};

template <quint32... I>
PendHttpReq* makeHttpRecord(quint32 type, std::integer_sequence<quint32, I...>)
{
    PendHttpReq* r = nullptr;
    ((type == I ? (r = new PendHttpReqBySpec<HttpReqType(I)>(), 0) : 0), ...);
    return r;
}

template <HttpReqType T>
typename PendHttpReqBySpec<T>::Params& paramsOf(PendHttpReq* r)
{
    return static_cast<PendHttpReqBySpec<T>*>(r)->params;
}

// The record a request of `type` leaves, with the parameters its handler reads.
PendHttpReq* httpRecord(quint32 type, uint8_t bits)
{
    PendHttpReq* r = makeHttpRecord(type, std::make_integer_sequence<quint32, HttpReqTypeCount>());
    switch (HttpReqType(type)) {
    case HttpReqType::ChanHist:
        paramsOf<HttpReqType::ChanHist>(r).chan = kChan;
        paramsOf<HttpReqType::ChanHist>(r).options = bits & Sk::FetchChanHistParams::IncludePinCount;
        break;
    case HttpReqType::ThreadHist:
        paramsOf<HttpReqType::ThreadHist>(r).chan = kChan;
        paramsOf<HttpReqType::ThreadHist>(r).threadTs = SkTs::literal("1700000001.000100");
        break;
    case HttpReqType::Mentions:
        paramsOf<HttpReqType::Mentions>(r).mode = bits & 1;
        break;
    case HttpReqType::JoinChan:
        paramsOf<HttpReqType::JoinChan>(r).chan = kChan;
        break;
    case HttpReqType::LeaveChan:
        paramsOf<HttpReqType::LeaveChan>(r).chan = kChan;
        break;
    case HttpReqType::OpenConvChan:
        paramsOf<HttpReqType::OpenConvChan>(r).chan = kChan;
        break;
    case HttpReqType::UserInfoQueryFallback:
        paramsOf<HttpReqType::UserInfoQueryFallback>(r).ids = kIds;
        break;
    default:
        break;
    }
    return r;
}

PendData* callRecord(WsCallType type, uint8_t bits)
{
    switch (type) {
    case WsCallType::SendMsgLite: {
        Sk::SendMsgParams p;
        p.chan = kChan;
        p.text = QStringLiteral("hi");
        auto* rec = new PendWsCallBySpec<WsCallType::SendMsgLite>(p);
        rec->textHash = hashMsgText_QString(p.text);
        return rec;
    }
    case WsCallType::ChanInfoQuery:
        return new PendWsCallBySpec<WsCallType::ChanInfoQuery>(IdsParams{{kChan}});
    case WsCallType::ChanNameQuery:
        return new PendWsCallBySpec<WsCallType::ChanNameQuery>(Sk::ChanNameQueryParams{{}, 10, quint8(bits & 3)});
    case WsCallType::UserListQuery: {
        Sk::UserListQueryParams p;
        p.options = quint8(bits & 7);
        return new PendWsCallBySpec<WsCallType::UserListQuery>(p);
    }
    case WsCallType::UserInfoQuery:
        return new PendWsCallBySpec<WsCallType::UserInfoQuery>(IdsParams{kIds});
    case WsCallType::UserNameQuery:
        return new PendWsCallBySpec<WsCallType::UserNameQuery>(Sk::UserNameQueryParams{{}, 10, quint8(bits & 3)});
    case WsCallType::ChanUserCountQuery:
        return new PendWsCallBySpec<WsCallType::ChanUserCountQuery>(ChanParams{kChan});
    }
    return nullptr;
}

// A call of every type waits; `fresh` (when below the count) is replaced anew.
void placeCalls(Pend::Container& pend, quint32 fresh, uint8_t bits)
{
    for (quint32 t = 0; t < WsCallTypeCount; ++t) {
        const Pend::ContainerLoc loc = pend.findBySrvId(kFirstSrvId + t);
        if (loc.found() && t == fresh)
            pend.erase(loc);
        if (!loc.found() || t == fresh)
            pend.append(Sk::OpId(t + 1), kFirstSrvId + t, callRecord(WsCallType(t), bits));
    }
}

void webApiReply(SkWsWorker& w, const uint8_t* data, size_t size)
{
    const quint32 type = data[0] - '0';
    const SkJs::Doc doc = SkJs::parseCopy(reinterpret_cast<const char*>(data + 2), size - 2);
    if (!doc.isValid() || !doc.rootObj().isValid())
        return; // answered before any handler
    const std::unique_ptr<PendHttpReq> rec(httpRecord(type, data[1]));
    const std::unique_ptr<OpRespEvent> e(httpResponseCase(&w, doc.rootObj(), 50, *rec));
    if (e && (e->opId != 50 || e->callType != type || e->bundle.resps.count != 1))
        std::abort();
}

QByteArray flannelMessage(const uint8_t* data, size_t size)
{
    static const char* const kSubtypes[] = {"channel_query_response", "user_counts_response", "user_query_response",
        "channel_query_request"};
    const int v = data[0] - 'a';
    QByteArray text = QByteArray("{\"type\":\"flannel\",\"subtype\":\"") + kSubtypes[v / 7]
        + "\",\"reply_to\":" + QByteArray::number(kFirstSrvId + quint32(v % 7));
    if (size > 2)
        text += ',' + QByteArray(reinterpret_cast<const char*>(data + 2), int(size - 2));
    else
        text += '}';
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SkFuzzWorker* rig = new SkFuzzWorker; // lives for the run
    SkWsWorker& w = rig->worker;
    const uint8_t first = size > 0 ? data[0] : 0;
    const bool webApi = size >= 2 && first >= '0' && first < '0' + HttpReqTypeCount;
    const bool flannel = size >= 2 && first >= 'a' && first <= 'z';
    placeCalls(w.pend(), flannel ? quint32(first - 'a') % 7 : WsCallTypeCount, flannel ? data[1] : 0);
    if (webApi)
        webApiReply(w, data, size);
    else if (flannel)
        w.handleText(QString::fromUtf8(flannelMessage(data, size)));
    else
        w.handleText(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)));
    if (w.db().txDepth() != 0 || w.state() != WkState::Running)
        std::abort();
    return 0;
}

/*
 * Makes error answers for operations whose type is known only at run time, and supplies the texts
 * for states, errors and warnings. Two arrays of function pointers, filled at compile time, lead
 * from a type number to the template instance for that type. Both the arrays and the text tables
 * are checked for range before they are indexed.
 */
#include "slack/session/SkWkEvents.h"

#include <array>
#include <utility>

namespace SkImpl {

OpRespEvent::~OpRespEvent() = default;
RtmEvent::~RtmEvent() = default;

namespace {

typedef OpRespEvent* (*RespFactory)(Sk::OpId, Sk::Cue::RespError);

// Returns the common base pointer, so that every instance has the RespFactory signature and fits
// in one array.
template <WsCallType T>
OpRespEvent* makeWsError(Sk::OpId op, Sk::Cue::RespError e)
{
    return new OpRespWsCallBySpec<T>(op, e);
}

template <HttpReqType T>
OpRespEvent* makeHttpError(Sk::OpId op, Sk::Cue::RespError e)
{
    return new OpRespHttpReqBySpec<T>(op, e);
}

// Entry n builds the class for enum value n, so the enum must count up from 0 without gaps. Each
// value also needs its SK_RESP line in the header, or the instance does not compile.
template <size_t... I>
constexpr std::array<RespFactory, sizeof...(I)> wsFactories(std::index_sequence<I...>)
{
    return {{&makeWsError<WsCallType(I)>...}};
}

template <size_t... I>
constexpr std::array<RespFactory, sizeof...(I)> httpFactories(std::index_sequence<I...>)
{
    return {{&makeHttpError<HttpReqType(I)>...}};
}

const auto kWsFactories = wsFactories(std::make_index_sequence<WsCallTypeCount>());
const auto kHttpFactories = httpFactories(std::make_index_sequence<HttpReqTypeCount>());

} // namespace

// The unsigned cast turns a negative number into a very large one, so one comparison covers both
// ends of the table. The event is allocated with new and belongs to the caller.
OpRespEvent* createWsCallRespError(Sk::OpId op, WsCallType type, Sk::Cue::RespError error)
{
    return quint32(type) < WsCallTypeCount ? kWsFactories[quint32(type)](op, error) : nullptr;
}

OpRespEvent* createHttpReqRespError(Sk::OpId op, HttpReqType type, Sk::Cue::RespError error)
{
    return quint32(type) < HttpReqTypeCount ? kHttpFactories[quint32(type)](op, error) : nullptr;
}

namespace {
// In the order of WkState: state 3 is Running and picks the fourth text, "Running".
const char* const kStateNames[] = {"Inactive", "Opening WebSocket", "Awaiting hello", "Running", "Reopening WebSocket",
    "Awaiting reconnection hello", "Disconnecting on error", "Disconnecting on expired reconn url",
    "Disconnecting explicitly", "Disconnecting on machine wake", "Waiting to retry connection"};
const char* const kErrorTexts[] = {"Unspecified", "Missing data from server",
    "Unrecognized error from server when trying to connect.",
    "Server indicated WebSocket authorization info is invalid."};
const char* const kWarnTexts[] = {"Unspecified", "Malformed message from server", "Unexpected message from server",
    "Unrecognized message from server", "Unsupported data from server",
    "Received an unexpected reply-to message from server", "HTTP request returned an error",
    "Data stored locally mismatched with implications from server", "Missing data in message from server",
    "Confounded by data sent from server"};
} // namespace

const char* wkStateName(WkState s)
{
    return quint32(s) <= 10 ? kStateNames[quint32(s)] : "?";
}
const char* wkErrorText(WkError e)
{
    // The bound 3 is the last index of kErrorTexts and has to grow with it.
    return quint32(e) <= 3 ? kErrorTexts[quint32(e)] : "?";
}
const char* wkWarnText(WkWarn w)
{
    return quint32(w) <= 9 ? kWarnTexts[quint32(w)] : "?";
}

} // namespace SkImpl

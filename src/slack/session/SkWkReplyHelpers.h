#pragma once

// What the reply handlers of web-API requests and websocket calls share: the
// reporters of a reply that lacks a key or is out of bounds, message
// summaries, custom emoji resolution and suggestion option lists. None keeps
// state between calls. Worker thread only.

#include "slack/session/SkJson.h"
#include "slack/session/SkSessionPend.h"
#include "slack/session/SkValues.h"
#include "slack/session/SkWkEventBase.h"

#include <limits>
#include <QtCore/QDebug>

class SkWsWorker;

namespace SkImpl {

class OpRespEvent;

// The reporter of a reply that lacks a key or is out of bounds, for web-API
// replies (`HttpReqType`) and websocket-call replies (`WsCallType`). Made by
// a handler at its start; missingField() and malformed() raise the worker
// warning and return the error response (error 3) to post instead of a result.
template <class Type>
struct BadMaker {
    SkWsWorker* worker;
    Sk::OpId op;
    Type type;

    // A stream into `out` that already holds "<type> HTTP response - " (or
    // "<type> WebSocket reply - "); no automatic spaces, no quotes.
    QDebug debug(QString* out) const;
    OpRespEvent* missingField(const char* name) const;
    OpRespEvent* malformed(const QString& message) const;
    // A warning about part of a reply that is still used: the same prefix.
    void warn(WkWarn kind, const QString& message) const;
};
using BadMakerHttpAny = BadMaker<HttpReqType>;
using BadMakerWebSocketAny = BadMaker<WsCallType>;
extern template struct BadMaker<HttpReqType>;
extern template struct BadMaker<WsCallType>;

// The reply's list `key` in `out`; else the reporter's response: missing
// when it is no list, malformed (`tooLong`) when it holds more than `limit`.
template <class Type, size_t N>
OpRespEvent* readList(const BadMaker<Type>& bad, const SkJs::Obj& root, const char (&key)[N], size_t limit,
    const char* tooLong, SkJs::Arr* out)
{
    if (!root.getArr(key, out))
        return bad.missingField(key);
    if (out->length() > limit)
        return bad.malformed(QString::fromLatin1(tooLong));
    return nullptr;
}

// A count read as a whole number, clamped to 0..max; 0 when it is none
// (`present` says which).
template <class T>
T clampedCount(const SkJs::Value& v, bool* present = nullptr)
{
    double d = 0;
    const bool ok = v.isNumber() && v.toWholeNumber(&d);
    if (present)
        *present = ok;
    if (!ok || d < 0)
        return 0;
    return d > double(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max() : T(d);
}

// Lists longer than this make a message summary fail.
constexpr size_t MsgPithListLimit = 5000;

struct MsgPithResult {
    Sk::MsgPith pith; // the empty summary when failed
    bool failed = false;
};
MsgPithResult msgPithOfJsObj(const SkJs::Obj& message, SkId channel);

struct EmojiResolution {
    enum Status : qint32 { Resolved = 0, TooDeep = 1, Invalid = 2 };
    qint32 status = Invalid;
    // Views into the list's document; all empty unless resolved.
    SkJs::Str name;
    SkJs::Str firstAlias;
    SkJs::Str finalAlias;
    SkJs::Str imageUrl; // empty when the chain ends at a name not in the list
};
// The entry at `index` in the object's stored (sorted) member order,
// following "alias:" chains for at most 99 hops.
EmojiResolution tryResolveEmoji(const SkJs::Obj& emojiList, unsigned long index);

} // namespace SkImpl

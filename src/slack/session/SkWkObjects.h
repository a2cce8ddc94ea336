#pragma once

// The two readers of the service's channel and user objects. Each decides
// what the object describes, checks what it needs, writes it through the
// worker's writer and says whether anything changed. Worker thread only.

#include "slack/session/SkJson.h"
#include "slack/session/SkKinds.h"

class SkWsWorker;

namespace SkImpl {

struct WrittenChanInfo {
    enum Flags : quint8 { Archived = 1, ArchivedKnown = 2, Member = 4, MemberKnown = 8, JoinedChanged = 16 };
    SkId id;
    Sk::MaybeChanType type = 0;
    quint32 outcome = 0; // 0 invalid, 1 unchanged, 2 changed
    quint8 flags = 0;
};

struct WrittenUserInfo {
    SkId id;
    qint32 updated = 0;
    qint32 outcome = 0; // 0 invalid, 1 stored row as new or newer, 2 written
};

// A string that packs to an id; null for anything else.
SkId skIdOfValue(const SkJs::Value& v);

// A membership or group member list the writer took after its count `asOf`
// (WkDb::membershipCount) stays as it is; by default the object decides.
WrittenChanInfo writeChanObject(SkWsWorker* worker, const SkJs::Obj& channel, quint64 asOf = ~quint64(0));
WrittenUserInfo writeUserObject(SkWsWorker* worker, const SkJs::Obj& user);

} // namespace SkImpl

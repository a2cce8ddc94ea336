#pragma once

// The real-time events of a running connection: the type table, the
// dispatcher with its own small handlers, and the typeless reply that
// confirms a sent message. Worker thread only.

#include "slack/session/SkJson.h"
#include "slack/session/SkKinds.h"

#include <QtCore/QElapsedTimer>

class QDebug;
class SkWsWorker;

namespace SkImpl {

enum class SrvMsgType : quint32 {
    Pong = 0,
    ReconnectUrl,
    Flannel,
    Message,
    PresChange,
    UserChange,
    UserTyping,
    ChanMarked,
    ImMarked,
    MpimMarked,
    ThreadMarked,
    ThreadSubscribed,
    ThreadUnsubscribed,
    GroupMarked,
    MemberJoinedChan,
    MemberLeftChan,
    FileShared,
    DeskNotif,
    UpdateThreadState,
    ChanJoined,
    ChanLeft,
    MpimJoined,
    GroupJoined,
    GroupLeft,
    ChanCreated,
    ChanRename,
    RxnAdded,
    RxnRemoved,
    PinAdded,
    PinRemoved,
    EmojiChanged,
    ImCreated,
    ImOpen,
    ImClose,
    MpimOpen,
    MpimClose,
    GroupOpen,
    GroupClose,
    DialogOpened,
    ChanUpdated,
    ChanDeleted,
    GroupDeleted,
    UserPrefChange,
    TeamPrefChange,
    Hello,
};
constexpr quint32 SrvMsgTypeCount = 45;

bool translateSrvMsgTypeStr(SkJs::Str text, SrvMsgType* out);
const char* srvMsgTypeCstring(SrvMsgType t); // "<unknown>" above the table
QDebug operator<<(QDebug d, SrvMsgType t);   // nothing above the table

void workerRtmEvent(SkWsWorker* w, const QElapsedTimer& received, const SkJs::Str& type, const SkJs::Obj& event);
void workerTypelessRtmResponse(SkWsWorker* w, bool ok, const SkJs::Obj& reply);

// The handlers of the channel, member, reaction, pin, dialog and preference events.
void workerMemberJoinedLeftChan(SkWsWorker* w, const SkJs::Obj& event, bool joined);
void workerRxnAddedRemoved(SkWsWorker* w, const SkJs::Obj& event, bool added);
void workerPinAddedRemoved(SkWsWorker* w, const SkJs::Obj& event, bool added);
void workerChanIsOpenChange(SkWsWorker* w, const SkJs::Obj& event, Sk::ChanType type, bool open);
void workerDialogOpened(SkWsWorker* w, const SkJs::Obj& event);
void workerChanUpdated(SkWsWorker* w, const SkJs::Obj& event);
void workerChanDeleted(SkWsWorker* w, const SkJs::Obj& event);
void workerUserPrefChange(SkWsWorker* w, const SkJs::Obj& event);
void workerTeamPrefChange(SkWsWorker* w, const SkJs::Obj& event);

} // namespace SkImpl

namespace Sk {
MsgSubtypeTag stringToMsgSubtypeTag(SkJs::Str text);
}

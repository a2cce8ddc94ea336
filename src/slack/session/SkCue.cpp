#include "slack/session/SkCue.h"

#include <QtCore/QDebug>
#include <QtCore/QTextStream>

namespace Sk {
namespace Cue {

Event::~Event() = default;
Resp::~Resp() = default;

namespace {

template <size_t N>
const char* pick(const char* const (&names)[N], unsigned v)
{
    return v < N ? names[v] : nullptr;
}

const char* const kMsgCud[] = {"Created", "Updated", "Deleted"};
const char* const kEmojiRxn[] = {"Added", "Removed"};
const char* const kEvents[] = {"Message", "Channel Created", "Channel Joined", "Channel Left", "Channel Marked",
    "Thread Marked", "Thread Subscription Changed", "Channel Opened/Closed", "Member Joined/Left Channel",
    "Presence Updated", "Desktop Notification", "Emoji Reaction", "Pin", "Emoji Changed", "Diaglop Opened",
    "Team Prefs Changed", "Muted Channels Changed"};
const char* const kResps[] = {"Send Message", "Edit Message", "Share Message", "Delete Message", "Upload File",
    "Delete File", "Channel Info Query", "Channel Name Query", "User List Query", "User Info Query",
    "User Info Query (Fallback)", "User Query (for names)", "Channel User Count Query", "User Presence Subscribe",
    "Fetch Channel History", "Fetch Thread History", "Fetch Channel Pins", "Fetch Channels List", "Fetch Own Threads",
    "Fetch Mentions", "Fetch Custom Emoji", "Fetch Apps List", "Fetch Read States", "Fetch Files List",
    "Mark Conversation", "Mark All Threads", "Add/Remove Emoji Reaction", "Add/Remove Pinned Message", "Join Channel",
    "Leave Channel", "Open Conversation (with users)", "Open Conversation (by channel)", "Close Conversation",
    "Add/Remove Thread Subscription", "Set Muted Channels", "Attach Action", "Attach Options", "Diaglop Fetch",
    "Diaglop Submit", "Diaglop Suggests", "Fetch Block Action Options", "Send Blocks Action", "Send Cram",
    "Send Chat Action", "Search Messages"};
const char* const kErrors[] = {"No Error", "Unknown Error", "Connection Offline", "Invalid Server Response",
    "Server Indicated Failure", "Authentication Rejected by Server", "Timed Out Waiting for Server Reply"};
static_assert(sizeof(kEvents) / sizeof(kEvents[0]) == 17, "17 event types");
static_assert(sizeof(kResps) / sizeof(kResps[0]) == 45, "45 response types");

QTextStream& put(QTextStream& s, const char* name)
{
    if (name)
        s << name;
    return s;
}

} // namespace

QDebug debugPutName(QDebug d, const char* name)
{
    if (!name)
        return d;
    QDebugStateSaver saver(d); // restoring the spacing adds the separating space
    d.noquote().nospace() << name;
    return d;
}

const char* displayName(MsgCudType v)
{
    return pick(kMsgCud, unsigned(v));
}
const char* displayName(EmojiRxnType v)
{
    return pick(kEmojiRxn, unsigned(v));
}
const char* displayName(EventType v)
{
    return pick(kEvents, unsigned(v));
}
const char* displayName(RespType v)
{
    return pick(kResps, unsigned(v));
}
const char* displayName(RespError v)
{
    return pick(kErrors, unsigned(v));
}

QTextStream& operator<<(QTextStream& s, MsgCudType v)
{
    return put(s, displayName(v));
}
QTextStream& operator<<(QTextStream& s, EmojiRxnType v)
{
    return put(s, displayName(v));
}
QTextStream& operator<<(QTextStream& s, EventType v)
{
    return put(s, displayName(v));
}
QTextStream& operator<<(QTextStream& s, RespType v)
{
    return put(s, displayName(v));
}
QTextStream& operator<<(QTextStream& s, RespError v)
{
    return put(s, displayName(v));
}
QDebug operator<<(QDebug d, MsgCudType v)
{
    return debugPutName(d, displayName(v));
}
QDebug operator<<(QDebug d, EmojiRxnType v)
{
    return debugPutName(d, displayName(v));
}
QDebug operator<<(QDebug d, EventType v)
{
    return debugPutName(d, displayName(v));
}
QDebug operator<<(QDebug d, RespType v)
{
    return debugPutName(d, displayName(v));
}
QDebug operator<<(QDebug d, RespError v)
{
    return debugPutName(d, displayName(v));
}

} // namespace Cue
} // namespace Sk

namespace SkImpl {

void setMiscUpdatesOnBundle(Sk::Cue::Bundle* bundle, const MiscUpdatesData* data)
{
    bundle->teams = Sk::Slice<Sk::Cue::TeamUpdated>::of(data->teams);
    bundle->users = Sk::Slice<Sk::Cue::UserUpdated>::of(data->users);
    bundle->chans = Sk::Slice<Sk::Cue::ChanUpdated>::of(data->chans);
}

} // namespace SkImpl

/*
 * Defines the records in which a session's results travel: small change entries, events and
 * finished operations, gathered by pointer in one Bundle. Events and responses derive from a base
 * that carries an enum tag, and the templates set that tag from their argument, so a receiver
 * reads the tag and casts to the matching struct. Lists travel either as vectors inside the struct
 * or as Slice views of storage kept elsewhere. A view is good only while that storage stays alive
 * and unmoved, so storage is filled first, then sliced, then reported.
 */
#pragma once

// What a session reports to the model: one bundle of changed teams, users and
// channels, events and finished operations. A bundle owns nothing; the worker
// event that carries it does, and it lives only for one delegate call.

#include "slack/session/SkKinds.h"
#include "slack/session/SkMisc.h"
#include "slack/session/SkValues.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVarLengthArray>
#include <QtCore/QVector>

// Forward declarations are enough because this header only declares functions that take or return
// these types. Code that calls the stream operators must include the Qt headers itself.
class QDebug;
class QTextStream;

namespace Sk {

// A read-only view that borrows its elements: copying it copies the pointer and count, not the
// data. It dangles as soon as the storage is freed or reallocated.
template <class T>
struct Slice {
    const T* ptr = nullptr;
    quint64 count = 0;

    Slice() = default;
    Slice(const T* p, quint64 n) : ptr(p), count(n) {}
    // Takes any container that has constData() and size(), such as QVector or QVarLengthArray.
    // Passing a temporary leaves the slice pointing at freed memory, and appending to the
    // container afterwards may move its elements.
    template <class C>
    static Slice of(const C& c)
    {
        return Slice(c.constData(), quint64(c.size()));
    }
    bool isEmpty() const { return count == 0; }
    const T* begin() const { return ptr; }
    // A default slice gives null for both begin() and end(), so a range-for over it runs zero
    // times.
    const T* end() const { return ptr + count; }
    // There is no bounds check: i must be below count, and an empty slice has no valid index.
    const T& operator[](quint64 i) const { return ptr[i]; }
};

namespace Cue {

struct TeamUpdated {
    SkId team;
};
struct UserUpdated {
    SkId user;
    qint32 updated = 0;
};
struct ChanUpdated {
    SkId chan;
    ChanType type = ChanType::Normal;
};

enum class MsgCudType : quint8 { Created = 0, Updated = 1, Deleted = 2 };
enum class EmojiRxnType : quint8 { Added = 0, Removed = 1 };

// Values run on from Message = 0, so MutedChansChanged is 16, and inserting an entry shifts all
// later ones. Each entry has one event struct below that passes it to EventT.
enum class EventType : quint16 {
    Message = 0,
    ChanCreated,
    ChanJoined,
    ChanLeft,
    ChanMarked,
    ThreadMarked,
    ThreadSubscrChanged,
    ChanOpenedClosed,
    MemberJoinedLeftChan,
    PresUpdated,
    DeskNotif,
    EmojiRxn,
    Pin,
    EmojiChanged,
    DiaglopOpened,
    TeamPrefChanged,
    MutedChansChanged,
};

// None is the only value that means success, so callers can test against it without knowing the
// individual failures.
enum class RespError : quint16 {
    None = 0,
    Unknown = 1,
    ConnectionOffline = 2,
    InvalidServerResponse = 3,
    ServerIndicatedFailure = 4,
    AuthRejected = 5,
    TimedOut = 6,
};

// Each entry has a response struct of the same name below. The two do not clash because the enum
// is scoped, and SK_CUE_PLAIN_RESP depends on the names being equal.
enum class RespType : quint16 {
    SendMsg = 0,
    EditMsg,
    ShareMsg,
    DeleteMsg,
    UploadFile,
    DeleteFile,
    ChanInfoQuery,
    ChanNameQuery,
    UserListQuery,
    UserInfoQuery,
    UserInfoQueryFallback,
    UserNameQuery,
    ChanUserCountQuery,
    UserPresSub,
    FetchChanHist,
    FetchThreadHist,
    FetchChanPins,
    FetchChansList,
    FetchOwnThreads,
    FetchMentions,
    FetchCustomEmoji,
    FetchAppsList,
    FetchReadStates,
    FetchFilesList,
    MarkConv,
    MarkAllThreads,
    AddRemEmojiRxn,
    AddRemPin,
    JoinChan,
    LeaveChan,
    OpenConvUsers,
    OpenConvChan,
    CloseConv,
    AddRemThreadSubscr,
    SetMutedChans,
    AttachAction,
    AttachOptions,
    DiaglopFetch,
    DiaglopSubmit,
    DiaglopSuggests,
    FetchBupWagOptions,
    SendBupWag,
    SendCram,
    SendChatAction,
    SearchMsgs,
};

// ---- Events ------------------------------------------------------------------

struct Event {
    explicit Event(EventType t) : type(t) {}
    // Virtual because events are handled through Event pointers while derived structs own strings
    // and vectors, which must be destroyed with them.
    virtual ~Event();
    // Decides which struct a receiver may cast to: the one whose static Type equals this value.
    EventType type;
};

// Passes T to the base constructor and publishes it as Type, so the tag stored in the object and
// the one known at compile time cannot differ. MsgEvent, for example, is tagged Message without
// setting anything itself.
template <EventType T>
struct EventT : Event {
    static constexpr EventType Type = T;
    EventT() : Event(T) {}
};

struct MsgEvent : EventT<EventType::Message> {
    // Defaults to Created, so code reporting an edit or a deletion must set it.
    MsgCudType kind = MsgCudType::Created;
    MsgSubtypeTag subtype = 0;
    SkId chan;
    SkId user;
    SkTs ts;
    SkTs threadTs;
    bool listedInChan = false;
    // The sent-text hash of an own message (0 for other users), so a send
    // that looked failed is recognised when its message arrives.
    quint64 textHash = 0;
};
struct ChanCreatedEvent : EventT<EventType::ChanCreated> {
    SkId chan;
};
struct ChanJoinedEvent : EventT<EventType::ChanJoined> {
    SkId chan;
};
struct ChanLeftEvent : EventT<EventType::ChanLeft> {
    SkId chan;
};
struct ChanMarkedEvent : EventT<EventType::ChanMarked> {
    SkId chan;
    SkTs lastRead;
    // Both counts are 16 bits wide, so a larger number has to be capped before it is stored: 65537
    // would wrap to 1.
    quint16 unreadCount = 0;
    quint16 mentionCount = 0;
};
struct ThreadMarkedEvent : EventT<EventType::ThreadMarked> {
    SkId chan;
    SkTs threadTs;
    SkTs lastRead;
};
struct ThreadSubscrChangedEvent : EventT<EventType::ThreadSubscrChanged> {
    SkId chan;
    SkTs threadTs;
    bool subscribed = false;
};
// One event covers both directions, and `open` tells them apart. Left at its default, it reports a
// closing.
struct ChanOpenedClosedEvent : EventT<EventType::ChanOpenedClosed> {
    SkId chan;
    ChanType chanType = ChanType::Direct;
    bool open = false;
};
// As with ChanOpenedClosedEvent, the flag gives the direction, and its default means the user
// left.
struct MemberJoinedLeftChanEvent : EventT<EventType::MemberJoinedLeftChan> {
    SkId chan;
    SkId user;
    bool joined = false;
};
// One entry of a PresUpdatedEvent, not an event itself. It can share its name with the EventType
// entry because that enum is scoped.
struct PresUpdated {
    SkId user;
    MaybePresType presence = 0;
};
struct PresUpdatedEvent : EventT<EventType::PresUpdated> {
    // Borrowed, so the array of entries must live at least as long as the event is being read.
    Slice<PresUpdated> entries;
};
struct DeskNotifEvent : EventT<EventType::DeskNotif> {
    QString title;
    QString subtitle;
    QString content;
    SkId chan;
    SkTs ts;
    SkTs threadTs;
};
struct EmojiRxnEvent : EventT<EventType::EmojiRxn> {
    EmojiRxnType change = EmojiRxnType::Added;
    SkId chan;
    SkTs ts;
    SkId user;
    QString name;
};
struct PinEvent : EventT<EventType::Pin> {
    SkId chan;
    quint32 pinCount = 0;
    bool added = false;
};
// Carries no data: the tag is the whole message, and a receiver that needs the new state must get
// it elsewhere.
struct EmojiChangedEvent : EventT<EventType::EmojiChanged> {};
struct DiaglopOpenedEvent : EventT<EventType::DiaglopOpened> {
    QByteArray diaglopId;
};
struct TeamPrefChangedEvent : EventT<EventType::TeamPrefChanged> {};
struct MutedChansChangedEvent : EventT<EventType::MutedChansChanged> {
    // Owned by the event, unlike the slice in PresUpdatedEvent, so no separate storage has to be
    // kept alive.
    QVector<SkId> chans;
};

// ---- Responses ---------------------------------------------------------------

struct HistMsg {
    SkTs ts;
    SkId user;
    quint64 textHash = 0; // own messages only, as in MsgEvent
};
struct FetchedThreadRoot {
    SkId chan;
    SkTs ts;
    SkId user;
    SkTs latestReply;
    SkTs lastRead;
    quint32 unreadReplies = 0;
};
struct ChanReadInfo {
    SkId chan;
    SkTs latest;
    SkTs lastRead;
    quint16 mentionCount = 0;
    bool hasUnreads = false;
};
struct ChanNameResult {
    SkId chan;
    ChanType type = ChanType::Normal;
    QString name;
    bool member = false;
};
struct UserNameResult {
    SkId user;
    QString name;
};

// The part common to all operations. There is no default constructor, so every response must state
// its type, its outcome and the operation it answers.
struct Resp {
    Resp(RespType t, RespError e, OpId op) : type(t), error(e), opId(op) {}
    virtual ~Resp();
    RespType type;
    RespError error;
    OpId opId;
    // What a failed web-API reply said about asking again: the service's
    // Retry-After (0: none), and whether it named the conversation or
    // thread asked about as not existing.
    quint32 retryAfterMs = 0;
    bool notFound = false;
};

// Lists a response points into live beside it in its worker event (`Owned`).
template <RespType T>
struct RespT : Resp {
    static constexpr RespType Type = T;
    // The fallback for responses without separate storage. A struct that declares its own Owned
    // hides this one, so generic code can name R::Owned for any response type R.
    struct Owned {};
    RespT(RespError e, OpId op) : Resp(T, e, op) {}
};

// Declares a response that adds nothing to RespT except the inherited (error, op) constructor.
// Name must be a RespType entry, and the semicolon is supplied where the macro is used.
#define SK_CUE_PLAIN_RESP(Name)                                                                                        \
    struct Name : RespT<RespType::Name> {                                                                              \
        using RespT::RespT;                                                                                            \
    }
struct SendMsg : RespT<RespType::SendMsg> {
    using RespT::RespT;
    // The service's own words when it refused the message (empty otherwise).
    QString serviceError;
    SkTs ts; // the delivered message's, on success
    // Timed out after its request went out: the service may hold the message.
    bool requestWritten = false;
};
// For these operations the outcome and the operation id in Resp are the whole result.
SK_CUE_PLAIN_RESP(EditMsg);
SK_CUE_PLAIN_RESP(DeleteMsg);
SK_CUE_PLAIN_RESP(UploadFile);
SK_CUE_PLAIN_RESP(DeleteFile);
SK_CUE_PLAIN_RESP(UserPresSub);
SK_CUE_PLAIN_RESP(FetchCustomEmoji);
SK_CUE_PLAIN_RESP(FetchAppsList);
SK_CUE_PLAIN_RESP(MarkConv);
SK_CUE_PLAIN_RESP(MarkAllThreads);
SK_CUE_PLAIN_RESP(AddRemEmojiRxn);
SK_CUE_PLAIN_RESP(AddRemPin);
SK_CUE_PLAIN_RESP(JoinChan);
SK_CUE_PLAIN_RESP(LeaveChan);
SK_CUE_PLAIN_RESP(OpenConvChan);
SK_CUE_PLAIN_RESP(CloseConv);
SK_CUE_PLAIN_RESP(AddRemThreadSubscr);
SK_CUE_PLAIN_RESP(SetMutedChans);
SK_CUE_PLAIN_RESP(AttachAction);
SK_CUE_PLAIN_RESP(DiaglopSubmit);
SK_CUE_PLAIN_RESP(SendBupWag);
SK_CUE_PLAIN_RESP(SendCram);
SK_CUE_PLAIN_RESP(SendChatAction);
#undef SK_CUE_PLAIN_RESP

struct ShareMsg : RespT<RespType::ShareMsg> {
    using RespT::RespT;
    SkTs ts;
};
struct ChanInfoQuery : RespT<RespType::ChanInfoQuery> {
    using RespT::RespT;
    Slice<SkId> failed;
    // Backs the slice of the same name. Fill it completely before pointing the slice at it, since
    // an append can reallocate the vector.
    struct Owned {
        QVector<SkId> failed;
    };
};
struct ChanNameQuery : RespT<RespType::ChanNameQuery> {
    using RespT::RespT;
    Slice<ChanNameResult> results;
    struct Owned {
        QVector<ChanNameResult> results;
    };
};
struct UserListQuery : RespT<RespType::UserListQuery> {
    using RespT::RespT;
    Slice<SkId> users;
    struct Owned {
        QVector<SkId> users;
        QVector<SkId> failed;
    };
};
struct UserInfoQuery : RespT<RespType::UserInfoQuery> {
    using RespT::RespT;
    Slice<SkId> failed;
    struct Owned {
        QVector<SkId> failed;
    };
};
struct UserInfoQueryFallback : RespT<RespType::UserInfoQueryFallback> {
    using RespT::RespT;
    Slice<SkId> missing;
    struct Owned {
        QVector<SkId> missing;
    };
};
struct UserNameQuery : RespT<RespType::UserNameQuery> {
    using RespT::RespT;
    Slice<UserNameResult> results;
    struct Owned {
        QVector<UserNameResult> results;
    };
};
struct ChanUserCountQuery : RespT<RespType::ChanUserCountQuery> {
    using RespT::RespT;
    SkId chan;
    quint32 count = 0;
};
struct FetchChanHist : RespT<RespType::FetchChanHist> {
    using RespT::RespT;
    // LeftOpen: a newest page that inferred a delete, left out a stored row
    // too recent to judge, or landed after a page of its conversation asked
    // later; a page asked once the replica allowance has passed settles it.
    enum Flags : quint8 { MoreAvailable = 1, PinCountKnown = 2, LeftOpen = 4 };
    TsRange range;
    Slice<HistMsg> msgs;
    // Meaningful only when PinCountKnown is set; without that flag, 0 does not mean that there are
    // no pins.
    quint32 pinCount = 0;
    // A combination of Flags bits: 3 is MoreAvailable with PinCountKnown, and 5 is MoreAvailable
    // with LeftOpen.
    quint8 flags = 0;
    struct Owned {
        QVector<HistMsg> msgs;
    };
};
struct FetchThreadHist : RespT<RespType::FetchThreadHist> {
    using RespT::RespT;
    TsRange range;
    Slice<HistMsg> msgs;
    bool moreAvailable = false;
    bool leftOpen = false; // as FetchChanHist::LeftOpen
    struct Owned {
        QVector<HistMsg> msgs;
    };
};
struct FetchChanPins : RespT<RespType::FetchChanPins> {
    using RespT::RespT;
    // Held by value, so this response needs no Owned beside it.
    QVector<MsgPith> pins;
};
struct FetchChansList : RespT<RespType::FetchChansList> {
    using RespT::RespT;
    Slice<SkId> chans;
    struct Owned {
        QVector<SkId> chans;
    };
};
struct FetchOwnThreads : RespT<RespType::FetchOwnThreads> {
    using RespT::RespT;
    Slice<FetchedThreadRoot> roots;
    quint32 totalUnreadReplies = 0;
    struct Owned {
        QVector<FetchedThreadRoot> roots;
    };
};
struct FetchMentions : RespT<RespType::FetchMentions> {
    using RespT::RespT;
    QVector<MsgPith> msgs;
};
struct FetchReadStates : RespT<RespType::FetchReadStates> {
    using RespT::RespT;
    Slice<ChanReadInfo> chans;
    struct Owned {
        QVector<ChanReadInfo> chans;
    };
};
struct FetchFilesList : RespT<RespType::FetchFilesList> {
    using RespT::RespT;
    QVector<FileInfo> files;
};
struct OpenConvUsers : RespT<RespType::OpenConvUsers> {
    using RespT::RespT;
    SkId chan;
};
struct AttachOptions : RespT<RespType::AttachOptions> {
    using RespT::RespT;
    QVector<SelOptionGroup> groups;
};
struct DiaglopFetch : RespT<RespType::DiaglopFetch> {
    using RespT::RespT;
    Diaglop diaglop;
};
struct DiaglopSuggests : RespT<RespType::DiaglopSuggests> {
    using RespT::RespT;
    QVector<SelOptionGroup> groups;
};
struct FetchBupWagOptions : RespT<RespType::FetchBupWagOptions> {
    using RespT::RespT;
    QVector<SelOptionGroup> groups;
};
struct SearchMsgs : RespT<RespType::SearchMsgs> {
    using RespT::RespT;
    QVector<MsgPith> msgs;
};

// Cheap to copy, but each copy views the same storage and expires with it.
struct Bundle {
    Slice<TeamUpdated> teams;
    Slice<UserUpdated> users;
    Slice<ChanUpdated> chans;
    // Borrowed on two levels: both the array of pointers and the events they point to must outlive
    // the bundle's use. The same holds for resps.
    Slice<const Event*> events;
    Slice<const Resp*> resps;

    // Only forgets the views; nothing is freed, since the bundle owns nothing.
    void clear() { *this = Bundle(); }
    // Names each slice by hand, so a newly added one must be added here too, whereas clear()
    // covers it by itself.
    bool isEmpty() const
    {
        return teams.count == 0 && users.count == 0 && chans.count == 0 && events.count == 0 && resps.count == 0;
    }
};

// Writes `name` unquoted into a debug stream, then the stream's separating
// space; nothing for null.
QDebug debugPutName(QDebug d, const char* name);

// Display names; a value outside the table writes nothing.
const char* displayName(MsgCudType v);
const char* displayName(EmojiRxnType v);
const char* displayName(EventType v);
const char* displayName(RespType v);
const char* displayName(RespError v);
QTextStream& operator<<(QTextStream& s, MsgCudType v);
QTextStream& operator<<(QTextStream& s, EmojiRxnType v);
QTextStream& operator<<(QTextStream& s, EventType v);
QTextStream& operator<<(QTextStream& s, RespType v);
QTextStream& operator<<(QTextStream& s, RespError v);
QDebug operator<<(QDebug d, MsgCudType v);
QDebug operator<<(QDebug d, EmojiRxnType v);
QDebug operator<<(QDebug d, EventType v);
QDebug operator<<(QDebug d, RespType v);
QDebug operator<<(QDebug d, RespError v);

} // namespace Cue
} // namespace Sk

namespace SkImpl {

// Up to eight entries sit inside the object and a ninth moves them to the heap. Inline entries
// change address when the object is copied or moved, which invalidates slices taken before.
typedef QVarLengthArray<Sk::Cue::UserUpdated, 8> UsersUpdated;
typedef QVarLengthArray<Sk::Cue::ChanUpdated, 8> ChansUpdated;
typedef QVarLengthArray<Sk::Cue::TeamUpdated, 1> TeamsUpdated;

// Storage behind three of a bundle's slices. Once setMiscUpdatesOnBundle() has pointed a bundle
// here, it must stay in place and unchanged until that bundle is done with.
struct MiscUpdatesData {
    UsersUpdated users;
    ChansUpdated chans;
    TeamsUpdated teams;

    bool isEmpty() const { return users.isEmpty() && chans.isEmpty() && teams.isEmpty(); }
};

// Points the bundle's teams, users and channels at `data`; events and
// responses stay as they are.
void setMiscUpdatesOnBundle(Sk::Cue::Bundle* bundle, const MiscUpdatesData* data);

} // namespace SkImpl

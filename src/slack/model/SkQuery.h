#pragma once

// One-off questions a view asks a world's session through a handle it owns:
// name completion, member lists, pins, files, mentions, search, app select
// options, file deletion, the basic channel list and opening a conversation.
// Starting takes a fresh operation id and waits for the session's response
// with it; a restart, cancel or destruction drops the wait, so a late answer
// finds nothing. The callback runs after the handle's id was cleared: it may
// start the query again or destroy the handle.

#include "core/SkCore.h"
#include "slack/session/SkBup.h"
#include "slack/session/SkCue.h"
#include "slack/session/SkDb.h"
#include "slack/session/SkNet.h"
#include "slack/session/SkValues.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <memory>

class QObject;

namespace Sk {
class OpenConvQuery;
class UserListQuery;
namespace OpenConvQueryImpl {
class Timer;
}

// Why an option query got no options.
enum class OptionsQueryError : quint8 {
    Unknown = 0,
    Offline = 1,
    ServerFailure = 2, // also an authentication the service refused
    InvalidResponse = 3,
    TimedOut = 4,
};

// The world's read-only connection on its session database; null without a
// session serving the world.
DbConnRef getWorldDbConn(SkWorld world);
// A copy of the credentials of the session serving the world, for the
// account views only. It holds the token: never log it.
AuthInfo hack_getWorldAuthInfo(SkWorld world);
} // namespace Sk

namespace SkQueryImpl {

// 0 none; then one value per handle kind.
using QueryType = quint8;
enum : QueryType {
    ChanNameType = 1,
    ChanPinsType,
    UserListType,
    UserNameType,
    AttachOptionsType,
    DiaglopOptionsType,
    BupWagOptionsType,
    FilesListType,
    FileDeleteType,
    MsgsSearchType,
    BasicChansListType,
    MentionsType,
    OpenConvType,
};

struct Access;

// The operation id every handle waits on; 0 while nothing is waiting.
class QueryBase {
public:
    QueryBase() = default;
    QueryBase(const QueryBase&) = delete;
    QueryBase& operator=(const QueryBase&) = delete;

protected:
    ~QueryBase() = default;
    Sk::OpId m_op = 0;
    friend struct Access;
};

// Drops the handle's waiting entry (when the manager lives) and clears its id.
template <QueryType T>
void release(QueryBase* q);

// A handle with one callback pointer.
template <QueryType T, typename Cb>
class Handle : public QueryBase {
public:
    using Callback = Cb;
    static constexpr QueryType Type = T;

    Handle() = default;
    ~Handle() { release<T>(this); }
    void setCallback(Cb cb) { m_cb = cb; }
    Cb callback() const { return m_cb; }
    void cancel() { release<T>(this); }

protected:
    bool isRunning() const { return m_op != 0; }
    Cb m_cb = nullptr;
};

// A handle whose failure may be told too: a second, optional callback for
// an answer with an error, which the result callback never hears.
template <QueryType T, typename Q, typename Cb>
class FailHandle : public Handle<T, Cb> {
public:
    using FailureCallback = void (*)(Q* q);
    void setFailureCallback(FailureCallback cb) { m_failCb = cb; }
    FailureCallback failureCallback() const { return m_failCb; }

protected:
    ~FailHandle() = default;

private:
    FailureCallback m_failCb = nullptr;
};

// The three option queries: a constant table of a result and an error callback.
template <QueryType T, typename Q>
class OptionsHandle : public QueryBase {
public:
    struct Callbacks {
        void (*results)(Q* q, const QVector<Sk::SelOptionGroup>& groups);
        void (*error)(Q* q, Sk::OptionsQueryError error);
    };
    static constexpr QueryType Type = T;

    OptionsHandle() = default;
    ~OptionsHandle() { release<T>(this); }
    void setCallbacks(const Callbacks* cbs) { m_cbs = cbs; }
    const Callbacks* callbacks() const { return m_cbs; }
    void cancel() { release<T>(this); }
    bool isRunning() const { return m_op != 0; }

protected:
    const Callbacks* m_cbs = nullptr;
};

} // namespace SkQueryImpl

namespace Sk {

class ChanNameQuery;
class ChanPinsQuery;
class UserNameQuery;
class FilesListQuery;
class FileDeleteQuery;
class MsgsSearchQuery;
class BasicChansListQuery;
class MentionsQuery;

// Channel names starting with a text.
class ChanNameQuery : public SkQueryImpl::Handle<SkQueryImpl::ChanNameType,
                          void (*)(ChanNameQuery*, Slice<const Cue::ChanNameResult>)> {
public:
    // Bit 0: keep archived channels; bit 1: check membership.
    using Options = quint32;
    // Needs a count of at least 1 and a text.
    void startSearch(SkWorld world, const QString& text, int count, const Options& options);
};

class ChanPinsQuery
    : public SkQueryImpl::Handle<SkQueryImpl::ChanPinsType, void (*)(ChanPinsQuery*, const QVector<MsgPith>&)> {
public:
    void start(SkWorld world, SkId chan);
    using Handle::isRunning;
};

// Up to 100 users of a channel or of the workspace: by name with present
// users first for an empty text, else by display name searching profile
// fields.
class UserListQuery
    : public SkQueryImpl::Handle<SkQueryImpl::UserListType, void (*)(UserListQuery*, Slice<const SkId>)> {
public:
    void startAsChan(SkWorld world, SkId chan, const QString& text);
    void startAsWorkspace(SkWorld world, const QString& text);
};

// User names starting with a text.
class UserNameQuery : public SkQueryImpl::Handle<SkQueryImpl::UserNameType,
                          void (*)(UserNameQuery*, Slice<const Cue::UserNameResult>)> {
public:
    // Bit 0: leave out deleted users.
    using Options = quint32;
    void startSearch(SkWorld world, const QString& text, int count, const Options& options);
};

// The options of an attachment's external select.
class AttachOptionsQuery : public SkQueryImpl::OptionsHandle<SkQueryImpl::AttachOptionsType, AttachOptionsQuery> {
public:
    void start(SkWorld world, SkId service, const QByteArray& payload);
};

// The suggestions of an app dialog's external select for a typed text.
class DiaglopOptionsQuery : public SkQueryImpl::OptionsHandle<SkQueryImpl::DiaglopOptionsType, DiaglopOptionsQuery> {
public:
    void start(SkWorld world, const QByteArray& dialogId, const QByteArray& elementName, const QString& typed);
};

// The options of a block's external select for a typed text.
class BupWagOptionsQuery : public SkQueryImpl::OptionsHandle<SkQueryImpl::BupWagOptionsType, BupWagOptionsQuery> {
public:
    void start(SkWorld world, SkId chan, SkId service, SkTs message, bool ephemeral, const TopBup& bup,
        const BupWagSelector& selector, const QString& typed);
};

// The files of a user (0 for anyone's). On an error only the optional
// failure callback runs.
class FilesListQuery : public SkQueryImpl::FailHandle<SkQueryImpl::FilesListType, FilesListQuery,
                           void (*)(FilesListQuery*, const QVector<FileInfo>&)> {
public:
    void start(SkWorld world, SkId user);
    using Handle::isRunning;
};

// Called back only when the file was deleted; a refusal reaches the optional
// failure callback.
class FileDeleteQuery
    : public SkQueryImpl::FailHandle<SkQueryImpl::FileDeleteType, FileDeleteQuery, void (*)(FileDeleteQuery*)> {
public:
    void start(SkWorld world, SkId file);
    void clear() { cancel(); }
    using Handle::isRunning;

private:
    using Handle::cancel;
};

// Messages matching a text. On an error only the optional failure callback
// runs.
class MsgsSearchQuery : public SkQueryImpl::FailHandle<SkQueryImpl::MsgsSearchType, MsgsSearchQuery,
                            void (*)(MsgsSearchQuery*, const QVector<MsgPith>&)> {
public:
    // 1 sorts by time, anything else by score.
    using Options = quint32;
    void start(SkWorld world, const QString& text, Options options);
    using Handle::isRunning;
};

// The public channels, fetched at most once per connection of the session
// (also across handles); the channel-list relays hear of the result.
class BasicChansListQuery
    : public SkQueryImpl::Handle<SkQueryImpl::BasicChansListType, void (*)(BasicChansListQuery*)> {
public:
    void fetchIfNecessary(SkWorld world);
    using Handle::isRunning;
};

class MentionsQuery
    : public SkQueryImpl::Handle<SkQueryImpl::MentionsType, void (*)(MentionsQuery*, const QVector<MsgPith>&)> {
public:
    // The low four bits travel with the request.
    using Options = quint32;
    void start(SkWorld world, Options options);
    using Handle::isRunning;
};

// Opens a conversation; the answer is read with resolvedChan().
class OpenConvQuery : public SkQueryImpl::QueryBase {
public:
    using Callback = void (*)(OpenConvQuery*);
    static constexpr SkQueryImpl::QueryType Type = SkQueryImpl::OpenConvType;

    OpenConvQuery();
    ~OpenConvQuery();
    void setCallback(Callback cb) { m_cb = cb; }
    Callback callback() const { return m_cb; }

    // An open direct conversation known to the session database answers on
    // the next event-loop pass without asking the service.
    void startSingleUser(SkWorld world, SkId user);
    void startMultiUser(SkWorld world, const QVector<SkId>& users);
    void startChan(SkWorld world, SkId chan);
    void cancel();
    bool isRunning() const;
    // 0 until answered, and after an error.
    SkId resolvedChan() const { return m_chan; }

private:
    friend class OpenConvQueryImpl::Timer;
    friend struct SkQueryImpl::Access;

    Callback m_cb = nullptr;
    std::unique_ptr<OpenConvQueryImpl::Timer> m_timer;
    SkId m_chan;
    SkId m_requested; // the channel of startChan
};

namespace UserQueryImpl {
// Channel 0 asks of the whole workspace.
void startWithParams(UserListQuery* q, SkWorld world, SkId chan, const QString& text);
}

} // namespace Sk

namespace SkQueryImpl {

// The model's own reach into a handle: the answering side and tests.
struct Access {
    static Sk::OpId& opId(QueryBase* q) { return q->m_op; }
    static Sk::OpId opId(const QueryBase* q) { return q->m_op; }
    static void setResolvedChan(Sk::OpenConvQuery* q, SkId chan) { q->m_chan = chan; }
    // The channel a query started by channel asked for; 0 otherwise.
    static SkId requestedChan(const Sk::OpenConvQuery* q) { return q->m_requested; }
    // The open-conversation query's own timer: its owner and id (0 when idle).
    static QObject* timerOwner(Sk::OpenConvQuery* q);
    static int timerId(const Sk::OpenConvQuery* q);
};

} // namespace SkQueryImpl

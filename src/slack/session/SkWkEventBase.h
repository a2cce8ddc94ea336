/*
 * Carries work and answers between two threads of control as Qt events, with one event type for
 * each direction. The receiver tells the direction by the Qt type and the concrete class by
 * `kind`, which the constructor sets. The enum values below also serve as indexes into text
 * tables.
 */
#pragma once

// The two event families between a session and its worker: commands (to the
// worker) and results (from it), with the worker's states, errors and warnings.

#include <QtCore/QEvent>
#include <QtCore/QtGlobal>

namespace SkImpl {

// Both numbers lie above QEvent::User (1000), the range Qt leaves to applications, so they cannot
// clash with Qt's own events.
constexpr QEvent::Type ToWkEventType = QEvent::Type(1001);
constexpr QEvent::Type FromWkEventType = QEvent::Type(1002);

enum class ToWkKind : qint32 {
    Initialize = 0,
    OpenConn = 1,
    CloseConn = 2,
    OpCmd = 3,
    DeleteEphemMsg = 4,
};

enum class FromWkKind : qint32 {
    StateChanged = 0,
    WorkerWarn = 1,
    WorkerError = 2,
    DidInitialize = 3,
    GotInfoFromHello = 4,
    OpResp = 5,
    Rtm = 6,
    MiscUpdates = 7,
    ConnFailed = 8,
    DataInterrupted = 9,
};

class ToWkEvent : public QEvent {
public:
    explicit ToWkEvent(ToWkKind k) : QEvent(ToWkEventType), kind(k) {}
    ~ToWkEvent() override;
    ToWkKind kind;
};

class FromWkEvent : public QEvent {
public:
    explicit FromWkEvent(FromWkKind k) : QEvent(FromWkEventType), kind(k) {}
    ~FromWkEvent() override;
    FromWkKind kind;
};

// The values run from 0 without gaps because wkStateName indexes its table with them; a new state
// needs a text at the same position and a higher bound there.
enum class WkState : qint32 {
    Inactive = 0,
    OpeningWebSocket = 1,
    AwaitingHello = 2,
    Running = 3,
    ReopeningWebSocket = 4,
    AwaitingReconnHello = 5,
    DisconnectingOnError = 6,
    DisconnectingOnExpiredReconnUrl = 7,
    DisconnectingExplicitly = 8,
    DisconnectingOnMachineWake = 9,
    WaitingToRetry = 10,
};
const char* wkStateName(WkState s); // "?" outside the table

enum class WkError : qint32 {
    Unspecified = 0,
    MissingData = 1,
    UnrecognizedConnectError = 2,
    AuthInvalid = 3,
};
const char* wkErrorText(WkError e);

// Indexes the warning texts in the same way, with 9 as the last entry.
enum class WkWarn : qint32 {
    Unspecified = 0,
    MalformedMessage = 1,
    UnexpectedMessage = 2,
    UnrecognizedMessage = 3,
    UnsupportedData = 4,
    UnexpectedReplyTo = 5,
    HttpRequestError = 6,
    LocalDataMismatch = 7,
    MissingData = 8,
    Confounded = 9,
};
const char* wkWarnText(WkWarn w); // "?" above 9

} // namespace SkImpl

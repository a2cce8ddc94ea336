#pragma once

// Value types shared by the Discord client object, its sessions and the views.

#include "core/FlakeId.h"

#include <QtCore/QByteArray>
#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QVector>

// State of one gateway connection.
enum DisSessionStateType : qint32 {
    DisSessionState_Disconnected = 0,
    DisSessionState_Disconnecting = 1,
    DisSessionState_Connecting = 2,
    DisSessionState_Reconnecting = 3,
    DisSessionState_Connected = 4,
};
Q_DECLARE_METATYPE(DisSessionStateType)

// One typing notice.
struct DisTypingStart {
    FlakeId channelId;
    FlakeId userId;
    qint64 timestamp = 0;
};
Q_DECLARE_TYPEINFO(DisTypingStart, Q_MOVABLE_TYPE);
using DisTypingStartList = QVector<DisTypingStart>;
Q_DECLARE_METATYPE(DisTypingStart)

// What an invite leads to.
struct DisInviteInfo {
    QString code;
    FlakeId guildId;
    FlakeId channelId;
    QString guildName;
    QString channelName;

    void clear() { *this = DisInviteInfo(); }
};
Q_DECLARE_METATYPE(DisInviteInfo)

// An outgoing message the gateway has not echoed yet, kept under its nonce.
struct DisPendingMsg {
    // Where its send is. Every move goes through disPendingMove, which
    // refuses the ones that cannot happen; the log and its menu read the
    // state alone.
    enum State : quint8 {
        Waiting,   // in the host's queue: nothing has left
        Uploading, // a multipart body is still being sent
        Sent,      // sent whole: its answer may still come
        Checking,  // its answer never came: the channel's pages decide
        Failed,    // not posted, as far as anyone can tell: resend or remove
        Answered,  // the service named it (messageId): it goes once that row is stored
    };

    FlakeId userId;
    FlakeId channelId;
    qint64 created = 0; // ms since 1970
    QString content;
    State state = Sent;
    // The id the service's answer gave it (Answered only), and when that
    // answer came (monotonic ms, -1 none).
    FlakeId messageId = FlakeId();
    qint64 answeredMs = -1;
    // Its answer never came: a stored row like it may be the message, also
    // once it failed.
    bool answerLost = false;
    // The newest message id the client had seen, in any channel, when it
    // was made: the message itself can only be newer.
    FlakeId lowerBound = FlakeId();
    // The sender's rows of the channel above lowerBound when it was made:
    // none of them is its message.
    QVector<FlakeId> rowsBefore = QVector<FlakeId>();
    // What an upload needs to go again: the file on disk, or the image's
    // bytes; the name the service got (an image's name as given plus .png).
    QString uploadPath = QString();
    QByteArray uploadBytes = QByteArray();
    QString uploadName = QString();
    // What a stored row of it keeps: a file row its size, an image row its
    // width and height (0 when not an image the client could read).
    qint64 uploadSize = -1;
    int imageWidth = 0;
    int imageHeight = 0;
    // Answered, and the channel's pages are refused to the sender: its row
    // may never come, so the user may remove it.
    bool rowOutOfReach = false;
    // Sent whole and unanswered for a while: its channel's next sends went
    // on without it while it waits for its answer.
    bool linePassed = false;
    // Passed so, and a send typed after it is now a stored row: the lowest
    // such row. The copy shows just above it, in the order typed.
    FlakeId shownBefore = FlakeId();
    // An embed: the copy shows a stand-in text, not what the dialog built,
    // so it cannot be sent again from here.
    bool embed = false;
    // A check: only a newest page asked after this one of the client's
    // counts; pages walk down from the newest until the ids they cover
    // reach lowerBound (checkFloor: the lowest id covered, -1 none yet).
    quint64 checkAfterPage = 0;
    qint64 checkFloor = -1;
    // Why it failed, for the view and the log: the service's refusal (HTTP
    // status, its JSON error code and message, a 429's Retry-After in
    // seconds; 0 or empty where it gave none), else the client's own reason.
    int refusedStatus = 0;
    int refusedCode = 0;
    QString refusedMessage = QString();
    int retryAfterS = 0;
    QString failReason = QString();
    // Why it failed, for the words of its line.
    enum FailKind : quint8 {
        FailedUnknown,
        Refused,    // the service said no (refusedStatus)
        NoAnswer,   // no answer, and the check found it not posted
        Unchecked,  // no answer, and no check could be done: it may have been posted
        Offline,    // the account went offline before it was sent
        Gone,       // the account or the file is gone
        Unreachable // the service could not be reached: nothing left
    };
    FailKind failKind = FailedUnknown;
    // When the refusal came (monotonic ms): its wait counts down from there.
    qint64 refusedAtMs = 0;
    // A wait the service named (a 429 with a Retry-After): Waiting at the
    // head of its line until retryAtMs (monotonic ms), then posted again
    // with the same nonce. One such wait per copy.
    bool namedWait = false;
    bool waitedOnce = false;
    qint64 retryAtMs = 0;
    // At a quit: it had failed already when the quit began; the event log
    // has named it as not sent (once).
    bool failedBeforeQuit = false;
    bool namedAtQuit = false;

    bool isUpload() const { return !uploadName.isEmpty(); }
    // Its answer may still come.
    bool answerAwaited() const { return state == Waiting || state == Uploading || state == Sent; }
};

class DisVoiceLine;
namespace DisSeg {
struct Package;
}

// Why a history page is asked (DisClient::askHistoryPage).
enum class DisHistoryAsk : qint32 {
    View,     // a view shows the channel or its log reaches an edge
    Check,    // a copy's lost answer is looked for
    Retry,    // a failed, refused or given-up page is asked again
    Return,   // the account receives the channel again: the newest page after
              // a break overtook it, and the hole below it
    FollowUp, // a newest page left a judgement open (a delete inferred, a
              // recent row left out, a later page landed first): the newest
              // page once more, after the lag it allowed for
};

// Where a history page stands for the views.
enum class DisHistoryPageState : qint32 {
    NotAsked,    // neither queued, on its way nor waiting after a failure
    Asked,       // queued or on its way
    Failed,      // failed, asked again after a wait the reader may cut
    Waiting,     // failed, asked again after a wait the reader may not cut:
                 // one the service asked for, or one after an ask the reader brought forward
    Unavailable, // no account may be asked: refused, none may read it, or held after an empty answer
    Empty,       // held after an empty answer through an account that may read it: no messages
    ServerAway,  // held while its server is unavailable to the account
};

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
    FlakeId userId;
    FlakeId channelId;
    qint64 created = 0; // ms since 1970
    QString content;
    // Its POST ended in an error: the message is no longer on its way.
    bool failed = false;
    // The id the service's answer gave it: posted, so it is neither cancelled
    // nor sent again; it goes once a row with this id is stored.
    FlakeId messageId = FlakeId();

    // Where its request is while it has not ended.
    enum Stage : quint8 {
        OnItsWay,  // sent whole, or a text on its way: the answer may still come
        Waiting,   // in the host's queue: nothing has left
        Uploading, // an upload's body is still being sent
        Checking,  // the answer never came; the channel's newest page decides
    };
    Stage stage = OnItsWay;
    // Its answer never came: a stored row like it may be the message.
    bool answerLost = false;
    // The newest message id the store held for the channel when it was made;
    // the message itself can only be newer.
    FlakeId storeNewest = FlakeId();
    // What an upload needs to go again: the file on disk, or the image's
    // bytes; the name the service got (an image's name as given plus .png).
    QString uploadPath = QString();
    QByteArray uploadBytes = QByteArray();
    QString uploadName = QString();
    // An embed: the copy shows a stand-in text, not what the dialog built,
    // so it cannot be sent again from here.
    bool embed = false;
    // Only a newest page asked after this one of the client's counts for
    // the check.
    quint64 checkAfterPage = 0;

    bool isUpload() const { return !uploadName.isEmpty(); }
};

class DisVoiceLine;
namespace DisSeg {
struct Package;
}

#pragma once

#include "core/FlakeId.h"

#include <QtCore/QObject>
#include <QtCore/QString>

namespace DisNotifs {

enum class MsgNotifType : int {
    PrivateMessage = 0,
    Mention = 1,
};

// What one message notification shows.
struct MsgNotifParams {
    QString text; // the stored message content, in Discord markup
    FlakeId channelId;
    FlakeId authorId;
    FlakeId ownUserId; // the account that received the message
    MsgNotifType type = MsgNotifType::PrivateMessage;
};

}

// What the Discord manager needs of a message notification. The notification
// itself lives with the social views, above this library, and is made through
// DisManagerHooks::setMsgNotifFactory.
class DisMsgNotifBase : public QObject {
    Q_OBJECT
public:
    explicit DisMsgNotifBase(QObject* parent) : QObject(parent) {}
    ~DisMsgNotifBase() override = default;

    virtual void setParams(const DisNotifs::MsgNotifParams& params) = 0;
    virtual DisNotifs::MsgNotifParams params() const = 0;
    // Listed in the notification list or not.
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    // A tray pop-up when tray messages are allowed.
    virtual void showPopupIfAllowed() = 0;

Q_SIGNALS:
    // The user dismissed the notification.
    void dismissed();
};

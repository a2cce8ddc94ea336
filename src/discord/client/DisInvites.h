#pragma once

#include "core/FlakeId.h"
#include "discord/client/DisClientTypes.h"
#include "discord/client/DisRequest.h"

#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QString>

class QJsonDocument;

// Fills `info` from an invite object; true when every field is present.
// The fields that could be read stay filled also when it returns false.
bool readInviteInfoJsonDoc(const QJsonDocument& doc, DisInviteInfo* info);

struct DisInviteCreationResult {
    qint32 type = 1; // 0 succeeded, 1 failed
    DisInviteInfo info;

    static DisInviteCreationResult succeeded(const DisInviteInfo& info);
    static DisInviteCreationResult failed();
};

// One invite creation. Deleting it before `completed` cancels it silently.
class DisInviteCreationRequest : public DisRequest {
    Q_OBJECT
public:
    DisInviteCreationRequest(FlakeId ownUserId, FlakeId channelId, QObject* parent = nullptr);

    FlakeId ownUserId;
    FlakeId channelId;

Q_SIGNALS:
    void completed(const DisInviteCreationResult& result);
};

Q_DECLARE_METATYPE(DisInviteCreationResult)

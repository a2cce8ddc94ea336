/*
 * Reads an invite object into a DisInviteInfo and builds the success or failure result that a
 * creation request's completed signal carries.
 */
#include "discord/client/DisInvites.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

bool readInviteInfoJsonDoc(const QJsonDocument& doc, DisInviteInfo* info)
{
    // The ids are cleared before the check, so a document that is no object leaves them null,
    // while the names and the code then keep what they held.
    info->guildId = FlakeId();
    info->channelId = FlakeId();
    if (!doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    // A missing or wrongly typed guild or channel becomes an empty object, whose name reads as
    // empty and fails the final check.
    const QJsonObject g = root.value(QStringLiteral("guild")).toObject();
    const QJsonObject c = root.value(QStringLiteral("channel")).toObject();
    info->guildName = g.value(QStringLiteral("name")).toString();
    info->channelName = c.value(QStringLiteral("name")).toString();
    info->guildId = FlakeId::fromJson(g.value(QStringLiteral("id")));
    info->channelId = FlakeId::fromJson(c.value(QStringLiteral("id")));
    info->code = root.value(QStringLiteral("code")).toString();
    return !info->guildName.isEmpty() && !info->channelName.isEmpty() && !info->code.isEmpty()
        && !info->guildId.isNull() && !info->channelId.isNull();
}

DisInviteCreationResult DisInviteCreationResult::succeeded(const DisInviteInfo& info)
{
    DisInviteCreationResult r;
    r.type = 0;
    r.info = info;
    return r;
}

DisInviteCreationResult DisInviteCreationResult::failed()
{
    // The default type is already 1, failed.
    return DisInviteCreationResult();
}

DisInviteCreationRequest::DisInviteCreationRequest(FlakeId ownUserId, FlakeId channelId, QObject* parent)
    : DisRequest(parent), ownUserId(ownUserId), channelId(channelId)
{
}

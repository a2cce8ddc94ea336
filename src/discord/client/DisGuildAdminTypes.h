#pragma once

#include "core/FlakeId.h"
#include "discord/client/DisPermissions.h"

#include <QtCore/QMetaType>
#include <QtCore/QtGlobal>

// One entry of a channel reorder request.
struct DisGuildChannelPositionModification {
    FlakeId channelId;
    FlakeId parentId; // null: no category; read only with changeParent
    qint32 position = 0;
    bool changeParent = false;
};

// One permission overwrite of a channel. The masks are sets of permission bits.
struct DisGuildChannelPermissionOverwriteSetting {
    FlakeId targetId;
    DisPerms::Flag allow = DisPerms::Flag(0);
    DisPerms::Flag deny = DisPerms::Flag(0);
    qint32 type = 0; // 0 role, anything else member
};

// One entry of a role reorder request.
struct DisGuildRolePosition {
    FlakeId roleId;
    qint32 position = 0;
};

Q_DECLARE_METATYPE(DisGuildChannelPositionModification)
Q_DECLARE_METATYPE(DisGuildChannelPermissionOverwriteSetting)
Q_DECLARE_METATYPE(DisGuildRolePosition)

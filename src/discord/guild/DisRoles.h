#pragma once

// A guild's roles as the roles page edits them: a value per role, the mask of
// the fields two copies differ in, the store query in display order, and the
// own user's rights the lock rules are computed from.

#include "core/FlakeId.h"
#include "discord/client/DisPermissions.h"

#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtGui/QColor>

struct DisChanges;

namespace DisRoles {

struct Role {
    FlakeId id;
    QString name;
    QColor color; // invalid: no colour; else opaque RGB
    DisPerms::Flag permissions = DisPerms::Flag(0);
    bool hoist = false;
    bool mentionable = false;
    // The stored position. Not part of what the user edits: equality and
    // the diff leave it out; drops are numbered against it.
    int position = 0;

    bool operator==(const Role& o) const
    {
        return id == o.id && name == o.name && color == o.color && permissions == o.permissions && hoist == o.hoist
            && mentionable == o.mentionable;
    }
    bool operator!=(const Role& o) const { return !(*this == o); }
};

using RoleDiff = quint32;
enum RoleDiffBit : RoleDiff {
    DiffId = 1,
    DiffName = 2,
    DiffColor = 4,
    DiffPermissions = 8,
    DiffHoist = 16,
    DiffMentionable = 32,
};

RoleDiff makeRoleDiff(const Role& a, const Role& b);
// The colour as the service keeps it: opaque 24-bit, and black as (1, 1, 1)
// since 0 means "no colour". Invalid stays invalid.
QColor storableColor(const QColor& color);
void clearRoleDiff(RoleDiff* diff);

// Highest first, ties by ascending id; @everyone (the role whose id is the
// guild's) always last. Empty without a client or for a null guild.
QVector<Role> readGuildRoles(FlakeId guild);

// What the own user may do with the roles of a guild.
struct OwnRights {
    bool owner = false;
    DisPerms::Flag permissions = DisPerms::Flag(0);
    // Index of the user's top role among the guild's roles counted from the
    // bottom (@everyone 0); -1 without a role.
    int highestRoleFlatIndex = -1;

    bool operator==(const OwnRights& o) const
    {
        return owner == o.owner && permissions == o.permissions && highestRoleFlatIndex == o.highestRoleFlatIndex;
    }
    bool operator!=(const OwnRights& o) const { return !(*this == o); }
};

// No rights at all for a user who is not a member of the guild: the store
// would otherwise grant a stranger the @everyone bits.
OwnRights readOwnRights(FlakeId own, FlakeId guild);

// Whether a change set may change what `own` may do in `guild`: overflow,
// the guild itself, its roles, or the own member record.
bool changesTouchRights(const DisChanges& changes, FlakeId own, FlakeId guild);

} // namespace DisRoles

/*
 * Compares role values and reads roles and the own user's rights from the local store.
 * readGuildRoles and readOwnRights each run fresh queries and return plain values, so a caller
 * keeps its copy until changesTouchRights says that a change set may have made the rights stale.
 * makeRoleDiff then tells which fields of two copies differ.
 */
#include "discord/guild/DisRoles.h"

#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisUtils.h"

namespace DisRoles {

RoleDiff makeRoleDiff(const Role& a, const Role& b)
{
    // One bit per differing field: a copy with a new name and the hoist flag flipped gives 2 | 16
    // = 18, and equal copies give 0.
    RoleDiff diff = 0;
    if (a.id != b.id)
        diff |= DiffId;
    if (a.name != b.name)
        diff |= DiffName;
    if (a.color != b.color)
        diff |= DiffColor;
    if (a.permissions != b.permissions)
        diff |= DiffPermissions;
    if (a.hoist != b.hoist)
        diff |= DiffHoist;
    if (a.mentionable != b.mentionable)
        diff |= DiffMentionable;
    return diff;
}

QColor storableColor(const QColor& color)
{
    if (!color.isValid())
        return QColor();
    // The mask drops alpha before the test for black, and fromRgb makes the result opaque again.
    // Black has to move to (1, 1, 1) because readGuildRoles takes a stored 0 as no colour.
    const QRgb rgb = color.rgb() & 0xFFFFFFu;
    return rgb == 0 ? QColor(1, 1, 1) : QColor::fromRgb(rgb);
}

void clearRoleDiff(RoleDiff* diff)
{
    *diff = 0;
}

QVector<Role> readGuildRoles(FlakeId guild)
{
    QVector<Role> roles;
    sqlite3* db = DisCache::connection();
    if (!db || guild.isNull())
        return roles;
    MoxStmt st(db,
        "select id, name, color, permissions, hoist, mentionable, position "
        "from role "
        "where guild_id = ? "
        "order by position desc, id asc");
    st.bind(1, guild);
    Role everyone;
    bool hasEveryone = false;
    while (st.step()) {
        Role r;
        r.id = st.colFlake(0);
        r.name = st.colString(1);
        const qint64 rgb = st.colInt64(2);
        // A stored 0 leaves the colour invalid, the form storableColor also passes through.
        if (rgb != 0)
            r.color = QColor::fromRgb(QRgb(quint32(rgb) & 0xFFFFFFu));
        r.permissions = DisPerms::Flag(quint32(st.colInt64(3)));
        r.hoist = st.colInt(4) != 0;
        r.mentionable = st.colInt(5) != 0;
        r.position = st.colInt(6);
        // Held back and appended after the loop, so it comes last whatever position is stored for
        // it.
        if (r.id == guild) {
            everyone = r;
            hasEveryone = true;
        } else {
            roles.append(r);
        }
    }
    if (hasEveryone)
        roles.append(everyone);
    return roles;
}

OwnRights readOwnRights(FlakeId own, FlakeId guild)
{
    OwnRights rights;
    sqlite3* db = DisCache::connection();
    if (!db || own.isNull() || guild.isNull())
        return rights;
    {
        // Only the row's existence counts. The block ends this statement before the helpers below
        // do their own reading.
        MoxStmt member(db, "select 1 from guild_member where guild_id = ? and user_id = ?");
        member.bind(1, guild);
        member.bind(2, own);
        if (!member.step())
            return rights;
    }
    rights.owner = DisUtils::getUserIsOwnerOfGuild(own, guild);
    rights.permissions = DisPerms::Flag(quint32(DisUtils::getUserPermissionsInGuild(own, guild)));
    rights.highestRoleFlatIndex = DisUtils::getHighestRoleFlatIndexForUserInGuild(own, guild);
    return rights;
}

bool changesTouchRights(const DisChanges& changes, FlakeId own, FlakeId guild)
{
    if (changes.overflowed())
        return true;
    for (const DisChange::Item& item : DisChange::filteredItems(&changes,
             {DisChange::GuildChanged, DisChange::RoleCreated, DisChange::RoleUpdated, DisChange::RoleDeleted,
                 DisChange::GuildMemberAdded, DisChange::GuildMemberUpdated, DisChange::GuildMemberRemoved})) {
        // Member items carry the user in id1, so another member's change is skipped, while a role
        // or guild item counts for anyone.
        const bool memberItem = item.type == DisChange::GuildMemberAdded || item.type == DisChange::GuildMemberUpdated
            || item.type == DisChange::GuildMemberRemoved;
        if (item.id0 == guild && (!memberItem || item.id1 == own))
            return true;
    }
    return false;
}

} // namespace DisRoles

#pragma once

// One-shot questions about the Discord store, asked on user actions rather
// than while painting: each call prepares its statements on the GUI-thread
// connection, so the answer reflects the store at the time of the call.

#include "core/FlakeId.h"

#include <QtCore/QString>
#include <QtCore/QVector>

namespace DisUtils {

enum ChannelKind : int {
    ChannelNotFound = 0,
    ChannelGuildText = 1,
    ChannelPrivate = 2,
};

struct ChannelLocation {
    ChannelKind kind = ChannelNotFound;
    FlakeId channel;
};

struct RoleNameAndColor {
    bool found = false;
    QString name;
    int color = 0; // 0xRRGGBB, 0 for none
};

ChannelLocation findChannelOfMessage(FlakeId message);
// The plain name of a text or voice channel or category, without "#".
QString guildChannelName(FlakeId channel);
RoleNameAndColor findRoleNameAndColor(FlakeId role);
QString findRoleName(FlakeId role);
FlakeId findMostRecentMessageSentByUserInChannel(FlakeId user, FlakeId channel);
// The one-to-one channel of two users, unless the first user closed it.
FlakeId findDirectMessageChannel(FlakeId user, FlakeId otherUser);
QString channelTopic(FlakeId channel);
bool isChannelNsfw(FlakeId channel);
FlakeId authorOfMessage(FlakeId message);
bool isMessagePinned(FlakeId channel, FlakeId message);
bool isMessageDeleted(FlakeId message);

// Rights, read fresh from the store.
int getUserPermissionsInGuild(FlakeId user, FlakeId guild);
bool getUserIsOwnerOfGuild(FlakeId user, FlakeId guild);
// -1 when the member holds no role of the guild.
int getHighestRolePositionForUserInGuild(FlakeId user, FlakeId guild);
// The member's top role's index among the guild's roles, lowest first; -1
// without a role. Among equal positions the smaller id ranks higher.
int getHighestRoleFlatIndexForUserInGuild(FlakeId user, FlakeId guild);
// Appends the member's roles of the guild, highest first.
void addRolesForUserInGuild(QVector<FlakeId>* roles, FlakeId user, FlakeId guild);
QString distinguishedUserRoleNameInGuild(FlakeId user, FlakeId guild);
bool getUserCanRemoveOtherMemberInGuild(FlakeId guild, FlakeId actor, FlakeId target);
bool getUserCanBanOtherMemberInGuild(FlakeId guild, FlakeId actor, FlakeId target);
bool getUserCanChangeNickOfGuildMember(FlakeId guild, FlakeId actor, FlakeId target);
// Only plain messages by one of the signed-in users can be edited.
bool anyOwnUsersCanEditMessage(FlakeId channel, FlakeId message);
bool userCanDeleteMessage(FlakeId user, FlakeId message);
bool userCanSeeDeletedMessagesInGuildChannel(FlakeId user, FlakeId channel);

} // namespace DisUtils

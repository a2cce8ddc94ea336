// Visual data of the Discord rows, built when a row comes on screen, and the
// counts and names they show.

#include "discord/client/DisCache.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisManager.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"

#include <QtCore/QCoreApplication>

namespace MoxSbar {

namespace {

// Turns the records of Discord rows into the data they are drawn from. createDiscordVisibleData
// switches on the record's kind, reads the ids from its words and fills a new visual with names,
// counts, images and flags from the cache and the view's state. Private channels get their details
// from findPrivChanDataStuff, which updates values in place and reports whether they changed, so
// it also suits refreshing an existing row. Names the cache lacks are replaced by a placeholder or
// a fallback text.
QString orEllipsis(const QString& s)
{
    return s.isEmpty() ? QStringLiteral("...") : s;
}

SharedImage avatarOf(FlakeId user, int size)
{
    return g_disAvatarImages ? g_disAvatarImages->getAvatar(user, size) : SharedImage();
}

} // namespace

// Word 3 of the group's record is the folder item that holds the conversation rows. The result is
// -1 if the account has no group, the record is of another kind or the folder no longer exists.
int discordPrivsGroupFirstChanItem(const MoxSbarView* view, FlakeId user)
{
    const ViewPriv* d = view->priv();
    const auto it = d->privsGroupItems.constFind(user);
    if (it == d->privsGroupItems.constEnd())
        return -1;
    const Info* gi = d->info(it.value());
    if (!gi || gi->kind != DiscordPrivsGroup || !view->itemExists(gi->w[3]))
        return -1;
    return view->firstChild(gi->w[3]);
}

int discordVoiceChannelUserCount(MoxSbarView* view, FlakeId channel)
{
    // The statement is shared through the view, hence the reference; a null one counts as no
    // users.
    MoxStmt& q = view->priv()->disStmts.voiceChannelUserCount;
    if (q.isNull())
        return 0;
    q.bind(1, channel);
    const int n = q.step() ? q.colInt(0) : 0;
    // The count is read before the reset, which frees the statement for its next bind and step.
    q.reset();
    return n;
}

// Works everything out into locals first, then writes back only what differs, so the result is
// true exactly when an output changed. The outputs must hold valid values on entry, because they
// are compared.
bool findPrivChanDataStuff(ViewPriv* priv, int imageSize, FlakeId channel, FlakeId ownUser, QString* name,
    FlakeId* partner, DisUserStatusCode* status, SharedImage* image)
{
    Q_UNUSED(priv);
    QString newName;
    FlakeId newPartner;
    SharedImage newImage;
    DisUserStatusCode newStatus = DisUserStatusCode::Unknown;
    const DisCache::ParticipantList participants = DisCache::privateChannelParticipants(channel);
    // A group leaves partner, image and status at their empty defaults, so values from an earlier
    // call are cleared. An unnamed group of three is titled by the count, 3.
    if (DisCache::channelType(channel) == DisChannelType::PrivateGroup) {
        newName = DisCache::privateGroupChannelName(channel);
        if (newName.isEmpty())
            newName = QCoreApplication::translate("Discord_Sidebar", "%n member(s)", nullptr, participants.size());
    } else {
        // Only a channel with exactly two participants can have a partner: with A and B and own
        // user A, it is B. Other sizes fall through to the member count.
        if (participants.size() == 2) {
            for (FlakeId p : participants) {
                if (p != ownUser)
                    newPartner = p;
            }
        }
        if (newPartner.isNull()) {
            // The store counts the own user among the participants already.
            newName = QCoreApplication::translate("Discord_Sidebar", "%n member(s)", nullptr, participants.size());
        } else {
            newName = DisCache::userName(newPartner);
            if (newName.isEmpty())
                newName = QCoreApplication::translate("Discord_Sidebar", "Unknown DM");
            newImage = avatarOf(newPartner, imageSize);
            newStatus = DisCache::userStatusCode(newPartner);
        }
    }
    bool changed = false;
    if (*name != newName) {
        *name = newName;
        changed = true;
    }
    if (*partner != newPartner) {
        *partner = newPartner;
        changed = true;
    }
    if (*status != newStatus) {
        *status = newStatus;
        changed = true;
    }
    if (*image != newImage) {
        *image = newImage;
        changed = true;
    }
    return changed;
}

// The visual is allocated here and not kept, so the caller takes it over. Kinds not handled here
// give null.
Vis_Base* createDiscordVisibleData(MoxSbarView* view, uint32_t, const Info& info)
{
    ViewPriv* d = view->priv();
    const MoxStyle::SbarViewStyle& s = d->style;
    switch (info.kind) {
    case DiscordGuild: {
        auto* v = new Vis_DiscordGuild;
        v->guild = info.flake(0);
        v->name = orEllipsis(DisCache::guildName(v->guild));
        if (g_disAvatarImages)
            v->icon = g_disAvatarImages->getGuildIcon(v->guild, s.groupIconSize);
        // The unread sum needs the server's directory in word 3, so it is taken only when the
        // server is registered in guildItems.
        if (d->guildItems.contains(v->guild))
            v->unread = quint32(discordGuildDirectoryUnreadCount(view, info.dir(3)));
        return v;
    }
    case DiscordGuildTextChannel: {
        auto* v = new Vis_DiscordGuildTextChannel;
        v->channel = info.flake(0);
        v->name = orEllipsis(DisCache::guildChannelDisplayName(v->channel));
        v->unread = quint32(discordChannelUnreadCount(v->channel));
        // Bit 1 means the active user can access the channel and bit 2 that it is muted, so an
        // accessible muted channel has both, 3.
        if (!d->activeDisUserId.isNull() && DisCache::userCanAccessGuildChannel(d->activeDisUserId, v->channel))
            v->flags |= 1;
        if (discordChannelMuted(v->channel))
            v->flags |= 2;
        return v;
    }
    case DiscordGuildVoiceChannel: {
        auto* v = new Vis_DiscordGuildVoiceChannel;
        v->channel = info.flake(0);
        v->name = orEllipsis(DisCache::guildChannelDisplayName(v->channel));
        v->voiceStates = quint32(discordVoiceChannelUserCount(view, v->channel));
        // Voice rows take the user from the manager, not from the view's active user as text rows
        // do.
        const FlakeId user = g_disManager ? g_disManager->activeUserId() : FlakeId();
        // Here bit 1 needs both access and the right to connect, and bit 2 marks the server's AFK
        // channel; the bits differ in meaning from those of text rows.
        if (!user.isNull() && DisCache::userCanAccessGuildChannel(user, v->channel)
            && DisCache::userCanConnectVoiceForGuildChannel(user, v->channel))
            v->flags |= 1;
        const FlakeId guild = DisCache::guildIdOfChannel(v->channel);
        if (!guild.isNull() && DisCache::guildAfkVoiceChannel(guild) == v->channel)
            v->flags |= 2;
        return v;
    }
    case DiscordGuildChannelCategory: {
        auto* v = new Vis_DiscordGuildChannelCategory;
        v->category = info.flake(0);
        v->name = orEllipsis(DisCache::guildChannelDisplayName(v->category));
        return v;
    }
    case DiscordVoiceUser: {
        auto* v = new Vis_DiscordVoiceUser;
        v->user = info.flake(0);
        v->channel = info.flake(2);
        v->name = orEllipsis(DisCache::userName(v->user));
        // The avatar is requested only when the name is known. The literal must match the
        // placeholder of orEllipsis().
        if (v->name != QLatin1String("..."))
            v->avatar = avatarOf(v->user, s.rowIconSize);
        return v;
    }
    case DiscordPrivsGroup: {
        auto* v = new Vis_DiscordPrivsGroup;
        v->account = info.flake(0);
        const QString name = DisCache::userName(v->account);
        v->title = name.isEmpty() ? QCoreApplication::translate("Discord_Sidebar", "Unknown Account")
                                  : QCoreApplication::translate("Discord_Sidebar", "%1 DMs").arg(name);
        v->avatar = avatarOf(v->account, s.groupIconSize);
        v->unread = quint32(discordPrivsGroupUnreadCount(view, v->account));
        return v;
    }
    case DiscordPrivChannel: {
        auto* v = new Vis_DiscordPrivChannel;
        v->account = info.flake(0);
        v->channel = info.flake(2);
        // The placeholder gives the call below a value to compare with. Its result is ignored
        // because the row is new and will be drawn anyway.
        v->name = QStringLiteral("...");
        v->unread = quint32(discordChannelUnreadCount(v->channel));
        findPrivChanDataStuff(d, s.rowIconSize, v->channel, v->account, &v->name, &v->otherParty, &v->status,
            &v->avatar);
        return v;
    }
    default:
        return nullptr;
    }
}

} // namespace MoxSbar

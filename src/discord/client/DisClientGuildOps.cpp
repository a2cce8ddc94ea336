/*
 * Builds and sends the Discord REST calls for guild channels, roles, members, bans, emojis,
 * invites, relationships and guild order. The request functions put ids into a path, add a JSON
 * body where one is needed and hand both to RestHelpers; they return nothing, so a caller gets no
 * result from them. Optional values arrive as pointers, and null leaves the key out of the body.
 * Bulk work takes a route instead of a target: it asks the route again for each request and
 * spreads the requests over timers that belong to the given context.
 */
#include "discord/client/DisClientGuildOps.h"

#include "core/EvLogCore.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkReply>

#include <algorithm>
#include <functional>
#include <memory>

using namespace RestHelpers;

namespace {

QString id(FlakeId f)
{
    return f.toString();
}

// Keeps the order of the ids; an empty vector gives an empty array, which is not the same as
// leaving the key out.
QJsonArray idArray(const QVector<FlakeId>& ids)
{
    QJsonArray a;
    for (FlakeId f : ids)
        a.append(id(f));
    return a;
}

// Masks are 32-bit sets; never let bit 31 turn a number negative.
QJsonValue maskValue(quint32 mask)
{
    // A double holds each 32-bit value exactly: 0x80000000 goes out as 2147483648, where a signed
    // int would give -2147483648.
    return QJsonValue(double(mask));
}

QJsonObject overwriteObject(const DisGuildChannelPermissionOverwriteSetting& s)
{
    QJsonObject o;
    o.insert(QStringLiteral("allow"), maskValue(s.allow));
    o.insert(QStringLiteral("deny"), maskValue(s.deny));
    o.insert(QStringLiteral("id"), id(s.targetId));
    // Type 0 is a role; every other value is written as a member.
    o.insert(QStringLiteral("type"), s.type == 0 ? QStringLiteral("role") : QStringLiteral("member"));
    return o;
}

// Null means "leave as it is", while a pointer to an empty string, false or 0 is sent as that
// value. To clear a topic, pass a pointer to an empty string.
void addChannelProps(QJsonObject* o, const QString* topic, const bool* nsfw, const int* bitrate, const int* userLimit)
{
    if (topic)
        o->insert(QStringLiteral("topic"), *topic);
    if (nsfw)
        o->insert(QStringLiteral("nsfw"), *nsfw);
    if (bitrate)
        o->insert(QStringLiteral("bitrate"), *bitrate);
    if (userLimit)
        o->insert(QStringLiteral("user_limit"), *userLimit);
}

// Shared by role creation and modification, so a key left out here is missing from either request.
// With all pointers null the result is an empty object.
QJsonObject roleObject(const QString* name, const int* permissions, const unsigned int* color, const bool* hoist,
    const bool* mentionable)
{
    QJsonObject o;
    if (name)
        o.insert(QStringLiteral("name"), *name);
    // The mask arrives as a signed int. The cast brings a negative value back to its bit pattern,
    // so -2147483648 becomes 2147483648 and not a negative number.
    if (permissions)
        o.insert(QStringLiteral("permissions"), maskValue(quint32(*permissions)));
    // Decimal text of the low 24 bits: 0xFFFF0000 is cut to 0xFF0000 and sent as "16711680".
    if (color)
        o.insert(QStringLiteral("color"), QString::number(*color & 0xFFFFFFu));
    if (hoist)
        o.insert(QStringLiteral("hoist"), *hoist);
    if (mentionable)
        o.insert(QStringLiteral("mentionable"), *mentionable);
    return o;
}

// Runs `step` for the first id now and for each later one a pace apart, on
// a named single-shot timer child of the context: the series lives as long
// as the context (not its caller), and the timer can be found and fired.
// Each step routes by itself, so the series goes on without a session.
void runPacedSeries(QObject* context, const char* timerName, int intervalMs, QVector<FlakeId> ids,
    const std::function<void(FlakeId)>& step)
{
    if (ids.isEmpty())
        return;
    // Runs before the function returns. With ids A, B, C and a pace of P, A goes now, B after
    // about P and C after about 2P.
    step(ids.takeFirst());
    if (ids.isEmpty())
        return;
    auto* timer = new QTimer(context);
    timer->setObjectName(QLatin1String(timerName));
    timer->setSingleShot(true);
    timer->setInterval(intervalMs);
    // The lambda's own captures are const, so the remaining ids sit behind a shared pointer that
    // takeFirst() can change from one timeout to the next. `step` is captured by copy and so
    // outlives the caller's object.
    auto rest = std::make_shared<QVector<FlakeId>>(std::move(ids));
    QObject::connect(timer, &QTimer::timeout, context, [timer, rest, step] {
        step(rest->takeFirst());
        if (!rest->isEmpty()) {
            // Restarted only after the step has run, so the pause counts from the end of one step
            // to the next.
            timer->start();
            return;
        }
        // Detached at once so that a search by name under the context no longer finds a finished
        // timer. The deletion itself is deferred because this code runs inside the timer's own
        // signal.
        timer->setParent(nullptr);
        timer->deleteLater();
    });
    timer->start();
}

} // namespace

namespace DisGuildOps {

// Accepts 1 to 64 ASCII letters, digits or '-'. "abc-123" passes, while "a/b", "a_b" and accented
// letters are refused, so an accepted code can't add a path separator or a query to the address.
bool isAcceptableInviteCode(const QString& code)
{
    if (code.isEmpty() || code.size() > 64)
        return false;
    for (QChar c : code) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

void createGuildChannel(const DisRestTarget& t, FlakeId guildId, DisChannelType kind, const QString& name,
    const FlakeId* parentId, const QString* topic, const bool* nsfw, const int* bitrate, const int* userLimit)
{
    const int channelKind = int(kind);
    // Other kinds have no mapping below, so nothing is sent for them.
    if (channelKind < 1 || channelKind > 3)
        return;
    QJsonObject o;
    o.insert(QStringLiteral("name"), name);
    // Maps kinds 1, 2 and 3 to Discord's channel types 0 (text), 2 (voice) and 4 (category).
    o.insert(QStringLiteral("type"), (channelKind - 1) * 2);
    // A pointer to a null id is treated like no pointer: the channel is created without a parent.
    if (parentId && !parentId->isNull())
        o.insert(QStringLiteral("parent_id"), id(*parentId));
    addChannelProps(&o, topic, nsfw, bitrate, userLimit);
    postJson_andForget(t, t.url(QStringLiteral("/guilds/%1/channels").arg(id(guildId))), o);
}

// Only the keys with a non-null pointer are sent, so the channel's other properties are not named
// in the request.
void modifyGuildChannel(const DisRestTarget& t, FlakeId channelId, const QString* name, const QString* topic,
    const bool* nsfw, const int* bitrate, const int* userLimit)
{
    QJsonObject o;
    if (name)
        o.insert(QStringLiteral("name"), *name);
    addChannelProps(&o, topic, nsfw, bitrate, userLimit);
    patchJson_crap(t, t.url(QStringLiteral("/channels/%1").arg(id(channelId))), o);
}

void deleteChannel(const DisRestTarget& t, FlakeId channelId)
{
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
        QCoreApplication::translate("DisClient", "Deleting channel %1").arg(id(channelId)));
    deleteAtUrl_andForget(t, t.url(QStringLiteral("/channels/%1").arg(id(channelId))));
}

// The route is copied into the step and asked once per channel, so each deletion uses the target
// that is current at that moment. A channel whose turn comes while there is no route is skipped
// and not tried again.
void deleteChannels(QObject* context, const DisRestRoute& route, QVector<FlakeId> ids)
{
    runPacedSeries(context, DeleteChannelsTimerName, SeriesPaceMs, std::move(ids), [route](FlakeId channel) {
        DisRestTarget t;
        if (route(&t))
            deleteChannel(t, channel);
    });
}

// Same pacing as deleteChannels, with the channel fixed and the overwrite's target changing. A
// target whose turn finds no route is skipped.
void deleteGuildChannelPermissionOverwrites(QObject* context, const DisRestRoute& route, FlakeId channelId,
    QVector<FlakeId> targetIds)
{
    auto step = [route, channelId](FlakeId target) {
        DisRestTarget t;
        if (route(&t))
            deleteGuildChannelPermissionOverwrite(t, channelId, target);
    };
    runPacedSeries(context, DeleteOverwritesTimerName, SeriesPaceMs, std::move(targetIds), step);
}

// Puts at most one parent change into each request and defers the others to a later pass. With A
// and C changing parent and B and D only moving, the first request holds A, B and D, and C follows
// after ReorderPaceMs. Plain moves can thus overtake a deferred entry. Each pass sends the first
// deferred entry, so the passes come to an end.
void modifyGuildChannelPositions(QObject* context, const DisRestRoute& route, FlakeId guildId,
    const QVector<DisGuildChannelPositionModification>& entries)
{
    DisRestTarget t;
    // Unlike the paced deletions, a missing route ends the whole job here: on a later pass, the
    // entries still deferred are dropped too.
    if (!route(&t))
        return;
    QJsonArray batch;
    QVector<DisGuildChannelPositionModification> deferred;
    bool holdsParentChange = false;
    for (const DisGuildChannelPositionModification& e : entries) {
        if (e.changeParent && holdsParentChange) {
            deferred.append(e);
            continue;
        }
        QJsonObject o;
        o.insert(QStringLiteral("id"), id(e.channelId));
        o.insert(QStringLiteral("position"), e.position);
        // A null parent id is written as JSON null, which takes the channel out of its category.
        // Without changeParent the key is missing and the parent is not touched.
        if (e.changeParent) {
            o.insert(QStringLiteral("parent_id"),
                e.parentId.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(id(e.parentId)));
            holdsParentChange = true;
        }
        batch.append(o);
    }
    patchJson_crap(t, t.url(QStringLiteral("/guilds/%1/channels").arg(id(guildId))), batch);
    if (deferred.isEmpty())
        return;
    auto* timer = new QTimer(context);
    timer->setObjectName(QLatin1String(ReorderTimerName));
    timer->setSingleShot(true);
    timer->setInterval(ReorderPaceMs);
    // Captures `deferred` and the route by copy, because the caller's list may be gone by the time
    // the timer fires.
    QObject::connect(timer, &QTimer::timeout, context, [timer, context, route, guildId, deferred] {
        // Detached before the recursive call, which may add another timer of the same name to the
        // context; a search by name then finds only the new one.
        timer->setParent(nullptr);
        timer->deleteLater();
        modifyGuildChannelPositions(context, route, guildId, deferred);
    });
    timer->start();
}

// Sends the settings as one list within a channel patch, whereas
// modifyGuildChannelPermissionOverwrite puts a single target's entry under its own path.
void setGuildChannelPermissionOverwrites(const DisRestTarget& t, FlakeId channelId,
    const QVector<DisGuildChannelPermissionOverwriteSetting>& settings)
{
    QJsonArray a;
    for (const auto& s : settings)
        a.append(overwriteObject(s));
    QJsonObject o;
    o.insert(QStringLiteral("permission_overwrites"), a);
    patchJson_crap(t, t.url(QStringLiteral("/channels/%1").arg(id(channelId))), o);
}

void modifyGuildChannelPermissionOverwrite(const DisRestTarget& t, FlakeId channelId,
    const DisGuildChannelPermissionOverwriteSetting& setting)
{
    putJson_andForget(t, t.url(QStringLiteral("/channels/%1/permissions/%2").arg(id(channelId), id(setting.targetId))),
        overwriteObject(setting));
}

void deleteGuildChannelPermissionOverwrite(const DisRestTarget& t, FlakeId channelId, FlakeId targetId)
{
    deleteAtUrl_andForget(t, t.url(QStringLiteral("/channels/%1/permissions/%2").arg(id(channelId), id(targetId))));
}

// The setting is nested under the channel id, as in {"channel_overrides": {"<channel id>":
// {"muted": true}}}, so the request names no other channel of the guild.
void setChannelMuted(const DisRestTarget& t, FlakeId guildId, FlakeId channelId, bool muted)
{
    QJsonObject mute;
    mute.insert(QStringLiteral("muted"), muted);
    QJsonObject chans;
    chans.insert(id(channelId), mute);
    QJsonObject o;
    o.insert(QStringLiteral("channel_overrides"), chans);
    patchJson_crap(t, t.url(QStringLiteral("/users/@me/guilds/%1/settings").arg(id(guildId))), o);
}

void createGuildRole(const DisRestTarget& t, FlakeId guildId, const QString* name, const int* permissions,
    const unsigned int* color, const bool* hoist, const bool* mentionable)
{
    const QByteArray body = compact(roleObject(name, permissions, color, hoist, mentionable));
    QNetworkReply* r = send(t, "POST", t.url(QStringLiteral("/guilds/%1/roles").arg(id(guildId))), AuthWhenToken, true,
        &body);
    releaseWhenFinished(r);
}

void modifyGuildRole(const DisRestTarget& t, FlakeId guildId, FlakeId roleId, const QString* name,
    const int* permissions, const unsigned int* color, const bool* hoist, const bool* mentionable)
{
    patchJson_crap(t, t.url(QStringLiteral("/guilds/%1/roles/%2").arg(id(guildId), id(roleId))),
        roleObject(name, permissions, color, hoist, mentionable));
}

void deleteGuildRole(const DisRestTarget& t, FlakeId guildId, FlakeId roleId)
{
    QNetworkReply* r = send(t, "DELETE", t.url(QStringLiteral("/guilds/%1/roles/%2").arg(id(guildId), id(roleId))),
        AuthAlways, false, nullptr);
    // Handles the reply itself so that a failure can be logged with the server's answer. The body
    // has to be read before the reply is released, and the release below runs on success and
    // failure alike.
    QObject::connect(r, &QNetworkReply::finished, r, [r] {
        if (r->error() != QNetworkReply::NoError) {
            const QString body = bodyForLog(r);
            // The two-argument arg() fills both markers in one pass, so a "%2" inside the server's
            // answer stays as it is.
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
                QCoreApplication::translate("DisClient", "Role deletion failed: %1 -- %2").arg(body, r->errorString()));
        }
        r->deleteLater();
    });
}

// Sends all entries in one request and in the given order; there is no splitting as there is for
// channel positions.
void modifyGuildRolePositions(const DisRestTarget& t, FlakeId guildId, const QVector<DisGuildRolePosition>& entries)
{
    QJsonArray a;
    for (const DisGuildRolePosition& e : entries) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), id(e.roleId));
        o.insert(QStringLiteral("position"), e.position);
        a.append(o);
    }
    patchJson_crap(t, t.url(QStringLiteral("/guilds/%1/roles").arg(id(guildId))), a);
}

void removeMemberFromGuild(const DisRestTarget& t, FlakeId guildId, FlakeId userId)
{
    releaseWhenFinished(send(t, "DELETE", t.url(QStringLiteral("/guilds/%1/members/%2").arg(id(guildId), id(userId))),
        AuthAlways, false, nullptr));
}

// Goes through the account's own guild list and not the member path, so no user id is needed.
void removeOwnUserFromGuild(const DisRestTarget& t, FlakeId guildId)
{
    deleteAtUrl_andForget(t, t.url(QStringLiteral("/users/@me/guilds/%1").arg(id(guildId))));
}

void addRoleToGuildMember(const DisRestTarget& t, FlakeId guildId, FlakeId userId, FlakeId roleId)
{
    // The three ids in the path say everything, so the PUT carries an empty body.
    const QByteArray empty;
    releaseWhenFinished(
        send(t, "PUT", t.url(QStringLiteral("/guilds/%1/members/%2/roles/%3").arg(id(guildId), id(userId), id(roleId))),
            AuthAlways, false, &empty));
}

void removeRoleFromGuildmember(const DisRestTarget& t, FlakeId guildId, FlakeId userId, FlakeId roleId)
{
    releaseWhenFinished(send(t, "DELETE",
        t.url(QStringLiteral("/guilds/%1/members/%2/roles/%3").arg(id(guildId), id(userId), id(roleId))), AuthAlways,
        false, nullptr));
}

void modifyGuildNickOfUser(const DisRestTarget& t, FlakeId ownUserId, FlakeId guildId, FlakeId userId,
    const QString& nick)
{
    // The own nickname has a path of its own, ending in members/@me/nick; for other users the path
    // ends in their id. An empty nick is still sent, as an empty string.
    const QString who = userId == ownUserId ? QStringLiteral("@me/nick") : id(userId);
    QJsonObject o;
    o.insert(QStringLiteral("nick"), nick);
    patchJson_crap(t, t.url(QStringLiteral("/guilds/%1/members/").arg(id(guildId)) + who), o);
}

void addGuildBan(const DisRestTarget& t, FlakeId guildId, FlakeId userId, int deleteMessageDays, const QString& reason)
{
    QUrl url = t.url(QStringLiteral("/guilds/%1/bans/%2").arg(id(guildId), id(userId)));
    // Encoded by hand: QUrlQuery leaves '&' and '=' inside a value ambiguous.
    QString query = QStringLiteral("delete-message-days=") + QString::number(deleteMessageDays);
    // An empty reason leaves the parameter out. Only the reason needs encoding, since the day
    // count is a plain number.
    if (!reason.isEmpty())
        query += QStringLiteral("&reason=") + pathSegment(reason);
    // StrictMode takes the text as already encoded and repairs nothing, so whatever is added to
    // the query must be encoded beforehand.
    url.setQuery(query, QUrl::StrictMode);
    const QByteArray empty;
    QNetworkReply* r = send(t, "PUT", url, AuthAlways, false, &empty);
    // Logs a failure and stays silent on success; the reply is released in both cases.
    QObject::connect(r, &QNetworkReply::finished, r, [r] {
        if (r->error() != QNetworkReply::NoError) {
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
                QCoreApplication::translate("DisClient", "Error when attempting to ban user: ") + r->errorString());
        }
        r->deleteLater();
    });
}

void removeGuildBan(const DisRestTarget& t, FlakeId guildId, FlakeId userId)
{
    deleteAtUrl_andForget(t, t.url(QStringLiteral("/guilds/%1/bans/%2").arg(id(guildId), id(userId))));
}

// The bytes are labelled image/png without being looked at, so the caller must pass PNG data.
// Empty data sends nothing. Null `roles` leaves the key out, while a pointer to an empty list
// sends an empty array.
void createGuildEmoji(const DisRestTarget& t, FlakeId guildId, const QByteArray& png, const QString& name,
    const QVector<FlakeId>* roles)
{
    if (png.isEmpty())
        return;
    QJsonObject o;
    o.insert(QStringLiteral("image"), QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
    o.insert(QStringLiteral("name"), name);
    if (roles)
        o.insert(QStringLiteral("roles"), idArray(*roles));
    postJson_andForget(t, t.url(QStringLiteral("/guilds/%1/emojis").arg(id(guildId))), o);
}

void modifyGuildEmoji(const DisRestTarget& t, FlakeId guildId, FlakeId emojiId, const QString* name,
    const QVector<FlakeId>* roles)
{
    // With neither value given there is nothing to change, so no request is made.
    if (!name && !roles)
        return;
    QJsonObject o;
    if (name)
        o.insert(QStringLiteral("name"), *name);
    if (roles)
        o.insert(QStringLiteral("roles"), idArray(*roles));
    patchJson_crap(t, t.url(QStringLiteral("/guilds/%1/emojis/%2").arg(id(guildId), id(emojiId))), o);
}

// For ids A, B, C the deletions go C at once, then B and A one pace apart. `ids` is a copy, so
// reversing it leaves the caller's list alone. An emoji whose turn finds no route is skipped.
void removeGuildEmoji(QObject* context, const DisRestRoute& route, FlakeId guildId, QVector<FlakeId> ids)
{
    // Last to first.
    std::reverse(ids.begin(), ids.end());
    runPacedSeries(context, RemoveEmojiTimerName, EmojiPaceMs, std::move(ids), [route, guildId](FlakeId emoji) {
        DisRestTarget t;
        if (route(&t))
            deleteAtUrl_andForget(t, t.url(QStringLiteral("/guilds/%1/emojis/%2").arg(id(guildId), id(emoji))));
    });
}

void removeGuildInvite(const DisRestTarget& t, const QString& code)
{
    // A code that fails the check is dropped without a request or a log entry.
    if (!isAcceptableInviteCode(code))
        return;
    deleteAtUrl_andForget(t, t.url(QStringLiteral("/invite/") + pathSegment(code)));
}

void addUserToPrivateChannel(const DisRestTarget& t, FlakeId channelId, FlakeId userId)
{
    putNothing_andForget(t, t.url(QStringLiteral("/channels/%1/recipients/%2").arg(id(channelId), id(userId))));
}

void removeUserFromPrivateChannel(const DisRestTarget& t, FlakeId channelId, FlakeId userId)
{
    deleteAtUrl_andForget(t, t.url(QStringLiteral("/channels/%1/recipients/%2").arg(id(channelId), id(userId))));
}

// The empty object carries no "type"; setReleationshipBlocked puts to the same path with one,
// which is the only difference between the two requests.
void createRelationship(const DisRestTarget& t, FlakeId userId)
{
    putJson_andForget(t, t.url(QStringLiteral("/users/@me/relationships/%1").arg(id(userId))), QJsonObject());
}

// Uses the path shared by both kinds of relationship, so it serves to remove a friend as well as
// to lift a block.
void deleteRelationship(const DisRestTarget& t, FlakeId userId)
{
    deleteAtUrl_andForget(t, t.url(QStringLiteral("/users/@me/relationships/%1").arg(id(userId))));
}

void setReleationshipBlocked(const DisRestTarget& t, FlakeId userId)
{
    QJsonObject o;
    // Discord's relationship type 2 means blocked.
    o.insert(QStringLiteral("type"), 2);
    putJson_andForget(t, t.url(QStringLiteral("/users/@me/relationships/%1").arg(id(userId))), o);
}

// The order of the array is the information sent, so guildIds must already be in the wanted order.
void setUserGuildPositions(const DisRestTarget& t, const QVector<FlakeId>& guildIds)
{
    QJsonObject o;
    o.insert(QStringLiteral("guild_positions"), idArray(guildIds));
    patchJson_crap(t, t.url(QStringLiteral("/users/@me/settings")), o);
}

} // namespace DisGuildOps

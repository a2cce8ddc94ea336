/*
 * Describes what a tab page shows as a small value that can be compared, hashed, stored in a
 * QVariant and turned to and from JSON. The kind in type decides which of the view enums and ids
 * apply. A default-made value is the empty location that none() returns and isNone() recognises.
 */
#pragma once

#include "core/FlakeId.h"
#include "core/SkCore.h"

#include <cstdint>
#include <QtCore/QJsonValue>
#include <QtCore/QMetaType>
#include <QtCore/QString>

namespace MoxNav {

enum class Type : quint32 {
    None = 0,
    Builtin = 1,
    Discord = 2,
    Slack = 3,
};

namespace BuiltinView {
enum Type : quint32 {
    Notifications = 0,
    Accounts = 1,
};
}

namespace DiscordView {
enum Type : quint32 {
    Channel = 0,
    Friends = 1,
    Mentions = 2,
};
}

namespace SlackView {
enum Type : quint32 {
    Channel = 0,
    Thread = 1,
    AllThreads = 2,
};
}
}

// One place a tab page can show. Only the fields of its kind carry meaning.
struct MoxNavLoc {
    // Read this before the view fields. They start at their zero values even for an empty
    // location, so builtinView being Notifications says nothing while type is None.
    MoxNav::Type type = MoxNav::Type::None;
    MoxNav::BuiltinView::Type builtinView = MoxNav::BuiltinView::Notifications;
    FlakeId disChannel;
    MoxNav::DiscordView::Type disView = MoxNav::DiscordView::Channel;
    SkWorld skWorld = 0;
    SkId skChannel;
    SkTs skThread;
    MoxNav::SlackView::Type skView = MoxNav::SlackView::Channel;

    static MoxNavLoc none() { return MoxNavLoc(); }
    static MoxNavLoc builtin(MoxNav::BuiltinView::Type view);
    static MoxNavLoc accounts() { return builtin(MoxNav::BuiltinView::Accounts); }
    static MoxNavLoc notifications() { return builtin(MoxNav::BuiltinView::Notifications); }
    static MoxNavLoc discordChannel(FlakeId channel);
    static MoxNavLoc discordFriends();
    static MoxNavLoc discordMentions();
    static MoxNavLoc slackChannel(SkWorld world, SkId channel);
    static MoxNavLoc slackThread(SkWorld world, SkId channel, SkTs thread);
    static MoxNavLoc slackAllThreads(SkWorld world);

    bool isNone() const { return type == MoxNav::Type::None; }
};

bool operator==(const MoxNavLoc& a, const MoxNavLoc& b);
inline bool operator!=(const MoxNavLoc& a, const MoxNavLoc& b)
{
    return !(a == b);
}
// Goes with operator==: QHash needs equal locations to hash equally, so a field that the
// comparison ignores must stay out of the hash too.
uint qHash(const MoxNavLoc& loc, uint seed = 0);

// Has to stand outside the namespace, since the macro specialises a Qt template.
Q_DECLARE_METATYPE(MoxNavLoc)

namespace MoxNav {

QJsonValue saveToJson(const MoxNavLoc& loc);
MoxNavLoc loadFromJson(const QJsonValue& value);
// One entry of the older tab list: "notifications" or a bare channel id.
MoxNavLoc loadFromJson_tabs_legacy_v1(const QJsonValue& value);

Type stringToNavType(const QString& s);
QString navTypeToString(Type t);
bool stringToBuiltinView(const QString& s, BuiltinView::Type* out);

// Registers the meta type under the name "MoxNavLoc"; safe to call repeatedly.
void registerMetaType();
}

/*
 * Turns locations into JSON and back, builds them through small factory functions, and compares
 * and hashes them for lookups. Loading runs from text to enumeration value to factory, and input
 * that is missing a required part ends as the none location instead of an error. Which fields of a
 * location count depends on its type and then on its view; saving, loading, equality and hashing
 * each repeat that choice, so a new view has to be added to all four.
 */
#include "shell/MoxNavLoc.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QJsonObject>

namespace MoxNav {

namespace {

// The type and built-in view strings, indexed by their enumeration values.
struct Globals {
    // The array sizes are repeated as plain numbers in the lookups below (4, 3 and 2). A new name
    // needs those bounds raised too, or it will not be found.
    QString typeNames[4];
    QString builtinNames[2];

    // These strings are written to saved JSON, so changing a spelling makes entries saved earlier
    // load as the none location.
    Globals()
    {
        typeNames[0] = QStringLiteral("none");
        typeNames[1] = QStringLiteral("builtin");
        typeNames[2] = QStringLiteral("discord");
        typeNames[3] = QStringLiteral("slack");
        builtinNames[0] = QStringLiteral("notifications");
        builtinNames[1] = QStringLiteral("accounts");
    }
};

const Globals& globals()
{
    // Built on the first call, so the tables are ready even if another static initializer asks for
    // them.
    static const Globals g;
    return g;
}

// Accepts only a decimal string, because a 64-bit number read through a double would lose digits
// above 2^53. A JSON number, an empty string or text such as "12a" is refused, and out is then
// left untouched.
bool parseWorld(const QJsonValue& v, SkWorld* out)
{
    if (!v.isString())
        return false;
    bool ok = false;
    const qulonglong w = v.toString().toULongLong(&ok, 10);
    if (!ok)
        return false;
    *out = w;
    return true;
}
}

// The match is exact and case-sensitive. Unknown text gives the same result as "none", so a caller
// can't tell the two apart. For example, "slack" matches at index 3 and becomes Type(3).
Type stringToNavType(const QString& s)
{
    if (s.isEmpty())
        return Type::None;
    const Globals& g = globals();
    for (int i = 0; i < 4; ++i) {
        if (g.typeNames[i] == s)
            return Type(i);
    }
    return Type::None;
}

QString navTypeToString(Type t)
{
    // The unsigned cast turns a negative value into a large one, so the single upper check covers
    // both ends of the table.
    const quint32 i = quint32(t);
    if (i > 3)
        return QString();
    return globals().typeNames[i];
}

// Reports failure through the return value, since both indexes, 0 and 1, are real views. out is
// written only on a match.
bool stringToBuiltinView(const QString& s, BuiltinView::Type* out)
{
    if (s.isEmpty())
        return false;
    const Globals& g = globals();
    for (int i = 0; i < 2; ++i) {
        if (g.builtinNames[i] == s) {
            *out = BuiltinView::Type(i);
            return true;
        }
    }
    return false;
}

// The outer "type" holds the kind of location and the nested one its view. A Slack channel in
// world 7 gives type "slack" with data holding type "channel", world "7" and the channel id.
QJsonValue saveToJson(const MoxNavLoc& loc)
{
    QJsonObject data;
    switch (loc.type) {
    case Type::None:
        break;
    case Type::Builtin:
        // A view outside the table would index past its end. It is skipped instead, which leaves
        // data empty, and the result loads back as the none location.
        if (quint32(loc.builtinView) < 2)
            data.insert(QStringLiteral("type"), globals().builtinNames[loc.builtinView]);
        break;
    case Type::Discord:
        switch (loc.disView) {
        case DiscordView::Channel:
            data.insert(QStringLiteral("type"), QStringLiteral("channel"));
            data.insert(QStringLiteral("channel_id"), loc.disChannel.toString());
            break;
        case DiscordView::Friends:
            data.insert(QStringLiteral("type"), QStringLiteral("friends"));
            break;
        case DiscordView::Mentions:
            data.insert(QStringLiteral("type"), QStringLiteral("mentions"));
            break;
        }
        break;
    case Type::Slack: {
        const QString world = QString::number(qulonglong(loc.skWorld));
        switch (loc.skView) {
        case SlackView::Channel:
            data.insert(QStringLiteral("type"), QStringLiteral("channel"));
            data.insert(QStringLiteral("world"), world);
            data.insert(QStringLiteral("channel_id"), loc.skChannel.toString());
            break;
        case SlackView::Thread:
            data.insert(QStringLiteral("type"), QStringLiteral("thread"));
            data.insert(QStringLiteral("world"), world);
            data.insert(QStringLiteral("channel_id"), loc.skChannel.toString());
            data.insert(QStringLiteral("thread_ts"), loc.skThread.toString());
            break;
        case SlackView::AllThreads:
            data.insert(QStringLiteral("type"), QStringLiteral("all_threads"));
            data.insert(QStringLiteral("world"), world);
            break;
        }
        break;
    }
    }
    QJsonObject obj;
    obj.insert(QStringLiteral("type"), navTypeToString(loc.type));
    // The none location has no details, so it is saved with its type alone.
    if (!data.isEmpty())
        obj.insert(QStringLiteral("data"), data);
    return obj;
}

// Missing keys and values of the wrong kind read as empty strings or objects, so they need no
// checks here and fail later, where a field is required.
MoxNavLoc loadFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return MoxNavLoc();
    const QJsonObject obj = value.toObject();
    const Type type = stringToNavType(obj.value(QLatin1String("type")).toString());
    const QJsonObject data = obj.value(QLatin1String("data")).toObject();
    const QString sub = data.value(QLatin1String("type")).toString();

    switch (type) {
    case Type::None:
        return MoxNavLoc();
    case Type::Builtin: {
        // Left unset on purpose: it is read only after the lookup has succeeded.
        BuiltinView::Type view;
        if (!stringToBuiltinView(sub, &view))
            return MoxNavLoc();
        return MoxNavLoc::builtin(view);
    }
    case Type::Discord:
        if (sub == QLatin1String("channel")) {
            const FlakeId id = FlakeId::fromJson(data.value(QLatin1String("channel_id")));
            if (id.isNull())
                return MoxNavLoc();
            return MoxNavLoc::discordChannel(id);
        }
        if (sub == QLatin1String("friends"))
            return MoxNavLoc::discordFriends();
        if (sub == QLatin1String("mentions"))
            return MoxNavLoc::discordMentions();
        return MoxNavLoc();
    case Type::Slack: {
        // The world is required before the view is looked at, so all_threads without a valid world
        // also gives the none location.
        SkWorld world = 0;
        if (!parseWorld(data.value(QLatin1String("world")), &world))
            return MoxNavLoc();
        if (sub == QLatin1String("channel") || sub == QLatin1String("thread")) {
            const SkId chan = SkId::pack(data.value(QLatin1String("channel_id")).toString());
            // Channels and threads both need a channel id; a thread goes on to need a timestamp as
            // well.
            if (chan.isNull())
                return MoxNavLoc();
            if (sub == QLatin1String("channel"))
                return MoxNavLoc::slackChannel(world, chan);
            const SkTs ts = SkTs::parse(data.value(QLatin1String("thread_ts")).toString());
            if (ts.isNull())
                return MoxNavLoc();
            return MoxNavLoc::slackThread(world, chan, ts);
        }
        if (sub == QLatin1String("all_threads"))
            return MoxNavLoc::slackAllThreads(world);
        return MoxNavLoc();
    }
    }
    return MoxNavLoc();
}

// Reads the older form, where an entry is a bare value instead of an object: either the text
// "notifications" or a channel id, which is taken as a Discord channel.
MoxNavLoc loadFromJson_tabs_legacy_v1(const QJsonValue& value)
{
    if (value.isString() && value.toString() == QLatin1String("notifications"))
        return MoxNavLoc::notifications();
    const FlakeId id = FlakeId::fromJson(value);
    if (!id.isNull())
        return MoxNavLoc::discordChannel(id);
    return MoxNavLoc();
}

void registerMetaType()
{
    // The check by name makes repeated calls harmless.
    if (!QMetaType::isRegistered(QMetaType::type("MoxNavLoc")))
        qRegisterMetaType<MoxNavLoc>("MoxNavLoc");
}
}

MoxNavLoc MoxNavLoc::builtin(MoxNav::BuiltinView::Type view)
{
    MoxNavLoc l;
    l.type = MoxNav::Type::Builtin;
    l.builtinView = view;
    return l;
}

MoxNavLoc MoxNavLoc::discordChannel(FlakeId channel)
{
    MoxNavLoc l;
    l.type = MoxNav::Type::Discord;
    l.disView = MoxNav::DiscordView::Channel;
    l.disChannel = channel;
    return l;
}

MoxNavLoc MoxNavLoc::discordFriends()
{
    MoxNavLoc l;
    l.type = MoxNav::Type::Discord;
    l.disView = MoxNav::DiscordView::Friends;
    return l;
}

MoxNavLoc MoxNavLoc::discordMentions()
{
    MoxNavLoc l;
    l.type = MoxNav::Type::Discord;
    l.disView = MoxNav::DiscordView::Mentions;
    return l;
}

MoxNavLoc MoxNavLoc::slackChannel(SkWorld world, SkId channel)
{
    MoxNavLoc l;
    l.type = MoxNav::Type::Slack;
    l.skView = MoxNav::SlackView::Channel;
    l.skWorld = world;
    l.skChannel = channel;
    return l;
}

MoxNavLoc MoxNavLoc::slackThread(SkWorld world, SkId channel, SkTs thread)
{
    // Starts from a channel location, so the view must be overwritten afterwards or the result
    // would stay a plain channel.
    MoxNavLoc l = slackChannel(world, channel);
    l.skView = MoxNav::SlackView::Thread;
    l.skThread = thread;
    return l;
}

MoxNavLoc MoxNavLoc::slackAllThreads(SkWorld world)
{
    MoxNavLoc l;
    l.type = MoxNav::Type::Slack;
    l.skView = MoxNav::SlackView::AllThreads;
    l.skWorld = world;
    return l;
}

// Compares only the fields that the type and view use, so leftover values in the others never make
// two locations differ.
bool operator==(const MoxNavLoc& a, const MoxNavLoc& b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case MoxNav::Type::None:
        return true;
    case MoxNav::Type::Builtin:
        return a.builtinView == b.builtinView;
    case MoxNav::Type::Discord:
        if (a.disView != b.disView)
            return false;
        // The channel matters only in the channel view; two friends locations are equal whatever
        // their channel field holds.
        return a.disView != MoxNav::DiscordView::Channel || a.disChannel == b.disChannel;
    case MoxNav::Type::Slack:
        // The world counts in every Slack view: the same channel id in worlds 1 and 2 is two
        // locations.
        if (a.skView != b.skView || a.skWorld != b.skWorld)
            return false;
        switch (a.skView) {
        case MoxNav::SlackView::Channel:
            return a.skChannel == b.skChannel;
        case MoxNav::SlackView::Thread:
            return a.skChannel == b.skChannel && a.skThread == b.skThread;
        case MoxNav::SlackView::AllThreads:
            return true;
        }
        return true;
    }
    return true;
}

// Must mix in no field that equality ignores, or equal locations could hash differently and be
// missed in a hash table.
uint qHash(const MoxNavLoc& loc, uint seed)
{
    QtPrivate::QHashCombine combine;
    uint h = combine(seed, quint32(loc.type));
    switch (loc.type) {
    case MoxNav::Type::None:
        break;
    case MoxNav::Type::Builtin:
        h = combine(h, quint32(loc.builtinView));
        break;
    case MoxNav::Type::Discord:
        h = combine(h, quint32(loc.disView));
        if (loc.disView == MoxNav::DiscordView::Channel)
            h = combine(h, loc.disChannel.id);
        break;
    case MoxNav::Type::Slack:
        h = combine(h, quint32(loc.skView));
        h = combine(h, quint64(loc.skWorld));
        // A thread mixes in its channel and then its timestamp, matching the pair that equality
        // compares.
        if (loc.skView == MoxNav::SlackView::Channel || loc.skView == MoxNav::SlackView::Thread)
            h = combine(h, loc.skChannel.id);
        if (loc.skView == MoxNav::SlackView::Thread)
            h = combine(h, loc.skThread.ts);
        break;
    }
    return h;
}

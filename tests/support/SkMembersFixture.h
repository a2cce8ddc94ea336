#pragma once

// A workspace of 30 users for the member views: Acme (T1, self U1 "ada",
// owner) with an admin (U2 "alice"), a bot (U3 "helper"), a user who is
// away (U4 "alina"), a user of another team (U5 "ali" of T9, whose name the
// workspace does not know) and 25 more; every user but U6 "alistair" has
// an avatar on the fake (U6's come only from tests). Channel
// C1 "general" lists U1 to U7 as members, D1 is the direct conversation
// with U2.
//
//   const QVector<SkWorld> ws = tw.openWorlds(SkMembersFixture::world());
//   SkMembersFixture::pushPresences(tw, ws[0]); // U4 away, the rest active

#include "SkTestWorld.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace SkMembersFixture {

struct User {
    const char* id;
    const char* name;
    const char* display;
    const char* real;
    const char* flag; // "owner", "admin", "bot" or empty
    const char* team; // empty: the workspace's
    const char* statusEmoji;
};

inline const QVector<User>& users()
{
    static const QVector<User> all = {
        {"U1", "ada", "Ada", "Ada Lovelace", "owner", "", ":gear:"},
        {"U2", "alice", "Alice", "Alice Arden", "admin", "", ""},
        {"U3", "helper", "Helper", "", "bot", "", ""},
        {"U4", "alina", "Alina", "Alina Moor", "", "", ":palm_tree:"},
        {"U5", "ali", "Ali", "Ali Partner", "", "T9", ""},
        {"U6", "alistair", "Alistair", "Alistair Reed", "", "", ""},
        {"U7", "bob", "Bob", "Bob Babbage", "", "", ""},
        {"U8", "carmen", "Carmen", "Carmen Diaz", "", "", ""},
        {"U9", "dmitri", "Dmitri", "Dmitri Petrov", "", "", ""},
        {"U10", "edith", "Edith", "Edith Clarke", "", "", ""},
        {"U11", "farid", "Farid", "Farid Haddad", "", "", ""},
        {"U12", "greta", "Greta", "Greta Lind", "", "", ""},
        {"U13", "hiro", "Hiro", "Hiro Tanaka", "", "", ""},
        {"U14", "ines", "Ines", "Ines Costa", "", "", ""},
        {"U15", "jonas", "Jonas", "Jonas Berg", "", "", ""},
        {"U16", "kemal", "Kemal", "Kemal Yilmaz", "", "", ""},
        {"U17", "lena", "Lena", "Lena Vogt", "", "", ""},
        {"U18", "milo", "Milo", "Milo Grant", "", "", ""},
        {"U19", "nora", "Nora", "Nora Quinn", "", "", ""},
        {"U20", "oskar", "Oskar", "Oskar Nyberg", "", "", ""},
        {"U21", "priya", "Priya", "Priya Raman", "", "", ""},
        {"U22", "quentin", "Quentin", "Quentin Roux", "", "", ""},
        {"U23", "rosa", "Rosa", "Rosa Ortiz", "", "", ""},
        {"U24", "sven", "Sven", "Sven Holm", "", "", ""},
        {"U25", "tomas", "Tomas", "Tomas Novak", "", "", ""},
        {"U26", "ulla", "Ulla", "Ulla Berg", "", "", ""},
        {"U27", "vera", "Vera", "Vera Stone", "", "", ""},
        {"U28", "wes", "Wes", "Wes Young", "", "", ""},
        {"U29", "xenia", "Xenia", "Xenia Popova", "", "", ""},
        {"U30", "yusuf", "Yusuf", "Yusuf Demir", "", "", ""},
    };
    return all;
}

inline QByteArray world()
{
    QJsonArray list;
    for (const User& u : users()) {
        QJsonObject o{{"id", u.id}, {"name", u.name}, {"display_name", u.display}, {"real_name", u.real}};
        if (qstrcmp(u.id, "U6") != 0)
            o.insert("avatar_hash", QString::fromLatin1("h") + QLatin1String(u.id));
        if (*u.flag)
            o.insert("flags", QJsonArray{u.flag});
        if (*u.team)
            o.insert("team", u.team);
        if (*u.statusEmoji)
            o.insert("status_emoji", u.statusEmoji);
        list.append(o);
    }
    const QJsonArray channels{QJsonObject{{"id", "C1"}, {"type", "channel"}, {"name", "general"}, {"general", true},
                                  {"member_count", 7},
                                  {"members", QJsonArray{"U1", "U2", "U3", "U4", "U5", "U6", "U7"}}},
        QJsonObject{{"id", "D1"}, {"type", "direct"}, {"user", "U2"}}};
    const QJsonObject space{{"token", "xoxc-acme"}, {"domain", "acme"},
        {"team", QJsonObject{{"id", "T1"}, {"name", "Acme"}}}, {"self", "U1"}, {"users", list}, {"channels", channels}};
    return QJsonDocument(QJsonObject{{"workspaces", QJsonArray{space}}}).toJson(QJsonDocument::Compact);
}

// Over the world's connection: U4 away, everyone else active.
inline void pushPresences(SkTestWorld& tw, SkWorld world)
{
    QJsonArray active;
    for (const User& u : users()) {
        if (qstrcmp(u.id, "U4") != 0)
            active.append(u.id);
    }
    const auto event = [](const char* presence, const QJsonArray& ids) {
        return QJsonDocument(QJsonObject{{"type", "presence_change"}, {"presence", presence}, {"users", ids}})
            .toJson(QJsonDocument::Compact);
    };
    tw.pushEvent(world, event("active", active));
    tw.pushEvent(world, event("away", QJsonArray{"U4"}));
}

} // namespace SkMembersFixture

#pragma once

#include "SkTestWorld.h"

#include "slack/session/SkDb.h"

#include <QtCore/QByteArray>

// The quick switcher's Slack workspace. Self U1 "alice" in team T1 "Acme".
// Joined: general, gen-ops, regenerate, archived gen-old and gen-x (deleted,
// yet still listed as joined). Not joined: genetics and the shared
// gen-shared. Direct: D1 with Genevieve (open, with an avatar), D2 with Gene
// (closed), D4 with U7 (open, a user the database does not describe). G1:
// alice, Genie and Bob, open.
namespace SkJumpFixture {

inline QByteArray chanJson(const char* id, const char* name, const char* more = "")
{
    return QByteArray(R"({"id":")") + id + R"(","name":")" + name
        + R"(","is_channel":true,"is_private":false,"is_archived":false,"is_shared":false,)"
          R"("topic":{"value":"","creator":"","last_set":0})"
        + more + '}';
}

inline QByteArray hello()
{
    return R"({"type":"hello","host_id":"loopback","region":"lo",
"self":{"id":"U1","team_id":"T1","name":"alice","updated":1,"profile":{"display_name":"alice","real_name":"Alice"}},
"start":{"rtm_start":{
 "team":{"domain":"acme","name":"Acme","icon":{"image_230":"https://a.example/t230.png"},
  "prefs":{"display_real_names":false}},
 "channels":[)"
        + chanJson("C1", "general", R"(,"is_general":true,"is_member":true)") + ','
        + chanJson("C2", "gen-ops", R"(,"is_member":true)") + ',' + chanJson("C3", "regenerate", R"(,"is_member":true)")
        + ','
        + QByteArray(chanJson("C4", "gen-old", R"(,"is_member":true)"))
              .replace(R"("is_archived":false)", R"("is_archived":true)")
        + ',' + chanJson("C5", "gen-x", R"(,"is_member":true)") + ','
        + chanJson("C6", "genetics", R"(,"is_member":false)") + ','
        + QByteArray(chanJson("C9", "gen-shared", R"(,"is_member":false)"))
              .replace(R"("is_shared":false)", R"("is_shared":true)")
        + R"(],
 "ims":[{"id":"D1","user":"U2","is_im":true,"is_open":true},{"id":"D2","user":"U3","is_im":true,"is_open":false},
  {"id":"D4","user":"U7","is_im":true,"is_open":true}],
 "mpims":[{"id":"G1","name":"mpdm-alice--genie--bob-1","is_group":true,"is_mpim":true,"is_open":true,
  "members":["U1","U4","U5"]}]
}}})";
}

inline QByteArray userEvent(const char* user, const char* display, const char* real, const char* more = "")
{
    return QByteArray(R"({"type":"user_change","user":{"id":")") + user + R"(","team_id":"T1","name":")" + display
        + R"(","updated":2,"profile":{"display_name":")" + display + R"(","real_name":")" + real + '"' + more + "}}}";
}

// What the server's channel search answers: general (a member, listed
// already), genomics (not a member), and D3, an open direct conversation
// with U6 whom the database does not describe.
inline QByteArray chanAnswer()
{
    return R"("ok":true,"results":[)" + chanJson("C1", "general", R"(,"is_general":true)") + ','
        + chanJson("C7", "genomics")
        + R"(,{"id":"D3","user":"U6","is_im":true,"is_open":true}],"member_channels":["C1"])";
}

// The server's people: Genevieve (listed through D1), U6 (the user of D3),
// U7 (open D4), U8 (no conversation) and U9, deleted.
inline QByteArray userAnswer()
{
    return R"("ok":true,"results":[
 {"id":"U2","profile":{"display_name":"Genevieve"}},
 {"id":"U6","profile":{"display_name":"Genoveva"}},
 {"id":"U7","profile":{"display_name":"Genghis"}},
 {"id":"U8","profile":{"display_name":"Gena"}},
 {"id":"U9","deleted":true,"profile":{"display_name":"Genx"}}])";
}

// Adds the workspace to a started test world with its people fed in and
// gen-x deleted; 0 when it did not come up.
inline SkWorld addWorld(SkTestWorld& tw)
{
    const SkWorld w = tw.addWorld(hello());
    if (!w)
        return 0;
    for (const QByteArray& e : {userEvent("U2", "Genevieve", "Genevieve Ames", R"(,"avatar_hash":"g2")"),
             userEvent("U3", "Gene", "Gene Kranz"), userEvent("U4", "Genie", "Genie Wu"),
             userEvent("U5", "Bob", "Bob Babbage")})
        tw.feed(w, e);
    const Sk::DbConnRef conn = SkTestWorld::writeConn(w);
    if (conn.isNull())
        return 0;
    Sk::Stmt del(conn, "update channel_normal set is_deleted = 1 where id = ?");
    del.bindAll(SkId::literal("C5"));
    del.step();
    return w;
}

} // namespace SkJumpFixture

/*
 * Runs a Slack manager against a loopback server inside the test process and gives tests handles,
 * called worlds, to the sessions it opens. The rig has to be started first; then comes either a
 * bare manager or the full plugin with its own, and manager() hides which of the two is in use.
 * Input can enter at three depths: through the fake server, as text handed straight to the
 * session's worker, or as direct changes to manager state followed by the matching dispatch.
 * Waiting is done by polling conditions through the rig.
 */
#include "SkTestWorld.h"
#include "SkWorldDesc.h"

#include "slack/app/SkServicePlugin.h"

#include "slack/model/SkCache.h"
#include "slack/model/SkImageDispenser.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/model/SkObs.h"
#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWsWorker.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

SkTestWorld::SkTestWorld() = default;

SkTestWorld::~SkTestWorld()
{
    // The manager or plugin must go before the app globals are released, the reverse of the order
    // in startApp().
    stopManager();
    m_appGlobals.release();
}

SkServicePlugin* SkTestWorld::plugin() const
{
    return m_plugin.data();
}

SkManager* SkTestWorld::manager() const
{
    // A live plugin takes precedence. The result is null before a start and after stopManager(),
    // so callers check it.
    return m_plugin ? m_plugin->manager() : m_manager.get();
}

bool SkTestWorld::start()
{
    if (!prepare())
        return false;
    createManager();
    return true;
}

// Starts the rig alone, so a test can still configure the fake before createManager() is called.
bool SkTestWorld::prepare()
{
    return rig.start();
}

void SkTestWorld::createManager()
{
    m_manager.reset(new SkManager(nullptr));
}

// Handles both kinds of start, since resetting or deleting a null pointer does nothing. The tokens
// are dropped because they are keyed by worlds of the manager that has just gone. The rig is left
// running, so createManager() can follow and meet the same fake.
void SkTestWorld::stopManager()
{
    m_manager.reset();
    delete m_plugin.data();
    m_tokens.clear();
}

bool SkTestWorld::startApp()
{
    if (!prepare())
        return false;
    m_appGlobals.ensure();
    // The plugin makes its own manager, so createManager() is not called on this path.
    m_plugin = new SkServicePlugin(nullptr);
    return m_plugin->manager() != nullptr;
}

// Returns the worlds in the order of the description, or an empty vector if any step fails. There
// is no rollback: sessions created before the failure stay with the manager.
QVector<SkWorld> SkTestWorld::openWorlds(const QByteArray& description)
{
    QVector<SkWorldDesc::Space> spaces;
    QString error;
    SkManager* m = manager();
    if (!m || !SkWorldDesc::read(description, &spaces, &error)) {
        qWarning("world description: %s", qPrintable(error));
        return {};
    }
    QVector<Sk::MngSessId> ids;
    for (const SkWorldDesc::Space& sp : qAsConst(spaces)) {
        // The fake has to know the workspace and its token before the session connects with that
        // token.
        rig.slack.addWorkspace(sp.fake);
        Sk::AuthInfo a;
        a.userId = SkId::pack(QString::fromUtf8(sp.fake.self));
        a.teamId = SkId::pack(QString::fromUtf8(sp.team));
        a.token = QString::fromUtf8(sp.fake.token);
        a.domain = sp.domain;
        const Sk::MngSessId id = m->sessCreate(a);
        if (id == 0)
            return {};
        m->sessOpenConn(id);
        ids.append(id);
    }
    // A second loop, so that all connections are already under way before the first wait. ids and
    // spaces run in parallel: entry i of one belongs to entry i of the other.
    QVector<SkWorld> worlds;
    for (int i = 0; i < ids.size(); ++i) {
        if (!waitForWorld(ids[i], Sk::ConnState::Connected))
            return {};
        const SkWorld w = m->sessWorld(ids[i]);
        m_tokens.insert(w, spaces[i].fake.token);
        worlds.append(w);
    }
    // Earlier worlds are checked once more as a set, since one may have lost its connection while
    // a later one was being waited for.
    return waitConnected(worlds) ? worlds : QVector<SkWorld>();
}

// The manager and the session ids are looked up afresh at each poll, so a session replaced during
// the wait is noticed. A world counts only if the manager lists it, it maps to a session and that
// session's net state is 2. An empty list passes as soon as there is a manager.
bool SkTestWorld::waitConnected(const QVector<SkWorld>& worlds)
{
    return rig.waitUntil([&] {
        SkManager* m = manager();
        if (!m)
            return false;
        const QVector<SkWorld> served = m->worlds();
        for (const SkWorld w : worlds) {
            const Sk::MngSessId id = sessOf(w);
            if (!served.contains(w) || id == 0 || SkMngImpl::netStateOf(m->sessConnState(id)) != 2)
                return false;
        }
        return true;
    });
}

// Takes the route through the fake server. feed() is the direct way for a test that does not want
// the connection involved.
void SkTestWorld::pushEvent(SkWorld world, const QByteArray& json)
{
    rig.slack.sendTextTo(tokenOf(world), json);
}

QByteArray SkTestWorld::postMessage(SkWorld world, const QByteArray& chan, const QByteArray& user, const QString& text,
    const QByteArray& threadTs)
{
    return rig.slack.postTo(tokenOf(world), chan, user, text, threadTs);
}

void SkTestWorld::dropConnection(SkWorld world)
{
    rig.slack.dropWorkspace(tokenOf(world));
}

void SkTestWorld::closeConnection(SkWorld world, int code)
{
    rig.slack.closeWorkspace(tokenOf(world), code);
}

bool SkTestWorld::restartFake()
{
    return rig.slack.restart();
}

// Changes the name inside the stored hello, at start.rtm_start.team.name, and registers the
// workspace again under the same token. An unknown token changes nothing.
void SkTestWorld::renameTeam(SkWorld world, const QString& name)
{
    const LoopbackSlack::Workspace* found = rig.slack.workspace(tokenOf(world));
    if (!found)
        return;
    LoopbackSlack::Workspace space = *found;
    QJsonObject hello = QJsonDocument::fromJson(space.hello).object();
    QJsonObject start = hello.value(QStringLiteral("start")).toObject();
    QJsonObject rtm = start.value(QStringLiteral("rtm_start")).toObject();
    QJsonObject team = rtm.value(QStringLiteral("team")).toObject();
    // Each QJsonObject above is a copy, so the edit has to be put back level by level from the
    // inside out. Leaving out one insert would lose the new name without any error.
    team.insert(QStringLiteral("name"), name);
    rtm.insert(QStringLiteral("team"), team);
    start.insert(QStringLiteral("rtm_start"), rtm);
    hello.insert(QStringLiteral("start"), start);
    space.hello = QJsonDocument(hello).toJson(QJsonDocument::Compact);
    rig.slack.addWorkspace(space);
}

// Input for openWorlds(). Both workspaces have a user U1 as self, but with different display names
// and avatar hashes, so a lookup that ignores the world gives a visibly wrong answer. C1 is read
// up to 1700000001.000100 and has a later message at 1700000003.000100, so it starts with
// something unread. Cy lacks a display name and Helper lacks a real name, which exercises the name
// fallbacks.
QByteArray SkTestWorld::twoWorkspaces()
{
    return R"({"workspaces":[
{"token":"xoxc-acme","domain":"acme","team":{"id":"T1","name":"Acme","icon":"%ORIGIN%/images/t1.png"},"self":"U1",
 "users":[
  {"id":"U1","name":"ada","display_name":"Ada","real_name":"Ada Lovelace","avatar_hash":"a1","flags":["owner"]},
  {"id":"U2","name":"bob","display_name":"Bob","real_name":"Bob Babbage","avatar_hash":"b2","flags":["admin"]},
  {"id":"U3","name":"cy","display_name":"","real_name":"Cy Guest","flags":["guest"]},
  {"id":"U4","name":"helper","display_name":"Helper","real_name":"","flags":["bot"]}],
 "channels":[
  {"id":"C1","type":"channel","name":"general","general":true,"topic":"Engines","member_count":4,"pin_count":1,
   "last_read":"1700000001.000100","mentions":1,
   "history":[{"ts":"1700000001.000100","user":"U2","text":"Morning",
               "replies":[{"ts":"1700000002.000100","user":"U1","text":"Morning, Bob"}]},
              {"ts":"1700000003.000100","user":"U3","text":"Any news?"}]},
  {"id":"C2","type":"channel","name":"ops","private":true,"member_count":2},
  {"id":"C3","type":"channel","name":"random","muted":true,"member_count":3},
  {"id":"D1","type":"direct","user":"U2","last_read":"1700000000.000100",
   "history":[{"ts":"1700000004.000100","user":"U2","text":"Got a minute?"}]},
  {"id":"G1","type":"group","name":"mpdm-ada--bob--cy-1","members":["U1","U2","U3"]}],
 "emoji":{"party":"%ORIGIN%/images/party.png"},
 "subscriptions":[{"channel":"C1","thread":"1700000001.000100"}]},
{"token":"xoxc-bolt","domain":"bolt","team":{"id":"T2","name":"Bolt"},"self":"U1",
 "users":[
  {"id":"U1","name":"ada","display_name":"Ada B","real_name":"Ada Lovelace","avatar_hash":"a9"},
  {"id":"U5","name":"eve","display_name":"Eve","real_name":"Eve Engine","avatar_hash":"e5"}],
 "channels":[
  {"id":"C9","type":"channel","name":"bolts","general":true,"member_count":2,
   "history":[{"ts":"1700000005.000100","user":"U5","text":"Tight?"}]},
  {"id":"D9","type":"direct","user":"U5"}]}
]})";
}

// Ten fixed conversations that differ in membership, privacy, sharing, archiving and openness,
// followed by `many` generated channels the user has not joined. Zero or a negative number adds
// none.
QByteArray SkTestWorld::channelsWorkspace(int many)
{
    QJsonArray chans{
        QJsonObject{{"id", "C1"}, {"name", "general"}, {"general", true}, {"member_count", 1234},
            {"topic", "Launch notes at <https://example.com/launch|the launch page>"}},
        QJsonObject{{"id", "C2"}, {"name", "gen-ops"}, {"member", false}, {"member_count", 3}},
        QJsonObject{{"id", "C3"}, {"name", "design"}, {"private", true}, {"member_count", 5}},
        QJsonObject{{"id", "C4"}, {"name", "partners"}, {"shared", true}, {"member", false}},
        QJsonObject{{"id", "C5"}, {"name", "old"}, {"archived", true}, {"member", false}},
        QJsonObject{{"id", "C6"}, {"name", "gone"}, {"member", false}},
        QJsonObject{{"id", "D1"}, {"type", "direct"}, {"user", "U2"}},
        QJsonObject{{"id", "G1"}, {"type", "group"}, {"name", "mpdm-1"}, {"members", QJsonArray{"U1", "U2", "U3"}}},
        QJsonObject{{"id", "G2"}, {"type", "group"}, {"name", "mpdm-2"}, {"members", QJsonArray{"U1", "U2", "U4"}}},
        QJsonObject{{"id", "G3"}, {"type", "group"}, {"name", "mpdm-3"}, {"open", false},
            {"members", QJsonArray{"U1", "U3", "U4"}}},
    };
    for (int i = 1; i <= many; ++i) {
        // Padded to four digits: 7 gives id CN0007 and name c0007, so text order equals numeric
        // order up to 9999.
        const QString number = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        chans.append(QJsonObject{{"id", "CN" + number}, {"name", "c" + number}, {"member", false}});
    }
    const QJsonArray users{
        QJsonObject{{"id", "U1"}, {"name", "alice"}, {"display_name", "Alice"}},
        QJsonObject{{"id", "U2"}, {"name", "bob"}, {"display_name", "Bob"}},
        QJsonObject{{"id", "U3"}, {"name", "cy"}, {"display_name", "Cy"}},
        QJsonObject{{"id", "U4"}, {"name", "dee"}, {"display_name", "Dee"}},
    };
    const QJsonObject space{{"token", "xoxc-acme"}, {"domain", "acme"},
        {"team", QJsonObject{{"id", "T1"}, {"name", "Acme"}}}, {"self", "U1"}, {"users", users}, {"channels", chans}};
    return QJsonDocument(QJsonObject{{"workspaces", QJsonArray{space}}}).toJson(QJsonDocument::Compact);
}

// Derives the login from the hello the fake will send, so that the two agree on user and team.
Sk::AuthInfo SkTestWorld::authFor(const QByteArray& hello, const QString& token)
{
    const QJsonObject o = QJsonDocument::fromJson(hello).object();
    const QJsonObject self = o.value(QStringLiteral("self")).toObject();
    QString team = o.value(QStringLiteral("team")).toObject().value(QStringLiteral("id")).toString();
    // fixtureHello() has no team object at its top level, so its team T1 comes from self.team_id.
    if (team.isEmpty())
        team = self.value(QStringLiteral("team_id")).toString();
    Sk::AuthInfo a;
    a.userId = SkId::pack(self.value(QStringLiteral("id")).toString());
    a.teamId = SkId::pack(team);
    a.token = token;
    a.domain = QStringLiteral("acme");
    return a;
}

Sk::LocalAccount SkTestWorld::account(const char* user, const char* team, const QString& token, const QString& domain)
{
    Sk::LocalAccount a;
    a.userId = SkId::literal(user);
    a.teamId = SkId::literal(team);
    a.token = token;
    a.domain = domain;
    return a;
}

// The source root is read from the environment, so the variable must be set for the path to lead
// into the source tree.
QString SkTestWorld::accountsFixture(const char* name)
{
    return qEnvironmentVariable("MOXTREL_SOURCE_DIR") + QStringLiteral("/tests/slack/model/accounts/")
        + QLatin1String(name);
}

// Besides the state, the mapping must hold both ways: the session names a world, and that world
// leads back to the same session. Until then the world number is not fit to hand out.
bool SkTestWorld::waitForWorld(Sk::MngSessId id, Sk::ConnState state)
{
    return rig.waitUntil([&] {
        SkManager* m = manager();
        const SkWorld w = m ? m->sessWorld(id) : 0;
        return w != 0 && sessOf(w) == id && m->sessConnState(id) == state;
    });
}

// Gives 0 on any failure. Unlike openWorlds(), it serves one hello for the whole fake and does not
// enter the token in m_tokens.
SkWorld SkTestWorld::addWorld(const QByteArray& hello, const QString& token)
{
    SkManager* m = manager();
    if (!m)
        return 0;
    // Must come before the connection is opened, or the session could be greeted with an earlier
    // hello.
    rig.slack.setHello(hello);
    const Sk::MngSessId id = m->sessCreate(authFor(hello, token));
    if (id == 0)
        return 0;
    m->sessOpenConn(id);
    if (!waitForWorld(id, Sk::ConnState::Connected))
        return 0;
    const SkWorld w = m->sessWorld(id);
    return sessOf(w) == id ? w : 0;
}

SkWorld SkTestWorld::startWithWorld(const QByteArray& hello)
{
    return start() ? addWorld(hello) : 0;
}

// Puts a message straight into the session's pending list; nothing is sent and no observer is
// told. Returns 0 if the world has no session.
Sk::PendMsgId SkTestWorld::addPendingMsg(SkWorld world, SkId chan, SkTs thread, qint64 createdMs, const QString& text,
    quint8 flags)
{
    SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(world);
    if (!s)
        return 0;
    // One more than the highest id in use: 3 and 7 give 8, and an empty list gives 1, so 0 stays
    // free to mean failure.
    Sk::PendMsgId id = 1;
    for (const SkMngImpl::PendMsg& p : s->pendMsgs)
        id = qMax(id, p.id + 1);
    SkMngImpl::PendMsg p;
    p.user = Sk::getWorldUser(world);
    p.chan = chan;
    p.thread = thread;
    p.created = createdMs;
    p.text = text;
    p.id = id;
    p.flags = flags;
    s->pendMsgs.push_back(p);
    return id;
}

// Gives 0 when there is no manager or the world is unknown, which the polling conditions above
// rely on while a session is still coming up.
Sk::MngSessId SkTestWorld::sessOf(SkWorld world) const
{
    const SkMngImpl::FullSession* s = manager() ? SkMngImpl::getSessionForWorld(world) : nullptr;
    return s ? s->sessId : 0;
}

// A raw hello for addWorld(), not a description for openWorlds(). It carries the record of U1
// only; the other people appear as bare ids in the direct and group conversations. D2 is a closed
// conversation of U1 with itself, and C3 is muted through the prefs.
QByteArray SkTestWorld::fixtureHello()
{
    return R"({"type":"hello","host_id":"loopback","region":"lo",
"self":{"id":"U1","team_id":"T1","name":"ada","updated":1,"is_owner":true,
 "profile":{"display_name":"Ada","real_name":"Ada Lovelace","status_emoji":":gear:","avatar_hash":"a1"}},
"start":{"rtm_start":{
 "team":{"domain":"acme","name":"Acme","icon":{"image_230":"https://a.example/t230.png"},
  "prefs":{"display_real_names":false,"who_can_at_everyone":"regular","who_can_at_channel":"ra","who_can_post_general":"ra"}},
 "self":{"prefs":{"muted_channels":"C3"}},
 "channels":[
  {"id":"C1","name":"general","is_channel":true,"is_private":false,"is_archived":false,"is_shared":false,
   "is_general":true,"is_member":true,"topic":{"value":"Engines","creator":"U1","last_set":1}},
  {"id":"C2","name":"ops","is_channel":true,"is_private":true,"is_archived":false,"is_shared":true,
   "is_member":true,"topic":{"value":"","creator":"","last_set":0}},
  {"id":"C3","name":"random","is_channel":true,"is_private":false,"is_archived":false,"is_shared":false,
   "is_member":true,"topic":{"value":"","creator":"","last_set":0}}],
 "ims":[{"id":"D1","user":"U2","is_im":true,"is_open":true},{"id":"D2","user":"U1","is_im":true,"is_open":false}],
 "mpims":[
  {"id":"G1","name":"mpdm-ada--bob--cy-1","is_group":true,"is_mpim":true,"is_open":true,"members":["U1","U2","U3"]},
  {"id":"G2","name":"mpdm-ada--u4--u5-1","is_group":true,"is_mpim":true,"is_open":true,"members":["U1","U4","U5"]}]
}}})";
}

// Each record leaves a different set of names: U2 has all three, U3 lacks a display name, U4 has
// none at all, and U6 has only its login name. U5, a member of G2, is left out on purpose of no
// record here, so it remains an id without a user.
QVector<QByteArray> SkTestWorld::fixtureUserEvents()
{
    return {
        R"({"type":"user_change","user":{"id":"U2","team_id":"T1","name":"bob","updated":1,"is_admin":true,
            "profile":{"display_name":"Bob","real_name":"Bob Babbage","avatar_hash":"b2"}}})",
        R"({"type":"user_change","user":{"id":"U3","team_id":"T1","name":"cy","updated":1,"is_ultra_restricted":true,
            "profile":{"display_name":"","real_name":"Cy Guest"}}})",
        R"({"type":"user_change","user":{"id":"U4","team_id":"T1","name":"","updated":1,
            "profile":{"display_name":"","real_name":""}}})",
        R"({"type":"user_change","user":{"id":"U6","team_id":"T1","name":"dee","updated":1,
            "profile":{"display_name":"","real_name":""}}})",
    };
}

// The user events need an existing session, so they are fed after the world is up and not as part
// of the hello.
SkWorld SkTestWorld::addFixtureWorld()
{
    const SkWorld w = addWorld(fixtureHello());
    if (w == 0)
        return 0;
    for (const QByteArray& e : fixtureUserEvents())
        feed(w, e);
    return w;
}

// The real name is blanked and the login name is the display name in lower case, so no old name is
// left to show. The counter gives each call a higher "updated" value than the one before.
void SkTestWorld::renameFixtureUser(SkWorld world, const char* user, const QString& displayName)
{
    const QJsonObject profile{{"display_name", displayName}, {"real_name", ""}};
    const QJsonObject record{{"id", user}, {"team_id", "T1"}, {"name", displayName.toLower()},
        {"updated", ++m_userUpdates}, {"profile", profile}};
    feed(world, QJsonDocument(QJsonObject{{"type", "user_change"}, {"user", record}}).toJson(QJsonDocument::Compact));
    // Feeding updates the session's side; this call then tells the user observers.
    userRecordChanged(world, SkId::literal(user));
}

// Bypasses the connection and gives the text to the worker's own handler. An unknown world is
// ignored.
void SkTestWorld::feed(SkWorld world, const QByteArray& json)
{
    const SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(world);
    if (!s)
        return;
    const QString text = QString::fromUtf8(json);
    // The text is captured by reference, so the lambda has to finish before this function returns.
    SkSessionTestSeam::runOnWorker(s->sess, [&text](SkWsWorker* w) { w->handleText(text); });
    // Delivers what the worker has posted to the session now, without waiting for the event loop,
    // so a test can check the outcome right after the call.
    QCoreApplication::sendPostedEvents(s->sess);
}

// A second connection to the file the world's cache reads, for adding rows behind its back.
// Without a cache the result is an empty reference, which callers must check.
Sk::DbConnRef SkTestWorld::writeConn(SkWorld world)
{
    const SkCacheRef cache = Sk::getWorldCache(world);
    return cache ? Sk::DbConnRef(cache->dbConn().fileRef(), Sk::DbMode::ReadWrite) : Sk::DbConnRef();
}

void SkTestWorld::userRecordChanged(SkWorld world, SkId user)
{
    if (!SkRelayImpl::maps())
        return;
    // As the cue application does: the read model forgets the user first.
    if (const SkCacheRef cache = Sk::getWorldCache(world))
        cache->markUserUpdated(user, 0);
    using User = Sk::Obs::User;
    // Only observers of this user in this world that asked for Record are reached. Each is
    // reloaded before its callback runs, so the callback already sees the new values.
    SkRelayImpl::dispatchKey<16>(
        SkRelayImpl::maps()->users, SkRelayImpl::InWorld<SkId>{world, user},
        [](User* o) { return (o->props() & User::Record) != 0; },
        [](User* o) {
            Sk::Obs::UserAccess::reload(o);
            if (o->callback())
                o->callback()(o, o->props() & User::Record, false);
        });
}

// Emits the signal that ends a fetch, so listeners act as if the image had been downloaded. The
// key is made of URL and size, so both must equal what the listener asked for.
void SkTestWorld::deliverEmojiImage(const QByteArray& url, int size, const SharedImage& image)
{
    if (!manager())
        return;
    Sk::CustEmojiImgFetchResult r;
    r.status = 2;
    r.key = Sk::CustEmojiImgKey{url, size};
    r.image = image;
    emit SkMngImpl::g_managerPriv->images->emojiFetchFinished(r);
}

void SkTestWorld::deliverTeamIcon(SkWorld world, SkId team, int size, const SharedImage& image)
{
    if (!m_manager)
        return;
    Sk::TeamIconFetchResult r;
    r.status = 2;
    // The world is part of this key, so the same team id in another world is a different icon.
    r.key = Sk::TeamIconKey{world, team, size};
    r.image = image;
    emit SkMngImpl::g_managerPriv->images->teamIconFetchFinished(r);
}

void SkTestWorld::custEmojisChanged(SkWorld world)
{
    if (!SkMngImpl::g_managerPriv)
        return;
    // Cleared before the dispatch, so listeners that read the emoji again during it do not get the
    // old entries.
    if (const SkCacheRef cache = Sk::getWorldCache(world))
        cache->clearCustomEmojis();
    SkMngImpl::dispatchCustEmojisChg(SkMngImpl::UsesGM(), world);
}

void SkTestWorld::deliverAvatar(SkId user, int size, const SharedImage& image)
{
    if (!manager())
        return;
    Sk::UserAvatarFetchResult r;
    r.status = 2;
    r.user = user;
    r.size = size;
    r.image = image;
    emit SkMngImpl::g_managerPriv->images->userAvatarFetchFinished(r);
}

// Sets the count for one history and starts the same follow-up as a real change. The entry is
// created if the key is new.
void SkTestWorld::setUnread(SkWorld world, const Sk::HistKey& key, quint32 count, bool mention)
{
    SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(world);
    if (!s)
        return;
    SkMngImpl::ChanReadInfo& info = s->readInfos[key];
    info.unreadCount = count;
    // With a mention, the bits already present are kept and HasPlus is added; without one, the
    // whole field is reset to 0.
    info.mentions = mention ? (info.mentions | SkMngImpl::ChanReadInfo::HasPlus) : 0;
    SkMngImpl::dispatchAllUnreadCountersChangedInWorld(SkMngImpl::UsesGM(), world);
    // The timers fire from the event loop, not during this call, so a test must let events run
    // before it checks the totals. One already active is left as it is.
    s->topLevelUnreadsTimer.startUnlessActive(0, s);
    s->subscrThreadsTimer.startUnlessActive(0, s);
}

// Tries each id from 1 to 65535 and counts those that are valid, that is, operations still open.
// Without a manager the count is 0.
int SkTestWorld::takenOpIds()
{
    if (!SkMngImpl::g_managerPriv)
        return 0;
    int n = 0;
    for (quint32 id = 1; id < 0x10000; ++id)
        n += SkMngImpl::g_managerPriv->opIds.isValidId(id);
    return n;
}

// Idle means that no operation id is taken, so this also succeeds at once when there is no
// manager.
bool SkTestWorld::waitIdle()
{
    return SlackRig::waitUntil([] { return takenOpIds() == 0; });
}

SkMngImpl::FullSession* SkTestWorld::addFixtureSession(SkWorld* world)
{
    *world = addFixtureWorld();
    // The world is written even on failure, as 0. A session without a cache counts as a failure
    // too, so callers may use the cache of a non-null result unchecked.
    SkMngImpl::FullSession* s = *world ? SkMngImpl::getSessionForWorld(*world) : nullptr;
    return s && s->cache ? s : nullptr;
}

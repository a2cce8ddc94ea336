#include "SkTestWorld.h"

#include "slack/model/SkCache.h"
#include "slack/model/SkImageDispenser.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/model/SkObs.h"
#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWsWorker.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

SkTestWorld::SkTestWorld() = default;

SkTestWorld::~SkTestWorld()
{
    stopManager();
}

bool SkTestWorld::start()
{
    if (!prepare())
        return false;
    createManager();
    return true;
}

bool SkTestWorld::prepare()
{
    return rig.start();
}

void SkTestWorld::createManager()
{
    m_manager.reset(new SkManager(nullptr));
}

void SkTestWorld::stopManager()
{
    m_manager.reset();
}

Sk::AuthInfo SkTestWorld::authFor(const QByteArray& hello, const QString& token)
{
    const QJsonObject o = QJsonDocument::fromJson(hello).object();
    const QJsonObject self = o.value(QStringLiteral("self")).toObject();
    QString team = o.value(QStringLiteral("team")).toObject().value(QStringLiteral("id")).toString();
    if (team.isEmpty())
        team = self.value(QStringLiteral("team_id")).toString();
    Sk::AuthInfo a;
    a.userId = SkId::pack(self.value(QStringLiteral("id")).toString());
    a.teamId = SkId::pack(team);
    a.token = token;
    a.domain = QStringLiteral("acme");
    return a;
}

Sk::LocalAccount SkTestWorld::account(const char* user, const char* team, const QString& token,
                                      const QString& domain)
{
    Sk::LocalAccount a;
    a.userId = SkId::literal(user);
    a.teamId = SkId::literal(team);
    a.token = token;
    a.domain = domain;
    return a;
}

QString SkTestWorld::accountsFixture(const char* name)
{
    return qEnvironmentVariable("MOXTREL_SOURCE_DIR") + QStringLiteral("/tests/slack/model/accounts/")
        + QLatin1String(name);
}

bool SkTestWorld::waitForWorld(Sk::MngSessId id, Sk::ConnState state)
{
    return rig.waitUntil([&] {
        const SkWorld w = m_manager->sessWorld(id);
        return w != 0 && sessOf(w) == id && m_manager->sessConnState(id) == state;
    });
}

SkWorld SkTestWorld::addWorld(const QByteArray& hello, const QString& token)
{
    if (!m_manager)
        return 0;
    rig.slack.setHello(hello);
    const Sk::MngSessId id = m_manager->sessCreate(authFor(hello, token));
    if (id == 0)
        return 0;
    m_manager->sessOpenConn(id);
    if (!waitForWorld(id, Sk::ConnState::Connected))
        return 0;
    const SkWorld w = m_manager->sessWorld(id);
    return sessOf(w) == id ? w : 0;
}

SkWorld SkTestWorld::startWithWorld(const QByteArray& hello)
{
    return start() ? addWorld(hello) : 0;
}

Sk::PendMsgId SkTestWorld::addPendingMsg(SkWorld world, SkId chan, SkTs thread, qint64 createdMs,
                                         const QString& text, quint8 flags)
{
    SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(world);
    if (!s)
        return 0;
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

Sk::MngSessId SkTestWorld::sessOf(SkWorld world) const
{
    const SkMngImpl::FullSession* s = m_manager ? SkMngImpl::getSessionForWorld(world) : nullptr;
    return s ? s->sessId : 0;
}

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

SkWorld SkTestWorld::addFixtureWorld()
{
    const SkWorld w = addWorld(fixtureHello());
    if (w == 0)
        return 0;
    for (const QByteArray& e : fixtureUserEvents())
        feed(w, e);
    return w;
}

void SkTestWorld::renameFixtureUser(SkWorld world, const char* user, const QString& displayName)
{
    const QJsonObject profile{{"display_name", displayName}, {"real_name", ""}};
    const QJsonObject record{{"id", user},       {"team_id", "T1"},        {"name", displayName.toLower()},
                             {"updated", ++m_userUpdates}, {"profile", profile}};
    feed(world, QJsonDocument(QJsonObject{{"type", "user_change"}, {"user", record}}).toJson(QJsonDocument::Compact));
    userRecordChanged(world, SkId::literal(user));
}

void SkTestWorld::feed(SkWorld world, const QByteArray& json)
{
    const SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(world);
    if (!s)
        return;
    const QString text = QString::fromUtf8(json);
    SkSessionTestSeam::runOnWorker(s->sess, [&text](SkWsWorker* w) { w->handleText(text); });
    QCoreApplication::sendPostedEvents(s->sess);
}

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
    SkRelayImpl::dispatchKey<16>(
        SkRelayImpl::maps()->users, SkRelayImpl::InWorld<SkId>{world, user},
        [](User* o) { return (o->props() & User::Record) != 0; },
        [](User* o) {
            Sk::Obs::UserAccess::reload(o);
            if (o->callback())
                o->callback()(o, o->props() & User::Record, false);
        });
}

void SkTestWorld::deliverEmojiImage(const QByteArray& url, int size, const SharedImage& image)
{
    if (!m_manager)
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
    r.key = Sk::TeamIconKey{world, team, size};
    r.image = image;
    emit SkMngImpl::g_managerPriv->images->teamIconFetchFinished(r);
}

void SkTestWorld::deliverUserAvatar(SkId team, SkId user, int size, const SharedImage& image)
{
    if (!m_manager)
        return;
    Sk::UserAvatarFetchResult r;
    r.status = 2;
    r.team = team;
    r.user = user;
    r.size = size;
    r.image = image;
    emit SkMngImpl::g_managerPriv->images->userAvatarFetchFinished(r);
}

int SkTestWorld::takenOpIds()
{
    if (!SkMngImpl::g_managerPriv)
        return 0;
    int n = 0;
    for (quint32 id = 1; id < 0x10000; ++id)
        n += SkMngImpl::g_managerPriv->opIds.isValidId(id);
    return n;
}

bool SkTestWorld::waitIdle()
{
    return SlackRig::waitUntil([] { return takenOpIds() == 0; });
}

SkMngImpl::FullSession* SkTestWorld::addFixtureSession(SkWorld* world)
{
    *world = addFixtureWorld();
    SkMngImpl::FullSession* s = *world ? SkMngImpl::getSessionForWorld(*world) : nullptr;
    return s && s->cache ? s : nullptr;
}

#include "SkTestWorld.h"

#include "slack/model/SkManagerPriv.h"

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

Sk::MngSessId SkTestWorld::sessOf(SkWorld world) const
{
    const SkMngImpl::FullSession* s = m_manager ? SkMngImpl::getSessionForWorld(world) : nullptr;
    return s ? s->sessId : 0;
}

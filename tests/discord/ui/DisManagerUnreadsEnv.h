#pragma once

// The shared fixture of the Discord manager's unread and notification tests.

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/TimerFire.h"

#include "app/MoxSavedData.h"
#include "app/MoxViewHooks.h"
#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisSession.h"
#include "discord/social/DisNotifs.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisManagerUnreads.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxMainTabs.h"
#include "shell/MoxNotif.h"
#include "shell/MoxNotifTestSeam.h"
#include "shell/MoxTextNotif.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtCore/QJsonDocument>
#include <QtTest/QtTest>

using Unreads = QHash<FlakeId, int>;

namespace UnreadsTest {

const FlakeId Own(42);
const FlakeId Bob(7);
const FlakeId Eve(8);
const FlakeId Guild(1);
const FlakeId ForeignGuild(2);
const FlakeId Dm(500);
const FlakeId Group(501);
const FlakeId Muted(101);
const FlakeId Forbidden(200);
// Guild text channels 100, 101, ... 111.
inline FlakeId chan(int i)
{
    return FlakeId(quint64(100 + i));
}

inline QTimer* managerTimer(const char* name)
{
    return findTimer(g_disManager, name);
}

inline QVector<LoopbackHttpServer::Request> ackRequests(const LoopbackHttpServer& http)
{
    QVector<LoopbackHttpServer::Request> out;
    for (const auto& r : http.requests()) {
        if (r.path.endsWith("/ack"))
            out.append(r);
    }
    return out;
}

inline QList<QByteArray> ackPaths(const LoopbackHttpServer& http)
{
    QList<QByteArray> out;
    for (const auto& r : ackRequests(http))
        out.append(r.path);
    return out;
}

inline QByteArray ackPath(FlakeId channel, FlakeId message)
{
    return "/api/v6/channels/" + channel.toString().toUtf8() + "/messages/" + message.toString().toUtf8() + "/ack";
}

inline QVector<DisMsgNotif*> msgNotifs()
{
    QVector<DisMsgNotif*> out;
    for (MoxNotifItem* item : MoxNotif::g_moxNotifManager->items()) {
        if (auto* m = qobject_cast<DisMsgNotifItem*>(item))
            out.append(m->notif());
    }
    return out;
}

// "type:channel:own:text" of every listed message notification.
inline QStringList notifSummary()
{
    QStringList out;
    for (DisMsgNotif* n : msgNotifs()) {
        const DisNotifs::MsgNotifParams p = n->params();
        out << QStringLiteral("%1:%2:%3:%4")
                   .arg(int(p.type))
                   .arg(p.channelId.toString(), p.ownUserId.toString(), p.text);
    }
    return out;
}

// The friend-request notification, found in the list while it is listed.
inline MoxTextNotif* listedFriendNotif()
{
    for (MoxNotifItem* item : MoxNotif::g_moxNotifManager->items()) {
        if (auto* t = qobject_cast<MoxTextNotifItem*>(item))
            return t->notif();
    }
    return nullptr;
}

// The friend-request notification is listed as a text item.
inline QString listedFriendText()
{
    for (MoxNotifItem* item : MoxNotif::g_moxNotifManager->items()) {
        if (auto* t = qobject_cast<MoxTextNotifItem*>(item))
            return t->notif()->text();
    }
    return QString();
}

// The Discord globals on loopback fakes, the notification list, saved data
// and the view hooks, with one own user (42) connected and a small store:
// a direct message and a group with Bob, guild 1 (owned by the own user) with
// text channels 100..111, and a channel of a guild the own user is not in.
class Env {
public:
    explicit Env(const QByteArray& ignoredBlob = QByteArray())
    {
        qRegisterMetaType<Unreads>();
        qRegisterMetaType<QSet<FlakeId>>();
        qRegisterMetaType<QHash<FlakeId, bool>>();
        ok = env.prepare();
        // The chat window paints its tabs' badges.
        MoxGuiIcons::initGlobalData();
        MoxBadgePaint::initGlobalData();
        MoxNotif::createGlobalData();
        g_savedData = new MoxSavedData(nullptr);
        if (!ignoredBlob.isNull())
            g_savedData->storeBlob(DisManagerImpl::kMutedUsersKey(), ignoredBlob);
        MoxViewHooks::install();
        env.createGlobals();
        env.rig.http.setFallback([](const LoopbackHttpServer::Request& r) {
            if (r.path.endsWith("/ack"))
                return LoopbackHttpServer::json(R"({"token":"next"})");
            return LoopbackHttpServer::json("{}");
        });
    }

    ~Env()
    {
        delete window;
        env.stop();
        MoxViewHooks::remove();
        delete g_savedData;
        g_savedData = nullptr;
        MoxNotif::destroyGlobalData();
        MoxBadgePaint::deinitGlobalData();
        MoxGuiIcons::deinitGlobalData();
    }

    bool connect(bool withStore = true)
    {
        if (!ok)
            return false;
        session = env.rig.identifySession(Own);
        if (!session || g_disManager->activeUserId() != Own)
            return false;
        store.reset(new DisStoreFixture(g_disClient->dbPath()));
        if (withStore)
            fill();
        return true;
    }

    void fill()
    {
        DisStoreFixture& s = *store;
        s.addUser(Bob, QStringLiteral("bob"));
        s.addUser(Eve, QStringLiteral("eve"));
        s.addPrivateChannel(Dm, {Own, Bob});
        s.addPrivateChannel(Group, {Own, Bob, Eve}, true, QStringLiteral("trio"));
        s.addGuild(Guild, QStringLiteral("home"), QString(), Own);
        s.addMember(Guild, Own);
        for (int i = 0; i < 12; ++i)
            s.addGuildTextChannel(Guild, chan(i), QStringLiteral("c%1").arg(i), i);
        s.addGuild(ForeignGuild, QStringLiteral("away"), QString(), Bob);
        s.addGuildTextChannel(ForeignGuild, Forbidden, QStringLiteral("secret"));
        // The store changed under the manager: an overflowing set rereads it.
        emit g_disClient->disChanges(DisChangeBuilder().overflow());
    }

    // A message stored and announced.
    void message(FlakeId id, FlakeId channel, FlakeId author, const QString& text = QStringLiteral("hello"),
        const QVector<FlakeId>& mentioned = {})
    {
        store->addMessage(id, channel, author, text);
        DisChangeBuilder b;
        b.add(DisChange::MessageCreated, id, channel, author);
        for (FlakeId user : mentioned)
            b.mention(id, user);
        emit g_disClient->disChanges(b);
    }

    void mute(FlakeId channel, bool on)
    {
        store->setChannelMuted(Own, Guild, channel, on);
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::GuildNotificationSettingsChanged, Own, Guild));
    }

    // A shown, active chat window whose current tab is at `loc`.
    bool showTab(const MoxNavLoc& loc)
    {
        if (!window) {
            window = new MoxChatWindow();
            window->setAttribute(Qt::WA_DeleteOnClose, false);
            window->show();
        }
        window->mainTabs()->openNavLoc(loc, MoxTabs::TargetHint::CurrentTab, MoxTabs::SubstitueHint::NoSubstitute,
            MoxTabs::ChangeToHint::ChangeTo);
        QApplication::setActiveWindow(window);
        g_disManager->hack_foregroundChannelsMayHaveChanged();
        return QTest::qWaitForWindowActive(window);
    }

    DisTestEnv env;
    MoxNotifTestSeam::Recording recording;
    bool ok = false;
    DisSession* session = nullptr;
    QScopedPointer<DisStoreFixture> store;
    QPointer<MoxChatWindow> window;
};

} // namespace UnreadsTest

using namespace UnreadsTest;

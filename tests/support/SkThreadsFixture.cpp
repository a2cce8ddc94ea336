#include "SkThreadsFixture.h"

#include "SkTestWorld.h"
#include "TimerFire.h"

#include "slack/model/SkManagerPriv.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace SkThreadsFixture {

SkTs tsAt(unsigned secs)
{
    return SkTs::fromSecsSinceEpoch(Base + secs, 0);
}

QByteArray tsText(unsigned secs)
{
    return QByteArray::number(Base + secs) + ".000000";
}

Sk::HistKey Thread::key() const
{
    return {SkId::pack(QString::fromLatin1(chan)), tsAt(ts)};
}

QVector<Thread> standard()
{
    return {
        {"C1", 100, QStringLiteral("Release plan\nsecond line"), "U2", {"U2", "U3", "U6"}, 400, 12},
        {"C1", 200, QStringLiteral("\nstarts with a break"), "U2", {"U2"}, 500, 0},
        {"C1", 300, QStringLiteral("Deploy checklist"), "U3", {"U3", "U2"}, 600, 5},
        {"C1", 50, QStringLiteral("Lunch?"), "U6", {"U6"}, 700, 0, false},
    };
}

QVector<Thread> many(int count)
{
    QVector<Thread> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i)
        out.append({"C1", unsigned(10 + i), QStringLiteral("Thread %1").arg(i), "U2", {"U2", "U3"}, unsigned(1000 + i),
            i % 3});
    return out;
}

namespace {

QJsonArray idArray(const QVector<QByteArray>& ids)
{
    QJsonArray a;
    for (const QByteArray& id : ids)
        a.append(QString::fromLatin1(id));
    return a;
}

QJsonObject rootOf(const Thread& t, unsigned latestReply)
{
    return {
        {"type", "message"},
        {"channel", QString::fromLatin1(t.chan)},
        {"ts", QString::fromLatin1(tsText(t.ts))},
        {"thread_ts", QString::fromLatin1(tsText(t.ts))},
        {"user", QString::fromLatin1(t.user)},
        {"text", t.text},
        {"reply_count", t.replyUsers.size()},
        {"reply_users", idArray(t.replyUsers)},
        {"latest_reply", QString::fromLatin1(tsText(latestReply))},
        {"last_read", QString::fromLatin1(tsText(t.ts))},
        {"subscribed", t.subscribed},
    };
}

} // namespace

QByteArray viewBody(const QVector<Thread>& threads)
{
    QJsonArray list;
    int total = 0;
    for (const Thread& t : threads) {
        QJsonArray unread;
        for (int i = 0; i < t.unread; ++i)
            unread.append(QJsonObject{{"ts", QString::fromLatin1(tsText(t.latestReply - unsigned(i)))}});
        total += t.unread;
        list.append(QJsonObject{{"root_msg", rootOf(t, t.latestReply)}, {"unread_replies", unread}});
    }
    return QJsonDocument(QJsonObject{{"ok", true}, {"threads", list}, {"total_unread_replies", total}})
        .toJson(QJsonDocument::Compact);
}

void serve(SkTestWorld& tw, const QVector<Thread>& threads)
{
    tw.rig.slack.web.route("POST", "/api/subscriptions.thread.getView", LoopbackHttpServer::json(viewBody(threads)));
}

bool fetched(SkTestWorld& tw, SkWorld world)
{
    using SkMngImpl::FullSession;
    FullSession* s = SkMngImpl::getSessionForWorld(world);
    if (!s)
        return false;
    // Connected means the hello has been handled: it wants a fetch and runs
    // the own-threads timer. That timer delays the first fetch and then paces
    // the next ones, so only a fetch still wanted is run through it; one no
    // longer wanted was sent, and is done once nothing is fetching.
    return tw.rig.waitUntil([&] {
        if (!s->isConnected() || s->flag(FullSession::OwnThreadsFetching))
            return false;
        if (!s->flag(FullSession::OwnThreadsWanted))
            return true;
        fire(s, s->timer(SkMngImpl::SessTimer::OwnThreads).id());
        return false;
    });
}

QByteArray repliedEvent(const Thread& t, unsigned latestReply)
{
    const QJsonObject e{{"type", "message"}, {"subtype", "message_replied"}, {"channel", QString::fromLatin1(t.chan)},
        {"hidden", true}, {"ts", QString::fromLatin1(tsText(latestReply))}, {"message", rootOf(t, latestReply)}};
    return QJsonDocument(e).toJson(QJsonDocument::Compact);
}

QByteArray subscriptionEvent(const Thread& t, bool subscribed)
{
    const QJsonObject sub{{"channel", QString::fromLatin1(t.chan)}, {"thread_ts", QString::fromLatin1(tsText(t.ts))},
        {"last_read", QString::fromLatin1(tsText(t.ts))}};
    return QJsonDocument(
        QJsonObject{{"type", subscribed ? "thread_subscribed" : "thread_unsubscribed"}, {"subscription", sub}})
        .toJson(QJsonDocument::Compact);
}

} // namespace SkThreadsFixture

#include "support/DisSessionProbe.h"
#include "support/DisTestEnv.h"
#include "support/FakeClock.h"
#include "support/TimerFire.h"

#include "core/MoxClock.h"
#include "core/MoxInvoke.h"
#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisSession.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisChanBuff.h"
#include "discord/ui/DisChannelView.h"
#include "discord/ui/DisChannelViewPriv.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"

#include "support/TestMain.h"
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>

namespace tst_dischannelview_reidentify {
namespace {

using FakeEtf::Term;

const FlakeId Own(1030);
const FlakeId Chan(77);

using DisProbe::askWorker;
using DisProbe::ChannelHistory;
using DisProbe::pacedIdentifyWait;

QByteArray historyPath()
{
    ChannelHistory h;
    h.channel = Chan.value();
    return h.path();
}

QVector<FlakeId> storedIds()
{
    QVector<FlakeId> out;
    MoxStmt st(g_disClient->db, "select id from message where channel_id = ? order by id");
    st.bind(1, Chan);
    while (st.step())
        out << st.colFlake(0);
    return out;
}

// Each listed group's message ids, top to bottom.
QVector<QVector<FlakeId>> listedGroups(DisChanBuff* buff)
{
    QVector<QVector<FlakeId>> out;
    DuzView* view = buff->view();
    for (int i = 0; i < view->count(); ++i) {
        QVector<FlakeId> ids;
        for (const auto& entry : static_cast<DisBuffGroupWidget*>(view->itemAt(i).widget)->contents)
            ids << entry.first.id;
        out << ids;
    }
    return out;
}

// Event-loop turns until the log has read nothing from the store for three in a row.
bool logIdle(DisChanBuff* buff)
{
    int quiet = 0;
    for (int n = 0; n < 200 && quiet < 3; ++n) {
        const qint64 before = buff->storeSteps();
        QCoreApplication::processEvents();
        quiet = buff->storeSteps() == before ? quiet + 1 : 0;
    }
    return quiet == 3;
}

// A channel shown in a tab while its session is reset by a second op 9
// within 10 s, its IDENTIFY paced: messages posted while the IDENTIFY
// waits are neither in the page asked again at the reset nor delivered by
// the new session. After the new READY the channel is asked again down to
// what it held; those pages land inside groups the log already lists, and
// the log then lists every stored message once, as a log opened afresh.
class TestDisChannelViewReidentify : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    DisSession* session = nullptr;
    int pagesFetched = 0;

    // Until every page asked for has been stored and announced, the channel
    // marked fetched. History pages are paced one a second; the pacing timer
    // is fired, the program's clock kept for the IDENTIFY pacing.
    bool settle()
    {
        return DiscordRig::waitUntil([&] {
            if (!session->historyQueue.isEmpty() && session->historyTimer->isActive()) {
                session->historySentOnce = false;
                fire(session->historyTimer);
            }
            for (QNetworkReply* r : session->networkManager()->findChildren<QNetworkReply*>()) {
                if (!r->isFinished())
                    return false;
            }
            return session->historyQueue.isEmpty()
                && pagesFetched == env->rig.http.requests("GET", historyPath()).size()
                && g_disClient->channelsWithFetchedHistory().contains(Chan);
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        MoxGuiIcons::initGlobalData();
        MoxBadgePaint::initGlobalData();
    }

    void cleanupTestCase()
    {
        MoxBadgePaint::deinitGlobalData();
        MoxGuiIcons::deinitGlobalData();
    }

    // The authors of the messages posted in the wait, in order. Before the
    // wait the channel holds three by author 7.
    void postInTheWaitListedOnce_data()
    {
        QTest::addColumn<QVector<int>>("posts");
        QTest::newRow("one post") << QVector<int>{7};
        QTest::newRow("more than a page posted") << QVector<int>(150, 7);
        // The newest page's oldest message joins the group of the three;
        // the older page then lands inside that group, its ends unchanged.
        QTest::newRow("a page lands inside a listed group") << QVector<int>(30, 7) + QVector<int>(99, 8);
    }

    void postInTheWaitListedOnce()
    {
        QFETCH(QVector<int>, posts);
        FakeClockScope clock(1000000);
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        DiscordRig& rig = env->rig;
        ChannelHistory history;
        history.channel = Chan.value();
        history.ids = {5001, 5002, 5003};
        rig.http.setFallback([&history](const LoopbackHttpServer::Request& r) {
            return r.path == historyPath() ? history.page(r) : LoopbackHttpServer::Response::withStatus(404);
        });
        session = rig.identifySession(Own, QStringLiteral("rig-token"), QStringLiteral("sess-1"));
        QVERIFY(session);
        pagesFetched = 0;
        int readyCount = 0;
        QObject listening;
        connect(g_disClient, &DisClient::channelHistoryFetched, &listening, [this](const FlakeId& id) {
            if (id == Chan)
                ++pagesFetched;
        });
        connect(g_disClient, &DisClient::authTokenAcquiredUserInfo, &listening, [&] { ++readyCount; });

        // Tall enough to list the whole channel.
        QScopedPointer<DisChannelView> page(new DisChannelView);
        page->resize(800, 9000);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.data()));
        page->setChannelId(Chan);
        DisChanBuff* buff = page->priv()->buff;
        QVERIFY(settle());

        // A first op 9, answered at once, and its READY; a second within
        // 10 s resets the store and asks the shown page again at once, while
        // its IDENTIFY waits.
        rig.gateway.sendOp(9, Term::boolean(false));
        QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), 2);
        rig.gateway.sendDispatch("READY", DiscordRig::readyFor(Own, QStringLiteral("sess-2")));
        QTRY_COMPARE(readyCount, 1);
        QVERIFY(settle());
        rig.gateway.sendOp(9, Term::boolean(false));
        QVERIFY(DiscordRig::waitUntil([&] { return pacedIdentifyWait(session) >= 0; }));
        QVERIFY(DiscordRig::waitUntil(
            [&] { return askWorker(session, [](DisSessionWorker* w) { return !w->identifyWaitsForReset; }); }));
        QVERIFY(settle());
        QVERIFY(logIdle(buff));
        QCOMPARE(storedIds(), QVector<FlakeId>({FlakeId(5001), FlakeId(5002), FlakeId(5003)}));

        const FlakeId post(6001);
        for (int i = 0; i < posts.size(); ++i) {
            history.ids << 6001 + quint64(i);
            history.authors.insert(history.ids.last(), posts[i]);
        }
        const qint64 wait = pacedIdentifyWait(session);
        QVERIFY2(wait >= 1000 && wait <= 60000, qPrintable(QString::number(wait)));
        MoxClockTest::advance(wait);
        QVERIFY(askWorker(session, [](DisSessionWorker* w) {
            fire(w->identifyPacingTimer);
            return true;
        }));
        QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), 3);
        rig.gateway.sendDispatch("READY", DiscordRig::readyFor(Own, QStringLiteral("sess-last")));
        QTRY_COMPARE(readyCount, 2);
        QVERIFY(settle());
        QVERIFY(logIdle(buff));

        const QVector<QVector<FlakeId>> groups = listedGroups(buff);
        QVector<FlakeId> listed;
        for (const QVector<FlakeId>& g : groups)
            listed += g;
        QCOMPARE(listed.count(post), 1);
        QCOMPARE(QSet<FlakeId>(listed.begin(), listed.end()).size(), listed.size());
        QVector<FlakeId> all;
        for (quint64 id : qAsConst(history.ids))
            all << FlakeId(id);
        QCOMPARE(storedIds(), all);
        QCOMPARE(listed.size(), all.size());
        QVERIFY(listed == all);
        // Grouped as a log opened afresh on the same store groups them.
        DisChanBuff fresh;
        fresh.resize(buff->size());
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        fresh.setChannelId(Chan);
        QVERIFY(logIdle(&fresh));
        QCOMPARE(groups, listedGroups(&fresh));
    }

    void cleanup()
    {
        session = nullptr;
        env.reset();
    }
};

MOX_TEST_MAIN(TestDisChannelViewReidentify)

} // namespace
} // namespace tst_dischannelview_reidentify

#include "tst_dischannelview_reidentify.moc"

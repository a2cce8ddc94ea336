// A long stretch of a Slack account's life against a fake workspace that
// misbehaves: connections dropped while idle, during a send and during a
// history page, silence, goodbyes, expired reconnect URLs, rate limits and
// at last a revoked token, in a seeded random order. Afterwards, once the
// user has scrolled every conversation back to its start, every message the
// workspace holds is in the session database exactly once, and nothing else
// is; every text sent was stored once; nothing is left pending.
//
// The CTest run is short (intervals of tens of milliseconds, each fault a few
// times). The long form runs at the service's intervals:
//   MOX_SLACK_SOAK_MINUTES=30 MOX_SLACK_SOAK_REPORT=/tmp/soak.json
//     QT_QPA_PLATFORM=offscreen build-test/tests/tst_slack_soak
#include "support/EvLogText.h"
#include "support/SkTestWorld.h"
#include "support/SqlRows.h"

#include "slack/model/SkDo.h"
#include "slack/model/SkHistObs.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/model/SkObs.h"
#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWsWorker.h"

#include "support/TestMain.h"
#include <algorithm>
#include <map>
#include <memory>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRandomGenerator>
#include <QtTest/QtTest>
#include <set>
#include <time.h>

namespace tst_slack_soak {
namespace {

using namespace SkMngImpl;

namespace {

enum Fault { DropIdle, DropInSend, DropInPage, Silence, Goodbye, Expired, RateLimit, FaultKinds };
const char* const kFaultNames[FaultKinds] = {"drop-idle", "drop-in-send", "drop-in-page", "silence", "goodbye",
    "expired-url", "rate-limit"};
const char* const kToken = "xoxs-soak-secret-4711";

qint64 residentKb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().split(' ').value(1).toLongLong() * 4;
}

QJsonObject spread(QVector<qint64> v)
{
    if (v.isEmpty())
        return {};
    std::sort(v.begin(), v.end());
    return {{"median_ms", double(v.at(v.size() / 2))},
        {"p95_ms", double(v.at((v.size() * 95) / 100 < v.size() ? (v.size() * 95) / 100 : v.size() - 1))},
        {"max_ms", double(v.constLast())}, {"count", v.size()}};
}

} // namespace

class tst_slack_soak : public QObject {
    Q_OBJECT

    SkTestWorld* tw = nullptr;
    SkWorld w = 0;
    FullSession* s = nullptr;
    std::vector<std::unique_ptr<Sk::HistObs>> hists;
    std::vector<std::unique_ptr<Sk::Obs::UnreadCount>> unreads;
    QStringList sentTexts;
    std::map<Sk::PendMsgId, qint64> failedSeenAtMs; // when the driver first saw each failure
    int postCount = 0;
    int sendCount = 0;
    int resends = 0;
    int connectedEntries = 0; // times the session became Connected
    bool longForm = false;
    QRandomGenerator gen;
    QVector<LoopbackSlack::Conv> convs; // every conversation of the workspace

    LoopbackSlack& slack() { return tw->rig.slack; }
    bool connected() const { return tw->manager()->sessConnState(s->sessId) == Sk::ConnState::Connected; }

    // Rows of the session database, read on its worker.
    QString dbRows(const char* sql)
    {
        QString out;
        SkSessionTestSeam::runOnWorker(s->sess, [&](SkWsWorker* wk) { out = sqlRows(wk->db().connRef().conn(), sql); });
        return out;
    }

    void othersPost()
    {
        for (const auto& c : convs)
            slack().post(c.id, c.posters.at(int(gen.bounded(c.posters.size()))),
                QStringLiteral("o%1").arg(++postCount));
    }

    void send()
    {
        const auto& c = convs.at(int(gen.bounded(convs.size())));
        const QString text = QStringLiteral("d%1").arg(++sendCount);
        sentTexts << text;
        Sk::Do::sendMessage(w, SkId::literal(c.id.constData()), SkTs(), text, false);
    }

    // A user resends a failed message only once the conversation shows a
    // later message of someone else: by then its echo or its page would
    // have retired it, had the workspace stored it.
    void resendCaughtUp()
    {
        if (!connected())
            return;
        for (const auto& c : convs) {
            const SkId chan = SkId::literal(c.id.constData());
            for (const Sk::HistPendingMsg& m : Sk::getHistPendingMsgList(w, chan, SkTs())) {
                if (!(m.flags & Sk::HistPendingMsg::Failed))
                    continue;
                const qint64 now = QDateTime::currentMSecsSinceEpoch();
                const auto seen = failedSeenAtMs.emplace(m.id, now).first->second;
                const QString newest = dbRows(
                    qPrintable(QStringLiteral("select max(ts) from message where channel_id = %1 and user_id != %2")
                                   .arg(chan.value())
                                   .arg(SkId::literal("U1").value())));
                const SkTs after = SkTs::fromSecsSinceEpoch(unsigned(seen / 1000), unsigned(seen % 1000) * 1000);
                if (newest != QLatin1String("NULL") && newest.toULongLong() > after.value()) {
                    Sk::HistPendingMsg again;
                    if (Sk::hack_getHistPendingMsg(w, m.id, &again) && (again.flags & Sk::HistPendingMsg::Failed)) {
                        failedSeenAtMs.erase(m.id);
                        ++resends;
                        Sk::Do::resendPendingMessage(w, m.id);
                    }
                }
            }
        }
    }

    int pendingCount() const
    {
        int n = 0;
        for (const auto& c : convs)
            n += Sk::getHistPendingMsgList(w, SkId::literal(c.id.constData()), SkTs()).size();
        return n;
    }

    // The newest message the workspace holds in every conversation is in the
    // database: the events posted last have been handled, not just sent.
    bool caughtUp()
    {
        QStringList newest;
        for (const auto& c : convs)
            newest << QStringLiteral("(channel_id = %1 and ts = %2)")
                          .arg(SkId::literal(c.id.constData()).value())
                          .arg(SkTs::parse(QString::fromUtf8(slack().stored(c.id).constLast().ts)).value());
        return dbRows(qPrintable(
                   QStringLiteral("select count(*) from message where ") + newest.join(QLatin1String(" or "))))
            == QString::number(convs.size());
    }

    bool historiesLive() const
    {
        for (const auto& c : convs) {
            const auto it = s->histDatas.find({SkId::literal(c.id.constData()), SkTs()});
            if (it == s->histDatas.end() || !(it->second->flags & ChanHistData::Live))
                return false;
        }
        return true;
    }

    // Connected, every history live and caught up, nothing pending, nothing
    // in flight.
    bool settle()
    {
        for (int round = 0; round < 40; ++round) {
            if (!SlackRig::waitUntil([&] { return connected(); }, 10000))
                return false;
            othersPost();
            SlackRig::waitUntil([&] { return SkTestWorld::takenOpIds() == 0 && historiesLive() && caughtUp(); }, 2000);
            resendCaughtUp();
            if (SkTestWorld::takenOpIds() == 0 && historiesLive() && caughtUp() && pendingCount() == 0 && connected())
                return true;
            QTest::qWait(0);
        }
        return false;
    }

    // Empty when the database holds exactly the workspace's messages of the
    // conversation; else what is missing and what is extra.
    QString dbMismatch(const LoopbackSlack::Conv& c)
    {
        const QVector<LoopbackSlack::StoredMsg> msgs = slack().stored(c.id);
        QStringList want;
        for (const LoopbackSlack::StoredMsg& m : msgs)
            want << QString::number(SkTs::parse(QString::fromUtf8(m.ts)).value());
        const QString have = dbRows(
            qPrintable(QStringLiteral("select ts from message where channel_id = %1 order by ts")
                           .arg(SkId::literal(c.id.constData()).value())));
        if (have == want.join(QLatin1Char(';')))
            return {};
        const QStringList haveList = have.isEmpty() ? QStringList() : have.split(QLatin1Char(';'));
        QStringList missing, extra;
        for (int i = 0; i < want.size(); ++i)
            if (!haveList.contains(want.at(i)))
                missing << QStringLiteral("%1 (#%2 %3 %4)")
                               .arg(QString::fromUtf8(msgs.at(i).ts))
                               .arg(i)
                               .arg(QString::fromUtf8(msgs.at(i).user), msgs.at(i).text);
        for (const QString& t : haveList)
            if (!want.contains(t))
                extra << t;
        return QStringLiteral("%1: missing %2, extra %3, %4 rows for %5 messages, ranges %6")
            .arg(QString::fromUtf8(c.id), missing.join(QLatin1Char(',')), extra.join(QLatin1Char(',')))
            .arg(haveList.size())
            .arg(want.size())
            .arg(rangesText(c.id));
    }

    Sk::TsRange storedSpan(const LoopbackSlack::Conv& c)
    {
        const QVector<LoopbackSlack::StoredMsg> msgs = slack().stored(c.id);
        return {SkTs::parse(QString::fromUtf8(msgs.constFirst().ts)),
            SkTs::parse(QString::fromUtf8(msgs.constLast().ts))};
    }

    bool scrolledBack()
    {
        for (const auto& c : convs) {
            const auto it = s->histDatas.find({SkId::literal(c.id.constData()), SkTs()});
            if (it == s->histDatas.end() || !it->second->ranges.contains(storedSpan(c)))
                return false;
        }
        return true;
    }

    QString rangesText(const QByteArray& chan) const
    {
        QStringList out;
        const auto it = s->histDatas.find({SkId::literal(chan.constData()), SkTs()});
        for (int i = 0; it != s->histDatas.end() && i < it->second->ranges.size(); ++i)
            out << it->second->ranges.at(i).first.toString() + QLatin1Char('-')
                    + it->second->ranges.at(i).last.toString();
        return out.join(QLatin1Char(' '));
    }

    QTemporaryDir logHome;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(logHome.isValid());
        qputenv("XDG_DATA_HOME", logHome.path().toUtf8());
        MoxEvLog::init();
    }
    void cleanupTestCase() { MoxEvLog::deinit(); }

    void init()
    {
        longForm = qEnvironmentVariableIntValue("MOX_SLACK_SOAK_MINUTES") > 0;
        tw = new SkTestWorld;
        QVERIFY(tw->start());
        if (!longForm) {
            SkSessionTestSeam::setPingIntervalMs(40);
            SkSessionTestSeam::setWsCallTimeoutMs(300);
            SkSessionTestSeam::setHttpTimeoutMs(2000);
        }
        gen.seed(quint32(qEnvironmentVariableIntValue("MOX_SLACK_SOAK_SEED") + 80));
        slack().liveWorkspace();
        convs = slack().seedWorkspace(gen.generate());
        for (const auto& c : convs)
            slack().post(c.id, c.posters.constFirst(), QStringLiteral("before"));
        const QByteArray hello = slack().hello();
        const Sk::MngSessId id = tw->manager()->sessCreate(SkTestWorld::authFor(hello, QString::fromLatin1(kToken)));
        QVERIFY(id);
        tw->manager()->sessOpenConn(id);
        QVERIFY(tw->waitForWorld(id, Sk::ConnState::Connected));
        s = getSessionForWorld(w = SlackRig::waitUntil([&] { return tw->manager()->sessWorld(id) != 0; })
                ? tw->manager()->sessWorld(id)
                : 0);
        QVERIFY(s);
        connectedEntries = 0;
        connect(tw->manager(), &SkManager::sessConnStateChanged, this,
            [this](Sk::MngSessId, Sk::ConnState st) { connectedEntries += st == Sk::ConnState::Connected; });
        static const Sk::HistObs::Callbacks kNone{[](Sk::HistObs*, const Sk::TsRange&) {}, [](Sk::HistObs*) {},
            [](Sk::HistObs*) {}};
        for (const auto& c : convs) {
            hists.emplace_back(new Sk::HistObs);
            hists.back()->setCallbacks(&kNone);
            hists.back()->setParams(w, SkId::literal(c.id.constData()), SkTs(),
                Sk::HistObs::KeepNewest | Sk::HistObs::ReportPending);
            unreads.emplace_back(new Sk::Obs::UnreadCount);
            unreads.back()->setCallback([](Sk::Obs::UnreadCount*) {});
            unreads.back()->setParams(w, SkId::literal(c.id.constData()), SkTs());
        }
    }

    void cleanup()
    {
        hists.clear();
        unreads.clear();
        delete tw;
        tw = nullptr;
        s = nullptr;
        SkSessionTestSeam::reset();
    }

    void noMessageLostOrDoubled()
    {
        const int minutes = qEnvironmentVariableIntValue("MOX_SLACK_SOAK_MINUTES");
        // Each kind a few times, in random order; the long form repeats the
        // shuffled list until its time is up.
        QVector<int> script;
        for (int k = 0; k < FaultKinds; ++k)
            for (int i = 0; i < 3; ++i)
                script << k;
        std::shuffle(script.begin(), script.end(), gen);

        QVector<qint64> backMs[FaultKinds];
        QVector<qint64> silenceNoticedMs;
        QElapsedTimer clock;
        clock.start();
        const qint64 firstRss = residentKb();
        int reconnects = 0;
        // Memory per message held, in each half of the run.
        qint64 halfRss = 0;
        int halfMessages = 0;
        const auto messagesHeld = [&] { return postCount + sendCount + int(convs.size()); };
        for (int step = 0; minutes > 0 ? clock.elapsed() < minutes * 60000LL : step < script.size(); ++step) {
            const int fault = script.at(step % script.size());
            if (!halfRss && (minutes > 0 ? clock.elapsed() >= minutes * 30000LL : step == script.size() / 2)) {
                halfRss = residentKb();
                halfMessages = messagesHeld();
            }
            QVERIFY(SlackRig::waitUntil([&] { return connected(); }, 10000));
            othersPost();
            send();
            resendCaughtUp();
            const int upgradesBefore = slack().connectionCount();
            const int connectedBefore = connectedEntries;
            QElapsedTimer back;
            back.start();
            switch (fault) {
            case DropIdle:
                QVERIFY(SkTestWorld::waitIdle());
                back.restart(); // timed from the drop, not from the wait for idle
                slack().drop();
                break;
            case DropInSend:
                send();
                slack().drop();
                break;
            case DropInPage: {
                // A fresh hello drops every history; the first page asked
                // for afterwards loses both its own connection and the
                // websocket. Armed by the fresh connection itself, so a page
                // still in flight from before the drop does not take it.
                slack().expireReconnectUrls();
                QMetaObject::Connection fresh, page;
                fresh = connect(&slack(), &LoopbackSlack::clientConnected, this, [&] {
                    if (slack().upgrades().constLast().path.startsWith("/websocket/r"))
                        return;
                    disconnect(fresh);
                    LoopbackHttpServer::Response reset;
                    reset.dropConnection = true;
                    slack().web.queue("POST", "/api/conversations.history", reset);
                    page = connect(&slack().web, &LoopbackHttpServer::requestReceived, this,
                        [&](const LoopbackHttpServer::Request& r) {
                            if (r.path == "/api/conversations.history") {
                                disconnect(page);
                                slack().drop();
                            }
                        });
                });
                slack().drop();
                QVERIFY(SlackRig::waitUntil([&] { return slack().connectionCount() >= upgradesBefore + 3; },
                    20000 + 6 * SkSessionTestSeam::pingIntervalMs()));
                disconnect(fresh);
                disconnect(page);
                break;
            }
            case Silence:
                slack().goSilent();
                // Ended, or already replaced by the next connection.
                QVERIFY(SlackRig::waitUntil(
                    [&] { return !slack().connected() || slack().connectionCount() > upgradesBefore; }, 120000));
                // Reported, not checked: the silence counts from the last
                // frame, which may come before this step began. The limit
                // itself is checked on the fake clock in the worker's tests.
                silenceNoticedMs << back.elapsed();
                break;
            case Goodbye:
                slack().sendText(R"({"type":"goodbye"})");
                slack().closeWith(1000);
                break;
            case Expired:
                slack().expireReconnectUrls();
                slack().drop();
                break;
            case RateLimit:
                for (int i = 0; i < 2; ++i)
                    slack().web.queue("POST", "/api/conversations.history",
                        LoopbackHttpServer::Response::withStatus(429).header("Retry-After", "0"));
                slack().expireReconnectUrls();
                slack().drop();
                break;
            }
            othersPost(); // while the client is away: a resume must replay these
            // Connected again after the fault, not the state from before it
            // that the session has yet to hear is gone.
            QVERIFY2(SlackRig::waitUntil([&] { return connectedEntries > connectedBefore && connected(); },
                         20000 + 6 * SkSessionTestSeam::pingIntervalMs()),
                kFaultNames[fault]);
            backMs[fault] << back.elapsed();
            ++reconnects;
            if (fault == DropIdle || fault == Goodbye || fault == DropInSend) {
                // Still valid: back through the URL, no fresh hello.
                QVERIFY2(slack().upgrades().constLast().path.startsWith("/websocket/r"), kFaultNames[fault]);
            }
        }
        QVERIFY2(settle(),
            qPrintable(QStringLiteral("pending %1, ids %2, live %3")
                           .arg(pendingCount())
                           .arg(SkTestWorld::takenOpIds())
                           .arg(historiesLive())));

        // A user scrolls every conversation back to its first message: after
        // a fresh hello the newest page reaches back only one page, and what
        // was posted before it, while the client was away, comes with the
        // older pages. Then everything the workspace holds is in the
        // database once, nothing else is, and every message lies within the
        // fetched ranges of its history.
        for (int i = 0; i < convs.size(); ++i)
            hists.at(size_t(i))->setTsRange(storedSpan(convs.at(i)));
        SlackRig::waitUntil([&] { return SkTestWorld::takenOpIds() == 0 && scrolledBack(); }, 120000);
        for (const auto& c : convs) {
            QVERIFY2(dbMismatch(c).isEmpty(), qPrintable(dbMismatch(c)));
            const ChanHistData* hist = s->histDatas.at({SkId::literal(c.id.constData()), SkTs()}).data();
            for (const LoopbackSlack::StoredMsg& m : slack().stored(c.id)) {
                const SkTs ts = SkTs::parse(QString::fromUtf8(m.ts));
                QVERIFY2(hist->ranges.contains({ts, ts}),
                    qPrintable(QStringLiteral("%1 %2 not within %3")
                                   .arg(QString::fromUtf8(c.id), QString::fromUtf8(m.ts), rangesText(c.id))));
            }
        }
        QStringList storedTexts;
        for (const QByteArray& chan : slack().storedChans())
            for (const LoopbackSlack::StoredMsg& m : slack().stored(chan))
                if (m.user == "U1")
                    storedTexts << m.text;
        for (const QString& t : qAsConst(sentTexts))
            QVERIFY2(storedTexts.count(t) == 1, qPrintable(t));
        QCOMPARE(storedTexts.size(), sentTexts.size());
        QCOMPARE(pendingCount(), 0);
        QCOMPARE(SkTestWorld::takenOpIds(), 0);

        timespec workerCpu{};
        SkSessionTestSeam::runOnWorker(s->sess,
            [&](SkWsWorker*) { clock_gettime(CLOCK_THREAD_CPUTIME_ID, &workerCpu); });
        QJsonObject report{{"reconnects", reconnects},
            {"worker_cpu_ms", double(workerCpu.tv_sec) * 1000 + workerCpu.tv_nsec / 1000000}, {"resends", resends},
            {"messages", postCount + sendCount},
            {"messages_per_s", (postCount + sendCount) * 1000.0 / qMax<qint64>(1, clock.elapsed())},
            {"rss_kb_first", double(firstRss)}, {"rss_kb_end", double(residentKb())}};
        const qint64 endRss = residentKb();
        const double firstHalf = double(halfRss - firstRss) / qMax(1, halfMessages - int(convs.size()));
        const double secondHalf = double(endRss - halfRss) / qMax(1, messagesHeld() - halfMessages);
        report.insert("rss_kb_per_message_first_half", firstHalf);
        report.insert("rss_kb_per_message_second_half", secondHalf);
        report.insert("second_half_within_goal", secondHalf <= 1.2 * qMax(0.0, firstHalf));
        report.insert("silence_detect_ms", spread(silenceNoticedMs));
        for (int k = 0; k < FaultKinds; ++k)
            report.insert(QString::fromLatin1(kFaultNames[k]), spread(backMs[k]));
        const QString path = qEnvironmentVariable("MOX_SLACK_SOAK_REPORT");
        const QByteArray json = QJsonDocument(report).toJson();
        if (!path.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(json) == json.size());
        } else {
            qInfo().noquote() << json;
        }
    }

    void revokedTokenEndsCleanly()
    {
        QSignalSpy authFailed(tw->manager(), &SkManager::sessAuthFailed);
        QSignalSpy connFailed(tw->manager(), &SkManager::sessConnFailed);
        slack().web.setFallback([](const LoopbackHttpServer::Request&) {
            return LoopbackHttpServer::json(R"({"ok":false,"error":"invalid_auth"})");
        });
        // Every connection from now on is refused; the resume is the first.
        for (int i = 0; i < 3; ++i)
            slack().onConnect(LoopbackSlack::Connect::message(R"({"type":"error","error":{"msg":"invalid_auth"}})"));
        const int before = slack().connectionCount();
        slack().drop();
        QVERIFY(SlackRig::waitUntil([&] { return connFailed.size() == 1; }));
        QCOMPARE(authFailed.size(), 1);
        QVERIFY(SkTestWorld::waitIdle());
        QCOMPARE(slack().connectionCount(), before + 1);
        QCOMPARE(tw->manager()->sessConnState(s->sessId), Sk::ConnState::Disconnected);

        // The token is in neither the event log nor any file of the data directory.
        const QString log = flushedLogText();
        QVERIFY2(log.count(QLatin1Char('\n')) > 5, qPrintable(log)); // the session's lines are there
        QVERIFY(!log.contains(QLatin1String(kToken)));
        QDirIterator it(tw->dataDir(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(kToken), qPrintable(f.fileName()));
        }
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    // The long form outlasts the test library's per-function watchdog.
    const int minutes = qEnvironmentVariableIntValue("MOX_SLACK_SOAK_MINUTES");
    if (minutes > 0 && !qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number((minutes + 10) * 60000));
    QCoreApplication app(argc, argv);
    tst_slack_soak t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

} // namespace
} // namespace tst_slack_soak

#include "tst_slack_soak.moc"

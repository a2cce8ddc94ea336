#include "slack/model/SkAuthAcquirer.h"
#include "slack/session/SkNet.h"
#include "slack/session/SkSessionTestSeam.h"
#include "support/EvLogText.h"
#include "support/LoopbackSlack.h"
#include "support/SlackSignInPages.h"
#include "support/WaitUntil.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_sk_auth_acquirer {
namespace {

namespace Pages = SlackSignInPages;
using Request = LoopbackHttpServer::Request;

namespace {
const QByteArray kCrumb = "s-1700+ab=c/d";
const QByteArray kToken = "xoxs-1111-2222-FAKE";
const QString kHome = QStringLiteral("http://acme.slack.test");

// Every signal of the acquirer, in order, as text.
struct Trace {
    QStringList events;
    explicit Trace(SkAuthAcquirer* a)
    {
        QObject::connect(a, &SkAuthAcquirer::acqStateChanged, a,
            [this](int o, int n) { events << QStringLiteral("state %1>%2").arg(o).arg(n); });
        QObject::connect(a, &SkAuthAcquirer::error, a, [this](int e) { events << QStringLiteral("error %1").arg(e); });
        QObject::connect(a, &SkAuthAcquirer::success, a, [this] { events << QStringLiteral("success"); });
        QObject::connect(a, &SkAuthAcquirer::busyChanged, a,
            [this](bool b) { events << QStringLiteral("busy %1").arg(int(b)); });
    }
    QStringList take() { return std::exchange(events, {}); }
};
} // namespace

class TestSkAuthAcquirer : public QObject {
    Q_OBJECT
    LoopbackSlack* slack = nullptr;
    SkAuthAcquirer* acq = nullptr;
    Trace* trace = nullptr;

    QVector<Request> requestsTo(const QByteArray& host) const
    {
        QVector<Request> out;
        for (const Request& r : slack->web.requests())
            out += r.host == host ? QVector<Request>{r} : QVector<Request>{};
        return out;
    }

    bool settle()
    {
        return moxWaitUntil([this] { return !acq->isBusy(); });
    }

    // Reaches state 1 on acme.slack.test.
    bool openWorkspace()
    {
        slack->web.route("GET", "/", Pages::html(Pages::signIn(kCrumb, "Acme")));
        acq->tryLocation(kHome);
        return settle() && acq->acqState() == 1;
    }

    void signIn(const QString& password = QStringLiteral("pw"))
    {
        acq->submitEmailAndPassword(QStringLiteral("alice@example.com"), password);
        QVERIFY(settle());
    }

private slots:
    void initTestCase() { MoxEvLog::init(); }

    void cleanupTestCase()
    {
        // No password, token or cookie of any attempt reached the event log.
        const QString log = logText();
        for (const char* secret : {"p&ss=w%rd", "p%26ss", "xoxs-1111", "xoxd-FAKE", "1700000000", "s-1700"})
            QVERIFY2(!log.contains(QLatin1String(secret)), secret);
        MoxEvLog::deinit();
    }

    void init()
    {
        slack = new LoopbackSlack;
        QVERIFY(slack->listen());
        QVERIFY(SkSessionTestSeam::setApiBase(slack->origin()));
        acq = new SkAuthAcquirer;
        trace = new Trace(acq);
    }

    void cleanup()
    {
        delete trace;
        delete acq;
        delete slack;
        SkSessionTestSeam::reset();
    }

    void twoFactorSignIn()
    {
        QVERIFY(openWorkspace());
        QCOMPARE(acq->prelimTeamName(), QStringLiteral("Acme"));
        QCOMPARE(acq->workspaceDomain(), QStringLiteral("acme"));
        QCOMPARE(acq->resolvedUrl(), QUrl(kHome));
        QCOMPARE(trace->take(), QStringList({"busy 1", "state 0>1", "busy 0"}));
        const Request page = slack->web.requests().constLast();
        QCOMPARE(page.host, QByteArray("acme.slack.test"));
        QCOMPARE(page.header("user-agent"), Sk::browserUserAgentString().toUtf8());
        QCOMPARE(page.header("accept"), QByteArray(Sk::browserHeaderAccept));

        const Pages::Fields inside = {{"signin_2fa", "1"}, {"crumb", "c2+/="}, {"redir", ""}};
        slack->web.queue("POST", "/", Pages::html(Pages::twoFactor(inside, {{"outside", "x"}})));
        signIn(QStringLiteral("p&ss=w%rd+ü"));
        QCOMPARE(acq->acqState(), 3);
        const Request post = slack->web.requests().constLast();
        QCOMPARE(post.body,
            QByteArray("signin=1&redir=&crumb=s-1700%2Bab%3Dc%2Fd&email=alice%40example.com"
                       "&password=p%26ss%3Dw%25rd%2B%C3%BC&remember=on&no_sso=1"));
        const int at = post.body.indexOf("password=") + 9;
        QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(post.body.mid(at, post.body.indexOf('&', at) - at))),
            QStringLiteral("p&ss=w%rd+ü"));
        QCOMPARE(post.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(post.header("origin"), QByteArray("null"));
        QCOMPARE(post.header("upgrade-insecure-requests"), QByteArray("1"));
        QCOMPARE(trace->take(), QStringList({"busy 1", "state 1>3", "busy 0"}));

        // A wrong code brings the form back: still 3, no signal but busy.
        slack->web.queue("POST", "/", Pages::html(Pages::twoFactor(inside, {})));
        acq->submitMfaCode(QStringLiteral("000000"));
        QVERIFY(settle());
        QCOMPARE(acq->acqState(), 3);
        QCOMPARE(slack->web.requests().constLast().body,
            QByteArray("signin_2fa=1&crumb=c2%2B%2F%3D&redir=&2fa_code=000000"));
        QCOMPARE(trace->take(), QStringList({"busy 1", "busy 0"}));

        slack->web.queue("POST", "/", Pages::redirect(302, "/checkcookie?redir=x"));
        slack->web.route("GET", "/checkcookie",
            Pages::html("ok")
                .header("Set-Cookie", "d=xoxd-FAKE%2Fs; Domain=.slack.test; Path=/; HttpOnly")
                .header("Set-Cookie", "d-s=1700000000; Domain=.slack.test; Path=/"));
        slack->web.route("GET", "/messages", Pages::html(Pages::messages(kToken, "U012AB3CD", "T012AB3CD")));
        acq->submitMfaCode(QStringLiteral("123456"));
        QVERIFY(settle());
        QCOMPARE(acq->acqState(), 5);
        QCOMPARE(acq->apiToken(), QString::fromUtf8(kToken));
        QCOMPARE(acq->userId(), SkId::pack(QStringLiteral("U012AB3CD")));
        QCOMPARE(acq->teamId(), SkId::pack(QStringLiteral("T012AB3CD")));
        QCOMPARE(trace->take(), QStringList({"busy 1", "state 3>2", "state 2>5", "success", "busy 0"}));
        QStringList cookies;
        for (const QNetworkCookie& c : acq->cookies())
            cookies << QString::fromUtf8(c.name() + '=' + c.value()) + QLatin1Char(' ') + c.domain();
        cookies.sort();
        QCOMPARE(cookies, QStringList({"d-s=1700000000 .slack.test", "d=xoxd-FAKE%2Fs .slack.test"}));
        for (const Request& r : slack->web.requests())
            QCOMPARE(r.host, QByteArray("acme.slack.test"));
        QCOMPARE(slack->web.requests().constLast().path, QByteArray("/messages"));
    }

    void messagesWithoutCredentials_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::newRow("no token") << Pages::messages("", "U012AB3CD", "T012AB3CD");
        QTest::newRow("lower-case user") << Pages::messages(kToken, "u012ab3cd", "T012AB3CD");
    }

    void messagesWithoutCredentials()
    {
        QFETCH(QByteArray, page);
        QVERIFY(openWorkspace());
        slack->web.queue("POST", "/", Pages::redirect(302, "http://acme.slack.test/checkcookie"));
        slack->web.route("GET", "/checkcookie", Pages::html("ok").header("Set-Cookie", "d=1; Path=/"));
        slack->web.route("GET", "/messages", Pages::html(page));
        trace->take();
        signIn();
        QCOMPARE(acq->acqState(), 4);
        QCOMPARE(trace->take(), QStringList({"busy 1", "state 1>2", "state 2>4", "error 1", "busy 0"}));
        QVERIFY(!acq->cookies().isEmpty());
        const int requests = slack->web.requestCount();
        acq->submitEmailAndPassword(QStringLiteral("a"), QStringLiteral("b"));
        acq->submitMfaCode(QStringLiteral("1"));
        QVERIFY(!acq->isBusy());
        acq->reset();
        QCOMPARE(acq->acqState(), 0);
        QVERIFY(acq->cookies().isEmpty());
        QVERIFY(acq->apiToken().isEmpty());
        QCOMPARE(trace->take(), QStringList({"state 4>0"}));
        QCOMPARE(slack->web.requestCount(), requests);
    }

    void refusedSignIn()
    {
        QVERIFY(openWorkspace());
        trace->take();
        // No form at all.
        slack->web.queue("POST", "/", Pages::html("<html>wrong password</html>"));
        signIn();
        QCOMPARE(acq->acqState(), 1);
        QCOMPARE(trace->take(), QStringList({"busy 1", "error 1", "busy 0"}));
        // A 307 would re-post the password elsewhere: never followed.
        slack->web.queue("POST", "/", Pages::redirect(307, "http://evil.example/steal"));
        signIn();
        QCOMPARE(acq->acqState(), 1);
        QCOMPARE(trace->take(), QStringList({"busy 1", "error 1", "busy 0"}));
        QVERIFY(requestsTo("evil.example").isEmpty());
        // From the two-factor form, a reply without a form goes back to 1.
        slack->web.queue("POST", "/", Pages::html(Pages::twoFactor({{"signin_2fa", "1"}}, {})));
        signIn();
        QCOMPARE(acq->acqState(), 3);
        slack->web.queue("POST", "/", Pages::html("<html>locked</html>"));
        acq->submitMfaCode(QStringLiteral("1"));
        QVERIFY(settle());
        QCOMPARE(acq->acqState(), 1);
        QCOMPARE(trace->take(),
            QStringList({"busy 1", "state 1>3", "busy 0", "busy 1", "state 3>1", "error 1", "busy 0"}));
    }

    void resetWhileBusy()
    {
        slack->web.route("GET", "/", LoopbackSlack::stall());
        acq->tryLocation(kHome);
        QVERIFY(acq->isBusy());
        acq->tryLocation(kHome); // ignored while busy
        QVERIFY(moxWaitUntil([this] { return slack->web.requestCount() == 1; }));
        acq->reset();
        QVERIFY(!acq->isBusy());
        QCOMPARE(trace->take(), QStringList({"busy 1", "busy 0"}));
        // A new attempt starts at once; the acquirer goes while it waits.
        acq->tryLocation(kHome);
        QVERIFY(acq->isBusy());
        QVERIFY(moxWaitUntil([this] { return slack->web.requestCount() == 2; }));
    }

    void workspacePages_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("answer"); // 0 sign-in page, 1 redirect away, 2 page without crumb, 3 oversized
        QTest::addColumn<int>("state");
        QTest::newRow("ok") << kHome << 0 << 1;
        QTest::newRow("enterprise") << "http://x.enterprise.slack.test" << 0 << 1;
        QTest::newRow("trailing slash") << kHome + "/" << 0 << 0;
        QTest::newRow("path") << kHome + "/x" << 0 << 0;
        QTest::newRow("redirect away") << kHome << 1 << 0;
        QTest::newRow("no crumb") << kHome << 2 << 0;
        QTest::newRow("oversized") << kHome << 3 << 0;
        QTest::newRow("other host") << "http://evil.example" << 0 << 0;
        QTest::newRow("https under the seam") << "https://acme.slack.test" << 0 << 0;
        QTest::newRow("user info") << "http://a:b@acme.slack.test" << 0 << 0;
    }

    void workspacePages()
    {
        QFETCH(QString, url);
        QFETCH(int, answer);
        QFETCH(int, state);
        const QByteArray page = Pages::signIn(answer == 2 ? QByteArray() : kCrumb, "Acme");
        switch (answer) {
        case 1:
            slack->web.route("GET", "/", Pages::redirect(302, "http://evil.example/"));
            break;
        case 3:
            slack->web.route("GET", "/", Pages::html(page + QByteArray(17 << 20, ' ')));
            break;
        default:
            slack->web.route("GET", "/", Pages::html(page));
            break;
        }
        acq->tryLocation(url);
        QVERIFY(settle());
        QCOMPARE(acq->acqState(), state);
        QCOMPARE(trace->take().filter(QStringLiteral("error")), state == 1 ? QStringList() : QStringList({"error 0"}));
        QVERIFY(requestsTo("evil.example").isEmpty());
        if (answer == 2)
            QCOMPARE(acq->prelimTeamName(), QStringLiteral("Acme"));
        if (state == 1)
            QVERIFY(!acq->workspaceDomain().isEmpty());
    }
};

MOX_TEST_GUILESS_MAIN(TestSkAuthAcquirer)

} // namespace
} // namespace tst_sk_auth_acquirer

#include "tst_sk_auth_acquirer.moc"

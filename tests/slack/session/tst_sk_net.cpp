// Credentials, token styles, image-proxy URLs, link classification, the
// service endpoints and the loopback test seam.
#include "slack/session/SkEndpoints.h"
#include "slack/session/SkNet.h"
#include "slack/session/SkSessionTestSeam.h"

#include "support/TestMain.h"
#include <QtCore/QDebug>
#include <QtTest/QtTest>

namespace tst_sk_net {
namespace {

const QString kSessionToken = QStringLiteral("xoxs-1111-secret-token");
const QString kClientToken = QStringLiteral("xoxc-2222-secret-token");

QString debugText(const Sk::LocalAccount& a)
{
    QString s;
    QDebug(&s) << a << static_cast<const Sk::AuthInfo&>(Sk::AuthInfo{a.userId, a.teamId, a.token, a.domain, a.cookies});
    return s;
}

class TestSkNet : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { SkSessionTestSeam::reset(); }

    void accountsCompareAndNeverPrintSecrets()
    {
        Sk::LocalAccount a;
        QVERIFY(a.isEmpty());
        a.userId = SkId::literal("U012AB3CD");
        a.teamId = SkId::literal("T012AB3CD");
        a.token = kClientToken;
        a.domain = QStringLiteral("acme");
        a.cookies = {QNetworkCookie("d", "cookie-secret-value"), QNetworkCookie("d-s", "1500000000")};
        a.email = QStringLiteral("ada@example.com");
        Sk::LocalAccount b = a;
        b.email.clear();
        QVERIFY(a == b);
        b.autoConnect = true;
        QVERIFY(a != b);
        b = a;
        b.cookies.removeLast();
        QVERIFY(a != b);

        Sk::AuthInfo onlyCookies;
        onlyCookies.cookies = a.cookies;
        QVERIFY(onlyCookies.isEmpty());
        QVERIFY(onlyCookies != Sk::AuthInfo());

        const QString text = debugText(a);
        QVERIFY2(!text.contains(QStringLiteral("secret")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("1500000000")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("C-Style")));
        QVERIFY(text.contains(QStringLiteral("d d-s")));
    }

    void tokenStyles()
    {
        QCOMPARE(Sk::authTokenStyle(kSessionToken), 1);
        QCOMPARE(Sk::authTokenStyle(kClientToken), 2);
        QCOMPARE(Sk::authTokenStyle(QStringLiteral("XOXS-1")), 0);
        QCOMPARE(Sk::authTokenStyle(QString()), 0);
        QVERIFY(Sk::browserUserAgentString().startsWith(QStringLiteral("Mozilla/5.0 (Windows NT 10.0;")));
    }

    void imageProxyUrls()
    {
        const QString url = QStringLiteral("https://a/b?x=1");
        QCOMPARE(Sk::makeSlackImageProxyUrl(url, QSize(120, 80)),
            QStringLiteral("https://slack-imgs.com/?c=1&o1=wi120.he80.si&url=https%3A%2F%2Fa%2Fb%3Fx%3D1"));
        QCOMPARE(Sk::makeSlackImageProxyUrl(url, QSize(0, 300)),
            QStringLiteral("https://slack-imgs.com/?c=1&url=https%3A%2F%2Fa%2Fb%3Fx%3D1"));
        QVERIFY(!Sk::makeSlackImageProxyUrl(url, QSize()).contains(QStringLiteral("o1=")));
    }

    void linksAreClassified_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("detail"); // the unknown scheme, or id/action
        QTest::newRow("upper-case scheme") << "HTTP://x" << 1 << "HTTP";
        QTest::newRow("mailto") << "mailto:a" << 2 << "";
        QTest::newRow("notion") << "notion://p" << 2 << "";
        QTest::newRow("no colon") << "just text" << 0 << "";
        QTest::newRow("javascript") << "javascript:alert(1)" << 1 << "javascript";
        QTest::newRow("action") << "slack-action://B012ABCDE/run" << 3 << "B012ABCDE/run";
        QTest::newRow("action, empty text") << "slack-action://B012ABCDE/" << 0 << "";
        QTest::newRow("action, no slash") << "slack-action://B012ABCDE" << 0 << "";
        QTest::newRow("action, bad id") << "slack-action://b012/run" << 0 << "";
        QTest::newRow("action, nothing after") << "slack-action:" << 0 << "";
    }
    void linksAreClassified()
    {
        QFETCH(QString, text);
        QFETCH(int, type);
        QFETCH(QString, detail);
        const Sk::ChatUrl u = Sk::ChatUrl::parseChatUrl(text);
        QCOMPARE(int(u.type), type);
        if (type == Sk::ChatUrl::UnknownScheme)
            QCOMPARE(u.scheme, detail);
        if (type == Sk::ChatUrl::ChatAction)
            QCOMPARE(u.id.toString() + QLatin1Char('/') + u.action, detail);
        QCOMPARE(Sk::ChatUrl::whitelistedUrlSchemes().size(), 11);
    }

    void workspaceDomains_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("url"); // empty: invalid
        QTest::newRow("plain") << "acme"
                               << "https://acme.slack.com/api/auth.test";
        QTest::newRow("enterprise") << "acme.enterprise"
                                    << "https://acme.enterprise.slack.com/api/auth.test";
        QTest::newRow("63 characters") << QString(63, QLatin1Char('a'))
                                       << "https://" + QString(63, QLatin1Char('a')) + ".slack.com/api/auth.test";
        QTest::newRow("empty label") << "a..b"
                                     << "";
        QTest::newRow("leading dot") << ".a"
                                     << "";
        QTest::newRow("trailing dot") << "a."
                                      << "";
        QTest::newRow("slash") << "a/b"
                               << "";
        QTest::newRow("at") << "evil.com@a"
                            << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("64 characters") << QString(64, QLatin1Char('a')) << "";
        QTest::newRow("non-ASCII") << QStringLiteral("caf\u00e9") << "";
    }
    void workspaceDomains()
    {
        QFETCH(QString, domain);
        QFETCH(QString, url);
        QCOMPARE(SkEndpoints::isValidWorkspaceDomain(domain), !url.isEmpty());
        const QUrl api = SkEndpoints::webApiUrl(domain, QStringLiteral("auth.test"));
        QCOMPARE(api.isValid(), !url.isEmpty());
        if (!url.isEmpty())
            QCOMPARE(api.toString(), url);
    }

    void serviceEndpoints()
    {
        QCOMPARE(SkEndpoints::uploadUrl().toString(), QStringLiteral("https://files.slack.com/api/files.uploadAsync"));
        QCOMPARE(SkEndpoints::freshWebsocketUrl().toString(), QStringLiteral("wss://wss-primary.slack.com/"));
        QCOMPARE(SkEndpoints::imageProxyBase(), QStringLiteral("https://slack-imgs.com/"));
        QCOMPARE(SkEndpoints::avatarBase(), QStringLiteral("https://ca.slack-edge.com"));
    }

    // Image URLs come from workspace data: only https leaves the machine.
    void fetchableImageUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://a.slack-edge.com/x/a.png" << true;
        QTest::newRow("http") << "http://a.example/a.png" << false;
        QTest::newRow("file") << "file:///etc/hostname" << false;
        QTest::newRow("qrc") << "qrc:/x" << false;
        QTest::newRow("user info") << "https://u:p@a.example/a.png" << false;
        QTest::newRow("no host") << "https:///a.png" << false;
        QTest::newRow("loopback without seam") << "http://127.0.0.1:9/a.png" << false;
    }
    void fetchableImageUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QCOMPARE(SkEndpoints::isFetchableImageUrl(QUrl(url, QUrl::StrictMode)), accepted);
    }

    void rtmUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("websocket host") << "wss://wss-primary.slack.com/?x=1" << true;
        QTest::newRow("web subdomain") << "wss://wss-backup.slack.com/" << true;
        QTest::newRow("message socket host") << "wss://mpmulti-abcd.lb.slack-msgs.com/websocket/x" << true;
        QTest::newRow("upper-case host") << "wss://WSS-PRIMARY.SLACK.COM/" << true;
        QTest::newRow("ws on websocket host") << "ws://wss-primary.slack.com/" << false;
        QTest::newRow("ws on message socket host") << "ws://x.slack-msgs.com/" << false;
        QTest::newRow("https") << "https://wss-primary.slack.com/" << false;
        QTest::newRow("look-alike") << "wss://evilslack.com/" << false;
        QTest::newRow("look-alike message domain") << "wss://evilslack-msgs.com/" << false;
        QTest::newRow("bare web domain") << "wss://slack.com/" << false;
        QTest::newRow("suffix host") << "wss://slack.com.evil.example/" << false;
        QTest::newRow("user info") << "wss://user:pw@wss-primary.slack.com/" << false;
        QTest::newRow("loopback without seam") << "ws://127.0.0.1:9/websocket" << false;
        QTest::newRow("garbage") << "::::" << false;
    }
    void rtmUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QCOMPARE(SkEndpoints::isServiceRtmUrl(QUrl(url)), accepted);
    }

    void testSeamAcceptsOnlyLoopback_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("origin"); // empty: refused
        QTest::newRow("http v4") << "http://127.0.0.1:8080/api"
                                 << "127.0.0.1:8080";
        QTest::newRow("ws v6") << "ws://[::1]:9/"
                               << "[::1]:9";
        QTest::newRow("remote host") << "http://slack.example/api"
                                     << "";
        QTest::newRow("https") << "https://127.0.0.1/api"
                               << "";
        QTest::newRow("localhost name") << "http://localhost:80/api"
                                        << "";
        QTest::newRow("user info") << "http://u@127.0.0.1:80/"
                                   << "";
        QTest::newRow("garbage") << "not a url"
                                 << "";
    }
    void testSeamAcceptsOnlyLoopback()
    {
        QFETCH(QString, base);
        QFETCH(QString, origin);
        const bool accepted = !origin.isEmpty();
        QCOMPARE(SkSessionTestSeam::setApiBase(base), accepted);
        const QString http = accepted ? "http://" + origin : QString();
        QCOMPARE(SkEndpoints::webApiUrl(QStringLiteral("acme"), QStringLiteral("auth.test")).toString(),
            accepted ? http + "/api/auth.test" : QStringLiteral("https://acme.slack.com/api/auth.test"));
        QVERIFY(!SkEndpoints::webApiUrl(QStringLiteral("a..b"), QStringLiteral("auth.test")).isValid());
        QCOMPARE(SkEndpoints::uploadUrl().toString(),
            accepted ? http + "/upload/api/files.uploadAsync"
                     : QStringLiteral("https://files.slack.com/api/files.uploadAsync"));
        QCOMPARE(SkEndpoints::imageProxyBase(),
            accepted ? http + "/image-proxy/" : QStringLiteral("https://slack-imgs.com/"));
        QCOMPARE(SkEndpoints::freshWebsocketUrl().toString(),
            accepted ? "ws://" + origin + "/websocket" : QStringLiteral("wss://wss-primary.slack.com/"));
        QCOMPARE(SkEndpoints::avatarBase(), accepted ? http + "/avatars" : QStringLiteral("https://ca.slack-edge.com"));
        QCOMPARE(SkEndpoints::isFetchableImageUrl(QUrl(http + "/a.png")), accepted);
        QVERIFY(!SkEndpoints::isFetchableImageUrl(QUrl(QStringLiteral("http://127.0.0.2:8080/a.png"))));
        QCOMPARE(SkEndpoints::isServiceRtmUrl(QUrl("ws://" + (accepted ? origin : "127.0.0.1:8080") + "/x")), accepted);
        QVERIFY(!SkEndpoints::isServiceRtmUrl(QUrl(QStringLiteral("ws://127.0.0.2:8080/x"))));
        QVERIFY(!SkEndpoints::isServiceRtmUrl(QUrl(QStringLiteral("ws://wss-primary.slack.com/"))));
        QVERIFY(SkEndpoints::isServiceRtmUrl(QUrl(QStringLiteral("wss://wss-primary.slack.com/"))));
        // Workspace pages: under "slack.test" and over http through the seam only.
        QCOMPARE(SkEndpoints::isSignInUrl(QUrl(QStringLiteral("http://acme.slack.test/"))), accepted);
        QVERIFY(!SkEndpoints::isSignInUrl(QUrl(QStringLiteral("http://acme.slack.com/"))));
        QString proxyHost;
        quint16 proxyPort = 0;
        QCOMPARE(SkEndpoints::signInProxy(&proxyHost, &proxyPort), accepted);
        if (accepted)
            QCOMPARE(proxyHost + ':' + QString::number(proxyPort), QString(origin).remove('[').remove(']'));
        SkSessionTestSeam::reset();
        QCOMPARE(SkEndpoints::imageProxyBase(), QStringLiteral("https://slack-imgs.com/"));
    }

    void signInUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("workspace"); // empty: refused
        QTest::newRow("workspace") << "https://acme.slack.com"
                                   << "acme";
        QTest::newRow("with path") << "https://acme.slack.com/checkcookie?x=1"
                                   << "acme";
        QTest::newRow("nested") << "https://x.enterprise.slack.com/"
                                << "x.enterprise";
        QTest::newRow("http") << "http://acme.slack.com/"
                              << "";
        QTest::newRow("port") << "https://acme.slack.com:8443/"
                              << "";
        QTest::newRow("user info") << "https://a:b@acme.slack.com/"
                                   << "";
        QTest::newRow("bare domain") << "https://slack.com/"
                                     << "";
        QTest::newRow("look-alike") << "https://acme.slack.com.evil.example/"
                                    << "";
        QTest::newRow("bad label") << "https://a_b.slack.com/"
                                   << "";
        QTest::newRow("test domain without seam") << "https://acme.slack.test/"
                                                  << "";
    }
    void signInUrls()
    {
        QFETCH(QString, url);
        QFETCH(QString, workspace);
        const QUrl u(url);
        QCOMPARE(SkEndpoints::isSignInUrl(u), !workspace.isEmpty());
        if (!workspace.isEmpty())
            QCOMPARE(SkEndpoints::workspaceOfSignInHost(u.host()), workspace);
        QCOMPARE(QByteArray(Sk::browserHeaderAccept),
            QByteArray("text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8"));
    }
};

MOX_TEST_GUILESS_MAIN(TestSkNet)

} // namespace
} // namespace tst_sk_net

#include "tst_sk_net.moc"

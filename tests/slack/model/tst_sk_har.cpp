/*
 * Runs the reader that turns HAR captures into Slack sign-in data over fixture files and small
 * JSON snippets. The table tests come in pairs: a _data slot adds rows, and the slot it is named
 * after runs once per row. Result code 0 stands for a complete read; other codes tell how far
 * reading got, and code 4 comes with a bit mask of the parts found. Whole captures go through the
 * byte and text entry points, while the cookie, token, boot data and URL checks are called
 * directly. The fixtures must equal the generator's output byte for byte, so changing one means
 * changing the other.
 */
#include "slack/model/SkManualAuth.h"
#include "slack/session/SkJson.h"

#include "support/TestMain.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace tst_sk_har {
namespace {

using namespace SkManualAuthImpl;

// A missing file ends the whole run through qFatal, so callers use the bytes without a check. An
// empty result is legitimate, as empty.har needs it.
QByteArray fixture(const QString& name)
{
    QFile f(QStringLiteral(MOX_HAR_FIXTURES "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return f.readAll();
}

// Flattens a cookie to one comparable string. Domain and path join without a gap, so a cookie for
// .slack.com with path / and both flags ends in ".slack.com/ secure httponly".
QString cookieLine(const QNetworkCookie& c)
{
    return QString::fromUtf8(c.name() + '=' + c.value()) + QLatin1Char(' ') + c.domain() + c.path()
        + (c.isSecure() ? " secure" : "") + (c.isHttpOnly() ? " httponly" : "");
}

class TestSkHar : public QObject {
    Q_OBJECT
private slots:
    void generatorReproducesFixtures()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QProcess gen;
        gen.start(QStringLiteral(MOX_HAR_GENERATOR), {tmp.path()});
        QVERIFY(gen.waitForFinished(30000));
        QCOMPARE(gen.exitCode(), 0);
        // Takes every file made, not just *.har, so a stray extra output fails the name
        // comparison. Comparing names first also catches a fixture the generator no longer makes,
        // which the byte loop would not visit.
        const QStringList made = QDir(tmp.path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(made, QDir(QStringLiteral(MOX_HAR_FIXTURES)).entryList({"*.har"}, QDir::Files, QDir::Name));
        for (const QString& name : made) {
            QFile f(QDir(tmp.path()).filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(f.readAll() == fixture(name), qPrintable(name));
        }
    }

    void captures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("parts");
        QTest::addColumn<QString>("token");
        // 127 sets the seven low bits, as many as the parts missingHarPartsDetailString lists;
        // rows clear a bit with & ~ to name the part that is absent.
        const int all = 127;
        const QString tok = QStringLiteral("xoxc-1111-2222-FAKE-not-a-secret");
        QTest::newRow("chrome") << "chrome.har" << 0 << all << tok;
        QTest::newRow("firefox") << "firefox.har" << 0 << all << tok;
        QTest::newRow("sanitized") << "chrome-sanitized.har" << 4 << (all & ~HarCookies) << QString();
        QTest::newRow("params before text") << "token-params-and-text.har" << 0 << all << "xoxc-params-FAKE";
        QTest::newRow("no team domain") << "no-team-domain.har" << 4 << (all & ~HarWorkspaceDomain) << QString();
        QTest::newRow("no https") << "no-https.har" << 4 << 0 << QString();
        QTest::newRow("base64 content") << "base64.har" << 4 << (HarToken | HarCookies) << QString();
        QTest::newRow("evil host") << "evil-host.har" << 4 << 0 << QString();
        QTest::newRow("cookies split") << "cookies-split.har" << 0 << all << tok;
        QTest::newRow("evil domain") << "evil-domain.har" << 4 << (all & ~HarWorkspaceDomain) << QString();
        // captures() compares the parts only for codes 0 and 4, so the 0 here and in the next row
        // is a filler.
        QTest::newRow("array") << "array.har" << 2 << 0 << QString();
        QTest::newRow("empty") << "empty.har" << 1 << 0 << QString();
    }

    void captures()
    {
        QFETCH(QString, file);
        QFETCH(int, code);
        QFETCH(int, parts);
        QFETCH(QString, token);
        ReadHarJsonOutput out;
        // A marker that has to survive a failed read: a code other than 0 may not touch the
        // caller's token, even where the mask says one was found, as in the "no team domain" row.
        out.token = QStringLiteral("untouched");
        const HarResult r = tryReadHarBytes(fixture(file), &out);
        QCOMPARE(r.code, code);
        if (code == 0 || code == 4)
            QCOMPARE(r.parts, parts);
        if (code != 0) {
            QCOMPARE(out.token, QStringLiteral("untouched"));
            return;
        }
        QCOMPARE(out.token, token);
        QCOMPARE(out.userId, SkId::pack(QStringLiteral("U012AB3CD")));
        QCOMPARE(out.teamId, SkId::pack(QStringLiteral("T012AB3CD")));
        QCOMPARE(out.userName, QStringLiteral("alice"));
        QCOMPARE(out.teamName, QStringLiteral("Acme Café"));
        QCOMPARE(out.workspaceDomain, QStringLiteral("acme"));
        QStringList cookies;
        for (const QNetworkCookie& c : out.cookies)
            cookies << cookieLine(c);
        // The d value is expected percent-encoded, %2F for a slash and %3D for an equals sign, the
        // same encoding requestPieces checks on a raw value.
        QStringList expected = {"d=xoxd-FAKE%2Fsecret%2Bkey%3D%3D .slack.com/ secure httponly",
            "d-s=1700000000 .slack.com/ secure httponly"};
        // The lc cookie is not required: the split capture yields only d and d-s and still counts
        // as complete.
        if (file != QLatin1String("cookies-split.har"))
            expected << "lc=1700000001 .slack.com/ secure";
        QCOMPARE(cookies, expected);
        // The same through the text entry point.
        ReadHarJsonOutput viaText;
        QCOMPARE(tryReadHarString(QString::fromUtf8(fixture(file)), &viaText).code, 0);
        QCOMPARE(viaText.teamName, out.teamName);
    }

    void requestPieces()
    {
        // Values with "=" or "/" are percent-encoded; unsafe cookies are dropped.
        QByteArray text = R"({"cookies":[{"name":"d","value":"a/b=c"},{"name":"d-s","value":"plain"},)"
                          R"({"name":"x","value":"bad\r\nSet: 1"},{"name":"y;z","value":"1"},{"name":"n"}],)"
                          "\"postData\":{\"params\":[{\"name\":\"tok\",\"value\":\"no\"}],"
                          "\"text\":\"name=\\\"token\\\"\\r\\n\\r\\nxoxc-t\\r\\n--b\"}}";
        SkJs::Doc doc = SkJs::parseInPlace(text);
        QList<QNetworkCookie> cookies;
        // Inside the raw literal \r\n is a JSON escape, so x parses to a value with a real line
        // break. Of the five cookies x, y;z and the valueless n drop out, leaving d and d-s.
        QVERIFY(readRequestCookies(doc.rootObj(), &cookies));
        QCOMPARE(cookies.size(), 2);
        QCOMPARE(cookies.at(0).value(), QByteArray("a%2Fb%3Dc"));
        QCOMPARE(cookies.at(1).value(), QByteArray("plain"));
        QString token;
        // The params entry is named tok and does not match, so the token comes from the multipart
        // text: what follows the blank line after name="token", up to the next line break.
        QVERIFY(readRequestToken(doc.rootObj(), &token));
        QCOMPARE(token, QStringLiteral("xoxc-t"));

        QByteArray onlyD = R"({"cookies":[{"name":"d","value":"1"}]})";
        SkJs::Doc docD = SkJs::parseInPlace(onlyD);
        // Without d-s the read fails, and the list filled above keeps its two entries.
        QVERIFY(!readRequestCookies(docD.rootObj(), &cookies));
        QCOMPARE(cookies.size(), 2);
    }

    void bootAndStructure()
    {
        QByteArray boot = R"({"self":{"id":"U1"},"team":{"id":"T1","domain":"acme"}})";
        SkJs::Doc doc = SkJs::parseInPlace(boot);
        ReadHarJsonOutput out;
        // Missing names get placeholder texts while their bits stay unset, so the mask tells a
        // placeholder from a name that was read.
        QCOMPARE(readBootJson(doc.rootObj(), &out), HarUserId | HarTeamId | HarWorkspaceDomain);
        QCOMPARE(out.userName, QStringLiteral("Unknown User"));
        QCOMPARE(out.teamName, QStringLiteral("Unknown Team"));

        // Code 3 is valid JSON without log or without entries. An empty entries array gets past
        // that and gives 4 with no parts, and text that is no JSON gives 2.
        QCOMPARE(tryReadHarString(QStringLiteral("{}"), &out).code, 3);
        QCOMPARE(tryReadHarString(QStringLiteral(R"({"log":{}})"), &out).code, 3);
        const HarResult none = tryReadHarString(QStringLiteral(R"({"log":{"entries":[]}})"), &out);
        QCOMPARE(none.code, 4);
        QCOMPARE(none.parts, 0);
        QCOMPARE(tryReadHarString(QStringLiteral("not json"), &out).code, 2);

        const QString detail = missingHarPartsDetailString(HarToken | HarUserId);
        QCOMPARE(detail.split(QLatin1Char('\n')),
            QStringList({"Authorization token: found", "Cookies: not found", "Workspace domain: not found",
                "User name: not found", "Team name: not found", "User ID: found", "Team ID: not found"}));
    }

    void bootUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("boot");
        QTest::newRow("plain") << "https://acme.slack.com/api/client.boot" << true;
        QTest::newRow("query") << "https://acme.slack.com/api/client.boot?_x_id=1" << true;
        QTest::newRow("nested") << "https://x.enterprise.slack.com/api/client.boot" << true;
        QTest::newRow("http") << "http://acme.slack.com/api/client.boot" << false;
        QTest::newRow("bare domain") << "https://slack.com/api/client.boot" << false;
        QTest::newRow("other path") << "https://acme.slack.com/api/client.bootx" << false;
        // Here the slack.com text sits in the path, so the check has to look at the host rather
        // than search the whole URL.
        QTest::newRow("evil path") << "https://evil.example/x.slack.com/api/client.boot" << false;
        // Host and path are right in this row; the name before the @ alone is enough to refuse it.
        QTest::newRow("user info") << "https://a@acme.slack.com/api/client.boot" << false;
        QTest::newRow("look-alike") << "https://acme.slack.com.evil.example/api/client.boot" << false;
    }

    void bootUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, boot);
        QCOMPARE(isBootRequestUrl(QUrl(url, QUrl::StrictMode)), boot);
    }
};

MOX_TEST_GUILESS_MAIN(TestSkHar)

} // namespace
} // namespace tst_sk_har

#include "tst_sk_har.moc"

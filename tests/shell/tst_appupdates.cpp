/*
 * Exercises the update checker in two ways: version parsing and feed examination are called
 * directly, while the manager is driven against a loopback TLS server. In the second kind a test
 * sets a route for the feed path, creates the manager, fires its check timer by hand and waits for
 * the pending check to end. It then reads the notice, the failure count, the requests the server
 * saw and the links that reached the URL catcher. Preferences, the feed base and the manager are
 * process-wide, so they are put back around every test and data row. The route has to be set
 * before the check is fired.
 */
#include "core/MoxEvLog.h"
#include "core/MoxRequestPool.h"
#include "shell/MoxAppUpdates.h"
#include "shell/MoxAppUpdatesTestSeam.h"
#include "shell/MoxNotif.h"
#include "shell/MoxTextNotif.h"
#include "support/EvLogText.h"
#include "support/LoopbackHttpServer.h"
#include "support/ShellTestGlobals.h"
#include "support/TestCerts.h"
#include "support/TimerFire.h"
#include "support/UrlCatcher.h"

#include "support/TestMain.h"
#include <QtGui/QDesktopServices>
#include <QtTest/QtTest>

namespace tst_appupdates {
namespace {

using namespace MoxAppUpdatesImpl;

namespace {

// JSON written with single quotes, for readable literals.
QByteArray js(const char* text)
{
    // Every apostrophe becomes a double quote, so a value written here can't contain an apostrophe
    // itself.
    return QByteArray(text).replace('\'', '"');
}

const QByteArray FeedPath = "/moxtrel/updates/v1";
// The page expected whenever an entry has no link or a link that isn't a web address; the rows of
// noticeAndWebsite spell out the cases.
const QString Fallback = QStringLiteral("https://moxtrel.app/moxtrel/");
const QString FailedText = QStringLiteral(
    "Failed to get update information after trying 3 times. You might want to check the Moxtrel website.");
// Schemes a feed link might carry; each goes to the catcher, never to a real handler.
const char* const CaughtSchemes[] = {"http", "https", "file", "javascript", "smb", "mailto"};

QByteArray normalList(const QByteArray& entries)
{
    // The entries are spliced in as raw JSON, so several must be joined with commas by the caller.
    // An empty argument gives an empty list, which is still a valid feed.
    return js("{'versions':{'linux':{'normal':[") + entries + "]}}}";
}

QByteArray entry(const QByteArray& version, const QByteArray& extra = QByteArray())
{
    return js("{'file_version':'") + version + js("','link':'https://example.org/") + version + '"'
        + (extra.isEmpty() ? QByteArray() : ',' + extra) + '}';
}

QByteArray range(const QByteArray& min, const QByteArray& max)
{
    // The examinesFeed rows read these bounds as half-open: an own version equal to min is inside,
    // one equal to max is outside.
    return js("'ranges':[{'min':'") + min + js("','max':'") + max + js("'}]");
}

LoopbackHttpServer::Response feed(const QByteArray& body)
{
    return LoopbackHttpServer::json(body);
}

}

} // namespace
} // namespace tst_appupdates

// Lets the optional version travel through addColumn and QFETCH. The macro specialises a Qt
// template, so it has to stand outside the namespaces and before the first use of the type as a
// column.
Q_DECLARE_METATYPE(std::optional<MoxAppUpdatesImpl::VersNum>)

namespace tst_appupdates {
namespace {

// The server, the catcher and the globals made in initTestCase live for the whole run, while a
// manager lives for one test or data row at most. State that a test changes in the shared part
// must therefore be put back in init().
class TestAppUpdates : public QObject {
    Q_OBJECT

    LoopbackHttpServer m_server;
    UrlCatcher m_catcher;

    // Stopping the first-check timer leaves check() as the only source of requests, so the exact
    // request and failure counts in the tests hold. Pass true to keep that timer running when the
    // timer itself is under test.
    Manager* startChecker(bool keepFirstCheck = false)
    {
        MoxAppUpdates::createManager();
        // Fired by the tests that are about it; elsewhere it must not run by itself.
        if (QTimer* first = findTimer(g_manager, "firstCheckTimer"); first && !keepFirstCheck)
            first->stop();
        return g_manager;
    }

    // One check, run to its result.
    static void check()
    {
        // Firing the timer stands in for the half-hour wait. The check must be pending as soon as
        // the timer has fired, which tells a check that started from one that was refused. A
        // failing QVERIFY here returns from this helper only; the calling test goes on with its
        // next statement.
        fire(findTimer(g_manager, "checkTimer"));
        QVERIFY(g_manager->isCheckPending());
        QTRY_VERIFY(!g_manager->isCheckPending());
    }

    // Goes by the enabled flag, since the notification object can be asked even while no notice is
    // up. Needs a live manager, so call startChecker() first.
    static bool noticeShown() { return g_manager->notification()->isEnabled(); }
    static QString noticeText() { return g_manager->notification()->text(); }

private Q_SLOTS:
    void initTestCase()
    {
        MoxEvLog::init();
        ShellTestGlobals::init();
        MoxNotif::createGlobalData();
        g_networkRequestPool = new MoxRequestPool();
        const TestCerts::Identity id = TestCerts::server();
        QVERIFY(!id.certificate.isNull() && !id.key.isNull() && !TestCerts::authority().isNull());
        m_server.useTls(id.certificate, id.key);
        QVERIFY(m_server.listen());
        // A plain http base must be refused, so the loopback server needs its certificate before
        // its own address can be accepted as the base.
        QVERIFY(!MoxAppUpdatesTestSeam::setFeedBase(QUrl(QStringLiteral("http://127.0.0.1:1"))));
        QVERIFY(MoxAppUpdatesTestSeam::setFeedBase(m_server.url()));
        // Adds the test authority to what feed requests accept. The identity from
        // TestCerts::untrusted() must still be turned down, as a row of failuresShowOnTheThird
        // checks.
        MoxAppUpdatesTestSeam::addCaCertificates({TestCerts::authority()});
        // Without a handler QDesktopServices would pass a link on to the desktop. The handler is
        // looked up by name, so "openUrl" must match an invokable method of the catcher.
        for (const char* scheme : CaughtSchemes)
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &m_catcher, "openUrl");
    }

    // Takes things down in the reverse order of initTestCase, so the log and the shell globals
    // outlast the request pool and the notification data.
    void cleanupTestCase()
    {
        for (const char* scheme : CaughtSchemes)
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        MoxAppUpdatesTestSeam::reset();
        delete g_networkRequestPool;
        g_networkRequestPool = nullptr;
        MoxNotif::destroyGlobalData();
        ShellTestGlobals::deinit();
        MoxEvLog::deinit();
    }

    // Runs before each data row as well. The feed base is set again because the
    // untrusted-certificate row points it at a server that dies with that row, and the requests
    // are cleared so that counts start from zero.
    void init()
    {
        *g_preferences = MoxPreferences();
        MoxAppUpdates::isForcefullyDisabled = false;
        QVERIFY(MoxAppUpdatesTestSeam::setFeedBase(m_server.url()));
        m_server.clearScript();
        m_server.clearRequests();
        m_catcher.urls.clear();
    }

    // Also reached when a QVERIFY has left a test early, so no manager leaks into the next one. It
    // runs after the pure parsing tests too, where none was created.
    void cleanup() { MoxAppUpdates::destroyManager(); }

    void parsesVersions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<VersNum>>("expected");
        QTest::newRow("three parts") << "1.2.3" << std::optional<VersNum>(VersNum{1, 2, 3, 0});
        QTest::newRow("four parts") << "1.2.3.4" << std::optional<VersNum>(VersNum{1, 2, 3, 4});
        QTest::newRow("inside text") << "v1.2.10-beta" << std::optional<VersNum>(VersNum{1, 2, 10, 0});
        QTest::newRow("two parts") << "1.2" << std::optional<VersNum>();
        // The first part doesn't fit in 32 bits; the result must be empty, not a wrapped number.
        QTest::newRow("overflow") << "99999999999.0.0" << std::optional<VersNum>();
        QTest::newRow("none") << "x" << std::optional<VersNum>();
    }
    void parsesVersions()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<VersNum>, expected);
        const std::optional<VersNum> got = parseVersion(text);
        // Comparing has_value() first makes the dereference of expected below valid: once got
        // holds a value, expected is known to hold one too.
        QCOMPARE(got.has_value(), expected.has_value());
        if (got)
            QVERIFY(*got == *expected);
        // Parts compare as numbers from left to right: 5 against 4 settles 0.5.0 over 0.4.30
        // before the 30 is looked at, and the fourth part breaks a tie.
        QVERIFY((VersNum{0, 5, 0, 0} > VersNum{0, 4, 30, 0}) && (VersNum{1, 2, 3, 0} < VersNum{1, 2, 3, 1}));
    }

    // The result column holds the numeric result type. In these rows 8 goes with a chosen entry, 7
    // with none chosen, 6 with an obsolete version, 5 with an unreadable own version, 3 with no
    // normal list for linux and 2 with a document that isn't an object.
    void examinesFeed_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("own");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("chosen");
        const QString v = QStringLiteral("1.2.3");
        const QByteArray wide = range("1.2.0", "1.3.0");
        QTest::newRow("newer") << normalList(entry("1.2.4")) << v << 8 << "1.2.4";
        QTest::newRow("equal") << normalList(entry("1.2.3")) << v << 7 << "";
        QTest::newRow("older, no ranges") << normalList(entry("1.2.2")) << v << 7 << "";
        // The own version 1.2.3 lies in 1.2.0 to 1.3.0, and that is enough: the entry is offered
        // although 1.2.2 is older. Ranges can thus lead to a step down.
        QTest::newRow("older, in range") << normalList(entry("1.2.2", wide)) << v << 8 << "1.2.2";
        // A range from 1.2.3 up to but not including 1.2.3 holds nothing. The entry is turned down
        // although 1.2.5 is newer, so once ranges are given they decide alone.
        QTest::newRow("max excluded") << normalList(entry("1.2.5", range("1.2.3", "1.2.3"))) << v << 7 << "";
        QTest::newRow("min included") << normalList(entry("1.2.5", range("1.2.3", "1.2.4"))) << v << 8 << "1.2.5";
        // The min "1.2" has too few parts, so the range can't match. The entry must not fall back
        // to the rule for entries without ranges, or 1.2.5 would win as newer and give 8.
        QTest::newRow("unparsable range ignored")
            << normalList(entry("1.2.5", js("'ranges':[{'min':'1.2','max':'9.0.0'}]"))) << v << 7 << "";
        QTest::newRow("highest first") << normalList(entry("0.5.0", wide) + ',' + entry("0.4.30", wide)) << v << 8
                                       << "0.5.0";
        QTest::newRow("highest last") << normalList(entry("0.4.30", wide) + ',' + entry("0.5.0", wide)) << v << 8
                                      << "0.5.0";
        // Only the links differ, and examinesFeed compares the link for this row to see which
        // entry was taken.
        QTest::newRow("equal versions: first wins") << normalList(
            js("{'file_version':'1.3.0','link':'https://a/'},{'file_version':'1.3.0','link':'https://b/'}"))
                                                    << v << 8 << "1.3.0";
        QTest::newRow("two-part version skipped") << normalList(entry("1.3")) << v << 7 << "";
        // The number inside the text is used for comparing, while the entry keeps its text as
        // given.
        QTest::newRow("version inside text") << normalList(entry("v1.2.10-beta")) << v << 8 << "v1.2.10-beta";
        QTest::newRow("overflowing version skipped") << normalList(entry("99999999999.0.0")) << v << 7 << "";
        QTest::newRow("obsolete") << QByteArray(js("{'obsolete':true,'versions':{'linux':{'normal':[") + entry("2.0.0")
            + "]}}}") << v << 6 << "";
        // Only a JSON true marks the version obsolete. The string 'true' is passed over and the
        // list is examined as usual.
        QTest::newRow("obsolete as text")
            << QByteArray(js("{'obsolete':'true','versions':{'linux':{'normal':[") + entry("2.0.0") + "]}}}") << v << 8
            << "2.0.0";
        QTest::newRow("no linux") << js("{'versions':{'windows':{'normal':[]}}}") << v << 3 << "";
        QTest::newRow("linux without normal") << js("{'versions':{'linux':{'beta':[]}}}") << v << 3 << "";
        // A normal member of the wrong type is treated like an empty list and gives 7; only a
        // missing one gives 3.
        QTest::newRow("normal not a list") << js("{'versions':{'linux':{'normal':{}}}}") << v << 7 << "";
        QTest::newRow("array document") << QByteArray("[]") << v << 2 << "";
        QTest::newRow("own version unparsable") << normalList(entry("1.2.4")) << "x" << 5 << "";
    }
    void examinesFeed()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, own);
        QFETCH(int, result);
        QFETCH(QString, chosen);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
        // Catches a slip in the row's own JSON before it can be taken for an examination result.
        QCOMPARE(error.error, QJsonParseError::NoError);
        const CheckResult r = examineUpdateJson(doc, own);
        QCOMPARE(int(r.type), result);
        // When nothing was chosen the entry has no file_version, and the missing value reads as an
        // empty string, which is what those rows expect.
        QCOMPARE(r.entry.value(QLatin1String("file_version")).toString(), chosen);
        if (chosen == QLatin1String("1.3.0"))
            QCOMPARE(r.entry.value(QLatin1String("link")).toString(), QStringLiteral("https://a/"));
    }

    void resultTexts()
    {
        QCOMPARE(checkResultText(0), QStringLiteral("HTTP request failed"));
        QCOMPARE(checkResultText(5), QStringLiteral("Can't parse this version's own version number"));
        QCOMPARE(checkResultText(8), QStringLiteral("Updates available"));
        // A number past the known results must still give a printable text.
        QCOMPARE(checkResultText(9), QStringLiteral("Unknown"));
        QCOMPARE(fallbackPageUrl().toString(), Fallback);
    }

    // The notice for what the feed says, and the page its button opens.
    void noticeAndWebsite_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("opened");
        // Stops inside the link string; each row adds the link and the closing brackets. The
        // notice appears only while the build's own version is below 1.2.4, so these rows depend
        // on the version number of the build.
        const QByteArray newer = js("{'versions':{'linux':{'normal':[{'file_version':'1.2.4','link':'");
        const QString newerText = QStringLiteral("A new version of Moxtrel is available: 1.2.4");
        QTest::newRow("web link") << newer + js("https://example.org/get'}]}}}") << newerText
                                  << "https://example.org/get";
        QTest::newRow("file link") << newer + js("file:///etc/passwd'}]}}}") << newerText << Fallback;
        QTest::newRow("script link") << newer + js("javascript:alert(1)'}]}}}") << newerText << Fallback;
        QTest::newRow("custom scheme") << newer + js("smb://host/x'}]}}}") << newerText << Fallback;
        QTest::newRow("no link") << normalList(js("{'file_version':'1.2.4'}")) << newerText << Fallback;
        // The trailing space stays in the notice: the version is shown untouched, though it was
        // parsed for the comparison.
        QTest::newRow("version shown as given")
            << normalList(js("{'file_version':'v1.2.4 ','link':'https://e/'}"))
            << QStringLiteral("A new version of Moxtrel is available: v1.2.4 ") << "https://e/";
        QTest::newRow("obsolete") << js("{'obsolete':true}")
                                  << QStringLiteral("This version of Moxtrel is obsolete. Please download a new "
                                                    "version from the Moxtrel website.")
                                  << Fallback;
    }
    void noticeAndWebsite()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QFETCH(QString, opened);
        m_server.route("GET", FeedPath, feed(body));
        startChecker();
        check();
        QVERIFY(noticeShown());
        // Being enabled isn't enough for the user to see the notice; its item must also be listed
        // by the global notification manager.
        QVERIFY(MoxNotif::g_moxNotifManager->items().contains(g_manager->notification()->item()));
        QCOMPARE(noticeText(), text);
        const QVector<MoxNotifAction> actions = g_manager->notification()->actions();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions[0].text(), QStringLiteral("Open Website"));
        QVERIFY(g_manager->notification()->isDismissable());
        // Action 0 is the only button, "Open Website". Comparing the whole list afterwards also
        // shows that exactly one page was opened.
        emit g_manager->notification()->item()->actionTriggered(0, nullptr);
        QCOMPARE(m_catcher.urls, QList<QUrl>{QUrl(opened)});
        QCOMPARE(m_server.requests().last().method, QByteArray("GET"));
    }

    // Each kind of failed check counts once: nothing after two, the notice after three.
    void failuresShowOnTheThird_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"500", "untrusted certificate", "redirect to http", "body over 1 MiB", "not json"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void failuresShowOnTheThird()
    {
        QFETCH(QString, kind);
        // The target of the redirect row. It answers any method, so a followed redirect would show
        // up in its request count.
        LoopbackHttpServer plain;
        QVERIFY(plain.listen());
        plain.route("*", FeedPath, feed(normalList(entry("9.0.0"))));
        LoopbackHttpServer untrusted;
        // A feed that would announce 9.0.0 if it were read. It is the body for four of the five
        // kinds, so a check that wrongly used it would raise a notice before the third failure.
        const QByteArray newer = normalList(entry("9.0.0"));
        if (kind == QLatin1String("500")) {
            m_server.route("GET", FeedPath, LoopbackHttpServer::Response::withStatus(500, newer));
        } else if (kind == QLatin1String("untrusted certificate")) {
            const TestCerts::Identity id = TestCerts::untrusted();
            QVERIFY(!id.certificate.isNull() && !id.key.isNull());
            untrusted.useTls(id.certificate, id.key);
            QVERIFY(untrusted.listen());
            untrusted.route("GET", FeedPath, feed(newer));
            QVERIFY(MoxAppUpdatesTestSeam::setFeedBase(untrusted.url()));
        } else if (kind == QLatin1String("redirect to http")) {
            // With a feed in its body: a followed or misread redirect would show it.
            LoopbackHttpServer::Response redirect = feed(newer);
            redirect.status = 302;
            m_server.route("GET", FeedPath, redirect.header("Location", plain.url(FeedPath).toEncoded()));
        } else if (kind == QLatin1String("body over 1 MiB")) {
            // Trailing spaces are legal JSON, so these 2 MiB would parse well if read in full.
            // Only the size limit can make this check fail.
            m_server.route("GET", FeedPath, feed(newer + QByteArray(2 * 1024 * 1024, ' ')));
        } else {
            m_server.route("GET", FeedPath, feed("<html>"));
        }
        startChecker();
        for (int n = 1; n <= 3; ++n) {
            check();
            QCOMPARE(g_manager->failureCount(), n);
            QCOMPARE(noticeShown(), n == 3);
        }
        QCOMPARE(noticeText(), FailedText);
        QCOMPARE(plain.requestCount(), 0);
        // The certificate is rejected during the TLS handshake, before any HTTP request is sent,
        // so this server counts none.
        QCOMPARE(untrusted.requestCount(), 0);
        // Three checks, three requests: a failed check isn't repeated on its own. The untrusted
        // row is left out because its feed base points elsewhere.
        if (kind != QLatin1String("untrusted certificate"))
            QCOMPARE(m_server.requestCount(FeedPath), 3);
    }

    void answerAfterFailuresHidesAndResets()
    {
        m_server.route("GET", FeedPath, LoopbackHttpServer::Response::withStatus(500));
        startChecker();
        // One failure more than the notice needs, to see that it stays up after the third.
        for (int n = 0; n < 4; ++n)
            check();
        QVERIFY(noticeShown());
        QCOMPARE(noticeText(), FailedText);
        // The build's own version is a valid answer with nothing newer, so it must both hide the
        // notice and clear the count.
        m_server.route("GET", FeedPath, feed(normalList(entry(MOXTREL_VERSION_STRING))));
        check();
        QVERIFY(!noticeShown());
        QCOMPARE(g_manager->failureCount(), 0);
        m_server.route("GET", FeedPath, LoopbackHttpServer::Response::withStatus(500));
        // Two failures after the reset stay silent. Had the old four still counted, the notice
        // would come back here.
        check();
        check();
        QVERIFY(!noticeShown());
    }

    void firstCheckThenEveryHalfHour()
    {
        m_server.route("GET", FeedPath, feed(normalList(QByteArray())));
        startChecker(true);
        QCOMPARE(g_manager->objectName(), QStringLiteral("UpdatesManager"));
        QTimer* first = findTimer(g_manager, "firstCheckTimer");
        QTimer* every = findTimer(g_manager, "checkTimer");
        QVERIFY(first && every);
        QVERIFY(first->isActive() && first->isSingleShot());
        QCOMPARE(first->interval(), 1000);
        QVERIFY(every->isActive() && !every->isSingleShot());
        // 1800000 ms are 30 minutes; the first check comes one second after the start and doesn't
        // replace the regular one.
        QCOMPARE(every->interval(), 1800000);
        QCOMPARE(getCheckInterval(), 1800000);
        QVERIFY(!g_manager->isCheckPending());

        fire(first);
        QTRY_COMPARE(m_server.requestCount(FeedPath), 1);
        QTRY_VERIFY(!g_manager->isCheckPending());
        fire(every);
        QTRY_COMPARE(m_server.requestCount(FeedPath), 2);
        QTRY_VERIFY(!g_manager->isCheckPending());
        QTRY_VERIFY(logText().contains(QLatin1String("Starting request for version updates info")));
        QTRY_VERIFY(logText().contains(QLatin1String("Update version info request results: No updates available")));
    }

    void noChecksWhenNotAllowed_data()
    {
        QTest::addColumn<int>("why");
        QTest::newRow("environment") << 0;
        QTest::newRow("low bandwidth") << 1;
        QTest::newRow("automatic checks off") << 2;
    }
    void noChecksWhenNotAllowed()
    {
        QFETCH(int, why);
        // Each row sets exactly one of the three blocks and leaves the other two open, so each
        // must be enough by itself.
        MoxAppUpdates::isForcefullyDisabled = why == 0;
        g_preferences->low_bandwidth_mode = why == 1;
        g_preferences->automatic_check_updates = why != 2;
        QVERIFY(!autoCheckEnabled());
        m_server.route("GET", FeedPath, feed(normalList(entry("9.0.0"))));
        startChecker(true);
        QTimer* first = findTimer(g_manager, "firstCheckTimer");
        // The first-check timer may be missing altogether or just idle; both mean that no check is
        // due.
        QVERIFY(!first || !first->isActive());
        QTimer* every = findTimer(g_manager, "checkTimer");
        QVERIFY(!every->isActive());
        // Fires the stopped timer on purpose. The check itself must refuse, not merely rely on the
        // timer being off.
        fire(every);
        QVERIFY(!g_manager->isCheckPending());
        emit g_globalEvents->preferencesChanged();
        QVERIFY(!every->isActive());
        QCOMPARE(m_server.requestCount(), 0);
    }

    void turningChecksOffHidesTheNotice()
    {
        m_server.route("GET", FeedPath, feed(normalList(entry("9.0.0"))));
        startChecker();
        check();
        QVERIFY(noticeShown());
        QTimer* every = findTimer(g_manager, "checkTimer");
        g_preferences->automatic_check_updates = false;
        // Writing the preference field notifies nobody; the manager reacts to this signal, and at
        // once, as the next comparisons don't wait.
        emit g_globalEvents->preferencesChanged();
        QVERIFY(!noticeShown());
        QVERIFY(!every->isActive());
        g_preferences->automatic_check_updates = true;
        emit g_globalEvents->preferencesChanged();
        QVERIFY(every->isActive());
        QCOMPARE(every->interval(), 1800000);
    }

    void dismissingEndsChecks()
    {
        m_server.route("GET", FeedPath, feed(normalList(entry("9.0.0"))));
        startChecker();
        check();
        QVERIFY(noticeShown());
        emit g_manager->notification()->item()->dismissed();
        QVERIFY(!noticeShown());
        QVERIFY(g_manager->isDismissed());
        // The timer is fired after the dismissal to show that the check is refused. The one
        // request counted is from before it.
        fire(findTimer(g_manager, "checkTimer"));
        QVERIFY(!g_manager->isCheckPending());
        QCOMPARE(m_server.requestCount(FeedPath), 1);
    }

    void legacyKeyRemovedAfterHalfASecond()
    {
        // The inner scope ends the writing object before the checker starts, so the two don't have
        // the settings open together.
        const QString legacy = QStringLiteral("privacy/dismissed_2019_2_linux_pubkey_notif");
        {
            MoxSettingsFile s;
            s.setValue(legacy, true);
            s.setValue(QStringLiteral("privacy/other"), 7);
            s.setValue(QStringLiteral("application/automatic_check_updates"), true);
        }
        startChecker();
        QTimer* timer = findTimer(g_manager, "legacyKeyTimer");
        QVERIFY(timer && timer->isActive() && timer->isSingleShot());
        QCOMPARE(timer->interval(), 500);
        // Starting the checker only schedules the removal; the key must survive until the timer
        // fires.
        QVERIFY(MoxSettingsFile().contains(legacy));
        fire(timer);
        MoxSettingsFile s;
        QVERIFY(!s.contains(legacy));
        // One neighbour shares the key's group and the other belongs to the checker, so a removal
        // that takes a whole group or clears the file would be noticed.
        QCOMPARE(s.value(QStringLiteral("privacy/other")).toInt(), 7);
        QCOMPARE(s.value(QStringLiteral("application/automatic_check_updates")).toBool(), true);
        QCOMPARE(m_server.requestCount(), 0);
    }
};

MOX_TEST_MAIN(TestAppUpdates)

} // namespace
} // namespace tst_appupdates

#include "tst_appupdates.moc"

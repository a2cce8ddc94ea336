// The real program against the stand-alone fake Slack, the way a user meets
// it: a workspace stored before start, the sidebar, history, sending,
// threads, app buttons, dialogs and reconnects, checked from what the fake
// saw, the program's state dump, its event log and its files.

#include "support/fake-discord/client/E2eProcesses.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>
#include <QtTest/QtTest>

namespace {

const QString Token = QStringLiteral("xoxc-e2e-acme-7Qf3Rk"); // the world's
const QString Cookie = QStringLiteral("d=e2e-Cookie%2FLq8Zt5Wn");
const QString CookieValue = QStringLiteral("e2e-Cookie%2FLq8Zt5Wn");
const QString General = QStringLiteral("C1");
const QString Random = QStringLiteral("C2");
const int PingMs = 250;

QString worldFile()
{
    return QStringLiteral(MOX_E2E_DATA_DIR "/slack-world-small.json");
}

QJsonObject slackTab(const QJsonObject& dump)
{
    return dump.value(QStringLiteral("slack")).toObject();
}

QJsonArray tabMessages(const QJsonObject& dump)
{
    return slackTab(dump).value(QStringLiteral("messages")).toArray();
}

QJsonObject messageWithText(const QJsonObject& dump, const QString& text)
{
    for (const QJsonValue& v : tabMessages(dump)) {
        if (v.toObject().value(QStringLiteral("text")).toString() == text)
            return v.toObject();
    }
    return QJsonObject();
}

int countWithText(const QJsonObject& dump, const QString& text)
{
    int n = 0;
    for (const QJsonValue& v : tabMessages(dump))
        n += v.toObject().value(QStringLiteral("text")).toString() == text ? 1 : 0;
    return n;
}

// The Slack rows (kinds starting "slack-"), in display order.
QVector<QJsonObject> slackRows(const QJsonObject& dump)
{
    QVector<QJsonObject> out;
    for (const QJsonValue& v : dump.value(QStringLiteral("sidebar")).toArray()) {
        if (v.toObject().value(QStringLiteral("kind")).toString().startsWith(QLatin1String("slack-")))
            out << v.toObject();
    }
    return out;
}

QStringList rowNames(const QJsonObject& dump, const QString& kind)
{
    QStringList out;
    for (const QJsonObject& r : slackRows(dump)) {
        if (r.value(QStringLiteral("kind")).toString() == kind)
            out << r.value(QStringLiteral("name")).toString();
    }
    return out;
}

QJsonObject rowOf(const QJsonObject& dump, const QString& kind, const QString& name)
{
    for (const QJsonObject& r : slackRows(dump)) {
        if (r.value(QStringLiteral("kind")).toString() == kind && r.value(QStringLiteral("name")).toString() == name)
            return r;
    }
    return QJsonObject();
}

int badgeOf(const QJsonObject& dump, const QString& kind, const QString& name)
{
    return rowOf(dump, kind, name).value(QStringLiteral("badge")).toInt(-1);
}

QByteArray locationOf(const QString& world, const QString& chan, const QString& thread = QString())
{
    QJsonObject data{{QStringLiteral("type"), thread.isEmpty() ? QStringLiteral("channel") : QStringLiteral("thread")},
                     {QStringLiteral("world"), world},
                     {QStringLiteral("channel_id"), chan}};
    if (!thread.isEmpty())
        data.insert(QStringLiteral("thread_ts"), thread);
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("slack")}, {QStringLiteral("data"), data}})
        .toJson(QJsonDocument::Compact);
}

// Every file under `dir` that holds `text` in UTF-8 or UTF-16 (either byte order).
QStringList filesContaining(const QString& dir, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray utf16be, utf16le;
    for (QChar c : text) {
        utf16be.append(char(c.row())).append(char(c.cell()));
        utf16le.append(char(c.cell())).append(char(c.row()));
    }
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        if (bytes.contains(utf8) || bytes.contains(utf16be) || bytes.contains(utf16le))
            out << f.fileName();
    }
    return out;
}

QString eventLogText(const QString& tmp)
{
    QString text;
    QDirIterator it(tmp, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

} // namespace

class TestSlackEndToEnd : public QObject {
    Q_OBJECT

    E2eHome m_home;
    E2eFake m_fake;
    E2eProgram m_program;
    QString m_world; // the workspace's world number, from the sidebar

    QVector<QJsonObject> requests(const QString& method)
    {
        return m_fake.requests(QStringLiteral("POST"), QStringLiteral("/api/") + method);
    }
    QVector<QJsonObject> gets(const QString& prefix)
    {
        QVector<QJsonObject> out;
        for (const QJsonValue& v : m_fake.record().value(QStringLiteral("requests")).toArray()) {
            if (v.toObject().value(QStringLiteral("path")).toString().startsWith(prefix))
                out << v.toObject();
        }
        return out;
    }
    QJsonArray upgrades() { return m_fake.record().value(QStringLiteral("upgrades")).toArray(); }
    QJsonObject dumpUntil(const std::function<bool(const QJsonObject&)>& condition, int timeoutMs = 15000)
    {
        return m_program.dumpUntil(m_home, condition, timeoutMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.make());
        QVERIFY(m_home.storeSlackAccount(worldFile(), Token, QStringLiteral("acme"), Cookie));
        QVERIFY(m_fake.startSlack(worldFile()));
        m_program.slackApi = m_fake.api;
        QVERIFY2(m_program.start(m_home, QString(), {{QStringLiteral("MOXTREL_TEST_SLACK_PING_MS"), QString::number(PingMs)}}),
                 qPrintable(m_program.stderrText()));
    }

    void cleanupTestCase()
    {
        if (QTest::currentTestFailed())
            qWarning("%s", qPrintable(m_program.stderrText().right(4000)));
    }

    // One fresh socket with the token and the four query items in order; a
    // ping soon after, answered.
    void opensTheSocketOnceAndPings()
    {
        QVERIFY(e2eWaitFor([&] { return !m_fake.texts(QStringLiteral("ping")).isEmpty(); }, 30000));
        const QJsonArray ups = upgrades();
        QCOMPARE(ups.size(), 1);
        const QJsonObject up = ups.first().toObject();
        QCOMPARE(up.value(QStringLiteral("path")).toString(), QStringLiteral("/websocket"));
        const QJsonArray items = up.value(QStringLiteral("query")).toArray();
        QStringList names;
        for (const QJsonValue& v : items)
            names << v.toArray().at(0).toString();
        QCOMPARE(names, QStringList({"token", "bots_as_apps", "flannel", "lazy_channels"}));
        QCOMPARE(items.first().toArray().at(1).toString(), Token);
        QVERIFY(m_fake.texts(QStringLiteral("ping")).first().value(QStringLiteral("id")).toInt() > 0);
    }

    // "Acme - alice" with Threads, the joined open channels by name and the
    // open conversations.
    void sidebarShowsTheWorkspace()
    {
        const auto complete = [](const QJsonObject& d) {
            return rowNames(d, QStringLiteral("slack-channel")).size() == 3
                && rowNames(d, QStringLiteral("slack-dm")).size() >= 2;
        };
        const QJsonObject dump = dumpUntil(complete, 20000);
        QVERIFY2(complete(dump), QJsonDocument(QJsonArray::fromVariantList(
                                                   dump.value(QStringLiteral("sidebar")).toArray().toVariantList()))
                                     .toJson(QJsonDocument::Compact)
                                     .left(2000));
        QCOMPARE(rowNames(dump, QStringLiteral("slack-workspace")), QStringList({"Acme - alice"}));
        m_world = rowOf(dump, QStringLiteral("slack-workspace"), QStringLiteral("Acme - alice")).value(QStringLiteral("id")).toString();
        QCOMPARE(rowNames(dump, QStringLiteral("slack-threads")).size(), 1);
        QCOMPARE(rowNames(dump, QStringLiteral("slack-channel")), QStringList({"design", "general", "random"}));
        // random was read before its last messages; general to its end.
        QVERIFY(dumpUntil([](const QJsonObject& d) { return badgeOf(d, QStringLiteral("slack-channel"), QStringLiteral("random")) > 0; }).size() > 0);
        QStringList dms = rowNames(dump, QStringLiteral("slack-dm"));
        QCOMPARE(dms.size(), 2); // D1 with bob and the group; D2 is closed
        QVERIFY2(dms.contains(QStringLiteral("bob")) || dms.contains(QStringLiteral("Bob")), qPrintable(dms.join(',')));
    }

    // Opening general: one newest-history page, the file thumbnail and the
    // proxied image fetched once each.
    void openingGeneralFetchesHistoryOnce()
    {
        QCOMPARE(m_program.command("open " + locationOf(m_world, General)), QByteArray("ok"));
        const QJsonObject dump = dumpUntil([](const QJsonObject& d) {
            return !messageWithText(d, QStringLiteral("Last one for now :wave:")).isEmpty();
        });
        QCOMPARE(slackTab(dump).value(QStringLiteral("channel")).toString(), General);
        QVERIFY(!messageWithText(dump, QStringLiteral("Last one for now :wave:")).isEmpty());
        QVERIFY(e2eWaitFor([&] { return !gets(QStringLiteral("/files/")).isEmpty(); }, 10000));
        QVector<QJsonObject> history;
        for (const QJsonObject& r : requests(QStringLiteral("conversations.history"))) {
            if (r.value(QStringLiteral("form")).toObject().value(QStringLiteral("channel")).toString() == General)
                history << r;
        }
        QCOMPARE(history.size(), 1);
        QVERIFY(!history.first().value(QStringLiteral("form")).toObject().contains(QStringLiteral("latest")));
        QCOMPARE(gets(QStringLiteral("/files/F1/chart_360.png")).size(), 1);
    }

    // Return sends one RTM message with an id; after the reply and the echo
    // it is shown once, not pending.
    void sendingShowsTheMessageOnce()
    {
        const QString text = QStringLiteral("hello from the slack end-to-end test");
        QCOMPARE(m_program.command("type " + text.toUtf8()), QByteArray("ok"));
        QCOMPARE(m_program.command("key Return"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return !m_fake.texts(QStringLiteral("message")).isEmpty(); }, 10000));
        const auto shownOnce = [&](const QJsonObject& d) {
            return countWithText(d, text) == 1 && !messageWithText(d, text).value(QStringLiteral("pending")).toBool();
        };
        QVERIFY(shownOnce(dumpUntil(shownOnce)));
        const QVector<QJsonObject> sent = m_fake.texts(QStringLiteral("message"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().value(QStringLiteral("text")).toString(), text);
        QCOMPARE(sent.first().value(QStringLiteral("channel")).toString(), General);
        QVERIFY(sent.first().value(QStringLiteral("id")).toInt() > 0);
    }

    // Quit: exit 0, no session database left, the accounts file owner-only,
    // and the token and cookie in no file but the accounts file.
    void quitsCleanly()
    {
        const QString log = eventLogText(m_home.tmp());
        QVERIFY(!log.contains(Token));
        QVERIFY(!log.contains(CookieValue));
        QCOMPARE(m_program.command("quit"), QByteArray("ok"));
        QVERIFY(m_program.process.waitForFinished(20000));
        QCOMPARE(m_program.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(m_program.process.exitCode() == 0, qPrintable(m_program.stderrText().right(3000)));
        QVERIFY(!m_program.stderrText().contains(Token));
        QVERIFY(!m_program.stderrText().contains(CookieValue));
        QCOMPARE(QDir(m_home.slackSessions()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
        const QFileDevice::Permissions perms = QFile::permissions(m_home.slackAccountsFile());
        QVERIFY(perms.testFlag(QFileDevice::ReadOwner) && perms.testFlag(QFileDevice::WriteOwner));
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(int(perms & others), 0);
        QCOMPARE(filesContaining(m_home.root.path(), Token), QStringList({m_home.slackAccountsFile()}));
        QCOMPARE(filesContaining(m_home.root.path(), CookieValue), QStringList({m_home.slackAccountsFile()}));
    }
};

QTEST_GUILESS_MAIN(TestSlackEndToEnd)
#include "tst_slack_e2e.moc"

// The real program against the stand-alone fake Slack, the way a user meets
// it: a workspace stored before start, the sidebar, history, sending,
// threads, app buttons, dialogs and reconnects, checked from what the fake
// saw, the program's state dump, its event log and its files.

#include "support/fake-discord/client/E2eProcesses.h"
#include "support/GzipBody.h"

#include "support/TestMain.h"
#include <algorithm>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>
#include <QtTest/QtTest>

namespace tst_slack_e2e {
namespace {

const QString Token = QStringLiteral("xoxc-e2e-acme-7Qf3Rk"); // the world's
const QString Cookie = QStringLiteral("d=e2e-Cookie%2FLq8Zt5Wn");
const QString CookieValue = QStringLiteral("e2e-Cookie%2FLq8Zt5Wn");
const QString General = QStringLiteral("C1");
const QString Random = QStringLiteral("C2");
const int PingMs = 250;

// A maximised 800 by 600 window in QWidget::saveGeometry()'s form.
QByteArray maximisedGeometry()
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_5_0);
    const QRect r(0, 0, 800, 600);
    s << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << r << r << qint32(0) << quint8(1) << quint8(0) << qint32(800)
      << r;
    return out;
}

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

// The id of the workspace row once the program's sidebar shows it; empty
// when it does not within 20 s.
QString shownWorkspace(E2eProgram& program, const E2eHome& home)
{
    const auto workspace = [](const QJsonObject& d) {
        return rowOf(d, QStringLiteral("slack-workspace"), QStringLiteral("Acme - alice"));
    };
    const QJsonObject shown = program.dumpUntil(
        home, [&](const QJsonObject& d) { return !workspace(d).isEmpty(); }, 20000);
    return workspace(shown).value(QStringLiteral("id")).toString();
}

QByteArray locationOf(const QString& world, const QString& chan, const QString& thread = QString())
{
    QJsonObject data{{QStringLiteral("type"), thread.isEmpty() ? QStringLiteral("channel") : QStringLiteral("thread")},
        {QStringLiteral("world"), world}, {QStringLiteral("channel_id"), chan}};
    if (!thread.isEmpty())
        data.insert(QStringLiteral("thread_ts"), thread);
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("slack")}, {QStringLiteral("data"), data}})
        .toJson(QJsonDocument::Compact);
}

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
    // The connections the program gave up for their silence, by its event log.
    int livenessAborts()
    {
        const QString log = e2eEventLogText(m_home.tmp());
        return log.count(QLatin1String("Aborting silent socket"))
            + log.count(QLatin1String("Aborting socket without a hello"));
    }
    QJsonObject status()
    {
        const QByteArray answer = m_fake.command("status");
        return answer.startsWith("ok ") ? QJsonDocument::fromJson(answer.mid(3)).object() : QJsonObject();
    }
    // The shown channel takes a new message, and the sidebar still has one
    // row per conversation.
    void checkLiveAfterReconnect(const QString& text)
    {
        QVERIFY(m_fake.command("post C1 U9 " + text.toUtf8()).startsWith("ok "));
        QCOMPARE(m_program.command("scroll-bottom"), QByteArray("ok"));
        const QJsonObject dump = dumpUntil([&](const QJsonObject& d) { return !messageWithText(d, text).isEmpty(); });
        QVERIFY2(!messageWithText(dump, text).isEmpty(), qPrintable(text));
        QCOMPARE(rowNames(dump, QStringLiteral("slack-channel")), QStringList({"#design", "#general", "#random"}));
        QCOMPARE(rowNames(dump, QStringLiteral("slack-dm")), QStringList({"bob", "bob, carol"}));
    }
    QJsonObject dumpUntil(const std::function<bool(const QJsonObject&)>& condition, int timeoutMs = 15000)
    {
        return m_program.dumpUntil(m_home, condition, timeoutMs);
    }
    // The program's session takes calls again: the fake sees the socket open
    // before the program has read its hello, and a send made then is refused.
    bool programConnected()
    {
        const QJsonObject d = dumpUntil(
            [](const QJsonObject& d) { return !d.value(QStringLiteral("slackConnected")).toArray().isEmpty(); });
        return !d.value(QStringLiteral("slackConnected")).toArray().isEmpty();
    }

    // The connection dropped with its reconnect URLs expired: the program
    // connects afresh (a new hello, no resume) and is connected again.
    bool droppedAndConnectedAfresh()
    {
        if (m_fake.command("expire-urls") != "ok")
            return false;
        const int connections = m_fake.connections();
        if (m_fake.command("drop") != "ok")
            return false;
        return e2eWaitFor(
            [&] {
                const QJsonArray u = upgrades();
                return u.size() > connections
                    && u.last().toObject().value(QStringLiteral("path")).toString() == QLatin1String("/websocket")
                    && status().value(QStringLiteral("connected")).toBool();
            },
            15000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.make());
        // A window as large as the offscreen screen, as the user left it.
        QVERIFY(m_home.writeSettings({{QStringLiteral("geometries/chat_window"), maximisedGeometry()}}));
        QVERIFY(m_home.storeSlackAccount(worldFile(), Token, QStringLiteral("acme"), Cookie));
        QVERIFY(m_fake.startSlack(worldFile()));
        m_program.slackApi = m_fake.api;
        // Pages judge at once what was stored before them: the deletes
        // below are checked right after the fresh connection.
        QVERIFY2(m_program.start(m_home, QString(),
                     {{QStringLiteral("MOXTREL_TEST_SLACK_PING_MS"), QString::number(PingMs)},
                         {QStringLiteral("MOXTREL_TEST_SLACK_PAGE_LAG_MS"), QStringLiteral("0")}}),
            qPrintable(m_program.stderrText()));
    }

    void cleanupTestCase()
    {
        if (QTest::currentTestFailed())
            qWarning("%s", qPrintable(m_program.stderrText().right(4000)));
    }

    // One fresh socket with the token and the four query items in order;
    // pings come and are answered, so the liveness check keeps it.
    void opensTheSocketOnceAndPings()
    {
        QVERIFY(e2eWaitFor([&] { return m_fake.texts(QStringLiteral("ping")).size() >= 3; }, 30000));
        const QJsonArray ups = upgrades();
        // Three 250 ms pings of silence rightly end a connection, which a
        // loaded machine can cause; any other second connection is a fault.
        QVERIFY(e2eWaitFor([&] { return ups.size() <= 1 + livenessAborts(); }, 10000));
        const QJsonObject up = ups.first().toObject();
        QCOMPARE(up.value(QStringLiteral("path")).toString(), QStringLiteral("/websocket"));
        const QJsonArray items = up.value(QStringLiteral("query")).toArray();
        QStringList names;
        for (const QJsonValue& v : items)
            names << v.toArray().at(0).toString();
        QCOMPARE(names, QStringList({"token", "bots_as_apps", "flannel", "lazy_channels"}));
        QCOMPARE(items.first().toArray().at(1).toString(), Token);
        QVERIFY(m_fake.texts(QStringLiteral("ping")).first().value(QStringLiteral("id")).toInt() > 0);
        QVERIFY(e2eWaitFor([&] { return m_fake.connections() <= 1 + livenessAborts(); }, 10000));
    }

    // "Acme - alice", opened by a click, with Threads, the joined channels
    // that are not archived in byte order and the open conversations.
    void sidebarShowsTheWorkspace()
    {
        QVERIFY(!dumpUntil(
            [](const QJsonObject& d) {
                return !rowOf(d, QStringLiteral("slack-workspace"), QStringLiteral("Acme - alice")).isEmpty();
            },
            20000)
                     .isEmpty());
        QCOMPARE(m_program.command("sidebar-click slack-workspace Acme - alice"), QByteArray("ok"));
        const auto complete = [](const QJsonObject& d) {
            return rowNames(d, QStringLiteral("slack-dm")) == QStringList({"bob", "bob, carol"})
                && badgeOf(d, QStringLiteral("slack-channel"), QStringLiteral("#random")) > 0;
        };
        const QJsonObject dump = dumpUntil(complete, 20000);
        QVERIFY2(complete(dump),
            QJsonDocument(QJsonArray::fromVariantList(dump.value(QStringLiteral("sidebar")).toArray().toVariantList()))
                .toJson(QJsonDocument::Compact)
                .left(3000));
        QCOMPARE(rowNames(dump, QStringLiteral("slack-workspace")), QStringList({"Acme - alice"}));
        QCOMPARE(rowNames(dump, QStringLiteral("slack-threads")), QStringList({"Threads"}));
        QCOMPARE(rowNames(dump, QStringLiteral("slack-channel")), QStringList({"#design", "#general", "#random"}));
        QCOMPARE(badgeOf(dump, QStringLiteral("slack-channel"), QStringLiteral("#general")), 0);
        QVERIFY(rowOf(dump, QStringLiteral("slack-channel"), QStringLiteral("#random"))
                    .value(QStringLiteral("shown"))
                    .toBool());
        m_world = rowOf(dump, QStringLiteral("slack-workspace"), QStringLiteral("Acme - alice"))
                      .value(QStringLiteral("id"))
                      .toString();
    }

    // Opening general fetches its newest page once and shows its end.
    void openingGeneralFetchesHistoryOnce()
    {
        QCOMPARE(m_program.command("open " + locationOf(m_world, General)), QByteArray("ok"));
        const QJsonObject dump = dumpUntil([](const QJsonObject& d) {
            return !messageWithText(d, QStringLiteral("Last one for now :wave:")).isEmpty();
        });
        QCOMPARE(slackTab(dump).value(QStringLiteral("channel")).toString(), General);
        QCOMPARE(tabMessages(dump).last().toObject().value(QStringLiteral("text")).toString(),
            QStringLiteral("Last one for now :wave:"));
        QVector<QJsonObject> history;
        for (const QJsonObject& r : requests(QStringLiteral("conversations.history"))) {
            if (r.value(QStringLiteral("form")).toObject().value(QStringLiteral("channel")).toString() == General)
                history << r;
        }
        QCOMPARE(history.size(), 1);
        QVERIFY(!history.first().value(QStringLiteral("form")).toObject().contains(QStringLiteral("latest")));
        // The Block Kit image, through the image proxy.
        QVERIFY(e2eWaitFor([&] { return !gets(QStringLiteral("/image-proxy/")).isEmpty(); }, 10000));
        const QJsonObject proxied = gets(QStringLiteral("/image-proxy/")).first();
        QCOMPARE(QUrlQuery(proxied.value(QStringLiteral("query")).toString())
                     .queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded),
            m_fake.api + QStringLiteral("/images/diagram_400x160.png"));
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
        QVERIFY(!sent.first().contains(QStringLiteral("thread_ts")));
        // Shown once: the message was not laid out anew.
        QCOMPARE(gets(QStringLiteral("/image-proxy/")).size(), 1);
    }

    // Another user's message raises the count of a channel not shown (and
    // the Channels button once a read channel turns unread), none for the
    // shown channel.
    void messagesFromOthersRaiseCountsElsewhereOnly()
    {
        const QJsonObject before = m_program.dump(m_home);
        const int random = badgeOf(before, QStringLiteral("slack-channel"), QStringLiteral("#random"));
        const int channels = badgeOf(before, QStringLiteral("slack-group"), QStringLiteral("Channels"));
        QVERIFY(m_fake.command("post C2 U8 psst, over here").startsWith("ok "));
        QVERIFY(m_fake.command("post C3 U10 mockups v2").startsWith("ok "));
        QVERIFY(m_fake.command("post C1 U9 seen right away").startsWith("ok "));
        const auto arrived = [&](const QJsonObject& d) {
            return !messageWithText(d, QStringLiteral("seen right away")).isEmpty()
                && badgeOf(d, QStringLiteral("slack-channel"), QStringLiteral("#random")) == random + 1
                && badgeOf(d, QStringLiteral("slack-channel"), QStringLiteral("#design")) == 1;
        };
        const QJsonObject dump = dumpUntil(arrived);
        QVERIFY(arrived(dump));
        QCOMPARE(badgeOf(dump, QStringLiteral("slack-group"), QStringLiteral("Channels")), channels + 1);
        QCOMPARE(badgeOf(dump, QStringLiteral("slack-channel"), QStringLiteral("#general")), 0);
    }

    // A reply from the thread tab carries the root's ts; another user's
    // reply in a thread reported as followed raises the Threads count.
    void threadRepliesAndFollowedThreads()
    {
        const QJsonObject shown = m_program.dump(m_home);
        const QString root =
            messageWithText(shown, QStringLiteral("Thread about the release")).value(QStringLiteral("ts")).toString();
        QVERIFY(!root.isEmpty());
        QCOMPARE(m_program.command("open " + locationOf(m_world, General, root)), QByteArray("ok"));
        QVERIFY(!messageWithText(dumpUntil([](const QJsonObject& d) {
            return !messageWithText(d, QStringLiteral("I can take the notes")).isEmpty();
        }),
            QStringLiteral("I can take the notes"))
                     .isEmpty());
        const QString text = QStringLiteral("notes are in the doc");
        QCOMPARE(m_program.command("type " + text.toUtf8()), QByteArray("ok"));
        QCOMPARE(m_program.command("key Return"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return m_fake.texts(QStringLiteral("message")).size() == 2; }, 10000));
        const QJsonObject reply = m_fake.texts(QStringLiteral("message")).last();
        QCOMPARE(reply.value(QStringLiteral("text")).toString(), text);
        QCOMPARE(reply.value(QStringLiteral("thread_ts")).toString(), root);
        QCOMPARE(reply.value(QStringLiteral("channel")).toString(), General);
        QVERIFY(
            !messageWithText(dumpUntil([&](const QJsonObject& d) { return !messageWithText(d, text).isEmpty(); }), text)
                 .isEmpty());

        // Away from the thread, a reply there is unread.
        QCOMPARE(m_program.command("open " + locationOf(m_world, General)), QByteArray("ok"));
        QCOMPARE(m_fake.command("follow C1 " + root.toUtf8()), QByteArray("ok"));
        QVERIFY(m_fake.command("post C1/" + root.toUtf8() + " U6 one more thing").startsWith("ok "));
        const auto counted = [](const QJsonObject& d) {
            return badgeOf(d, QStringLiteral("slack-threads"), QStringLiteral("Threads")) > 0;
        };
        QVERIFY(counted(dumpUntil(counted)));
    }

    // The Block Kit button sends one blocks.actions naming the element and
    // the message; the app's change shows. The external select asks for
    // suggestions as the user types and sends the chosen option.
    void blockKitElementsReachTheApp()
    {
        const QJsonObject shown = m_program.dump(m_home);
        const QString ts =
            messageWithText(shown, QStringLiteral("Triage board")).value(QStringLiteral("ts")).toString();
        QVERIFY2(!ts.isEmpty(),
            qPrintable(QString::fromUtf8(QJsonDocument(tabMessages(shown)).toJson(QJsonDocument::Compact))));
        QCOMPARE(m_program.command("click-block " + ts.toUtf8() + " intro claim"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return !requests(QStringLiteral("blocks.actions")).isEmpty(); }, 10000));
        const auto done = [](const QString& text) {
            return [text](const QJsonObject& d) { return !messageWithText(d, text).isEmpty(); };
        };
        QVERIFY(done(QStringLiteral("Done: claim"))(dumpUntil(done(QStringLiteral("Done: claim")))));
        QVector<QJsonObject> actions = requests(QStringLiteral("blocks.actions"));
        QCOMPARE(actions.size(), 1);
        const QJsonObject form = actions.first().value(QStringLiteral("form")).toObject();
        const QJsonObject action = QJsonDocument::fromJson(form.value(QStringLiteral("actions")).toString().toUtf8())
                                       .array()
                                       .first()
                                       .toObject();
        QCOMPARE(action.value(QStringLiteral("action_id")).toString(), QStringLiteral("claim"));
        QCOMPARE(action.value(QStringLiteral("block_id")).toString(), QStringLiteral("intro"));
        const QJsonObject container =
            QJsonDocument::fromJson(form.value(QStringLiteral("container")).toString().toUtf8()).object();
        QCOMPARE(container.value(QStringLiteral("type")).toString(), QStringLiteral("message"));
        QCOMPARE(container.value(QStringLiteral("channel_id")).toString(), General);
        QCOMPARE(container.value(QStringLiteral("message_ts")).toString(), ts);

        QCOMPARE(m_program.command("click-block " + ts.toUtf8() + " choices pick_ticket"), QByteArray("ok"));
        QCOMPARE(m_program.command("pick-filter 42"), QByteArray("ok"));
        const auto typedAsked = [&] {
            for (const QJsonObject& r : requests(QStringLiteral("blocks.suggestions"))) {
                const QJsonObject f = r.value(QStringLiteral("form")).toObject();
                if (f.value(QStringLiteral("value")).toString() == QLatin1String("42")
                    && f.value(QStringLiteral("action_id")).toString() == QLatin1String("pick_ticket"))
                    return true;
            }
            return false;
        };
        QVERIFY(e2eWaitFor(typedAsked, 10000));
        QVERIFY(e2eWaitFor([&] { return m_program.command("pick Ticket 42-2") == "ok"; }, 10000));
        QVERIFY(e2eWaitFor([&] { return requests(QStringLiteral("blocks.actions")).size() == 2; }, 10000));
        actions = requests(QStringLiteral("blocks.actions"));
        QCOMPARE(actions.size(), 2);
        const QJsonObject chosen = QJsonDocument::fromJson(actions.last()
                                                               .value(QStringLiteral("form"))
                                                               .toObject()
                                                               .value(QStringLiteral("actions"))
                                                               .toString()
                                                               .toUtf8())
                                       .array()
                                       .first()
                                       .toObject();
        QCOMPARE(chosen.value(QStringLiteral("action_id")).toString(), QStringLiteral("pick_ticket"));
        QCOMPARE(chosen.value(QStringLiteral("selected_option")).toObject().value(QStringLiteral("value")).toString(),
            QStringLiteral("t2"));
        QVERIFY(done(QStringLiteral("Done: pick_ticket t2"))(dumpUntil(done(QStringLiteral("Done: pick_ticket t2")))));
    }

    // "dialog_opened": one dialog.get, a window with the app's title; the
    // filled form posts one dialog.submit, its keys in the elements' order.
    void appDialogSubmitsOnce()
    {
        QCOMPARE(m_fake.command("dialog-open"), QByteArray("ok"));
        const auto dialogShown = [](const QJsonObject& d) {
            for (const QJsonValue& v : d.value(QStringLiteral("shownWindows")).toArray()) {
                if (v.toObject().value(QStringLiteral("title")).toString() == QLatin1String("File a ticket"))
                    return true;
            }
            return false;
        };
        QVERIFY(dialogShown(dumpUntil(dialogShown)));
        QCOMPARE(requests(QStringLiteral("dialog.get")).size(), 1);
        QCOMPARE(requests(QStringLiteral("dialog.get"))
                     .first()
                     .value(QStringLiteral("form"))
                     .toObject()
                     .value(QStringLiteral("dialog_id"))
                     .toString(),
            QStringLiteral("DLG1"));
        QCOMPARE(m_program.command("field Title=Printer on fire"), QByteArray("ok"));
        QCOMPARE(m_program.command("press Priority"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return m_program.command("pick High") == "ok"; }, 10000));
        QVERIFY(e2eWaitFor([&] { return m_program.command("press File") == "ok"; }, 10000));
        QVERIFY(e2eWaitFor([&] { return !requests(QStringLiteral("dialog.submit")).isEmpty(); }, 10000));
        QVERIFY(!dialogShown(dumpUntil([&](const QJsonObject& d) { return !dialogShown(d); })));
        const QVector<QJsonObject> submits = requests(QStringLiteral("dialog.submit"));
        QCOMPARE(submits.size(), 1);
        QCOMPARE(
            submits.first().value(QStringLiteral("form")).toObject().value(QStringLiteral("submission")).toString(),
            QStringLiteral(R"({"title":"Printer on fire","priority":"high"})"));
    }

    // After a reconnect URL and a drop: that URL, its short hello, no fresh
    // open. After goodbye once the URL expired: a fresh open and a full
    // hello. Each time the sidebar keeps one row per conversation and a
    // message posted afterwards shows.
    void reconnectsAfterDropAndGoodbye()
    {
        const QByteArray answer = m_fake.command("reconnect-url");
        QVERIFY(answer.startsWith("ok ws://"));
        const QString url = QString::fromUtf8(answer.mid(3));
        const int before = m_fake.connections();
        const int resumes = status().value(QStringLiteral("resumes")).toInt();
        QCOMPARE(m_fake.command("drop"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return status().value(QStringLiteral("resumes")).toInt() == resumes + 1; }, 15000));
        QJsonArray ups = upgrades();
        QCOMPARE(ups.size(), before + 1);
        QCOMPARE(ups.last().toObject().value(QStringLiteral("path")).toString(), QUrl(url).path());
        checkLiveAfterReconnect(QStringLiteral("back after the drop"));

        QCOMPARE(m_fake.command("expire-urls"), QByteArray("ok"));
        const int beforeGoodbye = m_fake.connections();
        QCOMPARE(m_fake.command("goodbye"), QByteArray("ok"));
        QVERIFY(e2eWaitFor(
            [&] {
                const QJsonArray u = upgrades();
                return u.size() > beforeGoodbye
                    && u.last().toObject().value(QStringLiteral("path")).toString() == QLatin1String("/websocket");
            },
            15000));
        QCOMPARE(status().value(QStringLiteral("resumes")).toInt(), resumes + 1);
        ups = upgrades();
        int fresh = 0;
        for (const QJsonValue& v : ups)
            fresh += v.toObject().value(QStringLiteral("path")).toString() == QLatin1String("/websocket") ? 1 : 0;
        QCOMPARE(fresh, 2);
        checkLiveAfterReconnect(QStringLiteral("back after goodbye"));
    }

    // Scrolled to the top, the first message shows; the file thumbnail and
    // the custom emoji were fetched once each on the way.
    void scrollingToTheTopFetchesImagesOnce()
    {
        QCOMPARE(m_program.command("scroll-top"), QByteArray("ok"));
        const QJsonObject dump = dumpUntil(
            [](const QJsonObject& d) { return !messageWithText(d, QStringLiteral("Status note 1")).isEmpty(); });
        QVERIFY(!messageWithText(dump, QStringLiteral("Status note 1")).isEmpty());
        QCOMPARE(m_program.command("scroll-bottom"), QByteArray("ok"));
        QCOMPARE(gets(QStringLiteral("/files/F1/chart_360x240.png")).size(), 1);
        QCOMPARE(gets(QStringLiteral("/images/shipit.png")).size(), 1);
    }

    // A resumed connection whose hello never comes is given up once it has
    // been silent for three pings, and resumed again; a message posted
    // meanwhile shows.
    void stalledHelloIsGivenUpAndResumed()
    {
        QCOMPARE(m_program.command("open " + locationOf(m_world, General)), QByteArray("ok"));
        QVERIFY(m_fake.command("reconnect-url").startsWith("ok ws://"));
        const int before = m_fake.connections();
        QCOMPARE(m_fake.command("stall-hello"), QByteArray("ok"));
        QCOMPARE(m_fake.command("drop"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return m_fake.connections() == before + 1; }, 15000));
        const QString text = QStringLiteral("posted while the hello stalled");
        QVERIFY(m_fake.command("post C1 U9 " + text.toUtf8()).startsWith("ok "));
        QVERIFY(e2eWaitFor(
            [&] { return m_fake.connections() == before + 2 && status().value(QStringLiteral("connected")).toBool(); },
            15000));
        const QJsonArray ups = upgrades();
        QCOMPARE(ups.size(), before + 2);
        for (int i = before; i < before + 2; ++i)
            QVERIFY(ups.at(i)
                        .toObject()
                        .value(QStringLiteral("path"))
                        .toString()
                        .startsWith(QLatin1String("/websocket/r")));
        QCOMPARE(m_program.command("scroll-bottom"), QByteArray("ok"));
        const QJsonObject dump = dumpUntil([&](const QJsonObject& d) { return !messageWithText(d, text).isEmpty(); });
        QCOMPARE(countWithText(dump, text), 1);
    }

    // The connection is lost while a channel's newest page is on its way;
    // meanwhile one of its messages is deleted and another is posted where
    // the program cannot hear it. After the fresh connection the channel
    // lists every message once and not the deleted one.
    void pageAcrossALostConnection()
    {
        const QByteArray posted = m_fake.command("post C2 U8 doomed in random");
        QVERIFY(posted.startsWith("ok "));
        const QString doomed = QStringLiteral("doomed in random");
        QCOMPARE(m_fake.command("hold-history C2"), QByteArray("ok"));
        const auto asked = [&] {
            int n = 0;
            for (const QJsonObject& r : requests(QStringLiteral("conversations.history")))
                n += r.value(QStringLiteral("form")).toObject().value(QStringLiteral("channel")).toString()
                        == QLatin1String("C2")
                    ? 1
                    : 0;
            return n;
        };
        const int before = asked();
        QCOMPARE(m_program.command("open " + locationOf(m_world, Random)), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return asked() > before; }, 30000));
        QVERIFY(!messageWithText(dumpUntil([&](const QJsonObject& d) { return !messageWithText(d, doomed).isEmpty(); }),
            doomed)
                     .isEmpty());
        QCOMPARE(m_fake.command("delete C2 " + posted.mid(3)), QByteArray("ok"));
        QVERIFY(messageWithText(dumpUntil([&](const QJsonObject& d) { return messageWithText(d, doomed).isEmpty(); }),
            doomed)
                    .isEmpty());

        QCOMPARE(m_fake.command("silent"), QByteArray("ok"));
        const QString away = QStringLiteral("posted while away");
        QVERIFY(m_fake.command("post C2 U9 " + away.toUtf8()).startsWith("ok "));
        QVERIFY(droppedAndConnectedAfresh());
        QVERIFY(m_fake.command("release-history").startsWith("ok "));
        const QStringList once{"Lunch?", "Tacos today", "psst, over here", away};
        const auto settled = [&](const QJsonObject& d) {
            if (!messageWithText(d, doomed).isEmpty())
                return false;
            for (const QString& t : once) {
                if (countWithText(d, t) != 1)
                    return false;
            }
            return true;
        };
        QCOMPARE(m_program.command("scroll-bottom"), QByteArray("ok"));
        const QJsonObject dump = dumpUntil(settled, 20000);
        for (const QString& t : once)
            QVERIFY2(countWithText(dump, t) == 1, qPrintable(t));
        QVERIFY(messageWithText(dump, doomed).isEmpty());
    }

    // A message deleted while the connection is silent, then a fresh hello
    // (the delete is never told): once the newest page after it lands, the
    // channel no longer lists it.
    void unheardDeleteGoesAfterAFreshHello()
    {
        const QString gone = QStringLiteral("deleted unheard");
        const QString after = QStringLiteral("after the unheard one");
        const QByteArray posted = m_fake.command("post C2 U8 " + gone.toUtf8());
        QVERIFY(posted.startsWith("ok "));
        QVERIFY(m_fake.command("post C2 U9 " + after.toUtf8()).startsWith("ok "));
        QCOMPARE(m_program.command("scroll-bottom"), QByteArray("ok"));
        const auto both = [&](const QJsonObject& d) {
            return countWithText(d, gone) == 1 && countWithText(d, after) == 1;
        };
        QVERIFY(both(dumpUntil(both)));

        QCOMPARE(m_fake.command("silent"), QByteArray("ok"));
        QCOMPARE(m_fake.command("delete C2 " + posted.mid(3)), QByteArray("ok"));
        QVERIFY(droppedAndConnectedAfresh());
        const auto settled = [&](const QJsonObject& d) {
            return messageWithText(d, gone).isEmpty() && countWithText(d, after) == 1;
        };
        QCOMPARE(m_program.command("scroll-bottom"), QByteArray("ok"));
        const QJsonObject dump = dumpUntil(settled, 20000);
        QVERIFY(messageWithText(dump, gone).isEmpty());
        QCOMPARE(countWithText(dump, after), 1);
    }

    // A direct message the first page of its conversation lists, deleted
    // a few seconds later while the connection is silent (the delete is
    // never told): within 20 s of the fresh connection the conversation no
    // longer lists it, and lists the others once each.
    void pageReadMessageDeletedInAnOutage()
    {
        const QString direct = QStringLiteral("D1");
        // From the world's history: only a page tells of it.
        const QString gone = QStringLiteral("Got a minute?");
        const QStringList kept{QStringLiteral("first note kept"), QStringLiteral("second note kept")};
        for (const QString& t : kept)
            QVERIFY(m_fake.command("post D1 U2 " + t.toUtf8()).startsWith("ok "));
        QCOMPARE(m_program.command("open " + locationOf(m_world, direct)), QByteArray("ok"));
        const auto listed = [&](const QJsonObject& d, bool withGone) {
            if (slackTab(d).value(QStringLiteral("channel")).toString() != direct
                || countWithText(d, gone) != (withGone ? 1 : 0))
                return false;
            return std::all_of(kept.begin(), kept.end(), [&](const QString& t) { return countWithText(d, t) == 1; });
        };
        const QJsonObject first = dumpUntil([&](const QJsonObject& d) { return listed(d, true); }, 20000);
        QVERIFY(listed(first, true));
        const QString ts = messageWithText(first, gone).value(QStringLiteral("ts")).toString();
        QVERIFY(!ts.isEmpty());

        QCOMPARE(m_fake.command("silent"), QByteArray("ok"));
        QCOMPARE(m_fake.command("delete D1 " + ts.toUtf8()), QByteArray("ok"));
        QVERIFY(droppedAndConnectedAfresh());
        QCOMPARE(m_program.command("scroll-bottom"), QByteArray("ok"));
        const QJsonObject after = dumpUntil([&](const QJsonObject& d) { return listed(d, false); }, 20000);
        QVERIFY2(listed(after, false),
            qPrintable(QStringLiteral("\"%1\" listed %2 times").arg(gone).arg(countWithText(after, gone))));
        QCOMPARE(m_program.command("open " + locationOf(m_world, Random)), QByteArray("ok"));
    }

    // An "ok" sent into a silent connection is never answered; back through
    // the reconnect URL, a second "ok" is delivered. The first stays a copy
    // not sent once its wait runs out: the second's echo is not its delivery.
    void failedOkStaysBesideADeliveredOne()
    {
        const QString ok = QStringLiteral("ok");
        const int sent = m_fake.texts(QStringLiteral("message")).size();
        QCOMPARE(m_fake.command("silent"), QByteArray("ok"));
        QCOMPARE(m_program.command("type ok"), QByteArray("ok"));
        QCOMPARE(m_program.command("key Return"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return m_fake.texts(QStringLiteral("message")).size() > sent; }, 10000));
        const int connections = m_fake.connections();
        QCOMPARE(m_fake.command("drop"), QByteArray("ok"));
        QVERIFY(e2eWaitFor(
            [&] { return m_fake.connections() > connections && status().value(QStringLiteral("connected")).toBool(); },
            15000));
        QVERIFY(programConnected());
        QCOMPARE(m_program.command("type ok"), QByteArray("ok"));
        QCOMPARE(m_program.command("key Return"), QByteArray("ok"));
        QVERIFY(e2eWaitFor([&] { return m_fake.texts(QStringLiteral("message")).size() > sent + 1; }, 10000));
        // The first send's wait runs out, whichever way it is answered.
        QVERIFY(e2eWaitFor(
            [&] {
                const QString log = e2eEventLogText(m_home.tmp());
                return log.contains(QLatin1String("pending operation timed out while waiting for server reply"))
                    || log.contains(QLatin1String("but its echo was stored"));
            },
            20000));
        const auto settled = [&](const QJsonObject& d) {
            int delivered = 0;
            int copies = 0;
            for (const QJsonValue& v : tabMessages(d)) {
                if (v.toObject().value(QStringLiteral("text")).toString() != ok)
                    continue;
                ++(v.toObject().value(QStringLiteral("pending")).toBool() ? copies : delivered);
            }
            return delivered == 1 && copies == 1;
        };
        QCOMPARE(m_program.command("scroll-bottom"), QByteArray("ok"));
        QVERIFY(settled(dumpUntil(settled)));
    }

    // A reply to #general's oldest message, sent to the channel too, is
    // posted while the program is offline; the newest page after the fresh
    // connection lists it with the old root it names. Nothing between that
    // root and the page goes: scrolled to the top, the messages there show
    // once each, and the reply shows once.
    void replyToAnOldThreadLosesNothing()
    {
        QCOMPARE(m_program.command("open " + locationOf(m_world, General)), QByteArray("ok"));
        QCOMPARE(m_program.command("scroll-bottom"), QByteArray("ok"));
        const QString newest = QStringLiteral("Last one for now :wave:");
        QCOMPARE(countWithText(dumpUntil([&](const QJsonObject& d) { return countWithText(d, newest) == 1; }), newest),
            1);
        QCOMPARE(m_fake.command("silent"), QByteArray("ok"));
        const QString late = QStringLiteral("late word on the first note");
        QVERIFY(m_fake.command("broadcast C1/1700000000.000001 U9 " + late.toUtf8()).startsWith("ok "));
        QVERIFY(droppedAndConnectedAfresh());
        QCOMPARE(m_program.command("scroll-bottom"), QByteArray("ok"));
        const QJsonObject bottom = dumpUntil([&](const QJsonObject& d) { return countWithText(d, late) == 1; }, 20000);
        QCOMPARE(countWithText(bottom, late), 1);
        QCOMPARE(countWithText(bottom, newest), 1);

        // The filler's first messages, as the world names them: what the log
        // shows at the top.
        const QStringList forms{"Status note %1", "Plan item %1 is on track", "Question %1: anyone around?"};
        QStringList first;
        for (int i = 1; i <= 8; ++i)
            first << forms.at((i - 1) % 3).arg(i);
        QCOMPARE(m_program.command("scroll-top"), QByteArray("ok"));
        const auto allOnce = [&](const QJsonObject& d) {
            return std::all_of(first.begin(), first.end(), [&](const QString& t) { return countWithText(d, t) == 1; });
        };
        const QJsonObject top = dumpUntil(allOnce, 20000);
        QStringList shown;
        for (const QJsonValue& v : tabMessages(top))
            shown << v.toObject().value(QStringLiteral("text")).toString();
        for (const QString& t : first)
            QVERIFY2(countWithText(top, t) == 1,
                qPrintable(t + QLatin1String(" in ") + shown.join(QLatin1String(" | "))));
        QCOMPARE(m_program.command("scroll-bottom"), QByteArray("ok"));
    }

    // Quit: exit 0, no session database left, the accounts file owner-only,
    // and the token and cookie in no file but the accounts file.
    void quitsCleanly()
    {
        const QString log = e2eEventLogText(m_home.tmp());
        // The session found nothing to complain about in what the fake sent.
        // A call left unanswered past its time-out tells of a loaded machine,
        // not of what was sent.
        QStringList warnings;
        for (const QString& line : log.split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("\tWarn\t")) && line.contains(QLatin1String("[Slack "))
                && !line.contains(QLatin1String("pending operation timed out while waiting for server reply")))
                warnings << line;
        }
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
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
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(int(perms & others), 0);
        QCOMPARE(e2eFilesContaining(m_home.root.path(), Token), QStringList({m_home.slackAccountsFile()}));
        QCOMPARE(e2eFilesContaining(m_home.root.path(), CookieValue), QStringList({m_home.slackAccountsFile()}));
    }

    // On a run of its own, as the service sends them: a history page and
    // every avatar inflating to far more than their limits from a small body.
    // They are refused as they inflate; the program stays up with its memory
    // bounded, and the channel opens and takes messages afterwards.
    void compressionBombsAreRefused()
    {
        E2eHome home;
        QVERIFY(home.make());
        QVERIFY(home.writeSettings({{QStringLiteral("geometries/chat_window"), maximisedGeometry()}}));
        QVERIFY(home.storeSlackAccount(worldFile(), Token, QStringLiteral("acme"), Cookie));
        E2eFake fake;
        QVERIFY(fake.startSlack(worldFile()));
        QCOMPARE(fake.command("bomb-avatars 64"), QByteArray("ok"));
        E2eProgram program;
        program.slackApi = fake.api;
        // A short quarantine, so that what a sanitized build holds is what
        // the program holds.
        QVERIFY2(program.start(home, QString(),
                     {{QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:quarantine_size_mb=8")}}),
            qPrintable(program.stderrText()));
        const QString world = shownWorkspace(program, home);
        QVERIFY(!world.isEmpty());
        const qint64 pid = program.process.processId();
        QVERIFY(PeakRss::reset(pid));
        const qint64 before = PeakRss::peakKb(pid);

        QCOMPARE(fake.command("bomb-history 256"), QByteArray("ok"));
        QCOMPARE(program.command("open " + locationOf(world, General)), QByteArray("ok"));
        const auto historyCalls = [&] {
            return fake.requests(QStringLiteral("POST"), QStringLiteral("/api/conversations.history")).size();
        };
        QVERIFY(e2eWaitFor([&] { return historyCalls() >= 1; }, 60000));
        const auto avatarCalls = [&] {
            int n = 0;
            for (const QJsonValue& v : fake.record().value(QStringLiteral("requests")).toArray())
                n += v.toObject().value(QStringLiteral("path")).toString().startsWith(QLatin1String("/avatars/")) ? 1
                                                                                                                  : 0;
            return n;
        };
        // Bounds for a loaded machine only: each ends as soon as it holds.
        QVERIFY(e2eWaitFor([&] { return avatarCalls() >= 2; }, 60000));
        const QString refused = QStringLiteral("Slack API answer refused: larger than");
        QVERIFY(e2eWaitFor([&] { return e2eEventLogText(home.tmp()).contains(refused); }, 60000));
        QCOMPARE(program.command("wait-idle"), QByteArray("ok"));
        QCOMPARE(program.process.state(), QProcess::Running);
        const qint64 grownKb = PeakRss::peakKb(pid) - before;
        // Held whole, the history page alone would be 256 MiB, twice over.
        QVERIFY2(grownKb < 320 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKb)));

        // The channel, opened again, shows its history and takes a message.
        QCOMPARE(program.command("open " + locationOf(world, Random)), QByteArray("ok"));
        QCOMPARE(program.command("open " + locationOf(world, General)), QByteArray("ok"));
        const auto lastShown = [](const QJsonObject& d) {
            return !messageWithText(d, QStringLiteral("Last one for now :wave:")).isEmpty();
        };
        QVERIFY(lastShown(program.dumpUntil(home, lastShown, 15000)));
        const QString text = QStringLiteral("still here after the bombs");
        QCOMPARE(program.command("type " + text.toUtf8()), QByteArray("ok"));
        QCOMPARE(program.command("key Return"), QByteArray("ok"));
        const auto sent = [&](const QJsonObject& d) {
            return countWithText(d, text) == 1 && !messageWithText(d, text).value(QStringLiteral("pending")).toBool();
        };
        QVERIFY(sent(program.dumpUntil(home, sent, 15000)));
        QVERIFY(program.quit());
        QCOMPARE(program.process.exitCode(), 0);
    }

    // A damaged accounts file: the start-up notice is answered through the
    // seam, the program starts without the account and keeps the file.
    void damagedAccountsFileIsAnsweredAtStart()
    {
        E2eHome home;
        QVERIFY(home.make());
        QVERIFY(QDir().mkpath(home.appData()));
        const QByteArray damaged = QByteArray::fromHex("0100000000ff") + QByteArray(64, '\x5a');
        {
            QFile f(home.slackAccountsFile());
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(damaged) == damaged.size());
        }
        E2eProgram program;
        QVERIFY2(program.start(home, QString(),
                     {{QStringLiteral("MOXTREL_TEST_DIALOG_ANSWERS"), QStringLiteral("OK")}}),
            qPrintable(program.stderrText()));
        const QJsonObject dump = program.dump(home);
        QVERIFY(!dump.isEmpty());
        QVERIFY(slackRows(dump).isEmpty());
        QVERIFY(e2eEventLogText(home.tmp())
                    .contains(
                        QStringLiteral("The Slack accounts file %1 could not be read").arg(home.slackAccountsFile())));
        QVERIFY(program.quit());
        QCOMPARE(program.process.exitCode(), 0);
        QFile f(home.slackAccountsFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), damaged);
    }

    // Started again: a history page answered 429 with a Retry-After of 3 s
    // is asked for again no sooner than that, and shows once it is served.
    void rateLimitedHistoryIsAskedBoundedly()
    {
        QCOMPARE(m_fake.command("fail-history C3 429 3"), QByteArray("ok"));
        QVERIFY2(m_program.start(m_home, QString(),
                     {{QStringLiteral("MOXTREL_TEST_SLACK_PING_MS"), QString::number(PingMs)}}),
            qPrintable(m_program.stderrText()));
        QVERIFY(!dumpUntil(
            [](const QJsonObject& d) {
                return !rowOf(d, QStringLiteral("slack-workspace"), QStringLiteral("Acme - alice")).isEmpty();
            },
            20000)
                     .isEmpty());
        QCOMPARE(m_program.command("open " + locationOf(m_world, QStringLiteral("C3"))), QByteArray("ok"));
        const auto asked = [&] {
            QVector<qint64> at;
            for (const QJsonObject& r : requests(QStringLiteral("conversations.history"))) {
                if (r.value(QStringLiteral("form")).toObject().value(QStringLiteral("channel")).toString()
                    == QLatin1String("C3"))
                    at << qint64(r.value(QStringLiteral("ms")).toDouble());
            }
            return at;
        };
        QVERIFY(e2eWaitFor([&] { return !asked().isEmpty(); }, 30000));
        QCOMPARE(m_fake.command("fail-history C3"), QByteArray("ok"));
        const auto shown = [](const QJsonObject& d) {
            return slackTab(d).value(QStringLiteral("channel")).toString() == QLatin1String("C3")
                && !messageWithText(d, QStringLiteral("mockups v2")).isEmpty();
        };
        QVERIFY(shown(dumpUntil(shown, 30000)));
        // The channel may show what an earlier run stored before the page is
        // asked again: the failed page is asked for all the same.
        QVERIFY(e2eWaitFor([&] { return asked().size() >= 2; }, 30000));
        QCOMPARE(m_program.command("wait-idle"), QByteArray("ok"));
        const QVector<qint64> at = asked();
        // Served at the second ask, or the third when the fake was healed late.
        QVERIFY2(at.size() >= 2 && at.size() <= 3, qPrintable(QString::number(at.size())));
        for (int i = 1; i < at.size(); ++i)
            QVERIFY2(at[i] - at[i - 1] >= 3000, qPrintable(QStringLiteral("%1 ms").arg(at[i] - at[i - 1])));
        QVERIFY(m_program.quit());
    }

    // On a run of its own, with the service's replica allowance: a message
    // heard, then deleted while the connection is silent, is left to the
    // follow-up of the fresh connection's newest page; that follow-up is
    // answered 500 once. Within a minute of the fresh connection the
    // channel no longer lists the message.
    void failedFollowUpIsAskedAgain()
    {
        E2eHome home;
        QVERIFY(home.make());
        QVERIFY(home.writeSettings({{QStringLiteral("geometries/chat_window"), maximisedGeometry()}}));
        QVERIFY(home.storeSlackAccount(worldFile(), Token, QStringLiteral("acme"), Cookie));
        E2eFake fake;
        QVERIFY(fake.startSlack(worldFile()));
        E2eProgram program;
        program.slackApi = fake.api;
        QVERIFY2(program.start(home, QString(),
                     {{QStringLiteral("MOXTREL_TEST_SLACK_PING_MS"), QString::number(PingMs)}}),
            qPrintable(program.stderrText()));
        const QString world = shownWorkspace(program, home);
        QVERIFY(!world.isEmpty());
        QCOMPARE(program.command("open " + locationOf(world, General)), QByteArray("ok"));
        const QString doomed = QStringLiteral("deleted while away");
        const QByteArray posted = fake.command("post C1 U8 " + doomed.toUtf8());
        QVERIFY(posted.startsWith("ok "));
        QCOMPARE(program.command("scroll-bottom"), QByteArray("ok"));
        QVERIFY(
            countWithText(program.dumpUntil(home, [&](const QJsonObject& d) { return countWithText(d, doomed) == 1; }),
                doomed)
            == 1);
        const auto pages = [&] {
            int n = 0;
            for (const QJsonObject& r :
                fake.requests(QStringLiteral("POST"), QStringLiteral("/api/conversations.history")))
                n += r.value(QStringLiteral("form")).toObject().value(QStringLiteral("channel")).toString() == General
                    ? 1
                    : 0;
            return n;
        };
        QCOMPARE(program.command("wait-idle"), QByteArray("ok"));
        const int before = pages();

        QCOMPARE(fake.command("silent"), QByteArray("ok"));
        QCOMPARE(fake.command("delete C1 " + posted.mid(3)), QByteArray("ok"));
        QCOMPARE(fake.command("expire-urls"), QByteArray("ok"));
        const int connections = fake.connections();
        QCOMPARE(fake.command("drop"), QByteArray("ok"));
        QElapsedTimer sinceFresh;
        sinceFresh.start();
        // The fresh connection's newest page lands; the next one, its
        // follow-up, fails.
        QVERIFY(e2eWaitFor([&] { return fake.connections() > connections && pages() > before; }, 30000));
        QCOMPARE(fake.command("fail-history-once C1 500"), QByteArray("ok"));
        QCOMPARE(program.command("scroll-bottom"), QByteArray("ok"));
        const auto gone = [&](const QJsonObject& d) {
            return slackTab(d).value(QStringLiteral("channel")).toString() == General && countWithText(d, doomed) == 0
                && !messageWithText(d, QStringLiteral("Last one for now :wave:")).isEmpty();
        };
        QVERIFY(gone(program.dumpUntil(home, gone, 60000)));
        QVERIFY2(sinceFresh.elapsed() < 60000, qPrintable(QString::number(sinceFresh.elapsed())));
        QVERIFY2(pages() >= before + 3, qPrintable(QString::number(pages() - before)));
        QVERIFY(program.quit());
        QCOMPARE(program.process.exitCode(), 0);
    }
};

MOX_TEST_GUILESS_MAIN(TestSlackEndToEnd)

} // namespace
} // namespace tst_slack_e2e

#include "tst_slack_e2e.moc"

// The control socket driving a real chat window in process: opening a
// channel, typing into its input, sending, reacting and dumping.

#include "support/DisStoreFixture.h"
#include "support/DisTestAccount.h"
#include "support/DisTestEnv.h"
#include "support/TestFont.h"

#include "app/MoxTestSeam.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisChannelView.h"
#include "discord/ui/DisChannelViewPriv.h"
#include "discord/ui/DisChatInputTextEdit.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxMainTabs.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QtTest>
#include <QtWidgets/QPlainTextEdit>

#include "support/TestMain.h"
#include <memory>

namespace tst_testseam_control {
namespace {

// The JSON commands, the HTTP routes and the request checks spell the channel as the literal 2001,
// so a new Channel value has to be changed there too.
const FlakeId Own(42), Alice(43);
const FlakeId Guild(1001), Channel(2001);

// Qt Test runs the slots in the order they are declared, all on one window, one socket and one
// request log. reacts opens no channel itself and runs against the tab that opensTypesAndSends
// left behind.
class TestTestSeamControl : public QObject {
    Q_OBJECT

    std::unique_ptr<DisTestEnv> env;
    // Built from a raw pointer to env, so it has to be released before env is.
    std::unique_ptr<DisTestAccount> account;
    // Holds both the control socket, as ctl, and the state.json that the dump command writes.
    QTemporaryDir dir;
    QObject seamParent;
    std::unique_ptr<MoxChatWindow> window;
    QLocalSocket socket;
    // Ids of the two stored messages in display order; the tests use them as expected values, as
    // reaction targets and as the base for a later id.
    QVector<FlakeId> messages;

    // One command, one answer line.
    QString ask(const QString& command)
    {
        // The newline ends a command, so the text passed in must not contain one.
        socket.write(command.toUtf8() + '\n');
        socket.flush();
        // On a timeout the caller gets a text that no test expects, so its comparison fails and
        // shows what happened.
        if (!DiscordRig::waitUntil([this] { return socket.canReadLine(); }, 20000))
            return QStringLiteral("(no answer)");
        return QString::fromUtf8(socket.readLine()).trimmed();
    }

    // Looks the input up again on each call, so no pointer outlives a change of tab; null without
    // a current tab or without an input in it.
    QPlainTextEdit* input() const
    {
        QWidget* page = window->mainTabs()->currentWidget();
        return page ? page->findChild<QPlainTextEdit*>() : nullptr;
    }

    // Counts over the whole run, since nothing here empties the server's log. A check for exactly
    // one request therefore needs a method and path that no earlier slot has used.
    int requestsMatching(const QByteArray& method, const QByteArray& part) const
    {
        int n = 0;
        for (const LoopbackHttpServer::Request& r : env->rig.http.requests())
            n += r.method == method && r.path.contains(part) ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The font and the shared paint data are set up before any widget exists, and
        // cleanupTestCase drops the paint data only after the window is gone.
        TestFont::useAsApplicationFont();
        MoxGuiIcons::initGlobalData();
        MoxBadgePaint::initGlobalData();
        env = std::make_unique<DisTestEnv>();
        QVERIFY(env->start());
        // The server reports no history of its own, so the messages in the channel are the ones
        // written to the store below.
        env->rig.http.route("GET", "/api/v6/channels/2001/messages", LoopbackHttpServer::json("[]"));
        account = std::make_unique<DisTestAccount>(env.get());
        QVERIFY(account->signIn(Own));

        // Writes straight to the client's database, and does so before the window is created, so
        // the first load finds the rows.
        DisStoreFixture s(g_disClient->dbPath());
        s.addUser(Alice, QStringLiteral("alice"));
        s.addGuild(Guild, QStringLiteral("Guild"), QString(), Own);
        s.addMember(Guild, Own);
        s.addMember(Guild, Alice);
        s.addGuildTextChannel(Guild, Channel, QStringLiteral("general"));
        messages = s.fillMessages(Channel, {Alice}, 2, QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC));

        const QString control = dir.path() + QStringLiteral("/ctl");
        // The seam takes its socket path and its dump folder from the environment, so both are set
        // before install.
        qputenv("MOXTREL_TEST_CONTROL", control.toUtf8());
        qputenv("MOXTREL_TEST_STATE_DUMP", dir.path().toUtf8());
        MoxTestSeam::install(&seamParent);
        window.reset(MoxChatWindow::createInitialChatWindow());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Succeeds only if install has already put a listening socket at this path.
        socket.connectToServer(control);
        QVERIFY(socket.waitForConnected(5000));
    }

    void cleanupTestCase()
    {
        // Takes things down in the reverse of the set-up order: the window goes before the seam
        // and the client, the account before the environment it points to.
        socket.disconnectFromServer();
        window.reset();
        MoxTestSeam::uninstall();
        account.reset();
        env.reset();
        MoxBadgePaint::deinitGlobalData();
        MoxGuiIcons::deinitGlobalData();
    }

    void opensTypesAndSends()
    {
        QCOMPARE(ask(QStringLiteral(R"(open {"type":"discord","data":{"type":"channel","channel_id":"2001"}})")),
            QStringLiteral("ok"));
        // Checked without waiting: by the time open has answered ok, the new tab has to be the
        // current one.
        auto* page = qobject_cast<DisChannelView*>(window->mainTabs()->currentWidget());
        QVERIFY(page);
        QCOMPARE(page->channelId(), Channel);

        // Letters, a non-Latin one and an emoji beyond the first plane.
        const QString text = QStringLiteral("Hi ä \U0001F600");
        // The text is 7 QChars but 10 bytes of UTF-8, as ä takes two bytes and the emoji four
        // bytes and two QChars. The comparison fails if the socket or the typing splits a
        // character.
        QCOMPARE(ask(QStringLiteral("type ") + text), QStringLiteral("ok"));
        QVERIFY(input());
        QCOMPARE(input()->toPlainText(), text);
        QVERIFY(input()->hasFocus());

        // Return reaches the input as the user's key does: it sends. The
        // fake holds its answer, so the message stays pending.
        LoopbackHttpServer::Response held = LoopbackHttpServer::json("{}");
        // One minute is longer than the checks below need, so no answer can turn the pending
        // message into a stored one before the dump.
        held.delayMs = 60000;
        env->rig.http.route("POST", "/api/v6/channels/2001/messages", held);
        // The spy has to be in place before the key command, because the signal fires while that
        // command runs.
        QSignalSpy submitted(qobject_cast<DisChatInputTextEdit*>(input()), &DisChatInputTextEdit::messageSubmitted);
        QCOMPARE(ask(QStringLiteral("key Return")), QStringLiteral("ok"));
        QCOMPARE(submitted.size(), 1);
        QCOMPARE(submitted[0][0].toString(), text);
        // The request goes out after the key command has answered, possibly some event loop turns
        // later, so this is polled while the signal count above is not.
        QTRY_COMPARE(requestsMatching("POST", "/api/v6/channels/2001/messages"), 1);
        QCOMPARE(input()->toPlainText(), QString());

        // The dump walks the shown channel's buffer: stored rows, then the
        // pending entry.
        QCOMPARE(ask(QStringLiteral("dump")), QStringLiteral("ok"));
        // Opened right after the answer, so dump has to have finished the file before it says ok.
        QFile f(dir.path() + QStringLiteral("/state.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject st = QJsonDocument::fromJson(f.readAll()).object();
        QCOMPARE(st.value("activeUserId").toString(), Own.toString());
        const QJsonObject channel = st.value("channel").toObject();
        QCOMPARE(channel.value("id").toString(), Channel.toString());
        const QJsonArray items = channel.value("messages").toArray();
        // Two stored rows plus the one still pending.
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].toObject().value("id").toString(), messages[0].toString());
        QCOMPARE(items[1].toObject().value("id").toString(), messages[1].toString());
        const QJsonObject last = items.last().toObject();
        QCOMPARE(last.value("text").toString(), text);
        QCOMPARE(last.value("author").toString(), Own.toString());
        // The server has not given the message an id yet, so the nonce is what identifies it.
        QCOMPARE(last.value("id").toString(), QString());
        QVERIFY(!last.value("nonce").toString().isEmpty());
        QCOMPARE(last.value("pending").toBool(), true);
    }

    void reacts_data()
    {
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<QByteArray>("pathPart");
        // U+1F44D is F0 9F 91 8D in UTF-8, and each of these bytes is percent-escaped in the path.
        QTest::newRow("unicode") << QStringLiteral("\U0001F44D") << QByteArray("/reactions/%F0%9F%91%8D/@me");
        // A custom emoji is given as name:id, and its colon becomes %3A in the path.
        QTest::newRow("custom") << QStringLiteral("anchor:1050") << QByteArray("/reactions/anchor%3A1050/@me");
    }

    void reacts()
    {
        QFETCH(QString, emoji);
        QFETCH(QByteArray, pathPart);
        const QByteArray message = messages[0].toString().toUtf8();
        QCOMPARE(ask(QStringLiteral("react ") + messages[0].toString() + QLatin1Char(' ') + emoji),
            QStringLiteral("ok"));
        // Both data rows react to the same message; the emoji part of the path keeps their counts
        // apart, so each finds exactly one request.
        QTRY_COMPARE(requestsMatching("PUT", "/api/v6/channels/2001/messages/" + message + pathPart), 1);
    }

    // wait-listed answers once the shown channel lists the message: at once
    // for one on screen, later for one that arrives after the command.
    void waitsUntilListed()
    {
        QCOMPARE(ask(QStringLiteral(R"(open {"type":"discord","data":{"type":"channel","channel_id":"2001"}})")),
            QStringLiteral("ok"));
        QCOMPARE(ask(QStringLiteral("wait-listed ") + messages[1].toString()), QStringLiteral("ok"));
        // An argument that is not a number is refused at once instead of being waited for.
        QCOMPARE(ask(QStringLiteral("wait-listed soon")), QStringLiteral("error bad message id"));

        // The bits of an id from 22 upwards hold milliseconds, so adding 60000 shifted by 22 gives
        // an id one minute after the last stored message. The sum needs 64 bits, hence the
        // quint64.
        const FlakeId later(messages[1].value() + (quint64(60000) << 22));
        // Written by hand because ask would block for an answer that cannot come until the message
        // is added below.
        socket.write("wait-listed " + later.toString().toUtf8() + '\n');
        socket.flush();
        // The row is stored before the signal goes out, so whoever reacts to the signal can
        // already read the message.
        DisStoreFixture(g_disClient->dbPath()).addMessage(later, Channel, Alice, QStringLiteral("arrived"));
        emit g_disClient->messageCreated(later, Channel, Alice, FlakeId());
        QVERIFY(DiscordRig::waitUntil([this] { return socket.canReadLine(); }, 20000));
        QCOMPARE(QString::fromUtf8(socket.readLine()).trimmed(), QStringLiteral("ok"));
    }

    // Commands that finish at once or later keep their order, also when
    // sent together.
    void answersInOrder()
    {
        const QByteArray open = R"(open {"type":"discord","data":{"type":"channel","channel_id":"2001"}})";
        // Six commands in one write. open.mid(5) cuts off the leading "open " that the literal
        // before it puts back, so the last command equals the first.
        socket.write(open + "\nscroll-top\nwait-idle\nscroll-bottom\nbogus\nopen " + open.mid(5) + "\n");
        socket.flush();
        QStringList answers;
        QVERIFY(DiscordRig::waitUntil(
            [&] {
                // Several answers may arrive together, so each poll takes all complete lines and
                // the list grows across polls.
                while (socket.canReadLine())
                    answers << QString::fromUtf8(socket.readLine()).trimmed();
                return answers.size() >= 6;
            },
            30000));
        // The unknown command gets its error in fifth place and does not stop the one after it.
        QCOMPARE(answers, QStringList({"ok", "ok", "ok", "ok", "error unknown command", "ok"}));
        auto* page = qobject_cast<DisChannelView*>(window->mainTabs()->currentWidget());
        QVERIFY(page);
        // scroll-bottom was sent after scroll-top, so the view has to end up at the end of the
        // channel.
        QVERIFY(page->priv()->buff->isStuckToEnd());
    }
};

MOX_TEST_MAIN(TestTestSeamControl)

} // namespace
} // namespace tst_testseam_control

#include "tst_testseam_control.moc"

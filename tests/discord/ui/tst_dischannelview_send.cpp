#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "core/MoxGlobalEvents.h"
#include "core/gui/MoxSettings.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisChannelView.h"
#include "discord/ui/DisChannelViewImpl.h"
#include "discord/ui/DisChannelViewPriv.h"
#include "discord/ui/DisManager.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>

using FakeEtf::Term;

namespace {

const FlakeId Own(10);
const FlakeId Alpha(Q_UINT64_C(175928847299117063));
const FlakeId General(1001);
const FlakeId OwnOld(Q_UINT64_C(900000000000000000));
const FlakeId OwnNewest(Q_UINT64_C(900000000000000100));
const FlakeId AlphaNewer(Q_UINT64_C(900000000000000200));

// A guild with one channel; alpha carries the id the wire forms are checked with.
const char kReady[] = R"({
  "session_id": "send-session",
  "user": {"id": "10", "username": "me", "discriminator": "0010"},
  "guilds": [
    {"id": "100", "name": "Fixture", "owner_id": "10",
     "roles": [{"id": "100", "name": "@everyone", "permissions": 104324161, "position": 0}],
     "channels": [{"id": "1001", "type": 0, "name": "general", "position": 0}],
     "members": [
       {"user": {"id": "10", "username": "me", "discriminator": "0010"}, "roles": []},
       {"user": {"id": "175928847299117063", "username": "alpha", "discriminator": "0001"}, "roles": []}]}],
  "private_channels": []
})";

QByteArray messagesPath(FlakeId channel)
{
    return "/api/v6/channels/" + channel.toString().toUtf8() + "/messages";
}

QByteArray typingPath(FlakeId channel)
{
    return "/api/v6/channels/" + channel.toString().toUtf8() + "/typing";
}

QString contentOf(const LoopbackHttpServer::Request& r)
{
    return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("content")).toString();
}

} // namespace

class TestDisChannelViewSend : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisChannelView> page;

    LoopbackHttpServer& http() { return env->rig.http; }
    QPlainTextEdit* input() { return page->findChild<QPlainTextEdit*>(); }
    DisChannelViewPriv* d() { return page->priv(); }

    // Everything the page sent since the fixture was up.
    QVector<LoopbackHttpServer::Request> sent()
    {
        QVector<LoopbackHttpServer::Request> out;
        for (const auto& r : http().requests()) {
            if (r.path.startsWith("/api/v6/channels/"))
                out << r;
        }
        return out;
    }

    void submit(const QString& text)
    {
        input()->setPlainText(text);
        input()->setFocus();
        QTest::keyClick(input(), Qt::Key_Return);
    }

    // Lets any stray request reach the fake before counting.
    void settle() { QTest::qWait(100); }

    QMessageBox* refusal() { return page->findChild<QMessageBox*>(); }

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

    void init()
    {
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        http().route("GET", messagesPath(General), LoopbackHttpServer::json("[]"));
        http().route("POST", messagesPath(General), LoopbackHttpServer::json("{}"));
        http().route("POST", typingPath(General), LoopbackHttpServer::Response::withStatus(204));
        QVERIFY(env->rig.identifySession(Own, Term::fromJson(QJsonDocument::fromJson(kReady).object())));
        QCOMPARE(g_disManager->activeUserId(), Own);
        {
            DisStoreFixture store(g_disClient->dbPath());
            // Animated emoji need the premium flag.
            store.exec("update user set premium = 1 where id = 10");
            store.exec("insert into emoji (id, name, managed, require_colons, animated) values (5, 'party', 0, 1, 1)");
            store.exec("insert into emoji_guild (emoji_id, guild_id) values (5, 100)");
            store.addMessage(OwnOld, General, Own, QStringLiteral("first"));
            store.addMessage(OwnNewest, General, Own, QStringLiteral("hello <@175928847299117063> <a:party:5>"));
            store.addMessage(AlphaNewer, General, Alpha, QStringLiteral("not mine"));
        }
        page.reset(new DisChannelView);
        page->resize(600, 400);
        page->setChannelId(General);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.data()));
        QTRY_COMPARE(http().requestCount(messagesPath(General)), 1);
        http().clearRequests();
    }

    void cleanup()
    {
        page.reset();
        env.reset();
    }

    // The limit applies to the text as sent, counted in code points.
    void lengthRule_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("wire");
        QTest::addColumn<int>("refusedLength");
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("2000 letters") << QString(2000, 'a') << QString(2000, 'a') << 0;
        QTest::newRow("2001 letters") << QString(2001, 'a') << QString() << 2001;
        QTest::newRow("1000 surrogate pairs") << emoji.repeated(1000) << emoji.repeated(1000) << 0;
        QTest::newRow("mention grows past the limit")
            << QStringLiteral("@alpha#0001") + QString(1985, 'b') << QString() << 2006;
        QTest::newRow("mention and emoji resolved") << QStringLiteral("hi @alpha#0001 :party:")
                                                   << QStringLiteral("hi <@175928847299117063> <a:party:5>") << 0;
    }

    void lengthRule()
    {
        QFETCH(QString, typed);
        QFETCH(QString, wire);
        QFETCH(int, refusedLength);
        submit(typed);
        if (refusedLength) {
            QMessageBox* box = refusal();
            QVERIFY(box);
            QVERIFY(box->isVisible());
            QVERIFY(!box->isModal());
            QCOMPARE(box->text(), QStringLiteral("Messages are limited to 2000 characters. This message is %1 "
                                                 "characters.")
                                      .arg(refusedLength));
            QCOMPARE(input()->toPlainText(), typed);
            settle();
            QCOMPARE(sent().size(), 0);
            return;
        }
        QTRY_COMPARE(sent().size(), 1);
        QCOMPARE(sent()[0].method, QByteArray("POST"));
        QCOMPARE(sent()[0].path, messagesPath(General));
        QCOMPARE(contentOf(sent()[0]), wire);
        QVERIFY(input()->toPlainText().isEmpty());
        QVERIFY(!refusal());
        settle();
        QCOMPARE(sent().size(), 1);
    }

    void quickEdit()
    {
        input()->setFocus();
        QTest::keyClick(input(), Qt::Key_Up);
        // The newest own message, made editable again; others' newer ones do not count.
        QCOMPARE(d()->quickEditMessageId, OwnNewest);
        QCOMPARE(input()->toPlainText(), QStringLiteral("hello @alpha#0001 :party:"));
        QCOMPARE(input()->textCursor().position(), input()->toPlainText().size());
        QCOMPARE(int(d()->input->hintMode()), 1);
        // Up in an emptied input while editing changes nothing.
        input()->clear();
        QTest::keyClick(input(), Qt::Key_Up);
        QCOMPARE(d()->quickEditMessageId, OwnNewest);
        QVERIFY(input()->toPlainText().isEmpty());

        // Unchanged: nothing is sent and the edit ends.
        submit(QStringLiteral("hello @alpha#0001 :party:"));
        QVERIFY(input()->toPlainText().isEmpty());
        QVERIFY(d()->quickEditMessageId.isNull());
        QCOMPARE(int(d()->input->hintMode()), 0);

        // Escape cancels without a request.
        QTest::keyClick(input(), Qt::Key_Up);
        QCOMPARE(d()->quickEditMessageId, OwnNewest);
        QTest::keyClick(input(), Qt::Key_Escape);
        QVERIFY(input()->toPlainText().isEmpty());
        QVERIFY(d()->quickEditMessageId.isNull());
        QCOMPARE(int(d()->input->hintMode()), 0);

        // Too long: refused, the edit goes on.
        QTest::keyClick(input(), Qt::Key_Up);
        submit(QString(2001, 'x'));
        QVERIFY(refusal());
        QCOMPARE(d()->quickEditMessageId, OwnNewest);
        QCOMPARE(int(d()->input->hintMode()), 1);
        settle();
        QCOMPARE(sent().size(), 0);

        // Changed: one PATCH with the resolved text.
        http().route("PATCH", messagesPath(General) + "/" + OwnNewest.toString().toUtf8(),
                     LoopbackHttpServer::json("{}"));
        submit(QStringLiteral("bye @alpha#0001"));
        QVERIFY(d()->quickEditMessageId.isNull());
        QVERIFY(input()->toPlainText().isEmpty());
        QTRY_COMPARE(sent().size(), 1);
        QCOMPARE(sent()[0].method, QByteArray("PATCH"));
        QCOMPARE(sent()[0].path, messagesPath(General) + "/" + OwnNewest.toString().toUtf8());
        QCOMPARE(contentOf(sent()[0]), QStringLiteral("bye <@175928847299117063>"));
        settle();
        QCOMPARE(sent().size(), 1);
    }

    // Keystrokes within the coalescing interval make one notice.
    void typingNotices_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void typingNotices()
    {
        QFETCH(bool, enabled);
        g_preferences->send_typing_indicators = enabled;
        emit g_globalEvents->preferencesChanged();
        input()->setFocus();
        QTest::keyClicks(input(), QStringLiteral("abc"));
        if (enabled)
            QTRY_COMPARE(http().requestCount(typingPath(General)), 1);
        settle();
        QCOMPARE(http().requestCount(typingPath(General)), enabled ? 1 : 0);
        QCOMPARE(sent().size(), enabled ? 1 : 0);
    }

    // The input grows line by line up to five, then scrolls.
    void inputHeight()
    {
        const int line = d()->inputLineHeight;
        QCOMPARE(input()->minimumHeight(), line + 3);
        const QStringList lines{"1", "2", "3", "4", "5", "6", "7"};
        for (int n = 2; n <= 7; ++n) {
            input()->setPlainText(lines.mid(0, n).join('\n'));
            QTRY_COMPARE(input()->minimumHeight(), qMin(n, 5) * line + 3);
            QTRY_COMPARE(input()->verticalScrollBarPolicy(),
                         n > 5 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        }
        input()->clear();
        QTRY_COMPARE(input()->minimumHeight(), line + 3);
    }

    // End scrolls the buffer only from an empty input; paging always goes to the buffer.
    void keysForTheBuffer()
    {
        input()->setFocus();
        input()->setPlainText(QStringLiteral("abc"));
        QTextCursor c = input()->textCursor();
        c.setPosition(0);
        input()->setTextCursor(c);
        QTest::keyClick(input(), Qt::Key_End);
        QCOMPARE(input()->textCursor().position(), 3);
        QTest::keyClick(input(), Qt::Key_PageUp);
        QCOMPARE(input()->toPlainText(), QStringLiteral("abc"));
        QCOMPARE(input()->textCursor().position(), 3);
    }
};

QTEST_MAIN(TestDisChannelViewSend)
#include "tst_dischannelview_send.moc"

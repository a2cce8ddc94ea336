/*
 * Drives a channel view through its text input and checks both the requests that reach a loopback
 * HTTP server and the state the view is left in. The tests cover the length limit, editing a sent
 * message in place, typing notices, the growing input and the keys shared with the message buffer.
 * All of them work on one Env member, which init() starts and cleanup() stops around each test
 * function and each data row. Where a request is expected, a test first waits for it, then calls
 * settle() and counts again, so that a surplus request arriving late is noticed too.
 */
#include "DisChannelSendEnv.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "discord/ui/DisChannelViewImpl.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"

#include "support/TestMain.h"
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QScrollBar>

namespace tst_dischannelview_send {
namespace {

using namespace SendTest;

// Qt Test runs the private slots as tests, apart from the reserved init and cleanup names and the
// _data slots, which supply rows to the test of the same name. As the class has Q_OBJECT inside a
// .cpp file, the .moc include at the end has to stay.
class TestDisChannelViewSend : public QObject {
    Q_OBJECT
private:
    Env f;
    // Bound to the Env's pointer itself and not to the view it holds, so it follows whatever view
    // the Env holds after each start.
    QScopedPointer<DisChannelView>& page = f.page;

    LoopbackHttpServer& http() { return f.http(); }
    QPlainTextEdit* input() { return f.input(); }
    DisChannelViewPriv* d() { return f.d(); }
    QVector<LoopbackHttpServer::Request> sent() { return f.sent(); }
    void submit(const QString& text) { f.submit(text); }
    void settle() { Env::settle(); }
    // Finds the box as a child of the view; null means no refusal has been shown.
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

    // A failed QVERIFY here makes Qt Test skip the test function, so the tests may take a started
    // Env for granted.
    void init() { QVERIFY(f.start()); }
    void cleanup() { f.stop(); }

    // The limit applies to the text as sent, counted in code points.
    void lengthRule_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("wire");
        // 0 marks a row that is sent; any other value is the length the refusal must name, and the
        // row's wire text is then not looked at.
        QTest::addColumn<int>("refusedLength");
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("2000 letters") << QString(2000, 'a') << QString(2000, 'a') << 0;
        QTest::newRow("2001 letters") << QString(2001, 'a') << QString() << 2001;
        // Each emoji takes two QChars, so this text has 2000 QChars but 1000 code points.
        QTest::newRow("1000 surrogate pairs") << emoji.repeated(1000) << emoji.repeated(1000) << 0;
        // Typed, this is 11 + 1985 = 1996 characters and would pass. The mention is sent as
        // <@175928847299117063>, which has 21, so the text as sent has 21 + 1985 = 2006.
        QTest::newRow("mention grows past the limit")
            << QStringLiteral("@alpha#0001") + QString(1985, 'b') << QString() << 2006;
        QTest::newRow("mention and emoji resolved")
            << QStringLiteral("hi @alpha#0001 :party:") << QStringLiteral("hi <@175928847299117063> <a:party:5>") << 0;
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
            // The box must not block: submit() has to return with it still open for these checks
            // to run at all.
            QVERIFY(!box->isModal());
            QCOMPARE(box->text(),
                QStringLiteral("Messages are limited to 2000 characters. This message is %1 "
                               "characters.")
                    .arg(refusedLength));
            // A refused text stays in the input so that the user can shorten it.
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
        // The steps below run on one view and build on each other: each edit is begun with Up from
        // an empty input, and no request may go out until the last step.
        QTest::keyClick(input(), Qt::Key_Up);
        // The newest own message, made editable again; others' newer ones do not count.
        QCOMPARE(d()->quickEditMessageId, OwnNewest);
        // The stored message is turned back into what a user would type, with the mention and the
        // emoji by name, and the cursor is put at its end.
        QCOMPARE(input()->toPlainText(), QStringLiteral("hello @alpha#0001 :party:"));
        QCOMPARE(input()->textCursor().position(), input()->toPlainText().size());
        // The hint mode is 1 for as long as an edit runs and 0 otherwise, so it is checked
        // together with the edited id at each change.
        QCOMPARE(int(d()->input->hintMode()), 1);
        QCOMPARE(d()->buff->highlightedMessage(), (DisChanBuffHighlight{Editing, OwnNewest}));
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
        QCOMPARE(d()->buff->highlightedMessage(), DisChanBuffHighlight());

        // Escape cancels without a request.
        QTest::keyClick(input(), Qt::Key_Up);
        QCOMPARE(d()->quickEditMessageId, OwnNewest);
        QTest::keyClick(input(), Qt::Key_Escape);
        QVERIFY(input()->toPlainText().isEmpty());
        QVERIFY(d()->quickEditMessageId.isNull());
        QCOMPARE(int(d()->input->hintMode()), 0);
        QCOMPARE(d()->buff->highlightedMessage(), DisChanBuffHighlight());

        // Selecting a message in the buffer ends the edit and keeps that selection.
        QTest::keyClick(input(), Qt::Key_Up);
        QCOMPARE(d()->quickEditMessageId, OwnNewest);
        // The highlight is set before the signal, as the slot that ends the edit must find the new
        // selection in place and leave it alone. Clearing the highlight there, as Escape does,
        // would fail the last check of this step.
        d()->buff->setHighlightedMessage(1, OwnOld);
        emit d()->buff->selectionChangedByInteraction(OwnOld);
        QVERIFY(d()->quickEditMessageId.isNull());
        QVERIFY(input()->toPlainText().isEmpty());
        QCOMPARE(int(d()->input->hintMode()), 0);
        QCOMPARE(d()->buff->highlightedMessage(), (DisChanBuffHighlight{Selected, OwnOld}));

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
        // No Up is needed here: the refused text above left the edit of OwnNewest running, and
        // this submit completes it.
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
        // The preference is a plain field, so the signal has to follow the change for listeners to
        // learn of it.
        emit g_globalEvents->preferencesChanged();
        input()->setFocus();
        QTest::keyClicks(input(), QStringLiteral("abc"));
        if (enabled)
            QTRY_COMPARE(http().requestCount(typingPath(General)), 1);
        // The wait above ends at the first notice; a second one for the same three keys would show
        // up during this wait.
        settle();
        QCOMPARE(http().requestCount(typingPath(General)), enabled ? 1 : 0);
        QCOMPARE(sent().size(), 0); // nothing but the notice
    }

    // The input grows line by line up to five, then scrolls.
    void inputHeight()
    {
        const int line = d()->inputLineHeight;
        QCOMPARE(input()->minimumHeight(), line + 3);
        const QStringList lines{"1", "2", "3", "4", "5", "6", "7"};
        for (int n = 2; n <= 7; ++n) {
            input()->setPlainText(lines.mid(0, n).join('\n'));
            // Three pixels are added to the height of the lines: with 3 lines the minimum is 3 *
            // line + 3, with 7 it stays at 5 * line + 3 and the scroll bar appears.
            QTRY_COMPARE(input()->minimumHeight(), qMin(n, 5) * line + 3);
            QTRY_COMPARE(input()->verticalScrollBarPolicy(), n > 5 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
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
        // Starting at 0 makes the effect of End visible: with text present the key belongs to the
        // input and moves the cursor to 3.
        c.setPosition(0);
        input()->setTextCursor(c);
        QTest::keyClick(input(), Qt::Key_End);
        QCOMPARE(input()->textCursor().position(), 3);
        QTest::keyClick(input(), Qt::Key_PageUp);
        QCOMPARE(input()->toPlainText(), QStringLiteral("abc"));
        QCOMPARE(input()->textCursor().position(), 3);
    }
};

MOX_TEST_MAIN(TestDisChannelViewSend)

} // namespace
} // namespace tst_dischannelview_send

#include "tst_dischannelview_send.moc"

/*
 * Opens message detail views over a small prepared store and checks which mode each one takes,
 * which edits it emits and how its window closes. The store is filled once and shared by the
 * tests, which find their messages by the fixed ids. Except for the window test, a test opens its
 * view through one helper and wraps it in a probe, then acts by keys and clicks and reads the
 * signals the probe recorded. The cleanup after each test deletes that view and waits for
 * background work before the next begins.
 */
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisChatInputTextEdit.h"
#include "discord/ui/DisMessageDetail.h"

#include "support/TestMain.h"
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>

namespace tst_dismessagedetail {
namespace {

// Some of these ids are repeated as literals below: 11 in the stored mention and 41 in the rate
// limit update. A change to Ann or Slow must be made there too.
const FlakeId Own(10);
const FlakeId Ann(11);
const FlakeId Guild(20);
const FlakeId Text(40);
const FlakeId Slow(41);
const FlakeId OwnMsg(500);
const FlakeId AnnMsg(501);
const FlakeId DeletedMsg(502);
const FlakeId SlowOwnMsg(503);

// Owns none of the widgets it points to, so it is of use only while the view lives. The spies
// count from construction on, so signals sent while the view was being opened are not seen.
struct Probe {
    explicit Probe(DisMessageDetail* detail)
        : detail(detail),
          editor(detail->findChild<DisChatInputTextEdit*>()),
          box(detail->findChild<QDialogButtonBox*>()),
          edits(detail, &DisMessageDetail::messageEditApplied),
          dismissed(detail, &DisMessageDetail::dismissed)
    {
    }

    // Null when the box has no such button, which is how modes() tells an absent button from a
    // disabled one.
    QPushButton* button(QDialogButtonBox::StandardButton which) const { return box->button(which); }
    // False for a missing button as well as a disabled one, so a test that means "there but
    // disabled" has to check button() first.
    bool enabled(QDialogButtonBox::StandardButton which) const { return button(which) && button(which)->isEnabled(); }
    // The button must exist. A click on a disabled button emits nothing.
    void click(QDialogButtonBox::StandardButton which) { QTest::mouseClick(button(which), Qt::LeftButton); }

    DisMessageDetail* detail;
    DisChatInputTextEdit* editor;
    QDialogButtonBox* box;
    QSignalSpy edits;
    QSignalSpy dismissed;
};

class TestDisMessageDetail : public QObject {
    Q_OBJECT
private:
    // Declared before the store, so that even without cleanupTestCase() the members are destroyed
    // in the right order, the store first.
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisStoreFixture> store;
    // Turns null when the view is deleted, so cleanup() can delete it even after a test that
    // opened none.
    QPointer<DisMessageDetail> detail;

    // Meant for one call per test: a second would overwrite the pointer, and cleanup() deletes
    // just the view it holds last.
    DisMessageDetail* open(FlakeId viewer, FlakeId message)
    {
        detail = new DisMessageDetail;
        // The ids go in before the mode is chosen, because the mode depends on who looks at which
        // message.
        detail->setUserAndMessageId(viewer, message);
        detail->setModeAutomatically();
        detail->show();
        return detail;
    }

private Q_SLOTS:
    void initTestCase()
    {
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        store.reset(new DisStoreFixture(g_disClient->dbPath()));
        store->addUser(Own, QStringLiteral("me"), QStringLiteral("0001"));
        store->addUser(Ann, QStringLiteral("ann"), QStringLiteral("0042"));
        store->addGuild(Guild, QStringLiteral("guild"));
        store->addMember(Guild, Own);
        store->addMember(Guild, Ann);
        store->addGuildTextChannel(Guild, Text, QStringLiteral("general"));
        store->addGuildTextChannel(Guild, Slow, QStringLiteral("slow"));
        // The literal 41 is Slow; this gives that channel a limit of 30 for the slow mode row of
        // modes().
        store->exec("update guild_channel set rate_limit_per_user = 30 where id = 41");
        store->addMessage(OwnMsg, Text, Own, QStringLiteral("hello <@11>"));
        store->addMessage(AnnMsg, Text, Ann, QStringLiteral("hi there"));
        store->addMessage(DeletedMsg, Text, Own, QStringLiteral("gone"), 0, true);
        store->addMessage(SlowOwnMsg, Slow, Own, QStringLiteral("slow words"));
    }

    void cleanup()
    {
        delete detail;
        // Pool jobs started during a test must not run on into the next one or into the teardown.
        QThreadPool::globalInstance()->waitForDone();
    }

    void cleanupTestCase()
    {
        // Reverse of the setup: the fixture works on the client's database, so it goes before the
        // environment.
        store.reset();
        env.reset();
    }

    void modes_data()
    {
        QTest::addColumn<quint64>("viewer");
        QTest::addColumn<quint64>("message");
        // Here 1 is Editable and 0 the read-only mode.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("editorEnabled");
        // Stored as "hello <@11>"; the editor shows Ann's name and discriminator in place of the
        // id.
        QTest::newRow("own message, mentions by name")
            << Own.value() << OwnMsg.value() << 1 << "hello @ann#0042" << true;
        QTest::newRow("someone else's") << Own.value() << AnnMsg.value() << 0 << "hi there" << true;
        QTest::newRow("deleted, viewer without the right") << Ann.value() << DeletedMsg.value() << 0 << "" << true;
        // No message 999 is stored; the view falls back to read-only with an empty text.
        QTest::newRow("unknown id") << Own.value() << quint64(999) << 0 << "" << true;
        QTest::newRow("own message in slow mode stays editable")
            << Own.value() << SlowOwnMsg.value() << 1 << "slow words" << true;
    }

    void modes()
    {
        QFETCH(quint64, viewer);
        QFETCH(quint64, message);
        QFETCH(int, mode);
        QFETCH(QString, text);
        QFETCH(bool, editorEnabled);
        Probe p(open(FlakeId(viewer), FlakeId(message)));
        QCOMPARE(int(detail->mode()), mode);
        QCOMPARE(p.editor->toPlainText(), text);
        QCOMPARE(p.editor->isEnabled(), editorEnabled);
        if (mode == DisMessageDetail::Editable) {
            QVERIFY(p.editor->textInteractionFlags() & Qt::TextEditable);
            // The caret starts behind the last character, position 15 for "hello @ann#0042", so
            // typing appends.
            QCOMPARE(p.editor->textCursor().position(), text.size());
            QVERIFY(p.button(QDialogButtonBox::Ok));
            // Nothing has been changed yet, so there is nothing to send.
            QVERIFY(!p.enabled(QDialogButtonBox::Ok));
            QVERIFY(!p.enabled(QDialogButtonBox::Apply));
        } else {
            // Read-only comes from these flags and not from disabling the editor, which stays
            // enabled in every row so its text can be selected.
            QCOMPARE(p.editor->textInteractionFlags(), Qt::TextSelectableByMouse);
            QVERIFY(!p.button(QDialogButtonBox::Ok));
            QVERIFY(!p.button(QDialogButtonBox::Apply));
        }
        QVERIFY(p.enabled(QDialogButtonBox::Close));
    }

    // One edit per change, in wire form; Ok sends and dismisses, Close only dismisses.
    void applyOkClose()
    {
        Probe p(open(Own, OwnMsg));
        p.editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(p.editor, "!");
        QVERIFY(p.enabled(QDialogButtonBox::Apply));
        p.click(QDialogButtonBox::Apply);
        // The text equals what was just sent, so this second click must not add an edit.
        p.click(QDialogButtonBox::Apply);
        QCOMPARE(p.edits.count(), 1);
        QCOMPARE(p.edits.at(0).at(0).value<FlakeId>(), OwnMsg);
        QCOMPARE(p.edits.at(0).at(1).value<FlakeId>(), Own);
        // The mention went back from the shown name to its id.
        QCOMPARE(p.edits.at(0).at(2).toString(), QStringLiteral("hello <@11>!"));
        QVERIFY(!p.enabled(QDialogButtonBox::Ok));
        QCOMPARE(p.dismissed.count(), 0);

        // This change stays unsent through Close. Nothing here deletes the view on dismissal, so
        // it can still be sent below.
        QTest::keyClicks(p.editor, "?");
        p.click(QDialogButtonBox::Close);
        QCOMPARE(p.edits.count(), 1);
        QCOMPARE(p.dismissed.count(), 1);

        p.click(QDialogButtonBox::Ok);
        QCOMPARE(p.edits.count(), 2);
        // An edit carries the whole text and not just the part typed since the last one.
        QCOMPARE(p.edits.at(1).at(2).toString(), QStringLiteral("hello <@11>!?"));
        QCOMPARE(p.dismissed.count(), 2);
    }

    // Return in the editor goes nowhere: nothing is sent from here.
    void returnSendsNothing()
    {
        Probe p(open(Own, OwnMsg));
        QTest::keyClick(p.editor, Qt::Key_Return);
        QCOMPARE(p.edits.count(), 0);
        QCOMPARE(p.editor->toPlainText(), QStringLiteral("hello @ann#0042"));
    }

    void windowTitles()
    {
        // The window deletes itself on close; the guarded pointer turns null then, which is what
        // the test waits for.
        QPointer<QMainWindow> own(DisMessageDetail::makeWindow(Own, OwnMsg));
        QCOMPARE(own->windowTitle(), QStringLiteral("Edit Message"));
        QVERIFY(own->isWindow() && !own->parent());
        QVERIFY(own->testAttribute(Qt::WA_DeleteOnClose));
        const Qt::WindowFlags wanted = Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
            | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint;
        // Masked, because the window may carry further flags.
        QCOMPARE(own->windowFlags() & wanted, wanted);
        QCOMPARE(own->minimumSize(), QSize(380, 200));
        auto* detail = qobject_cast<DisMessageDetail*>(own->centralWidget());
        QVERIFY(detail);
        QCOMPARE(detail->mode(), DisMessageDetail::Editable);
        // Dismissing the view closes (and so deletes) its window.
        own->show();
        emit detail->dismissed();
        // The deletion is deferred to the event loop, so the check has to keep events running
        // until it happens.
        QTRY_VERIFY(!own);
        QScopedPointer<QMainWindow> other(DisMessageDetail::makeWindow(Own, AnnMsg));
        QCOMPARE(other->windowTitle(), QStringLiteral("Message Details"));
    }
};

MOX_TEST_MAIN(TestDisMessageDetail)

} // namespace
} // namespace tst_dismessagedetail

#include "tst_dismessagedetail.moc"

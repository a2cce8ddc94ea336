// The "Ban User" dialog against the fakes: the ban request it sends and the
// limits of its reason.

#include "support/DisGuildFixture.h"
#include "support/WidgetLookup.h"

#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildAdmin.h"
#include "discord/guild/DisGuildBanAddDialog.h"
#include "discord/ui/DisContextMenus.h"

#include <QtCore/QPointer>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>

#include "support/TestMain.h"
#include <memory>

namespace tst_disguildbanadddialog {
namespace {

using F = DisGuildFixture;

namespace {

// Drives the ban dialog through its own widgets and reads the result back from the fixture's HTTP
// server. Each test starts with a fresh fixture signed in as the moderator; openDialog() or the
// member menu then brings up a dialog that deletes itself when closed. Tests that expect a ban
// wait for a PUT on this path, whose two ids are the guild and member given to the dialog. The
// test that expects none first sends an unrelated request through syncRequests() and then counts.
const QByteArray BanPath = "/api/v6/guilds/7000/bans/4004";

// Matches the whole visible text, so "Ban" does not find a longer caption. Returns null when no
// button fits, and the callers use the result unchecked.
QPushButton* button(QWidget* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace

class TestDisGuildBanAddDialog : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DisGuildFixture> f;

    // Shows the dialog without blocking, so the test can go on to work its widgets. The dialog has
    // no parent and frees itself on close; a test that closes it should hold it in a QPointer.
    static DisGuildBanAddDialog* openDialog()
    {
        auto* dialog = new DisGuildBanAddDialog(nullptr);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setParams(F::Mod, F::Guild, F::Member);
        dialog->show();
        return dialog;
    }

    // A request after which any ban the dialog sent has arrived.
    void syncRequests()
    {
        // Guild 7999 and user 1 occur nowhere else here, so this cannot be mistaken for the
        // dialog's request. The count is compared with 1, which makes this good for one call per
        // fixture.
        g_disClient->removeGuildBan(F::Mod, FlakeId(7999), FlakeId(1));
        QTRY_COMPARE(f->http().requestCount("/api/v6/guilds/7999/bans/1"), 1);
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
        QVERIFY(f->signInAs(F::Mod));
    }

    void cleanup()
    {
        // A test that fails halfway may leave views registered and dialogs open. Both go before
        // the fixture, so that no widget outlives the server and store behind it.
        DisGuildAdmin::unregisterViews();
        deleteTopLevels();
        f.reset();
    }

    void acceptingBans_data()
    {
        // A choice or days of -1 leaves that widget alone.
        QTest::addColumn<int>("choice");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("untouched") << -1 << -1 << QString() << QByteArray("delete-message-days=1");
        QTest::newRow("seven days") << 0 << 7 << QString() << QByteArray("delete-message-days=7");
        // Sets 5 days and then picks entry 1; the expected 0 shows that the choice wins over the
        // number.
        QTest::newRow("keep messages") << 1 << 5 << QString() << QByteArray("delete-message-days=0");
        // The characters &, + and # have meanings of their own in a URL, so this reason comes back
        // whole only if it was escaped. The empty query skips the exact comparison; the decoded
        // item is compared instead.
        QTest::newRow("reason") << -1 << -1 << QStringLiteral("spam & more+#1") << QByteArray();
    }
    void acceptingBans()
    {
        QFETCH(int, choice);
        QFETCH(int, days);
        QFETCH(QString, reason);
        QFETCH(QByteArray, query);
        // The QPointer turns null once the dialog is destroyed, which the last check waits for.
        QPointer<DisGuildBanAddDialog> dialog = openDialog();
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Ban User"));
        QStringList labels;
        for (QLabel* l : dialog->findChildren<QLabel*>())
            labels << l->text();
        QVERIFY(labels.contains(QStringLiteral("member#0004")));
        QVERIFY(labels.contains(QStringLiteral("Test Guild")));
        QVERIFY(labels.contains(QStringLiteral("0 / 512")));
        auto* spin = dialog->findChild<QSpinBox*>();
        if (days > 0)
            spin->setValue(days);
        if (choice >= 0)
            dialog->findChild<QComboBox*>()->setCurrentIndex(choice);
        // Entry 1 keeps the messages, so the number of days is hidden for it.
        QCOMPARE(spin->isVisible(), choice != 1);
        if (!reason.isEmpty())
            dialog->findChild<QPlainTextEdit*>()->setPlainText(reason);

        button(dialog, QStringLiteral("Ban"))->click();
        QTRY_COMPARE(f->http().requestCount(BanPath), 1);
        const auto r = f->http().requests().last();
        QCOMPARE(r.method, QByteArray("PUT"));
        if (!query.isEmpty())
            QCOMPARE(r.query, query);
        // QString treats null and empty as equal, so without a reason this accepts a missing item
        // as well as an empty one.
        QCOMPARE(r.queryItem(QStringLiteral("reason")), reason.isEmpty() ? QString() : reason);
        // Qt deletes a WA_DeleteOnClose widget from the event loop, hence the wait.
        QTRY_VERIFY(!dialog);
    }

    void reasonLength()
    {
        DisGuildBanAddDialog* dialog = openDialog();
        auto* edit = dialog->findChild<QPlainTextEdit*>();
        QPushButton* ban = button(dialog, QStringLiteral("Ban"));
        // 512 is the last length allowed. At 513 the text stays in the field, the button goes off
        // and the counter reads "513 / 512", so the user can see how much to cut.
        edit->setPlainText(QString(512, QLatin1Char('x')));
        QVERIFY(ban->isEnabled());
        edit->setPlainText(QString(513, QLatin1Char('x')));
        QVERIFY(!ban->isEnabled());
        bool shown = false;
        for (QLabel* l : dialog->findChildren<QLabel*>())
            shown = shown || l->text() == QStringLiteral("513 / 512");
        QVERIFY(shown);

        // Tab leaves the reason instead of going into it.
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        // Focus moves only within an active window. Without the wait above, focusWidget() could be
        // null and the check after Tab would pass for nothing.
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != edit);
        // A tab character put into the text would make this 514.
        QCOMPARE(edit->toPlainText().size(), 513);
        QVERIFY(edit->sizeHint().height() > edit->minimumSizeHint().height());
    }

    void cancelAndCloseSendNothing()
    {
        QPointer<DisGuildBanAddDialog> dialog = openDialog();
        button(dialog, QStringLiteral("Cancel"))->click();
        QTRY_VERIFY(!dialog);
        // The same QPointer is used again, which works because the first dialog is known to be
        // gone by now.
        dialog = openDialog();
        dialog->close();
        QTRY_VERIFY(!dialog);
        // One sync after both dialogs covers them together; a count of 0 taken without it might
        // just be too early.
        syncRequests();
        QCOMPARE(f->http().requestCount(BanPath), 0);
    }

    void memberMenuOpensTheDialog()
    {
        DisGuildAdmin::registerViews();
        std::unique_ptr<QMenu> menu(DisContextMenus::createGuildUserContextMenu(nullptr, F::Mod, F::Guild, F::Member));
        QAction* ban = findMenuEntry(menu.get(), QString::fromUtf8("Ban…"));
        QVERIFY(ban && ban->isEnabled());
        ban->trigger();
        // The dialog is created by the menu action, so it has to be looked for among the top-level
        // widgets.
        const QList<DisGuildBanAddDialog*> dialogs = topLevelsOf<DisGuildBanAddDialog>();
        QCOMPARE(dialogs.size(), 1);
        DisGuildBanAddDialog* dialog = dialogs.first();
        QVERIFY(dialog->isVisible() && !dialog->isModal() && !dialog->parent());
        QCOMPARE(dialog->targetUserId(), F::Member);
        QCOMPARE(dialog->guildId(), F::Guild);
        QCOMPARE(dialog->ownUserId(), F::Mod);
        // Unregistering closes it.
        QPointer<DisGuildBanAddDialog> open = dialog;
        DisGuildAdmin::unregisterViews();
        // Checked without waiting: the dialog must be destroyed by the time unregisterViews()
        // returns. cleanup() calls that function again, so it has to bear a second call.
        QVERIFY(!open);
    }
};

MOX_TEST_MAIN(TestDisGuildBanAddDialog)

} // namespace
} // namespace tst_disguildbanadddialog

#include "tst_disguildbanadddialog.moc"

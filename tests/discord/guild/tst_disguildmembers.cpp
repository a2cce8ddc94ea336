// The Members page on the fixture server plus alpha, alpine and bravo
// ("salsa"): filtering, what the rights allow, kicking, renaming, going to a
// member and how rows are painted.

#include "support/DisGuildFixture.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "support/WidgetLookup.h"

#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildAdmin.h"
#include "discord/guild/DisGuildMemberNickDialog.h"
#include "discord/guild/DisGuildMemberRoleList.h"
#include "discord/guild/DisGuildMembers.h"
#include "discord/guild/DisGuildMembersList.h"
#include "discord/ui/DisContextMenus.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtTest/QtTest>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "support/TestMain.h"
#include <memory>

namespace tst_disguildmembers {
namespace {

using F = DisGuildFixture;

namespace {

// The numbers reappear as literals in the request paths that nicknames() expects, such as
// members/4023 for Bravo, so ids and paths must change together.
const FlakeId Alpha(4021);
const FlakeId Alpine(4022);
const FlakeId Bravo(4023);

// Takes the first button box found below the dialog. A dialog without one would be a null
// dereference here, not a failed check.
QPushButton* okOf(DisGuildMemberNickDialog* dialog)
{
    return dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

} // namespace

// Each test runs against a fresh fixture with three extra members, opens the page as some user and
// drives it through its child widgets. Results are read from two sides: what the widgets show, and
// which requests reached the fixture's HTTP server. Editing the store does not by itself tell an
// open page anything, so tests follow such an edit with emitChanges(); edits made before open()
// need no change set.
class TestDisGuildMembers : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DisGuildFixture> f;
    // Declared after the fixture, so it is destroyed first even without cleanup().
    std::unique_ptr<DisGuildMembers> page;

    // Looked up again on each call, so no pointer outlives the page. Valid only after open().
    DisGuildMembersList* list() const { return page->findChild<DisGuildMembersList*>(); }
    DisGuildMembersUniList* view() const { return list()->listView(); }
    QToolButton* kick() const { return childWithText<QToolButton>(page.get(), QStringLiteral("Kick")); }
    // The label ends in the single ellipsis character, not three dots. The menu lookups in
    // nicknames() need the same spelling.
    QToolButton* nick() const { return childWithText<QToolButton>(page.get(), QString::fromUtf8("Change Nickname…")); }

    // A set, because the tests do not fix the order of the rows. It would also hide a user listed
    // twice, which is why filters() compares the row count as well.
    QSet<FlakeId> listed() const
    {
        const QVector<FlakeId>& ids = list()->userIds();
        return QSet<FlakeId>(ids.begin(), ids.end());
    }

    // Call this after the test's changes to roles and members. A failing QVERIFY in here returns
    // from this helper only; the calling test runs on. The fixed size also keeps the viewport
    // short enough for goesToAMemberOnceStored() to need scrolling.
    void open(FlakeId own)
    {
        page = std::make_unique<DisGuildMembers>(nullptr);
        page->setOwnUserId(own);
        page->setGuildId(F::Guild);
        page->resize(600, 300);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    }

    // Selects the member and clicks the real button, so a disabled button opens nothing and gives
    // null. Null also comes back when an earlier dialog is still a child of the page beside the
    // new one, so callers must check the result.
    DisGuildMemberNickDialog* openNickDialogOn(FlakeId member)
    {
        view()->setCurrentKey(member);
        nick()->click();
        const QList<DisGuildMemberNickDialog*> dialogs = page->findChildren<DisGuildMemberNickDialog*>();
        return dialogs.size() == 1 ? dialogs.first() : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set up once for the whole run, before the first widget exists, and released in
        // cleanupTestCase().
        MoxGuiIcons::initGlobalData();
        TestFont::useAsApplicationFont();
    }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
        f->store->addUser(Alpha, QStringLiteral("alpha"), QStringLiteral("0021"));
        f->store->addUser(Alpine, QStringLiteral("alpine"), QStringLiteral("0022"));
        f->store->addUser(Bravo, QStringLiteral("bravo"), QStringLiteral("0023"));
        f->store->addMember(F::Guild, Alpha);
        f->store->addMember(F::Guild, Alpine);
        // The only one of the three with a nickname. It shares no beginning with the name, so a
        // match on one cannot pass for a match on the other.
        f->store->addMember(F::Guild, Bravo, QStringLiteral("salsa"));
    }

    // The order matters: views opened through the context menus go first, then the page, then
    // remaining top-level windows, and the fixture they were working on last. Unregistering here
    // also covers a nicknames() run that failed halfway; after a full run it is the second call.
    void cleanup()
    {
        DisGuildAdmin::unregisterViews();
        page.reset();
        deleteTopLevels();
        f.reset();
    }

    void filters_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QVector<FlakeId>>("expected");
        const QVector<FlakeId> all{F::Owner, F::Admin, F::Mod, F::Member, Alpha, Alpine, Bravo};
        QTest::newRow("empty") << QString() << all;
        // Blanks alone count as no filter, so the same seven members are expected as for an empty
        // text.
        QTest::newRow("blanks") << QStringLiteral("   ") << all;
        QTest::newRow("any case") << QStringLiteral("AL") << QVector<FlakeId>{Alpha, Alpine};
        // Bravo's nickname "salsa" starts with "sal" but the name does not, so a search that
        // included nicknames would list Bravo here.
        QTest::newRow("nickname not matched") << QStringLiteral("sal") << QVector<FlakeId>{};
        QTest::newRow("literal") << QStringLiteral("%_'") << QVector<FlakeId>{};
    }
    void filters()
    {
        QFETCH(QString, filter);
        QFETCH(QVector<FlakeId>, expected);
        open(F::Mod);
        QTimer* timer = findTimer(list(), "filterTimer");
        QCOMPARE(timer->interval(), 20);
        // Makes the next line a real change. The edit starts out empty, and for the "empty" row
        // setting an empty text again would emit no textChanged.
        list()->filterEdit()->setText(QStringLiteral("x"));
        list()->filterEdit()->setText(filter);
        fire(timer);
        QCOMPARE(listed(), QSet<FlakeId>(expected.begin(), expected.end()));
        // Catches a duplicate row, which the set above would swallow. The fullest case needs 7 *
        // 32 = 224 pixels, on a page 300 high.
        QCOMPARE(view()->visibleItems().size(), expected.size());
    }

    // The texts are set without returning to the event loop, so the 20 ms timer cannot expire
    // between them. Only the last one counts: "alp" leaves alpha and alpine, while "b" or "br"
    // would have left bravo.
    void typingReloadsOncePerTimer()
    {
        open(F::Mod);
        QTimer* timer = findTimer(list(), "filterTimer");
        const QSet<FlakeId> before = listed();
        for (const char* text : {"b", "br", "a", "al", "alp"})
            list()->filterEdit()->setText(QString::fromLatin1(text));
        // Nothing reloaded while the timer runs, and it was not pushed back.
        QVERIFY(timer->isActive());
        QCOMPARE(listed(), before);
        fire(timer);
        QCOMPARE(listed(), QSet<FlakeId>({Alpha, Alpine}));
        // The timer must not keep repeating once the list has caught up.
        QVERIFY(!timer->isActive());
    }

    // The two rights are independent: a moderator may kick the member but not rename them, and the
    // member may rename but not kick themselves. Rank counts too, as neither admin nor moderator
    // can touch the owner.
    void buttonsFollowRights_data()
    {
        QTest::addColumn<FlakeId>("actor");
        QTest::addColumn<FlakeId>("target");
        QTest::addColumn<bool>("kickOn");
        QTest::addColumn<bool>("nickOn");
        QTest::newRow("admin on the owner") << F::Admin << F::Owner << false << false;
        QTest::newRow("mod on the owner") << F::Mod << F::Owner << false << false;
        QTest::newRow("owner on admin") << F::Owner << F::Admin << true << true;
        QTest::newRow("owner on member") << F::Owner << F::Member << true << true;
        QTest::newRow("mod on member") << F::Mod << F::Member << true << false;
        QTest::newRow("mod on admin") << F::Mod << F::Admin << false << false;
        QTest::newRow("member on themselves") << F::Member << F::Member << false << true;
        QTest::newRow("nobody selected") << F::Owner << FlakeId() << false << false;
    }
    // The role is altered before open(), so the page has to pick the right up in its first load.
    // The update ORs the bit in and so keeps what the role already granted.
    void buttonsFollowRights()
    {
        QFETCH(FlakeId, actor);
        QFETCH(FlakeId, target);
        QFETCH(bool, kickOn);
        QFETCH(bool, nickOn);
        // Everyone may change their own nickname.
        f->store->exec("update role set permissions = permissions | 67108864 where id = 7000");
        open(actor);
        // Select someone first, so "nobody" is a change of selection.
        view()->setCurrentKey(F::Member);
        if (target.isNull())
            view()->clearCurrentAndSelection();
        else
            view()->setCurrentKey(target);
        // With nothing selected the list reports a null id, and the role list below is expected to
        // take over that same null target.
        QCOMPARE(list()->selectedUserId(), target);
        QCOMPARE(kick()->isEnabled(), kickOn);
        QCOMPARE(nick()->isEnabled(), nickOn);
        DisGuildMemberRoleListView* roles = page->findChild<DisGuildMemberRoleListView*>();
        QCOMPARE(roles->targetUserId(), target);
        if (target.isNull()) {
            QAbstractItemModel* m = roles->model();
            // The roles stay listed without a target, but none is ticked, not even @everyone.
            // Checking the count first keeps the loop from passing on an empty model.
            QCOMPARE(m->rowCount(), 6);
            for (int r = 0; r < m->rowCount(); ++r)
                QCOMPARE(m->index(r, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        }
    }

    void kickSendsOneRequestAtOnce()
    {
        QVERIFY(f->signInAs(F::Mod));
        open(F::Mod);
        view()->setCurrentKey(F::Member);
        QVERIFY(kick()->isEnabled());
        kick()->click();
        // The sync sends a DELETE of its own after the click, so a second kick from the same click
        // would show up in the counts below.
        QVERIFY(f->syncRequests(F::Mod));
        QCOMPARE(f->http().requestCount("DELETE", "/api/v6/guilds/7000/members/4004"), 1);
        int deletes = 0;
        // Counts by method on any path, so a kick sent to a wrong member or guild is noticed too.
        for (const auto& r : f->http().requests())
            deletes += r.method == "DELETE";
        QCOMPARE(deletes, 2); // the kick and the sync
        // The row stays until the store reports the removal.
        QVERIFY(list()->userIds().contains(F::Member));
        // Both steps are needed: the statement changes the store, the change set makes the list
        // reload. The selection must go with the row, leaving a null id and a disabled Kick
        // button.
        f->store->exec("delete from guild_member where user_id = 4004");
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildMemberRemoved, F::Guild, F::Member));
        QVERIFY(!list()->userIds().contains(F::Member));
        QCOMPARE(list()->selectedUserId(), FlakeId());
        QVERIFY(!kick()->isEnabled());
    }

    // Reaches the dialog three ways: for another member, for oneself and through a context menu.
    // The page's own dialogs are found as its children, those from the menu as top-level windows.
    void nicknames()
    {
        QVERIFY(f->signInAs(F::Owner));
        open(F::Owner);

        // Another member: the dialog holds their name and nickname.
        DisGuildMemberNickDialog* dialog = openNickDialogOn(Bravo);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Change Nickname"));
        QCOMPARE(dialog->findChild<QLineEdit*>()->placeholderText(), QStringLiteral("bravo"));
        QCOMPARE(dialog->nick(), QStringLiteral("salsa"));
        QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
        // The limit is inclusive: 33 characters turn OK off, 32 turn it on again.
        dialog->setNick(QString(33, QLatin1Char('n')));
        QVERIFY(!okOf(dialog)->isEnabled());
        dialog->setNick(QString(32, QLatin1Char('n')));
        QVERIFY(okOf(dialog)->isEnabled());
        QToolButton* clear = childWithText<QToolButton>(dialog, QStringLiteral("Clear"));
        QVERIFY(clear->isEnabled());
        // Clearing must leave OK usable, since an empty nickname is a valid answer: the click
        // further down sends it as an empty string, which removes "salsa".
        clear->click();
        QCOMPARE(dialog->nick(), QString());
        QVERIFY(!clear->isEnabled());
        // The selection moves on; the dialog keeps the ids it was opened with.
        view()->setCurrentKey(F::Member);
        okOf(dialog)->click();
        QTRY_COMPARE(f->http().requestCount("PATCH", "/api/v6/guilds/7000/members/4023"), 1);
        // The wait above guarantees one PATCH by now, so the comparison in the loop does run. It
        // compares the whole object, so an extra field in the body would fail.
        const QVector<LoopbackHttpServer::Request> sent = f->http().requests();
        for (const auto& r : sent) {
            if (r.method == "PATCH")
                QCOMPARE(QJsonDocument::fromJson(r.body).object(), QJsonObject({{"nick", ""}}));
        }

        // One's own nickname has a path of its own.
        dialog = openNickDialogOn(F::Owner);
        QVERIFY(dialog);
        dialog->setNick(QStringLiteral("boss"));
        okOf(dialog)->click();
        QTRY_COMPARE(f->http().requestCount("PATCH", "/api/v6/guilds/7000/members/@me/nick"), 1);

        // The context menus' entry opens the same dialog once registered.
        DisGuildAdmin::registerViews();
        // Built without a parent, hence the unique_ptr. The entry is triggered directly; the menu
        // is never shown.
        std::unique_ptr<QMenu> menu(DisContextMenus::createGuildUserContextMenu(nullptr, F::Owner, F::Guild, Alpha));
        findMenuEntry(menu.get(), QString::fromUtf8("Change Nickname…"))->trigger();
        const QList<DisGuildMemberNickDialog*> tops = topLevelsOf<DisGuildMemberNickDialog>();
        QCOMPARE(tops.size(), 1);
        QVERIFY(tops.first()->isVisible());
        QCOMPARE(tops.first()->name(), QStringLiteral("alpha"));
        tops.first()->setNick(QStringLiteral("a"));
        okOf(tops.first())->click();
        QTRY_COMPARE(f->http().requestCount("PATCH", "/api/v6/guilds/7000/members/4021"), 1);
        // Unregistering closes what is still open.
        std::unique_ptr<QMenu> again(DisContextMenus::createGuildUserContextMenu(nullptr, F::Owner, F::Guild, Alpha));
        findMenuEntry(again.get(), QString::fromUtf8("Change Nickname…"))->trigger();
        // value(0) yields null when no dialog is open. The QPointer turns null only on
        // destruction, so the last check demands that unregistering deletes the dialog at once,
        // not just hides it.
        QPointer<DisGuildMemberNickDialog> open = topLevelsOf<DisGuildMemberNickDialog>().value(0);
        QVERIFY(open);
        DisGuildAdmin::unregisterViews();
        QVERIFY(!open);
    }

    void rowContextMenu()
    {
        open(F::Mod);
        const QRect row = view()->visibleItemRect(F::Member);
        QVERIFY(row.isValid());
        // Sent to the viewport, whose coordinates visibleItemRect() uses; the global position is
        // mapped from the same point.
        QContextMenuEvent event(QContextMenuEvent::Mouse, row.center(), view()->viewport()->mapToGlobal(row.center()));
        QCoreApplication::sendEvent(view()->viewport(), &event);
        // Waits for the popup, which need not be up when sendEvent() returns.
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QAction* kick = findMenuEntry(menu, QStringLiteral("Kick"));
        QVERIFY(kick);
        QVERIFY(kick->isEnabled());
        menu->close();
    }

    // goToUser() on someone not yet stored leaves the selection alone and remembers the id. Each
    // later change set gives it another chance, and the id is dropped once the member is found and
    // selected.
    void goesToAMemberOnceStored()
    {
        // Enough members that the new one lies below the viewport.
        for (int i = 0; i < 40; ++i) {
            // Ids 4100 to 4139 leave 4050 free for the latecomer. The discriminators are padded to
            // stay distinct and four digits long: 7 gives "1007".
            const FlakeId id(4100 + i);
            f->store->addUser(id, QStringLiteral("filler%1").arg(i),
                QStringLiteral("1%1").arg(i, 3, 10, QLatin1Char('0')));
            f->store->addMember(F::Guild, id);
        }
        open(F::Mod);
        const FlakeId late(4050);
        page->goToUser(FlakeId());
        QCOMPARE(page->pendingUserId(), FlakeId());
        page->goToUser(late);
        QCOMPARE(list()->selectedUserId(), FlakeId());
        QCOMPARE(page->pendingUserId(), late);
        // Change sets without them keep waiting.
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildMemberUpdated, F::Guild, F::Member));
        QCOMPARE(page->pendingUserId(), late);

        f->store->addUser(late, QStringLiteral("latecomer"), QStringLiteral("0200"));
        f->store->addMember(F::Guild, late);
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildMemberAdded, F::Guild, late));
        QCOMPARE(list()->selectedUserId(), late);
        QCOMPARE(page->pendingUserId(), FlakeId());
        const int row = list()->userIds().indexOf(late);
        const int top = row * 32;
        const int h = view()->viewport()->height();
        // The row's middle should sit in the middle of the viewport. For row 40 and a height of
        // 200, top is 1280 and (1280 + 1312 - 200) / 2 = 1196, which is the row's centre 1296 less
        // half the height.
        const int expected = qRound((top + top + 32 - h) / 2.0);
        // These two guard the test itself: the row must start out of view, and the scroll bar must
        // reach far enough that centring is not cut off at its end.
        QVERIFY(top + 32 > h);
        QVERIFY(expected <= view()->verticalScrollBar()->maximum());
        // Scrolled on the next turn of the event loop.
        QTRY_COMPARE(view()->verticalScrollBar()->value(), expected);
    }

    // Gives each kind of text a colour of its own, grabs the view and finds the parts by colour:
    // name and nickname in black, the discriminator in the disabled text colour, red.
    void paintsNicknameAndDiscriminator()
    {
        open(F::Mod);
        QPalette pal = view()->palette();
        pal.setColor(QPalette::Base, Qt::white);
        pal.setColor(QPalette::Text, Qt::black);
        pal.setColor(QPalette::Disabled, QPalette::Text, Qt::red);
        view()->setPalette(pal);
        // Both "member" and "bravo" contain an r, so the shortened list keeps the two rows under
        // test.
        list()->filterEdit()->setText(QStringLiteral("r"));
        fire(findTimer(list(), "filterTimer"));
        const QImage img = view()->viewport()->grab().toImage();
        const QFontMetrics fm(view()->font());
        QFont italic = view()->font();
        italic.setItalic(true);
        const QFontMetrics fmi(italic);
        // 42 pixels. Scanning starts here, so nothing painted further left can be taken for text.
        const int textLeft = 4 + 32 + 6;

        // Leftmost red and rightmost black column in the upper half of a row.
        auto scan = [&](FlakeId user, int* blackRight, int* redLeft) {
            const QRect row = view()->visibleItemRect(user);
            *blackRight = -1;
            *redLeft = img.width();
            for (int y = row.top(); y < row.top() + 16; ++y) {
                for (int x = textLeft; x < img.width(); ++x) {
                    const QColor c = img.pixelColor(x, y);
                    // Half-blended glyph edges count as neither colour: red mixed evenly with
                    // white has green and blue near 128. The edges found can therefore be slightly
                    // off, which the ranges below allow for.
                    if (c.red() > 180 && c.green() < 80 && c.blue() < 80)
                        *redLeft = std::min(*redLeft, x);
                    else if (c.red() < 80 && c.green() < 80 && c.blue() < 80 && x < *redLeft)
                        *blackRight = std::max(*blackRight, x);
                }
            }
        };
        int blackRight = 0;
        int redLeft = 0;
        // member#0004 has no nickname: the discriminator follows the name.
        scan(F::Member, &blackRight, &redLeft);
        // Each part is followed by a gap of 3 pixels. If "member" were 50 wide, this would be 42 +
        // 50 + 3 = 95, and red may begin at 94 to 98.
        const int afterName = textLeft + fm.horizontalAdvance(QStringLiteral("member")) + 3;
        QVERIFY2(redLeft >= afterName - 1 && redLeft <= afterName + 3, qPrintable(QString::number(redLeft)));
        QVERIFY(blackRight < afterName);
        // bravo's nickname sits between, in italics.
        scan(Bravo, &blackRight, &redLeft);
        const int nickLeft = textLeft + fm.horizontalAdvance(QStringLiteral("bravo")) + 3;
        // Italics lean past their advance: the drawn box counts.
        const int afterNick = nickLeft
            + fmi.boundingRect(QRect(0, 0, 1000, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("salsa")).width()
            + 3;
        QVERIFY2(redLeft >= afterNick - 1 && redLeft <= afterNick + 3,
            qPrintable(QStringLiteral("%1 %2 %3").arg(redLeft).arg(afterNick).arg(blackRight)));
        // The name ends about 3 pixels before nickLeft, so black beyond that point must be the
        // nickname.
        QVERIFY(blackRight > nickLeft);
    }
};

MOX_TEST_MAIN(TestDisGuildMembers)

} // namespace
} // namespace tst_disguildmembers

#include "tst_disguildmembers.moc"

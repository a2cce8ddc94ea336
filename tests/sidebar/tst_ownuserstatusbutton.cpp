// The bottom bar's own-account button with a Discord session on the fake
// gateway and two Slack worlds on the fake Slack: which account each kind of
// location shows, painting and the Discord status menu.

#include "support/DisTestEnv.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"

#include "core/gui/MoxSettings.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisWindowHooks.h"
#include "sidebar/MoxOwnUserStatusButton.h"
#include "slack/model/SkManager.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/nimbralstyle.h"

#include <QtGui/QPixmapCache>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QMenu>

#include "support/TestMain.h"
#include <memory>

namespace tst_ownuserstatusbutton {
namespace {

using namespace MoxOwnUserStatusButtonImpl;

} // namespace
} // namespace tst_ownuserstatusbutton

// Lets byLocation_data() store a list of locations in a QVariant column and QFETCH read it back.
// The macro specialises a Qt template, which has to happen at global scope, so the test's
// namespaces are closed before it and reopened after it.
Q_DECLARE_METATYPE(QVector<MoxNavLoc>)

namespace tst_ownuserstatusbutton {
namespace {

const FlakeId Own(42);
// Both values are negative so that they cannot be mistaken for an index into worlds, which is 0 or
// 1. shown() returns -3 to -6 for states that no test expects, so a failed comparison also tells
// which check went wrong.
constexpr int ShowsDiscord = -1;
constexpr int ShowsNone = -2;

// Separators become "-", so one list comparison covers both the texts and the positions of the
// groups.
QStringList entryTexts(const QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// Returns null when no menu is open. Only direct children are searched, so the menu has to be
// parented to the button itself.
QMenu* openMenu(QWidget* button)
{
    return button->findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
}

// Each slot builds its own button and compares the account it shows, its layout or its pixels with
// what the sessions offer. The slots are not independent: Qt Test runs them in declaration order,
// and accountsArrive() adds the two Slack worlds and activates the Discord user that the later
// ones rely on. Worlds and sessions live in the fixture members, so they outlast the buttons.
class TestOwnUserStatusButton : public QObject {
    Q_OBJECT
private:
    SkTestWorld tw;
    std::unique_ptr<DisTestEnv> env;
    // Both stay 0 until accountsArrive() fills them. Qt Test calls byLocation_data() just before
    // byLocation(), so its rows already see the real worlds.
    SkWorld worlds[2] = {0, 0};
    QWidget window;

    // What the button shows: ShowsDiscord, ShowsNone or the world's index.
    int shown(const MoxOwnUserStatusButton& b) const
    {
        MoxOwnUserStatusButtonPriv* d = b.priv();
        // The two kinds of account exclude each other: a button with a Discord user must have no
        // Slack world, otherwise the result is -3.
        if (!d->disUser->isNull()) {
            if (d->skWorld.world() != 0)
                return -3;
            return d->disUser->params().userId == Own ? ShowsDiscord : -4;
        }
        if (d->skWorld.world() == 0)
            return ShowsNone;
        // A known world counts only if the user observed in it is U1. Worlds[1] with U1 gives 1,
        // worlds[1] with another user gives -5, and a world not in the array gives -6.
        for (int i = 0; i < 2; ++i)
            if (d->skWorld.world() == worlds[i])
                return d->skUser.user() == SkId::literal("U1") ? i : -5;
        return -6;
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestFont::useAsApplicationFont();
        MoxGuiIcons::initGlobalData();
        QVERIFY(tw.start());
        env = std::make_unique<DisTestEnv>();
        QVERIFY(env->start());
        window.resize(400, 100);
        window.show();
    }
    void cleanupTestCase()
    {
        env.reset();
        tw.stopManager();
        MoxGuiIcons::deinitGlobalData();
    }

    // Before any account: "No accounts online"; worlds arriving and the
    // Discord user becoming active are followed.
    void accountsArrive()
    {
        // Created while no account exists and kept through all the arrivals below, so each change
        // it shows comes from following them and not from its constructor.
        MoxOwnUserStatusButton button(&window);
        QCOMPARE(shown(button), ShowsNone);
        worlds[0] = tw.addWorld(LoopbackSlack::helloFor("U1", "T1"));
        QVERIFY(worlds[0]);
        QCOMPARE(shown(button), 0);
        worlds[1] = tw.addWorld(LoopbackSlack::helloFor("U1", "T2"), QStringLiteral("xoxs-second"));
        QVERIFY(worlds[1]);
        g_disManager->createAccountWithToken(QStringLiteral("tok"));
        QVERIFY(env->rig.identifySession(Own, QStringLiteral("tok")));
        QTRY_COMPARE(g_disManager->activeUserId(), Own);
        // A shown Slack world stays for the empty location.
        QCOMPARE(shown(button), 0);
        // A new button has no earlier world to keep and picks the active Discord user, although
        // two Slack worlds are present.
        MoxOwnUserStatusButton fresh(&window);
        QCOMPARE(shown(fresh), ShowsDiscord);
        QCOMPARE(fresh.priv()->disUser->params().props, 43u);
    }

    // Each row lists the locations to visit in order and the value shown() has to return after the
    // last one. A fresh button starts on Discord, so a Slack world in the result must come from
    // one of the steps.
    void byLocation_data()
    {
        QTest::addColumn<QVector<MoxNavLoc>>("steps");
        QTest::addColumn<int>("expected");
        const auto slack = [this](int i) { return MoxNavLoc::slackChannel(worlds[i], SkId::literal("C1")); };
        QTest::newRow("none") << QVector<MoxNavLoc>{} << ShowsDiscord;
        QTest::newRow("built-in, fresh") << QVector<MoxNavLoc>{MoxNavLoc::accounts()} << ShowsDiscord;
        QTest::newRow("built-in keeps Slack") << QVector<MoxNavLoc>{slack(1), MoxNavLoc::accounts()} << 1;
        QTest::newRow("Discord channel") << QVector<MoxNavLoc>{slack(1), MoxNavLoc::discordChannel(FlakeId(7))}
                                         << ShowsDiscord;
        QTest::newRow("Slack channel") << QVector<MoxNavLoc>{slack(1)} << 1;
        QTest::newRow("Slack thread") << QVector<MoxNavLoc>{MoxNavLoc::slackThread(worlds[0], SkId::literal("C1"),
            SkTs())} << 0;
        // World 0 in a location means that no world is named. After slack(1) the button stays on
        // world 1; the next row starts from Discord, with no world shown, and falls back to the
        // first one.
        QTest::newRow("all threads 0, shown world") << QVector<MoxNavLoc>{slack(1), MoxNavLoc::slackAllThreads(0)} << 1;
        QTest::newRow("all threads 0, first world") << QVector<MoxNavLoc>{MoxNavLoc::slackAllThreads(0)} << 0;
    }
    void byLocation()
    {
        QFETCH(QVector<MoxNavLoc>, steps);
        QFETCH(int, expected);
        MoxOwnUserStatusButton button(&window);
        for (const MoxNavLoc& loc : steps)
            button.setNavLoc(loc);
        QCOMPARE(shown(button), expected);
        // The row "none" has no steps, and last() must not be called on an empty vector.
        if (!steps.isEmpty())
            QCOMPARE(button.navLoc(), steps.last());
    }

    // A removed world is not kept for a location that names none: the
    // account is picked again.
    void removedWorld()
    {
        MoxOwnUserStatusButton button(&window);
        // Brings the fresh button from Discord to world 0. The accounts page that follows names no
        // world, so from here on the button only keeps what it showed.
        button.setNavLoc(MoxNavLoc::slackAllThreads(0));
        button.setNavLoc(MoxNavLoc::accounts());
        QCOMPARE(shown(button), 0);
        // The signal is emitted by hand, which tells the button of a removal while later slots go
        // on using both worlds. Losing the world that is not shown changes nothing; losing the
        // shown one makes the button pick again, and Discord comes before the remaining world.
        emit Sk::g_manager->worldsAddedRemoved({}, {worlds[1]});
        QCOMPARE(shown(button), 0);
        emit Sk::g_manager->worldsAddedRemoved({}, {worlds[0]});
        QCOMPARE(shown(button), ShowsDiscord);
    }

    // The Slack account shows the world's own user at the button's height.
    void slackObservers()
    {
        MoxOwnUserStatusButton button(&window);
        button.resize(200, 30);
        // Qt holds back the resize event of a hidden widget until it is shown, so the button is
        // made visible before its height changes from 30 to 40.
        button.show();
        button.setNavLoc(MoxNavLoc::slackChannel(worlds[1], SkId::literal("C1")));
        MoxOwnUserStatusButtonPriv* d = button.priv();
        QCOMPARE(d->skWorld.props(), Sk::Obs::World::Props(5));
        QCOMPARE(d->skUser.props(), Sk::Obs::User::Props(33));
        QCOMPARE(d->skUser.avatarSize(), 30);
        button.resize(200, 40);
        QCOMPARE(d->skUser.avatarSize(), 40);
        QVERIFY(d->disUser->isNull());
        // The result is compared without waiting, so the event has to reach the button's user
        // observer before feed() returns.
        tw.feed(worlds[1], R"({"type":"presence_change","users":["U1"],"presence":"away"})");
        QCOMPARE(d->skUser.pres(), Sk::MaybePresType(2));
    }

    // The discriminator is drawn after the name only while the preference is on.
    void discriminatorPreference()
    {
        MoxOwnUserStatusButton button(&window);
        button.resize(220, 24);
        // The name arrives asynchronously. Measuring or painting before it is there would make the
        // ink counts below meaningless.
        QTRY_COMPARE(button.priv()->disUser->userName(), QStringLiteral("rig"));
        const Layout l = layoutFor(&button);
        // The first column to inspect: past the name, one more character and a pixel, so that no
        // part of "rig" itself is counted.
        const int after = l.text.left() + button.fontMetrics().horizontalAdvance(QStringLiteral("rig_")) + 1;
        const auto inkAfterName = [&] {
            const QImage img = button.grab().toImage();
            // Inside the raised panel, clear of its edges.
            const QColor bg = img.pixelColor(l.text.right() - 4, img.height() / 2);
            // Counts the pixels that differ from the background. Three rows are left out at the
            // top and bottom, so at a height of 24 the rows 3 to 20 are examined.
            int ink = 0;
            for (int x = after; x < l.text.right() - 3; ++x)
                for (int y = 3; y < img.height() - 3; ++y)
                    ink += img.pixelColor(x, y) != bg;
            return ink;
        };
        g_preferences->display_discriminator = true;
        QVERIFY(inkAfterName() > 10);
        g_preferences->display_discriminator = false;
        QCOMPARE(inkAfterName(), 0);
    }

    // Right to left: the avatar at the right edge, the dot right of the
    // texts, the divider at the left edge.
    void rightToLeft()
    {
        MoxOwnUserStatusButton button(&window);
        NimbralStyle style;
        button.setStyle(&style);
        button.resize(200, 24);
        button.setLayoutDirection(Qt::RightToLeft);
        const Layout l = layoutFor(&button);
        QCOMPARE(l.avatar, QRect(176, 0, 24, 24));
        QCOMPARE(l.dot.width(), 8);
        // The avatar starts at 176 and a gap of 6 covers 170 to 175, so the dot ends at 169. The
        // last 1 is there because QRect::right() is the last column inside the rectangle; with a
        // width of 8 the dot covers 162 to 169.
        QCOMPARE(l.dot.right(), 200 - 24 - 6 - 1);
        QVERIFY(l.text.right() < l.dot.left());
        QCOMPARE(l.divider, QRect(0, 0, 1, 24));
        const QImage img = button.grab().toImage();
        // Checks that the divider is really painted in column 0, not just laid out there.
        QVERIFY(img.pixelColor(0, 12) != img.pixelColor(2, 12));
        button.setLayoutDirection(Qt::LeftToRight);
        QCOMPARE(layoutFor(&button).avatar, QRect(0, 0, 24, 24));
        QCOMPARE(layoutFor(&button).divider, QRect(199, 0, 1, 24));
        QCOMPARE(button.sizeHint().width(), 180);
        QCOMPARE(button.minimumSizeHint(), QSize(140, button.fontMetrics().height()));
    }

    // A left click on the Discord account opens the status menu; a right
    // click, or any click on a Slack account, opens nothing.
    void statusMenu()
    {
        MoxOwnUserStatusButton button(&window);
        button.resize(200, 24);
        QTest::mouseClick(&button, Qt::RightButton);
        QVERIFY(!openMenu(&button));
        button.setNavLoc(MoxNavLoc::slackChannel(worlds[0], SkId::literal("C1")));
        QTest::mouseClick(&button, Qt::LeftButton);
        QVERIFY(!openMenu(&button));

        button.setNavLoc(MoxNavLoc::discordChannel(FlakeId(7)));
        QTest::mouseClick(&button, Qt::LeftButton);
        QMenu* menu = openMenu(&button);
        QVERIFY(menu);
        QCOMPARE(entryTexts(menu).mid(0, 7),
            (QStringList{"Online", "Idle", "Do Not Disturb", "Offline", "-", QStringLiteral("Game\u2026"), "-"}));
        QCOMPARE(entryTexts(menu).size(), 8); // the banner last
        QVERIFY(menu->actions()[0]->isIconVisibleInMenu());
        QPixmap dot;
        // The status dot is looked up in the global pixmap cache by its key. A transparent corner
        // and a visible centre show that it is a shape on a clear background, not a filled square.
        QVERIFY(QPixmapCache::find(QStringLiteral("dis-user-status-pix-3"), &dot));
        QCOMPARE(dot.size(), QSize(32, 32));
        QCOMPARE(dot.toImage().pixelColor(0, 0).alpha(), 0);
        QVERIFY(dot.toImage().pixelColor(16, 16).alpha() > 0);

        const auto presences = [&] { return env->rig.gateway.framesWithOp(3); };
        // Presence updates are gateway frames with opcode 3. Some may have been sent already, so
        // the test waits for one more than before instead of a fixed number.
        const int before = presences().size();
        menu->actions()[2]->trigger();
        QTRY_COMPARE(presences().size(), before + 1);
        QCOMPARE(presences().last().d().value(QStringLiteral("status")).toString(), QStringLiteral("dnd"));
        menu->hide();
        QTRY_VERIFY(!openMenu(&button));
    }

    // "Game…" goes through the hook with the button's window and the user;
    // without one the placeholder window opens.
    void gameStatus()
    {
        MoxOwnUserStatusButton button(&window);
        QWidget* gotWindow = nullptr;
        FlakeId gotUser;
        // The hook captures locals by reference, so it must be replaced before this slot returns;
        // the empty hook set below does that.
        DisSocialWindows::setOpenGameStatusEditDialogHook([&](QWidget* w, FlakeId u) {
            gotWindow = w;
            gotUser = u;
        });
        QMenu* menu = showDiscordStatusChangeMenu(&button, Own);
        // Entry 5 is "Game…": four statuses take 0 to 3 and a separator takes 4, the order that
        // statusMenu() checks.
        menu->actions()[5]->trigger();
        QCOMPARE(gotWindow, &window);
        QCOMPARE(gotUser, Own);
        menu->close();

        DisSocialWindows::setOpenGameStatusEditDialogHook({});
        menu = showDiscordStatusChangeMenu(&button, Own);
        menu->actions()[5]->trigger();
        QWidget* placeholder = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == QStringLiteral("Game Status"))
                placeholder = w;
        QVERIFY(placeholder);
        // Found only through the application's list of top-level widgets, so the test deletes it
        // itself and no stray window is left behind.
        delete placeholder;
        menu->close();
    }
};

MOX_TEST_MAIN(TestOwnUserStatusButton)

} // namespace
} // namespace tst_ownuserstatusbutton

#include "tst_ownuserstatusbutton.moc"

/*
 * Checks the user profile widgets, their menu entries and the status and banner labels against a
 * client whose store holds five made-up users. Before each test function or data row, a fresh test
 * environment is started and the users are written into that client's database; afterwards
 * windows, store and environment are torn down in that order. The tests then set a user id on a
 * widget, or trigger a menu action, and read back labels, actions and windows. Outside effects are
 * caught on the spot: browser links by a URL handler, the name dialog by a driver that presses its
 * button.
 */
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/ModalDriver.h"
#include "support/TestFont.h"
#include "support/UrlCatcher.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisUserProfile.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtGui/QDesktopServices>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include "support/TestMain.h"
#include <time.h>

namespace tst_disuserprofile {
namespace {

// The expected creation date in profileView() is computed from this number, so changing the id
// means changing that text too.
const FlakeId Plain(175928847299117063ull);
const FlakeId WithAvatar(12);
const FlakeId Streamer(13);
const FlakeId Player(14);
const FlakeId Sneaky(15);
const QString AvatarHash = QStringLiteral("0123456789abcdef0123456789abcdef");

// Searches depth first and returns the first exact match; an entry is compared before its submenu,
// so a submenu's own title wins over its contents. Gives null when nothing matches, which callers
// that dereference the result directly rely on not happening.
QAction* findAction(const QList<QAction*>& actions, const QString& text)
{
    for (QAction* a : actions) {
        if (a->text() == text)
            return a;
        if (a->menu()) {
            if (QAction* inner = findAction(a->menu()->actions(), text))
                return inner;
        }
    }
    return nullptr;
}

// Finds the windows through the application, because the menu action that opens them hands back no
// pointer.
QList<DisUserProfileView*> profileWindows()
{
    QList<DisUserProfileView*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* p = qobject_cast<DisUserProfileView*>(w))
            out << p;
    }
    return out;
}

class TestDisUserProfile : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisStoreFixture> store;

private Q_SLOTS:
    void initTestCase()
    {
        // The creation date is expected in UTC whatever the machine's zone; tzset() makes the C
        // library take up the changed variable.
        qputenv("TZ", "UTC");
        tzset();
        TestFont::useAsApplicationFont();
        MoxGuiIcons::initGlobalData();
    }

    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        // The path comes from the running client, so the environment has to be started first.
        store.reset(new DisStoreFixture(g_disClient->dbPath()));
        store->addUser(Plain, QStringLiteral("plain"), QStringLiteral("0007"), QString(), DisUserStatusCode::Online);
        store->addUser(WithAvatar, QStringLiteral("pictured"), QStringLiteral("0001"), AvatarHash);
        store->addUser(Streamer, QStringLiteral("streamer"), QStringLiteral("0002"), QString(),
            DisUserStatusCode::Idle);
        store->addUser(Player, QStringLiteral("player"), QStringLiteral("0003"), QString(), DisUserStatusCode::Online);
        store->addUser(Sneaky, QStringLiteral("<img src=/etc/passwd>"), QStringLiteral("0004"));
        // Written by SQL after the rows exist, since an update of a missing id changes nothing.
        // The ids 13 and 14 repeat Streamer and Player. Only 13 gets a game_url, and gameLine()
        // expects "Streaming " for it and "Playing " for 14.
        store->exec("update user set game_name = 'Speedrun', game_url = 'https://twitch.tv/x' where id = 13");
        store->exec("update user set game_name = '<b>Chess</b>' where id = 14");
    }

    void cleanup()
    {
        // Windows are deleted here and not in the test, because a failed check returns from the
        // test function early. They go before the store and client they were opened on.
        qDeleteAll(profileWindows());
        store.reset();
        env.reset();
    }

    void profileView()
    {
        DisUserProfileView view(nullptr);
        view.setUserId(Plain);
        // The id's upper bits hold milliseconds since the start of 2015: 175928847299117063 >> 22
        // is 41944705796, plus 1420070400000 gives 1462015105796, which is 11:18:25 on 30 April
        // 2016 in UTC.
        QCOMPARE(view.createdLabel()->text(), QStringLiteral("Account created Sat Apr 30 11:18:25 2016"));
        QCOMPARE(view.banner()->nameLabel()->text(), QStringLiteral("plain"));
        QCOMPARE(view.banner()->discrimLabel()->text(), QStringLiteral("#0007"));
        QCOMPARE(view.banner()->statusLabel()->statusLabel()->text(), QStringLiteral("Online"));
        QVERIFY(view.banner()->statusLabel()->statusColor().isValid());
        QVERIFY(view.banner()->statusLabel()->prefixLabel()->isHidden());

        // The same user again leaves everything as it is.
        QLabel* avatar = view.banner()->avatarLabel();
        // Without this, two null pointers would pass the comparison below.
        QVERIFY(avatar);
        view.setUserId(Plain);
        view.banner()->setUserId(Plain);
        QCOMPARE(view.banner()->avatarLabel(), avatar);

        // A default id clears the view: the texts become empty and the avatar label is gone, not
        // just blank.
        view.setUserId(FlakeId());
        QCOMPARE(view.createdLabel()->text(), QString());
        QCOMPARE(view.banner()->nameLabel()->text(), QString());
        QCOMPARE(view.banner()->discrimLabel()->text(), QString());
        QVERIFY(!view.banner()->avatarLabel());
    }

    void gameLine_data()
    {
        QTest::addColumn<FlakeId>("user");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("game");
        QTest::newRow("streaming") << Streamer << QStringLiteral("Streaming ") << QStringLiteral("Speedrun");
        QTest::newRow("playing, markup shown as text")
            << Player << QStringLiteral("Playing ") << QStringLiteral("<b>Chess</b>");
    }

    void gameLine()
    {
        QFETCH(FlakeId, user);
        QFETCH(QString, prefix);
        QFETCH(QString, game);
        DisUserStatusLabel label(nullptr);
        label.setUserId(user);
        QCOMPARE(label.prefixLabel()->text(), prefix);
        QCOMPARE(label.gameLabel()->text(), game);
        // The label is never shown, so isVisible() would be false in any case; isHidden() tells
        // the child's own state.
        QVERIFY(!label.gameLabel()->isHidden());
        QVERIFY(label.gameLabel()->font().bold());
        QCOMPARE(label.gameLabel()->textFormat(), Qt::PlainText);
        QVERIFY(!label.prefixLabel()->isEnabled());
    }

    // Names from other users never become rich text.
    void namesArePlainText()
    {
        DisUserProfileBanner banner(nullptr);
        banner.setUserId(Sneaky);
        QCOMPARE(banner.nameLabel()->text(), QStringLiteral("<img src=/etc/passwd>"));
        // text() returns the source string under either format, so the format check is what proves
        // the markup is not rendered.
        QCOMPARE(banner.nameLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(banner.discrimLabel()->textFormat(), Qt::PlainText);
    }

    void avatarEntries()
    {
        // No avatar: "View Avatar" disabled, the picture offers only a disabled open.
        QMenu menu;
        DisUserProfileView::addProfileAndAvatarMenuActions(&menu, Plain);
        QStringList top;
        for (QAction* a : menu.actions())
            top << a->text();
        QCOMPARE(top,
            (QStringList{QStringLiteral("View Profile"), QStringLiteral("View Avatar"), QStringLiteral("Advanced")}));
        QVERIFY(!findAction(menu.actions(), QStringLiteral("View Avatar"))->isEnabled());
        // Not among the three top entries above, so it is found inside a submenu.
        QVERIFY(findAction(menu.actions(), QStringLiteral("Copy User ID: 175928847299117063")));
        QVERIFY(findAction(menu.actions(), QStringLiteral("WIP"))->isSeparator());
        QScopedPointer<QLabel> bare(DisUserProfileView::userAvatarLabel(Plain, QSize(48, 48)));
        QCOMPARE(bare->actions().size(), 1);
        QCOMPARE(bare->actions()[0]->text(), QStringLiteral("Open in Web Browser"));
        QVERIFY(!bare->actions()[0]->isEnabled());

        // With an avatar: enabled, and the link goes to the browser.
        QMenu menu2;
        DisUserProfileView::addProfileAndAvatarMenuActions(&menu2, WithAvatar);
        QVERIFY(findAction(menu2.actions(), QStringLiteral("View Avatar"))->isEnabled());
        QScopedPointer<QLabel> pic(DisUserProfileView::userAvatarLabel(WithAvatar, QSize(48, 48)));
        QCOMPARE(pic->actions().size(), 2);
        UrlCatcher catcher;
        // Handlers are process-wide. They are removed before the checks, as a failing check would
        // leave the function at once.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "openUrl");
        findAction(pic->actions(), QStringLiteral("Open in Web Browser"))->trigger();
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.urls.size(), 1);
        QVERIFY(catcher.urls[0].path().contains(AvatarHash));

        // The avatar window is fixed at 256 pixels.
        QLabel* viewer = DisUserProfileView::userAvatarViewerWindow(WithAvatar);
        QCOMPARE(viewer->size(), QSize(256, 256));
        QCOMPARE(viewer->minimumSize(), viewer->maximumSize());
        QCOMPARE(viewer->windowTitle(), QStringLiteral("pictured"));
        // cleanup() collects only DisUserProfileView windows, so this label is deleted by hand.
        delete viewer;
    }

    void substituteName_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled") << true;
        QTest::newRow("empty answer") << false;
    }

    void substituteName()
    {
        QFETCH(bool, cancel);
        QMenu menu;
        DisUserProfileView::addProfileAndAvatarMenuActions(&menu, Plain);
        // The button press is arranged before trigger() opens the dialog. Neither row types a
        // name, so both must leave the cached name as "plain".
        ModalDriver driver;
        if (cancel)
            driver.pressButton(QStringLiteral("Cancel"));
        else
            driver.pressButton(QStringLiteral("OK"));
        findAction(menu.actions(), QStringLiteral("Substitute Name…"))->trigger();
        QVERIFY2(driver.answered(), qPrintable(driver.error()));
        QCOMPARE(driver.seen.title, QStringLiteral("Name Override"));
        QCOMPARE(DisCache::userName(Plain), QStringLiteral("plain"));
    }

    // The trailing underscore keeps this slot from hiding the free function profileWindows()
    // called in its body.
    void profileWindows_()
    {
        QMenu menu;
        DisUserProfileView::addProfileAndAvatarMenuActions(&menu, Plain);
        QAction* view = findAction(menu.actions(), QStringLiteral("View Profile"));
        view->trigger();
        // A second trigger opens another window for the same user instead of raising the first.
        view->trigger();
        const QList<DisUserProfileView*> windows = profileWindows();
        QCOMPARE(windows.size(), 2);
        QVERIFY(windows[0] != windows[1]);
        for (DisUserProfileView* w : windows) {
            QCOMPARE(w->windowTitle(), QStringLiteral("User Profile"));
            QCOMPARE(w->userId(), Plain);
            QVERIFY(w->testAttribute(Qt::WA_DeleteOnClose));
        }
        QSignalSpy dm(windows[0], &DisUserProfileView::openDirectMessageWithUser);
        windows[0]->findChild<QToolButton*>(QStringLiteral("directMessageButton"))->click();
        QCOMPARE(dm.count(), 1);
    }
};

MOX_TEST_MAIN(TestDisUserProfile)

} // namespace
} // namespace tst_disuserprofile

#include "tst_disuserprofile.moc"

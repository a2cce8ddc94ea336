// The server settings window on the fixture server: which pages it builds,
// its header and title, and the permission banner of its pages.

#include "support/DisGuildFixture.h"
#include "support/TimerFire.h"
#include "support/WidgetLookup.h"

#include "core/gui/SharedImage.h"
#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildAuditLog.h"
#include "discord/guild/DisGuildBans.h"
#include "discord/guild/DisGuildChannels.h"
#include "discord/guild/DisGuildChannelsTreeModel.h"
#include "discord/guild/DisGuildEmoji.h"
#include "discord/guild/DisGuildInvites.h"
#include "discord/guild/DisGuildMembers.h"
#include "discord/guild/DisGuildMembersList.h"
#include "discord/guild/DisGuildPermWarningBanner.h"
#include "discord/guild/DisGuildRoles.h"
#include "discord/guild/DisGuildSettings.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisManager.h"
#include "toolkit/LazyShownWidget.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QPointer>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeView>

#include "support/TestMain.h"
#include <memory>

namespace tst_disguildsettings {
namespace {

using F = DisGuildFixture;

// Null when the window has no tab widget; builtPages and the tests use the result unchecked.
QTabWidget* tabsOf(QMainWindow* w)
{
    return w->findChild<QTabWidget*>();
}

// "1" for each tab whose page is built, in tab order.
QString builtPages(QMainWindow* w)
{
    QString out;
    QTabWidget* tabs = tabsOf(w);
    // The cast is unchecked, so each tab must hold a LazyShownWidgetBase. Its currentWidget() is
    // null while the page is not built: "1000000" is seven tabs with the first page built.
    for (int i = 0; i < tabs->count(); ++i)
        out += static_cast<LazyShownWidgetBase*>(tabs->widget(i))->currentWidget() ? '1' : '0';
    return out;
}

// Null both for no page and for more than one, so a QVERIFY on the result also fails when a page
// was built twice.
template <typename Page>
Page* pageOf(QMainWindow* w)
{
    const QList<Page*> pages = w->findChildren<Page*>();
    return pages.size() == 1 ? pages.first() : nullptr;
}

QString nameLabelText(QMainWindow* w)
{
    return w->findChild<QLabel*>(QStringLiteral("guildName"))->text();
}

// Copies of a pixmap that share their data share the cache key, so equal keys mean the label shows
// that very pixmap. No pixels need comparing.
qint64 iconKey(QMainWindow* w)
{
    return w->findChild<QLabel*>(QStringLiteral("guildIcon"))->pixmap(Qt::ReturnByValue).cacheKey();
}

// The pixmap is 32×32 whatever size a test announces with it; in the icon test the size differs in
// the signal's argument alone.
SharedImage plainImage(const QColor& color)
{
    QPixmap pm(32, 32);
    pm.fill(color);
    return SharedImage::createPlain(pm, pm.size());
}

// QtTest runs init() and cleanup() around each test function and each data row, so every case
// opens its window on a fixture of its own and may rewrite store rows freely.
class TestDisGuildSettings : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DisGuildFixture> f;

    static QMainWindow* open(const DisGuildSettingsTarget& target = DisGuildSettingsTarget())
    {
        return DisGuildSettings::openGuildSettingsWindow(F::Guild, target);
    }

private Q_SLOTS:
    // Icon data lives for the whole run, around the fixtures that come and go with each test.
    void initTestCase() { MoxGuiIcons::initGlobalData(); }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
    }

    void cleanup()
    {
        // Windows a test left open go before the fixture, so that none outlives the client and
        // store it was opened on.
        deleteTopLevels();
        f.reset();
    }

    void opensOnTheTargetPage_data()
    {
        // "kind" picks the target: 1 a member, 2 a channel, anything else none. "built" has the
        // form builtPages() returns, and "current" is a tab index.
        QTest::addColumn<int>("kind");
        QTest::addColumn<quint64>("id");
        QTest::addColumn<QString>("built");
        QTest::addColumn<int>("current");
        QTest::newRow("no target") << 0 << quint64(0) << "1000000" << 0;
        // A member target opens tab 2 and leaves even the first page unbuilt.
        QTest::newRow("member") << 1 << F::Member.value() << "0010000" << 2;
        // A null member id still leads to the Members page; the selected user is then expected to
        // be null as well.
        QTest::newRow("null member") << 1 << FlakeId().value() << "0010000" << 2;
        // By its tabs this row looks like "no target"; the difference is the tree's current
        // channel, compared in the kind 2 branch below.
        QTest::newRow("channel") << 2 << F::GeneralText.value() << "1000000" << 0;
    }
    void opensOnTheTargetPage()
    {
        QFETCH(int, kind);
        QFETCH(quint64, id);
        QFETCH(QString, built);
        QFETCH(int, current);
        const DisGuildSettingsTarget target = kind == 1 ? DisGuildSettingsTarget::makeGuildMember(FlakeId(id))
            : kind == 2                                 ? DisGuildSettingsTarget::makeGuildChannel(FlakeId(id))
                                                        : DisGuildSettingsTarget();
        // A guarded pointer, because closing deletes the window: it turns null then, which the end
        // of the test waits for.
        QPointer<QMainWindow> w = open(target);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->windowTitle(), QStringLiteral("Test Guild"));
        QCOMPARE(tabsOf(w)->count(), 7);
        QCOMPARE(builtPages(w), built);
        QCOMPARE(tabsOf(w)->currentIndex(), current);
        QStringList labels;
        for (int i = 0; i < 7; ++i)
            labels << tabsOf(w)->tabText(i);
        QCOMPARE(labels, QStringList({"Channels", "Roles", "Members", "Invites", "Bans", "Emoji", "Audit Log"}));
        if (kind == 1)
            QCOMPARE(pageOf<DisGuildMembers>(w)->findChild<DisGuildMembersList*>()->selectedUserId(), FlakeId(id));
        if (kind == 2) {
            DisGuildChannels* channels = pageOf<DisGuildChannels>(w);
            QCOMPARE(channels->guildId(), F::Guild);
            // The tree's current index is mapped back to a channel id by the model, so the check
            // does not depend on the row the channel has.
            QCOMPARE(channels->model()->channelOfIndex(channels->treeView()->currentIndex()), FlakeId(id));
        }

        // Looking at another tab builds its page, once.
        tabsOf(w)->setCurrentIndex(4);
        QVERIFY(pageOf<DisGuildBans>(w));
        tabsOf(w)->setCurrentIndex(0);
        tabsOf(w)->setCurrentIndex(4);
        // Leaving tab 4 and coming back must reuse the page; a second DisGuildBans here would mean
        // it was built anew.
        QCOMPARE(w->findChildren<DisGuildBans*>().size(), 1);

        // Raised again shortly after opening, by a timer of its own.
        QTimer* raise = findTimer(w, "raiseAgain");
        QVERIFY(raise && raise->isSingleShot());
        QCOMPARE(raise->interval(), 20);
        // Fired by hand, so the test need not wait out the 20 ms.
        fire(raise);

        // Closing deletes the window with its pages.
        w->close();
        // The deletion may come in a later turn of the event loop, so this polls instead of
        // checking once.
        QTRY_VERIFY(!w);
    }

    void headerFollowsTheGuild()
    {
        QMainWindow* w = open();
        auto* s = qobject_cast<DisGuildSettings*>(w->centralWidget());
        QSignalSpy titles(s, &DisGuildSettings::titleChanged);

        // No guild item: nothing is read again.
        f->store->exec("update guild set name = 'Renamed' where id = 7000");
        // The store already holds the new name, so a header that read the guild again for a user
        // or role change would show "Renamed" here. The role belongs to this very guild, which
        // makes it the closer miss.
        f->emitChanges(DisChangeBuilder()
                           .add(DisChange::UserChanged, F::Member)
                           .add(DisChange::RoleUpdated, F::Guild, F::MutedRole));
        QCOMPARE(nameLabelText(w), QStringLiteral("Test Guild"));
        QCOMPARE(titles.count(), 0);

        f->emitChanges(DisChangeBuilder().add(DisChange::GuildChanged, F::Guild));
        QCOMPARE(nameLabelText(w), QStringLiteral("Renamed"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Renamed"));
        // One change of name, one signal, though label and window title both moved.
        QCOMPARE(titles.count(), 1);

        // The same name again announces nothing; markup stays text.
        f->emitChanges(DisChangeBuilder().overflow());
        // The overflowed set has no guild item but is followed all the same, as the next one shows
        // by bringing in a new name. Here the name read is still "Renamed", so the count stays at
        // 1.
        QCOMPARE(titles.count(), 1);
        f->store->exec("update guild set name = '<img src=/etc/x>' where id = 7000");
        f->emitChanges(DisChangeBuilder().overflow());
        // QLabel's default format guesses whether a text is markup; plain text shows the tag
        // literally.
        QCOMPARE(w->findChild<QLabel*>(QStringLiteral("guildName"))->textFormat(), Qt::PlainText);
        QCOMPARE(w->windowTitle(), QStringLiteral("<img src=/etc/x>"));

        // A name read back empty clears the header and keeps the title.
        f->store->exec("update guild set name = '' where id = 7000");
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildChanged, F::Guild));
        QCOMPARE(nameLabelText(w), QString());
        QCOMPARE(s->title(), QString());
        QCOMPARE(w->windowTitle(), QStringLiteral("<img src=/etc/x>"));
        // "Renamed" was the first signal and the markup name the second. The empty name sends
        // none, which is why the window keeps its old title while title() is empty.
        QCOMPARE(titles.count(), 2);
    }

    void iconOnlyAtSize32ForThisGuild()
    {
        QMainWindow* w = open();
        const SharedImage red = plainImage(Qt::red);
        // Emitted by hand in place of a finished load. The red pixmap's key is what the rejected
        // images below are measured against.
        emit g_disAvatarImages->guildIconPresented(F::Guild, 32, red);
        QCOMPARE(iconKey(w), red.pixmap().cacheKey());
        emit g_disAvatarImages->guildIconPresented(F::Guild, 64, plainImage(Qt::green));
        emit g_disAvatarImages->guildIconPresented(FlakeId(7999), 32, plainImage(Qt::blue));
        // One check covers both images: the wrong size for this guild and the right size for
        // another. Either one accepted would have changed the key.
        QCOMPARE(iconKey(w), red.pixmap().cacheKey());
    }

    void activeUserReachesOnlyBuiltPages()
    {
        QMainWindow* w = open();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // Builds a second page before anyone signs in, so the sign-in has two pages to reach and
        // five to leave alone.
        tabsOf(w)->setCurrentIndex(1); // Roles
        QVERIFY(pageOf<DisGuildRoles>(w));
        QCOMPARE(pageOf<DisGuildRoles>(w)->ownUserId(), FlakeId());

        QVERIFY(f->signInAs(F::Mod));
        QCOMPARE(g_disManager->activeUserId(), F::Mod);
        QCOMPARE(pageOf<DisGuildChannels>(w)->ownUserId(), F::Mod);
        QCOMPARE(pageOf<DisGuildRoles>(w)->ownUserId(), F::Mod);
        // Still the two pages from before: telling pages about the user builds none.
        QCOMPARE(builtPages(w), QStringLiteral("1100000"));

        // A page built later starts with the active user.
        tabsOf(w)->setCurrentIndex(6);
        // This page did not exist at the sign-in, so it cannot have got the user from that change.
        QCOMPARE(pageOf<DisGuildAuditLog>(w)->ownUserId(), F::Mod);
    }

    void banner()
    {
        QWidget host;
        auto* banner = new DisGuildPermWarningBanner(&host);
        host.show();
        // Showing a parent also shows children that were not hidden explicitly. The banner existed
        // before host.show(), so being hidden here means it hid itself.
        QVERIFY(banner->isHidden());
        const QString text = QStringLiteral("%1 does not have permission to view the audit log on this server.");
        banner->setWarning(F::Member, text);
        QVERIFY(!banner->isHidden());
        QCOMPARE(banner->text(),
            QStringLiteral("member#0004 does not have permission to view the audit log on "
                           "this server."));

        // Follows the user's name through its listener.
        f->store->exec("update user set name = 'renamed' where id = 4004");
        f->emitChanges(DisChangeBuilder().add(DisChange::UserChanged, F::Member));
        // Polled, as the new name may reach the banner after emitChanges() returns. The
        // discriminator stays 0004.
        QTRY_COMPARE(banner->text(),
            QStringLiteral("renamed#0004 does not have permission to view the audit log on "
                           "this server."));

        // A null user hides the banner and empties its text, even with a warning given.
        banner->setWarning(FlakeId(), text);
        QVERIFY(banner->isHidden());
        QCOMPARE(banner->text(), QString());
        // Shown again first, so that the hiding checked next is the work of the empty text and not
        // left over from the null user.
        banner->setWarning(F::Member, text);
        banner->setWarning(F::Member, QString());
        QVERIFY(banner->isHidden());
        banner->setWarning(F::Member, text);
        banner->clear();
        QVERIFY(banner->isHidden());
        QCOMPARE(banner->text(), QString());
    }
};

MOX_TEST_MAIN(TestDisGuildSettings)

} // namespace
} // namespace tst_disguildsettings

#include "tst_disguildsettings.moc"

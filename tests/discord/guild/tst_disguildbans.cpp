// The Bans page on the fixture server: fetching, following change sets,
// unbanning, the permission banner and how rows are painted.

#include "support/DisGuildFixture.h"
#include "support/TimerFire.h"

#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildBans.h"
#include "discord/guild/DisGuildPermWarningBanner.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtTest/QtTest>
#include <QtWidgets/QAction>

#include "support/TestMain.h"
#include <memory>

namespace tst_disguildbans {
namespace {

using F = DisGuildFixture;
using DisGuildBansImpl::Vis;

namespace {

// Opens the bans page on a server that answers with three bans and checks its rows, its two
// actions and its banner. openAs() signs a user in and shows the page, whose rows come from the
// store at once while the reasons arrive with the reply. Tests then alter the store and announce
// it through emitChanges(), two steps kept apart so that a test can do one without the other.
// Where nothing should be sent, syncRequests() comes before the count. The last test reads pixels
// of the painted rows.
const FlakeId Other(7500);
// The path of the fixture's guild; its route is set in init(), and the request counts are taken on
// it.
const QByteArray BansPath = "/api/v6/guilds/7000/bans";

} // namespace

class TestDisGuildBans : public QObject {
    Q_OBJECT
private:
    // Declared before the page, so that the page is destroyed first even without cleanup().
    std::unique_ptr<DisGuildFixture> f;
    std::unique_ptr<DisGuildBans> page;
    // The user syncRequests() sends as. openAs() sets it; a test that builds the page by hand must
    // do so too.
    FlakeId signedIn;

    DisGuildBansListView* view() const { return page->findChild<DisGuildBansListView*>(); }
    DisGuildPermWarningBanner* banner() const { return page->findChild<DisGuildPermWarningBanner*>(); }
    // Found by object name on every call, so the name is part of what the tests rely on.
    QTimer* refetchTimer() const { return findTimer(page.get(), "refetchTimer"); }

    // Compares the full text and returns null if no action has it; the callers do not check.
    QAction* action(const char* text) const
    {
        for (QAction* a : page->findChildren<QAction*>()) {
            if (a->text() == QLatin1String(text))
                return a;
        }
        return nullptr;
    }
    bool fetchOn() const { return action("Fetch New Data")->isEnabled(); }
    bool unbanOn() const { return action("Unban")->isEnabled(); }

    // User ids in the order the view shows them, so a comparison covers the sorting as well as the
    // contents.
    QVector<FlakeId> rows() const
    {
        QVector<FlakeId> out;
        for (const auto& row : view()->visibleItems())
            out.append(row.first);
        return out;
    }

    // A missing row gives "(no row)", while a ban without a reason gives an empty string. A test
    // can therefore tell the two apart.
    QString reasonOf(FlakeId user) const
    {
        QSharedPointer<Vis> vis;
        return view()->itemVis(user, &vis) ? vis->reason : QStringLiteral("(no row)");
    }

    // Signs the user in and opens the page as the settings window makes it:
    // no parent, then user and guild.
    void openAs(FlakeId user, FlakeId guild = F::Guild)
    {
        QVERIFY(f->signInAs(user));
        signedIn = user;
        page = std::make_unique<DisGuildBans>(nullptr);
        page->setOwnUserId(user);
        page->setGuildId(guild);
        page->resize(700, 300);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    }

    // A request after which any ban fetch the page started has arrived.
    void syncRequests()
    {
        // Counts from the present number, so this can be called several times in one test.
        const int before = f->http().requestCount("/api/v6/guilds/7999/bans");
        g_disClient->fetchGuildBans(signedIn, FlakeId(7999));
        QTRY_COMPARE(f->http().requestCount("/api/v6/guilds/7999/bans"), before + 1);
    }

private Q_SLOTS:
    void initTestCase() { MoxGuiIcons::initGlobalData(); }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
        // The null reason of 4013 is the case of a ban made without one.
        f->http().route("GET", BansPath, LoopbackHttpServer::json(R"([
            {"user": {"id": "4011", "username": "spammer", "discriminator": "0011"}, "reason": "links everywhere"},
            {"user": {"id": "4013", "username": "troll", "discriminator": "0013"}, "reason": null},
            {"user": {"id": "4015", "username": "raider", "discriminator": "0015"}, "reason": "raid"}])"));
        // The sync request gets an empty list.
        f->http().route("GET", "/api/v6/guilds/7999/bans", LoopbackHttpServer::json("[]"));
    }

    void cleanup()
    {
        // The page goes while the store and server it works with still exist.
        page.reset();
        f.reset();
    }

    void fetchesOnceAndShowsTheReasons()
    {
        openAs(F::Mod);
        // Compared without waiting, as the rows are in the store before the reply comes; the
        // reasons below need the wait.
        QCOMPARE(rows(), QVector<FlakeId>({F::SpammerBan, F::TrollBan, F::RaiderBan}));
        QTRY_COMPARE(reasonOf(F::SpammerBan), QStringLiteral("links everywhere"));
        QCOMPARE(reasonOf(F::TrollBan), QString());
        QCOMPARE(reasonOf(F::RaiderBan), QStringLiteral("raid"));
        QCOMPARE(f->http().requestCount(BansPath), 1);

        // Fetching again waits for a new ban and the end of the pause.
        QVERIFY(!fetchOn());
        // The pause is 2000 ms. The test fires the timer itself instead of sitting it out.
        QCOMPARE(refetchTimer()->interval(), 2000);
        QVERIFY(refetchTimer()->isActive());
        fire(refetchTimer());
        // The end of the pause alone does not bring the action back; a ban the page has not
        // fetched is needed too.
        QVERIFY(!fetchOn());
        f->store->addBan(F::Guild, F::Stranger, QString());
        f->emitChanges(DisChangeBuilder().add(DisChange::BanAdded, F::Guild, F::Stranger));
        QVERIFY(fetchOn());
        action("Fetch New Data")->trigger();
        QTRY_COMPARE(f->http().requestCount(BansPath), 2);
        // The second fetch starts the cycle again: action off, pause running.
        QVERIFY(!fetchOn());
        QVERIFY(refetchTimer()->isActive());

        // A guild change while the pause runs fetches the new guild at once.
        f->store->addGuild(Other, QStringLiteral("Other"), QString(), F::Mod);
        f->store->addMember(Other, F::Mod);
        page->setGuildId(Other);
        QTRY_COMPARE(f->http().requestCount("/api/v6/guilds/7500/bans"), 1);
        // No ban was stored for this guild, and the rows of the former one must not linger.
        QVERIFY(rows().isEmpty());
        QCOMPARE(f->http().requestCount(BansPath), 2);
    }

    void followsChangeSets()
    {
        openAs(F::Mod);
        QTRY_COMPARE(reasonOf(F::SpammerBan), QStringLiteral("links everywhere"));
        // Ends the pause first, so that the new ban below is all the action still waits for.
        fire(refetchTimer());

        // The id lies between 4011 and 4013, so the row belongs second. By name "newcomer" would
        // come first, which shows that the rows are sorted by id.
        const FlakeId between(4012);
        f->store->addUser(between, QStringLiteral("newcomer"), QStringLiteral("0012"));
        f->store->addBan(F::Guild, between, QString());
        f->emitChanges(DisChangeBuilder().add(DisChange::BanAdded, F::Guild, between));
        QCOMPARE(rows(), QVector<FlakeId>({F::SpammerBan, between, F::TrollBan, F::RaiderBan}));
        QCOMPARE(reasonOf(between), QString());
        QVERIFY(fetchOn());

        // The same ban again lists the user once.
        f->emitChanges(DisChangeBuilder().add(DisChange::BanAdded, F::Guild, between));
        QCOMPARE(rows().size(), 4);
        // Another guild's bans are not ours.
        f->emitChanges(DisChangeBuilder().add(DisChange::BanAdded, Other, FlakeId(4016)));
        QCOMPARE(rows().size(), 4);

        // The test leaves this ban in the store, so the row has to go because of the change record
        // itself.
        f->emitChanges(DisChangeBuilder().add(DisChange::BanRemoved, F::Guild, F::TrollBan));
        QCOMPARE(rows(), QVector<FlakeId>({F::SpammerBan, between, F::RaiderBan}));
    }

    void fullRefresh_data()
    {
        // The kind is the case number in fullRefresh(); the flag says whether the page should read
        // the store again.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("refreshes");
        QTest::newRow("overflow") << 0 << true;
        QTest::newRow("role of the guild") << 1 << true;
        QTest::newRow("own member record") << 2 << true;
        QTest::newRow("guild") << 3 << true;
        QTest::newRow("another member") << 4 << false;
        QTest::newRow("role of another guild") << 5 << false;
    }
    // The store is altered without a word to the page, then a single change is announced. A page
    // that reads again shows the fourth ban and the banner; one that ignores the change keeps
    // three rows and a hidden banner. Both effects are checked, since rows and rights are separate
    // things to refresh.
    void fullRefresh()
    {
        QFETCH(int, kind);
        QFETCH(bool, refreshes);
        openAs(F::Mod);
        // Hidden at the start, so a visible banner later is due to the announced change.
        QVERIFY(banner()->isHidden());
        // The moderator loses the ban right, and a ban is stored, unannounced.
        f->store->exec("update role set permissions = 268435456 where id = 7102");
        f->store->addBan(F::Guild, F::Stranger, QString());
        DisChangeBuilder set;
        switch (kind) {
        case 0:
            set.overflow();
            break;
        case 1:
            set.add(DisChange::RoleUpdated, F::Guild, F::ModRole);
            break;
        case 2:
            set.add(DisChange::GuildMemberUpdated, F::Guild, F::Mod);
            break;
        case 3:
            set.add(DisChange::GuildChanged, F::Guild);
            break;
        case 4:
            set.add(DisChange::GuildMemberUpdated, F::Guild, F::Member);
            break;
        default:
            // A role of guild 7500, which this page does not show.
            set.add(DisChange::RoleUpdated, Other, FlakeId(7501));
            break;
        }
        f->emitChanges(set);
        // There is no wait here, so the page has to finish its refresh before emitChanges()
        // returns.
        QCOMPARE(rows().size(), refreshes ? 4 : 3);
        QCOMPARE(!banner()->isHidden(), refreshes);
        if (refreshes) {
            QCOMPARE(banner()->text(),
                QStringLiteral("mod#0003 does not have permission to view or edit bans on "
                               "this server."));
        }
    }

    void unbanSendsOneRequest()
    {
        openAs(F::Mod);
        QTRY_COMPARE(reasonOf(F::SpammerBan), QStringLiteral("links everywhere"));
        QVERIFY(!unbanOn());
        // Triggered with no row selected. Should this send something, the count of deletes below
        // would not be 1.
        action("Unban")->trigger();

        view()->setCurrentKey(F::TrollBan);
        QVERIFY(unbanOn());
        action("Unban")->trigger();
        QTRY_COMPARE(f->http().requestCount("DELETE", "/api/v6/guilds/7000/bans/4013"), 1);
        // The sync is a fetch, so it adds nothing to the deletes counted next.
        syncRequests();
        int deletes = 0;
        for (const auto& r : f->http().requests())
            deletes += r.method == "DELETE";
        QCOMPARE(deletes, 1);
        // The row stays after the request: it leaves when the removal is announced, not when the
        // user asks for it.
        QCOMPARE(rows().size(), 3);
        f->store->exec("delete from guild_ban where user_id = 4013");
        f->emitChanges(DisChangeBuilder().add(DisChange::BanRemoved, F::Guild, F::TrollBan));
        QCOMPARE(rows().size(), 2);
        // The selected row is gone, and the action must go off with it.
        QVERIFY(!unbanOn());
    }

    void withoutTheRight()
    {
        openAs(F::Member);
        QVERIFY(!banner()->isHidden());
        QCOMPARE(banner()->text(),
            QStringLiteral("member#0004 does not have permission to view or edit bans on this server."));
        // The store's rows still show; nothing is fetched or lifted.
        QCOMPARE(rows().size(), 3);
        // With a row selected, the missing right is what keeps "Unban" off.
        view()->setCurrentKey(F::TrollBan);
        QVERIFY(!unbanOn());
        QVERIFY(!fetchOn());
        // For the moderator a new ban turns fetching on again; without the right it must stay off.
        f->emitChanges(DisChangeBuilder().add(DisChange::BanAdded, F::Guild, F::Stranger));
        QVERIFY(!fetchOn());
        syncRequests();
        QCOMPARE(f->http().requestCount(BansPath), 0);
    }

    void withoutParameters()
    {
        QVERIFY(f->signInAs(F::Mod));
        // openAs() is passed over here, so the user for syncRequests() is set by hand.
        signedIn = F::Mod;
        page = std::make_unique<DisGuildBans>(nullptr);
        // With neither user nor guild there is nobody to warn about, so the banner stays hidden.
        QVERIFY(banner()->isHidden());
        QVERIFY(rows().isEmpty());
        QVERIFY(!fetchOn() && !unbanOn());
        // A guild without a user: the store's rows, nothing else.
        page->setGuildId(F::Guild);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QCOMPARE(rows().size(), 3);
        QVERIFY(banner()->isHidden());
        view()->setCurrentKey(F::TrollBan);
        QVERIFY(!fetchOn() && !unbanOn());
        syncRequests();
        QCOMPARE(f->http().requestCount(BansPath), 0);
    }

    void paintsRows()
    {
        // Written before the page opens. The page is opened as the member, for whom nothing is
        // fetched, so the server's shorter "raid" cannot replace this text.
        f->store->exec("update guild_ban set reason = 'posting the same link in every channel of the server, "
                       "again and again, for three days' where user_id = 4015");
        openAs(F::Member);
        page->resize(500, 200);
        // Positions below are pixels of this image; they match the row geometry at a device pixel
        // ratio of 1.
        const QImage img = view()->viewport()->grab().toImage();
        const QColor base = view()->viewport()->palette().color(QPalette::Base);
        const int h = view()->_rowHeight;
        const QFontMetrics fm = view()->fontMetrics();
        // Tells whether a pixel in the row differs from the background. x1 is excluded and the
        // range is clipped to the image. Row 1 covers y from h to 2h - 1.
        auto inkBetween = [&](int row, int x0, int x1) {
            for (int x = qMax(0, x0); x < qMin(img.width(), x1); ++x) {
                for (int y = row * h; y < (row + 1) * h; ++y) {
                    if (img.pixelColor(x, y) != base)
                        return true;
                }
            }
            return false;
        };
        // The troll's ban has no reason: nothing after its id.
        const int idEnd = 5 + fm.horizontalAdvance(QStringLiteral("troll")) + fm.horizontalAdvance(' ') + 1
            + fm.horizontalAdvance(QStringLiteral("#0013")) + 11 + fm.horizontalAdvance(QStringLiteral("ID: 4013"));
        // idEnd adds up the painted parts: a margin of 5, the name, a space and 1, the
        // discriminator, a gap of 11, then the id. Ink just before it proves the sum right,
        // without which the empty stretch after it would prove little.
        QVERIFY(inkBetween(1, idEnd - 20, idEnd));
        QVERIFY(!inkBetween(1, idEnd + 3, img.width()));
        // The long reason is cut at the row's text edge.
        const int edge = img.width() - 5;
        // Ink close to the edge shows that the text was long enough to need cutting; the strip
        // beyond it must be blank.
        QVERIFY(inkBetween(2, edge - 20, edge));
        QVERIFY(!inkBetween(2, edge + 1, img.width()));
        // The discriminator is dimmed.
        const int nameEnd = 5 + fm.horizontalAdvance(QStringLiteral("troll"));
        QColor darkestName = base, darkestDiscrim = base;
        // Keeps the colour farthest from the background in lightness, so it works on light and
        // dark palettes. On a base of 255, a pixel of 0 is 255 away and beats one of 128, which is
        // 127 away.
        auto darkest = [&](int x0, int x1, QColor* out) {
            for (int x = x0; x < x1; ++x) {
                for (int y = h; y < 2 * h; ++y) {
                    const QColor c = img.pixelColor(x, y);
                    if (qAbs(c.lightness() - base.lightness()) > qAbs(out->lightness() - base.lightness()))
                        *out = c;
                }
            }
        };
        darkest(5, nameEnd, &darkestName);
        // Starts after the space that follows the name and stops where the gap before the id
        // begins, so neither neighbour's colour gets in.
        darkest(nameEnd + fm.horizontalAdvance(' ') + 1, idEnd - fm.horizontalAdvance(QStringLiteral("ID: 4013")) - 11,
            &darkestDiscrim);
        QVERIFY(qAbs(darkestName.lightness() - base.lightness()) > qAbs(darkestDiscrim.lightness() - base.lightness()));
    }
};

MOX_TEST_MAIN(TestDisGuildBans)

} // namespace
} // namespace tst_disguildbans

#include "tst_disguildbans.moc"

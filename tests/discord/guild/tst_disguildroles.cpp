// The Roles page on the fixture server, signed in through the fakes: the
// requests behind Apply, Create, Delete and drags, the button states, and
// the role form.

#include "support/DisGuildFixture.h"
#include "support/ModalDriver.h"
#include "support/TimerFire.h"
#include "support/WidgetLookup.h"

#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildRoleForm.h"
#include "discord/guild/DisGuildRoles.h"
#include "discord/guild/DisGuildRolesTableModel.h"
#include "toolkit/MoxColorPickerButton.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QMimeData>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>

#include "support/TestMain.h"
#include <memory>

namespace tst_disguildroles {
namespace {

using F = DisGuildFixture;

namespace {

// The values are row numbers in the model, top to bottom in the order the fixture's roles are
// shown. The tests pass them straight to model()->index(), so a fixture role that is added or
// moved shifts them.
enum Row { AdminRow, ModRow, SupportRow, ColourRow, MutedRow, EveryoneRow };
// Bans of guild 7999, a guild no test opens a page for. awaitRequests() uses this request as a
// marker, so it cannot be mistaken for something the page sent.
const QByteArray SyncPath = "/api/v6/guilds/7999/bans";

// The method must match exactly but the path just by its start. A prefix ending in "roles/" finds
// requests for single roles. Without the slash it also finds those for the whole collection, so a
// count of 1 then rules out extra requests for single roles too.
QVector<LoopbackHttpServer::Request> requestsTo(const LoopbackHttpServer& http, const QByteArray& method,
    const QByteArray& prefix)
{
    QVector<LoopbackHttpServer::Request> out;
    for (const auto& r : http.requests()) {
        if (r.method == method && r.path.startsWith(prefix))
            out.append(r);
    }
    return out;
}

// Compact and with sorted keys, so that bodies compare as text.
QByteArray json(const QByteArray& text)
{
    // Objects lose their key order here but arrays keep theirs, so a list of positions must also
    // match in sequence. Text that does not parse gives an empty result, which differs from "{}".
    return QJsonDocument::fromJson(text).toJson(QJsonDocument::Compact);
}

} // namespace

// Each test gets a new fixture from init() and opens its page with openAs(). It then acts on the
// widgets or the model and checks both the buttons and the requests that reached the loopback
// server. The server's answers do not change the store: a test plays the server's side itself, by
// writing SQL to the store and emitting a change set.
class TestDisGuildRoles : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DisGuildFixture> f;
    std::unique_ptr<DisGuildRoles> page;
    // Set by openAs() and used by awaitRequests() to send its marker request, so a test must open
    // a page before it waits for requests.
    FlakeId signedIn;

    DisGuildRolesTableModel* model() const { return page->model(); }
    QTimer* submitTimer() const { return findTimer(page.get(), "submitTimer"); }

    // Finds the button by its visible label, so a label changed in the page must be changed in the
    // tests and in buttons() as well.
    QToolButton* button(const char* text) const { return childWithText<QToolButton>(page.get(), text); }
    // Create, Delete, Revert, Apply: '1' on, '0' off.
    QString buttons() const
    {
        // The digits follow the order of the list below: "1100" means Create and Delete are on
        // while Revert and Apply are off.
        QString out;
        for (const char* t : {"Create Role", "Delete Role", "Revert Changes", "Apply"})
            out += button(t)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return out;
    }

    void openAs(FlakeId user, FlakeId guild = F::Guild)
    {
        // The sign-in comes before the page exists, and the page learns its own user before its
        // guild, so the rights are known by the time the roles are loaded.
        QVERIFY(f->signInAs(user));
        signedIn = user;
        page = std::make_unique<DisGuildRoles>(nullptr);
        page->setOwnUserId(user);
        page->setGuildId(guild);
        page->resize(900, 600);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    }

    void select(std::initializer_list<int> rows)
    {
        QItemSelectionModel* sel = page->tableView()->selectionModel();
        // The rows below are added with Select, which keeps what is already selected. Without this
        // clearing, rows from an earlier call would stay in and a single selection would become a
        // multiple one.
        sel->clearSelection();
        for (int r : rows)
            sel->select(model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Waits for `count` requests, then gives stray ones a round trip to show.
    QVector<LoopbackHttpServer::Request> awaitRequests(const QByteArray& method, const QByteArray& prefix, int count)
    {
        (void)QTest::qWaitFor([&] { return requestsTo(f->http(), method, prefix).size() >= count; }, 5000);
        // Counted before the marker is sent, since a test may call this more than once and an
        // earlier marker must not end the second wait.
        const int before = f->http().requestCount(SyncPath);
        g_disClient->fetchGuildBans(signedIn, FlakeId(7999));
        (void)QTest::qWaitFor([&] { return f->http().requestCount(SyncPath) > before; }, 5000);
        // The list is read again after the marker has arrived, so requests beyond `count` show up
        // in the result. A wait that timed out returns fewer, and the caller's size check reports
        // it.
        return requestsTo(f->http(), method, prefix);
    }

    // The row header carries an icon just for roles the user may not manage.
    bool locked(int row) const { return !model()->headerData(row, Qt::Vertical, Qt::DecorationRole).isNull(); }

private Q_SLOTS:
    // The icons are shared by all tests: they are loaded before the first page is built and
    // released after the last one is gone.
    void initTestCase() { MoxGuiIcons::initGlobalData(); }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
        // Answers the marker request of awaitRequests() with an empty list of bans.
        f->http().route("GET", SyncPath, LoopbackHttpServer::json("[]"));
    }

    void cleanup()
    {
        // The page goes before the fixture, because the fixture owns the store and the server that
        // the page works with.
        page.reset();
        f.reset();
    }

    void applySendsOnlyWhatTheUserChanged()
    {
        openAs(F::Mod);
        QCOMPARE(buttons(), QStringLiteral("1000"));
        select({SupportRow});
        DisGuildRoleForm* form = page->form();
        QVERIFY(form->isEnabled());
        // Selects the old name so that the typed text replaces it instead of being added to it.
        form->nameEdit()->selectAll();
        QTest::keyClicks(form->nameEdit(), QStringLiteral("Support 2"));
        // Moving the selection keeps Support's new name in the model and refills the same form
        // object, so `form` stays usable for Colour.
        select({ColourRow});
        form->flagBox(DisPerms::SendMessages)->click();
        childWithText<QPushButton>(form, QStringLiteral("Clear"))->click();
        QCOMPARE(model()->modifiedRoles().size(), 2);
        // Two roles have edits, so Revert and Apply are on. Delete depends on the selection, here
        // the single row Colour.
        QCOMPARE(buttons(), QStringLiteral("1111"));

        // Meanwhile another moderator renames Colour: Apply must not undo it.
        f->store->exec("update role set name = 'Colours' where id = 7104");
        f->emitChanges(DisChangeBuilder().add(DisChange::RoleUpdated, F::Guild, F::ColourRole));
        QCOMPARE(page->form()->nameEdit()->text(), QStringLiteral("Colours"));

        button("Apply")->click();
        // Apply starts a pause in which all four buttons are off, Create included. It is bounded
        // by the 500 ms timer checked next.
        QCOMPARE(buttons(), QStringLiteral("0000"));
        QCOMPARE(submitTimer()->interval(), 500);
        auto patches = awaitRequests("PATCH", "/api/v6/guilds/7000/roles/", 2);
        QCOMPARE(patches.size(), 2);
        // Separate connections: arrival order is not sending order.
        std::sort(patches.begin(), patches.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        QCOMPARE(patches[0].path, QByteArray("/api/v6/guilds/7000/roles/7103"));
        QCOMPARE(json(patches[0].body), json(R"({"name":"Support 2"})"));
        QCOMPARE(patches[1].path, QByteArray("/api/v6/guilds/7000/roles/7104"));
        // The name is absent although it changed in the store, because the user did not edit it.
        // Permissions go out as one number, here just Send Messages (2048), and a cleared colour
        // goes out as 0.
        QCOMPARE(json(patches[1].body), json(R"({"permissions":2048,"color":"0"})"));

        // The pause ends when the timer runs out...
        fire(submitTimer());
        // The store still holds the old values at this point, so both edits are still pending and
        // can be applied again.
        QCOMPARE(buttons(), QStringLiteral("1111"));
        // ...or at the first relevant change set.
        button("Apply")->click();
        QCOMPARE(buttons(), QStringLiteral("0000"));
        // This change set brings no new values. That it concerns a role of the page's guild is
        // enough to stop the timer and end the pause.
        f->emitChanges(DisChangeBuilder().add(DisChange::RoleUpdated, F::Guild, F::SupportRole));
        QVERIFY(!submitTimer()->isActive());
        QCOMPARE(buttons(), QStringLiteral("1111"));

        // The echo empties the edits.
        f->store->exec("update role set name = 'Support 2' where id = 7103");
        // These are the values the two patches asked for. The change set below names just Support,
        // yet Colour's edit disappears too: one event makes the page read the roles of the guild
        // again.
        f->store->exec("update role set permissions = 2048, color = 0 where id = 7104");
        f->emitChanges(DisChangeBuilder().add(DisChange::RoleUpdated, F::Guild, F::SupportRole));
        QVERIFY(model()->modifiedRoles().isEmpty());
        QCOMPARE(buttons(), QStringLiteral("1100"));
    }

    void createsAndDeletesAtOnce()
    {
        openAs(F::Mod);
        ModalDriver driver;
        // The driver is set up before the click, since the click opens a modal dialog and does not
        // return until that is closed.
        driver.typeAndPress(QStringLiteral("   "), QStringLiteral("OK"));
        button("Create Role")->click();
        QVERIFY2(driver.error().isEmpty(), qPrintable(driver.error()));
        QCOMPARE(driver.seen.title, QStringLiteral("Create Role"));
        const auto posts = awaitRequests("POST", "/api/v6/guilds/7000/roles", 1);
        QCOMPARE(posts.size(), 1);
        // A name of nothing but blanks counts as no name: the role is still created, and the body
        // is an empty object.
        QCOMPARE(json(posts[0].body), json("{}"));

        select({MutedRow});
        QCOMPARE(buttons(), QStringLiteral("1100"));
        button("Delete Role")->click();
        // Deleting asks for no confirmation; the request goes out straight from the click.
        QVERIFY(!QApplication::activeModalWidget());
        const auto deletes = awaitRequests("DELETE", "/api/v6/guilds/7000/roles/", 1);
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(deletes[0].path, QByteArray("/api/v6/guilds/7000/roles/7105"));

        // Two rows: no form, no deletion.
        select({SupportRow, MutedRow});
        // Two roles have no single set of values to show, so the form is disabled and also
        // emptied.
        QVERIFY(!page->form()->isEnabled());
        QVERIFY(page->form()->nameEdit()->text().isEmpty());
        QCOMPARE(buttons(), QStringLiteral("1000"));
        // The mod's own role is locked.
        select({ModRow});
        QCOMPARE(buttons(), QStringLiteral("1000"));
        QVERIFY(!page->form()->isEnabled());
    }

    void everyoneCannotBeDeleted()
    {
        // The owner may manage every role, so a Delete button that is off for @everyone can be due
        // to nothing but the role itself. The Admin row then shows that the same user can delete
        // the topmost role.
        openAs(F::Owner);
        select({EveryoneRow});
        QCOMPARE(buttons(), QStringLiteral("1000"));
        select({AdminRow});
        QCOMPARE(buttons(), QStringLiteral("1100"));
    }

    void dragSendsThePositions()
    {
        const FlakeId guild(7600);
        f->store->addGuild(guild, QStringLiteral("Drops"), QString(), F::Owner);
        f->store->addMember(guild, F::Owner);
        // Roles A to D get the ids 7601 to 7604 and all share position 1, so the drag has to give
        // new numbers to more than the moved role.
        for (quint64 i = 0; i < 4; ++i)
            f->store->addRole(guild, FlakeId(7601 + i), QString(QChar('A' + int(i))), 0, 1);
        // The @everyone role has the id of its guild and sits at position 0.
        f->store->addRole(guild, guild, QStringLiteral("@everyone"), 0, 0);
        openAs(F::Owner, guild);
        page->setDisplayMode(DisGuildRoles::Matrix);
        // Drags D, in row 3, to the gap above C, in row 2. The new order is A, B, D, C.
        std::unique_ptr<QMimeData> mime(model()->mimeData({model()->index(3, 0)}));
        QVERIFY(model()->dropMimeData(mime.get(), Qt::MoveAction, 2, -1, QModelIndex()));
        const auto patches = awaitRequests("PATCH", "/api/v6/guilds/7600/roles", 1);
        QCOMPARE(patches.size(), 1);
        // Counted from the bottom, C keeps 1 and is left out, D gets 2, B gets 3 and A gets 4.
        QCOMPARE(json(patches[0].body),
            json(R"([{"id":"7604","position":2},{"id":"7602","position":3},{"id":"7601","position":4}])"));
        QCOMPARE(buttons(), QStringLiteral("1000")); // no selection, no pause
    }

    void formFollowsTheRights()
    {
        openAs(F::Mod);
        select({SupportRow});
        DisGuildRoleForm* form = page->form();
        QVERIFY(form->isEnabled());
        QVERIFY(form->flagBox(DisPerms::KickMembers)->isEnabled());
        QVERIFY(form->flagBox(DisPerms::SendMessages)->isEnabled());
        QVERIFY(!form->flagBox(DisPerms::ManageGuild)->isEnabled());
        QVERIFY(!form->flagBox(DisPerms::Administrator)->isEnabled());

        // Black is kept as (1, 1, 1), on the button and in the model.
        emit form->colorPicker()->colorPicked(QColor(0, 0, 0));
        // A colour of 0 stands for no colour, so real black could not be told apart from a cleared
        // one.
        QCOMPARE(form->colorPicker()->color(), QColor(1, 1, 1));
        DisRoles::Role edited;
        QVERIFY(model()->getModelRoleData(F::SupportRole, nullptr, &edited));
        QCOMPARE(edited.color, QColor(1, 1, 1));

        // Given Admin elsewhere, the mod may manage its own role at once.
        select({ModRow});
        QVERIFY(!form->isEnabled());
        QVERIFY(locked(ModRow));
        // User 4003 is the mod and role 7101 is Admin.
        f->store->exec("insert into guild_member_role (user_id, role_id) values (4003, 7101)");
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildMemberUpdated, F::Guild, F::Mod));
        QVERIFY(!locked(ModRow));
        // Admin is now the mod's top role, and a user's own top role stays locked unless they own
        // the guild.
        QVERIFY(locked(AdminRow));
        // The form follows the new rights although the selection has not been touched.
        QVERIFY(form->isEnabled());
        QVERIFY(form->flagBox(DisPerms::ManageGuild)->isEnabled());
        page->setDisplayMode(DisGuildRoles::Matrix);
        // Matrix mode has no form, so the pointer taken above is not used from here on.
        QVERIFY(!page->form());
        QCOMPARE(page->tableView()->horizontalHeader()->count(), 33);
        // Column 5 serves as a sample cell: an open row has no background of its own, a locked one
        // is grey.
        QVERIFY(model()->data(model()->index(ModRow, 5), Qt::BackgroundRole).isNull());
        QCOMPARE(model()->data(model()->index(AdminRow, 5), Qt::BackgroundRole), QVariant(QColor(80, 80, 80)));

        // The owner: every flag box.
        page.reset();
        page = std::make_unique<DisGuildRoles>(nullptr);
        // The session still belongs to the mod. The page judges rights by the user id it is given,
        // not by who signed in.
        page->setOwnUserId(F::Owner);
        page->setGuildId(F::Guild);
        select({AdminRow});
        for (DisPerms::Flag flag : DisPerms::flagsArray)
            QVERIFY(page->form()->flagBox(flag)->isEnabled());
    }
};

MOX_TEST_MAIN(TestDisGuildRoles)

} // namespace
} // namespace tst_disguildroles

#include "tst_disguildroles.moc"

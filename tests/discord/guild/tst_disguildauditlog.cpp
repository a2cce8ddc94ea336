// The Audit Log page on the fixture server: values and targets as shown,
// the changes and options of the selected entry, the one fetch per
// parameters, and the permission banner.

#include "support/DisGuildFixture.h"
#include "support/DreadJsonTree.h"

#include "discord/client/DisClient.h"
#include "discord/guild/DisAuditLog.h"
#include "discord/guild/DisGuildAuditLog.h"
#include "discord/guild/DisGuildPermWarningBanner.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QtTest>
#include <QtWidgets/QTableView>

#include "support/TestMain.h"
#include <memory>

namespace tst_disguildauditlog {
namespace {

using F = DisGuildFixture;

namespace {

const QByteArray LogPath = "/api/v6/guilds/7000/audit-logs";
// A second guild for fetchesForTheCurrentParametersOnly(), which routes its log under the matching
// path.
const FlakeId OtherGuild(7600);

// Entries from the top: target table rows, then one with changes and options.
const QByteArray LogReply = R"({"audit_log_entries": [
  {"id": "1001", "user_id": "4002", "target_id": "7300", "action_type": 10,
   "changes": [{"key": "name", "new_value": "lobby"}, {"key": "type", "new_value": 0}]},
  {"id": "1002", "user_id": "4002", "target_id": "7301", "action_type": 10,
   "changes": [{"key": "name", "new_value": "lobby"}, {"key": "type", "new_value": 2}]},
  {"id": "1003", "user_id": "4002", "target_id": "7302", "action_type": 10,
   "changes": [{"key": "name", "new_value": "lobby"}]},
  {"id": "1004", "user_id": "4002", "target_id": "7303", "action_type": 12,
   "changes": [{"key": "name", "old_value": "old-room"}, {"key": "type", "old_value": 2}]},
  {"id": "1005", "user_id": "4002", "target_id": "4004", "action_type": 22},
  {"id": "1006", "user_id": "4002", "target_id": "7000", "action_type": 1},
  {"id": "1007", "user_id": "4002", "target_id": "7000", "action_type": 21},
  {"id": "1008", "user_id": "4002", "target_id": "4004", "action_type": 99},
  {"id": "1009", "user_id": "4999", "target_id": "4998", "action_type": 20},
  {"id": "1010", "user_id": "4001", "target_id": "4004", "action_type": 24,
   "changes": [{"key": "nick", "old_value": "m", "new_value": "member"}, {"new_value": 1},
               {"key": 5, "new_value": 2}, {"key": "deaf", "new_value": true}],
   "options": {"count": "3", "members_removed": 12}}
]})";

// Reads one column as text from the top. A null value and an empty string both come out as "", so
// where the difference matters the tests check isNull() on the model as well.
QStringList column(const QAbstractItemModel* m, int c)
{
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->data(m->index(r, c)).toString();
    return out;
}

} // namespace

class TestDisGuildAuditLog : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DisGuildFixture> f;
    std::unique_ptr<DisGuildAuditLog> page;

    // The model belongs to the page; the pointer is good only until the page is reset.
    DisGuildAuditLogTableModel* entries() const { return page->entriesModel(); }
    DisGuildPermWarningBanner* banner() const { return page->findChild<DisGuildPermWarningBanner*>(); }

    // The user is signed in before the page exists, and the page gets user and guild before it is
    // shown. Routes for the log have to be set before this call, as the page fetches on its own.
    void openAs(FlakeId user)
    {
        QVERIFY(f->signInAs(user));
        page = std::make_unique<DisGuildAuditLog>(nullptr);
        page->setOwnUserId(user);
        page->setGuildId(F::Guild);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    }

    // A running fetch is a child object of the entries model, so finding none means that it has
    // finished or was dropped.
    bool fetchRunning() const { return !entries()->findChildren<DisClientAuditLogFetchOp*>().isEmpty(); }

private Q_SLOTS:
    void initTestCase() { MoxGuiIcons::initGlobalData(); }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
    }

    void cleanup()
    {
        // The page goes first, in reverse order of creation, so that it does not outlive the
        // fixture it works on.
        page.reset();
        f.reset();
    }

    void actionTypes()
    {
        // Starts at a value that is no action type, so the 72 below must have been written by the
        // call. The refused 2 then has to leave it untouched.
        DisAuditLog::Action::Type t = -5;
        QVERIFY(DisAuditLog::sanitizeActionType(&t, 72));
        QCOMPARE(t, 72);
        QVERIFY(!DisAuditLog::sanitizeActionType(&t, 2));
        QCOMPARE(t, 72);
        QCOMPARE(DisAuditLog::actionTypeString(50), QStringLiteral("Create WebHook"));
        QVERIFY(DisAuditLog::actionTypeString(99).isNull());
    }

    void valuesAsShown()
    {
        // Integers take the narrowest type that holds them: 7 an int, 1099511627776 (2 to the
        // 40th) a qlonglong, and 18446744073709551615 (2 to the 64th, less 1) a qulonglong. Empty
        // lists and objects become null, filled ones a short placeholder.
        DreadJsonTree tree(R"([null, true, 7, 1099511627776, 18446744073709551615, 1.5, "x", [], {}, [1], {"a": 1}])");
        QVERIFY(!tree.res.failed);
        const QVariant expected[] = {QVariant(), QVariant(true), QVariant(7), QVariant(qlonglong(1) << 40),
            QVariant(~qulonglong(0)), QVariant(1.5), QVariant(QStringLiteral("x")), QVariant(), QVariant(),
            QVariant(QStringLiteral("[...]")), QVariant(QStringLiteral("{...}"))};
        const Dread::VList list = tree.res.root.list;
        // Checked before the loop, which indexes expected by the list's own count.
        QCOMPARE(int(list.count), int(std::size(expected)));
        for (quint32 i = 0; i < list.count; ++i) {
            const QVariant v = DisGuildAuditLogUtil::dreadValueToQVariant(&tree.ctx,
                *Dread::listItem(&tree.ctx, list, i));
            // QVariant equality converts between number types, so an int 7 would equal a qlonglong
            // 7; the types are compared separately.
            QCOMPARE(v.userType(), expected[i].userType());
            QCOMPARE(v, expected[i]);
        }
    }

    void entriesTargetsAndDetails()
    {
        f->http().route("GET", LogPath, LoopbackHttpServer::json(LogReply));
        openAs(F::Admin);
        // Watches the model's signals and structure through the fill and the reset below. It is
        // destroyed at the end of the test, before cleanup() deletes the page.
        QAbstractItemModelTester tester(entries(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTRY_COMPARE(entries()->rowCount(), 10);
        QCOMPARE(f->http().requests().last().query, QByteArray("limit=100"));
        QVERIFY(banner()->isHidden());

        // Channel names come from the changes: type 0 gets a "#", type 2 does not, and without a
        // name and type together nothing is shown. The deleted channel in row 3 has only old
        // values, which serve instead. Rows 5 to 7 have actions with no target to show, and row 8
        // names an unknown user.
        QCOMPARE(column(entries(), 3),
            QStringList({"#lobby", "lobby", "", "old-room", "member#0004", "", "", "", "", "member#0004"}));
        QVERIFY(entries()->data(entries()->index(5, 3)).isNull());
        // Rows 4 to 8. Action 99 has no name and leaves its cell empty, yet the entry itself stays
        // in the table.
        QCOMPARE(column(entries(), 2).mid(4, 5),
            QStringList({"Ban Member", "Update Server", "Prune Members", "", "Kick Member"}));
        QCOMPARE(column(entries(), 1).mid(7), QStringList({"admin#0002", "", "owner#0001"}));
        // The reply has no time field; the time is derived from the entry's ID.
        QCOMPARE(entries()->data(entries()->index(0, 0)).toDateTime(), FlakeId(1001).toDateTime_Discord());

        // The selected entry's changes and options; nothing selected empties both.
        page->entriesView()->selectRow(9);
        const QAbstractItemModel* changes = page->changesModel();
        // The entry has four changes, but one lacks a key and one has a number as its key. Both
        // are skipped, leaving two rows.
        QCOMPARE(column(changes, 0), QStringList({"nick", "deaf"}));
        QCOMPARE(column(changes, 1), QStringList({"m", ""}));
        // "deaf" has only a new value, so the old one is null rather than an empty string.
        QVERIFY(changes->data(changes->index(1, 1)).isNull());
        QCOMPARE(changes->data(changes->index(1, 2)), QVariant(true));
        const QAbstractItemModel* options = page->optionsModel();
        QCOMPARE(column(options, 0), QStringList({"count", "members_removed"}));
        QCOMPARE(column(options, 1), QStringList({"3", "12"}));
        page->entriesView()->selectionModel()->clearSelection();
        QCOMPARE(changes->rowCount(), 0);
        QCOMPARE(options->rowCount(), 0);

        // Another user empties the entries, and the details of the entry
        // that was selected go with them.
        page->entriesView()->selectRow(9);
        // Confirms that the details are filled again, otherwise the zero counts after the change
        // of user would prove nothing.
        QCOMPARE(changes->rowCount(), 2);
        QCOMPARE(options->rowCount(), 2);
        page->setOwnUserId(F::Owner);
        // Read without waiting: the entries are cleared within the call, not when a new reply
        // arrives.
        QCOMPARE(entries()->rowCount(), 0);
        QVERIFY(!page->entriesView()->selectionModel()->hasSelection());
        QCOMPARE(changes->rowCount(), 0);
        QCOMPARE(options->rowCount(), 0);
    }

    void fetchesForTheCurrentParametersOnly()
    {
        // The first guild's reply is held back; the page moves on meanwhile.
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(LogReply);
        // Long enough for the first fetch to be still under way when the guild changes below.
        held.delayMs = 2000;
        f->http().route("GET", LogPath, held);
        f->http().route("GET", "/api/v6/guilds/7600/audit-logs", LoopbackHttpServer::json(R"({"audit_log_entries": [
            {"id": "2001", "user_id": "4002", "target_id": "4004", "action_type": 20}]})"));
        f->store->addGuild(OtherGuild, QStringLiteral("Other"), QString(), F::Admin);
        f->store->addMember(OtherGuild, F::Admin);
        openAs(F::Admin);
        QTRY_COMPARE(f->http().requestCount(LogPath), 1);
        // Follows the running operation. The pointer turning null after the switch shows that the
        // old fetch was deleted, so its ten entries cannot land in the other guild's table.
        QPointer<DisClientAuditLogFetchOp> first = entries()->findChild<DisClientAuditLogFetchOp*>();
        QVERIFY(first);
        page->setGuildId(OtherGuild);
        QTRY_VERIFY(!first);
        QTRY_COMPARE(entries()->rowCount(), 1);
        QCOMPARE(column(entries(), 2), QStringList({"Kick Member"}));

        // A failed fetch leaves the table empty.
        f->http().route("GET", LogPath, LoopbackHttpServer::Response::withStatus(500));
        // Back to the first guild, whose route now answers 500. The other guild's row must vanish
        // at once and nothing may appear once the fetch has ended.
        page->setGuildId(F::Guild);
        QCOMPARE(entries()->rowCount(), 0);
        QTRY_VERIFY(!fetchRunning());
        QCOMPARE(entries()->rowCount(), 0);
    }

    void refusalAndGrant()
    {
        f->http().route("GET", LogPath, LoopbackHttpServer::json(LogReply));
        openAs(F::Member);
        QVERIFY(!banner()->isHidden());
        QCOMPARE(banner()->text(),
            QStringLiteral("member#0004 does not have permission to view the audit log on this server."));
        // Without the permission no request is started; the final count of 1 confirms it for the
        // whole test.
        QVERIFY(!fetchRunning());

        // The role is written straight into the store, which alone tells the page nothing; the
        // change emitted next makes it check the permission again.
        f->store->exec("insert into guild_member_role (user_id, role_id) values (4004, 7101)");
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildMemberUpdated, F::Guild, F::Member));
        // The banner is updated while the change is delivered, so it is checked directly; the
        // entries need a reply and are waited for.
        QVERIFY(banner()->isHidden());
        QTRY_COMPARE(entries()->rowCount(), 10);
        QCOMPARE(f->http().requestCount(LogPath), 1);
    }
};

MOX_TEST_MAIN(TestDisGuildAuditLog)

} // namespace
} // namespace tst_disguildauditlog

#include "tst_disguildauditlog.moc"

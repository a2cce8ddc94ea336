// The Invites page on the fixture server: parsing the fetched invites, the
// paced refresh, deletions shown as pending until a fetch settles them, and
// the permission banner.

#include "support/DisGuildFixture.h"
#include "support/DreadJsonTree.h"
#include "support/TimerFire.h"
#include "support/WidgetLookup.h"

#include "discord/client/DisClient.h"
#include "discord/client/DisClientOps.h"
#include "discord/guild/DisGuildInvites.h"
#include "discord/guild/DisGuildPermWarningBanner.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>

#include "support/TestMain.h"
#include <memory>

namespace tst_disguildinvites {
namespace {

using F = DisGuildFixture;
using DisGuildInvitesImpl::TableModel;

namespace {

const QByteArray InvitesPath = "/api/v6/guilds/7000/invites";
// A code with slashes and dots, which would lead to a different path if it were put into the
// request for a deletion.
const QString BadCode = QStringLiteral("../users/@me/guilds/123");

QByteArray invite(const char* code)
{
    // The code is pasted in without escaping, so it must not contain quotes or backslashes. A
    // "max_age" of 0 makes the invite one that never expires.
    return QByteArray(R"({"code": ")") + code + R"(", "created_at": "2026-12-01T10:00:00.250000+00:00",
        "max_age": 0, "uses": 1, "inviter": {"id": "4002", "username": "admin", "discriminator": "0002"}})";
}

QByteArray listOf(std::initializer_list<const char*> codes)
{
    // Joins the objects with commas inside brackets: two codes give a list of two invites, and no
    // codes give "[]".
    QByteArrayList items;
    for (const char* c : codes)
        items << invite(c);
    return '[' + items.join(',') + ']';
}

int requestsTo(const LoopbackHttpServer& http, const QByteArray& method, const QByteArray& path = QByteArray())
{
    int n = 0;
    // An empty path matches every request of the method, which lets a test prove that no deletion
    // went out to any address.
    for (const auto& r : http.requests())
        n += r.method == method && (path.isEmpty() || r.path == path);
    return n;
}

} // namespace

// Each test opens the page on its own fixture and drives the two timers with fire() instead of
// waiting for them. The refetch timer gives the Refresh button back after a fetch; the verify
// timer starts the fetch that settles a pending deletion. Tests compare the number of list
// requests with what the table and the buttons show.
class TestDisGuildInvites : public QObject {
    Q_OBJECT
private:
    // Declared first so that it is destroyed after the page, the order cleanup() also follows.
    std::unique_ptr<DisGuildFixture> f;
    std::unique_ptr<DisGuildInvites> page;

    TableModel* model() const { return page->model(); }
    QTimer* refetchTimer() const { return findTimer(page.get(), "refetchTimer"); }
    QTimer* verifyTimer() const { return findTimer(page.get(), "verifyTimer"); }
    DisGuildPermWarningBanner* banner() const { return page->findChild<DisGuildPermWarningBanner*>(); }
    bool fetchRunning() const { return !page->findChildren<DisDreadFetchOp*>().isEmpty(); }

    QToolButton* button(const char* text) const { return childWithText<QToolButton>(page.get(), text); }
    bool refreshOn() const { return button("Refresh")->isEnabled(); }
    bool deleteOn() const { return button("Delete Invite")->isEnabled(); }

    QStringList codes() const
    {
        QStringList out;
        for (int r = 0; r < model()->rowCount(); ++r)
            out << model()->inviteCodeAtRow(r);
        return out;
    }
    bool greyed(const QString& code) const
    {
        // Reads the text colour of the code column, which is set only for a pending deletion. A
        // code that is not listed also gives false, so "not greyed" alone does not prove that a
        // row is still there.
        const int row = codes().indexOf(code);
        return row >= 0 && model()->data(model()->index(row, 3), Qt::ForegroundRole).isValid();
    }

    void openAs(FlakeId user)
    {
        // Does not wait for the fetch, unlike openWith(), because the test that changes guilds
        // needs it still running.
        QVERIFY(f->signInAs(user));
        page = std::make_unique<DisGuildInvites>(nullptr);
        page->setOwnUserId(user);
        page->setGuildId(F::Guild);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    }

    // Opens as admin with the given invites listed, after the first fetch.
    void openWith(const QByteArray& list)
    {
        // The route comes before the page, as opening it is enough to start the first fetch.
        f->http().route("GET", InvitesPath, LoopbackHttpServer::json(list));
        openAs(F::Admin);
        QTRY_VERIFY(!fetchRunning());
        QVERIFY(model()->rowCount() > 0);
    }

    // Selects the row by the code's current position and clicks the button, as a user would. The
    // code has to be listed.
    void deleteCode(const QString& code)
    {
        page->tableView()->selectRow(codes().indexOf(code));
        QVERIFY(deleteOn());
        button("Delete Invite")->click();
    }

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
        page.reset();
        f.reset();
    }

    void parsesInvites()
    {
        // The first invite is complete, the second has no inviter and no uses, the third has an
        // unreadable date and its uses as a string, and the last element is no object at all.
        DreadJsonTree tree(R"([
            {"code": "a", "created_at": "2026-12-01T10:00:00.250+00:00", "max_age": 0, "uses": 3,
             "inviter": {"id": "4002", "username": "admin", "discriminator": "0002"}},
            {"code": "b", "created_at": "2026-12-01T10:00:00.000Z", "max_age": 86400},
            {"code": "c", "created_at": "yesterday", "uses": "3"},
            5])");
        QVERIFY(!tree.res.failed);
        TableModel m(nullptr);
        m.loadFetchedData(&tree.ctx, tree.res.root.list);
        // The bare 5 gets no row, while the invite with unusable fields keeps its row.
        QCOMPARE(m.rowCount(), 3);
        const auto& rows = m.rows();
        const QDateTime created(QDate(2026, 12, 1), QTime(10, 0, 0, 250), Qt::UTC);
        QCOMPARE(rows[0].created, created);
        // An age of 0 means no expiry, so the cell shows a word in place of a date.
        QCOMPARE(m.data(m.index(0, 1)).toString(), QStringLiteral("Never"));
        QCOMPARE(m.data(m.index(0, 2)).toString(), QStringLiteral("admin#0002"));
        QCOMPARE(rows[0].inviterId, F::Admin);
        QCOMPARE(m.data(m.index(0, 4)).toInt(), 3);
        // 86400 seconds are one day, added to the creation time.
        QCOMPARE(rows[1].expires, rows[1].created.addDays(1));
        QCOMPARE(m.data(m.index(1, 1)).toDateTime(), rows[1].expires);
        // Without an inviter both the name and the discriminator are empty, and only the sign
        // between them is left.
        QCOMPARE(m.data(m.index(1, 2)).toString(), QStringLiteral("#"));
        QVERIFY(rows[1].inviterId.isNull());
        QVERIFY(!rows[2].created.isValid());
        // A count given as a string is not converted; it is read as 0.
        QCOMPARE(rows[2].uses, 0);
        QCOMPARE(m.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Code"));
        // Row 3 is one past the last of the three rows and gives a null code.
        QVERIFY(m.inviteCodeAtRow(3).isNull());
        m.removeRowForCode(QStringLiteral("b"));
        QCOMPARE(m.rowCount(), 2);
        QCOMPARE(m.inviteCodeAtRow(1), QStringLiteral("c"));
    }

    void refreshIsPaced()
    {
        openWith(listOf({"abc123"}));
        QCOMPARE(f->http().requestCount(InvitesPath), 1);
        QCOMPARE(refetchTimer()->interval(), 3000);
        // The fetch is over, but the button stays off until the refetch timer fires.
        QVERIFY(!refreshOn());
        fire(refetchTimer());
        QVERIFY(refreshOn());
        button("Refresh")->click();
        // The first click has already turned the button off, so this one does nothing and the
        // total is 2 requests, not 3.
        button("Refresh")->click();
        QVERIFY(!refreshOn());
        QTRY_VERIFY(!fetchRunning());
        QCOMPARE(f->http().requestCount(InvitesPath), 2);
        QVERIFY(!refreshOn());
        fire(refetchTimer());
        QVERIFY(refreshOn());
    }

    void deletionIsPendingUntilAFetchSettlesIt()
    {
        openWith(listOf({"abc123", "keep01"}));
        deleteCode(QStringLiteral("abc123"));
        // An invite is deleted without asking first, so no modal box may be open.
        QVERIFY(!QApplication::activeModalWidget());
        QTRY_COMPARE(requestsTo(f->http(), "DELETE"), 1);
        QCOMPARE(requestsTo(f->http(), "DELETE", "/api/v6/invite/abc123"), 1);
        // Refresh is available although the refetch timer was not fired here: deleting an invite
        // lifts the wait.
        QVERIFY(refreshOn());
        QCOMPARE(codes(), QStringList({"abc123", "keep01"}));
        QVERIFY(greyed(QStringLiteral("abc123")));
        QVERIFY(!greyed(QStringLiteral("keep01")));

        // The service no longer lists it: gone.
        f->http().route("GET", InvitesPath, LoopbackHttpServer::json(listOf({"keep01"})));
        QCOMPARE(verifyTimer()->interval(), 1000);
        // The deletion's own reply does not settle the row; the fetch started by this timer does.
        fire(verifyTimer());
        QTRY_COMPARE(f->http().requestCount(InvitesPath), 2);
        QTRY_COMPARE(codes(), QStringList({"keep01"}));
        QVERIFY(!greyed(QStringLiteral("keep01")));
    }

    void refusedDeletionReturnsToNormal()
    {
        openWith(listOf({"abc123"}));
        f->http().route("DELETE", "/api/v6/invite/abc123", LoopbackHttpServer::Response::withStatus(403));
        deleteCode(QStringLiteral("abc123"));
        QTRY_COMPARE(requestsTo(f->http(), "DELETE"), 1);
        // A refresh that may have crossed the deletion does not settle it.
        button("Refresh")->click();
        // Request 2 comes from the button, and request 3 below comes from the verify timer.
        QTRY_COMPARE(f->http().requestCount(InvitesPath), 2);
        QTRY_VERIFY(!fetchRunning());
        // The list still names the code, but this fetch was not the verifying one, so the row
        // stays pending.
        QVERIFY(greyed(QStringLiteral("abc123")));
        fire(verifyTimer());
        QTRY_COMPARE(f->http().requestCount(InvitesPath), 3);
        // The verifying fetch still lists the code, which means that the deletion failed, and the
        // row becomes normal again.
        QTRY_VERIFY(!greyed(QStringLiteral("abc123")));
        QCOMPARE(codes(), QStringList({"abc123"}));
    }

    void unacceptableCodeIsNeverSent()
    {
        const QByteArray list = '[' + invite("../users/@me/guilds/123") + ']';
        openWith(list);
        deleteCode(BadCode);
        // The row is marked as pending like any other, although no request is made for it. The
        // next verifying fetch brings it back.
        QVERIFY(greyed(BadCode));
        fire(verifyTimer());
        QTRY_COMPARE(f->http().requestCount(InvitesPath), 2);
        QTRY_VERIFY(!greyed(BadCode));
        QCOMPARE(requestsTo(f->http(), "DELETE"), 0);
    }

    void guildChangeDropsTheRunningFetch()
    {
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(listOf({"old000"}));
        // Long enough for the guild to be changed while the server is still holding back the first
        // reply.
        held.delayMs = 2000;
        f->http().route("GET", InvitesPath, held);
        f->http().route("GET", "/api/v6/guilds/7600/invites", LoopbackHttpServer::json(listOf({"new000"})));
        f->store->addGuild(FlakeId(7600), QStringLiteral("Other"), QString(), F::Admin);
        // The admin has to belong to the second guild as well, so that the page may fetch its
        // invites.
        f->store->addMember(FlakeId(7600), F::Admin);
        openAs(F::Admin);
        QTRY_COMPARE(f->http().requestCount(InvitesPath), 1);
        QPointer<DisDreadFetchOp> first = page->findChild<DisDreadFetchOp*>();
        QVERIFY(first);
        page->setGuildId(FlakeId(7600));
        // The running operation is destroyed when the guild changes, so its late reply cannot put
        // "old000" into the new guild's table.
        QTRY_VERIFY(!first);
        QTRY_COMPARE(codes(), QStringList({"new000"}));
    }

    void losingTheRight()
    {
        openWith(listOf({"abc123"}));
        page->tableView()->selectRow(0);
        // Ends the wait after the first fetch; otherwise Refresh would be off for that reason and
        // losing the right would show no difference.
        fire(refetchTimer());
        QVERIFY(refreshOn() && deleteOn());
        QVERIFY(banner()->isHidden());
        f->store->exec("delete from guild_member_role where user_id = 4002");
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildMemberUpdated, F::Guild, F::Admin));
        QVERIFY(!banner()->isHidden());
        QCOMPARE(banner()->text(),
            QStringLiteral("admin#0002 does not have permission to manage invites on this server."));
        QVERIFY(!refreshOn() && !deleteOn());
        // Losing the right turns off the buttons but leaves the invites already listed.
        QCOMPARE(codes(), QStringList({"abc123"}));
        // Regained: no new fetch without a parameter change.
        f->store->exec("insert into guild_member_role (user_id, role_id) values (4002, 7101)");
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildMemberUpdated, F::Guild, F::Admin));
        QVERIFY(banner()->isHidden());
        QVERIFY(!fetchRunning());
        // Still only the request from opening the page, in contrast to the Emoji page, which
        // fetches as soon as the right is gained.
        QCOMPARE(f->http().requestCount(InvitesPath), 1);
    }
};

MOX_TEST_MAIN(TestDisGuildInvites)

} // namespace
} // namespace tst_disguildinvites

#include "tst_disguildinvites.moc"

// The "Assigned Roles" list on the fixture server: who may tick what, the
// requests a tick sends and how predictions give way to the store.

#include "support/DisGuildFixture.h"
#include "support/TimerFire.h"

#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildMemberRoleList.h"

#include <QtGui/QGuiApplication>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <memory>

namespace tst_disguildmemberrolelist {
namespace {

using F = DisGuildFixture;

namespace {

// Rows from the top: Admin, Moderator, Support, Colour, Muted, @everyone.
enum Row { AdminRow, ModRow, SupportRow, ColourRow, MutedRow, EveryoneRow };

} // namespace

class TestDisGuildMemberRoleList : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DisGuildFixture> f;
    std::unique_ptr<DisGuildMemberRoleListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;

    QTimer* predictionTimer() const { return findTimer(model.get(), "predictionTimer"); }
    QModelIndex at(int row) const { return model->index(row, 0); }
    bool checked(int row) const { return at(row).data(Qt::CheckStateRole).toInt() == Qt::Checked; }
    bool tick(int row, bool on)
    {
        return model->setData(at(row), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
    bool dimmed(int row) const
    {
        return at(row).data(Qt::ForegroundRole).value<QColor>()
            == QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
    }
    bool checkable(int row) const { return model->flags(at(row)) & Qt::ItemIsUserCheckable; }

    void make(FlakeId own, FlakeId target)
    {
        model = std::make_unique<DisGuildMemberRoleListModel>(nullptr);
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
            QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->setParameters(own, F::Guild, target);
    }

    // Stores that the member holds the role and announces it, as the
    // gateway's member update would.
    void echoRole(FlakeId member, FlakeId role)
    {
        f->store->exec(QStringLiteral("replace into guild_member_role (user_id, role_id) values (%1, %2)")
                           .arg(member.value())
                           .arg(role.value())
                           .toUtf8()
                           .constData());
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildMemberUpdated, F::Guild, member));
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
    }

    void cleanup()
    {
        tester.reset();
        model.reset();
        f.reset();
    }

    void everyoneIsFixed()
    {
        make(F::Owner, F::Member);
        QCOMPARE(model->rowCount(), 6);
        QCOMPARE(at(EveryoneRow).data().toString(), QStringLiteral("@everyone"));
        QVERIFY(checked(EveryoneRow));
        QVERIFY(dimmed(EveryoneRow));
        QVERIFY(!checkable(EveryoneRow));
        QVERIFY(!tick(EveryoneRow, false));
        // The owner may change every other role; none is selectable.
        for (int r = AdminRow; r < EveryoneRow; ++r) {
            QVERIFY(checkable(r));
            QVERIFY(!dimmed(r));
            QVERIFY(!(model->flags(at(r)) & Qt::ItemIsSelectable));
        }
        QCOMPARE(at(AdminRow).data(Qt::DecorationRole).value<QColor>(), QColor(0xe74c3c));
        QCOMPARE(at(SupportRow).data(Qt::DecorationRole).value<QColor>(), QColor(Qt::transparent));
    }

    void changeRule_data()
    {
        QTest::addColumn<FlakeId>("own");
        QTest::addColumn<QString>("changeable"); // one digit per row, top first
        QTest::newRow("owner") << F::Owner << "111110";
        QTest::newRow("admin") << F::Admin << "011110";
        QTest::newRow("moderator") << F::Mod << "001110";
        QTest::newRow("member") << F::Member << "000000";
        // @everyone holds Manage Roles, but a stranger is no member.
        QTest::newRow("stranger") << F::Stranger << "000000";
    }
    void changeRule()
    {
        QFETCH(FlakeId, own);
        QFETCH(QString, changeable);
        f->store->exec("update role set permissions = permissions | 268435456 where id = 7000");
        make(own, F::Member);
        QString got;
        for (int r = 0; r < model->rowCount(); ++r) {
            got += checkable(r) ? QLatin1Char('1') : QLatin1Char('0');
            QCOMPARE(dimmed(r), !checkable(r));
        }
        QCOMPARE(got, changeable);
    }

    void withoutTargetNothingIsChecked()
    {
        QVERIFY(f->signInAs(F::Mod));
        make(F::Mod, FlakeId());
        for (int r = 0; r < model->rowCount(); ++r)
            QVERIFY(!checked(r));
        QVERIFY(!tick(ColourRow, true));
        QVERIFY(!predictionTimer()->isActive());
        QVERIFY(f->syncRequests(F::Mod));
        QCOMPARE(f->http().requests().last().path, QByteArray("/api/v6/guilds/7999/members/1"));
        QCOMPARE(f->http().requestCount("PUT", "/api/v6/guilds/7000/members/4004/roles/7104"), 0);
    }

    void predictions()
    {
        QVERIFY(f->signInAs(F::Mod));
        make(F::Mod, F::Member);
        QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);

        // A tick shows at once and sends one request.
        QVERIFY(tick(ColourRow, true));
        QVERIFY(checked(ColourRow));
        QCOMPARE(predictionTimer()->interval(), 1000);
        QVERIFY(predictionTimer()->isActive());
        QTRY_COMPARE(f->http().requestCount("PUT", "/api/v6/guilds/7000/members/4004/roles/7104"), 1);
        // Without an echo it falls back when the timer runs out.
        fire(predictionTimer());
        QVERIFY(!checked(ColourRow));

        // With the echo the prediction goes silently.
        QVERIFY(tick(ColourRow, true));
        echoRole(F::Member, F::ColourRole);
        QVERIFY(checked(ColourRow));
        QVERIFY(!predictionTimer()->isActive());

        // Two quick clicks keep both predictions until both are confirmed.
        QVERIFY(tick(MutedRow, true));
        QVERIFY(tick(ColourRow, false));
        QVERIFY(checked(MutedRow));
        QVERIFY(!checked(ColourRow));
        QTRY_COMPARE(f->http().requestCount("DELETE", "/api/v6/guilds/7000/members/4004/roles/7104"), 1);
        QTRY_COMPARE(f->http().requestCount("PUT", "/api/v6/guilds/7000/members/4004/roles/7105"), 1);
        echoRole(F::Member, F::MutedRole);
        QVERIFY(checked(MutedRow));
        QVERIFY(!checked(ColourRow)); // still predicted: the store has the role
        QVERIFY(predictionTimer()->isActive());
        fire(predictionTimer());
        QVERIFY(checked(ColourRow));
        QVERIFY(checked(MutedRow));
        // The role list itself never changed.
        QCOMPARE(resets.count(), 0);
    }

    void reloadsOnlyForItsMembers()
    {
        make(F::Mod, F::Member);
        f->store->exec("replace into guild_member_role (user_id, role_id) values (4004, 7104)");
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildMemberUpdated, F::Guild, F::Admin));
        QVERIFY(!checked(ColourRow));
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildMemberUpdated, FlakeId(7500), F::Member));
        QVERIFY(!checked(ColourRow));
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildMemberUpdated, F::Guild, F::Member));
        QVERIFY(checked(ColourRow));

        // A role renamed elsewhere resets the list.
        f->store->exec("update role set name = 'Paint' where id = 7104");
        f->emitChanges(DisChangeBuilder().add(DisChange::RoleUpdated, F::Guild, F::ColourRole));
        QCOMPARE(at(ColourRow).data().toString(), QStringLiteral("Paint"));

        // Rights follow the own user only at the next reload.
        model->setOwnUserId(F::Owner);
        QVERIFY(!checkable(ModRow));
        f->emitChanges(DisChangeBuilder().add(DisChange::UserChanged, F::Member));
        QVERIFY(checkable(ModRow));
    }

    // A reconnect, a guild sync and a store reset announce only that
    // anything may have changed, without a single item.
    void everythingChangedReloads()
    {
        QVERIFY(f->signInAs(F::Mod));
        make(F::Mod, F::Member);
        f->store->exec("replace into guild_member_role (user_id, role_id) values (4004, 7105)");
        f->emitChanges(DisChangeBuilder().overflow());
        QVERIFY(checked(MutedRow));

        // A tick confirmed that way keeps its box when the timer would end.
        QVERIFY(tick(ColourRow, true));
        QTRY_COMPARE(f->http().requestCount("PUT", "/api/v6/guilds/7000/members/4004/roles/7104"), 1);
        f->store->exec("replace into guild_member_role (user_id, role_id) values (4004, 7104)");
        f->emitChanges(DisChangeBuilder().overflow());
        QVERIFY(!predictionTimer()->isActive());
        fire(predictionTimer());
        QVERIFY(checked(ColourRow));
        QVERIFY(checked(MutedRow));
    }
};

MOX_TEST_MAIN(TestDisGuildMemberRoleList)

} // namespace
} // namespace tst_disguildmemberrolelist

#include "tst_disguildmemberrolelist.moc"

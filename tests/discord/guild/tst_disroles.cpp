// Role records read from the store, their diff, and the own user's rights.

#include "support/DisGuildFixture.h"

#include "discord/guild/DisRoles.h"

#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <memory>

namespace tst_disroles {
namespace {

using F = DisGuildFixture;

// Each test function and data row gets a fixture of its own. Tests change rows by SQL and read
// them again directly; no change needs announcing, as the reading functions are called anew each
// time.
class TestDisRoles : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DisGuildFixture> f;

    static QStringList names(const QVector<DisRoles::Role>& roles)
    {
        QStringList out;
        for (const DisRoles::Role& r : roles)
            out << r.name;
        return out;
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
    }
    void cleanup() { f.reset(); }

    void readsRolesInDisplayOrder()
    {
        QVector<DisRoles::Role> roles = DisRoles::readGuildRoles(F::Guild);
        QCOMPARE(names(roles), QStringList({"Admin", "Moderator", "Support", "Colour", "Muted", "@everyone"}));
        // A reference into the vector, not to be used once "roles" is assigned again below; the
        // later "muted" is a copy.
        const DisRoles::Role& mod = roles[1];
        QCOMPARE(mod.id, F::ModRole);
        QCOMPARE(mod.color, QColor(0x34, 0x98, 0xdb));
        QCOMPARE(quint32(mod.permissions), F::ModPerms);
        QCOMPARE(mod.position, 4);
        // A role without a colour reads as an invalid QColor, not as black.
        QVERIFY(!roles[2].color.isValid());

        // Equal positions by ascending id; @everyone last even when highest;
        // colour 1 is a colour; the switches read back.
        f->store->exec("update role set position = 3 where id = 7105");
        // Role 7000, with the same id as the guild, is @everyone. Position 9 would put it first if
        // position alone decided.
        f->store->exec("update role set position = 9 where id = 7000");
        // The 2 checks that a switch is on for a value other than 1. Colour 1 is 0x000001, hence
        // QColor(0, 0, 1) below.
        f->store->exec("update role set color = 1, hoist = 1, mentionable = 2 where id = 7105");
        roles = DisRoles::readGuildRoles(F::Guild);
        QCOMPARE(names(roles), QStringList({"Admin", "Moderator", "Support", "Muted", "Colour", "@everyone"}));
        const DisRoles::Role muted = roles[3];
        QCOMPARE(muted.color, QColor(0, 0, 1));
        QVERIFY(muted.hoist && muted.mentionable);

        // An unknown guild and a null id both give an empty list.
        QVERIFY(DisRoles::readGuildRoles(FlakeId(7999)).isEmpty());
        QVERIFY(DisRoles::readGuildRoles(FlakeId()).isEmpty());
    }

    void diffNamesTheFieldsThatDiffer()
    {
        const QVector<DisRoles::Role> roles = DisRoles::readGuildRoles(F::Guild);
        DisRoles::Role a = roles[0];
        QCOMPARE(DisRoles::makeRoleDiff(a, a), 0u);
        DisRoles::Role b = a;
        b.mentionable = !a.mentionable;
        // One bit for each differing field; mentionable is 32.
        QCOMPARE(DisRoles::makeRoleDiff(a, b), 32u);
        // The stored position is no edit.
        b = a;
        b.position = a.position + 1;
        // Equality leaves the position out just as the diff does, so the two agree on what counts
        // as an edit.
        QVERIFY(a == b);
        QCOMPARE(DisRoles::makeRoleDiff(a, b), 0u);
        b = roles[1];
        DisRoles::RoleDiff all = DisRoles::makeRoleDiff(a, b);
        // The bits add up to 15. Bit 32 is absent because both roles have the same mentionable
        // switch.
        QCOMPARE(all, quint32(1 | 2 | 4 | 8));
        DisRoles::clearRoleDiff(&all);
        QCOMPARE(all, 0u);
        b = a;
        b.color = QColor();
        b.hoist = !a.hoist;
        // Two changed fields, two bits: 4 + 16 = 20. Removing the colour counts because the first
        // role has one.
        QCOMPARE(DisRoles::makeRoleDiff(a, b), quint32(4 | 16));
        QVERIFY(a != b);
    }

    void ownRights_data()
    {
        QTest::addColumn<quint64>("user");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<quint32>("perms");
        QTest::addColumn<int>("top");
        // @everyone may manage roles here: what a member gets from it.
        const quint32 e = F::EveryonePerms | 0x10000000;
        // The owner's permissions are just those of @everyone: ownership is told by the flag and
        // not folded into the bits. A top index of -1 means no role above @everyone.
        QTest::newRow("owner") << F::Owner.value() << true << e << -1;
        // The index counts from the bottom: of six roles Admin is first in display order and gets
        // 5, Moderator is second and gets 4.
        QTest::newRow("admin") << F::Admin.value() << false << (e | F::AdminPerms) << 5;
        QTest::newRow("mod") << F::Mod.value() << false << (e | F::ModPerms) << 4;
        QTest::newRow("member") << F::Member.value() << false << e << -1;
        // Someone outside the server does not even get the @everyone permissions.
        QTest::newRow("stranger") << F::Stranger.value() << false << 0u << -1;
        QTest::newRow("null user") << FlakeId().value() << false << 0u << -1;
    }
    void ownRights()
    {
        QFETCH(quint64, user);
        QFETCH(bool, owner);
        QFETCH(quint32, perms);
        QFETCH(int, top);
        // 268435456 is the 0x10000000 of the data function; the two must change together.
        f->store->exec("update role set permissions = permissions | 268435456 where id = 7000");
        const DisRoles::OwnRights rights = DisRoles::readOwnRights(FlakeId(user), F::Guild);
        QCOMPARE(rights.owner, owner);
        QCOMPARE(quint32(rights.permissions), perms);
        QCOMPARE(rights.highestRoleFlatIndex, top);
    }

    void rightsAfterSigningIn()
    {
        // Signing in keeps the server's rows.
        QVERIFY(f->signInAs(F::Mod));
        QCOMPARE(DisRoles::readGuildRoles(F::Guild).size(), 6);
        // The same index as in the "mod" row of ownRights, read there without a sign-in.
        QCOMPARE(DisRoles::readOwnRights(F::Mod, F::Guild).highestRoleFlatIndex, 4);
    }
};

MOX_TEST_MAIN(TestDisRoles)

} // namespace
} // namespace tst_disroles

#include "tst_disroles.moc"
